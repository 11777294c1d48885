// The patient search's statement: what each kind of typed text searches, on the real server, and
// the statement texts it builds. No window here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/DSDMu.h"
#include "connection/PatientSearchSQL.h"
#include "platform/core/datetime.h"
#include "tests/db/patientsearch/patients.h"
#include "tests/support/testdb/module.h"

using jw::test::ConnectedModule;

namespace {

// 1 June 2024: Buddhist year 2567, so the newest HN prefix is 67.
const jw::DateTime kToday = jw::EncodeDate(2024, 6, 1);

// One statement the main session sent, with whether the server accepted it; each case checks that
// every recorded statement was accepted, hostile texts included.
struct Seen {
    std::string text;
    bool accepted;
};

// What the main session sends while it lives.
struct Recorder {
    std::vector<Seen> seen;
    // Declared after seen because members are built in declaration order and the callback captures
    // this to push into seen; a fresh Recorder per case makes the statement count start at zero.
    jw::StatementStream::Subscription listener =
        DSDM->DSDBMonitor.add([this](const jw::StatementEvent& e) { seen.push_back({e.text, e.accepted}); });
};

// Returns the rows' values in the column named code, which PatientSearchSelect aliases from hn, in
// the server's row order; the cases compare ordered vectors, so the order counts.
std::vector<std::string> HNsOf(const jw::Packet& p) {
    std::vector<std::string> hns;
    const int col = [&] {
        for (size_t i = 0; i < p.fields.size(); ++i)
            if (p.fields[i].name == "code") return int(i);
        return -1;
    }();
    // A missing column fails the case here and returns an empty list, so r[col] is never read with
    // -1.
    EXPECT_GE(col, 0) << "no code column";
    if (col < 0) return hns;
    for (const jw::Row& r : p.rows) hns.push_back(r[size_t(col)].asText());
    return hns;
}

using HNs = std::vector<std::string>;

}  // namespace

// Each typed text goes through PatientSearchSQL, PatientSearchLimited and GetDataSet against the
// seeded patients. Each case then checks which HNs come back, how many statements were sent and
// that all were accepted.
TEST(PatientSearchSQL, WhatEachTypedTextFinds) {
    ConnectedModule m;
    jw::test::AddSearchPatients(m.db);
    // Counted before the cases and compared at the end, so no hostile text may delete or add
    // patients.
    const std::int64_t patients = m.db.count("select count(*) from patient");

    struct Case {
        const char* what;
        std::string typed;
        HNs want;
        // Defaults a case can override; only the nine-digit case passes hnDigit 9, and the limit
        // cases pass 2, 0 and 20000.
        int limit = 20;
        int hnDigit = 7;
    };
    // Worked example: "123" with year 67 and seven digits pads to 00123 and tries 0000123 and the
    // prefixes 67 down to 48, so 4700123 is not found. "J" matches Jane, John and Johnny, ordered
    // by first name as 0000203, 0000201, 0000202; a limit of 2 keeps the first two.
    const Case cases[] = {
        // HNs: the running number under 00 and the last 20 years (67 down to 48), not 47.
        {"a running number", "123", {"0000123", "4800123", "6700123"}},
        {"a whole HN only itself", "6700123", {"6700123"}},
        {"a whole HN outside the years", "4700123", {"4700123"}},
        {"a running number under 00", "999", {"0000999"}},
        {"HNs of nine digits", "777", {"660000777"}, 20, 9},
        {"digits beyond a 32-bit number are a first name", "99999999999", {"0000999"}},
        {"a digit text with a sign stays an HN search", "+123", {}},
        // Names: first name prefix, optional last name prefix, ordered by first and last name.
        {"a first name prefix", "John", {"0000201", "0000202"}},
        {"first and last name", "John Sm", {"0000201"}},
        {"one leading blank: last name only", " Smith", {"0000203", "0000201"}},
        {"two blanks: any last name", "John  Walker", {"0000201", "0000202"}},
        {"Thai first name", "สม", {"0000501", "0000206", "0000502"}},
        {"Thai last name only", " ใจดี", {"0000501", "0000502"}},
        {"Thai first and last name", "สมชาย ใจ", {"0000501"}},
        {"names holding quotes and a backslash", "O'Brien Mc\"Quote\\", {"0000204"}},
        {"an empty text", "", {}},
        {"nobody", "Nobody", {}},
        // Limits: held to 1..10000.
        {"a limit of 2", "J", {"0000203", "0000201"}, 2},
        {"a limit below 1 is 1", "J", {"0000203"}, 0},
        {"a limit above 10000 is 10000", "J", {"0000203", "0000201", "0000202"}, 20000},
        // Cards: 13 characters; a valid id in three written forms, an invalid one in two.
        {"a valid id stored plain and dashed", "3100501234563", {"0000301", "0000123"}},
        {"a valid id stored x-xxxx-xxxxx-xx-x", "1101700203450", {"0000302"}},
        {"a valid id stored xx-xxxx-xxxxxx-x", "3609900123459", {"0000303"}},
        {"an invalid id is not tried as x-xxxx-xxxxx-xx-x", "3100501234561", {}},
        {"an invalid id stored xx-xxxx-xxxxxx-x", "3100501234562", {"0000305"}},
        {"a card holding quotes, a backslash and carets", "12'4\"6\\89^^AB", {"0000306"}},
        // A 13-character text without such a card is still a name.
        {"a 13-character name", "Abcdefghijklm", {"0000205"}},
        {"a 13-character Thai name", "สมชายใจดีมากๆ", {"0000206"}},
        // Hostile texts: no rows, no error, nothing else run.
        {"a card typed with a quote", "310050123456'", {}},
        {"a quote closing the literal", "x\" or \"1\"=\"1", {}},
        {"a single-quoted attempt", "' or ''='", {}},
        {"a statement after a quote", "'; delete from patient; --", {}},
        {"a lone backslash", "\\", {}},
        {"carets that would be a quote", "^^) or (1=1", {}},
        {"a NUL byte", std::string("John\0x", 6), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        jw::Packet p;
        // ASSERT_NO_THROW requires that no typed text, however hostile, makes the server report an
        // error.
        ASSERT_NO_THROW(p = GetDataSet(PatientSearchLimited(PatientSearchSQL(c.typed, c.hnDigit, kToday), c.limit)));
        EXPECT_EQ(HNsOf(p), c.want);
        // One statement, and the card lookup before it for 13 characters; all accepted.
        const std::size_t chars = jw::Utf8ToU32(PatientSearchWords(c.typed)).size();
        EXPECT_EQ(r.seen.size(), chars == 13 ? 2u : 1u);
        for (const Seen& s : r.seen) EXPECT_TRUE(s.accepted) << s.text;
    }
    // The count taken before the cases must be unchanged after all of them have run.
    EXPECT_EQ(m.db.count("select count(*) from patient"), patients);
}

// Plans are built without a server, so the exact condition and card query texts are compared.
TEST(PatientSearchSQL, StatementTexts) {
    struct Case {
        const char* what;
        std::string typed;
        int year;
        bool soundex;
        std::string condition;
    };
    std::string years;
    // Twenty prefixes, 67 down to 48, each joined to the running number padded to 00123.
    for (int y = 67; y >= 48; --y) years += ",\"" + std::to_string(y) + "00123\"";
    std::string early;   // years before 19 give negative prefixes, no wrap to 99
    // Year 3 counts down to -16: prefixes 0 to 9 get a leading zero, and negatives are written as
    // std::to_string gives them, for example -100123.
    for (int y = 3; y >= -16; --y) early += ",\"" + (y >= 0 && y < 10 ? "0" + std::to_string(y) : std::to_string(y)) + "00123\"";
    const Case cases[] = {
        {"running number", "123", 67, false, "hn in (\"0000123\"" + years + ",\"0000123\") "},
        {"early years", "123", 3, false, "hn in (\"0000123\"" + early + ",\"0000123\") "},
        {"whole HN twice", "6700123", 67, false, "hn in (\"6700123\",\"6700123\") "},
        {"first name", "John", 67, false, "fname like \"John%\""},
        {"first and last name", "John Sm", 67, false, "fname like \"John%\" and lname like \"Sm%\""},
        {"last name only", " Smith", 67, false, "fname like \"%\" and lname like \"Smith%\""},
        {"empty", "", 67, false, "fname = \"XXX\""},
        {"escaped", "a\"b'c\\d^^e", 67, false, "fname like \"a\\^^b\\'c\\\\\\\\d\\^\\^e%\""},
        {"soundex of a Latin name is empty: plain", "John", 67, true, "fname like \"John%\""},
    };
    // None of these texts has 13 characters, so every plan's card query stays empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatientSearchPlan plan = PlanPatientSearch(c.typed, 7, c.year, c.soundex);
        EXPECT_EQ(plan.condition, c.condition);
        EXPECT_EQ(plan.cardQuery, "");
    }

    // Soundex forms when asked and the key is not empty.
    PatientSearchPlan one = PlanPatientSearch("สมชาย", 7, 67, true);
    // The soundex form comes first, and the plain first-name prefix is kept as an alternative
    // after or.
    EXPECT_EQ(one.condition.rfind("(fname_soundex like \"", 0), 0u) << one.condition;
    EXPECT_NE(one.condition.find("\") or (fname like \"สมชาย%\")"), std::string::npos) << one.condition;
    PatientSearchPlan two = PlanPatientSearch("สมชาย ใจดี", 7, 67, true);
    EXPECT_NE(two.condition.find("%\")  or (fname like \"สมชาย%\" and lname like \"ใจดี%\") "), std::string::npos)
        << two.condition;

    // Card lookups: three forms of a valid id, two of any other 13 characters, each escaped.
    EXPECT_EQ(PlanPatientSearch("3100501234563", 7, 67).cardQuery,
              "select hn from ptcardno where cardno in (\"3100501234563\",\"3-1005-01234-56-3\",\"31-0050-123456-3\")");
    // A 13-digit text that is not a valid id yields only the plain and xx-xxxx-xxxxxx-x forms.
    EXPECT_EQ(PlanPatientSearch("3100501234561", 7, 67).cardQuery,
              "select hn from ptcardno where cardno in (\"3100501234561\",\"31-0050-123456-1\")");
    // The quote is escaped as \' in both forms it is tried in.
    EXPECT_EQ(PlanPatientSearch("310050123456'", 7, 67).cardQuery,
              "select hn from ptcardno where cardno in (\"310050123456\\'\",\"31-0050-123456-\\'\")");
    // Any 13 characters get a card query, a name included, built from its words form, where each
    // blank reads as a colon.
    EXPECT_EQ(PlanPatientSearch("John Smith Jr", 7, 67).cardQuery,
              "select hn from ptcardno where cardno in (\"John:Smith:Jr\",\"Jo-hn:S-mith:J-r\")");

    // HNs taken from the card lookup are escaped the same way before they go into the condition.
    EXPECT_EQ(CardHNCondition({"0000301", "x'y"}), " hn in (\"0000301\",\"x\\'y\") ");
    EXPECT_EQ(PatientSearchSelect("fname like \"J%\""),
              "select hn as code,concat(pname,\" \",fname,\"  \",lname) as ptname,hn,fathername,mathername,admit "
              "from patient where fname like \"J%\" order by fname,lname ");
    // The limit is appended after a blank, so the select's trailing blank becomes two.
    EXPECT_EQ(PatientSearchLimited("select 1 ", 20), "select 1  limit 20");
    EXPECT_EQ(PatientSearchYear(kToday), 67);
}

// The cases show how PatientSearchWords reads a text: an empty text becomes X, one blank between
// words becomes a colon, and a text starting with one or two blanks starts with two colons.
TEST(PatientSearchSQL, WordsAsRead) {
    struct Case {
        std::string typed, words;
    };
    const Case cases[] = {
        {"", "X"},          {" ", ":"},           {" a", "::a"},        {"  a", "::a"},
        {"a b", "a:b"},     {"a  b", "a::b"},     {" ใจดี", "::ใจดี"}, {"x", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(PatientSearchWords(c.typed), c.words) << "[" << c.typed << "]";
}

// The same UTF-8 texts must find the Thai, quoted and card patients when the database's character
// set is tis620.
TEST(PatientSearchSQL, ThaiNamesInATis620Database) {
    ConnectedModule m("tis620");
    jw::test::AddSearchPatients(m.db);
    struct Case {
        std::string typed;
        HNs want;
    };
    const Case cases[] = {
        {"สมชาย", {"0000501", "0000206"}},
        {" ใจดี", {"0000501", "0000502"}},
        {"สมหญิง ใจ", {"0000502"}},
        {"สมชายใจดีมากๆ", {"0000206"}},
        {"O'Brien", {"0000204"}},
        {"3100501234563", {"0000301", "0000123"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(HNsOf(GetDataSet(PatientSearchLimited(PatientSearchSQL(c.typed, 7, kToday), 20))), c.want);
    }
}

// The window-free steps of a print: specs, the offset rule, statement lines, the work files.
#include <gtest/gtest.h>

#include <filesystem>

#include "connection/DSDMu_report.h"
#include "platform/core/codec.h"
#include "platform/core/strings.h"
#include "platform/core/value.h"
#include "reports/ReportPacketFile.h"
#include "reports/ReportPrintU_params.h"
#include "tests/support/testdb/testdb.h"

using jw::test::kThai;

namespace {

ReportValueArray Values(std::initializer_list<std::string> v) {
    ReportValueArray a;
    std::size_t i = 0;
    for (const std::string& s : v) a[i++] = s;
    return a;
}

std::vector<std::string> SpecTexts(std::string_view sqlparam) {
    std::vector<std::string> texts;
    for (const ParamSpec& p : ParseParamSpecs(sqlparam)) texts.push_back(p.text);
    return texts;
}

std::size_t Chars(std::string_view utf8) { return jw::Utf8ToU32(utf8).size(); }

}  // namespace

TEST(ReportParams, SpecsAsStoredAndRead) {
    struct Case {
        const char* sqlparam;
        std::vector<std::string> specs;
    };
    const Case cases[] = {
        {"Start date^43-10^2021-01-01:End date^60-10^2021-12-31",
         {"Start date:43-10:2021-01-01", "End date:60-10:2021-12-31"}},
        {":VN^5-3", {"VN:5-3"}},               // a leading ':' is dropped
        {"", {}},
        {"a^1-1:b^2-1:c^3-1:d^4-1:e^5-1:f^6-1:g^7-1:h^8-1:i^9-1:j^10-1:k^11-1",
         {"a:1-1", "b:2-1", "c:3-1", "d:4-1", "e:5-1", "f:6-1", "g:7-1", "h:8-1", "i:9-1", "j:10-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sqlparam);
        EXPECT_EQ(SpecTexts(c.sqlparam), c.specs);
    }
    EXPECT_EQ(ParamSpecPosition("Start date:43-10:2021-01-01").start, 43);
    EXPECT_EQ(ParamSpecPosition("Start date:43-10:2021-01-01").length, 10);
    // A position that is not two decimal integers ends the print with a conversion error.
    for (const char* bad : {"x:ab-1", "x", "x:4", "x:4-", "x: 4-2"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParamSpecPosition(bad), jw::ConvertError);
    }
    EXPECT_TRUE(IsIsoDateShape("2021-01-01"));
    EXPECT_TRUE(IsIsoDateShape("abcd-ef-gh"));   // digits are not tested
    EXPECT_FALSE(IsIsoDateShape("2021/01/01"));
    EXPECT_FALSE(IsIsoDateShape(" "));
}

TEST(ReportParams, OffsetsCountCharactersWithCrLfBreaks) {
    // The worked example: line 2 begins at 20, the dates at 43 and 60.
    const std::string stored = "select * from ovst\nwhere vstdate between '2021-01-01' and '2021-12-31'";
    const std::vector<std::string> specs = SpecTexts("Start date^43-10^2021-01-01:End date^60-10^2021-12-31");
    const std::string want = "select * from ovst\r\nwhere vstdate between '2021-09-01' and '2021-09-30'";
    // LF, CR LF and CR alone all decode to the same CR LF text, so one set of offsets holds
    // whichever break was stored.
    for (const std::string& text : {stored, jw::StringReplaceAll(stored, "\n", "\r\n"),
                                    jw::StringReplaceAll(stored, "\n", "\r")}) {
        EXPECT_EQ(CutParamValues(DecodeReportSql(text), specs, Values({"2021-09-01", "2021-09-30"})), want);
    }
    // Stored out of order: the slices still land where their offsets say.
    const std::vector<std::string> reversed = {specs[1], specs[0]};
    // Values pair with specs by their place in the list, not by offset order, so reversing the
    // specs also means reversing the values.
    EXPECT_EQ(CutParamValues(DecodeReportSql(stored), reversed, Values({"2021-09-30", "2021-09-01"})), want);

    // Thai before the value, LF-stored, in UTF-8 and in code page 874: characters, not bytes.
    const std::string line1 = "select '" + kThai + "' as t,";
    const std::string textLf = line1 + "\n  'XXXX' as v\n";
    // The slice starts after the first line's characters, its CR LF (2) and the two blanks and
    // quote before XXXX (3).
    const std::size_t at = Chars(line1) + 2 + 3;
    const std::vector<std::string> vspec = {"v:" + std::to_string(at) + "-4: "};
    // The value is longer than the four characters it replaces, and the rest of the line follows
    // it unchanged.
    const std::string expect = line1 + "\r\n  '" + kThai + "-1' as v\r\n";
    EXPECT_EQ(CutParamValues(DecodeReportSql(textLf), vspec, Values({kThai + "-1"})), expect);
    // The same text in code page 874 decodes to the same characters, so the same offset applies,
    // and the result is UTF-8 in both cases.
    EXPECT_EQ(CutParamValues(DecodeReportSql(jw::Utf8ToCp874(textLf)), vspec, Values({kThai + "-1"})), expect);

    // A slice past the end is cut to the end; a value longer than its slice moves nothing else.
    EXPECT_EQ(CutParamValues("abc", {"x:2-9"}, Values({"ZZ"})), "abZZ");
    // A start past the end adds the value at the end.
    EXPECT_EQ(CutParamValues("abc", {"x:9-1"}, Values({"Z"})), "abcZ");
    // Offsets refer to the text as stored: '2' at 3 is still found after "one" has grown the text.
    EXPECT_EQ(CutParamValues("a1b2c", {"x:1-1", "y:3-1"}, Values({"one", "two"})), "aonebtwoc");
    // Ten specs: the tenth gets p10.
    std::vector<std::string> ten;
    // Specs s:0-1 to s:9-1 each replace one digit of "0123456789".
    for (int i = 0; i < 10; ++i) ten.push_back("s:" + std::to_string(i) + "-1");
    EXPECT_EQ(CutParamValues("0123456789", ten, Values({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"})), "abcdefghij");
}

TEST(ReportParams, StatementLines) {
    const std::string sql = "create temporary table t (x int);  \r\n"
                            "select x, ';' as s from t where 1=1; -- a ';' in the middle stays\r\n"
                            "\t insert into t values (1) ; \t\r\n"
                            "select * from t\r\n";
    const SqlParts p = SplitStatementLines(sql);
    EXPECT_EQ(p.statements, (std::vector<std::string>{"create temporary table t (x int);",
                                                      "insert into t values (1) ;"}));
    // The final CR LF of the text is not kept in the query.
    EXPECT_EQ(p.query, "   \r\nselect x, ';' as s from t where 1=1; -- a ';' in the middle stays\r\n   \r\nselect * from t");
}

// The statement lines are the template's: a value's line breaks and ';' make no line and no
// statement, wherever the value lands; without them the lines are those of the cut text.
TEST(ReportParams, ValuesNeverMakeStatementLines) {
    const std::string sql = "create temporary table t (v text);\r\n"
                            "insert into t values ('P1');\r\n"
                            "select v, 'P2' as w from t\r\n"
                            "where 1=1\r\n";
    // The template is all ASCII, so these byte offsets from find are also character offsets.
    const std::size_t p1 = sql.find("P1"), p2 = sql.find("P2");
    // Each spec covers exactly the two characters P1 or P2.
    const std::vector<std::string> specs = {"a:" + std::to_string(p1) + "-2: ", "b:" + std::to_string(p2) + "-2: "};
    const std::string create = "create temporary table t (v text);";
    struct Case {
        const char* name;
        std::string p1, p2;
        std::string insert;   // the one statement the value's line makes
        std::string query;
    };
    // In every case the template's first two lines end in ';' and give exactly two statements, and
    // the last two form the query. A value, whatever breaks or ';' it holds, stays in the part its
    // slot's line belongs to.
    const Case cases[] = {
        {"plain", "one", "two", "insert into t values ('one');", "   \r\n   \r\nselect v, 'two' as w from t\r\nwhere 1=1"},
        {"break and ';' in the query", "one", "x\r\n;DELETE FROM t", "insert into t values ('one');",
         "   \r\n   \r\nselect v, 'x\r\n;DELETE FROM t' as w from t\r\nwhere 1=1"},
        {"a statement of its own in the query", "one", "x';\r\ndelete from t;\r\n--", "insert into t values ('one');",
         "   \r\n   \r\nselect v, 'x';\r\ndelete from t;\r\n--' as w from t\r\nwhere 1=1"},
        {"LF and CR only", "one", "\ndelete from t;\rdrop table t;\r", "insert into t values ('one');",
         "   \r\n   \r\nselect v, '\ndelete from t;\rdrop table t;\r' as w from t\r\nwhere 1=1"},
        {"break in a statement line", "x');\r\ndelete from t;\r\nselect ('", "two",
         "insert into t values ('x');\r\ndelete from t;\r\nselect ('');",
         "   \r\n   \r\nselect v, 'two' as w from t\r\nwhere 1=1"},
        {"a value that ends the query's line with ';'", "one", "x' as w from t;", "insert into t values ('one');",
         "   \r\n   \r\nselect v, 'x' as w from t;' as w from t\r\nwhere 1=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lines are judged on the template before cutting, unlike the check below, which cuts
        // first and splits afterwards.
        const SqlParts parts = SplitPrintSql(sql, specs, Values({c.p1, c.p2}));
        EXPECT_EQ(parts.statements, (std::vector<std::string>{create, c.insert}));
        EXPECT_EQ(parts.query, c.query);
    }

    // Values without line breaks: the same lines as splitting the cut text, offsets as before.
    struct Plain {
        std::string sql;
        std::vector<std::string> specs;
        ReportValueArray values;
    };
    // Decoding gives the CR LF text the offsets 43 and 60 were counted on.
    const std::string example = DecodeReportSql("select * from ovst\nwhere vstdate between '2021-01-01' and '2021-12-31'");
    const Plain plain[] = {
        {example, SpecTexts("Start date^43-10^2021-01-01:End date^60-10^2021-12-31"), Values({"2021-09-01", "2021-09-30"})},
        {sql, specs, Values({"a;", "b ;  "})},
        {"delete from x where a=P1;\r\nselect 1", {"a:22-2: "}, Values({"7"})},
        {"a\r\nb;\r\nc", {"a:0-0: ", "b:1-0: "}, Values({" ", "x"})},   // a value at a line's very end
        {"q;\r\n\r\n", {"a:6-0: "}, Values({"z"})},                     // a value after the last break
        {"q;\r\n\r\n", {"a:5-0: "}, Values({"z"})},                     // between a break's CR and LF
    };
    // When the values hold no line breaks, splitting before or after the cut must give the same
    // statements and query.
    for (const Plain& p : plain) {
        SCOPED_TRACE(p.sql);
        const SqlParts a = SplitPrintSql(p.sql, p.specs, p.values);
        const SqlParts b = SplitStatementLines(CutParamValues(p.sql, p.specs, p.values));
        EXPECT_EQ(a.statements, b.statements);
        EXPECT_EQ(a.query, b.query);
    }
    // A slice over a line break joins the two lines; the later line's end says what the line is.
    const SqlParts joined = SplitPrintSql("select 1\r\nfrom dual;\r\nselect 2", {"j:8-2: "}, Values({" "}));
    EXPECT_EQ(joined.statements, (std::vector<std::string>{"select 1 from dual;"}));
    EXPECT_EQ(joined.query, "   \r\nselect 2");
}

TEST(ReportParams, ParamFileIsTenCodePageLines) {
    // Each of the ten slots is written in code page 874 and followed by CR LF. A value's own CR LF
    // is written as is, so "a\r\nb" takes two lines and the six unset slots give six bare CR LF.
    const std::string bytes = ParamFileBytes(Values({"1001", kThai, "", "a\r\nb"}));
    EXPECT_EQ(bytes, "1001\r\n" + jw::Utf8ToCp874(kThai) + "\r\n\r\na\r\nb\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
    // An empty array gives ten CR LF, twenty bytes in all.
    EXPECT_EQ(ParamFileBytes({}), std::string(20, ' ').replace(0, 20, "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"));
}

TEST(ReportPacketFile, RoundTripKeepsKindsAndNulls) {
    jw::Packet p;
    p.fields = {{"id", "t", "id", jw::FieldType::LargeInt, 0, 0, true, false, true},
                {"name", "t", "name", jw::FieldType::String, 50, 0, false, true, false},
                {"d", "t", "d", jw::FieldType::DateTime, 0, 0, false, true, false},
                {"amount", "", "", jw::FieldType::Decimal, 12, 2, false, true, false},
                {"pic", "t", "pic", jw::FieldType::Blob, 0, 0, false, true, false},
                {"f", "", "", jw::FieldType::Float, 0, 0, false, true, false}};
    // Row one holds one value of each kind. The byte string's length is given as 2 so that its
    // leading NUL is kept.
    p.rows.push_back({jw::Value(std::int64_t(1)), jw::Value(kThai), jw::Value(jw::EncodeDateTime(2021, 9, 1, 8, 30, 0, 0)),
                      jw::Value(jw::Decimal{"-12.50"}), jw::Value(jw::Bytes{std::string("\0\xff", 2)}), jw::Value(0.25)});
    // Row two holds empty Values, an int under a LargeInt field and a bool under a Float field.
    // The check of type() below requires each kind to come back as it was given, not converted to
    // the field's type.
    p.rows.push_back({jw::Value(2), jw::Value(""), jw::Value(), jw::Value(), jw::Value(), jw::Value(true)});
    // The file lives in the report work folder and is removed at the end of the test.
    const std::string path = ReportWorkFile("packet_test.cds");
    SavePacketToFile(p, path);
    const jw::Packet back = LoadPacketFromFile(path);
    // The check stops here if the counts differ, so the loop below never indexes past the loaded
    // fields.
    ASSERT_EQ(back.fields.size(), p.fields.size());
    for (std::size_t i = 0; i < p.fields.size(); ++i) {
        EXPECT_EQ(back.fields[i].name, p.fields[i].name);
        EXPECT_EQ(back.fields[i].type, p.fields[i].type);
        EXPECT_EQ(back.fields[i].size, p.fields[i].size);
        EXPECT_EQ(back.fields[i].key, p.fields[i].key);
        EXPECT_EQ(back.fields[i].autoIncrement, p.fields[i].autoIncrement);
    }
    ASSERT_EQ(back.rows.size(), 2u);
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t i = 0; i < p.fields.size(); ++i) {
            EXPECT_EQ(back.rows[r][i].type(), p.rows[r][i].type()) << r << "," << i;
            EXPECT_TRUE(back.rows[r][i] == p.rows[r][i]) << r << "," << i;
        }
    // Cut short or not a packet: an error, never a half packet.
    const std::string data = EncodePacket(p);
    EXPECT_THROW(DecodePacket(data.substr(0, data.size() - 3)), std::runtime_error);
    EXPECT_THROW(DecodePacket("JWPACKEX"), std::runtime_error);
    std::filesystem::remove(path);
}

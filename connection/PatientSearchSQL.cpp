#include "connection/PatientSearchSQL.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/MiscUtil.h"
#include "connection/ThaiSoundex.h"
#include "platform/core/strings.h"

namespace {

// A LIKE prefix pattern of a value, then %. LIKE reads a backslash as its own escape, so a typed
// backslash is doubled for it before the literal is escaped; % and _ stay the wildcards they are.
std::string Prefix(std::string_view value) {
    return "\"" + EscapeSQL(ReplaceAll(value, "\\", "\\\\")) + "%\"";
}

// The HN list: the running number under the prefix 00 and under each of the last 20 Buddhist
// years, newest first; a text of hnDigit or more characters only as itself.
std::string HNList(const std::string& words, int hnDigit, int year) {
    if (CharCount(words) >= std::size_t(std::max(hnDigit, 0))) return QuotedSQL(words);
    const std::string running = PadZeros(words, hnDigit - 2);
    std::string list = QuotedSQL("00" + running);
    // Years before 19 give negative prefixes: they match no HN, as they always did.
    for (int i = 1; i <= 20; ++i) list += "," + QuotedSQL(PadZeros(jw::IntToStr(year + 1 - i), 2) + running);
    return list;
}

// Whether the words are a 32-bit whole number (the platform's integer reading), and its value.
bool AsInt32(const std::string& words, std::int64_t& r) {
    return jw::TryStrToInt(words, r) && r >= std::numeric_limits<std::int32_t>::min() &&
           r <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::string PatientSearchWords(std::string_view typed) {
    std::string s(typed);
    // " smith": last name only. The first-name part is made empty by one more blank.
    const std::u32string chars = jw::Utf8ToU32(s);
    if (chars.size() > 1 && chars[0] == U' ' && chars[1] != U' ') s.insert(0, 1, ' ');
    s = ReplaceAll(s, " ", ":");
    if (s.empty()) s = "X";
    return s;
}

int PatientSearchYear(jw::DateTime today) {
    return int(jw::StrToIntDef(FormatDateTimeEra("ee", today), 0));
}

PatientSearchPlan PlanPatientSearch(std::string_view typed, int hnDigit, int year, bool soundex) {
    PatientSearchPlan plan;
    const std::string& s = plan.words = PatientSearchWords(typed);
    if (typed.empty()) {
        plan.condition = "fname = \"XXX\"";
        return plan;
    }
    std::int64_t r = -1;
    if (!AsInt32(s, r)) r = -1;
    if (r >= 0) {
        plan.condition = "hn in (" + HNList(s, hnDigit, year) + "," + QuotedSQL(PadZeros(s, hnDigit)) + ") ";
    } else if (s.find(':') != std::string::npos) {
        const std::string first = SplitPart(s, 1);
        const std::string last = SplitPart(s, 2);
        const std::string plain = "fname like " + Prefix(first) + " and lname like " + Prefix(last);
        const std::string key1 = soundex ? ThaiSoundex(first) : std::string();
        if (!key1.empty()) {
            const std::string key2 = ThaiSoundex(last);
            plan.condition = "(fname_soundex like " + Prefix(key1) + " and lname_soundex like " + Prefix(key2) +
                             ")  or (" + plain + ") ";
        } else {
            plan.condition = plain;
        }
    } else {
        const std::string key = soundex ? ThaiSoundex(s) : std::string();
        if (!key.empty())
            plan.condition = "(fname_soundex like " + Prefix(key) + ") or (fname like " + Prefix(s) + ")";
        else
            plan.condition = "fname like " + Prefix(s);
    }
    // Thirteen characters may be a card number: looked up as typed and in the card's written forms.
    if (CharCount(s) == 13) {
        plan.cardQuery = "select hn from ptcardno where cardno in (" + QuotedSQL(s);
        if (CheckCID(s)) plan.cardQuery += "," + QuotedSQL(FormatCID(s));
        plan.cardQuery += "," + QuotedSQL(FormatCode13(s)) + ")";
    }
    return plan;
}

std::string CardHNCondition(const std::vector<std::string>& hns) {
    std::string list;
    for (const std::string& hn : hns) {
        if (!list.empty()) list += ',';
        list += QuotedSQL(hn);
    }
    return " hn in (" + list + ") ";
}

std::string PatientSearchSelect(std::string_view condition) {
    return "select hn as code,concat(pname,\" \",fname,\"  \",lname) as ptname,hn,fathername,mathername,admit "
           "from patient where " +
           std::string(condition) + " order by fname,lname ";
}

std::string PatientSearchSQL(std::string_view typed, int hnDigit, jw::DateTime today, bool soundex) {
    PatientSearchPlan plan = PlanPatientSearch(typed, hnDigit, PatientSearchYear(today), soundex);
    std::string condition = std::move(plan.condition);
    if (!plan.cardQuery.empty()) {
        const jw::Packet cards = GetDataSet(plan.cardQuery);
        std::vector<std::string> hns;
        hns.reserve(cards.rows.size());
        for (const jw::Row& row : cards.rows)
            if (!row.empty() && !row[0].isNull()) hns.push_back(row[0].asText());
        // No card: the text stays a name (or an HN) search instead of matching nothing.
        if (!hns.empty()) condition = CardHNCondition(hns);
    }
    return PatientSearchSelect(condition);
}

std::string PatientSearchLimited(std::string_view select, int limit) {
    return std::string(select) + " limit " + std::to_string(std::clamp(limit, 1, 10000));
}

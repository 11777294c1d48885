// The resync's frame: the entry with its lock, the item price cache, the small routines, the driver,
// the title checks and the monitor hits.
#include "resync/DataResyncVNU.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/MiscUtil.h"
#include "platform/core/format_settings.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "platform/db/session.h"
#include "platform/db/transaction.h"
#include "resync/DataResyncVNU_internal.h"

using namespace resync_detail;

namespace {

// A process-wide guard claimed by ResyncVN; the row lock taken in ResyncSummary is what holds back
// other workstations.
std::atomic<bool> resyncRunning{false};
// Set while the resync's transaction is open: a statement error that ended it is fatal.
bool transactionOpen = false;

// Maps an item code to its income and cost; filled once by LoadItemPriceCache and reused by later
// resyncs until ResetDataResyncVNU.
struct PriceCache {
    bool loaded = false;
    std::unordered_map<std::string, CachedItemPrice> items;
};
PriceCache& priceCache() {
    static PriceCache cache;
    return cache;
}

// One list over both item tables; UNION also drops rows that are identical in all three columns.
const char* const kPriceCacheSelect =
    "select icode,income,unitcost as cost from drugitems union select icode,income,unitcost as cost from nondrugitems";

void LoadItemPriceCache() {
    PriceCache& cache = priceCache();
    // Loaded only on first use, so prices changed afterwards are not seen until ResetDataResyncVNU
    // clears the cache.
    if (cache.loaded) return;
    jw::Packet p = GetDataSet(kPriceCacheSelect);
    std::unordered_map<std::string, CachedItemPrice> items;
    const int icode = p.fieldIndex("icode"), income = p.fieldIndex("income"), cost = p.fieldIndex("cost");
    // Checked before filling, so a select without one of the columns fails here instead of
    // indexing a missing column.
    if (icode < 0 || income < 0 || cost < 0) throw std::runtime_error("item price list without icode, income or cost");
    for (jw::Row& r : p.rows)   // the first row of a code wins, as a key lookup finds it
        items.try_emplace(r[size_t(icode)].asText(), CachedItemPrice{std::move(r[size_t(income)]), std::move(r[size_t(cost)])});
    // The map is built locally and moved in last, so a throw leaves loaded false and the previous
    // map in place.
    cache.items = std::move(items);
    cache.loaded = true;
}

// Exact decimal text to ten-thousandths, halves away from zero; false when it is no plain number.
bool ParseMoneyText(std::string_view text, Money& out) {
    // Trace "12.34567": whole 12, frac 3456 from four places, the fifth digit 6 sets roundUp,
    // giving 12*kMoneyScale+3457; digits after the fifth are ignored, so "0.00004999" rounds down.
    std::string s = jw::Trim(text);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    const size_t start = i;
    // 128-bit accumulators let the overflow tests compare with Money's maximum before narrowing.
    __int128 whole = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        whole = whole * 10 + (s[i++] - '0');
        if (whole > std::numeric_limits<Money>::max()) return false;
    }
    bool digits = i > start;
    __int128 frac = 0;
    int places = 0;
    bool roundUp = false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const size_t fracStart = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (places < 4) {
                frac = frac * 10 + (s[i] - '0');
                ++places;
            } else if (places == 4) {
                roundUp = s[i] >= '5';
                ++places;
            }
            ++i;
        }
        digits = digits || i > fracStart;
    }
    // At least one digit must appear on either side of the point, and nothing may follow: "5.",
    // ".5" and "-3" pass; "", ".", "+" and "1e3" fail.
    if (!digits || i != s.size()) return false;
    // Pads short fractions: "1.5" gives frac 5000.
    while (places < 4) {
        frac *= 10;
        ++places;
    }
    __int128 v = whole * kMoneyScale + frac + (roundUp ? 1 : 0);
    // Checked before the sign is applied, so the accepted range is the same for negative amounts.
    if (v > std::numeric_limits<Money>::max()) return false;
    out = neg ? -Money(v) : Money(v);
    return true;
}

}  // namespace

// ---- small routines ------------------------------------------------------------------------------

Money RoundToBaht(Money amount) {
    // Division truncates toward zero, so the remainder has the amount's sign and halves go away
    // from zero: 12.5 gives f 5000 and 13, -12.5 gives f -5000 and -13, 12.4999 stays 12.
    Money whole = amount / kMoneyScale;
    const Money f = amount % kMoneyScale;
    if (f >= 5000) ++whole;
    else if (f <= -5000) --whole;
    return whole * kMoneyScale;
}

std::optional<Money> MoneyOf(const jw::Value& value) {
    switch (value.type()) {
    case jw::ValueType::Null: return std::nullopt;
    // true counts as one whole unit, false as zero.
    case jw::ValueType::Boolean: return value.asBool() ? kMoneyScale : 0;
    case jw::ValueType::Int32:
    case jw::ValueType::Int64: {
        const std::int64_t v = value.asInt();
        // The range is checked before multiplying, so v*kMoneyScale cannot overflow.
        if (v > std::numeric_limits<Money>::max() / kMoneyScale || v < std::numeric_limits<Money>::min() / kMoneyScale)
            throw jw::ConvertError("amount out of range");
        return v * kMoneyScale;
    }
    case jw::ValueType::Double: {
        const double d = value.asFloat();
        if (!std::isfinite(d)) throw jw::ConvertError("Invalid floating point operation");
        // The shortest text that reads back as the same double: the amount as it was written.
        char buf[64];
        // Fixed format without a precision gives the shortest round-trip digits, so 0.1 becomes
        // "0.1" and parses exactly; a double too large for the 64-byte buffer sets ec and raises.
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        Money m = 0;
        if (r.ec != std::errc() || !ParseMoneyText(std::string_view(buf, size_t(r.ptr - buf)), m))
            throw jw::ConvertError("amount out of range");
        return m;
    }
    default: {
        // Any other type goes through its text; empty or non-numeric text raises with that text in
        // the message.
        const std::string t = value.asText();
        Money m = 0;
        if (!ParseMoneyText(t, m)) throw jw::ConvertError("'" + t + "' is not a valid amount");
        return m;
    }
    }
}

// Only null becomes zero; a non-null value that is no amount still raises.
Money MoneyOrZero(const jw::Value& value) { return MoneyOf(value).value_or(0); }

std::string MoneyText(Money amount) {
    const bool neg = amount < 0;
    // Negated in unsigned arithmetic so even Money's minimum has a magnitude.
    const unsigned long long a = neg ? 0ULL - static_cast<unsigned long long>(amount) : static_cast<unsigned long long>(amount);
    std::string out = neg ? "-" : "";
    out += std::to_string(a / kMoneyScale);
    unsigned long long frac = a % kMoneyScale;
    if (frac != 0) {
        std::string f = std::to_string(frac);
        // Trace: frac 50 becomes "0050" and then "005", giving ".005"; frac 5000 gives ".5"; frac
        // 0 adds no point at all.
        f.insert(0, 4 - f.size(), '0');
        while (f.back() == '0') f.pop_back();
        out += '.' + f;
    }
    return out;
}

// The Decimal is built from MoneyText's output.
jw::Value MoneyValue(Money amount) { return jw::Value(jw::Decimal{MoneyText(amount)}); }

std::string NewGuidString() { return NewGuidText(); }

jw::DateTime ParseThaiShortDate(std::string_view text) {
    const jw::DateTime fallback = jw::EncodeDate(1990, 1, 1);
    // A space (such as a time part), a wrong length, non-digits or an impossible date all give
    // 1990-01-01.
    if (text.find(' ') != std::string_view::npos) return fallback;
    std::string_view day, month, year;
    int offset = 0;
    // Trace "15/03/63": year 63+1957 is 2020. For ten characters with '2' at index 6, "15/03/2563"
    // takes "563", and 563+1457 is 2020; the separator characters are not checked.
    if (text.size() == 8) {
        day = text.substr(0, 2), month = text.substr(3, 2), year = text.substr(6, 2);
        offset = 1957;
    } else if (text.size() == 10 && text[6] == '2') {
        day = text.substr(0, 2), month = text.substr(3, 2), year = text.substr(7, 3);
        offset = 1457;
    } else {
        return fallback;
    }
    if (!IsDigitText(day) || !IsDigitText(month) || !IsDigitText(year)) return fallback;
    jw::DateTime out;
    if (!jw::TryEncodeDate(std::stoi(std::string(year)) + offset, std::stoi(std::string(month)),
                           std::stoi(std::string(day)), out))
        return fallback;
    return out;
}

std::string PadLeftZero(std::string_view text, int len) { return PadZeros(text, len); }

HoursMinutes TimeDiff(jw::DateTime dt1, jw::DateTime dt2) {
    const double days = std::fabs(dt1.value - dt2.value);
    // The absolute difference is rounded to whole milliseconds, so argument order does not matter,
    // and hours do not wrap at 24: 1.5 days gives 36 h 0 min.
    const std::int64_t ms = std::llround(days * 86400000.0);
    HoursMinutes r;
    r.hours = ms / 3600000;
    r.minutes = int((ms % 3600000) / 60000);
    return r;
}

YearsMonthsDaysSpan DateDiffYMD(jw::DateTime a, jw::DateTime b) {
    if (b.value < a.value) std::swap(a, b);
    return YearsMonthsDays(a, b);
}

// Trace ` "01", '02' ,,03` gives 01, 02 and 03: each part is trimmed, and empty parts are dropped.
std::vector<std::string> ParseCodeList(std::string_view list) {
    std::vector<std::string> codes;
    for (const std::string& part : jw::SplitString(list, ',')) {
        std::string code = jw::Trim(part);
        // Matching outer quotes are stripped repeatedly with a trim between passes, so `"'A1'"`
        // gives A1; a lone or mismatched quote stays.
        while (code.size() >= 2 && (code.front() == '"' || code.front() == '\'') && code.back() == code.front())
            code = jw::Trim(std::string_view(code).substr(1, code.size() - 2));
        if (!code.empty()) codes.push_back(std::move(code));
    }
    return codes;
}

// An empty list gives "".
std::string QuotedCodeList(const std::vector<std::string>& codes) {
    std::string out;
    for (const std::string& c : codes) {
        if (!out.empty()) out += ',';
        out += QuotedSQL(c);
    }
    return out;
}

std::string LeftChars(std::string_view text, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only lead bytes are counted, not continuation bytes (10xxxxxx), so n counts UTF-8
        // characters; a multi-byte character is never cut, and n=0 gives "".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n) return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

std::string AgeBandPcode(int ageYears) {
    // Bounds are inclusive: up to 12 is AA, 13-15 AC, 16-59 AB, 60 and over AG; negative ages fall
    // in AA.
    if (ageYears <= 12) return "AA";
    if (ageYears <= 15) return "AC";
    if (ageYears <= 59) return "AB";
    return "AG";
}

std::vector<std::string> TitleCheckMessages(const std::string& sex, const std::string& hn, const std::string& pname,
                                            const std::string& fname, const std::string& lname,
                                            const jw::Value& ageY) {
    // Substring tests on pname, so a title containing a listed text matches; the three checks are
    // independent and one title can give two messages.
    auto has = [&](std::initializer_list<const char*> texts) {
        for (const char* t : texts)
            if (pname.find(t) != std::string::npos) return true;
        return false;
    };
    std::int64_t age = 0;
    // An unreadable age counts as 0, which never triggers the age message; the message still shows
    // ageY's own text.
    try {
        age = ageY.isNull() ? 0 : ageY.asInt();
    } catch (const jw::ConvertError&) {
        age = 0;
    }
    const std::string tail = hn + " ชื่อ : " + pname + fname + " " + lname + " อายุ " + ageY.asText() + " ปี";
    std::vector<std::string> out;
    if (has({"ดช", "ด.ช.", "ดญ", "ด.ญ.", "เด็ก"}) && age >= 15)
        out.push_back("ผู้ป่วยมีคำนำหน้าชื่อไม่ถูกต้องตามอายุ  HN : " + tail);
    if (has({"ดช", "ด.ช.", "เด็กชาย", "นาย"}) && sex == "2") out.push_back("คำนำหน้าชื่อไม่ตรงกับเพศ HN : " + tail);
    if (has({"ดญ", "ด.ญ.", "เด็กหญิง", "นาง", "นางสาว", "นส", "น.ส"}) && sex == "1")
        out.push_back("คำนำหน้าชื่อไม่ตรงกับเพศ HN : " + tail);
    return out;
}

// ---- helpers of the steps ------------------------------------------------------------------------

namespace resync_detail {

// Change-log errors and the listed lock and connection codes are always fatal; any other database
// error is fatal only when the connection is gone or the server ended the resync's open
// transaction.
bool IsFatal(const std::exception& e) {
    if (dynamic_cast<const ChangeLogError*>(&e)) return true;
    if (const auto* db = dynamic_cast<const jw::DbError*>(&e)) {
        switch (db->code()) {
        case 1205:   // lock wait timeout
        case 1213:   // deadlock
        case 2006:   // server gone
        case 2013:   // lost during a query
        case 2055:   // lost at handshake / reading
            return true;
        default: break;
        }
        if (!DSDM || !DSDM->DSDBConnection.connected()) return true;
        if (transactionOpen && !DSDM->DSDBConnection.inTransaction()) return true;
    }
    return false;
}

// Trace "A_1": the loop gives A\_1, EscapeSQL is applied to that, and the result is wrapped in
// double quotes with a trailing %.
std::string LikePrefix(std::string_view prefix) {
    std::string p;
    for (char c : prefix) {
        if (c == '%' || c == '_' || c == '\\') p += '\\';
        p += c;
    }
    return "\"" + EscapeSQL(p) + "%\"";
}

void Load(jw::ClientDataSet& cds, std::string_view sql) {
    cds.Close();
    GetDataSetInto(cds, sql);
}

void Store(jw::ClientDataSet& cds, std::string_view selectText) {
    // A record still in Edit or Insert is posted first, so it is part of the change log that gets
    // resolved.
    if (cds.State() == jw::DataSetState::Edit || cds.State() == jw::DataSetState::Insert) cds.Post();
    // The resync is one transaction: new rows go as multi-row INSERTs.
    ResolveChangeLog(cds, selectText, true);
    // Merged after resolving, so the next Store sends only later changes.
    cds.MergeChangeLog();
}

std::int64_t SQLInt(std::string_view sql) { return GetSQLData(sql).asInt(); }
std::string SQLText(std::string_view sql) { return GetSQLData(sql).asText(); }

// Every try consumes one counter value; the loop ends at the first id that has no row in the
// table.
std::int64_t DrawUnusedSerial(std::string_view counter, std::string_view table, std::string_view column) {
    const std::string used = "select count(*) as cc from " + std::string(table) + " where " + std::string(column) + " = ";
    std::int64_t id = 0;
    do {
        id = GetSerialNumber(counter);
    } while (SQLInt(used + std::to_string(id)) != 0);
    return id;
}

namespace {

// `count` consecutive ids of a counter, reserved in one draw.
std::vector<std::int64_t> DrawSerials(std::string_view counter, size_t count) {
    // One draw reserves at most 1,048,576 ids; DrawUnusedSerials draws again for the rest.
    constexpr size_t kMost = 1 << 20;
    const std::int64_t first = GetSerialNumbers(counter, int(std::min(count, kMost)));
    std::vector<std::int64_t> ids(std::min(count, kMost));
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = first + std::int64_t(i);
    return ids;
}

}  // namespace

std::vector<std::int64_t> DrawUnusedSerials(std::string_view counter, std::string_view table, std::string_view column,
                                            size_t count) {
    std::vector<std::int64_t> out;
    out.reserve(count);
    // Ids already present in the table are dropped and replaced by further draws until count ids
    // are found; count 0 returns an empty list without any query.
    while (out.size() < count) {
        std::vector<std::int64_t> drawn = DrawSerials(counter, count - out.size());
        std::sort(drawn.begin(), drawn.end());
        // A consecutive run is checked with one between range, otherwise with an in list.
        const bool consecutive = drawn.back() - drawn.front() == std::int64_t(drawn.size()) - 1;
        std::string sql = "select " + std::string(column) + " from " + std::string(table) + " where " + std::string(column);
        if (consecutive) {
            sql += " between " + std::to_string(drawn.front()) + " and " + std::to_string(drawn.back());
        } else {
            sql += " in (";
            for (size_t i = 0; i < drawn.size(); ++i) sql += (i ? "," : "") + std::to_string(drawn[i]);
            sql += ")";
        }
        std::unordered_set<std::int64_t> used;
        for (const jw::Row& r : GetDataSet(sql).rows)
            if (!r.empty() && !r[0].isNull()) used.insert(r[0].asInt());
        for (std::int64_t id : drawn)
            if (!used.count(id)) out.push_back(id);
    }
    return out;
}

}  // namespace resync_detail

// ---- module state --------------------------------------------------------------------------------

const CachedItemPrice* FindItemPrice(std::string_view icode) {
    // The pointer refers into the cache's map and stays valid until ResetDataResyncVNU replaces
    // it; it is null for an unknown code or a cache not yet loaded.
    auto& items = priceCache().items;
    auto it = items.find(std::string(icode));
    return it == items.end() ? nullptr : &it->second;
}

bool ResyncRunning() { return resyncRunning.load(); }

void ResetDataResyncVNU() {
    // Clearing the cache makes the next resync reload prices; both flags return to idle.
    priceCache() = PriceCache{};
    resyncRunning = false;
    transactionOpen = false;
}

// ---- entry ---------------------------------------------------------------------------------------

void ResyncVN(const std::string& vn) {
    bool idle = false;
    // Atomically claims the guard; a second call while a resync runs throws before touching the
    // database.
    if (!resyncRunning.compare_exchange_strong(idle, true))
        throw std::runtime_error("Resync of VN " + vn + " refused: another resync is running, try again when it has ended");
    // Release's destructor clears the guard on return and also when the constructor or
    // DoResyncData throws.
    struct Release {
        ~Release() { resyncRunning = false; }
    } release;
    TVNResync resync(vn);
    resync.DoResyncData();
}

TVNResync::TVNResync(std::string vn) : FVN(std::move(vn)) {}

std::string TVNResync::Ovst(std::string_view column) { return Str(rxcds, column); }

jw::Value TVNResync::Pttype(std::string_view column) const {
    const int i = FPttype.fieldIndex(column);
    if (i < 0) throw std::runtime_error("pttype has no column " + std::string(column));
    // An unknown column raises even with no row, because fieldIndex is checked first; no pttype
    // row gives null.
    if (FPttype.rows.empty()) return jw::Value();
    return FPttype.rows[0][size_t(i)];
}

void TVNResync::DoResyncData() {
    bool found = false;
    // The messages are moved out first, so they are shown once, in every outcome, only after the
    // transaction has ended.
    auto showMessages = [this] {
        std::vector<std::string> messages = std::move(FMessages);
        FMessages.clear();
        for (const std::string& m : messages) jw::ShowMessage(m);
    };
    try {
        if (!DSDM) throw jw::DbError(2006, "HY000", "The data module does not exist");
        // One transaction under the one policy: a connection lost before the commit has rolled the
        // whole attempt back and it runs once more; a conflict runs it again from its start; a
        // commit whose answer was lost is asked for. The visit's commit key makes two resyncs of
        // one visit (or a save and a resync) meet on a cluster too.
        MainTransactionOptions o;
        o.key = "vn:" + FVN;
        o.rerunAfterLostConnection = true;
        RunInMainTransaction(o, [&] {
            // Cleared at the start of each run, so a rerun after a lost connection or a conflict
            // does not repeat messages from the rolled-back try.
            FMessages.clear();
            LoadItemPriceCache();
            found = ResyncSummary();
        });
    } catch (const CommitOutcomeUnknown& e) {
        showMessages();
        throw std::runtime_error("Resync of VN " + FVN + ": " + e.what() +
                                 ". Whether the visit's summary was saved is unknown: run the resync of VN " + FVN +
                                 " again once the server answers (it changes nothing that is already right).");
    } catch (const std::exception& e) {
        showMessages();
        throw std::runtime_error("Resync of VN " + FVN + " failed, nothing of it was saved: " + e.what());
    }
    showMessages();
    // found is false only when there was no visit row; then the post-commit checks are skipped.
    if (!found) return;
    // These run after the commit and outside the transaction, so a failure here leaves the saved
    // summary in place.
    try {
        RunTitleChecks();
        RunMonitorHits();
    } catch (const std::exception& e) {
        throw std::runtime_error("Resync of VN " + FVN + ": the visit's summary was saved, but " + e.what());
    }
}

bool TVNResync::ResyncSummary() {
    struct Scope {
        TVNResync& r;
        // Runs on return and on throw: clears transactionOpen and leaves every data set closed,
        // unfiltered and unindexed for the next run.
        ~Scope() {
            transactionOpen = false;
            for (jw::ClientDataSet* c : {&r.seqcds, &r.rxcds6, &r.rxcds5, &r.rxcds4, &r.rxcds3, &r.rxcds2, &r.rxcds}) {
                c->Close();
                c->SetFiltered(false);
                c->SetIndexFieldNames("");
            }
        }
    };
    // Runs inside the transaction DoResyncData opened.
    transactionOpen = true;
    Scope scope{*this};
    const std::string ovstSelect = "select * from ovst where vn =" + Q(FVN) + " ";
    // The row lock keeps a second workstation's resync of the visit waiting until this one ends.
    Load(rxcds, ovstSelect + "for update");
    // With no visit row, false is returned before any write.
    if (rxcds.IsEmpty()) return false;   // nothing written

    // Corrections of the visit row.
    if (jw::Trim(Ovst("pttype")).empty()) {
        rxcds.Edit();
        Set(rxcds, "pttype", SQLText("select pttype from pttype where pcode=\"A1\" order by pttype limit 1"));
        rxcds.Post();
    }
    rxcds.Edit();
    const std::string diagDoctorFrom =
        " from ovstdiag d1  left outer join doctor d2 on d2.code = d1.doctor where d1.vn = " + Q(FVN) +
        " and d1.diagtype = \"1\" and d1.doctor<>\"\" and d2.active=\"Y\" ";
    const std::string rxDoctorFrom =
        " from rx_doctor r,doctor d where r.vn = " + Q(FVN) + " and r.doctor = d.code and d.position_id in (1,2,20) ";
    // The first row found decides, whatever its doctor; without a row the next source is asked.
    const jw::Packet diagDoctor = GetDataSet("select d1.doctor" + diagDoctorFrom + "order by d1.ovst_diag_id limit 1");
    if (!diagDoctor.rows.empty()) {
        Set(rxcds, "doctor", diagDoctor.rows[0][0].asText());
    } else {
        const jw::Packet rxDoctor =
            GetDataSet("select r.doctor" + rxDoctorFrom + "order by r.rx_date desc,r.rxtime desc limit 1 ");
        if (!rxDoctor.rows.empty()) Set(rxcds, "doctor", rxDoctor.rows[0][0].asText());
    }
    Guarded([&] {
        jw::Field f = rxcds.FieldByName("pt_subtype");
        if (f.IsNull()) f.SetAsInteger(0);
    });
    rxcds.Post();
    // Stored through the select without "for update".
    Store(rxcds, ovstSelect);

    // The visit's payer is final from here on: its row is read once.
    FPttype = GetDataSet("select * from pttype where pttype=" + Q(Ovst("pttype")));

    // Kept for RunTitleChecks and RunMonitorHits, which run after Scope has closed rxcds.
    FVnOfRow = Ovst("vn");
    const std::string vn = FVnOfRow, hn = Ovst("hn");
    std::string ptSubtype = "0";
    Guarded([&] { ptSubtype = Str(rxcds, "pt_subtype"); });

    // The patient's latest dated visit; without one, last_visit stays as it is.
    std::optional<jw::DateTime> latest;
    Guarded([&] {
        jw::Value v = GetSQLData("select max(vstdate) as cc from ovst where hn=" + Q(hn));
        if (!v.isNull()) latest = v.asDateTime();
    });
    UpdatePatientLastVisit(hn, latest);
    UpdateFbsHistory(hn, vn);

    // One principal diagnosis: the rows after the first become secondary.
    const std::string principalSelect =
        "select * from ovstdiag where vn=" + Q(vn) + " and diagtype=\"1\" order by ovst_diag_id";
    Load(rxcds2, principalSelect);
    for (rxcds2.First(); !rxcds2.Eof(); rxcds2.Next()) {
        // RecNo 1 is the lowest ovst_diag_id and stays principal: with ids 7, 9 and 12, rows 9 and
        // 12 become "2".
        if (rxcds2.RecNo() > 1) {
            rxcds2.Edit();
            Set(rxcds2, "diagtype", "2");
            rxcds2.Post();
        }
    }
    // Stored only when something was demoted, then reloaded so rxcds2 holds the stored rows,
    // positioned on the first.
    if (rxcds2.ChangeCount() > 0) {
        Store(rxcds2, principalSelect);
        Load(rxcds2, principalSelect);
    }
    rxcds2.First();

    Load(rxcds3, "select * from vn_stat where vn=" + Q(vn));
    // Both records stay in Edit; the steps below set their columns in these open records.
    rxcds3.Edit();
    Load(rxcds4, "select * from inc_opd_stat where vn=" + Q(vn));
    rxcds4.Edit();

    // The drug codes are DrugIncomeList followed by the NonDrugAccountIncome codes.
    const std::vector<std::string> drugCodes = [] {
        std::vector<std::string> c = ParseCodeList(DrugIncomeList);
        for (std::string& a : ParseCodeList(NonDrugAccountIncome)) c.push_back(std::move(a));
        return c;
    }();
    const std::vector<std::string> nonDrugCodes = ParseCodeList(NonDrugIncomeList);

    UpdateVisitHeader(ptSubtype, hn, vn);
    // Cleared before the fill steps, so a diagnosis or income removed since the last resync does
    // not remain.
    ClearDiagnosisColumns();
    ClearIncomeColumns();
    const std::vector<std::string> codes = FillDiagnosisSlots(vn);
    UpdateLastVisit(hn, codes);
    UpdateDemographics();
    UpdateVisitCounts(vn, hn);
    UpdatePttypeRegion(ParseCodeList(ChwpartHospcodes));
    const std::string paidst = GetPttypePaidst();
    NormaliseChargeItems(DrugIncomeCode, NonDrugAccountIncome, NonDrugAccountIncomeSet, vn, paidst);
    StoreServiceSequence(vn);
    RebuildIncoth(vn);
    UpdateVnStatMoney(drugCodes, nonDrugCodes, vn);
    UpdateIncOpdStatMoney(drugCodes, nonDrugCodes, vn);
    return true;
}

// ---- driver's own steps --------------------------------------------------------------------------

void TVNResync::ClearDiagnosisColumns() {
    for (const char* c : {"dx0", "dx1", "dx2", "dx3", "dx4", "dx5"}) Set(rxcds3, c, "");
    Guarded([&] {
        for (const char* c : {"op0", "op1", "op2", "op3", "op4", "op5"}) Set(rxcds3, c, "");
    });
}

void TVNResync::ClearIncomeColumns() {
    // A column the table lacks is skipped.
    auto zero = [](jw::ClientDataSet& cds, const std::string& name) {
        Guarded([&] {
            jw::Field f = cds.FindField(name);
            if (f.valid()) f.SetAsInteger(0);
        });
    };
    for (int n = 1; n <= 17; ++n) {
        // n=7 gives "07": inc01 to inc17 in vn_stat, and inc plus uinc of the same numbers in
        // inc_opd_stat.
        const std::string nn = PadLeftZero(std::to_string(n), 2);
        zero(rxcds3, "inc" + nn);
        zero(rxcds4, "inc" + nn);
        zero(rxcds4, "uinc" + nn);
    }
}

void TVNResync::RunTitleChecks() {
    // Reads by FVnOfRow after the commit, reusing rxcds, which is closed again at the end.
    Load(rxcds, "select p.sex,v.hn,p.pname,p.fname,p.lname,v.age_y from patient p,vn_stat v where v.hn = p.hn and v.vn = " +
                    Q(FVnOfRow));
    if (!rxcds.IsEmpty()) {
        for (const std::string& m : TitleCheckMessages(Str(rxcds, "sex"), Str(rxcds, "hn"), Str(rxcds, "pname"),
                                                        Str(rxcds, "fname"), Str(rxcds, "lname"),
                                                        rxcds.FieldByName("age_y").AsVariant()))
            ShowDebugText(m);
    }
    rxcds.Close();
}

void TVNResync::RunMonitorHits() {
    Load(rxcds, "select * from monitor_criteria order by monitor_criteria_id");
    if (rxcds.IsEmpty()) {
        rxcds.Close();
        return;
    }
    const std::string vn = FVnOfRow;
    for (rxcds.First(); !rxcds.Eof(); rxcds.Next()) {
        const std::int64_t id = rxcds.FieldByName("monitor_criteria_id").AsInteger();
        std::int64_t n = 0;
        try {
            // [VN] is replaced by the escaped vn, and the first value of the criterion's result is
            // taken as the count; a failing criterion ends with its id, while hits already stored
            // stay.
            n = GetSQLData(ReplaceAll(Str(rxcds, "monitor_criteria_sql"), "[VN]", EscapeSQL(vn))).asInt();
        } catch (const std::exception& e) {
            throw std::runtime_error("monitor criterion " + std::to_string(id) + " failed: " + e.what());
        }
        // Each hit is stored as it is made.
        const std::string select =
            "select * from opd_monitor where vn=" + Q(vn) + " and monitor_criteria_id = " + std::to_string(id);
        // A positive count inserts or updates the hit, zero deletes it, and a negative count
        // leaves the row as it is.
        if (n > 0) {
            Load(rxcds2, select);
            if (!rxcds2.IsEmpty()) {
                rxcds2.Edit();
            } else {
                rxcds2.Append();
                // A new hit row takes its monitor_id from the opd_monitor_id counter.
                Set(rxcds2, "monitor_id", jw::Value(GetSerialNumber("opd_monitor_id")));
            }
            Set(rxcds2, "vn", vn);
            Set(rxcds2, "monitor_criteria_id", jw::Value(id));
            Set(rxcds2, "result_count", jw::Value(n));
            Store(rxcds2, select);
            rxcds2.Close();
        } else if (n == 0) {
            Load(rxcds2, select);
            if (!rxcds2.IsEmpty()) rxcds2.Delete();
            Store(rxcds2, select);
            rxcds2.Close();
        }
    }
    rxcds.Close();
}

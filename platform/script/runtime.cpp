// The runtime library: the routines, constants and classes scripts call.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <unordered_map>

#include "platform/core/datetime.h"
#include "platform/core/format_settings.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "platform/script/delphi_format.h"
#include "platform/script/nodes.h"
#include "platform/script/rtl_classes.h"
#include "platform/script/stringlist.h"

namespace jw::script {

namespace {

using BC = BuiltinCall;

std::string S(BC& c, std::size_t i) { return c.v[i].toStr(); }
std::int64_t I(BC& c, std::size_t i) { return c.v[i].toInt(); }
double F(BC& c, std::size_t i) { return c.v[i].toFloat(); }

// ---- substrings by character ----
std::string CpSub(const std::string& s, std::int64_t from0, std::int64_t count) {
    if (count <= 0 || from0 < 0) return std::string();
    if (IsAscii(s)) {
        if (from0 >= static_cast<std::int64_t>(s.size())) return std::string();
        return s.substr(static_cast<std::size_t>(from0), static_cast<std::size_t>(count));
    }
    std::size_t b = CpOffset(s, static_cast<std::size_t>(from0));
    if (b >= s.size()) return std::string();
    std::size_t e = CpOffset(std::string_view(s).substr(b), static_cast<std::size_t>(count)) + b;
    return s.substr(b, e - b);
}

std::int64_t CpPos(const std::string& sub, const std::string& s, std::int64_t from1 = 1) {
    if (sub.empty() || from1 < 1) return 0;
    std::size_t start = IsAscii(s) ? static_cast<std::size_t>(from1 - 1) : CpOffset(s, static_cast<std::size_t>(from1 - 1));
    if (start > s.size()) return 0;
    std::size_t p = s.find(sub, start);
    if (p == std::string::npos) return 0;
    return static_cast<std::int64_t>(IsAscii(s) ? p : CpLength(std::string_view(s).substr(0, p))) + 1;
}

std::string ReplaceIgnoreCase(const std::string& s, const std::string& from, const std::string& to, bool all) {
    if (from.empty()) return s;
    std::string ls = LowerCase(s), lf = LowerCase(from);
    std::string out;
    std::size_t i = 0;
    while (true) {
        std::size_t p = ls.find(lf, i);
        if (p == std::string::npos) break;
        out.append(s, i, p - i);
        out += to;
        i = p + from.size();
        if (!all) break;
    }
    out.append(s, i, std::string::npos);
    return out;
}

// ---- conversions ----
V fIntToStr(BC& c) { return V(std::to_string(I(c, 0))); }
V fStrToInt(BC& c) {
    std::int64_t v;
    std::string s = S(c, 0);
    if (!TryStrToInt(s, v)) Raise("EConvertError", "'" + s + "' is not a valid integer value");
    return V(v);
}
V fStrToIntDef(BC& c) {
    std::int64_t v;
    if (c.v[0].isNull()) return c.v[1];
    return TryStrToInt(S(c, 0), v) ? V(v) : V(I(c, 1));
}
V fTryStrToInt(BC& c) {
    std::int64_t v;
    bool ok = TryStrToInt(c.val(0).toStr(), v);
    if (ok) c.set(1, V(v));
    return V(ok);
}
V fFloatToStr(BC& c) { return V(FloatToStr(F(c, 0))); }
V fStrToFloat(BC& c) {
    double v;
    std::string s = S(c, 0);
    if (!TryStrToFloat(s, v)) Raise("EConvertError", "'" + s + "' is not a valid floating point value");
    return V(v);
}
V fStrToFloatDef(BC& c) {
    double v;
    if (c.v[0].isNull()) return V(F(c, 1));
    return TryStrToFloat(S(c, 0), v) ? V(v) : V(F(c, 1));
}
V fTryStrToFloat(BC& c) {
    double v;
    bool ok = TryStrToFloat(c.val(0).toStr(), v);
    if (ok) c.set(1, V(v));
    return V(ok);
}
V fFormatFloat(BC& c) { return V(FormatFloat(S(c, 0), F(c, 1))); }
V fFloatToStrF(BC& c) {
    double v = F(c, 0);
    std::int64_t fmt = I(c, 1), prec = I(c, 2), digits = I(c, 3);
    switch (fmt) {
    case 2: return V(FormatFixed(v, static_cast<int>(digits), false));
    case 3: return V(FormatFixed(v, static_cast<int>(digits), true));
    case 4: return V(Format("%." + std::to_string(digits) + "m", {V(v)}));
    case 1: return V(Format("%." + std::to_string(prec) + "e", {V(v)}));
    default: return V(Format("%." + std::to_string(prec) + "g", {V(v)}));
    }
}
std::vector<V> OpenArray(const V& v) {
    if (v.isArray()) return ArrOf(v)->items;
    if (v.isUnassigned()) return {};
    return {v};
}
V fFormat(BC& c) { return V(Format(S(c, 0), c.n() > 1 ? OpenArray(c.v[1]) : std::vector<V>{})); }
V fVarToStr(BC& c) { return V(c.v[0].asText()); }
V fVarToStrDef(BC& c) { return (c.v[0].isNull() || c.v[0].isUnassigned()) ? V(S(c, 1)) : V(c.v[0].toStr()); }
V fVarIsNull(BC& c) { return V(c.v[0].isNull()); }
V fVarIsEmpty(BC& c) { return V(c.v[0].isUnassigned()); }
V fVarIsClear(BC& c) { return V(c.v[0].isUnassigned() || (c.v[0].isObject() && !ObjOf(c.v[0])->obj)); }
V fVarIsNumeric(BC& c) { return V(c.v[0].isNumber()); }
V fNull(BC&) { return V::Null(); }
V fUnassigned(BC&) { return V(); }
V fVarArrayOf(BC& c) { return MakeArray(OpenArray(c.v[0]), 0, true, nullptr); }
V fChr(BC& c) { return V(CharFromOrdinal(I(c, 0))); }
V fOrd(BC& c) { return V(Ordinal(c.v[0])); }
V fSucc(BC& c) {
    if (c.v[0].isString()) return V(CharFromOrdinal(Ordinal(c.v[0]) + 1));
    return V(Ordinal(c.v[0]) + 1);
}
V fPred(BC& c) {
    if (c.v[0].isString()) return V(CharFromOrdinal(Ordinal(c.v[0]) - 1));
    return V(Ordinal(c.v[0]) - 1);
}
V fOdd(BC& c) { return V((I(c, 0) & 1) != 0); }
V fBoolToStr(BC& c) {
    bool b = c.v[0].toBool();
    if (c.n() > 1 && c.v[1].toBool()) return V(b ? "True" : "False");
    return V(b ? "-1" : "0");
}
V fStrToBool(BC& c) { return V(c.v[0].toBool()); }

// ---- numbers ----
std::int64_t ToInt64Checked(double d) {
    if (std::isnan(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
        Raise("EInvalidOp", "Invalid floating point operation");
    return static_cast<std::int64_t>(d);
}
V fRound(BC& c) { return V(ToInt64Checked(std::nearbyint(F(c, 0)))); }
V fTrunc(BC& c) { return V(ToInt64Checked(std::trunc(F(c, 0)))); }
V fInt(BC& c) { return V(std::trunc(F(c, 0))); }
V fFrac(BC& c) {
    double d = F(c, 0);
    return V(d - std::trunc(d));
}
V fAbs(BC& c) {
    if (c.v[0].type() == ScriptType::Integer) return V(c.v[0].intValue() < 0 ? -c.v[0].intValue() : c.v[0].intValue());
    if (c.v[0].isNull()) return c.v[0];
    return V(std::fabs(F(c, 0)));
}
V fSqr(BC& c) {
    if (c.v[0].type() == ScriptType::Integer) return V(c.v[0].intValue() * c.v[0].intValue());
    double d = F(c, 0);
    return V(d * d);
}
V fSqrt(BC& c) {
    double d = F(c, 0);
    if (d < 0) Raise("EInvalidOp", "Invalid floating point operation");
    return V(std::sqrt(d));
}
V fExp(BC& c) { return V(std::exp(F(c, 0))); }
V fLn(BC& c) {
    double d = F(c, 0);
    if (d <= 0) Raise("EInvalidOp", "Invalid floating point operation");
    return V(std::log(d));
}
V fPower(BC& c) { return V(std::pow(F(c, 0), F(c, 1))); }
V fPi(BC&) { return V(3.14159265358979323846); }
V fCeil(BC& c) { return V(ToInt64Checked(std::ceil(F(c, 0)))); }
V fFloor(BC& c) { return V(ToInt64Checked(std::floor(F(c, 0)))); }
V fMax(BC& c) { return VarCompare(c.v[0], c.v[1]) >= 0 ? c.v[0] : c.v[1]; }
V fMin(BC& c) { return VarCompare(c.v[0], c.v[1]) <= 0 ? c.v[0] : c.v[1]; }
V fRandom(BC& c) {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    if (c.n() == 0) return V(std::uniform_real_distribution<double>(0, 1)(gen));
    std::int64_t n = I(c, 0);
    if (n <= 0) return V(0);
    return V(static_cast<std::int64_t>(std::uniform_int_distribution<std::int64_t>(0, n - 1)(gen)));
}
V fRandomize(BC&) { return V(); }
V fRoundTo(BC& c) { return V(RoundDecimal(F(c, 0), static_cast<int>(-I(c, 1)), true)); }
V fSimpleRoundTo(BC& c) { return V(RoundDecimal(F(c, 0), static_cast<int>(c.n() > 1 ? -I(c, 1) : 2), false)); }
V fIntToHex(BC& c) { return V(IntToHex(I(c, 0), c.n() > 1 ? static_cast<int>(I(c, 1)) : 0)); }
V fIfThen(BC& c) { return c.v[0].toBool() ? c.v[1] : (c.n() > 2 ? c.v[2] : V()); }

// ---- strings ----
V fLength(BC& c) {
    const V& v = c.v[0];
    if (v.isArray()) return V(static_cast<std::int64_t>(ArrOf(v)->items.size()));
    if (v.isString()) return V(static_cast<std::int64_t>(CpLength(v.strValue())));
    return V(static_cast<std::int64_t>(CpLength(v.toStr())));
}
V fCopy(BC& c) {
    const V& v = c.v[0];
    std::int64_t idx = c.n() > 1 ? I(c, 1) : 1;
    std::int64_t cnt = c.n() > 2 ? I(c, 2) : INT64_MAX / 2;
    if (v.isArray()) {
        auto& items = ArrOf(v)->items;
        std::vector<V> out;
        std::int64_t from = std::max<std::int64_t>(idx, 0);
        for (std::int64_t k = from; k < static_cast<std::int64_t>(items.size()) && k < from + cnt; ++k)
            out.push_back(items[static_cast<std::size_t>(k)]);
        return MakeArray(std::move(out), 0, true, ArrOf(v)->elem);
    }
    std::string s = v.toStr();
    if (idx < 1) idx = 1;
    return V(CpSub(s, idx - 1, cnt));
}
V fPos(BC& c) { return V(CpPos(S(c, 0), S(c, 1))); }
V fPosEx(BC& c) { return V(CpPos(S(c, 0), S(c, 1), c.n() > 2 ? I(c, 2) : 1)); }
V fDelete(BC& c) {
    V& s = c.ref(0);
    std::string str = s.toStr();
    std::int64_t idx = c.val(1).toInt(), cnt = c.val(2).toInt();
    if (idx < 1 || cnt <= 0) return V();
    std::size_t len = CpLength(str);
    if (static_cast<std::size_t>(idx) > len) return V();
    std::size_t b = CpOffset(str, static_cast<std::size_t>(idx - 1));
    std::size_t e = CpOffset(str, static_cast<std::size_t>(std::min<std::int64_t>(idx - 1 + cnt, static_cast<std::int64_t>(len))));
    str.erase(b, e - b);
    c.set(0, V(str));
    return V();
}
V fInsert(BC& c) {
    std::string sub = c.val(0).toStr();
    V& s = c.ref(1);
    std::string str = s.toStr();
    std::int64_t idx = c.val(2).toInt();
    std::size_t len = CpLength(str);
    if (idx < 1) idx = 1;
    if (static_cast<std::size_t>(idx) > len + 1) idx = static_cast<std::int64_t>(len) + 1;
    str.insert(CpOffset(str, static_cast<std::size_t>(idx - 1)), sub);
    c.set(1, V(str));
    return V();
}
V fTrim(BC& c) { return V(Trim(S(c, 0))); }
V fTrimLeft(BC& c) { return V(TrimLeft(S(c, 0))); }
V fTrimRight(BC& c) { return V(TrimRight(S(c, 0))); }
V fUpperCase(BC& c) { return V(UpperCase(S(c, 0))); }
V fLowerCase(BC& c) { return V(LowerCase(S(c, 0))); }
V fStringReplace(BC& c) {
    std::string s = S(c, 0), from = S(c, 1), to = S(c, 2);
    auto flags = ToSet(c.v[3]);
    bool all = flags.test(0), ic = flags.test(1);
    if (from.empty()) return V(s);
    if (ic) return V(ReplaceIgnoreCase(s, from, to, all));
    if (all) return V(StringReplaceAll(s, from, to));
    std::size_t p = s.find(from);
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return V(s);
}
V fQuotedStr(BC& c) {
    std::string s = S(c, 0), out = "'";
    for (char ch : s) {
        out += ch;
        if (ch == '\'') out += '\'';
    }
    return V(out + "'");
}
V fAnsiQuotedStr(BC& c) {
    std::string s = S(c, 0), q = S(c, 1);
    char qc = q.empty() ? '"' : q[0];
    std::string out(1, qc);
    for (char ch : s) {
        out += ch;
        if (ch == qc) out += qc;
    }
    return V(out + qc);
}
V fStringOfChar(BC& c) {
    std::string ch = S(c, 0);
    if (c.v[0].type() == ScriptType::Integer) ch = CharFromOrdinal(c.v[0].intValue());
    std::string out;
    for (std::int64_t k = 0; k < I(c, 1); ++k) out += ch;
    return V(out);
}
V fDupeString(BC& c) {
    std::string s = S(c, 0), out;
    for (std::int64_t k = 0; k < I(c, 1); ++k) out += s;
    return V(out);
}
V fLeftStr(BC& c) { return V(CpSub(S(c, 0), 0, I(c, 1))); }
V fRightStr(BC& c) {
    std::string s = S(c, 0);
    std::int64_t len = static_cast<std::int64_t>(CpLength(s)), n = I(c, 1);
    if (n >= len) return V(s);
    return V(CpSub(s, len - n, n));
}
V fMidStr(BC& c) { return V(CpSub(S(c, 0), std::max<std::int64_t>(I(c, 1), 1) - 1, I(c, 2))); }
V fReverseString(BC& c) {
    std::u32string u = Utf8ToU32(S(c, 0));
    std::reverse(u.begin(), u.end());
    return V(U32ToUtf8(u));
}
V fCompareText(BC& c) {
    std::string a = LowerCase(S(c, 0)), b = LowerCase(S(c, 1));
    int r = a.compare(b);
    return V(r < 0 ? -1 : (r > 0 ? 1 : 0));
}
V fCompareStr(BC& c) {
    int r = S(c, 0).compare(S(c, 1));
    return V(r < 0 ? -1 : (r > 0 ? 1 : 0));
}
V fSameText(BC& c) { return V(SameText(S(c, 0), S(c, 1))); }
V fSameStr(BC& c) { return V(S(c, 0) == S(c, 1)); }
V fContainsText(BC& c) { return V(ContainsText(S(c, 0), S(c, 1))); }
V fContainsStr(BC& c) { return V(S(c, 0).find(S(c, 1)) != std::string::npos); }
V fStartsText(BC& c) { return V(StartsText(S(c, 0), S(c, 1))); }
V fStartsStr(BC& c) { return V(StartsStr(S(c, 0), S(c, 1))); }
V fEndsText(BC& c) {
    std::string sub = LowerCase(S(c, 0)), s = LowerCase(S(c, 1));
    return V(s.size() >= sub.size() && s.compare(s.size() - sub.size(), sub.size(), sub) == 0);
}
V fEndsStr(BC& c) {
    std::string sub = S(c, 0), s = S(c, 1);
    return V(s.size() >= sub.size() && s.compare(s.size() - sub.size(), sub.size(), sub) == 0);
}

// ---- dates ----
V fNow(BC&) { return V(Now()); }
V fDate(BC&) { return V(Today()); }
V fTime(BC&) { return V(TimeOf(Now())); }
V fDateToStr(BC& c) { return V(DateToStr(c.v[0].toDate())); }
V fTimeToStr(BC& c) { return V(TimeToStr(c.v[0].toDate())); }
V fDateTimeToStr(BC& c) { return V(DateTimeToStr(c.v[0].toDate())); }
V fStrToDate(BC& c) {
    DateTime d;
    std::string s = S(c, 0);
    if (!TryStrToDate(s, d)) Raise("EConvertError", "'" + s + "' is not a valid date");
    return V(d);
}
V fStrToDateDef(BC& c) {
    DateTime d;
    return TryStrToDate(S(c, 0), d) ? V(d) : V(c.v[1].toDate());
}
V fTryStrToDate(BC& c) {
    DateTime d;
    bool ok = TryStrToDate(c.val(0).toStr(), d);
    if (ok) c.set(1, V(d));
    return V(ok);
}
V fStrToTime(BC& c) {
    DateTime d;
    std::string s = S(c, 0);
    if (!TryStrToTime(s, d)) Raise("EConvertError", "'" + s + "' is not a valid time");
    return V(d);
}
V fStrToDateTime(BC& c) {
    DateTime d;
    std::string s = S(c, 0);
    if (!TryStrToDateTime(s, d)) Raise("EConvertError", "'" + s + "' is not a valid date and time");
    return V(d);
}
V fFormatDateTime(BC& c) { return V(FormatDateTime(S(c, 0), c.v[1].toDate())); }
V fEncodeDate(BC& c) {
    DateTime d;
    if (!TryEncodeDate(static_cast<int>(I(c, 0)), static_cast<int>(I(c, 1)), static_cast<int>(I(c, 2)), d))
        Raise("EConvertError", "Invalid argument to date encode");
    return V(d);
}
V fEncodeTime(BC& c) {
    DateTime d;
    if (!TryEncodeTime(static_cast<int>(I(c, 0)), static_cast<int>(I(c, 1)), static_cast<int>(I(c, 2)),
                       static_cast<int>(I(c, 3)), d))
        Raise("EConvertError", "Invalid argument to time encode");
    return V(d);
}
V fDecodeDate(BC& c) {
    DateParts p = DecodeDate(c.val(0).toDate());
    c.set(1, V(p.year));
    c.set(2, V(p.month));
    c.set(3, V(p.day));
    return V();
}
V fDecodeTime(BC& c) {
    TimeParts p = DecodeTime(c.val(0).toDate());
    c.set(1, V(p.hour));
    c.set(2, V(p.minute));
    c.set(3, V(p.second));
    c.set(4, V(p.msec));
    return V();
}
V fIncMonth(BC& c) { return V(IncMonth(c.v[0].toDate(), c.n() > 1 ? static_cast<int>(I(c, 1)) : 1)); }
V fIncYear(BC& c) { return V(IncMonth(c.v[0].toDate(), 12 * (c.n() > 1 ? static_cast<int>(I(c, 1)) : 1))); }
V fIncDay(BC& c) { return V(DateTime(c.v[0].toDate().value + (c.n() > 1 ? static_cast<double>(I(c, 1)) : 1.0))); }
V fIncHour(BC& c) { return V(DateTime(c.v[0].toDate().value + (c.n() > 1 ? static_cast<double>(I(c, 1)) : 1.0) / 24.0)); }
V fIncMinute(BC& c) { return V(DateTime(c.v[0].toDate().value + (c.n() > 1 ? static_cast<double>(I(c, 1)) : 1.0) / 1440.0)); }
V fDayOfWeek(BC& c) { return V(DayOfWeek(c.v[0].toDate())); }
V fDaysBetween(BC& c) {
    double a = c.v[0].toDate().value, b = c.v[1].toDate().value;
    return V(static_cast<std::int64_t>(std::trunc(std::fabs(a - b) + 1e-9)));
}
V fYearOf(BC& c) { return V(DecodeDate(c.v[0].toDate()).year); }
V fMonthOf(BC& c) { return V(DecodeDate(c.v[0].toDate()).month); }
V fDayOf(BC& c) { return V(DecodeDate(c.v[0].toDate()).day); }
V fDateOf(BC& c) { return V(DateOf(c.v[0].toDate())); }
V fTimeOf(BC& c) { return V(TimeOf(c.v[0].toDate())); }
V fIsLeapYear(BC& c) { return V(IsLeapYear(static_cast<int>(I(c, 0)))); }
V fDaysInAMonth(BC& c) { return V(DaysInMonth(static_cast<int>(I(c, 0)), static_cast<int>(I(c, 1)))); }

// ---- variables ----
V fInc(BC& c) {
    V& x = c.ref(0);
    std::int64_t by = c.n() > 1 ? c.val(1).toInt() : 1;
    if (x.isString()) c.set(0, V(CharFromOrdinal(Ordinal(x) + by)));
    else c.set(0, BinaryOp(Op::Add, x, V(by)));
    return V();
}
V fDec(BC& c) {
    V& x = c.ref(0);
    std::int64_t by = c.n() > 1 ? c.val(1).toInt() : 1;
    if (x.isString()) c.set(0, V(CharFromOrdinal(Ordinal(x) - by)));
    else c.set(0, BinaryOp(Op::Sub, x, V(by)));
    return V();
}
V fInclude(BC& c) {
    V& s = c.ref(0);
    auto bits = ToSet(s);
    std::int64_t o = Ordinal(c.val(1));
    if (o < 0 || o > 255) Raise("ERangeError", "Set element out of range");
    bits.set(static_cast<std::size_t>(o));
    s = MakeSet(bits);
    return V();
}
V fExclude(BC& c) {
    V& s = c.ref(0);
    auto bits = ToSet(s);
    std::int64_t o = Ordinal(c.val(1));
    if (o >= 0 && o <= 255) bits.reset(static_cast<std::size_t>(o));
    s = MakeSet(bits);
    return V();
}
V fSetLength(BC& c) {
    V& x = c.ref(0);
    std::int64_t n = c.val(1).toInt();
    if (n < 0) n = 0;
    if (x.isArray()) {
        ArrData* a = ArrOf(x);
        auto items = a->items;
        const TypeDesc* elem = a->elem;
        items.resize(static_cast<std::size_t>(n));
        for (std::size_t k = a->items.size(); k < items.size(); ++k) items[k] = DefaultValue(elem);
        if (c.n() > 2) {
            std::int64_t m = c.val(2).toInt();
            for (auto& it : items) {
                if (!it.isArray()) it = MakeArray({}, 0, true, elem ? elem->elem : nullptr);
                ArrData* inner = ArrOf(it);
                std::vector<V> sub = inner->items;
                std::size_t old = sub.size();
                sub.resize(static_cast<std::size_t>(std::max<std::int64_t>(m, 0)));
                for (std::size_t k = old; k < sub.size(); ++k) sub[k] = DefaultValue(inner->elem);
                it = MakeArray(std::move(sub), 0, true, inner->elem);
            }
        }
        x = MakeArray(std::move(items), 0, true, elem);
        return V();
    }
    if (x.isString() || x.isUnassigned()) {
        std::string s = x.toStr();
        std::size_t len = CpLength(s);
        if (static_cast<std::size_t>(n) <= len) s.resize(CpOffset(s, static_cast<std::size_t>(n)));
        else s.append(static_cast<std::size_t>(n) - len, ' ');
        x = V(s);
        return V();
    }
    Fatal(std::string("SetLength needs a string or a dynamic array, not ") + x.typeName());
}
V fHigh(BC& c) {
    const V& v = c.v[0];
    if (v.isArray()) return V(ArrOf(v)->low + static_cast<std::int64_t>(ArrOf(v)->items.size()) - 1);
    if (v.isString()) return V(static_cast<std::int64_t>(CpLength(v.strValue())));
    Fatal(std::string("High needs an array or a string, not ") + v.typeName());
}
V fLow(BC& c) {
    const V& v = c.v[0];
    if (v.isArray()) return V(ArrOf(v)->low);
    if (v.isString()) return V(1);
    Fatal(std::string("Low needs an array or a string, not ") + v.typeName());
}
V fAssigned(BC& c) {
    const V& v = c.v[0];
    if (v.isObject()) return V(ObjOf(v)->obj != nullptr);
    if (v.isArray()) return V(!ArrOf(v)->items.empty());
    return V(!v.isUnassigned() && !v.isNull());
}
V fFreeAndNil(BC& c) {
    c.ref(0);
    c.set(0, V::Nil());
    return V();
}
V fAbort(BC&) { Raise("EAbort", "Operation aborted"); }
V fSleep(BC& c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<std::int64_t>(I(c, 0), 0)));
    return V();
}
V fGetTickCount(BC&) { return V(static_cast<std::int64_t>(TickCount())); }
V fBeep(BC&) { return V(); }

// ---- messages ----
V fShowMessage(BC& c) {
    ShowMessage(S(c, 0));
    return V();
}
V fMessageDlg(BC& c) {
    MessageRequest r;
    r.text = S(c, 0);
    switch (I(c, 1)) {
    case 0: r.kind = MsgKind::Warning; break;
    case 1: r.kind = MsgKind::Error; break;
    case 3: r.kind = MsgKind::Confirmation; break;
    default: r.kind = MsgKind::Information; break;
    }
    auto buttons = ToSet(c.v[2]);
    r.question = buttons.test(0) || buttons.test(1);
    r.defaultAnswer = r.question ? MsgResult::Yes : MsgResult::Ok;
    switch (ShowMessageBox(r)) {
    case MsgResult::Ok: return V(1);
    case MsgResult::Cancel: return V(2);
    case MsgResult::Yes: return V(6);
    case MsgResult::No: return V(7);
    default: return V(0);
    }
}

// ---- files ----
bool IsSep(char ch) { return ch == '/' || ch == '\\'; }
V fFileExists(BC& c) {
    struct stat st;
    std::string p = S(c, 0);
    return V(!p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode));
}
V fDirectoryExists(BC& c) {
    struct stat st;
    std::string p = S(c, 0);
    return V(!p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}
V fDeleteFile(BC& c) { return V(::unlink(S(c, 0).c_str()) == 0); }
V fExtractFilePath(BC& c) {
    std::string p = S(c, 0);
    std::size_t k = p.size();
    while (k > 0 && !IsSep(p[k - 1]) && p[k - 1] != ':') --k;
    return V(p.substr(0, k));
}
// The folder without its trailing separator, except where the separator is the root ('/',
// 'C:\'); a name without a folder gives ''.
V fExtractFileDir(BC& c) {
    std::string p = S(c, 0);
    std::size_t k = p.size();
    while (k > 0 && !IsSep(p[k - 1]) && p[k - 1] != ':') --k;
    if (k > 1 && IsSep(p[k - 1]) && !IsSep(p[k - 2]) && p[k - 2] != ':') --k;
    return V(p.substr(0, k));
}
V fExtractFileName(BC& c) {
    std::string p = S(c, 0);
    std::size_t k = p.size();
    while (k > 0 && !IsSep(p[k - 1]) && p[k - 1] != ':') --k;
    return V(p.substr(k));
}
V fExtractFileExt(BC& c) {
    std::string p = S(c, 0);
    for (std::size_t k = p.size(); k > 0; --k) {
        if (p[k - 1] == '.') return V(p.substr(k - 1));
        if (IsSep(p[k - 1]) || p[k - 1] == ':') break;
    }
    return V(std::string());
}
V fChangeFileExt(BC& c) {
    std::string p = S(c, 0), ext = S(c, 1);
    for (std::size_t k = p.size(); k > 0; --k) {
        if (p[k - 1] == '.') return V(p.substr(0, k - 1) + ext);
        if (IsSep(p[k - 1]) || p[k - 1] == ':') break;
    }
    return V(p + ext);
}
V fIncludeTrailingPathDelimiter(BC& c) {
    std::string p = S(c, 0);
    if (p.empty() || !IsSep(p.back())) p += '/';
    return V(p);
}
V fExcludeTrailingPathDelimiter(BC& c) {
    std::string p = S(c, 0);
    if (!p.empty() && IsSep(p.back())) p.pop_back();
    return V(p);
}

#define E(name, mn, mx, fn) {name, mn, mx, false, fn}
#define L(name, mn, mx, fn) {name, mn, mx, true, fn}

const Builtin kBuiltins[] = {
    E("IntToStr", 1, 1, fIntToStr), E("StrToInt", 1, 1, fStrToInt), E("StrToInt64", 1, 1, fStrToInt),
    E("StrToIntDef", 2, 2, fStrToIntDef), E("StrToInt64Def", 2, 2, fStrToIntDef), L("TryStrToInt", 2, 2, fTryStrToInt),
    E("FloatToStr", 1, 1, fFloatToStr), E("CurrToStr", 1, 1, fFloatToStr), E("StrToFloat", 1, 1, fStrToFloat),
    E("StrToCurr", 1, 1, fStrToFloat), E("StrToFloatDef", 2, 2, fStrToFloatDef), L("TryStrToFloat", 2, 2, fTryStrToFloat),
    E("FormatFloat", 2, 2, fFormatFloat), E("FormatCurr", 2, 2, fFormatFloat), E("FloatToStrF", 4, 4, fFloatToStrF),
    E("Format", 1, 2, fFormat), E("VarToStr", 1, 1, fVarToStr), E("VarToStrDef", 2, 2, fVarToStrDef),
    E("VarIsNull", 1, 1, fVarIsNull), E("VarIsEmpty", 1, 1, fVarIsEmpty), E("VarIsClear", 1, 1, fVarIsClear),
    E("VarIsNumeric", 1, 1, fVarIsNumeric), E("Null", 0, 0, fNull), E("Unassigned", 0, 0, fUnassigned),
    E("VarArrayOf", 1, 1, fVarArrayOf), E("Chr", 1, 1, fChr), E("Ord", 1, 1, fOrd), E("Succ", 1, 1, fSucc),
    E("Pred", 1, 1, fPred), E("Odd", 1, 1, fOdd), E("BoolToStr", 1, 2, fBoolToStr), E("StrToBool", 1, 1, fStrToBool),
    E("Round", 1, 1, fRound), E("Trunc", 1, 1, fTrunc), E("Int", 1, 1, fInt), E("Frac", 1, 1, fFrac),
    E("Abs", 1, 1, fAbs), E("Sqr", 1, 1, fSqr), E("Sqrt", 1, 1, fSqrt), E("Exp", 1, 1, fExp), E("Ln", 1, 1, fLn),
    E("Power", 2, 2, fPower), E("Pi", 0, 0, fPi), E("Ceil", 1, 1, fCeil), E("Floor", 1, 1, fFloor),
    E("Max", 2, 2, fMax), E("Min", 2, 2, fMin), E("Random", 0, 1, fRandom), E("Randomize", 0, 0, fRandomize),
    E("RoundTo", 2, 2, fRoundTo), E("SimpleRoundTo", 1, 2, fSimpleRoundTo), E("IntToHex", 1, 2, fIntToHex),
    E("IfThen", 2, 3, fIfThen),
    E("Length", 1, 1, fLength), E("Copy", 1, 3, fCopy), E("Pos", 2, 2, fPos), E("AnsiPos", 2, 2, fPos),
    E("PosEx", 2, 3, fPosEx), L("Delete", 3, 3, fDelete), L("Insert", 3, 3, fInsert), E("Trim", 1, 1, fTrim),
    E("TrimLeft", 1, 1, fTrimLeft), E("TrimRight", 1, 1, fTrimRight), E("UpperCase", 1, 1, fUpperCase),
    E("LowerCase", 1, 1, fLowerCase), E("AnsiUpperCase", 1, 1, fUpperCase), E("AnsiLowerCase", 1, 1, fLowerCase),
    E("StringReplace", 4, 4, fStringReplace), E("QuotedStr", 1, 1, fQuotedStr), E("AnsiQuotedStr", 2, 2, fAnsiQuotedStr),
    E("StringOfChar", 2, 2, fStringOfChar), E("DupeString", 2, 2, fDupeString), E("LeftStr", 2, 2, fLeftStr),
    E("RightStr", 2, 2, fRightStr), E("MidStr", 3, 3, fMidStr), E("ReverseString", 1, 1, fReverseString),
    E("CompareText", 2, 2, fCompareText), E("AnsiCompareText", 2, 2, fCompareText), E("CompareStr", 2, 2, fCompareStr),
    E("AnsiCompareStr", 2, 2, fCompareStr), E("SameText", 2, 2, fSameText), E("AnsiSameText", 2, 2, fSameText),
    E("SameStr", 2, 2, fSameStr), E("AnsiSameStr", 2, 2, fSameStr), E("ContainsText", 2, 2, fContainsText),
    E("AnsiContainsText", 2, 2, fContainsText), E("ContainsStr", 2, 2, fContainsStr), E("AnsiContainsStr", 2, 2, fContainsStr),
    E("StartsText", 2, 2, fStartsText), E("AnsiStartsText", 2, 2, fStartsText), E("StartsStr", 2, 2, fStartsStr),
    E("AnsiStartsStr", 2, 2, fStartsStr), E("EndsText", 2, 2, fEndsText), E("AnsiEndsText", 2, 2, fEndsText),
    E("EndsStr", 2, 2, fEndsStr), E("AnsiEndsStr", 2, 2, fEndsStr),
    E("Now", 0, 0, fNow), E("Date", 0, 0, fDate), E("Time", 0, 0, fTime), E("DateToStr", 1, 1, fDateToStr),
    E("TimeToStr", 1, 1, fTimeToStr), E("DateTimeToStr", 1, 1, fDateTimeToStr), E("StrToDate", 1, 1, fStrToDate),
    E("StrToDateDef", 2, 2, fStrToDateDef), L("TryStrToDate", 2, 2, fTryStrToDate), E("StrToTime", 1, 1, fStrToTime),
    E("StrToDateTime", 1, 1, fStrToDateTime), E("FormatDateTime", 2, 2, fFormatDateTime),
    E("EncodeDate", 3, 3, fEncodeDate), E("EncodeTime", 4, 4, fEncodeTime), L("DecodeDate", 4, 4, fDecodeDate),
    L("DecodeTime", 5, 5, fDecodeTime), E("IncMonth", 1, 2, fIncMonth), E("IncYear", 1, 2, fIncYear),
    E("IncDay", 1, 2, fIncDay), E("IncHour", 1, 2, fIncHour), E("IncMinute", 1, 2, fIncMinute),
    E("DayOfWeek", 1, 1, fDayOfWeek), E("DaysBetween", 2, 2, fDaysBetween), E("YearOf", 1, 1, fYearOf),
    E("MonthOf", 1, 1, fMonthOf), E("DayOf", 1, 1, fDayOf), E("DateOf", 1, 1, fDateOf), E("TimeOf", 1, 1, fTimeOf),
    E("IsLeapYear", 1, 1, fIsLeapYear), E("DaysInAMonth", 2, 2, fDaysInAMonth),
    L("Inc", 1, 2, fInc), L("Dec", 1, 2, fDec), L("Include", 2, 2, fInclude), L("Exclude", 2, 2, fExclude),
    L("SetLength", 2, 3, fSetLength), E("High", 1, 1, fHigh), E("Low", 1, 1, fLow), E("Assigned", 1, 1, fAssigned),
    L("FreeAndNil", 1, 1, fFreeAndNil), E("Abort", 0, 0, fAbort), E("Sleep", 1, 1, fSleep),
    E("GetTickCount", 0, 0, fGetTickCount), E("Beep", 0, 0, fBeep),
    E("ShowMessage", 1, 1, fShowMessage), E("MessageDlg", 4, 4, fMessageDlg),
    E("FileExists", 1, 1, fFileExists), E("DirectoryExists", 1, 1, fDirectoryExists), E("DeleteFile", 1, 1, fDeleteFile),
    E("ExtractFilePath", 1, 1, fExtractFilePath), E("ExtractFileDir", 1, 1, fExtractFileDir),
    E("ExtractFileName", 1, 1, fExtractFileName), E("ExtractFileExt", 1, 1, fExtractFileExt),
    E("ChangeFileExt", 2, 2, fChangeFileExt), E("IncludeTrailingPathDelimiter", 1, 1, fIncludeTrailingPathDelimiter),
    E("IncludeTrailingBackslash", 1, 1, fIncludeTrailingPathDelimiter),
    E("ExcludeTrailingPathDelimiter", 1, 1, fExcludeTrailingPathDelimiter),
    E("ExcludeTrailingBackslash", 1, 1, fExcludeTrailingPathDelimiter),
};

#undef E
#undef L

const std::unordered_map<std::string, const Builtin*>& BuiltinMap() {
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string, const Builtin*>;
        for (const Builtin& b : kBuiltins) (*m)[LowerCase(b.name)] = &b;
        return m;
    }();
    return *map;
}

V IntSet(std::initializer_list<int> items) {
    std::vector<V> v;
    for (int i : items) v.emplace_back(i);
    return MakeArray(std::move(v), 0, true, nullptr);
}

}  // namespace

const Builtin* FindBuiltin(const std::string& lname) {
    auto& m = BuiltinMap();
    auto it = m.find(lname);
    return it == m.end() ? nullptr : it->second;
}

bool FindRtlConstant(const std::string& n, V& out) {
    static const std::unordered_map<std::string, std::int64_t> ints = {
        {"maxint", 2147483647}, {"maxlongint", 2147483647},
        {"mtwarning", 0}, {"mterror", 1}, {"mtinformation", 2}, {"mtconfirmation", 3}, {"mtcustom", 4},
        {"mbyes", 0}, {"mbno", 1}, {"mbok", 2}, {"mbcancel", 3}, {"mbabort", 4}, {"mbretry", 5},
        {"mbignore", 6}, {"mball", 7}, {"mbnotoall", 8}, {"mbyestoall", 9}, {"mbhelp", 10},
        {"mrnone", 0}, {"mrok", 1}, {"mrcancel", 2}, {"mrabort", 3}, {"mrretry", 4}, {"mrignore", 5},
        {"mryes", 6}, {"mrno", 7}, {"mrall", 8}, {"mrnotoall", 9}, {"mryestoall", 10},
        {"rfreplaceall", 0}, {"rfignorecase", 1},
        {"dupignore", 0}, {"dupaccept", 1}, {"duperror", 2},
        {"ffgeneral", 0}, {"ffexponent", 1}, {"fffixed", 2}, {"ffnumber", 3}, {"ffcurrency", 4},
        {"hoursperday", 24}, {"minsperhour", 60}, {"secspermin", 60}, {"msecspersec", 1000},
        {"minsperday", 1440}, {"secsperday", 86400}, {"msecsperday", 86400000},
    };
    if (n == "true") { out = V(true); return true; }
    if (n == "false") { out = V(false); return true; }
    if (n == "slinebreak") { out = V(std::string("\r\n")); return true; }
    if (n == "mbyesnocancel") { out = IntSet({0, 1, 3}); return true; }
    if (n == "mbyesno") { out = IntSet({0, 1}); return true; }
    if (n == "mbokcancel") { out = IntSet({2, 3}); return true; }
    if (n == "mbabortretryignore") { out = IntSet({4, 5, 6}); return true; }
    auto it = ints.find(n);
    if (it == ints.end()) return false;
    out = V(it->second);
    return true;
}

bool IsStandardUnit(const std::string& n) {
    static const char* units[] = {
        "system", "sysutils", "classes", "variants", "math", "dateutils", "strutils", "dialogs", "forms",
        "controls", "stdctrls", "extctrls", "comctrls", "graphics", "windows", "messages", "db", "dbclient",
        "dbtables", "dbctrls", "dbgrids", "grids", "buttons", "menus", "masks", "inifiles", "registry",
        "shellapi", "filectrl", "clipbrd", "printers", "types", "typinfo", "mask", "checklst", "spin",
        "jvinterpreter", "jvinterpreterfm", "jvinterpreter_all", "winapi.windows", "winapi.messages",
        "system.sysutils", "system.classes", "system.variants", "system.math", "system.dateutils",
        "system.strutils", "vcl.dialogs", "vcl.forms", "vcl.controls", "vcl.stdctrls", "vcl.extctrls",
        "vcl.comctrls", "vcl.graphics", "data.db", nullptr};
    for (int i = 0; units[i]; ++i)
        if (n == units[i]) return true;
    return false;
}

std::vector<std::string> BuiltinExceptionChain(const std::string& cls) {
    static const std::unordered_map<std::string, std::vector<std::string>> parents = {
        {"exception", {}},
        {"eabort", {"Exception"}},
        {"econverterror", {"Exception"}},
        {"evarianterror", {"Exception"}},
        {"evarianttypecasterror", {"EVariantError", "Exception"}},
        {"evariantinvalidoperror", {"EVariantError", "Exception"}},
        {"eexternal", {"Exception"}},
        {"einterror", {"EExternal", "Exception"}},
        {"edivbyzero", {"EIntError", "EExternal", "Exception"}},
        {"erangeerror", {"EIntError", "EExternal", "Exception"}},
        {"eintoverflow", {"EIntError", "EExternal", "Exception"}},
        {"emathError", {"EExternal", "Exception"}},
        {"ematherror", {"EExternal", "Exception"}},
        {"ezerodivide", {"EMathError", "EExternal", "Exception"}},
        {"einvalidop", {"EMathError", "EExternal", "Exception"}},
        {"eoverflow", {"EMathError", "EExternal", "Exception"}},
        {"eunderflow", {"EMathError", "EExternal", "Exception"}},
        {"eaccessviolation", {"EExternal", "Exception"}},
        {"estackoverflow", {"EExternal", "Exception"}},
        {"eheapexception", {"Exception"}},
        {"eoutofmemory", {"EHeapException", "Exception"}},
        {"einvalidcast", {"Exception"}},
        {"elisterror", {"Exception"}},
        {"estringlisterror", {"Exception"}},
        {"estreamerror", {"Exception"}},
        {"efilererror", {"EStreamError", "Exception"}},
        {"efilestreamerror", {"EStreamError", "Exception"}},
        {"efopenerror", {"EFileStreamError", "EStreamError", "Exception"}},
        {"efcreateerror", {"EFileStreamError", "EStreamError", "Exception"}},
        {"einouterror", {"Exception"}},
        {"eoserror", {"Exception"}},
        {"edatabaseerror", {"Exception"}},
        {"einvalidoperation", {"Exception"}},
        {"eargumentexception", {"Exception"}},
        {"einvalidargument", {"EMathError", "EExternal", "Exception"}},
        {"escripterror", {"Exception"}},
        {"tobject", {}},
    };
    std::vector<std::string> chain{cls};
    auto it = parents.find(LowerCase(cls));
    if (it == parents.end()) {
        chain.push_back("Exception");
        return chain;
    }
    for (auto& p : it->second) chain.push_back(p);
    return chain;
}

V FindRtlClass(const std::string& n, Machine&) {
    if (n == "tstringlist" || n == "tstrings")
        return V(std::shared_ptr<HostObject>(std::make_shared<FactoryClass>(
            "TStringList", [](CallArgs&) { return std::shared_ptr<HostObject>(std::make_shared<StringList>()); })));
    static const char* excs[] = {"Exception", "EAbort", "EConvertError", "EVariantError", "EVariantTypeCastError",
                                 "EDivByZero", "ERangeError", "EIntOverflow", "EMathError", "EZeroDivide",
                                 "EInvalidOp", "EOverflow", "EAccessViolation", "EInvalidCast", "EStringListError",
                                 "EListError", "EStreamError", "EFOpenError", "EFCreateError", "EInOutError",
                                 "EDatabaseError", "EInvalidOperation", "EArgumentException", "EOSError",
                                 "EExternal", "EIntError", "EStackOverflow", "EOutOfMemory", nullptr};
    for (int i = 0; excs[i]; ++i)
        if (n == LowerCase(excs[i]))
            return V(std::shared_ptr<HostObject>(std::make_shared<ExceptionClass>(excs[i], BuiltinExceptionChain(excs[i]))));
    return V();
}

// ---- class objects ----

bool ExceptionClass::InheritsFrom(std::string_view name) const {
    for (auto& c : chain_)
        if (SameText(c, name)) return true;
    return SameText(name, "TObject");
}

bool ExceptionClass::CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) {
    if (SameText(name, "Create") || SameText(name, "CreateHelp")) {
        std::string msg = args.empty() ? std::string() : args[0].toStr();
        result = V(std::shared_ptr<HostObject>(std::make_shared<ExceptionObject>(name_, chain_, msg)));
        return true;
    }
    if (SameText(name, "CreateFmt")) {
        args.require(1, name);
        std::string msg = Format(args[0].toStr(), args.size() > 1 ? OpenArray(args[1]) : std::vector<V>{});
        result = V(std::shared_ptr<HostObject>(std::make_shared<ExceptionObject>(name_, chain_, msg)));
        return true;
    }
    if (SameText(name, "ClassName")) {
        result = name_;
        return true;
    }
    return false;
}

bool ExceptionClass::GetProperty(std::string_view name, ScriptValue& out) {
    if (SameText(name, "ClassName")) {
        out = name_;
        return true;
    }
    return false;
}

bool FactoryClass::CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) {
    if (SameText(name, "Create")) {
        result = V(factory_(args));
        return true;
    }
    if (SameText(name, "ClassName")) {
        result = name_;
        return true;
    }
    return false;
}

bool FactoryClass::GetProperty(std::string_view name, ScriptValue& out) {
    if (SameText(name, "ClassName")) {
        out = name_;
        return true;
    }
    return false;
}

}  // namespace jw::script

// The runtime library: the routines, constants and classes scripts call.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
    // Zero or negative counts and negative starts give ''. from0 is a 0-based character index. For
    // ASCII text bytes are characters, and substr clamps a count that runs past the end, so
    // CpSub("hello", 1, 3) gives "ell".
    if (count <= 0 || from0 < 0) return std::string();
    if (IsAscii(s)) {
        if (from0 >= static_cast<std::int64_t>(s.size())) return std::string();
        return s.substr(static_cast<std::size_t>(from0), static_cast<std::size_t>(count));
    }
    // For text that is not ASCII, character positions are first turned into byte offsets. The end
    // offset is measured from b in the remaining text, then shifted back by b.
    std::size_t b = CpOffset(s, static_cast<std::size_t>(from0));
    if (b >= s.size()) return std::string();
    std::size_t e = CpOffset(std::string_view(s).substr(b), static_cast<std::size_t>(count)) + b;
    return s.substr(b, e - b);
}

// Returns the 1-based character position of sub in s, searching from character from1. It returns 0
// when sub is empty, when from1 is below 1, or when there is no match. The byte found by find is
// turned back into a character count, so Pos('lo', 'hello') finds byte 3 and returns 4.
std::int64_t CpPos(const std::string& sub, const std::string& s, std::int64_t from1 = 1) {
    if (sub.empty() || from1 < 1) return 0;
    std::size_t start = IsAscii(s) ? static_cast<std::size_t>(from1 - 1) : CpOffset(s, static_cast<std::size_t>(from1 - 1));
    // A start equal to s.size() is still searched, and it finds nothing because sub is non-empty.
    if (start > s.size()) return 0;
    std::size_t p = s.find(sub, start);
    if (p == std::string::npos) return 0;
    return static_cast<std::int64_t>(IsAscii(s) ? p : CpLength(std::string_view(s).substr(0, p))) + 1;
}

// Matches are found in lowercased copies, but the output is copied from the original s. The
// offsets from ls are used on s, so this holds only while LowerCase keeps byte lengths. With all
// set, ("aXbxc", "x", "-") gives "a-b-c"; without it, only the first match is replaced.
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
        // The search resumes after the whole match, so matches never overlap: replacing "aa" in
        // "aaa" changes only the first two characters.
        i = p + from.size();
        if (!all) break;
    }
    out.append(s, i, std::string::npos);
    return out;
}

// ---- conversions ----
V fIntToStr(BC& c) { return V(std::to_string(I(c, 0))); }

// Delphi's Val for integers: blanks before the number (not after it), a sign, decimal digits,
// or hexadecimal after $, x or 0x; Integer takes 32 bits (hexadecimal up to $FFFFFFFF), Int64
// 64. Returns 0, or the 1-based byte position of the first character it could not take.
std::size_t ValInt(std::string_view s, bool wide, std::int64_t& out) {
    // out is zeroed first so that every failing return leaves 0 in it.
    out = 0;
    std::size_t i = 0, n = s.size();
    // An empty string fails at position 1, as if its first character were wrong.
    if (n == 0) return 1;
    while (i < n && s[i] == ' ') ++i;
    // Only one sign is taken; a second sign fails as a non-digit.
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) { neg = s[i] == '-'; ++i; }
    unsigned base = 10;
    // A lone '$', 'x' or 'X' switches to base 16. The two-character "0x" form is tried only when
    // that first test fails, because its first character is a digit.
    if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) { base = 16; ++i; }
    else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) { base = 16; i += 2; }
    // If the sign or prefix is the whole text, the code points just past it. For example "-" gives
    // 2 and "$" gives 2, and a string of blanks alone gives its length plus 1.
    if (i >= n) return i + 1;
    // The limit is the largest magnitude accepted. Base 16 takes the full unsigned width, 32 or 64
    // bits, and reinterprets it later. Decimal allows one more for a negative number, so Integer
    // accepts -2147483648 but not +2147483648.
    unsigned long long limit;
    if (base == 16) limit = wide ? ~0ULL : 0xFFFFFFFFULL;
    else if (wide) limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
    else limit = neg ? 2147483648ULL : 2147483647ULL;
    unsigned long long v = 0;
    for (; i < n; ++i) {
        char ch = s[i];
        unsigned d;
        if (ch >= '0' && ch <= '9') d = static_cast<unsigned>(ch - '0');
        else if (base == 16 && ch >= 'a' && ch <= 'f') d = static_cast<unsigned>(ch - 'a' + 10);
        else if (base == 16 && ch >= 'A' && ch <= 'F') d = static_cast<unsigned>(ch - 'A' + 10);
        else return i + 1;
        // This tests v*base + d <= limit without overflowing. For Integer, v = 214748364 and d = 8
        // against 2147483647 give (2147483647 - 8)/10 = 214748363 < v, so the '8' is refused at
        // its position. With a minus sign the limit is 2147483648, giving 214748364, and the digit
        // is accepted.
        if (v > (limit - d) / base) return i + 1;
        v = v * base + d;
    }
    // A 32-bit hexadecimal value is reinterpreted as signed, so $FFFFFFFF yields -1 and $80000000
    // yields -2147483648.
    std::int64_t r = base == 16 && !wide ? static_cast<std::int32_t>(static_cast<std::uint32_t>(v))
                                         : static_cast<std::int64_t>(v);
    // The negation is done in unsigned arithmetic, so the lowest value never overflows. For
    // example, -2147483648 has r = 2147483648 and 0 - r wraps to the same negative value. A sign
    // in front of hex negates it: "-$FF" gives -255.
    out = neg ? static_cast<std::int64_t>(0ULL - static_cast<unsigned long long>(r)) : r;
    return 0;
}

// Val for reals: blanks, a sign, digits with '.' as the point (whatever DecimalSeparator says)
// and an exponent.
std::size_t ValFloat(std::string_view s, double& out) {
    // Like ValInt, the return value is 0 on success or the 1-based byte position of the first
    // character refused, and empty text fails at 1.
    out = 0;
    std::size_t i = 0, n = s.size();
    if (n == 0) return 1;
    while (i < n && s[i] == ' ') ++i;
    // start marks the first non-blank, so strtod later sees the sign and everything after it.
    std::size_t start = i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    // digits must become true before or after the point, so ".", "+" and "-." all fail.
    bool digits = false;
    while (i < n && s[i] >= '0' && s[i] <= '9') { ++i; digits = true; }
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') { ++i; digits = true; }
    }
    if (!digits) return i + 1;
    // An exponent needs at least one digit after its optional sign. "1e" fails at 3 and "1e+"
    // fails at 4.
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= n || s[i] < '0' || s[i] > '9') return i + 1;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    }
    // Any character left over is refused where it stands. For example "1.5e3x" returns 7, and "12
    // " returns 3 because blanks after the number are not taken.
    if (i < n) return i + 1;
    // The whole remaining text has already been checked against the grammar above, so strtod reads
    // all of it.
    out = std::strtod(std::string(s.substr(start)).c_str(), nullptr);
    return 0;
}

// The result is true exactly when ValInt took every character.
bool StrToIntDelphi(const std::string& s, bool wide, std::int64_t& v) { return ValInt(s, wide, v) == 0; }

// The message quotes the text exactly as given, blanks included.
[[noreturn]] void NotAnInteger(const std::string& s) { Raise("EConvertError", "'" + s + "' is not a valid integer value"); }

// Integer range, so "2147483648" raises EConvertError while StrToInt64 accepts it.
V fStrToInt(BC& c) {
    std::int64_t v;
    std::string s = S(c, 0);
    if (!StrToIntDelphi(s, false, v)) NotAnInteger(s);
    return V(v);
}
V fStrToInt64(BC& c) {
    std::int64_t v;
    std::string s = S(c, 0);
    if (!StrToIntDelphi(s, true, v)) NotAnInteger(s);
    return V(v);
}
// A Null first argument returns the default exactly as passed, with no integer conversion. Text
// that does not parse gives the default converted with toInt.
V StrToIntDefOf(BC& c, bool wide) {
    std::int64_t v;
    if (c.v[0].isNull()) return c.v[1];
    return StrToIntDelphi(S(c, 0), wide, v) ? V(v) : V(I(c, 1));
}
V fStrToIntDef(BC& c) { return StrToIntDefOf(c, false); }
V fStrToInt64Def(BC& c) { return StrToIntDefOf(c, true); }
// The variable in argument 1 is written only on success; on failure it keeps its old value and
// only False is returned.
V TryStrToIntOf(BC& c, bool wide) {
    std::int64_t v;
    bool ok = StrToIntDelphi(c.val(0).toStr(), wide, v);
    if (ok) c.set(1, V(v));
    return V(ok);
}
V fTryStrToInt(BC& c) { return TryStrToIntOf(c, false); }
V fTryStrToInt64(BC& c) { return TryStrToIntOf(c, true); }

// The declared type of the variable an argument names (null for a Variant or an expression).
const TypeDesc* DeclaredType(Expr* e) {
    // Name and with-name nodes wrap the real variable node; they are peeled one layer at a time
    // until neither matches.
    while (true) {
        if (auto* n = dynamic_cast<NameExpr*>(e)) e = n->impl.get();
        else if (auto* w = dynamic_cast<WithNameExpr*>(e)) e = w->fallback.get();
        else break;
    }
    if (auto* l = dynamic_cast<LocalExpr*>(e)) return l->type;
    if (auto* u = dynamic_cast<UpLocalExpr*>(e)) return u->type;
    if (auto* g = dynamic_cast<GlobalExpr*>(e)) return g->type;
    return nullptr;
}

// Val(S, V, Code): V by its declared type (an integer kind or a real); Code 0 or the position
// (in characters) of the first character that is not part of the number.
V fVal(BC& c) {
    std::string s = c.val(0).toStr();
    // The node is inspected rather than the value, because a declared Integer variable and a
    // Variant holding an integer need different widths.
    const TypeDesc* t = DeclaredType(c.nodes[1].get());
    V& target = c.ref(1);
    // A declared type decides on its own. Without one (a Variant, or an expression), the value
    // currently held decides: only a Double switches to real parsing.
    bool real = t ? t->kind == TK::Double : target.type() == ScriptType::Double;
    std::size_t code;
    V value;
    if (real) {
        double d;
        code = ValFloat(s, d);
        value = V(d);
    } else if (t && t->kind != TK::Integer && t->kind != TK::Variant) {
        Fatal("Val needs a number variable, not " + t->name);
    } else {
        std::int64_t i;
        // Undeclared targets and integers wider than 32 bits parse with 64-bit limits; everything
        // else uses 32-bit limits.
        code = ValInt(s, !t || t->intBits > 32, i);  // a Byte or Word keeps the low bits, as it does there
        // On failure the variable receives 0, not whatever partial value was read.
        value = V(code ? std::int64_t{0} : i);
    }
    // ValInt and ValFloat report byte positions. The bytes before the failing one are counted as
    // characters so that Code is a character position.
    if (code > 1 && !IsAscii(s)) code = CpLength(std::string_view(s).substr(0, code - 1)) + 1;
    // The number is stored first and then Code, in argument order.
    c.set(1, std::move(value));
    c.set(2, V(static_cast<std::int64_t>(code)));
    return V();
}
V fFloatToStr(BC& c) { return V(FloatToStr(F(c, 0))); }
V fStrToFloat(BC& c) {
    double v;
    std::string s = S(c, 0);
    if (!TryStrToFloat(s, v)) Raise("EConvertError", "'" + s + "' is not a valid floating point value");
    return V(v);
}
// Unlike StrToIntDef, a Null first argument returns the default converted to a real.
V fStrToFloatDef(BC& c) {
    double v;
    if (c.v[0].isNull()) return V(F(c, 1));
    return TryStrToFloat(S(c, 0), v) ? V(v) : V(F(c, 1));
}
// The variable in argument 1 is written only when the text parses.
V fTryStrToFloat(BC& c) {
    double v;
    bool ok = TryStrToFloat(c.val(0).toStr(), v);
    if (ok) c.set(1, V(v));
    return V(ok);
}
V fFormatFloat(BC& c) { return V(FormatFloat(S(c, 0), F(c, 1))); }
// The format codes are those of the ffGeneral..ffCurrency constants in FindRtlConstant: 0 general,
// 1 exponent, 2 fixed, 3 number, 4 currency.
V fFloatToStrF(BC& c) {
    double v = F(c, 0);
    std::int64_t fmt = I(c, 1), prec = I(c, 2), digits = I(c, 3);
    // the platform keeps at most 18 significant digits and 18 decimals
    prec = std::clamp<std::int64_t>(prec, 1, 18);
    // A digit count of 25 becomes 18, and a negative one becomes 0, before it goes into a format
    // string.
    digits = std::clamp<std::int64_t>(digits, 0, 18);
    switch (fmt) {
    // ffFixed and ffNumber both go through FormatFixed and differ only in the flag passed.
    case 2: return V(FormatFixed(v, static_cast<int>(digits), false));
    case 3: return V(FormatFixed(v, static_cast<int>(digits), true));
    // ffCurrency is built as a Format pattern using the %m specifier with the clamped decimals.
    case 4: return V(Format("%." + std::to_string(digits) + "m", {V(v)}));
    case 1: return V(Format("%." + std::to_string(prec) + "e", {V(v)}));
    // ffGeneral and any unknown code both use %g with the precision.
    default: return V(Format("%." + std::to_string(prec) + "g", {V(v)}));
    }
}
// Arrays give a copy of their items, Unassigned gives an empty list, and any other value becomes a
// list of one. So Format('%d', 5) behaves like Format('%d', [5]).
std::vector<V> OpenArray(const V& v) {
    if (v.isArray()) return ArrOf(v)->items;
    if (v.isUnassigned()) return {};
    return {v};
}
// The argument list is optional; Format with only the pattern formats against no values.
V fFormat(BC& c) { return V(Format(S(c, 0), c.n() > 1 ? OpenArray(c.v[1]) : std::vector<V>{})); }
V fVarToStr(BC& c) { return V(c.v[0].asText()); }
// Both Null and Unassigned fall back to the default text.
V fVarToStrDef(BC& c) { return (c.v[0].isNull() || c.v[0].isUnassigned()) ? V(S(c, 1)) : V(c.v[0].toStr()); }
V fVarIsNull(BC& c) { return V(c.v[0].isNull()); }
V fVarIsEmpty(BC& c) { return V(c.v[0].isUnassigned()); }
// An object value that holds a null reference also counts as clear.
V fVarIsClear(BC& c) { return V(c.v[0].isUnassigned() || (c.v[0].isObject() && !ObjOf(c.v[0])->obj)); }
V fVarIsNumeric(BC& c) { return V(c.v[0].isNumber()); }
V fNull(BC&) { return V::Null(); }
V fUnassigned(BC&) { return V(); }
// The result starts at index 0 and has no element type.
V fVarArrayOf(BC& c) { return MakeArray(OpenArray(c.v[0]), 0, true, nullptr); }
V fChr(BC& c) { return V(CharFromOrdinal(I(c, 0))); }
V fOrd(BC& c) { return V(Ordinal(c.v[0])); }
// A string is stepped as a character by its ordinal. Anything else has 1 added with WrapAdd.
V fSucc(BC& c) {
    if (c.v[0].isString()) return V(CharFromOrdinal(Ordinal(c.v[0]) + 1));
    return V(WrapAdd(Ordinal(c.v[0]), 1));
}
V fPred(BC& c) {
    if (c.v[0].isString()) return V(CharFromOrdinal(Ordinal(c.v[0]) - 1));
    return V(WrapSub(Ordinal(c.v[0]), 1));
}
// The low bit is tested, which also works for negatives in two's complement: Odd(-3) is True.
V fOdd(BC& c) { return V((I(c, 0) & 1) != 0); }
// Without a true second argument the result is numeric text, "-1" or "0"; with it, the result is
// "True" or "False".
V fBoolToStr(BC& c) {
    bool b = c.v[0].toBool();
    if (c.n() > 1 && c.v[1].toBool()) return V(b ? "True" : "False");
    return V(b ? "-1" : "0");
}
V fStrToBool(BC& c) { return V(c.v[0].toBool()); }

// ---- numbers ----
std::int64_t ToInt64Checked(double d) {
    // The upper test uses >= because 2^63 itself does not fit in Int64. The lower bound -2^63 does
    // fit, so only values below it are refused. NaN fails every comparison, so it is caught
    // separately.
    if (std::isnan(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
        Raise("EInvalidOp", "Invalid floating point operation");
    return static_cast<std::int64_t>(d);
}
// nearbyint follows the current rounding mode, which by default rounds halves to even. So
// Round(2.5) is 2 and Round(3.5) is 4.
V fRound(BC& c) { return V(ToInt64Checked(std::nearbyint(F(c, 0)))); }
V fTrunc(BC& c) { return V(ToInt64Checked(std::trunc(F(c, 0)))); }
// Int keeps the result a real, unlike Trunc, so it has no Int64 range check.
V fInt(BC& c) { return V(std::trunc(F(c, 0))); }
// The sign of the input is kept: Frac(-1.25) is -0.25.
V fFrac(BC& c) {
    double d = F(c, 0);
    return V(d - std::trunc(d));
}
V fAbs(BC& c) {
    // Abs(Low(Int64)) wraps to itself, as the platform's two's complement does
    if (c.v[0].type() == ScriptType::Integer)
        return V(c.v[0].intValue() < 0 ? WrapSub(0, c.v[0].intValue()) : c.v[0].intValue());
    // Null passes through unchanged instead of being converted to 0.
    if (c.v[0].isNull()) return c.v[0];
    return V(std::fabs(F(c, 0)));
}
// An integer argument is squared with WrapMul and stays an integer. Anything else is squared as a
// real.
V fSqr(BC& c) {
    if (c.v[0].type() == ScriptType::Integer) return V(WrapMul(c.v[0].intValue(), c.v[0].intValue()));
    double d = F(c, 0);
    return V(d * d);
}
V fSqrt(BC& c) {
    double d = F(c, 0);
    // Only negative values raise; Sqrt(0) is 0.
    if (d < 0) Raise("EInvalidOp", "Invalid floating point operation");
    return V(std::sqrt(d));
}
V fExp(BC& c) { return V(std::exp(F(c, 0))); }
V fLn(BC& c) {
    double d = F(c, 0);
    // Zero raises as well as negatives, since the logarithm is undefined there.
    if (d <= 0) Raise("EInvalidOp", "Invalid floating point operation");
    return V(std::log(d));
}
V fPower(BC& c) { return V(std::pow(F(c, 0), F(c, 1))); }
V fPi(BC&) { return V(3.14159265358979323846); }
// Ceil and Floor return integers and share Round's Int64 range check.
V fCeil(BC& c) { return V(ToInt64Checked(std::ceil(F(c, 0)))); }
V fFloor(BC& c) { return V(ToInt64Checked(std::floor(F(c, 0)))); }
// On a tie the first argument is returned, and Min does the same; ordering follows VarCompare.
V fMax(BC& c) { return VarCompare(c.v[0], c.v[1]) >= 0 ? c.v[0] : c.v[1]; }
V fMin(BC& c) { return VarCompare(c.v[0], c.v[1]) <= 0 ? c.v[0] : c.v[1]; }
V fRandom(BC& c) {
    // There is one generator per thread, seeded once from random_device on first use. Randomize
    // therefore has nothing to reseed and does nothing.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    // With no argument the result is a real in [0, 1). Random(n) gives an integer from 0 to n-1,
    // and any n <= 0 gives 0.
    if (c.n() == 0) return V(std::uniform_real_distribution<double>(0, 1)(gen));
    std::int64_t n = I(c, 0);
    if (n <= 0) return V(0);
    return V(static_cast<std::int64_t>(std::uniform_int_distribution<std::int64_t>(0, n - 1)(gen)));
}
V fRandomize(BC&) { return V(); }
// The digit argument is negated before RoundDecimal, so RoundTo(x, -2) passes 2. RoundTo and
// SimpleRoundTo differ only in the flag passed.
V fRoundTo(BC& c) { return V(RoundDecimal(F(c, 0), static_cast<int>(-I(c, 1)), true)); }
// When the digit argument is left out, -2 is assumed, which passes 2.
V fSimpleRoundTo(BC& c) { return V(RoundDecimal(F(c, 0), static_cast<int>(c.n() > 1 ? -I(c, 1) : 2), false)); }
V fIntToHex(BC& c) { return V(IntToHex(I(c, 0), c.n() > 1 ? static_cast<int>(I(c, 1)) : 0)); }
// Both branches are already evaluated before the call; a missing third argument gives Unassigned.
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
    // A missing index defaults to 1, and a missing count is large enough to reach the end.
    std::int64_t idx = c.n() > 1 ? I(c, 1) : 1;
    std::int64_t cnt = c.n() > 2 ? I(c, 2) : INT64_MAX / 2;
    // For arrays the index is used as a 0-based item index and clamped at 0. Copy(a, 1, 2) takes
    // items 1 and 2, and the new array keeps the element type.
    if (v.isArray()) {
        auto& items = ArrOf(v)->items;
        std::vector<V> out;
        std::int64_t from = std::max<std::int64_t>(idx, 0);
        for (std::int64_t k = from; k < static_cast<std::int64_t>(items.size()) && k - from < cnt; ++k)
            out.push_back(items[static_cast<std::size_t>(k)]);
        return MakeArray(std::move(out), 0, true, ArrOf(v)->elem);
    }
    std::string s = v.toStr();
    // For strings, indexes below 1 are treated as 1. Copy('hello', 2, 3) calls CpSub(s, 1, 3) and
    // gives 'ell'.
    if (idx < 1) idx = 1;
    return V(CpSub(s, idx - 1, cnt));
}
V fPos(BC& c) { return V(CpPos(S(c, 0), S(c, 1))); }
V fPosEx(BC& c) { return V(CpPos(S(c, 0), S(c, 1), c.n() > 2 ? I(c, 2) : 1)); }
V fDelete(BC& c) {
    V& s = c.ref(0);
    std::string str = s.toStr();
    std::int64_t idx = c.val(1).toInt(), cnt = c.val(2).toInt();
    // A start below 1, a count of 0 or less, or a start past the last character changes nothing.
    if (idx < 1 || cnt <= 0) return V();
    std::size_t len = CpLength(str);
    if (static_cast<std::size_t>(idx) > len) return V();
    std::size_t b = CpOffset(str, static_cast<std::size_t>(idx - 1));
    // rest is the number of characters from idx to the end. A count that reaches it or goes past
    // it erases to the end. Delete('hello', 2, 10) leaves 'h', while Delete('hello', 2, 2) ends at
    // character offset 3 and leaves 'hlo'.
    const std::int64_t rest = static_cast<std::int64_t>(len) - (idx - 1);
    std::size_t e = CpOffset(str, static_cast<std::size_t>(cnt >= rest ? static_cast<std::int64_t>(len) : idx - 1 + cnt));
    str.erase(b, e - b);
    c.set(0, V(str));
    return V();
}
// The position is clamped into 1..length+1. Insert('X', s, 0) puts X in front, and a position past
// the end appends it.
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
    // Bit 0 of the flag set is rfReplaceAll and bit 1 is rfIgnoreCase, matching the constants in
    // FindRtlConstant.
    auto flags = ToSet(c.v[3]);
    bool all = flags.test(0), ic = flags.test(1);
    // An empty search text returns the input unchanged for every flag combination.
    if (from.empty()) return V(s);
    // Only replace-all with a longer replacement can grow the text past the limit, so only that
    // case is checked.
    if (all && to.size() > from.size()) {
        // a replacement that could grow the text past the limit: count what it really replaces
        const std::uint64_t grow = to.size() - from.size();
        // The cheap bound assumes a match every from.size() bytes. For example, 1000 bytes with a
        // 1-byte needle and a 10-byte replacement bound to 1000 + 1000*9. Matches are counted only
        // when this bound exceeds the limit.
        if (SatAdd(s.size(), SatMul(s.size() / from.size(), grow)) > MaxScriptAlloc()) {
            std::string hay = ic ? LowerCase(s) : s, needle = ic ? LowerCase(from) : from;
            std::uint64_t n = 0;
            // Matches are counted without overlap, in the same way ReplaceIgnoreCase and a
            // left-to-right replace-all consume them.
            for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
            CheckAlloc(SatAdd(s.size(), SatMul(n, grow)), "StringReplace");
        }
    }
    // Case-insensitive replacement goes through ReplaceIgnoreCase for both the all and the
    // first-only cases.
    if (ic) return V(ReplaceIgnoreCase(s, from, to, all));
    if (all) return V(StringReplaceAll(s, from, to));
    // Without rfReplaceAll only the first occurrence is replaced.
    std::size_t p = s.find(from);
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return V(s);
}
// Each embedded single quote is doubled: it's becomes 'it''s'.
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
    // The quote is the first byte of the second argument; an empty one means a double quote.
    char qc = q.empty() ? '"' : q[0];
    std::string out(1, qc);
    for (char ch : s) {
        out += ch;
        if (ch == qc) out += qc;
    }
    return V(out + qc);
}
// count copies of s, within the script's allocation limit
V Repeated(const std::string& s, std::int64_t count, const char* what) {
    // A count of 0 or less, or an empty piece, gives '' before anything is checked or allocated.
    if (count <= 0 || s.empty()) return V(std::string());
    // SatMul saturates instead of wrapping, so a huge count cannot overflow into a small size. The
    // check also runs before reserve.
    CheckAlloc(SatMul(s.size(), static_cast<std::uint64_t>(count)), what);
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) out += s;
    return V(std::move(out));
}
V fStringOfChar(BC& c) {
    std::string ch = S(c, 0);
    // An integer argument is a character ordinal, so StringOfChar(65, 3) repeats
    // CharFromOrdinal(65) three times.
    if (c.v[0].type() == ScriptType::Integer) ch = CharFromOrdinal(c.v[0].intValue());
    return Repeated(ch, I(c, 1), "StringOfChar");
}
V fDupeString(BC& c) { return Repeated(S(c, 0), I(c, 1), "DupeString"); }
V fLeftStr(BC& c) { return V(CpSub(S(c, 0), 0, I(c, 1))); }
// A count that reaches the length returns the whole text, and 0 or less returns ''.
// RightStr('hello', 2) calls CpSub(s, 3, 2) and gives 'lo'.
V fRightStr(BC& c) {
    std::string s = S(c, 0);
    std::int64_t len = static_cast<std::int64_t>(CpLength(s)), n = I(c, 1);
    if (n >= len) return V(s);
    if (n <= 0) return V(std::string());
    return V(CpSub(s, len - n, n));
}
// The 1-based start is clamped to 1 before it is made 0-based for CpSub.
V fMidStr(BC& c) { return V(CpSub(S(c, 0), std::max<std::int64_t>(I(c, 1), 1) - 1, I(c, 2))); }
V fReverseString(BC& c) {
    // Reversal works on code points, so multibyte UTF-8 characters stay intact.
    std::u32string u = Utf8ToU32(S(c, 0));
    std::reverse(u.begin(), u.end());
    return V(U32ToUtf8(u));
}
// Both texts are lowercased and compared byte by byte, and the sign is reduced to -1, 0 or 1.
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
// The suffix comes first and the text second; both are lowercased before the tail comparison.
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
// There is no Null special case here: anything TryStrToDate refuses returns the second argument as
// a date.
V fStrToDateDef(BC& c) {
    DateTime d;
    return TryStrToDate(S(c, 0), d) ? V(d) : V(c.v[1].toDate());
}
// The variable in argument 1 changes only when the text is a valid date.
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
// The date parts are written to the three variables after argument 0; the call itself returns
// Unassigned.
V fDecodeDate(BC& c) {
    DateParts p = DecodeValidDate(c.val(0).toDate());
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
// Months to add; counts that leave the years 1..9999 whatever the date are refused before they
// are narrowed.
int MonthCount(std::int64_t months) {
    if (months > 120000 || months < -120000) Raise("EConvertError", "Invalid argument to date encode");
    return static_cast<int>(months);
}
V fIncMonth(BC& c) { return V(IncMonth(c.v[0].toDate(), MonthCount(c.n() > 1 ? I(c, 1) : 1))); }
V fIncYear(BC& c) {
    std::int64_t years = c.n() > 1 ? I(c, 1) : 1;
    // A year count beyond ±10000 is turned into INT64_MAX so that MonthCount refuses it. Smaller
    // counts times 12 cannot overflow.
    return V(IncMonth(c.v[0].toDate(), MonthCount(years > 10000 || years < -10000 ? INT64_MAX : years * 12)));
}
// IncDay, IncHour ...: the date plus a count (1 when left out) of units; a unit is daysPerUnit days
// split unitsPerDay ways.
V IncBy(BC& c, double unitsPerDay, double daysPerUnit = 1.0) {
    double n = c.n() > 1 ? static_cast<double>(I(c, 1)) : 1.0;
    return V(DateTime(c.v[0].toDate().value + n * daysPerUnit / unitsPerDay));
}
V fIncDay(BC& c) { return IncBy(c, 1.0); }
V fIncHour(BC& c) { return IncBy(c, 24.0); }
V fIncMinute(BC& c) { return IncBy(c, 1440.0); }
V fDayOfWeek(BC& c) { return V(DayOfWeek(c.v[0].toDate())); }
V fYearOf(BC& c) { return V(DecodeValidDate(c.v[0].toDate()).year); }
V fMonthOf(BC& c) { return V(DecodeValidDate(c.v[0].toDate()).month); }
V fDayOf(BC& c) { return V(DecodeValidDate(c.v[0].toDate()).day); }
V fDateOf(BC& c) { return V(DateOf(c.v[0].toDate())); }
V fTimeOf(BC& c) { return V(TimeOf(c.v[0].toDate())); }
V fIsLeapYear(BC& c) { return V(IsLeapYear(static_cast<int>(I(c, 0)))); }
// Both parts are checked before the narrowing casts; month 13 or year 0 raises EConvertError.
V fDaysInAMonth(BC& c) {
    std::int64_t year = I(c, 0), month = I(c, 1);
    if (month < 1 || month > 12 || year < 1 || year > 9999) Raise("EConvertError", "Invalid argument to date encode");
    return V(DaysInMonth(static_cast<int>(year), static_cast<int>(month)));
}

// ---- variables ----
V fInc(BC& c) {
    V& x = c.ref(0);
    // A missing step is 1. Strings step their character ordinal with wrapping; every other value
    // goes through BinaryOp addition.
    std::int64_t by = c.n() > 1 ? c.val(1).toInt() : 1;
    if (x.isString()) c.set(0, V(CharFromOrdinal(WrapAdd(Ordinal(x), by))));
    else c.set(0, BinaryOp(Op::Add, x, V(by)));
    return V();
}
V fDec(BC& c) {
    V& x = c.ref(0);
    std::int64_t by = c.n() > 1 ? c.val(1).toInt() : 1;
    if (x.isString()) c.set(0, V(CharFromOrdinal(WrapSub(Ordinal(x), by))));
    else c.set(0, BinaryOp(Op::Sub, x, V(by)));
    return V();
}
// The ordinal must be in 0..255, the range of the 256-bit set. Include raises outside it while
// Exclude ignores it. The set is rebuilt and stored straight through the reference.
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
// A negative length is treated as 0.
V fSetLength(BC& c) {
    V& x = c.ref(0);
    std::int64_t n = c.val(1).toInt();
    if (n < 0) n = 0;
    const std::uint64_t count = static_cast<std::uint64_t>(n);
    if (x.isArray()) {
        ArrData* a = ArrOf(x);
        const TypeDesc* elem = a->elem;
        // Each item costs a value slot plus the heap bytes of its element type. With a third
        // argument, each item also carries an inner array of m items, costed the same way.
        std::uint64_t item = SatAdd(sizeof(V), TypeHeapBytes(elem));
        if (c.n() > 2) {
            std::uint64_t m = static_cast<std::uint64_t>(std::max<std::int64_t>(c.val(2).toInt(), 0));
            item = SatAdd(item, SatAdd(sizeof(ArrData), SatMul(m, SatAdd(sizeof(V), TypeHeapBytes(elem ? elem->elem : nullptr)))));
        }
        // The whole size is checked before anything is resized.
        CheckAlloc(SatMul(count, item), "SetLength");
        // The items are copied, resized and installed as a new array, so the existing ArrData is
        // not modified in place.
        auto items = a->items;
        items.resize(static_cast<std::size_t>(n));
        // Only the slots beyond the old size get the element type's default value; existing items
        // keep their values.
        for (std::size_t k = a->items.size(); k < items.size(); ++k) items[k] = DefaultValue(elem);
        if (c.n() > 2) {
            std::int64_t m = c.val(2).toInt();
            for (auto& it : items) {
                // Any item that is not yet an array becomes an empty array of the inner element
                // type before it is resized to m.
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
    // Strings and Unassigned are sized in characters. Shrinking cuts at a character boundary, so
    // 'héllo' set to 2 becomes 'hé'. Growing pads with spaces.
    if (x.isString() || x.isUnassigned()) {
        CheckAlloc(count, "SetLength");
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
    // High is low + count - 1, so an empty 0-based array gives -1. For strings it is the character
    // length.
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
// Objects are assigned when they hold a non-null reference, and arrays when they are not empty.
// Other values are assigned unless they are Unassigned or Null.
V fAssigned(BC& c) {
    const V& v = c.v[0];
    if (v.isObject()) return V(ObjOf(v)->obj != nullptr);
    if (v.isArray()) return V(!ArrOf(v)->items.empty());
    return V(!v.isUnassigned() && !v.isNull());
}
// The variable is set to Nil; nothing else is done to the object it held.
V fFreeAndNil(BC& c) {
    c.ref(0);
    c.set(0, V::Nil());
    return V();
}
V fAbort(BC&) { Raise("EAbort", "Operation aborted"); }
V fSleep(BC& c) {
    // Negative times become 0. The calling thread is blocked for the whole sleep.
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
// MessageDlg(text, type, buttons, help[, x, y]): every button of the set as the box's own,
// the answer as the platform's modal result (mrYes ...).
V fMessageDlg(BC& c) {
    MsgKind kind;
    // 0 is mtWarning, 1 mtError and 3 mtConfirmation; 2 (mtInformation), 4 (mtCustom) and any
    // other value show as information.
    switch (I(c, 1)) {
    case 0: kind = MsgKind::Warning; break;
    case 1: kind = MsgKind::Error; break;
    case 3: kind = MsgKind::Confirmation; break;
    default: kind = MsgKind::Information; break;  // mtInformation, mtCustom
    }
    std::bitset<256> set = ToSet(c.v[2]);
    MsgButtons buttons = 0;
    // Set members 0..10, which are mbYes through mbHelp in the constants table, become the bits of
    // the same number in the button mask.
    for (unsigned b = 0; b <= 10; ++b)
        if (set.test(b)) buttons |= 1u << b;
    return V(ModalResultOf(ShowMessageDlg(S(c, 0), kind, buttons)));
}

// ---- files ----
bool IsSep(char ch) { return ch == '/' || ch == '\\'; }
// Only regular files count; a directory gives False. An empty path is refused before stat is
// called.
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
// True only when unlink succeeds.
V fDeleteFile(BC& c) { return V(::unlink(S(c, 0).c_str()) == 0); }
// Where the folder part of a path ends: just after its last separator or drive colon.
std::size_t FilePathEnd(const std::string& p) {
    std::size_t k = p.size();
    while (k > 0 && !IsSep(p[k - 1]) && p[k - 1] != ':') --k;
    return k;
}
// The folder part keeps its trailing separator.
V fExtractFilePath(BC& c) {
    std::string p = S(c, 0);
    return V(p.substr(0, FilePathEnd(p)));
}
// The folder without its trailing separator, except where the separator is the root ('/',
// 'C:\'); a name without a folder gives ''.
V fExtractFileDir(BC& c) {
    std::string p = S(c, 0);
    std::size_t k = FilePathEnd(p);
    // One trailing separator is dropped unless it follows a colon or another separator. So
    // "/a/b/c.txt" gives "/a/b", "/x" gives "/" because k is 1, and "C:\x" gives "C:\".
    if (k > 1 && IsSep(p[k - 1]) && !IsSep(p[k - 2]) && p[k - 2] != ':') --k;
    return V(p.substr(0, k));
}
V fExtractFileName(BC& c) {
    std::string p = S(c, 0);
    // The name starts after the last separator or drive colon, so "C:name" gives "name".
    std::size_t k = p.size();
    while (k > 0 && !IsSep(p[k - 1]) && p[k - 1] != ':') --k;
    return V(p.substr(k));
}
V fExtractFileExt(BC& c) {
    std::string p = S(c, 0);
    // The scan runs from the end and stops at a separator or colon. A dot in a folder name is
    // therefore not taken: "a.b/c" has no extension, while "x.tar.gz" gives ".gz", dot included.
    for (std::size_t k = p.size(); k > 0; --k) {
        if (p[k - 1] == '.') return V(p.substr(k - 1));
        if (IsSep(p[k - 1]) || p[k - 1] == ':') break;
    }
    return V(std::string());
}
V fChangeFileExt(BC& c) {
    std::string p = S(c, 0), ext = S(c, 1);
    for (std::size_t k = p.size(); k > 0; --k) {
        // Everything from the last dot of the name is replaced, so the new extension must bring
        // its own dot. A name without a dot gets the extension appended.
        if (p[k - 1] == '.') return V(p.substr(0, k - 1) + ext);
        if (IsSep(p[k - 1]) || p[k - 1] == ':') break;
    }
    return V(p + ext);
}
V fIncludeTrailingPathDelimiter(BC& c) {
    std::string p = S(c, 0);
    // '/' is added whenever the last character is not a separator, and also to an empty path.
    if (p.empty() || !IsSep(p.back())) p += '/';
    return V(p);
}
V fExcludeTrailingPathDelimiter(BC& c) {
    std::string p = S(c, 0);
    // At most one trailing separator is removed, so "a//" becomes "a/".
    if (!p.empty() && IsSep(p.back())) p.pop_back();
    return V(p);
}


// ---- more of SysUtils and StrUtils ----
V fUpCase(BC& c) {
    // An integer argument is a character ordinal. Only a single ASCII byte a..z is changed;
    // everything else comes back unchanged.
    std::string ch = c.v[0].type() == ScriptType::Integer ? CharFromOrdinal(c.v[0].intValue()) : S(c, 0);
    if (ch.size() == 1 && ch[0] >= 'a' && ch[0] <= 'z') ch[0] = static_cast<char>(ch[0] - 'a' + 'A');
    return V(ch);
}
V fLastDelimiter(BC& c) {
    // Both texts are compared as code points, and the result is a 1-based character position. For
    // delimiters '.\' in 'c:\a.b' the result is 5; no delimiter gives 0.
    std::u32string delims = Utf8ToU32(S(c, 0)), text = Utf8ToU32(S(c, 1));
    for (std::size_t k = text.size(); k > 0; --k)
        if (delims.find(text[k - 1]) != std::u32string::npos) return V(static_cast<std::int64_t>(k));
    return V(0);
}
V fAnsiReplaceStr(BC& c) {
    std::string s = S(c, 0), from = S(c, 1);
    // The search is case-sensitive and replaces every match; an empty search text returns the
    // input unchanged.
    if (from.empty()) return V(s);
    return V(StringReplaceAll(s, from, S(c, 2)));
}
V fAnsiReplaceText(BC& c) { return V(ReplaceIgnoreCase(S(c, 0), S(c, 1), S(c, 2), true)); }
// A lone CR, a lone LF and CR LF each become one break of the style: tlbsCRLF (1, the
// default) or tlbsLF (0); LF CR stays two breaks.
V fAdjustLineBreaks(BC& c) {
    std::string s = S(c, 0), out;
    // With the style left out or non-zero the break is CR LF; 0 selects LF.
    const char* brk = c.n() < 2 || I(c, 1) != 0 ? "\r\n" : "\n";
    // Room is reserved for the text plus one eighth, for breaks that grow from one byte to two.
    out.reserve(s.size() + s.size() / 8);
    for (std::size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        if (ch != '\r' && ch != '\n') {
            out += ch;
            continue;
        }
        out += brk;
        // A CR followed by LF is consumed as one break, so "a\rb\nc\r\nd" becomes three CR LF
        // breaks. An LF followed by CR is two separate breaks.
        if (ch == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
    return V(out);
}
// WrapText(Line[, BreakStr, BreakChars], MaxCol): breaks after the last break character that
// keeps a line within MaxCol columns, never inside quotes; the break character stays at the end
// of its line, and a break already in the text starts a new count.
V fWrapText(BC& c) {
    // The line is handled as code points, so columns count characters and not bytes.
    std::u32string line = Utf8ToU32(S(c, 0));
    // The defaults are a CR LF break, space, hyphen and tab as break characters, and 45 columns.
    std::u32string brk = U"\r\n";
    std::bitset<256> breakChars;
    breakChars.set(' ');
    breakChars.set('-');
    breakChars.set('\t');
    std::int64_t maxCol = 45;
    // With two arguments the second is MaxCol. With four or more, the order is BreakStr,
    // BreakChars, MaxCol.
    if (c.n() == 2) {
        maxCol = I(c, 1);
    } else if (c.n() == 3) {
        Fatal("WrapText takes the line and MaxCol, or the line, BreakStr, BreakChars and MaxCol");
    } else if (c.n() >= 4) {
        brk = Utf8ToU32(S(c, 1));
        breakChars = ToSet(c.v[2]);
        maxCol = I(c, 3);
    }
    // A character is a break character only if its ordinal lies in 0..255 and is in the set;
    // characters beyond that range never break.
    auto isBreakChar = [&](char32_t ch) {
        std::int64_t o = OrdinalOfChar(U32ToUtf8(std::u32string(1, ch)));
        return o >= 0 && o < 256 && breakChars.test(static_cast<std::size_t>(o));
    };
    auto isQuote = [](char32_t ch) { return ch == U'\'' || ch == U'"'; };
    // positions are 1-based as in the platform's own routine
    const std::int64_t len = static_cast<std::int64_t>(line.size()), brkLen = static_cast<std::int64_t>(brk.size());
    // at and copy take 1-based positions. copy returns empty for a start past the end or a
    // non-positive count, and substr clamps a count that runs over.
    auto at = [&](std::int64_t p) { return line[static_cast<std::size_t>(p - 1)]; };
    auto copy = [&](std::int64_t from, std::int64_t count) {
        if (count <= 0 || from > len) return std::u32string();
        return line.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count));
    };
    std::u32string result;
    // col is the column within the line being built, and pos the next character to read. linePos
    // is where the pending output line starts, and breakPos the last place a line may end (0 while
    // there is none).
    std::int64_t col = 1, pos = 1, linePos = 1, breakPos = 0;
    // A space in quote means the scan is outside quotes; otherwise it holds the quote character
    // that opened the current quoted run.
    char32_t quote = U' ';
    bool existingBreak = false;
    while (pos <= len) {
        char32_t cur = at(pos);
        // A character equal to the break string's first character counts only if the whole break
        // string follows, compared without case. Then pos jumps to its last character, which
        // becomes the break position.
        if (brkLen > 0 && cur == brk[0]) {
            if (quote == U' ') {
                existingBreak = LowerCase(U32ToUtf8(copy(pos, brkLen))) == LowerCase(U32ToUtf8(brk));
                if (existingBreak) {
                    pos += brkLen - 1;
                    breakPos = pos;
                }
            }
        } else if (isBreakChar(cur)) {
            // Break characters inside quotes are not break chances, so quoted text is never split.
            if (quote == U' ') breakPos = pos;
        } else if (isQuote(cur)) {
            // The same quote character closes a quoted run; a quote of the other kind inside it is
            // plain text.
            if (cur == quote) quote = U' ';
            else if (quote == U' ') quote = cur;
        }
        ++pos;
        ++col;
        // A line ends outside quotes either at a break already in the text, or once the column
        // passes MaxCol and a break chance lies after the line start. With breakPos <= linePos an
        // over-long word stays whole.
        if (!isQuote(quote) && (existingBreak || (col > maxCol && breakPos > linePos))) {
            // The new column counts the characters already read past the break.
            col = pos - breakPos;
            // Output runs through breakPos inclusive, so the break character stays at the end of
            // its line.
            result += copy(linePos, breakPos - linePos + 1);
            // When the current character is not a quote, pos moves past any following break
            // characters and CR LF pairs, so the loop never takes them as new break chances.
            if (!isQuote(cur)) {
                while (pos <= len) {
                    if (isBreakChar(at(pos))) ++pos;
                    else if (copy(pos, 2) == U"\r\n") pos += 2;
                    else break;
                }
            }
            // The break string is added only for breaks made here, since an existing break is
            // already in the copied text, and only while more text follows.
            if (!existingBreak && pos < len) result += brk;
            ++breakPos;
            linePos = breakPos;
            existingBreak = false;
        }
    }
    // Whatever remains after the last break is copied unchanged.
    result += copy(linePos, len - linePos + 1);
    return V(U32ToUtf8(result));
}

// ---- variants ----
// varXxx codes of the platform: what a variant of each kind reports.
constexpr std::int64_t kVarEmpty = 0, kVarNull = 1, kVarInteger = 3, kVarDouble = 5, kVarDate = 7,
                       kVarBoolean = 11, kVarVariant = 12, kVarUnknown = 13, kVarInt64 = 20, kVarString = 0x100,
                       kVarArray = 0x2000;
// A typed variable converts to the variant of its type (a Byte to varByte, a Currency to
// varCurrency); a Variant reports what it holds.
std::int64_t VarTypeOfDeclared(const TypeDesc* t) {
    // -1 means no declared type applies, and the caller then reports what the value holds.
    if (!t) return -1;
    if (t->kind == TK::Integer) {
        // Named integer types map to their own variant codes, with Int64 and UInt64 both giving
        // 20. Any other integer type reports varInteger.
        static const std::pair<const char*, std::int64_t> ints[] = {
            {"Byte", 17}, {"Word", 18}, {"Cardinal", 19}, {"LongWord", 19}, {"SmallInt", 2}, {"ShortInt", 16},
            {"Int64", 20}, {"UInt64", 20}};
        for (auto& [name, vt] : ints)
            if (t->name == name) return vt;
        return kVarInteger;
    }
    // Currency reports 6 (varCurrency) and Single 4 (varSingle); other reals report varDouble.
    if (t->kind == TK::Double) return t->isCurrency ? 6 : (t->isSingle ? 4 : kVarDouble);
    if (t->kind == TK::Date) return kVarDate;
    if (t->kind == TK::Boolean) return kVarBoolean;
    if (t->kind == TK::String || t->kind == TK::Char) return kVarString;
    return -1;
}
V fVarType(BC& c) {
    // A declared type answers on its own, so an Int64 variable holding 5 still reports varInt64.
    std::int64_t declared = VarTypeOfDeclared(DeclaredType(c.nodes[0].get()));
    if (declared >= 0) return V(declared);
    V v = c.val(0);
    switch (v.type()) {
    case ScriptType::Unassigned: return V(kVarEmpty);
    case ScriptType::Null: return V(kVarNull);
    case ScriptType::Boolean: return V(kVarBoolean);
    case ScriptType::Integer:
        // An integer inside the 32-bit range reports varInteger; a larger one reports varInt64.
        return V(v.intValue() >= INT32_MIN && v.intValue() <= INT32_MAX ? kVarInteger : kVarInt64);
    case ScriptType::Double: return V(kVarDouble);
    case ScriptType::Date: return V(kVarDate);
    case ScriptType::String: return V(kVarString);
    // Arrays report varArray combined with varVariant, that is 0x2000 | 12 = 0x200C.
    case ScriptType::Array: return V(kVarArray | kVarVariant);
    case ScriptType::Set: return V(kVarInteger);
    default: return V(kVarUnknown);
    }
}
V fVarIsArray(BC& c) { return V(c.v[0].isArray()); }
// The array of dimension dim (1-based) of a variant array: nested arrays are its dimensions.
const ArrData* ArrayDim(const V& a, std::int64_t dim) {
    if (!a.isArray()) Raise("EVariantInvalidArgError", "Invalid argument");
    const ArrData* d = ArrOf(a);
    for (std::int64_t k = 1; k < dim; ++k) {
        if (d->items.empty() || !d->items[0].isArray()) d = nullptr;
        else d = ArrOf(d->items[0]);
        if (!d) break;
    }
    // Dimension 0, a negative dimension, or one deeper than the nesting raises
    // EVariantBadIndexError.
    if (dim < 1 || !d) Raise("EVariantBadIndexError", "Variant or safe array index out of bounds");
    return d;
}
V fVarArrayHighBound(BC& c) {
    const ArrData* d = ArrayDim(c.v[0], I(c, 1));
    return V(d->low + static_cast<std::int64_t>(d->items.size()) - 1);
}
V fVarArrayLowBound(BC& c) { return V(ArrayDim(c.v[0], I(c, 1))->low); }
// A non-array has 0 dimensions. Each level whose first item is itself an array adds one.
V fVarArrayDimCount(BC& c) {
    if (!c.v[0].isArray()) return V(0);
    std::int64_t n = 1;
    for (const ArrData* d = ArrOf(c.v[0]); !d->items.empty() && d->items[0].isArray(); d = ArrOf(d->items[0])) ++n;
    return V(n);
}
// VarArrayCreate([lo, hi(, lo2, hi2 ...)], varType): items of the type's empty value.
V DefaultOfVarType(std::int64_t vt) {
    // Only the low 12 bits (varTypeMask) are used, so a varArray flag in the code does not change
    // the item default.
    switch (vt & 0xFFF) {
    // Integer codes (SmallInt, Integer, ShortInt, Byte, Word, LongWord, Int64) give 0. Single,
    // Double and Currency give 0.0, varOleStr and varString give '', varBoolean gives False, and
    // anything else gives Unassigned.
    case 2: case 3: case 16: case 17: case 18: case 19: case 20: return V(0);
    case 4: case 5: case 6: return V(0.0);
    case 7: return V(DateTime(0));
    case 8: case 0x100: return V(std::string());
    case 11: return V(false);
    default: return V();
    }
}
// k indexes this dimension's low bound in the flat [lo, hi, lo2, hi2 ...] list, and k + 1 its high
// bound.
V MakeVarArray(const std::vector<V>& bounds, std::size_t k, std::int64_t vt) {
    std::int64_t lo = bounds[k].toInt(), hi = bounds[k + 1].toInt();
    std::uint64_t n = hi < lo ? 0 : RangeCount(lo, hi);
    // An empty dimension is allowed only as hi = lo - 1. A dimension with more than 100,000,000
    // items is refused before anything is reserved.
    if ((hi < lo && hi != lo - 1) || n > 100000000) Raise("EVariantArrayCreateError", "Error creating variant or safe array");
    // Only the outermost call sizes the whole tree, so a large product of dimensions is refused
    // before the first item is made.
    if (k == 0) {
        // every dimension together, before the first item is made
        std::uint64_t bytes = sizeof(V);
        // The loop runs from the innermost dimension outward. Innermost items cost one value slot
        // each; outer items cost a slot plus the inner array's total. For [0, 9, 1, 3], the inner
        // cost is ArrData + 3 slots, and the outer is ArrData + 10 × (slot + inner).
        for (std::size_t d = bounds.size(); d >= 2; d -= 2) {
            std::int64_t l = bounds[d - 2].toInt(), h = bounds[d - 1].toInt();
            bytes = SatAdd(sizeof(ArrData), SatMul(h < l ? 0 : RangeCount(l, h), d == bounds.size() ? sizeof(V) : SatAdd(sizeof(V), bytes)));
        }
        CheckAlloc(bytes, "VarArrayCreate");
    }
    std::vector<V> items;
    items.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t j = 0; j < n; ++j)
        items.push_back(k + 2 < bounds.size() ? MakeVarArray(bounds, k + 2, vt) : DefaultOfVarType(vt));
    // Each level starts at its own low bound and has no element type.
    return MakeArray(std::move(items), lo, true, nullptr);
}
V fVarArrayCreate(BC& c) {
    std::vector<V> bounds = OpenArray(c.v[0]);
    // The bounds must be a non-empty list of pairs; an odd count raises EVariantArrayCreateError.
    if (bounds.empty() || bounds.size() % 2) Raise("EVariantArrayCreateError", "Error creating variant or safe array");
    return MakeVarArray(bounds, 0, I(c, 1));
}

// ---- DateUtils ----
// A date-time as milliseconds (days and the time of day apart, as the platform's time stamp
// keeps them), so spans count whole units exactly.
std::int64_t Millis(DateTime d) {
    // Whole days and the time of day are converted separately, and the fraction is rounded to the
    // nearest millisecond. For a negative value the time of day is taken as positive: -1.25 gives
    // -1 day plus 6 hours.
    double days = std::trunc(d.value);
    return static_cast<std::int64_t>(days) * 86400000 + std::llround(std::fabs(d.value - days) * 86400000.0);
}
std::int64_t SpanMs(BC& c) {
    std::int64_t a = Millis(c.v[0].toDate()), b = Millis(c.v[1].toDate());
    // The span is never negative, so the order of the two dates does not matter.
    return a > b ? a - b : b - a;
}
// 4/1461 is 1/365.25, so multiplying by 4 before dividing keeps the division in integers. Partial
// years are dropped.
V fYearsBetween(BC& c) { return V(SpanMs(c) * 4 / (86400000LL * 1461)); }     // years of 365.25 days
// 487/16 is 30.4375 days, a 365.25-day year divided by 12; the 16 is multiplied in first for the
// same reason.
V fMonthsBetween(BC& c) { return V(SpanMs(c) * 16 / (86400000LL * 487)); }    // months of 30.4375 days
V fWeeksBetween(BC& c) { return V(SpanMs(c) / (86400000LL * 7)); }
V fDaysBetween(BC& c) { return V(SpanMs(c) / 86400000LL); }
V fHoursBetween(BC& c) { return V(SpanMs(c) / 3600000LL); }
V fMinutesBetween(BC& c) { return V(SpanMs(c) / 60000LL); }
V fSecondsBetween(BC& c) { return V(SpanMs(c) / 1000LL); }
V fMilliSecondsBetween(BC& c) { return V(SpanMs(c)); }
// DayOfWeek counts Sunday as 1. (DayOfWeek + 5) % 7 + 1 maps Monday, which is 2, to 1, and Sunday,
// which is 1, to 7.
int IsoDayOfWeek(DateTime d) { return (DayOfWeek(d) + 5) % 7 + 1; }  // Monday 1 .. Sunday 7
int DayOfYear(DateTime d) {
    DateParts p = DecodeValidDate(d);
    // The day number comes from the difference between the date's whole day and January 1 of its
    // year, so January 1 itself is day 1.
    return static_cast<int>(std::trunc(DateOf(d).value) - std::trunc(EncodeDate(p.year, 1, 1).value)) + 1;
}
V fDayOfTheWeek(BC& c) { return V(IsoDayOfWeek(c.v[0].toDate())); }
V fDayOfTheYear(BC& c) { return V(DayOfYear(c.v[0].toDate())); }
// ISO 8601: weeks start on Monday and week 1 holds the year's first Thursday.
V fWeekOf(BC& c) {
    DateTime d = DateOf(c.v[0].toDate());
    // The date moves to the Thursday of its own ISO week: a Monday moves +3 days and a Sunday -3.
    // That Thursday lies in the year the week belongs to, even across a year boundary.
    DateTime thursday(d.value + (4 - IsoDayOfWeek(d)));
    // The Thursday's 0-based day of year divided by 7 gives the week. Day of year 10 gives (10 -
    // 1) / 7 + 1 = 2.
    return V((DayOfYear(thursday) - 1) / 7 + 1);
}
V fHourOf(BC& c) { return V(DecodeTime(c.v[0].toDate()).hour); }
V fMinuteOf(BC& c) { return V(DecodeTime(c.v[0].toDate()).minute); }
V fSecondOf(BC& c) { return V(DecodeTime(c.v[0].toDate()).second); }
V fMilliSecondOf(BC& c) { return V(DecodeTime(c.v[0].toDate()).msec); }
V fStartOfTheMonth(BC& c) {
    DateParts p = DecodeValidDate(c.v[0].toDate());
    return V(EncodeDate(p.year, p.month, 1));
}
V fEndOfTheMonth(BC& c) {
    DateParts p = DecodeValidDate(c.v[0].toDate());
    // The end of the month is its last day at 23:59:59.999, the last whole millisecond.
    return V(EncodeDateTime(p.year, p.month, DaysInMonth(p.year, p.month), 23, 59, 59, 999));
}
V fStartOfTheDay(BC& c) { return V(DateOf(c.v[0].toDate())); }
V fEndOfTheDay(BC& c) {
    DateParts p = DecodeValidDate(c.v[0].toDate());
    return V(EncodeDateTime(p.year, p.month, p.day, 23, 59, 59, 999));
}
V fStartOfTheYear(BC& c) { return V(EncodeDate(DecodeValidDate(c.v[0].toDate()).year, 1, 1)); }
V fEndOfTheYear(BC& c) { return V(EncodeDateTime(DecodeValidDate(c.v[0].toDate()).year, 12, 31, 23, 59, 59, 999)); }

// The platform's refusal of a date-time that does not exist: the parts as given (a part left as
// it was shows its old value), "'2021/2/29 0:0:0.0' is not a valid date and time".
[[noreturn]] void InvalidDateTime(const std::int64_t (&parts)[7]) {
    const FormatSettings& fs = formatSettings();
    // Each part is shown as a 16-bit unsigned number, so -1 appears as 65535. The current date,
    // time and decimal separators are used.
    auto w = [&](int k) { return std::to_string(static_cast<std::uint16_t>(parts[k])); };
    Raise("EConvertError", "'" + w(0) + fs.DateSeparator + w(1) + fs.DateSeparator + w(2) + " " + w(3) +
                               fs.TimeSeparator + w(4) + fs.TimeSeparator + w(5) + fs.DecimalSeparator + w(6) +
                               "' is not a valid date and time");
}
V EncodeParts(const std::int64_t (&p)[7]) {
    // Every part is range-checked before the int casts. A value outside 0..65535 is refused with
    // the parts as given.
    for (int k = 0; k < 7; ++k)
        if (p[k] < 0 || p[k] > 65535) InvalidDateTime(p);
    DateTime d, t;
    // Date and time are validated separately so that either failure gives the same combined
    // message before EncodeDateTime runs.
    if (!TryEncodeDate(static_cast<int>(p[0]), static_cast<int>(p[1]), static_cast<int>(p[2]), d) ||
        !TryEncodeTime(static_cast<int>(p[3]), static_cast<int>(p[4]), static_cast<int>(p[5]), static_cast<int>(p[6]), t))
        InvalidDateTime(p);
    return V(EncodeDateTime(static_cast<int>(p[0]), static_cast<int>(p[1]), static_cast<int>(p[2]),
                            static_cast<int>(p[3]), static_cast<int>(p[4]), static_cast<int>(p[5]),
                            static_cast<int>(p[6])));
}
V fEncodeDateTime(BC& c) {
    std::int64_t p[7];
    for (int k = 0; k < 7; ++k) p[k] = I(c, static_cast<std::size_t>(k));
    return EncodeParts(p);
}
// The parts go in the fixed order year, month, day, hour, minute, second, millisecond, which
// EncodeParts and DecodeDateTime also use.
void PartsOf(DateTime dt, std::int64_t (&p)[7]) {
    DateParts d = DecodeValidDate(dt);
    TimeParts t = DecodeTime(dt);
    p[0] = d.year; p[1] = d.month; p[2] = d.day;
    p[3] = t.hour; p[4] = t.minute; p[5] = t.second; p[6] = t.msec;
}
// Only the year is replaced. When the day does not exist in the new year, such as February 29 in a
// non-leap year, the error shows the other parts unchanged.
V fRecodeYear(BC& c) {
    std::int64_t p[7];
    PartsOf(c.v[0].toDate(), p);
    p[0] = I(c, 1);
    return EncodeParts(p);
}
V fDecodeDateTime(BC& c) {
    std::int64_t p[7];
    PartsOf(c.val(0).toDate(), p);
    // The seven parts go to the variables in arguments 1 to 7, in PartsOf order.
    for (int k = 0; k < 7; ++k) c.set(static_cast<std::size_t>(k + 1), V(p[k]));
    return V();
}
V fCompareDate(BC& c) {
    double a = c.v[0].toDate().value, b = c.v[1].toDate().value;
    // Only the whole-day part is compared, so two times on the same day compare equal.
    if (std::trunc(a) == std::trunc(b)) return V(0);
    return V(a < b ? -1 : 1);
}
V fCompareDateTime(BC& c) {
    // The comparison is to the millisecond through Millis, so values less than half a millisecond
    // apart compare equal.
    std::int64_t a = Millis(c.v[0].toDate()), b = Millis(c.v[1].toDate());
    return V(a == b ? 0 : (a < b ? -1 : 1));
}
V fIsSameDay(BC& c) {
    // The first date must fall in [basis, basis + 1), where basis is the whole-day part of the
    // second date.
    double v = c.v[0].toDate().value, basis = std::trunc(c.v[1].toDate().value);
    return V(v >= basis && v < basis + 1);
}
V fSameDate(BC& c) { return V(std::trunc(c.v[0].toDate().value) == std::trunc(c.v[1].toDate().value)); }
V fIncWeek(BC& c) { return IncBy(c, 1.0, 7.0); }
V fIncSecond(BC& c) { return IncBy(c, 86400.0); }


// ---- format globals ----
class FormatGlobalExpr final : public Expr {
public:
    // Exposes one FormatSettings member as a script variable through a pointer to member. The
    // constructor used sets only the pointer for its kind; every other pointer stays null. Names
    // covers both the month arrays and the day arrays; months_ being non-null tells them apart.
    enum Kind { Str, Ch, Num, Names };
    using StrField = std::string FormatSettings::*;
    using ChField = char FormatSettings::*;
    using NumField = int FormatSettings::*;
    using NameArray = std::array<std::string, 12>;
    using DayArray = std::array<std::string, 7>;
    FormatGlobalExpr(std::string name, StrField f) : name_(std::move(name)), kind_(Str), str_(f) {}
    FormatGlobalExpr(std::string name, ChField f) : name_(std::move(name)), kind_(Ch), ch_(f) {}
    FormatGlobalExpr(std::string name, NumField f, int lo, int hi)
        : name_(std::move(name)), kind_(Num), num_(f), lo_(lo), hi_(hi) {}
    FormatGlobalExpr(std::string name, NameArray FormatSettings::*months) : name_(std::move(name)), kind_(Names), months_(months) {}
    FormatGlobalExpr(std::string name, DayArray FormatSettings::*days) : name_(std::move(name)), kind_(Names), days_(days) {}

    // The current settings are read on every evaluation, so a change made elsewhere is seen at
    // once.
    V eval(Frame&) override {
        const FormatSettings& fs = formatSettings();
        switch (kind_) {
        case Str: return V(fs.*str_);
        case Ch: return V(std::string(1, fs.*ch_));
        case Num: return V(static_cast<std::int64_t>(fs.*num_));
        // A name array is read as a new 1-based array of strings built from the settings at each
        // read. Single names are read and written through the indexed hooks below.
        case Names: {
            std::vector<V> items;
            for (std::size_t k = 0; k < count(); ++k) items.push_back(V(name(fs, k)));
            return MakeArray(std::move(items), 1, false, BuiltinType("string"));
        }
        }
        return V();
    }
    void assign(Frame& f, V v) override {
        // A whole name array cannot be assigned; only its items can, through tryIndexedSet.
        if (kind_ == Names) Fatal("Left side cannot be assigned to");
        // The machine's hook runs before any setting changes.
        f.m->beforeFormatWrite();
        FormatSettings& fs = formatSettings();
        switch (kind_) {
        case Str: fs.*str_ = v.toStr(); break;
        case Ch: fs.*ch_ = oneChar(v); break;
        case Num: {
            std::int64_t n = v.toInt();
            // A number outside the range given at construction raises ERangeError and leaves the
            // setting unchanged.
            if (n < lo_ || n > hi_) Raise("ERangeError", name_ + " takes " + std::to_string(lo_) + " to " + std::to_string(hi_));
            fs.*num_ = static_cast<int>(n);
            break;
        }
        case Names: break;
        }
    }
    bool isLValue() const override { return kind_ != Names; }
    // Only a name array with exactly one index is handled here. Returning false leaves every other
    // case to the caller. ShortMonthNames[1] reads slot 0.
    bool tryIndexedGet(Frame&, const std::vector<V>& idx, V& out) override {
        if (kind_ != Names || idx.size() != 1) return false;
        out = V(name(formatSettings(), index(idx[0])));
        return true;
    }
    bool tryIndexedSet(Frame& f, const std::vector<V>& idx, const V& v) override {
        if (kind_ != Names || idx.size() != 1) return false;
        // The index is validated before the write hook runs, so a bad index raises without calling
        // beforeFormatWrite.
        std::size_t k = index(idx[0]);
        f.m->beforeFormatWrite();
        FormatSettings& fs = formatSettings();
        (months_ ? (fs.*months_)[k] : (fs.*days_)[k]) = v.toStr();
        return true;
    }

private:
    std::string name_;
    Kind kind_;
    StrField str_ = nullptr;
    ChField ch_ = nullptr;
    NumField num_ = nullptr;
    // The inclusive range checked on assignment; it is used only by the Num kind.
    int lo_ = 0, hi_ = 0;
    NameArray FormatSettings::*months_ = nullptr;
    DayArray FormatSettings::*days_ = nullptr;

    std::size_t count() const { return months_ ? 12 : 7; }
    const std::string& name(const FormatSettings& fs, std::size_t k) const {
        return months_ ? (fs.*months_)[k] : (fs.*days_)[k];
    }
    // Names are indexed 1..12 for months and 1..7 for days. Anything outside raises ERangeError
    // with the index.
    std::size_t index(const V& i) const {
        std::int64_t k = i.toInt();
        if (k < 1 || k > static_cast<std::int64_t>(count()))
            Raise("ERangeError", "Array index out of bounds (" + std::to_string(k) + ")");
        return static_cast<std::size_t>(k - 1);
    }
    // The settings hold one byte: a separator outside ASCII cannot be kept
    char oneChar(const V& v) const {
        // An integer is taken as a character ordinal. The text must be exactly one byte, so a
        // multibyte UTF-8 character is refused.
        std::string s = v.type() == ScriptType::Integer ? CharFromOrdinal(v.intValue()) : v.toStr();
        if (s.size() != 1) Raise("EConvertError", name_ + " takes one character of the ASCII set, not '" + s + "'");
        return s[0];
    }
};

// SizeOf of what is neither a type nor a declared variable
V fSizeOf(BC&) { Fatal("SizeOf needs a type or a variable of a declared type"); }

// Each entry holds the name, the minimum and maximum argument counts, a flag, and the routine. In
// this table the L entries are the routines that read arguments through c.val, c.ref or c.nodes,
// or write them with c.set. The E entries read only c.v.
#define E(name, mn, mx, fn) {name, mn, mx, false, fn}
#define L(name, mn, mx, fn) {name, mn, mx, true, fn}

// Several names share one routine, such as AnsiPos with Pos and CurrToStr with FloatToStr. Lookup
// goes through BuiltinMap by lowercased name.
const Builtin kBuiltins[] = {
    E("IntToStr", 1, 1, fIntToStr), E("StrToInt", 1, 1, fStrToInt), E("StrToInt64", 1, 1, fStrToInt64),
    E("StrToIntDef", 2, 2, fStrToIntDef), E("StrToInt64Def", 2, 2, fStrToInt64Def), L("TryStrToInt", 2, 2, fTryStrToInt),
    L("TryStrToInt64", 2, 2, fTryStrToInt64), L("Val", 3, 3, fVal),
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
    E("ShowMessage", 1, 1, fShowMessage), E("MessageDlg", 4, 4, fMessageDlg), E("MessageDlgPos", 6, 6, fMessageDlg),
    E("UpCase", 1, 1, fUpCase), E("LastDelimiter", 2, 2, fLastDelimiter), E("AnsiReplaceStr", 3, 3, fAnsiReplaceStr),
    E("AnsiReplaceText", 3, 3, fAnsiReplaceText), E("AdjustLineBreaks", 1, 2, fAdjustLineBreaks),
    E("WrapText", 1, 4, fWrapText), E("SizeOf", 1, 1, fSizeOf),
    L("VarType", 1, 1, fVarType), E("VarIsArray", 1, 1, fVarIsArray), E("VarArrayHighBound", 2, 2, fVarArrayHighBound),
    E("VarArrayLowBound", 2, 2, fVarArrayLowBound), E("VarArrayDimCount", 1, 1, fVarArrayDimCount),
    E("VarArrayCreate", 2, 2, fVarArrayCreate),
    E("YearsBetween", 2, 2, fYearsBetween), E("MonthsBetween", 2, 2, fMonthsBetween),
    E("WeeksBetween", 2, 2, fWeeksBetween), E("HoursBetween", 2, 2, fHoursBetween),
    E("MinutesBetween", 2, 2, fMinutesBetween), E("SecondsBetween", 2, 2, fSecondsBetween),
    E("MilliSecondsBetween", 2, 2, fMilliSecondsBetween), E("DayOfTheWeek", 1, 1, fDayOfTheWeek),
    E("DayOfTheYear", 1, 1, fDayOfTheYear), E("WeekOf", 1, 1, fWeekOf), E("WeekOfTheYear", 1, 1, fWeekOf),
    E("HourOf", 1, 1, fHourOf), E("MinuteOf", 1, 1, fMinuteOf), E("SecondOf", 1, 1, fSecondOf),
    E("MilliSecondOf", 1, 1, fMilliSecondOf), E("StartOfTheMonth", 1, 1, fStartOfTheMonth),
    E("EndOfTheMonth", 1, 1, fEndOfTheMonth), E("StartOfTheDay", 1, 1, fStartOfTheDay),
    E("EndOfTheDay", 1, 1, fEndOfTheDay), E("StartOfTheYear", 1, 1, fStartOfTheYear),
    E("EndOfTheYear", 1, 1, fEndOfTheYear), E("RecodeYear", 2, 2, fRecodeYear),
    E("EncodeDateTime", 7, 7, fEncodeDateTime), L("DecodeDateTime", 8, 8, fDecodeDateTime),
    E("CompareDate", 2, 2, fCompareDate), E("CompareDateTime", 2, 2, fCompareDateTime),
    E("IsSameDay", 2, 2, fIsSameDay), E("SameDate", 2, 2, fSameDate), E("IncWeek", 1, 2, fIncWeek),
    E("IncSecond", 1, 2, fIncSecond),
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
    // The map is built on first use, keyed by lowercased name, and never deleted, so it stays
    // valid during static destruction. A name entered twice would keep the later entry.
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string, const Builtin*>;
        for (const Builtin& b : kBuiltins) (*m)[LowerCase(b.name)] = &b;
        return m;
    }();
    return *map;
}

// Set constants are built as a 0-based array of ordinals in the order given.
V IntSet(std::initializer_list<int> items) {
    std::vector<V> v;
    for (int i : items) v.emplace_back(i);
    return MakeArray(std::move(v), 0, true, nullptr);
}

}  // namespace

// n must already be lowercase. Each call builds a new node, and null means the name is not a
// format global.
std::unique_ptr<Expr> MakeFormatGlobal(const std::string& n) {
    using FS = FormatSettings;
    using G = FormatGlobalExpr;
    if (n == "shortdateformat") return std::make_unique<G>("ShortDateFormat", &FS::ShortDateFormat);
    if (n == "longdateformat") return std::make_unique<G>("LongDateFormat", &FS::LongDateFormat);
    if (n == "shorttimeformat") return std::make_unique<G>("ShortTimeFormat", &FS::ShortTimeFormat);
    if (n == "longtimeformat") return std::make_unique<G>("LongTimeFormat", &FS::LongTimeFormat);
    if (n == "currencystring") return std::make_unique<G>("CurrencyString", &FS::CurrencyString);
    if (n == "timeamstring") return std::make_unique<G>("TimeAMString", &FS::TimeAMString);
    if (n == "timepmstring") return std::make_unique<G>("TimePMString", &FS::TimePMString);
    if (n == "dateseparator") return std::make_unique<G>("DateSeparator", &FS::DateSeparator);
    if (n == "timeseparator") return std::make_unique<G>("TimeSeparator", &FS::TimeSeparator);
    if (n == "decimalseparator") return std::make_unique<G>("DecimalSeparator", &FS::DecimalSeparator);
    if (n == "thousandseparator") return std::make_unique<G>("ThousandSeparator", &FS::ThousandSeparator);
    if (n == "currencyformat") return std::make_unique<G>("CurrencyFormat", &FS::CurrencyFormat, 0, 3);
    if (n == "negcurrformat") return std::make_unique<G>("NegCurrFormat", &FS::NegCurrFormat, 0, 15);
    if (n == "currencydecimals") return std::make_unique<G>("CurrencyDecimals", &FS::CurrencyDecimals, 0, 255);
    if (n == "shortmonthnames") return std::make_unique<G>("ShortMonthNames", &FS::ShortMonthNames);
    if (n == "longmonthnames") return std::make_unique<G>("LongMonthNames", &FS::LongMonthNames);
    if (n == "shortdaynames") return std::make_unique<G>("ShortDayNames", &FS::ShortDayNames);
    if (n == "longdaynames") return std::make_unique<G>("LongDayNames", &FS::LongDayNames);
    return nullptr;
}

// The name must already be lowercase, since keys are stored lowercased. Unknown names give null.
const Builtin* FindBuiltin(const std::string& lname) {
    auto& m = BuiltinMap();
    auto it = m.find(lname);
    return it == m.end() ? nullptr : it->second;
}

// n must be lowercase. Booleans, sLineBreak and the button-set constants are handled before the
// integer table, because their values are not integers.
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
        {"varempty", 0}, {"varnull", 1}, {"varsmallint", 2}, {"varinteger", 3}, {"varsingle", 4},
        {"vardouble", 5}, {"varcurrency", 6}, {"vardate", 7}, {"varolestr", 8}, {"vardispatch", 9},
        {"varerror", 10}, {"varboolean", 11}, {"varvariant", 12}, {"varunknown", 13}, {"varshortint", 16},
        {"varbyte", 17}, {"varword", 18}, {"varlongword", 19}, {"varint64", 20}, {"varstrarg", 0x48},
        {"varstring", 0x100}, {"varany", 0x101}, {"vartypemask", 0xFFF}, {"vararray", 0x2000},
        {"varbyref", 0x4000},
        {"tlbslf", 0}, {"tlbscrlf", 1},
        {"hoursperday", 24}, {"minsperhour", 60}, {"secspermin", 60}, {"msecspersec", 1000},
        {"minsperday", 1440}, {"secsperday", 86400}, {"msecsperday", 86400000},
    };
    if (n == "true") { out = V(true); return true; }
    if (n == "false") { out = V(false); return true; }
    if (n == "slinebreak") { out = V(std::string("\r\n")); return true; }
    // Button sets are arrays of mbXxx ordinals; MessageDlg turns them back into bits through
    // ToSet.
    if (n == "mbyesnocancel") { out = IntSet({0, 1, 3}); return true; }
    if (n == "mbyesno") { out = IntSet({0, 1}); return true; }
    if (n == "mbokcancel") { out = IntSet({2, 3}); return true; }
    if (n == "mbabortretryignore") { out = IntSet({4, 5, 6}); return true; }
    if (n == "mbabortignore") { out = IntSet({4, 6}); return true; }
    if (n == "mbyesallnoallcancel") { out = IntSet({0, 9, 1, 8, 3}); return true; }
    auto it = ints.find(n);
    if (it == ints.end()) return false;
    out = V(it->second);
    return true;
}

// Compares against lowercase unit names, including the dotted forms; the list ends at the null
// entry.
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

// The key is looked up in lowercase while the given spelling is kept as the first link. EDivByZero
// gives [EDivByZero, EIntError, EExternal, Exception]; Exception gives [Exception]; TObject gives
// just [TObject].
std::vector<std::string> BuiltinExceptionChain(const std::string& cls) {
    static const std::unordered_map<std::string, std::vector<std::string>> parents = {
        {"exception", {}},
        {"eabort", {"Exception"}},
        {"econverterror", {"Exception"}},
        {"evarianterror", {"Exception"}},
        {"evarianttypecasterror", {"EVariantError", "Exception"}},
        {"evariantoverflowerror", {"EVariantError", "Exception"}},
        {"evariantinvalidargerror", {"EVariantError", "Exception"}},
        {"evariantbadindexerror", {"EVariantError", "Exception"}},
        {"evariantarraycreateerror", {"EVariantError", "Exception"}},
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
    // An unknown class is treated as a direct child of Exception: [cls, "Exception"].
    if (it == parents.end()) {
        chain.push_back("Exception");
        return chain;
    }
    for (auto& p : it->second) chain.push_back(p);
    return chain;
}

V FindRtlClass(const std::string& n, Machine&) {
    // Both TStrings and TStringList give a class object whose Create ignores its arguments and
    // returns a new StringList.
    if (n == "tstringlist" || n == "tstrings")
        return V(std::shared_ptr<HostObject>(std::make_shared<FactoryClass>(
            "TStringList", [](CallArgs&) { return std::shared_ptr<HostObject>(std::make_shared<StringList>()); })));
    // The names are kept in their display spelling so that ClassName and the chain show it; only
    // the comparison is lowercased.
    static const char* excs[] = {"Exception", "EAbort", "EConvertError", "EVariantError", "EVariantTypeCastError",
                                 "EDivByZero", "ERangeError", "EIntOverflow", "EMathError", "EZeroDivide",
                                 "EInvalidOp", "EOverflow", "EAccessViolation", "EInvalidCast", "EStringListError",
                                 "EListError", "EStreamError", "EFOpenError", "EFCreateError", "EInOutError",
                                 "EDatabaseError", "EInvalidOperation", "EArgumentException", "EOSError",
                                 "EExternal", "EIntError", "EStackOverflow", "EOutOfMemory", "EVariantOverflowError",
                                 "EVariantInvalidArgError", "EVariantBadIndexError", "EVariantArrayCreateError",
                                 nullptr};
    for (int i = 0; excs[i]; ++i)
        if (n == LowerCase(excs[i]))
            return V(std::shared_ptr<HostObject>(std::make_shared<ExceptionClass>(excs[i], BuiltinExceptionChain(excs[i]))));
    // A name that matches nothing gives Unassigned.
    return V();
}

// ---- class objects ----

bool ExceptionClass::InheritsFrom(std::string_view name) const {
    // The match is case-insensitive over the class and its ancestors. Every exception class also
    // inherits from TObject.
    for (auto& c : chain_)
        if (SameText(c, name)) return true;
    return SameText(name, "TObject");
}

bool ExceptionClass::CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) {
    // CreateHelp builds the same object as Create, and its help argument is not read. A call with
    // no arguments gives an empty message.
    if (SameText(name, "Create") || SameText(name, "CreateHelp")) {
        std::string msg = args.empty() ? std::string() : args[0].toStr();
        result = V(std::shared_ptr<HostObject>(std::make_shared<ExceptionObject>(name_, chain_, msg)));
        return true;
    }
    if (SameText(name, "CreateFmt")) {
        // CreateFmt needs the format; its argument list is optional and goes through OpenArray
        // like Format's.
        args.require(1, name);
        std::string msg = Format(args[0].toStr(), args.size() > 1 ? OpenArray(args[1]) : std::vector<V>{});
        result = V(std::shared_ptr<HostObject>(std::make_shared<ExceptionObject>(name_, chain_, msg)));
        return true;
    }
    if (SameText(name, "ClassName")) {
        result = name_;
        return true;
    }
    // Any other method name returns false, with result untouched.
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
        // All call arguments are passed to the factory unchanged; each Create makes a new object.
        result = V(factory_(args));
        return true;
    }
    if (SameText(name, "ClassName")) {
        result = name_;
        return true;
    }
    return false;
}

// ClassName is the only property; any other name returns false.
bool FactoryClass::GetProperty(std::string_view name, ScriptValue& out) {
    if (SameText(name, "ClassName")) {
        out = name_;
        return true;
    }
    return false;
}

}  // namespace jw::script

/*
 * Formats numbers and strings by picture and format-string rules, and rounds values, all through
 * one decimal form. ToDec turns a double into a digit string with a power of ten, RoundDec rounds
 * that string half away from zero, and Split cuts it into integer and fraction digits.
 * FormatFloat, FormatFixed, RoundDecimal and Format each build their text from these pieces, so
 * rounding happens on decimal digits rather than on binary doubles. Separators, currency text and
 * currency layouts come from the FormatSettings passed in, and malformed formats or wrong argument
 * types raise ConvertError.
 */
#include "platform/script/delphi_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/strings.h"
#include "platform/core/value.h"
#include "platform/script/internal.h"

namespace jw {

namespace {

// value = 0.digits x 10^exp; digits without leading or trailing zeros; empty digits = zero.
struct Dec {
    bool neg = false;
    std::string digits;
    int exp = 0;
};

// sig is a count of significant digits. For 123.45 at 15, to_chars writes "1.23450000000000e+02",
// which gives digits "12345" and exp 3, that is 0.12345 x 10^3. Zero and non-finite values return
// empty digits.
Dec ToDec(double v, int sig = 15) {
    Dec d;
    // A negative zero counts as not negative, so it never prints a minus sign.
    d.neg = std::signbit(v) && v != 0;
    if (v == 0 || !std::isfinite(v)) return d;
    // Rounded as printf's %.*e rounds it, without printf's cost: reports format every number.
    char buf[64];
    // Precision sig - 1 after the point plus the one digit before it gives sig significant digits.
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, sig - 1);
    const char* e = std::find(buf, r.ptr, 'e');
    for (const char* c = buf; c != e; ++c)
        if (*c >= '0' && *c <= '9') d.digits += *c;
    int ex = 0;
    // from_chars does not accept a leading '+', so the '+' of a positive exponent is skipped by
    // hand.
    if (e != r.ptr) std::from_chars(e + 1 + (e[1] == '+'), r.ptr, ex);
    d.exp = ex + 1;
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Rounds to the given number of decimals, halves away from zero.
void RoundDec(Dec& d, int decimals) {
    // Zero, held as empty digits, stays zero at any number of decimals.
    if (d.digits.empty()) return;
    // keep is how many digits survive. For 123.45 (0.12345e3) at 1 decimal, keep is 4, and the
    // dropped '5' rounds "1234" up to "1235".
    long keep = static_cast<long>(d.exp) + decimals;
    if (keep < 0) { d.digits.clear(); return; }
    if (keep >= static_cast<long>(d.digits.size())) return;
    // Only the first dropped digit decides the rounding, so a 5 rounds up even with nothing after
    // it.
    bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
    d.digits.resize(static_cast<std::size_t>(keep));
    if (up) {
        long i = keep - 1;
        while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
            d.digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        // All kept digits were 9 and became 0, so a new leading 1 lifts the magnitude. For 9.99 at
        // 1 decimal, "99" becomes "00", then "100" with exp 2, which strips to "1" with exp 2,
        // that is 10.
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exp;
        } else {
            ++d.digits[static_cast<std::size_t>(i)];
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

// Integer digits (no leading zeros; "" for zero) and the fraction digits (exactly decimals).
void Split(const Dec& d, int decimals, std::string& intPart, std::string& frac) {
    // For 0.05 (0.5e-1) at 3 decimals, intPart stays "" because exp is negative, and frac reads
    // positions -1, 0 and 1 to give "050".
    intPart.clear();
    frac.clear();
    // Positions past the end of digits are the zeros that trailing-zero stripping removed.
    for (int i = 0; i < d.exp; ++i)
        intPart += i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(i)] : '0';
    for (int k = 0; k < decimals; ++k) {
        int pos = d.exp + k;
        frac += (pos >= 0 && pos < static_cast<int>(d.digits.size())) ? d.digits[static_cast<std::size_t>(pos)] : '0';
    }
}

// Inserts the separator before each full group of three remaining digits, so "1234567" becomes
// "1,234,567" with a ',' separator.
std::string Group(const std::string& digits, const FormatSettings& fs) {
    std::string out;
    int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[static_cast<std::size_t>(i)];
        int rest = n - i - 1;
        if (rest > 0 && rest % 3 == 0) out += fs.ThousandSeparator;
    }
    return out;
}

[[noreturn]] void BadFormat(std::string_view fmt) {
    throw ConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// ---- FormatFloat ----

std::vector<std::string> Sections(std::string_view pic) {
    // Splits on ';' outside quotes and keeps quotes inside each section for Render. An empty
    // picture still yields one empty section.
    std::vector<std::string> out(1);
    char quote = 0;
    for (char c : pic) {
        if (quote) {
            if (c == quote) quote = 0;
            out.back() += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            out.back() += c;
        } else if (c == ';') {
            // A ';' inside quotes is text. A later ';' opens a section even when the current one
            // is empty.
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// The placeholder counts of one section, made by Analyse. Its fields only count characters before
// the exponent.
struct Picture {
    int intPlaces = 0;   // 0 and # before the point
    int minInt = 0;      // 0 before the point
    int maxDec = 0;      // 0 and # after the point
    // For "0.0#0#", maxDec is 4 and minDec is 3, so at most one trailing fraction zero may be
    // dropped.
    int minDec = 0;      // up to the last 0 after the point
    bool point = false;
    bool thousands = false;
    std::size_t expAt = std::string::npos;   // where the exponent (E+, E-, ...) starts
    bool sci() const { return expAt != std::string::npos; }
    bool sciPlus = false;
    int expDigits = 0;
};

// Where the exponent of a scientific picture starts: the first E+, E-, e+ or e- outside quotes;
// npos when there is none. Only that one is the exponent; later ones are text.
std::size_t ExponentAt(const std::string& sec) {
    char quote = 0;
    // The loop stops one character early because an exponent needs its sign after the E.
    for (std::size_t i = 0; i + 1 < sec.size(); ++i) {
        char c = sec[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') { quote = c; continue; }
        if ((c == 'E' || c == 'e') && (sec[i + 1] == '+' || sec[i + 1] == '-')) return i;
    }
    return std::string::npos;
}

// Up to four '0' after E+ give the exponent's least width.
constexpr int kMaxExpDigits = 4;

// For "#,##0.00E+000" this gives intPlaces 4, minInt 1, thousands, maxDec 2, minDec 2, sciPlus and
// expDigits 3.
Picture Analyse(const std::string& sec) {
    Picture p;
    char quote = 0;
    bool afterPoint = false;
    p.expAt = ExponentAt(sec);
    const std::size_t expAt = p.expAt;
    const std::size_t end = expAt == std::string::npos ? sec.size() : expAt;
    // Placeholders after the exponent are not counted; Render skips them.
    for (std::size_t i = 0; i < end; ++i) {
        char c = sec[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') { quote = c; continue; }
        if (c == '0' || c == '#') {
            if (afterPoint) {
                ++p.maxDec;
                if (c == '0') p.minDec = p.maxDec;
            } else {
                ++p.intPlaces;
                if (c == '0') ++p.minInt;
            }
        } else if (c == '.') {
            // Only the first '.' is the decimal point; later ones count for nothing.
            if (!afterPoint) { afterPoint = true; p.point = true; }
        } else if (c == ',') {
            if (!afterPoint) p.thousands = true;
        }
    }
    // ExponentAt only returns a position followed by a sign, so expAt + 1 is in range.
    if (expAt != std::string::npos) {
        p.sciPlus = sec[expAt + 1] == '+';
        // Zeros after the fourth stay in the section and become placeholders past the exponent.
        for (std::size_t j = expAt + 2; j < sec.size() && sec[j] == '0' && p.expDigits < kMaxExpDigits; ++j)
            ++p.expDigits;
    }
    return p;
}

// Decides whether a section is a number picture or literal text only.
bool HasPlaceholder(const std::string& sec) {
    char quote = 0;
    for (char c : sec) {
        if (quote) { if (c == quote) quote = 0; continue; }
        if (c == '"' || c == '\'') { quote = c; continue; }
        if (c == '0' || c == '#') return true;
    }
    return false;
}

// Copies the section character by character, putting digits where the placeholders are. Quoted
// text is copied without its quotes, and a ',' only sets grouping.
std::string Render(const std::string& sec, const Picture& p, const std::string& intDigits, const std::string& frac,
                   int exponent, const FormatSettings& fs) {
    std::string out;
    // integer digits right-aligned to the placeholders; extra digits go with the first one
    std::string digits = intDigits;
    // Pads with zeros so every '0' integer placeholder shows a digit. For "000" and 5, digits
    // becomes "005".
    if (static_cast<int>(digits.size()) < p.minInt)
        digits.insert(0, static_cast<std::size_t>(p.minInt) - digits.size(), '0');
    const int n = static_cast<int>(digits.size());
    const std::size_t expAt = p.expAt;
    int place = 0;
    int fracPos = 0;
    bool afterPoint = false;
    bool afterExp = false;  // placeholders past the exponent have no digits left to show
    char quote = 0;
    // A thousands separator follows every digit that has a multiple of three digits after it,
    // whichever placeholder emits it.
    auto emitDigit = [&](int idx) {
        if (idx < 0 || idx >= n) return;
        out += digits[static_cast<std::size_t>(idx)];
        int rest = n - idx - 1;
        if (p.thousands && rest > 0 && rest % 3 == 0) out += fs.ThousandSeparator;
    };
    for (std::size_t i = 0; i < sec.size(); ++i) {
        char c = sec[i];
        if (quote) {
            if (c == quote) quote = 0;
            else out += c;
            continue;
        }
        if (c == '"' || c == '\'') { quote = c; continue; }
        // Reached once at most, since i then jumps past the exponent's sign and zeros.
        if (i == expAt) {
            // no integer placeholders before the exponent: the integer digits still show
            if (!afterPoint && p.intPlaces == 0)
                for (int k = 0; k < n; ++k) emitDigit(k);
            out += c;
            if (exponent < 0) out += '-';
            else if (p.sciPlus) out += '+';
            std::string e = std::to_string(std::abs(exponent));
            if (static_cast<int>(e.size()) < p.expDigits) e.insert(0, static_cast<std::size_t>(p.expDigits) - e.size(), '0');
            out += e;
            // Skips the sign and the counted zeros. The loop's ++i then steps past the last of
            // them.
            i += 1 + static_cast<std::size_t>(p.expDigits);
            afterExp = true;
            continue;
        }
        if (c == '0' || c == '#') {
            // Placeholders past the exponent have no digits to show, so they print nothing.
            if (afterExp) continue;
            if (!afterPoint) {
                if (place < p.intPlaces) {
                    // For "#,##0" and "1234567", the first placeholder gets index 3 and first
                    // prints digits 0 to 2 as well, giving "1,234,567". For "5" the first three
                    // indices are negative and print nothing.
                    int first = n - p.intPlaces + place;  // digit index for this placeholder
                    if (place == 0)
                        for (int k = 0; k < first; ++k) emitDigit(k);
                    emitDigit(first);
                }
                ++place;
            } else {
                if (fracPos < static_cast<int>(frac.size())) out += frac[static_cast<std::size_t>(fracPos)];
                ++fracPos;
            }
        } else if (c == '.') {
            if (!afterPoint && !afterExp) {
                afterPoint = true;
                // no integer placeholders: the integer digits still show
                if (p.intPlaces == 0)
                    for (int k = 0; k < n; ++k) emitDigit(k);
                // With no fraction digits left after trimming, the separator is left out too, so
                // "0.##" prints 5 as "5".
                if (!frac.empty()) out += fs.DecimalSeparator;
            }
        } else if (c == ',') {
            // placed with the digits
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Non-finite values and an empty picture fall back to FloatToStr.
std::string FormatFloat(std::string_view picture, double value, const FormatSettings& fs) {
    if (picture.empty() || !std::isfinite(value)) return FloatToStr(value, fs);
    std::vector<std::string> secs = Sections(picture);
    // Sections after the third are ignored.
    if (secs.size() > 3) secs.resize(3);
    // which section: decided on the value rounded by the first section
    Picture p0 = Analyse(secs[0]);
    // For "0.00;(0.00);Zero", -0.001 rounds to zero at two decimals and takes the third section.
    // -5 takes the second, which is rendered from the absolute value as "(5.00)".
    Dec d0 = ToDec(value);
    if (!p0.sci()) RoundDec(d0, p0.maxDec);
    bool isZero = d0.digits.empty();
    std::string sec = secs[0];
    bool sign = false;
    // An empty third section falls back to the first. An empty or missing second section uses the
    // first with a leading '-'.
    if (isZero && secs.size() >= 3 && !secs[2].empty()) sec = secs[2];
    else if (value < 0 && !isZero) {
        if (secs.size() >= 2 && !secs[1].empty()) sec = secs[1];
        else sign = true;
    }
    // Text after a quote that is never closed is dropped.
    if (!HasPlaceholder(sec)) {
        // a section of literal text only
        std::string out;
        char quote = 0;
        for (char c : sec) {
            if (quote) { if (c == quote) quote = 0; else out += c; continue; }
            if (c == '"' || c == '\'') { quote = c; continue; }
            out += c;
        }
        return (sign ? "-" : "") + out;
    }
    Picture p = Analyse(sec);
    // The sign was settled by the section choice, so only the magnitude is rendered.
    double av = std::fabs(value);
    std::string intDigits, frac;
    int exponent = 0;
    if (p.sci()) {
        // At least one digit stands before the point even when the picture has no integer
        // placeholder.
        int intPlaces = std::max(1, p.intPlaces);
        Dec d = ToDec(av);
        if (!d.digits.empty()) {
            // Shifts the point to stand after intPlaces digits. For "0.00E+00" and 12345
            // (0.12345e5), exponent becomes 4 and the mantissa 1.2345, which rounds to 1.23 and
            // prints "1.23E+04".
            exponent = d.exp - intPlaces;
            d.exp = intPlaces;
            RoundDec(d, p.maxDec);
            // For 9.999 in "0.00E+00", rounding gives 10.0. The point moves back one place and the
            // exponent grows by one, giving "1.00E+01".
            if (d.exp > intPlaces) {  // 9.99 -> 10.0
                d.exp -= 1;
                exponent += 1;
            }
        }
        Split(d, p.maxDec, intDigits, frac);
    } else {
        Dec d = ToDec(av);
        RoundDec(d, p.maxDec);
        Split(d, p.maxDec, intDigits, frac);
    }
    while (static_cast<int>(frac.size()) > p.minDec && !frac.empty() && frac.back() == '0') frac.pop_back();
    // Trailing '#' zeros are trimmed down to minDec first, so "0.0#" prints 2.5 as "2.5". A
    // picture without a point shows no fraction.
    if (!p.point) frac.clear();
    std::string body = Render(sec, p, intDigits, frac, exponent, fs);
    return sign ? "-" + body : body;
}

// Used by Format's f, n and m. A value that rounds to zero shows no minus sign, so -0.004 at two
// decimals is "0.00".
std::string FormatFixed(double value, int decimals, bool thousands, const FormatSettings& fs) {
    if (!std::isfinite(value)) return FloatToStr(value, fs);
    Dec d = ToDec(value);
    RoundDec(d, decimals);
    std::string ip, frac;
    Split(d, decimals, ip, frac);
    // Values below one have an empty integer part, and a single "0" stands for it.
    if (ip.empty()) ip.assign(1, '0');
    std::string out = (d.neg && !d.digits.empty()) ? "-" : "";
    out += thousands ? Group(ip, fs) : ip;
    if (decimals > 0) {
        out += fs.DecimalSeparator;
        out += frac;
    }
    return out;
}

// With bankers set, a value whose 15-significant-digit decimal form ends in exactly a 5 at the
// first dropped place goes to the even neighbour. So 2.5 at 0 decimals is 2, and 3.5 is 4.
double RoundDecimal(double value, int decimals, bool bankers) {
    if (!std::isfinite(value)) return value;
    Dec d = ToDec(value);
    // An even or absent previous digit turns the 5 into a 0, so RoundDec rounds down. Otherwise it
    // rounds up as usual.
    if (bankers && !d.digits.empty()) {
        long keep = static_cast<long>(d.exp) + decimals;
        // an exact half (digit 5 and nothing after it) goes to the even neighbour
        if (keep >= 0 && keep + 1 == static_cast<long>(d.digits.size()) && d.digits.back() == '5') {
            bool prevOdd = keep > 0 && ((d.digits[static_cast<std::size_t>(keep - 1)] - '0') % 2 == 1);
            if (!prevOdd) d.digits.back() = '0';
        }
    }
    RoundDec(d, decimals);
    // Rebuilt through decimal text so the result is the double nearest to the rounded decimal
    // value.
    std::string text = d.digits.empty() ? std::string("0") : "0." + d.digits + "e" + std::to_string(d.exp);
    double r = std::strtod(text.c_str(), nullptr);
    return d.neg ? -r : r;
}

// Negatives in the 32-bit range print as 32-bit two's complement, so -1 is "FFFFFFFF". Lower
// values print all 64 bits. digits is a least width and never cuts.
std::string IntToHex(std::int64_t value, int digits) {
    char buf[32];
    if (value < 0 && value >= INT32_MIN)
        std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(static_cast<std::int32_t>(value)));
    else
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
    std::string s = buf;
    // The padding length goes to CheckAlloc before the string grows.
    if (digits > 0 && s.size() < static_cast<std::size_t>(digits)) {
        script::CheckAlloc(static_cast<std::uint64_t>(digits), "IntToHex");
        s.insert(0, static_cast<std::size_t>(digits) - s.size(), '0');
    }
    return s;
}

namespace {

// Precision is clamped to 1..18. The exponent always has a sign and at least three digits, so
// 1234.5 at 3 is "1.23E+003" and zero is "0.00E+000".
std::string Scientific(double v, int prec, const FormatSettings& fs) {
    if (prec < 1) prec = 1;
    if (prec > 18) prec = 18;
    Dec d = ToDec(v, prec);
    std::string out = d.neg ? "-" : "";
    // Zero has empty digits, so its exponent is 0 and its mantissa is all padding zeros.
    int exponent = d.digits.empty() ? 0 : d.exp - 1;
    std::string digits = d.digits;
    while (static_cast<int>(digits.size()) < prec) digits += '0';
    out += digits[0];
    if (prec > 1) {
        out += fs.DecimalSeparator;
        out += digits.substr(1);
    }
    out += 'E';
    out += exponent < 0 ? '-' : '+';
    std::string e = std::to_string(std::abs(exponent));
    while (e.size() < 3) e.insert(e.begin(), '0');
    return out + e;
}

// Precisions of 15 and up, or 0 and below, use FloatToStr.
std::string General(double v, int prec, const FormatSettings& fs) {
    if (prec >= 15 || prec <= 0) return FloatToStr(v, fs);
    Dec d = ToDec(v, prec);
    if (d.digits.empty()) return "0";
    std::string out = d.neg ? "-" : "";
    // Scientific when the integer part needs more than prec digits or the value is below 0.001. So
    // 0.00012 at 5 stays "0.00012" and 0.000012 becomes "1.2E-5", with no '+' and no padding.
    if (d.exp > prec || d.exp < -3) {
        out += d.digits[0];
        if (d.digits.size() > 1) {
            out += fs.DecimalSeparator;
            out += d.digits.substr(1);
        }
        int ex = d.exp - 1;
        return out + "E" + (ex < 0 ? "-" : "") + std::to_string(std::abs(ex));
    }
    std::string ip, frac;
    // Exactly the significant digits after the point, so no trailing zeros are printed.
    int decimals = std::max(0, static_cast<int>(d.digits.size()) - d.exp);
    Split(d, decimals, ip, frac);
    out += ip.empty() ? "0" : ip;
    if (!frac.empty()) {
        out += fs.DecimalSeparator;
        out += frac;
    }
    return out;
}

// num is always positive and grouped. The sign and the currency text are placed by the settings'
// layout numbers.
std::string Money(double v, int decimals, const FormatSettings& fs) {
    std::string num = FormatFixed(std::fabs(v), decimals, true, fs);
    const std::string& cs = fs.CurrencyString;
    // Negative only when the value still shows a nonzero digit at these decimals, so -0.001 at 2
    // decimals uses the positive layout.
    bool neg = v < 0 && FormatFixed(v, decimals, false, fs)[0] == '-';
    if (!neg) {
        // CurrencyFormat values other than 1 to 3 put the currency text directly before the
        // number.
        switch (fs.CurrencyFormat) {
        case 1: return num + cs;
        case 2: return cs + " " + num;
        case 3: return num + " " + cs;
        default: return cs + num;
        }
    }
    // Layout numbers not listed here use "-", then the currency text, then the number.
    switch (fs.NegCurrFormat) {
    case 0: return "(" + cs + num + ")";
    case 2: return cs + "-" + num;
    case 3: return cs + num + "-";
    case 4: return "(" + num + cs + ")";
    case 5: return "-" + num + cs;
    case 8: return "-" + num + " " + cs;
    case 9: return "-" + cs + " " + num;
    default: return "-" + cs + num;
    }
}

bool IsIntArg(const ScriptValue& v) { return v.type() == ScriptType::Integer; }
// An integer is no argument for e/f/g/n/m: Format('%.2f', [5]) fails there as well.
bool IsFloatArg(const ScriptValue& v) { return v.type() == ScriptType::Double || v.type() == ScriptType::Date; }

}  // namespace

// Each specifier is %[index:][-][width][.prec]type, with width and precision as digits or '*'.
// Arguments are consumed in order, and an index moves the position that later specifiers continue
// from.
std::string Format(std::string_view fmt, const std::vector<ScriptValue>& args, const FormatSettings& fs) {
    std::string out;
    std::size_t next = 0;
    std::size_t i = 0;
    // Running out of arguments raises ConvertError naming the whole format.
    auto takeArg = [&]() -> const ScriptValue& {
        if (next >= args.size()) throw ConvertError("No argument for format '" + std::string(fmt) + "'");
        return args[next++];
    };
    while (i < fmt.size()) {
        char c = fmt[i];
        if (c != '%') { out += c; ++i; continue; }
        ++i;
        // "%%" is a literal percent and consumes no argument.
        if (i < fmt.size() && fmt[i] == '%') { out += '%'; ++i; continue; }
        // [index:]
        std::size_t save = i;
        int num = -1;
        auto readNum = [&]() -> std::int64_t {
            // widths and precisions past the allocation limit stop at the limit's next digit,
            // and the text they would make is refused below
            constexpr std::int64_t cap = std::int64_t{1} << 62;
            if (i < fmt.size() && fmt[i] == '*') {
                ++i;
                std::int64_t v = takeArg().toInt();
                return v < 0 ? -1 : std::min(v, cap);
            }
            std::int64_t v = -1;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                v = v > cap / 10 ? cap : (v < 0 ? 0 : v * 10) + (fmt[i] - '0');
                ++i;
            }
            return v;
        };
        // The number read here is an index only if ':' follows. The saturation at 2^30 keeps a
        // long digit run from overflowing int.
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            int digit = fmt[i++] - '0';
            num = num > (1 << 30) / 10 ? 1 << 30 : (num < 0 ? 0 : num * 10) + digit;
        }
        if (num >= 0 && i < fmt.size() && fmt[i] == ':') {
            ++i;
            next = static_cast<std::size_t>(num < 0 ? 0 : num);
            num = -1;
        } else {
            // No ':' after the digits: they are read again below as the width.
            i = save;
            num = -1;
        }
        bool left = false;
        // '-' pads on the right instead of the left.
        if (i < fmt.size() && fmt[i] == '-') { left = true; ++i; }
        // -1 means no width. A negative '*' argument counts as none.
        std::int64_t width = readNum();
        std::int64_t prec = -1;
        // A '.' with no digits after it means precision 0.
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            prec = readNum();
            if (prec < 0) prec = 0;
        }
        // the text a width or precision asks for, before it is made
        if (const std::int64_t most = std::max(width, prec); most > 0) script::CheckAlloc(static_cast<std::uint64_t>(most), "Format");
        // A format that ends inside a specifier is invalid.
        if (i >= fmt.size()) BadFormat(fmt);
        // Type letters are case-insensitive.
        char t = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[i])));
        ++i;
        std::string s;
        switch (t) {
        case 'd':
        case 'u': {
            const ScriptValue& a = takeArg();
            if (!IsIntArg(a)) BadFormat(fmt);
            std::int64_t v = a.intValue();
            // A negative 'u' argument prints as its 32-bit unsigned value, so -1 gives 4294967295.
            if (t == 'u' && v < 0) v = static_cast<std::int64_t>(static_cast<std::uint32_t>(v));
            // The magnitude is taken as -(v+1)+1 so the lowest 64-bit value does not overflow on
            // negation.
            unsigned long long mag = v < 0 ? static_cast<unsigned long long>(-(v + 1)) + 1ULL
                                            : static_cast<unsigned long long>(v);
            // The precision is a least digit count with zeros after the sign, so "%.5d" prints 42
            // as "00042".
            std::string digits = std::to_string(mag);
            if (prec > 0 && digits.size() < static_cast<std::size_t>(prec))
                digits.insert(0, static_cast<std::size_t>(prec) - digits.size(), '0');
            s = (v < 0 ? "-" : "") + digits;
            break;
        }
        case 'x': {
            const ScriptValue& a = takeArg();
            if (!IsIntArg(a)) BadFormat(fmt);
            // The precision is the least number of hex digits.
            s = IntToHex(a.intValue(), static_cast<int>(std::max<std::int64_t>(prec, 0)));
            break;
        }
        case 'e':
        case 'f':
        case 'g':
        case 'n':
        case 'm': {
            const ScriptValue& a = takeArg();
            if (!IsFloatArg(a)) BadFormat(fmt);
            double v = a.toFloat();
            // Without a precision, e and g use 15, f and n use 2, and m uses the settings'
            // CurrencyDecimals.
            const int p = static_cast<int>(std::min<std::int64_t>(prec, INT32_MAX));
            if (t == 'e') s = Scientific(v, prec < 0 ? 15 : p, fs);
            else if (t == 'f') s = FormatFixed(v, prec < 0 ? 2 : p, false, fs);
            else if (t == 'n') s = FormatFixed(v, prec < 0 ? 2 : p, true, fs);
            else if (t == 'g') s = General(v, prec < 0 ? 15 : p, fs);
            else s = Money(v, prec < 0 ? fs.CurrencyDecimals : p, fs);
            break;
        }
        case 's': {
            const ScriptValue& a = takeArg();
            // Null and unassigned print as empty text. Any other non-string argument is an error.
            if (a.isString()) s = a.strValue();
            else if (a.isNull() || a.isUnassigned()) s.clear();
            else BadFormat(fmt);
            // The precision cuts by code points, so a multi-byte character is never split.
            if (prec >= 0 && script::CpLength(s) > static_cast<std::size_t>(prec))
                s = s.substr(0, script::CpOffset(s, static_cast<std::size_t>(prec)));
            break;
        }
        default: BadFormat(fmt);
        }
        // The width also counts code points, not bytes.
        std::size_t len = script::CpLength(s);
        if (width > 0 && static_cast<std::size_t>(width) > len) {
            std::string pad(static_cast<std::size_t>(width) - len, ' ');
            s = left ? s + pad : pad + s;
        }
        out += s;
    }
    return out;
}

}  // namespace jw

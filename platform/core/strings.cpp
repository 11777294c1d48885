/*
 * Platform-style string helpers: trimming and case mapping on ASCII bytes, integer parsing that
 * also takes hex, splitting, joining and replacing, and conversion between UTF-8 and UTF-32.
 * StrToInt and StrToIntDef build on TryStrToInt, and U32ToUtf8 builds on AppendUtf8. Bytes of 0x80
 * and above pass through the case functions unchanged and count as non-blank when trimming.
 */
#include "strings.h"

#include <cstdlib>

#include "value.h"

namespace jw {

// The unsigned char cast keeps UTF-8 bytes, which are negative as char, from being taken for
// blanks. "\t a b \n" gives "a b"; an all-blank text gives "".
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

std::string TrimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(0, e));
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) if (c >= 'a' && c <= 'z') c = char(c - 32);
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return r;
}

static inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Lengths are compared first, and folding is ASCII-only, so "É" and "é" differ.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool StartsText(std::string_view prefix, std::string_view s) {
    return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}

// substr clamps to the end, so a prefix longer than s compares against a shorter string and fails.
bool StartsStr(std::string_view prefix, std::string_view s) { return s.substr(0, prefix.size()) == prefix; }

// An empty sub is always found, at position 0.
bool ContainsText(std::string_view s, std::string_view sub) {
    return LowerCase(s).find(LowerCase(sub)) != std::string::npos;
}

std::string IntToStr(std::int64_t v) { return std::to_string(v); }

bool TryStrToInt(std::string_view text, std::int64_t& out) {
    std::string s = Trim(text);
    if (s.empty()) return false;
    size_t i = 0;
    bool neg = false;
    // The sign comes before any hex prefix: "-$FF" gives -255, while "$-FF" fails.
    if (s[i] == '+' || s[i] == '-') { neg = s[i] == '-'; ++i; }
    int base = 10;
    if (i < s.size() && s[i] == '$') { base = 16; ++i; }
    else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) { base = 16; i += 2; }
    // A sign or prefix with no digits after it, such as "-", "$" or "0x", fails.
    if (i >= s.size()) return false;
    unsigned long long v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Checks that v * base + d fits in 64 bits before computing it. In decimal, v =
        // 1844674407370955161 with d = 6 exceeds (2^64 - 1 - 6) / 10 = 1844674407370955160 and
        // fails.
        if (v > (~0ULL - d) / base) return false;
        v = v * base + d;
    }
    // Only decimal is range-checked against Int64; hex up to 64 bits is reinterpreted, so
    // "$FFFFFFFFFFFFFFFF" gives -1. "-9223372036854775808" passes and "9223372036854775808" fails.
    if (base == 10) {
        if (!neg && v > 9223372036854775807ULL) return false;
        if (neg && v > 9223372036854775808ULL) return false;
    }
    // 0 - v wraps in unsigned arithmetic; for v = 2^63 the cast yields the Int64 minimum.
    out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    return true;
}

std::int64_t StrToInt(std::string_view s) {
    std::int64_t v;
    if (!TryStrToInt(s, v)) throw ConvertError("'" + std::string(s) + "' is not a valid integer value");
    return v;
}

std::int64_t StrToIntDef(std::string_view s, std::int64_t def) {
    std::int64_t v;
    return TryStrToInt(s, v) ? v : def;
}

std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty pattern returns s unchanged; otherwise find would match at every position forever.
    if (from.empty()) return std::string(s);
    std::string r;
    r.reserve(s.size());
    size_t pos = 0;
    while (true) {
        size_t f = s.find(from, pos);
        if (f == std::string_view::npos) break;
        r.append(s.substr(pos, f - pos));
        r.append(to);
        // Scanning resumes after the match, so matches never overlap: replacing "aa" with "b" in
        // "aaa" gives "ba".
        pos = f + from.size();
    }
    r.append(s.substr(pos));
    return r;
}

// Always yields at least one part: "" gives {""}, "a,,b" gives {"a","","b"}, "a," gives {"a",""}.
std::vector<std::string> SplitString(std::string_view s, char sep) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        size_t f = s.find(sep, pos);
        if (f == std::string_view::npos) { parts.emplace_back(s.substr(pos)); break; }
        parts.emplace_back(s.substr(pos, f - pos));
        pos = f + 1;
    }
    return parts;
}

std::string HexText(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep) {
    std::string r;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) r.append(sep);
        r.append(parts[i]);
    }
    return r;
}

void AppendUtf8(std::string& out, char32_t cp) {
    // The length follows the code point's range: 1 byte below 0x80, 2 below 0x800, 3 below
    // 0x10000, else 4. U+00E9 gives C3 A9.
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
    }
}

std::u32string Utf8ToU32(std::string_view s) {
    std::u32string r;
    r.reserve(s.size());
    // A bad lead byte, a truncated sequence or a missing continuation byte each become one U+FFFD
    // and advance a single byte, so the bytes after it are decoded afresh.
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        char32_t cp;
        size_t n;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
        else { r += U'\uFFFD'; ++i; continue; }
        if (i + n > s.size()) { r += U'\uFFFD'; ++i; continue; }
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) { r += U'\uFFFD'; ++i; continue; }
        r += cp;
        i += n;
    }
    return r;
}

std::string U32ToUtf8(std::u32string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char32_t cp : s) AppendUtf8(r, cp);
    return r;
}

}  // namespace jw

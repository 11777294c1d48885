/*
 * Converts between UTF-8, UTF-16 bytes and code page 874 by decoding each input into code points
 * and encoding them anew. A table built at compile time gives the code point of each high byte,
 * and ByteFor inverts it. Utf8SeqLen is the only validator, so IsValidUtf8 and both UTF-8 readers
 * agree on what a valid sequence is.
 */
#include "codec.h"

#include <array>

#include "strings.h"

namespace jw {
namespace {

// Code points of bytes 0x80..0xFF in code page 874; 0 marks a byte without a character.
constexpr std::array<char32_t, 128> BuildHigh() {
    std::array<char32_t, 128> t{};
    t[0x80 - 0x80] = 0x20AC;
    t[0x85 - 0x80] = 0x2026;
    t[0x91 - 0x80] = 0x2018;
    t[0x92 - 0x80] = 0x2019;
    t[0x93 - 0x80] = 0x201C;
    t[0x94 - 0x80] = 0x201D;
    t[0x95 - 0x80] = 0x2022;
    t[0x96 - 0x80] = 0x2013;
    t[0x97 - 0x80] = 0x2014;
    t[0xA0 - 0x80] = 0x00A0;
    // Both loops map contiguous runs: byte 0xA3 maps to 0x0E03, and byte 0xE0 maps to 0x0E40.
    for (int b = 0xA1; b <= 0xDA; ++b) t[b - 0x80] = char32_t(0x0E01 + (b - 0xA1));
    for (int b = 0xDF; b <= 0xFB; ++b) t[b - 0x80] = char32_t(0x0E3F + (b - 0xDF));
    return t;
}
constexpr auto kHigh = BuildHigh();

int ByteFor(char32_t cp) {
    if (cp < 0x80) return int(cp);
    // These two ranges mirror the loops of BuildHigh, so most bytes are found without the scan;
    // the scan covers the scattered entries, and -1 means no byte.
    if (cp >= 0x0E01 && cp <= 0x0E3A) return int(0xA1 + (cp - 0x0E01));
    if (cp >= 0x0E3F && cp <= 0x0E5B) return int(0xDF + (cp - 0x0E3F));
    for (int i = 0; i < 128; ++i)
        if (kHigh[i] == cp && cp != 0) return 0x80 + i;
    return -1;
}

// Length of a valid UTF-8 sequence at s[i], 0 when the bytes there are not one.
size_t Utf8SeqLen(std::string_view s, size_t i, char32_t& cp) {
    unsigned char c = s[i];
    size_t n;
    if (c < 0x80) { cp = c; return 1; }
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
    else return 0;
    // A sequence cut off by the end of the text counts as invalid and is not read past the end.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char cc = s[i + k];
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Reject overlong forms and surrogates.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    // For example, C0 80 decodes to 0 in two bytes, ED A0 80 decodes to 0xD800, and F4 90 80 80
    // decodes to 0x110000; all three return 0.
    return n;
}

}  // namespace

std::string Cp874ToUtf8(std::string_view bytes) {
    std::string out;
    // Each byte yields at most three UTF-8 bytes, since U+FFFD and every table entry lie below
    // 0x10000.
    out.reserve(bytes.size() * 3);
    for (unsigned char b : bytes) {
        if (b < 0x80) { out += char(b); continue; }
        char32_t cp = kHigh[b - 0x80];
        AppendUtf8(out, cp ? cp : 0xFFFD);
    }
    return out;
}

std::string Utf8ToCp874(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        size_t n = Utf8SeqLen(text, i, cp);
        if (n == 0) { out += text[i]; ++i; continue; }  // not UTF-8: already a code page byte
        int b = ByteFor(cp);
        out += b < 0 ? '?' : char(b);
        i += n;
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        size_t n = Utf8SeqLen(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    auto unit = [&](size_t i) -> char32_t {
        unsigned char a = bytes[i], b = bytes[i + 1];
        return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t u = unit(i);
        // The test i + 3 < size makes sure both bytes of the low unit exist; units D83D DE00 give
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            char32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    // The loop stops one byte short of the end only when the length is odd.
    if (i < bytes.size()) AppendUtf8(out, 0xFFFD);
    return out;
}

std::string Utf8ToUtf16(std::string_view text, bool bigEndian) {
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&](char32_t u) {
        char hi = char(u >> 8), lo = char(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        size_t n = Utf8SeqLen(text, i, cp);
        if (n == 0) {
            unsigned char b = text[i];
            // A byte that starts no valid sequence stands alone, so a lone 0xA1 becomes unit
            // 0x0E01.
            cp = b < 0x80 ? b : kHigh[b - 0x80] ? kHigh[b - 0x80] : 0xFFFD;
            n = 1;
        }
        if (cp >= 0x10000) {
            // Example: 0x1F600 minus 0x10000 is 0xF600, which gives the pair D83D and DE00.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
        i += n;
    }
    return out;
}

}  // namespace jw

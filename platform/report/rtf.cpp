#include "platform/report/rtf.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/core/codec.h"
#include "platform/core/strings.h"

namespace jw::report {

namespace {

// Groups whose content is not text of the document.
bool SkippedDestination(std::string_view word) {
    // Matched exactly and case-sensitively; a hit sets skip on the group the word opens, so its
    // nested groups, which copy that state, are dropped too.
    static const char* const words[] = {
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer", "headerl", "headerr", "headerf",
        "footerl", "footerr", "footerf", "listtable", "listoverridetable", "generator", "xmlnstbl", "rsidtbl",
        "themedata", "colorschememapping", "latentstyles", "datastore", "mmathPr", "pgdsctbl", "object", "fldinst",
        "filetbl", "revtbl", "footnote", "annotation", "bkmkstart", "bkmkend", "nonshppict", "shppict", "userprops",
    };
    for (const char* w : words)
        if (word == w) return true;
    return false;
}

// Windows Latin 0x80..0x9F; the rest of the upper half is Latin-1.
char32_t Cp1252(unsigned char b) {
    static const char16_t high[32] = {0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                      0x2039, 0x0152, 0x8D, 0x017D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178};
    // Bytes below 0x80 and from 0xA0 up are returned as their own code point; only 0x80..0x9F go
    // through the table, at index b - 0x80.
    return b >= 0x80 && b < 0xA0 ? high[b - 0x80] : b;
}

}  // namespace

std::string RtfToText(std::string_view rtf) {
    // substr is bounded, so a shorter input simply compares unequal; for example "" is returned as
    // "".
    if (rtf.substr(0, 5) != "{\\rtf") return std::string(rtf);
    struct State {
        bool skip = false;
        int uc = 1;  // fallback characters after \uN
    };
    // The base state is never popped (see the '}' case), so stack.back() stays valid even with
    // unbalanced closing braces.
    std::vector<State> stack{State{}};
    std::string out, bytes;  // bytes: \'hh of the code page waiting to be converted
    // Not kept per group: \ansicpg anywhere in the document sets it for every later flush.
    bool thai = false;
    // A plain character, a \'hh byte or an emitted symbol each consumes one count while it is
    // above zero.
    int pendingSkip = 0;
    auto flush = [&] {
        if (bytes.empty()) return;
        if (thai) {
            out += Cp874ToUtf8(bytes);
        } else {
            for (unsigned char b : bytes) AppendUtf8(out, Cp1252(b));
        }
        bytes.clear();
    };
    auto emit = [&](char32_t c) {
        if (stack.back().skip) return;
        if (pendingSkip > 0) { --pendingSkip; return; }
        flush();
        AppendUtf8(out, c);
    };
    std::size_t i = 0;
    const std::size_t n = rtf.size();
    while (i < n) {
        const char ch = rtf[i];
        if (ch == '{') {
            // A new group inherits its parent's skip flag and uc count; popping it on '}' restores
            // the parent's values.
            stack.push_back(stack.back());
            ++i;
            // A group of an optional destination ({\*\word ...}) is skipped when not understood.
            if (i + 1 < n && rtf[i] == '\\' && rtf[i + 1] == '*') {
                stack.back().skip = true;
                i += 2;
            }
            continue;
        }
        if (ch == '}') {
            if (stack.size() > 1) stack.pop_back();
            ++i;
            continue;
        }
        // Raw line breaks are not text in RTF; only \par and similar words add '\n'.
        if (ch == '\r' || ch == '\n') { ++i; continue; }
        if (ch != '\\') {
            if (!stack.back().skip) {
                if (pendingSkip > 0) --pendingSkip;
                else { flush(); out += ch; }
            }
            ++i;
            continue;
        }
        // A control symbol or word.
        ++i;
        if (i >= n) break;
        const char c = rtf[i];
        if (c == '\'') {
            // \'hh: a byte of the document's code page.
            int v = 0, got = 0;
            // At most two hex digits are read, stopping at the first non-hex character. For
            // example, "\'e9" gives v = 0xE9 and advances i by 3.
            for (std::size_t k = i + 1; k < n && k <= i + 2; ++k) {
                const char h = rtf[k];
                const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                if (d < 0) break;
                v = v * 16 + d;
                ++got;
            }
            i += 1 + std::size_t(got);
            if (stack.back().skip) continue;
            if (pendingSkip > 0) { --pendingSkip; continue; }
            bytes += char(v);
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++i;
            switch (c) {
                case '\\': case '{': case '}': emit(char32_t(c)); break;
                case '~': emit(0x00A0); break;
                case '_': emit(0x2011); break;
                // A backslash followed by a raw line break is a paragraph break.
                case '\r': case '\n': emit('\n'); break;
                default: break;  // \- optional hyphen, \: index entries ...
            }
            continue;
        }
        std::size_t start = i;
        while (i < n && std::isalpha(static_cast<unsigned char>(rtf[i])) && i - start < 32) ++i;
        std::string_view word = rtf.substr(start, i - start);
        bool hasParam = false;
        long long param = 0;
        bool neg = false;
        if (i < n && rtf[i] == '-') { neg = true; ++i; }
        std::size_t digits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(rtf[i]))) {
            // Digits past the tenth are consumed but not added, which keeps param within long
            // long.
            if (digits < 10) param = param * 10 + (rtf[i] - '0');
            ++digits;
            ++i;
            hasParam = true;
        }
        if (neg) param = -param;
        if (i < n && rtf[i] == ' ') ++i;  // the delimiter belongs to the word
        State& st = stack.back();
        // Marks the current group only, which is the group whose '{' came before this word.
        if (SkippedDestination(word)) { st.skip = true; continue; }
        if (word == "ansicpg") { thai = param == 874; continue; }
        // Clamped to 0..8 and stored in the group's state, so it reverts on '}'.
        if (word == "uc" && hasParam) { st.uc = int(std::clamp<long long>(param, 0, 8)); continue; }
        if (word == "u" && hasParam) {
            long long cp = param < 0 ? param + 65536 : param;
            // Out-of-range values become U+FFFD; for example -70000 becomes -4464 and is then
            // replaced.
            if (cp < 0 || cp > 0x10FFFF) cp = 0xFFFD;
            emit(char32_t(cp));
            // This replaces any count still pending, and is set only when the group is not
            // skipped.
            if (!st.skip) pendingSkip = st.uc;
            continue;
        }
        if (word == "par" || word == "line" || word == "row" || word == "sect" || word == "page") { emit('\n'); continue; }
        if (word == "tab" || word == "cell") { emit('\t'); continue; }
        if (word == "emdash") { emit(0x2014); continue; }
        if (word == "endash") { emit(0x2013); continue; }
        if (word == "bullet") { emit(0x2022); continue; }
        if (word == "lquote") { emit(0x2018); continue; }
        if (word == "rquote") { emit(0x2019); continue; }
        if (word == "ldblquote") { emit(0x201C); continue; }
        if (word == "rdblquote") { emit(0x201D); continue; }
        if (word == "bin" && hasParam) {
            // Binary data: skipped by its length.
            i += std::size_t(std::min<long long>(std::max<long long>(param, 0), (long long)(n - i)));
            continue;
        }
        // Formatting words change nothing of the text.
    }
    flush();
    // The paragraph mark that ends the document does not start another line.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace jw::report

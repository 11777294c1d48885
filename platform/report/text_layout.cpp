#include "platform/report/text_layout.h"

#include <algorithm>
#include <functional>

#include "platform/core/strings.h"

namespace jw::report {

namespace {

// Characters that never begin a line: marks above and below, and the vowels that follow their
// consonant (SARA A, SARA AA, SARA AM, LAKKHANGYAO); and any combining mark.
bool Attached(char32_t c) {
    return IsThaiMark(c) || c == 0x0E30 || c == 0x0E32 || c == 0x0E33 || c == 0x0E45 || (c >= 0x0300 && c <= 0x036F);
}
// Leading vowels (SARA E .. SARA AI MAIMALAI) are written before the consonant they follow in
// speech: a line never ends on one.
bool Leading(char32_t c) { return c >= 0x0E40 && c <= 0x0E44; }

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out.push_back(cur);
            cur.clear();
        } else if (ch == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    out.push_back(cur);
    return out;
}

// Greedy wrap at the given break points; a piece wider than the line breaks at character
// boundaries. Each line measures only the prefixes it tries, so a long paragraph costs what its
// lines cost.
std::vector<std::string> Wrap(TextMeasurer& m, const FontSpec& f, const std::string& par, Mm width,
                              std::vector<std::size_t> stops) {
    std::vector<std::string> out;
    const std::vector<std::size_t> chars = CharBreakPoints(par);
    stops.push_back(par.size());
    std::size_t start = 0, next = 0;
    while (start < par.size()) {
        std::size_t cut = 0;
        while (next < stops.size() && stops[next] <= start) ++next;
        for (std::size_t i = next; i < stops.size(); ++i) {
            std::string_view cand = std::string_view(par).substr(start, stops[i] - start);
            if (m.TextWidth(f, TrimRight(cand)) <= width) cut = stops[i];
            else break;
        }
        if (cut == 0) {
            // By characters: the longest run that fits, at least one character (with its marks).
            auto it = std::upper_bound(chars.begin(), chars.end(), start);
            std::size_t fit = it != chars.end() ? *it : par.size();
            for (; it != chars.end(); ++it) {
                if (m.TextWidth(f, std::string_view(par).substr(start, *it - start)) > width) break;
                fit = *it;
            }
            if (it == chars.end() && m.TextWidth(f, std::string_view(par).substr(start)) <= width) fit = par.size();
            cut = fit;
        }
        out.emplace_back(TrimRight(std::string_view(par).substr(start, cut - start)));
        start = cut;
        while (start < par.size() && par[start] == ' ') ++start;
    }
    if (out.empty()) out.emplace_back();
    return out;
}

}  // namespace

std::vector<std::size_t> CharBreakPoints(std::string_view text) {
    std::vector<std::size_t> out;
    std::size_t i = 0;
    char32_t prev = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        n = std::min(n, text.size() - i);
        const std::u32string cps = Utf8ToU32(text.substr(i, n));
        const char32_t c = cps.empty() ? 0xFFFD : cps.front();
        i += n;
        if (at > 0 && !Attached(c) && !Leading(prev)) out.push_back(at);
        prev = c;
    }
    return out;
}

namespace {
std::vector<std::string> Layout(TextMeasurer& m, const FontSpec& font, const std::string& text, Mm width, bool wrap,
                                bool charWrap) {
    std::vector<std::string> out;
    for (auto& par : SplitLines(text)) {
        if (!wrap && !charWrap) {
            out.push_back(std::move(par));
            continue;
        }
        for (auto& l : Wrap(m, font, par, width, charWrap ? CharBreakPoints(par) : m.BreakPoints(par)))
            out.push_back(std::move(l));
    }
    return out;
}
}  // namespace

std::vector<std::string> LayoutLines(TextMeasurer& m, const FontSpec& font, std::string text, Mm width, bool wrap,
                                     bool charWrap) {
    if (!wrap && !charWrap) {
        // Nothing to measure: one line per paragraph (most texts are one).
        if (text.find_first_of("\r\n") == std::string::npos) {
            std::vector<std::string> one;
            one.push_back(std::move(text));
            return one;
        }
        return SplitLines(text);
    }
    if (auto* cached = dynamic_cast<CachedMeasurer*>(&m)) return cached->Lines(font, text, width, wrap, charWrap);
    return Layout(m, font, text, width, wrap, charWrap);
}

std::size_t CachedMeasurer::TextHash::operator()(const TextKey& k) const {
    return std::hash<std::string>()(k.text) * 31 + k.font;
}
std::size_t CachedMeasurer::LinesHash::operator()(const LinesKey& k) const {
    return (std::hash<std::string>()(k.text) * 31 + k.font) * 31 + std::hash<Mm>()(k.width) + std::size_t(k.mode);
}

std::size_t CachedMeasurer::FontIndex(const FontSpec& f) {
    // A report has a few fonts; a band asks for the same one many times in a row.
    if (last_ < fonts_.size() && fonts_[last_] == f) return last_;
    for (std::size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i] == f) return last_ = i;
    fonts_.push_back(f);
    lineHeights_.push_back(-1);
    return last_ = fonts_.size() - 1;
}

Mm CachedMeasurer::TextWidth(const FontSpec& font, std::string_view text) {
    TextKey key{FontIndex(font), std::string(text)};
    auto it = widths_.find(key);
    if (it != widths_.end()) return it->second;
    Mm w = inner_.TextWidth(font, text);
    widths_.emplace(std::move(key), w);
    return w;
}

Mm CachedMeasurer::LineHeight(const FontSpec& font) {
    Mm& h = lineHeights_[FontIndex(font)];
    if (h < 0) h = inner_.LineHeight(font);
    return h;
}

std::vector<std::size_t> CachedMeasurer::BreakPoints(std::string_view text) {
    auto it = breaks_.find(std::string(text));
    if (it != breaks_.end()) return it->second;
    return breaks_.emplace(std::string(text), inner_.BreakPoints(text)).first->second;
}

const std::vector<std::string>& CachedMeasurer::Lines(const FontSpec& font, const std::string& text, Mm width, bool wrap,
                                                      bool charWrap) {
    const bool wraps = wrap || charWrap;
    LinesKey key{FontIndex(font), text, wraps ? width : 0, charWrap ? 2 : wrap ? 1 : 0};
    auto it = lines_.find(key);
    if (it != lines_.end()) return it->second;
    return lines_.emplace(std::move(key), Layout(*this, font, text, width, wrap, charWrap)).first->second;
}

}  // namespace jw::report

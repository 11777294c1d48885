#pragma once
// Lines of a text in the width its component gives it: paragraphs at line breaks, then word wrap
// at the measurer's break points (Thai at word boundaries), or character wrap (CharWrap) at
// character boundaries that never part a Thai mark from its base nor a leading vowel from the
// consonant after it. A word wider than the line breaks between characters the same way.
//
// A print lays out the same texts again and again (a label on every page, the same date on every
// row): CachedMeasurer keeps widths, break points and wrapped lines for one print.
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/report/document.h"

namespace jw::report {

// Byte offsets of text where a character wrap may break (before the byte).
std::vector<std::size_t> CharBreakPoints(std::string_view text);

// The lines of text (line breaks CR LF, CR or LF) in a box width wide. wrap: word wrap, or
// character wrap when charWrap is set; not wrapped, each paragraph is one line.
std::vector<std::string> LayoutLines(TextMeasurer& m, const FontSpec& font, std::string text, Mm width, bool wrap,
                                     bool charWrap);

// A measurer in front of another that remembers what it was asked, for one print.
class CachedMeasurer : public TextMeasurer {
public:
    explicit CachedMeasurer(TextMeasurer& inner) : inner_(inner) {}
    Mm TextWidth(const FontSpec& font, std::string_view text) override;
    Mm LineHeight(const FontSpec& font) override;
    std::vector<std::size_t> BreakPoints(std::string_view text) override;

    // LayoutLines, remembered.
    const std::vector<std::string>& Lines(const FontSpec& font, const std::string& text, Mm width, bool wrap, bool charWrap);

private:
    struct TextKey {
        std::size_t font;  // index into fonts_
        std::string text;
        bool operator==(const TextKey&) const = default;
    };
    struct TextHash {
        std::size_t operator()(const TextKey& k) const;
    };
    struct LinesKey {
        std::size_t font;
        std::string text;
        Mm width;
        int mode;
        bool operator==(const LinesKey&) const = default;
    };
    struct LinesHash {
        std::size_t operator()(const LinesKey& k) const;
    };
    std::size_t FontIndex(const FontSpec& f);

    TextMeasurer& inner_;
    std::vector<FontSpec> fonts_;
    std::size_t last_ = 0;
    std::vector<Mm> lineHeights_;
    std::unordered_map<TextKey, Mm, TextHash> widths_;
    std::unordered_map<std::string, std::vector<std::size_t>> breaks_;
    std::unordered_map<LinesKey, std::vector<std::string>, LinesHash> lines_;
};

}  // namespace jw::report

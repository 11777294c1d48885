/*
 * Gives text measures: offsets where words start, and a fixed estimate of width and line height
 * from the font size.
 */
#include "platform/core/strings.h"
#include "platform/report/document.h"

namespace jw::report {

// Each offset is a non-space that follows a space, so "ab  cd" gives only 4.
std::vector<std::size_t> TextMeasurer::BreakPoints(std::string_view text) {
    std::vector<std::size_t> out;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (text[i - 1] == ' ' && text[i] != ' ') out.push_back(i);
    return out;
}

// Characters for which IsThaiMark holds take no width; 10 pt with three counted characters gives
// 15 pt.
Mm FixedMeasurer::TextWidth(const FontSpec& font, std::string_view text) {
    std::size_t n = 0;
    for (char32_t c : Utf8ToU32(text))
        if (!IsThaiMark(c)) ++n;
    return PointsToMm(font.size * 0.5 * double(n));
}

Mm FixedMeasurer::LineHeight(const FontSpec& font) { return PointsToMm(font.size * 1.2); }

}  // namespace jw::report

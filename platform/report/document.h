#pragma once
// Generated pages: positioned text runs, lines, rectangles and images in thousandths of a
// millimetre from the page's top-left corner. Preview, printer and PDF draw these same pages.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/report/model.h"

namespace jw::report {

struct Box {
    Mm x = 0, y = 0, w = 0, h = 0;
};

// One line of text inside its box, aligned horizontally, top of the line at the box's top.
struct TextItem {
    Box box;
    std::string text;
    FontSpec font;
    Align align = Align::Left;
    // Drawn only inside clip (the component's rectangle, from box's top-left corner): a text that
    // neither auto-sizes, wraps nor stretches never prints over its neighbours or off the paper.
    bool clipped = false;
    Box clip;
};

struct LineItem {
    Mm x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double width = 1;  // points
    Rgb color = 0;
};

struct RectItem {
    Box box;
    ShapeType shape = ShapeType::Rectangle;
    double penWidth = 1;  // points
    Rgb penColor = 0;
    bool penClear = false;
    Rgb brushColor = 0xFFFFFF;
    bool brushClear = false;
};

struct ImageItem {
    Box box;
    std::shared_ptr<const std::string> bytes;  // encoded image (PNG, JPEG, BMP)
    bool stretch = false;
    bool center = false;
    bool maintainAspect = true;
};

using PageItem = std::variant<TextItem, LineItem, RectItem, ImageItem>;

struct Page {
    Mm width = 0, height = 0;
    std::vector<PageItem> items;
};

struct Document {
    std::string title;
    std::vector<Page> pages;
};

// Text measuring: pagination and word wrap ask this, so tests can paginate without fonts.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual Mm TextWidth(const FontSpec& font, std::string_view text) = 0;
    virtual Mm LineHeight(const FontSpec& font) = 0;
    // Byte offsets where a line may break (before the byte); the default breaks after blanks.
    virtual std::vector<std::size_t> BreakPoints(std::string_view text);
};

// Fixed metrics: each character (Thai above/below marks excepted) is 0.5 em wide, a line is
// 1.2 em high. For tests and for generation without fonts.
class FixedMeasurer : public TextMeasurer {
public:
    Mm TextWidth(const FontSpec& font, std::string_view text) override;
    Mm LineHeight(const FontSpec& font) override;
};

constexpr double kMmPerPoint = 25.4 / 72.0;
inline Mm PointsToMm(double pt) { return Mm(pt * kMmPerPoint * 1000.0 + 0.5); }

// Thai marks drawn above or below the base character take no width of their own.
inline bool IsThaiMark(char32_t c) {
    return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
}

}  // namespace jw::report

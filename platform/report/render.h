#pragma once
// Drawing generated pages with Qt: one renderer for the preview, the printer and PDF.
#include <string>

#include <QFont>

#include "platform/report/document.h"

class QPainter;
class QPagedPaintDevice;

namespace jw::report {

// The font a template's font name is drawn with. The Windows Thai fonts of old templates
// (Angsana, Cordia, Browallia and their UPC forms, TH Sarabun) map to Sawasdee, whose widths at
// the same size are close to theirs; a font that is not installed falls back to Sawasdee too.
// Of the installed Thai fonts it gives the best text back from a PDF: Qt writes most above and
// below marks as themselves, but marks a font moves through glyph variants (tone marks lowered
// when there is no upper vowel, shifted left after ป ฝ ฟ, lowered below vowels after ฎ ฏ ญ ฐ)
// come out as private-use characters (U+F700..U+F71A) that a reader's search does not match.
QFont ToQFont(const FontSpec& f);

// Font metrics through Qt (needs a QGuiApplication).
class QtTextMeasurer : public TextMeasurer {
public:
    QtTextMeasurer();
    ~QtTextMeasurer() override;
    Mm TextWidth(const FontSpec& font, std::string_view text) override;
    Mm LineHeight(const FontSpec& font) override;
    std::vector<std::size_t> BreakPoints(std::string_view text) override;

private:
    struct Impl;
    Impl* d_;
};

// Draws one page; the painter's device decides the resolution (its logical DPI); offset and
// scale are 0 and 1 for printing, the preview draws scaled images.
void RenderPage(QPainter& p, const Page& page);

// The document as PDF (fonts embedded, text selectable). ReportError when the file cannot be
// written.
void WritePdf(const Document& doc, const std::string& path);
// The document on a started paged device (a printer set up by the print dialog).
void RenderDocument(const Document& doc, QPagedPaintDevice& device, int fromPage = 1, int toPage = 0);

}  // namespace jw::report

#pragma once
// Drawing generated pages with Qt: one renderer for the preview, the printer and PDF.
#include <string>

#include <QFont>

#include "platform/report/document.h"

class QPainter;
class QPagedPaintDevice;

namespace jw::report {

// The font a template's font name is drawn with: the installed face nearest in metrics to the
// Windows face the template names, at the size (and, if needed, the horizontal stretch) that
// gives that face's widths (fonts.h).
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

// The document as PDF (fonts embedded, text selectable and searchable as the characters drawn,
// Thai marks included: pdf_text.h). ReportError when the file cannot be written. A printer
// printing to a PDF file gets the same text layer through RenderDocument.
void WritePdf(const Document& doc, const std::string& path);
// The document on a started paged device (a printer set up by the print dialog).
void RenderDocument(const Document& doc, QPagedPaintDevice& device, int fromPage = 1, int toPage = 0);

}  // namespace jw::report

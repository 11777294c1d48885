/*
 * Draws a barcode component as page items. Symbology turns the component's type name into a
 * libzint symbology, and AppendBarcode encodes the data with libzint and asks for its vector
 * output. It then scales each kept rectangle into the given box as a borderless RectItem in the
 * component's pen colour. Below a linear code it may add a centred TextItem holding the data in
 * the component's font. An unknown type, data the symbology rejects, or empty vector output is
 * raised as a ReportError naming the component.
 */
#include "platform/report/barcode.h"

#include <zint.h>

#include <memory>

#include "platform/core/strings.h"
#include "platform/report/pipeline.h"

namespace jw::report {

namespace {

// Names are compared with SameText. An empty type gives Code 128, and any name not in the table
// gives 0, which AppendBarcode turns into its "not supported" error. The EAN-13 and EAN-8 names
// share one libzint symbology.
int Symbology(const std::string& type) {
    static const std::pair<const char*, int> types[] = {
        {"bcCode128", BARCODE_CODE128}, {"bcCode39", BARCODE_CODE39}, {"bcCode93", BARCODE_CODE93},
        {"bcCodabar", BARCODE_CODABAR}, {"bcEAN_13", BARCODE_EANX},   {"bcEAN_8", BARCODE_EANX},
        {"bcInt2of5", BARCODE_C25INTER}, {"bcUPC_A", BARCODE_UPCA},   {"bcUPC_E", BARCODE_UPCE},
        {"bcPostNet", BARCODE_POSTNET}, {"bcMSI", BARCODE_MSI_PLESSEY}, {"bcUCC_EAN128", BARCODE_GS1_128},
        {"bcGS1_128", BARCODE_GS1_128}, {"bcCode11", BARCODE_CODE11},  {"bcQRCode", BARCODE_QRCODE},
        {"bcPDF417", BARCODE_PDF417},   {"bcDataMatrix", BARCODE_DATAMATRIX},
    };
    if (type.empty()) return BARCODE_CODE128;
    for (auto& [n, s] : types)
        if (SameText(type, n)) return s;
    return 0;
}

// Lets unique_ptr free the zint symbol on every way out of AppendBarcode, each throw included.
struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

}  // namespace

void AppendBarcode(std::vector<PageItem>& items, const Component& c, const std::string& data, const Box& box) {
    int sym = Symbology(c.barcodeType);
    if (!sym) throw ReportError("Barcode type " + c.barcodeType + " (" + c.name + ") is not supported");
    std::unique_ptr<zint_symbol, SymbolDeleter> s(ZBarcode_Create());
    if (!s) throw ReportError("Barcode " + c.name + ": out of memory");
    s->symbology = sym;
    s->show_hrt = 0;  // the readable text is ours, in the component's font
    s->input_mode = UNICODE_MODE;
    // The byte count is passed with the data, so the data need not end in a zero byte. Results
    // below ZINT_ERROR, the warnings, are let through.
    int rc = ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
    if (rc >= ZINT_ERROR) throw ReportError("Barcode " + c.name + " cannot encode '" + data + "': " + s->errtxt);
    rc = ZBarcode_Buffer_Vector(s.get(), 0);
    if (rc >= ZINT_ERROR || !s->vector || s->vector->width <= 0 || s->vector->height <= 0)
        throw ReportError("Barcode " + c.name + ": " + s->errtxt);

    const bool twoD = sym == BARCODE_QRCODE || sym == BARCODE_DATAMATRIX || sym == BARCODE_PDF417;
    // Room for one line of text at 1.2 times the font size, for linear codes only: a 10 pt font
    // gives PointsToMm(12), that is 4233 thousandths of a millimetre.
    Mm textH = c.printHumanReadable && !twoD ? PointsToMm(c.font.size * 1.2) : 0;
    // The bars keep at least half the box. A 6000-high box with 4233 of text gives max(1767, 3000)
    // = 3000 for the bars, and the text line starts at box.y + 3000.
    Mm barsH = std::max<Mm>(box.h - textH, box.h / 2);
    // Symbol units to box units on each axis, so linear bars fill the box: a symbol 100 units wide
    // in a 40000-wide box gives 400 per unit.
    double sx = double(box.w) / s->vector->width;
    double sy = double(barsH) / s->vector->height;
    Mm ox = box.x;
    if (twoD) {  // square modules, centred
        // Example: sx 400 and sy 300 both become 300, so a 100-unit symbol is 30000 wide and sits
        // 5000 in from each side of a 40000 box.
        sx = sy = std::min(sx, sy);
        ox = box.x + Mm((double(box.w) - sx * s->vector->width) / 2);
    }
    for (auto* r = s->vector->rectangles; r; r = r->next) {
        // Only rectangles whose colour is 0 or below, or exactly 7, are drawn; all others are
        // skipped.
        if (r->colour > 0 && r->colour != 7) continue;  // background or colour fills
        RectItem it;
        // Width and height are kept at least 1, so a bar that scales below one unit still prints.
        it.box = Box{ox + Mm(r->x * sx), box.y + Mm(r->y * sy), std::max<Mm>(1, Mm(r->width * sx)),
                     std::max<Mm>(1, Mm(r->height * sy))};
        it.penClear = true;
        it.brushColor = c.penColor;
        items.push_back(it);
    }
    if (textH > 0) items.push_back(TextItem{Box{box.x, box.y + barsH, box.w, textH}, data, c.font, Align::Center, false, Box{}});
}

}  // namespace jw::report

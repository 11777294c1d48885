// PDF files of generated reports, read back as a reader would.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFontInfo>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <sstream>

#include "pdf_util.h"
#include "platform/core/strings.h"
#include "platform/report/barcode.h"
#include "platform/report/fonts.h"
#include "platform/report/preview.h"
#include "platform/report/render.h"
#include "report_test_util.h"

namespace jw::report {
namespace {

using test::Fixture;
using test::MakePacket;
using test::PdfText;

// The same byte string is the card's fullname value and the text searched for in the extracted
// PDF, so a single definition both feeds the report and checks its output.
const char* kName = "\xE0\xB8\x99\xE0\xB8\xB2\xE0\xB8\xA2\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2 "
                    "\xE0\xB9\x83\xE0\xB8\x88\xE0\xB8\x94\xE0\xB8\xB5";  // นายสมชาย ใจดี

// Builds one row whose values follow the column list in order. The dose is an integer and nextdate
// an encoded date, so the card also exercises number and date formatting. The lot, serial and vn
// values are plain ASCII, so they can be found in the extracted text without any Thai handling.
Packet CardData() {
    return MakePacket({"fullname", "vaccine_name", "dose", "lot_no", "serial_no", "nextdate", "clinic_name", "vn"},
                      {{Value(kName), Value("Pfizer"), Value(2), Value("FF8841"), Value("SN-000123"),
                        Value(EncodeDate(2021, 10, 18)), Value("\xE0\xB8\x84\xE0\xB8\xA5\xE0\xB8\xB4\xE0\xB8\x99\xE0\xB8\xB4\xE0\xB8\x81\xE0\xB8\x9E\xE0\xB8\xB4\xE0\xB9\x80\xE0\xB8\xA8\xE0\xB8\xA9"),  // คลินิกพิเศษ
                        Value("640920101010")}});
}

// Generates the card template, writes it with WritePdf and reads it back through pdftotext and
// pdffonts. It checks font embedding, the ASCII fields, the Thai name, the formatted date,
// unbroken Latin letters and the absence of private-use code points.
TEST(ReportPdf, CardTextIsSelectableThaiWithTheBuddhistYear) {
    QTemporaryDir dir;
    Report r;
    r.LoadFromStream(Fixture("card.rtm"));
    r.Pipelines().Find("DBPipeline")->SetData(CardData());
    Document doc = r.Generate();
    // ASSERT rather than EXPECT, because every check below assumes the whole card is on a single
    // page.
    ASSERT_EQ(doc.pages.size(), 1u);
    std::string path = dir.filePath("card.pdf").toStdString();
    WritePdf(doc, path);
    std::string text = PdfText(path);
    // The Thai face Angsana New maps to travels with the file: every font is embedded.
    std::string fonts = test::PdfFonts(path);
    // find searches anywhere in the table, so a subset prefix in front of the face name in
    // pdffonts' output still matches.
    EXPECT_NE(fonts.find("Kinnari"), std::string::npos) << fonts;
    // Only rows naming a CID TrueType font are checked, and each such row must contain " yes "
    // among the flag columns pdffonts prints.
    std::istringstream rows(fonts);
    std::string row;
    int listed = 0;
    while (std::getline(rows, row)) {
        if (row.find("CID TrueType") == std::string::npos) continue;
        ++listed;
        EXPECT_NE(row.find(" yes "), std::string::npos) << row;
    }
    // Without this, a table with no CID TrueType row would pass the loop above without checking
    // anything.
    EXPECT_GT(listed, 0);
    EXPECT_NE(text.find("FF8841"), std::string::npos);
    EXPECT_NE(text.find("SN-000123"), std::string::npos);
    EXPECT_NE(text.find("640920101010"), std::string::npos);
    // Thai comes back exactly as printed, tone marks included (นัดครั้งต่อไป has a lowered MAI THO
    // and MAI EK), and with no private-use characters.
    EXPECT_NE(text.find(kName), std::string::npos) << text;
    // The expected date ends in 2564, which is the 2021 of the packet's nextdate plus the 543
    // years of the Buddhist era. The day and year are ASCII digits on either side of the month.
    EXPECT_NE(text.find("18 \xE0\xB8\x95\xE0\xB8\xB8\xE0\xB8\xA5\xE0\xB8\xB2\xE0\xB8\x84\xE0\xB8\xA1 2564"), std::string::npos) << text;
    EXPECT_NE(text.find("\xE0\xB8\x99\xE0\xB8\xB1\xE0\xB8\x94\xE0\xB8\x84\xE0\xB8\xA3\xE0\xB8\xB1\xE0\xB9\x89\xE0\xB8\x87"
                        "\xE0\xB8\x95\xE0\xB9\x88\xE0\xB8\xAD\xE0\xB9\x84\xE0\xB8\x9B"), std::string::npos) << text;
    // If the two letters were drawn as one ligature glyph, the extracted text could hold a single
    // ligature character, and this plain ASCII search would fail.
    EXPECT_NE(text.find("Pfizer"), std::string::npos) << text;  // no "fi" ligature
    // U+E000..U+F8FF is the Unicode private-use area. Some Thai fonts keep shifted mark glyphs
    // there, so any such code point means a glyph was extracted as a presentation form instead of
    // the character that was printed.
    for (char32_t c : Utf8ToU32(text)) EXPECT_FALSE(c >= 0xE000 && c <= 0xF8FF) << std::hex << unsigned(c);
}

}  // namespace
}  // namespace jw::report

namespace jw::report {
namespace {

// Names with every tone mark, above vowels, below vowels, SARA AM and the consonants whose marks
// fonts move (ป ฝ ฟ shift marks left; ญ ฐ lose their lower part above SARA U).
const char* const kToneNames[] = {
    "ป่า ป้า ป๊า ป๋า", "นางฝั่งฟ้า ฟื้นฟู", "ญาติ ฐิติ ฎีกา ฏุ ญุ ฐู", "กุ้ง น้ำ ก้ำ ปั๊ม",
    "เปี๊ยก ก๋วยเตี๋ยว", "สมศักดิ์ ฤทธิ์ ก็ ฟ้อน", "นายบ้าน ใจดี 1234567890123", "ปิ่น ฝื่น ปั่น ฟั้น",
};

// For each of six face names, lays the eight names out one per row on a single page, writes the
// PDF, and requires pdftotext to return exactly those names as lines, in order and nothing else.
TEST(ReportPdf, ThaiReadsBackExactlyInEveryThaiFace) {
    QTemporaryDir dir;
    for (const char* face : {"Angsana New", "Cordia New", "Browallia New", "TH SarabunPSK", "Tahoma", "Sawasdee"}) {
        Document doc;
        // 210000 x 297000 is A4 in thousandths of a millimetre, the unit of every Box and Mm here.
        Page page{210000, 297000, {}};
        Mm y = 10000;
        for (const char* name : kToneNames) {
            TextItem t;
            // Each box starts at x 10 mm and is 150 mm wide and 9 mm tall. y steps 12 mm, so rows
            // never overlap: the first is at 10 mm and the eighth at 94 mm.
            t.box = Box{10000, y, 150000, 9000};
            t.text = name;
            t.font.name = face;
            t.font.size = 16;
            page.items.push_back(t);
            y += 12000;
        }
        doc.pages.push_back(page);
        std::string path = dir.filePath("names.pdf").toStdString();
        WritePdf(doc, path);
        // The names in their order, each a line as it stands, nothing else.
        std::istringstream lines(PdfText(path));
        std::vector<std::string> got, want(std::begin(kToneNames), std::end(kToneNames));
        // pdftotext ends a page with a form feed and may leave blank lines between rows. Both are
        // skipped so that only item texts are compared.
        for (std::string l; std::getline(lines, l);)
            if (!l.empty() && l != "\f") got.push_back(l);
        // Streaming the face name tells which of the six faces failed.
        EXPECT_EQ(got, want) << face;
    }
}

// 300 rows, 150 in North then 150 in South, fill at least six pages. The file must have as many
// pages as the Document, every page must carry its own "Page i of N", and the grand total and the
// last row must appear.
TEST(ReportPdf, ListReportPagesAndPageNofMInTheFile) {
    QTemporaryDir dir;
    Report r;
    r.LoadFromStream(Fixture("list.rtm"));
    Packet p = MakePacket({"clinic", "hn", "name", "amount"}, {});
    for (int i = 0; i < 300; ++i)
        p.rows.push_back({Value(i < 150 ? "North" : "South"), Value("HN" + std::to_string(i)), Value("P"), Value(1.5)});
    r.Pipelines().Find("DBPipeline")->SetData(p);
    Document doc = r.Generate();
    const int pages = int(doc.pages.size());
    ASSERT_GE(pages, 6);
    std::string path = dir.filePath("list.pdf").toStdString();
    WritePdf(doc, path);
    // PdfPages reads pdfinfo, so this compares the pages the writer produced with those generated.
    EXPECT_EQ(test::PdfPages(path), pages);
    std::string text = PdfText(path);
    // pages is the final count of the Document, so each footer must already show the last page
    // number, including the footers on the first pages.
    for (int i = 1; i <= pages; ++i)
        EXPECT_NE(text.find("Page " + std::to_string(i) + " of " + std::to_string(pages)), std::string::npos) << i;
    EXPECT_NE(text.find("450.00"), std::string::npos);  // the grand total
    // HN299 is the last row, so nothing at the end of the data was dropped.
    EXPECT_NE(text.find("HN299"), std::string::npos);
}

// The parent folder does not exist, so the write must raise ReportError rather than return as if
// it had succeeded.
TEST(ReportPdf, AFileThatCannotBeWrittenIsAnError) {
    Document doc;
    doc.pages.push_back(Page{210000, 297000, {}});
    EXPECT_THROW(WritePdf(doc, "/nonexistent-folder/x/report.pdf"), ReportError);
}

}  // namespace
}  // namespace jw::report

namespace jw::report {
namespace {

// Generates one stretching memo, 30 mm wide, over a long Thai address, using a Qt measurer so
// wrapping uses real glyph widths. Each line must fit the width and must not split a syllable. The
// lines together must give back the text, and the first line must end at a word boundary.
TEST(ReportFonts, ThaiMemoWrapsAtWordsWithinItsWidth) {
    // โรงพยาบาลส่งเสริมสุขภาพตำบลบ้านหนองบัว อำเภอเมือง
    const std::string text =
        "\xE0\xB9\x82\xE0\xB8\xA3\xE0\xB8\x87\xE0\xB8\x9E\xE0\xB8\xA2\xE0\xB8\xB2\xE0\xB8\x9A\xE0\xB8\xB2\xE0\xB8\xA5"
        "\xE0\xB8\xAA\xE0\xB9\x88\xE0\xB8\x87\xE0\xB9\x80\xE0\xB8\xAA\xE0\xB8\xA3\xE0\xB8\xB4\xE0\xB8\xA1"
        "\xE0\xB8\xAA\xE0\xB8\xB8\xE0\xB8\x82\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\x9E\xE0\xB8\x95\xE0\xB8\xB3\xE0\xB8\x9A\xE0\xB8\xA5"
        "\xE0\xB8\x9A\xE0\xB9\x89\xE0\xB8\xB2\xE0\xB8\x99\xE0\xB8\xAB\xE0\xB8\x99\xE0\xB8\xAD\xE0\xB8\x87\xE0\xB8\x9A\xE0\xB8\xB1\xE0\xB8\xA7"
        " \xE0\xB8\xAD\xE0\xB8\xB3\xE0\xB9\x80\xE0\xB8\xA0\xE0\xB8\xAD\xE0\xB9\x80\xE0\xB8\xA1\xE0\xB8\xB7\xE0\xB8\xAD\xE0\xB8\x87";
    // mmWidth 30000 is 30 mm, in the same thousandths as the page boxes. Stretch lets the memo
    // grow to as many lines as wrapping needs.
    std::string body = "    object ppDBMemo1: TppDBMemo\n      DataField = 'addr'\n      Stretch = True\n"
                       "      Font.Name = 'Angsana New'\n      Font.Size = 16\n      mmWidth = 30000\n      mmHeight = 7000\n    end\n";
    Report r;
    r.LoadFromStream(test::ReportText(body));
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"addr"}, {{Value(text)}}));
    QtTextMeasurer m;
    Document doc = r.Generate(&m);
    std::vector<std::string> lines = test::PageTexts(doc, 1);
    // The address is far wider than 30 mm, so it must wrap at least twice. The checks below index
    // lines[0].
    ASSERT_GE(lines.size(), 3u);
    std::string joined;
    for (const auto& l : lines) {
        // The width is measured with the same measurer and font that generation used, against the
        // 30000 box width.
        EXPECT_LE(m.TextWidth(FontSpec{"Angsana New", 16}, l), 30000) << l;
        char32_t first = Utf8ToU32(l).front();
        // U+0E31 and U+0E34..U+0E3A are the above and below vowels, and U+0E47..U+0E4E the tone
        // marks and other signs. A line starting with one would leave a mark with no base
        // consonant.
        EXPECT_FALSE(first == 0x0E31 || (first >= 0x0E34 && first <= 0x0E3A) || (first >= 0x0E47 && first <= 0x0E4E)) << l;
        // Never inside a syllable: no line begins with a following vowel or ends on a leading one.
        EXPECT_FALSE(first == 0x0E30 || first == 0x0E32 || first == 0x0E33 || first == 0x0E45) << l;
        char32_t last = Utf8ToU32(l).back();
        EXPECT_FALSE(last >= 0x0E40 && last <= 0x0E44) << l;
        joined += l;
    }
    // Blanks are removed on both sides because a break may drop the space at the break. Every
    // other character must survive, in order.
    EXPECT_EQ(StringReplaceAll(joined, " ", ""), StringReplaceAll(text, " ", ""));
    // Whole words: the first line ends where a word ends (โรงพยาบาล... is not cut inside a word).
    std::vector<std::size_t> bps = m.BreakPoints(text);
    // BreakPoints are compared with lines[0].size(), a byte count, so the first line's length in
    // bytes must be one of the offsets where a word may end.
    EXPECT_NE(std::find(bps.begin(), bps.end(), lines[0].size()), bps.end()) << lines[0];
}

// The font map: each Windows name of the templates, the installed face it is drawn with, and the
// ratio of that face's digit width (at its size scale) to the Windows face's, as measured here.
// A ratio outside 0.92..1.08 is corrected by a horizontal stretch.
TEST(ReportFonts, WindowsNamesMapToTheNearestInstalledFaceAtTheirWidths) {
    // One row of the map: the template font name, the family ChooseFace must pick and that must
    // actually be drawn, and the expected MeasuredDigitRatio (checked within 0.01).
    struct Row {
        const char* name;
        const char* face;
        double ratio;
    } const table[] = {
        {"Angsana New", "Kinnari", 1.00},     {"Cordia New", "Umpush", 1.00},
        {"Browallia New", "Garuda", 1.00},    {"TH SarabunPSK", "Laksaman", 1.00},
        {"Tahoma", "Loma", 1.02},             {"MS Sans Serif", "Loma", 1.00},
        {"Arial", "Nimbus Sans", 1.00},       {"Times New Roman", "Nimbus Roman", 1.00},
        {"Courier New", "Nimbus Mono PS", 1.00}, {"Verdana", "DejaVu Sans", 1.00},
    };
    QtTextMeasurer m;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Scans the whole WindowsFaces table; if a name appears twice, the last entry wins. A name
        // missing from the table fails this row.
        const WindowsFace* wf = nullptr;
        for (const auto& f : WindowsFaces())
            if (std::string(f.name) == row.name) wf = &f;
        ASSERT_NE(wf, nullptr);
        // The choice gives both the family and the stretch percentage printed below.
        const FaceChoice choice = ChooseFace(row.name);
        EXPECT_EQ(choice.family, row.face);
        FontSpec spec;
        spec.name = row.name;
        spec.size = 16;
        // The face is installed and drawn ("Nimbus Sans [urw]" when two foundries have it).
        EXPECT_EQ(QFontInfo(ToQFont(spec)).family().toStdString().rfind(row.face, 0), 0u) << QFontInfo(ToQFont(spec)).family().toStdString();
        const double ratio = MeasuredDigitRatio(*wf);
        // Printed on every run, so the measured ratios and stretches can be read from the test log
        // even when all checks pass.
        std::fprintf(stderr, "font map: %-16s -> %-15s size x%.2f  digit ratio %.3f  stretch %d%%\n", row.name, row.face,
                     wf->sizeScale, ratio, choice.stretch);
        EXPECT_NEAR(ratio, row.ratio, 0.01);
        // A 13-digit citizen id in a box the Windows face fills exactly holds its text, within 8%.
        const double windowsMm = 13 * wf->digitEm * spec.size * 25.4 / 72.0;
        // TextWidth is in thousandths of a millimetre, hence the division by 1000.
        const double drawnMm = m.TextWidth(spec, "1234567890123") / 1000.0;
        EXPECT_NEAR(drawnMm / windowsMm, 1.0, 0.08) << drawnMm << " mm for " << windowsMm << " mm";
    }
}

// Puts a Thai name followed by thirty W's in a 30 mm box at x 10 mm, clipped to the box's size.
// The page is rendered at 150 dpi and the test counts non-white pixels right of 40 mm, the box's
// right edge.
TEST(ReportFonts, ALongNameIsCutAtItsBoxNotPrintedOverItsNeighbour) {
    Page page{100000, 30000, {}};
    TextItem t;
    t.box = Box{10000, 5000, 30000, 8000};
    t.text = "\xE0\xB8\x99\xE0\xB8\xB2\xE0\xB8\xA2\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2 "
             "\xE0\xB9\x83\xE0\xB8\x88\xE0\xB8\x94\xE0\xB8\xB5 WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
    t.font.name = "Angsana New";
    t.font.size = 16;
    t.clipped = true;
    t.clip = Box{0, 0, 30000, 8000};
    page.items.push_back(t);
    auto inkRightOf = [&](const Page& pg, double xMm) {
        // 100 mm at 150 dpi is 100 / 25.4 x 150 ≈ 590 pixels wide, and 30 mm is about 177 pixels
        // high. The dots per metre make the image report the same 150 dpi that the pixel
        // conversion below assumes.
        QImage img(int(100 / 25.4 * 150), int(30 / 25.4 * 150), QImage::Format_RGB32);
        img.setDotsPerMeterX(int(150 / 0.0254 + 0.5));
        img.setDotsPerMeterY(int(150 / 0.0254 + 0.5));
        img.fill(Qt::white);
        {
            QPainter p(&img);
            RenderPage(p, pg);
        }
        int ink = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = int(xMm / 25.4 * 150) + 1; x < img.width(); ++x) ink += img.pixel(x, y) != qRgb(255, 255, 255);
        return ink;
    };
    EXPECT_EQ(inkRightOf(page, 40), 0);
    // The item is held in a variant, and std::get reaches the TextItem. Rendering again unclipped
    // shows the zero above came from clipping and not from text that happened to fit.
    std::get<TextItem>(page.items[0]).clipped = false;
    EXPECT_GT(inkRightOf(page, 40), 0);  // the same text unclipped runs on
}

// A 4x4 red PNG is drawn into a 20 mm square at (10, 10) mm, and a Code 128 barcode of "12345"
// into a 40 x 20 mm box at (50, 10) mm, at 200 dpi. The image must fill its box with red, the
// margin must stay white, and a row through the barcode must show both bars and gaps.
TEST(ReportRender, ImagesAndBarcodesReachThePixels) {
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    red.save(&buf, "PNG");
    Page page{100000, 50000, {}};
    // The PNG is held as encoded bytes behind a shared pointer to const, so the image is decoded
    // at render time.
    page.items.push_back(ImageItem{Box{10000, 10000, 20000, 20000}, std::make_shared<const std::string>(png.toStdString()), true, false, false});
    Component bc;
    bc.name = "bc";
    bc.barcodeType = "bcCode128";
    bc.printHumanReadable = false;
    std::vector<PageItem> bars;
    AppendBarcode(bars, bc, "12345", Box{50000, 10000, 40000, 20000});
    for (auto& b : bars) page.items.push_back(b);
    QImage img(int(100 / 25.4 * 200), int(50 / 25.4 * 200), QImage::Format_RGB32);
    const int dpm = int(200 / 0.0254 + 0.5);
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        RenderPage(p, page);
    }
    auto px = [&](double xMm, double yMm) { return QColor(img.pixel(int(xMm / 25.4 * 200), int(yMm / 25.4 * 200))); };
    // (20, 20) mm is the middle of the image's 10..30 mm square; (5, 5) mm lies outside every
    // item.
    EXPECT_EQ(px(20, 20), QColor(Qt::red));
    EXPECT_EQ(px(5, 5), QColor(Qt::white));
    int dark = 0, light = 0;
    // Samples every 0.1 mm along y = 20 mm from 50.5 mm to just under 90 mm, about 395 points. A
    // value under 100 counts as a bar, so more than 50 of each kind means the row is neither blank
    // nor solid.
    for (double x = 50.5; x < 90; x += 0.1) (px(x, 20).value() < 100 ? dark : light)++;
    EXPECT_GT(dark, 50);
    EXPECT_GT(light, 50);
}

}  // namespace
}  // namespace jw::report

// Images, shapes, regions, lines, system variables, group page breaks and the code module's
// stored forms.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "platform/core/codec.h"
#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/dfm/dfm.h"
#include "report_test_util.h"

namespace jw::report {
namespace {

using test::AllTexts;
using test::FindText;
using test::Fixture;
using test::MakePacket;
using test::PageTexts;
using test::ReportText;

// Encodes a 4x4 image filled with one colour as PNG bytes, so image items can be compared byte for
// byte with what was embedded in the report.
std::string Png(QColor c) {
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(c);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes.toStdString();
}

// Property blocks in braces, such as Picture.Data and ProgramStream below, take their bytes as hex
// text.
std::string Hex(const std::string& bytes) { return HexText(bytes); }

// Collects pointers to the page items that hold alternative T, in the order the page lists them,
// so tests can index them by emission order; the pointers live only as long as the page.
template <class T>
std::vector<const T*> ItemsOf(const Page& p) {
    std::vector<const T*> out;
    for (const auto& it : p.items)
        if (auto* x = std::get_if<T>(&it)) out.push_back(x);
    return out;
}

TEST(ReportComponents, ImagesShapesRegionsAndLines) {
    const std::string png = Png(Qt::red);
    // The stored picture is a length byte (9, the length of "TPngImage"), then the class name,
    // then the raw PNG; images[0] must come out as the PNG alone, so the loader has to strip this
    // prefix.
    const std::string stored = std::string("\x09TPngImage", 10) + png;  // as TPicture stores it
    std::string bmpBody = "BMfakebitmap";
    // A TBitmap picture carries a 4-byte size between the class name and the body; images[1] must
    // come out as the body alone, without the name or the size.
    std::string sized = std::string("\x07TBitmap", 8);
    std::uint32_t n = std::uint32_t(bmpBody.size());
    // Writes the size low byte first: the 12-byte "BMfakebitmap" gives 0C 00 00 00.
    for (int i = 0; i < 4; ++i) sized += char((n >> (8 * i)) & 0xFF);
    sized += bmpBody;
    // One detail band, left to right by mmLeft: two stored pictures, a picture bound to field
    // 'photo', an ellipse, a region named Box that holds a label, and a line at the bottom of its
    // box; all positions are thousandths of a millimetre.
    std::string body =
        "    object ppImage1: TppImage\n      Picture.Data = {" + Hex(stored) + "}\n      Stretch = True\n"
        "      mmLeft = 0\n      mmWidth = 10000\n      mmHeight = 10000\n    end\n"
        "    object ppImage2: TppImage\n      Picture.Data = {" + Hex(sized) + "}\n"
        "      mmLeft = 12000\n      mmWidth = 10000\n      mmHeight = 10000\n    end\n"
        "    object ppDBImage1: TppDBImage\n      DataField = 'photo'\n      mmLeft = 24000\n      mmWidth = 10000\n      mmHeight = 10000\n    end\n"
        "    object ppShape1: TppShape\n      Shape = stEllipse\n      Brush.Color = clRed\n      Pen.Color = clBlue\n      Pen.Width = 2\n"
        "      mmLeft = 36000\n      mmWidth = 10000\n      mmHeight = 8000\n    end\n"
        "    object ppRegion1: TppRegion\n      UserName = 'Box'\n      Brush.Style = bsClear\n"
        "      mmLeft = 50000\n      mmWidth = 40000\n      mmHeight = 9000\n"
        "      object ppLabel1: TppLabel\n        Caption = 'inside'\n        mmLeft = 51000\n        mmTop = 1000\n        mmWidth = 30000\n        mmHeight = 5000\n      end\n"
        "    end\n"
        "    object ppLine1: TppLine\n      Position = lpBottom\n      Weight = 2\n      Pen.Color = $000000FF\n"
        "      mmLeft = 100000\n      mmTop = 0\n      mmWidth = 50000\n      mmHeight = 9000\n    end\n";
    // Report code shows the region only on the first record, and the label inside it goes with it;
    // the text and rectangle counts below depend on that.
    std::string code =
        "  object raCodeModule1: TraCodeModule\n    Source.Strings = (\n"
        "      'procedure DetailBeforePrint;'\n      'begin'\n"
        "      '  Box.Visible := DBPipeline.RecNo = 1;'\n      'end;')\n  end\n";
    Report r;
    r.LoadFromStream(ReportText(body, code));
    // Two records: the first holds the PNG in 'photo', the second a null value, so the data-bound
    // picture yields an image only on row 1.
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"photo"}, {{Value(Bytes{png})}, {Value()}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    ASSERT_EQ(doc.pages.size(), 1u);
    auto images = ItemsOf<ImageItem>(doc.pages[0]);
    ASSERT_EQ(images.size(), 5u);  // two pictures per row, the photo on the first row only
    EXPECT_EQ(*images[0]->bytes, png);
    EXPECT_TRUE(images[0]->stretch);
    EXPECT_EQ(*images[1]->bytes, bmpBody);
    EXPECT_EQ(*images[2]->bytes, png);
    // Item boxes are in page coordinates: the 10 mm margin plus the component's mmLeft.
    EXPECT_EQ(images[2]->box.x, 10000 + 24000);
    auto rects = ItemsOf<RectItem>(doc.pages[0]);
    // Row 1: ellipse, region, the label's background; row 2: ellipse only (region hidden).
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_EQ(rects[0]->shape, ShapeType::Ellipse);
    // Named colours come out as 0xRRGGBB values: clRed 0xFF0000, clBlue 0x0000FF.
    EXPECT_EQ(rects[0]->brushColor, 0xFF0000u);
    EXPECT_EQ(rects[0]->penColor, 0x0000FFu);
    EXPECT_DOUBLE_EQ(rects[0]->penWidth, 2);
    // rects[1] is the region; Brush.Style = bsClear is carried as the brushClear flag rather than
    // as a colour.
    EXPECT_TRUE(rects[1]->brushClear);
    // Only one text appears: the label prints on row 1 and is dropped on row 2 together with its
    // hidden region.
    EXPECT_EQ(AllTexts(doc), (std::vector<std::string>{"inside"}));
    // The label's mmLeft counts from the band, not from the region: the region's 50000 is not
    // added.
    EXPECT_EQ(FindText(doc, "inside").item->box.x, 10000 + 51000);
    auto lines = ItemsOf<LineItem>(doc.pages[0]);
    ASSERT_EQ(lines.size(), 2u);
    // lpBottom puts the line on the bottom edge of its 9 mm box: top margin 10000 plus mmHeight
    // 9000.
    EXPECT_EQ(lines[0]->y1, 10000 + 9000);
    EXPECT_EQ(lines[0]->y2, lines[0]->y1);
    EXPECT_EQ(lines[0]->x2 - lines[0]->x1, 50000);
    EXPECT_EQ(lines[0]->color, 0xFF0000u);  // $000000FF is red in the platform's BGR order
    // The second row's line sits one 10 mm detail row lower.
    EXPECT_EQ(lines[1]->y1 - lines[0]->y1, 10000);
}

TEST(ReportComponents, SystemVariablesAndVariablesSetByCode) {
    // Each detail row prints the print date as a year, the page count, the page number, an integer
    // variable V and a label L; report code sets both V and L's caption.
    std::string body =
        "    object ppSystemVariable1: TppSystemVariable\n      VarType = vtPrintDateTime\n      DisplayFormat = 'yyyy'\n"
        "      mmWidth = 20000\n      mmHeight = 5000\n    end\n"
        "    object ppSystemVariable2: TppSystemVariable\n      VarType = vtPageCount\n      mmLeft = 30000\n      mmWidth = 20000\n      mmHeight = 5000\n    end\n"
        "    object ppSystemVariable3: TppSystemVariable\n      VarType = vtPageNo\n      mmLeft = 60000\n      mmWidth = 20000\n      mmHeight = 5000\n    end\n"
        "    object ppVariable1: TppVariable\n      UserName = 'V'\n      DataType = dtInteger\n      mmLeft = 90000\n      mmWidth = 20000\n      mmHeight = 5000\n    end\n"
        "    object ppLabel1: TppLabel\n      UserName = 'L'\n      mmLeft = 120000\n      mmWidth = 20000\n      mmHeight = 5000\n    end\n";
    std::string code =
        "  object raCodeModule1: TraCodeModule\n    Source.Strings = (\n"
        "      'procedure DetailBeforePrint;'\n      'begin'\n"
        "      '  V.Value := V.Value + 10;'\n      '  L.Caption := ''p'' + IntToStr(Report.PageNo);'\n      'end;')\n  end\n";
    Report r;
    // A 50 mm paper height leaves a 30 mm body after the margins, so the five rows need two pages.
    r.LoadFromStream(ReportText(body, code, "  PrinterSetup.mmPaperHeight = 50000\n"));
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"x"}, {{Value(1)}, {Value(2)}, {Value(3)}, {Value(4)}, {Value(5)}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    // 30 mm of body: 3 rows of 10 mm a page.
    ASSERT_EQ(doc.pages.size(), 2u);
    // The expected year uses the same 'yyyy' format as the component.
    std::string year = FormatDateTime("yyyy", Now());
    // V starts at 0 and gains 10 on each detail row without resetting at the page break, so it
    // reads 10 to 50. Page 1 already shows the total page count, 2.
    EXPECT_EQ(PageTexts(doc, 1), (std::vector<std::string>{year, "2", "1", "10", "p1", year, "2", "1", "20", "p1",
                                                           year, "2", "1", "30", "p1"}));
    EXPECT_EQ(PageTexts(doc, 2), (std::vector<std::string>{year, "2", "2", "40", "p2", year, "2", "2", "50", "p2"}));
}

TEST(ReportComponents, GroupWithNewPageStartsEachGroupOnAPage) {
    // NewPage is inserted right after the clinic group's BreakName; with clinics A, A, B, C this
    // must give one page per clinic, three in all.
    std::string t = Fixture("list.rtm");
    t = StringReplaceAll(t, "    BreakName = 'clinic'\n", "    BreakName = 'clinic'\n    NewPage = True\n");
    Report r;
    r.LoadFromStream(t);
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"clinic", "hn", "name", "amount"},
        {{Value("A"), Value("1"), Value("n"), Value(1)}, {Value("A"), Value("2"), Value("n"), Value(1)},
         {Value("B"), Value("3"), Value("n"), Value(1)}, {Value("C"), Value("4"), Value("n"), Value(1)}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    ASSERT_EQ(doc.pages.size(), 3u);
    EXPECT_EQ(FindText(doc, "A").page, 1);
    EXPECT_EQ(FindText(doc, "B").page, 2);
    EXPECT_EQ(FindText(doc, "C").page, 3);
    // The footer's page count follows the forced breaks, so the last page reads "Page 3 of 3".
    EXPECT_EQ(FindText(doc, "Page 3 of 3").page, 3);
}

TEST(ReportComponents, CodeModuleStoredAsAProgramStreamOrAsText) {
    // A program stream: a component stream whose objects carry the handlers' sources.
    dfm::Object prog;
    // The root of the binary stream is a program list with one event-handler child per procedure;
    // each child carries its source in a Source string property.
    prog.className = "TraProgramList";
    // The first handler's name begins with the label's UserName 'L' and sets its text; the second
    // is an empty after-print handler that must load without effect.
    for (const char* src : {"procedure LOnGetText(var Text: String);\nbegin\n  Text := 'from stream';\nend;\n",
                            "procedure DetailAfterPrint;\nbegin\nend;\n"}) {
        dfm::Object o;
        o.className = "TraEventHandler";
        o.props.push_back({"Source", dfm::Value::String(src)});
        prog.children.push_back(o);
    }
    std::string label = "    object ppLabel1: TppLabel\n      UserName = 'L'\n      mmWidth = 20000\n      mmHeight = 5000\n    end\n";
    // Each case stores the program in ProgramStream a different way. The wanted text is UTF-8, so
    // the code page 874 case also checks that the source text is converted to UTF-8 on load.
    struct Case {
        const char* what;
        std::string program;
        std::string want;
    } cases[] = {
        {"binary component stream", dfm::WriteBinaryStream(prog), "from stream"},
        {"source text in code page 874",
         Utf8ToCp874("procedure LOnGetText(var Text: String);\nbegin\n  Text := '\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A';\nend;\n"),
         "\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The program bytes are embedded as a hex block, like Picture.Data.
        std::string code = "  object raCodeModule1: TraCodeModule\n    ProgramStream = {" + HexText(c.program) + "}\n  end\n";
        Report r;
        r.LoadFromStream(ReportText(label, code));
        r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"x"}, {{Value(1)}}));
        FixedMeasurer m;
        Document doc = r.Generate(&m);
        // The label has no Caption, so its only text is the one the handler sets.
        EXPECT_EQ(AllTexts(doc), (std::vector<std::string>{c.want}));
    }
    // A program that is neither is a load error, not a report without its code.
    Report r;
    // Four bytes that are neither a component stream nor source text.
    std::string code = "  object raCodeModule1: TraCodeModule\n    ProgramStream = {00010203}\n  end\n";
    EXPECT_THROW(r.LoadFromStream(ReportText(label, code)), ReportError);
}

}  // namespace
}  // namespace jw::report

namespace jw::report {
namespace {

TEST(ReportComponents, HeaderAndFooterOnFirstAndLastPage) {
    // The header is turned off for the first page and the footer for the last, each by inserting a
    // property right after its band's object line.
    std::string t = test::Fixture("list.rtm");
    t = StringReplaceAll(t, "  object ppHeaderBand1: TppHeaderBand\n", "  object ppHeaderBand1: TppHeaderBand\n    PrintOnFirstPage = False\n");
    t = StringReplaceAll(t, "  object ppFooterBand1: TppFooterBand\n", "  object ppFooterBand1: TppFooterBand\n    PrintOnLastPage = False\n");
    Report r;
    r.LoadFromStream(t);
    Packet p = test::MakePacket({"clinic", "hn", "name", "amount"}, {});
    // 120 rows of one clinic give at least three pages, so a middle page carries both header and
    // footer.
    for (int i = 0; i < 120; ++i) p.rows.push_back({Value("A"), Value("HN" + std::to_string(i)), Value("n"), Value(1)});
    r.Pipelines().Find("DBPipeline")->SetData(p);
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    const int pages = int(doc.pages.size());
    ASSERT_GE(pages, 3);
    // The header's title text first appears on page 2.
    EXPECT_EQ(test::FindText(doc, "Clinic list").page, 2);
    // With no header on page 1, that page opens with the group header text 'A'.
    EXPECT_EQ(test::PageTexts(doc, 1).front(), "A");  // the group header opens page 1
    EXPECT_EQ(test::FindText(doc, "Page 1 of " + std::to_string(pages)).page, 1);
    const std::string last = "Page " + std::to_string(pages) + " of " + std::to_string(pages);
    // FindText reports page 0 when the text is absent; the last page has no footer, so its "Page N
    // of N" is never printed.
    EXPECT_EQ(test::FindText(doc, last).page, 0);
}

}  // namespace
}  // namespace jw::report

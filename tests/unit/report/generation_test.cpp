// Generation with fixed metrics: pages, groups, calcs, page numbers, subreports, stretch.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "platform/core/strings.h"
#include "platform/report/generator.h"
#include "report_test_util.h"

namespace jw::report {
namespace {

using test::AllTexts;
using test::FindText;
using test::Found;
using test::Fixture;
using test::MakePacket;
using test::PageTexts;
using test::ReportText;

// Formats a value as the fixture's money fields are expected to print it: two decimals, with a
// comma after every third digit left of the point. The loop copies digits from the point leftwards
// and inserts a comma after each third one, unless it is the first digit or follows a minus sign.
// For example, 6187.5 becomes "6,187.50", and -123 stays "-123.00".
std::string Money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf, out;
    auto dot = s.find('.');
    int n = 0;
    for (std::size_t i = dot; i-- > 0;) {
        out.insert(out.begin(), s[i]);
        if (++n % 3 == 0 && i > 0 && s[i - 1] != '-') out.insert(out.begin(), ',');
    }
    return out + s.substr(dot);
}

// Renders i * 1.25 with two decimals (3 gives "3.75"), used as the Decimal text of an amount.
std::string FormatFixedForTest(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", i * 1.25);
    return buf;
}

// 3 clinics of different sizes; amounts i * 1.25.
Packet ListData(int rows) {
    Packet p = MakePacket({"clinic", "hn", "name", "amount"}, {});
    for (int i = 0; i < rows; ++i) {
        // For 200 rows, Clinic A is rows 0 to 99, Clinic B rows 100 to 149 and Clinic C rows 150
        // to 199; HNs start at 10000 so that they keep row order.
        std::string clinic = i < rows / 2 ? "Clinic A" : i < rows * 3 / 4 ? "Clinic B" : "Clinic C";
        p.rows.push_back({Value(clinic), Value("HN" + std::to_string(10000 + i)), Value("Patient " + std::to_string(i)),
                          Value(Decimal{FormatFixedForTest(i)})});
    }
    return p;
}

TEST(ReportGeneration, ListPagesGroupsCalcsAndPageNofM) {
    Report r;
    r.LoadFromStream(Fixture("list.rtm"));
    const int rows = 200;
    r.Pipelines().Find("DBPipeline")->SetData(ListData(rows));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    const int pages = int(doc.pages.size());
    ASSERT_GE(pages, 4);
    EXPECT_EQ(doc.title, "Clinic list");
    // Top of the footer band: A4's 297 mm less the 10 mm bottom margin and the 10 mm footer, which
    // is 277000.
    const Mm footerTop = 297000 - 10000 - 10000;
    for (int p = 1; p <= pages; ++p) {
        SCOPED_TRACE(p);
        auto texts = PageTexts(doc, p);
        // Header first, "Page p of N" in the footer of every page.
        EXPECT_EQ(texts.front(), "Clinic list");
        Found f = FindText(doc, "Page " + std::to_string(p) + " of " + std::to_string(pages), p);
        EXPECT_EQ(f.page, p);
        EXPECT_GE(f.y, footerTop);
        // Nothing of the body runs into the footer.
        for (const auto& it : doc.pages[std::size_t(p - 1)].items)
            if (auto* t = std::get_if<TextItem>(&it); t && !StartsStr("Page ", t->text)) {
                EXPECT_LE(t->box.y + t->box.h, footerTop) << t->text;
            }
    }
    // Every row once, in order, and each page continues where the last one ended.
    std::vector<std::string> all = AllTexts(doc);
    // next counts HN texts; each must be the next row's HN, so a skipped, repeated or reordered
    // row fails.
    int next = 0;
    for (const auto& t : all)
        if (StartsStr("HN", t)) {
            EXPECT_EQ(t, "HN" + std::to_string(10000 + next++));
        }
    EXPECT_EQ(next, rows);
    // Group headers: once per clinic, and again at the top of a page the group continues on.
    for (int p = 2; p <= pages; ++p) {
        auto texts = PageTexts(doc, p);
        EXPECT_TRUE(texts[1] == "Clinic A" || texts[1] == "Clinic B" || texts[1] == "Clinic C") << p << " " << texts[1];
    }
    // Group totals right after the group's last row, the grand total and count in the summary.
    std::map<std::string, double> sums;
    // Expected sums are recomputed from the same generated data; Clinic A's is 1.25 x (0 + ... +
    // 99) = 6187.5, printed as "6,187.50".
    for (const auto& row : ListData(rows).rows) sums[row[0].asText()] += row[3].asFloat();
    std::vector<std::string> totals;
    // Clinic A's last row is HN10099. The text three places after it, past that row's other two
    // texts, is taken as the group total, and exactly one match is required.
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i] == "HN" + std::to_string(10000 + rows / 2 - 1)) totals.push_back(all[i + 3]);
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0], Money(sums["Clinic A"]));
    EXPECT_TRUE(FindText(doc, Money(sums["Clinic B"])).page > 0);
    EXPECT_TRUE(FindText(doc, Money(sums["Clinic C"])).page > 0);
    double grand = sums["Clinic A"] + sums["Clinic B"] + sums["Clinic C"];
    auto last = PageTexts(doc, pages);
    EXPECT_NE(std::find(last.begin(), last.end(), Money(grand)), last.end());
    // The summary's count prints the number of rows, "200".
    EXPECT_NE(std::find(last.begin(), last.end(), std::to_string(rows)), last.end());
    EXPECT_NE(std::find(last.begin(), last.end(), "Total"), last.end());
}

TEST(ReportGeneration, RowsPerPageFollowTheBandHeights) {
    // Body of A4 with 10 mm margins, 15 mm header and 10 mm footer: 252 mm; 5 mm rows, 6 mm
    // group header: 1 group header + 49 rows on the first page.
    Report r;
    r.LoadFromStream(Fixture("list.rtm"));
    Packet p = MakePacket({"clinic", "hn", "name", "amount"}, {});
    for (int i = 0; i < 60; ++i) p.rows.push_back({Value("X"), Value("HN" + std::to_string(i)), Value("n"), Value(1.0)});
    r.Pipelines().Find("DBPipeline")->SetData(p);
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    ASSERT_EQ(doc.pages.size(), 2u);
    // Below the 6 mm group header, 246 mm remain; they hold 49 rows of 5 mm (245 mm), HN0 to HN48.
    EXPECT_EQ(FindText(doc, "HN48").page, 1);
    EXPECT_EQ(FindText(doc, "HN49").page, 2);
    // Page 2 starts with the header, the reprinted group header, then the rows.
    EXPECT_EQ(FindText(doc, "HN49").y, 10000 + 15000 + 6000);
}

TEST(ReportGeneration, EmptyPipelinePrintsHeaderFooterAndSummaryOnOnePage) {
    Report r;
    r.LoadFromStream(Fixture("list.rtm"));
    FixedMeasurer m;
    // No data is set, so the pipeline is empty; the report must still produce one page with its
    // header, footer and summary.
    Document doc = r.Generate(&m);
    ASSERT_EQ(doc.pages.size(), 1u);
    EXPECT_EQ(FindText(doc, "Page 1 of 1").page, 1);
    EXPECT_EQ(FindText(doc, "0").page, 1);  // count of no rows
}

// Records each FillDrugs call as (hn, visit), so the test can check that report code ran once per
// master row, in order.
struct DrugFeed {
    std::vector<std::pair<std::string, std::int64_t>> calls;
};

TEST(ReportGeneration, SubreportPrintsItsPipelineAsReportCodeRefillsItPerMasterRow) {
    DrugFeed feed;
    FunctionRegistry reg;
    // Builds the detail packet for the given hn (2 drugs for A, 40 for B, none otherwise) and
    // loads it into the subreport's pipeline of the report being generated, which it reaches
    // through Report::Current().
    reg.Register("FillDrugs", "function FillDrugs(hn: string; visit: Integer): string;", "String",
                 [&feed](ParamList& p) {
                     std::string hn = p.GetParamValue(0).asText();
                     feed.calls.emplace_back(hn, p.GetParamValue(1).toInt());
                     int n = hn == "A" ? 2 : hn == "B" ? 40 : 0;
                     Packet d = MakePacket({"drug"}, {});
                     for (int i = 1; i <= n; ++i) d.rows.push_back({Value(hn + "-" + std::to_string(i))});
                     Report::Current()->Pipelines().Find("DBPipeLineLink1")->SetData(std::move(d));
                     p.SetParamValue(2, ScriptValue(""));
                 });
    Report r;
    r.SetFunctions(&reg);
    r.LoadFromStream(Fixture("master_detail.rtm"));
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"hn"}, {{Value("A")}, {Value("B")}, {Value("C")}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    // One call per master row, with visits 1, 2 and 3 in master order.
    EXPECT_EQ(feed.calls, (std::vector<std::pair<std::string, std::int64_t>>{{"A", 1}, {"B", 2}, {"C", 3}}));
    // In order: each master, its drugs, their count; nothing of another master in between.
    std::vector<std::string> body;
    // Drops the page header "Visits" and the "N of M" footer texts, leaving master, drug and count
    // texts.
    for (const auto& t : AllTexts(doc))
        if (t != "Visits" && t.find(" of ") == std::string::npos) body.push_back(t);
    // Each master is followed by its drugs and then the subreport's count; C has no drugs but
    // still prints a count of 0.
    std::vector<std::string> want{"A", "A-1", "A-2", "2", "B"};
    for (int i = 1; i <= 40; ++i) want.push_back("B-" + std::to_string(i));
    want.push_back("40");
    want.push_back("C");
    want.push_back("0");
    EXPECT_EQ(body, want);
    // B's drugs run over to the next page, below that page's header.
    const int pages = int(doc.pages.size());
    ASSERT_GE(pages, 2);
    Found b40 = FindText(doc, "B-40");
    // B's 40 drugs run past page 1, and the page they end on must still begin with the header.
    EXPECT_GT(b40.page, 1);
    EXPECT_EQ(PageTexts(doc, b40.page).front(), "Visits");
    // Every page carries its own "p of N" footer.
    for (int p = 1; p <= pages; ++p)
        EXPECT_EQ(FindText(doc, std::to_string(p) + " of " + std::to_string(pages), p).page, p);
    // A's drugs start at the subreport's place in the band (6 mm below the master row).
    Found a = FindText(doc, "A"), a1 = FindText(doc, "A-1");
    EXPECT_EQ(a1.y - a.y, 6000);
    // The master row after a subreport starts below the subreport's last row.
    Found a2 = FindText(doc, "A-2"), count = FindText(doc, "2"), b = FindText(doc, "B");
    // Subreport rows are 5 mm: the count follows A-2 directly, and the next master starts at least
    // 5 mm below the count.
    EXPECT_EQ(count.y, a2.y + 5000);
    EXPECT_GE(b.y, count.y + 5000);
}

TEST(ReportGeneration, MemoStretchesTheBandAndShiftsWhatIsBelowIt) {
    // Fixed metrics at 10 pt: 5 pt per character (1764 thousandths), lines of 12 pt (4233).
    std::string body =
        "    object ppMemo1: TppMemo\n      Lines.Strings = (\n        'aaaa bbbb cccc dddd eeee')\n"
        "      Stretch = True\n      Font.Size = 10\n      mmLeft = 0\n      mmTop = 0\n"
        "      mmWidth = 18000\n      mmHeight = 5000\n    end\n"
        "    object ppLabel1: TppLabel\n      Caption = 'below'\n      ShiftRelativeTo = ppMemo1\n"
        "      Font.Size = 10\n      mmLeft = 0\n      mmTop = 6000\n      mmWidth = 30000\n      mmHeight = 4000\n    end\n"
        "    object ppLine1: TppLine\n      StretchWithParent = True\n      Position = lpLeft\n"
        "      mmLeft = 100000\n      mmTop = 0\n      mmWidth = 1000\n      mmHeight = 10000\n    end\n"
        "    object ppLabel2: TppLabel\n      Caption = 'bottom'\n      ShiftWithParent = True\n"
        "      Font.Size = 10\n      mmLeft = 50000\n      mmTop = 9000\n      mmWidth = 30000\n      mmHeight = 1000\n    end\n";
    // The band holds a 5 mm memo that stretches, a label shifted relative to it, a vertical line
    // that stretches with the band, and a label that shifts with the band.
    Report r;
    r.LoadFromStream(ReportText(body));
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"x"}, {{Value(1)}, {Value(2)}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    // 18 mm holds two words of 4 characters and a blank (9 x 1764 = 15876); five words: 3 lines.
    Found l1 = FindText(doc, "aaaa bbbb"), l2 = FindText(doc, "cccc dddd"), l3 = FindText(doc, "eeee");
    ASSERT_EQ(l1.page, 1);
    // Wrapped lines are one line height apart, 4233 in fixed metrics.
    EXPECT_EQ(l2.y - l1.y, m.LineHeight(FontSpec{"Arial", 10}));
    EXPECT_EQ(l3.y - l2.y, l2.y - l1.y);
    const Mm lh = m.LineHeight(FontSpec{"Arial", 10});
    // The memo grows from 5 mm to three lines: 3 x 4233 - 5000 = 7699, so "below" moves from 6000
    // to 13699 under the memo's top.
    const Mm growth = 3 * lh - 5000;
    Found below = FindText(doc, "below");
    EXPECT_EQ(below.y - l1.y, 6000 + growth);
    // The band grew by as much as the memo outgrew it; the next row starts below.
    const Mm bandGrowth = 3 * lh - 10000 > 0 ? 3 * lh - 10000 : 0;
    Found bottom = FindText(doc, "bottom");
    EXPECT_EQ(bottom.y - l1.y, 9000 + bandGrowth);
    Found second = FindText(doc, "aaaa bbbb", 1);
    std::vector<Mm> firstLines;
    for (const auto& it : doc.pages[0].items)
        if (auto* t = std::get_if<TextItem>(&it); t && t->text == "aaaa bbbb") firstLines.push_back(t->box.y);
    ASSERT_EQ(firstLines.size(), 2u);
    // Each row's first memo line is collected. The rows are spaced by the larger of the 10 mm band
    // and the shifted label's bottom: 6000 + 7699 + 4000 = 17699.
    EXPECT_EQ(firstLines[1] - firstLines[0], std::max<Mm>(10000, 6000 + growth + 4000));
    (void)second;
    // The line stretched with the band.
    std::vector<const LineItem*> lines;
    for (const auto& it : doc.pages[0].items)
        if (auto* l = std::get_if<LineItem>(&it)) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u);
    // There is one line per row. The first spans the grown band: 10000 + 2699 = 12699.
    EXPECT_EQ(lines[0]->y2 - lines[0]->y1, 10000 + std::max<Mm>(bandGrowth, 0));
}

TEST(ReportGeneration, WordWrapKeepsThaiMarksWithTheirCharacter) {
    // No blanks: the text breaks between characters, never before an above or below mark.
    std::string thai = "\xE0\xB8\x81\xE0\xB8\xB4\xE0\xB8\x99\xE0\xB8\x82\xE0\xB9\x89\xE0\xB8\xB2\xE0\xB8\xA7";  // กินข้าว
    (void)thai;
    // The memo text is given as seven numeric character codes, with no blank between them.
    std::string body = "    object ppMemo1: TppMemo\n      Lines.Strings = (\n        #3585#3636#3609#3586#3657#3634#3623"
                       ")\n      Stretch = True\n      Font.Size = 10\n      mmWidth = 5000\n      mmHeight = 4000\n    end\n";
    Report r;
    r.LoadFromStream(ReportText(body));
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"x"}, {{Value(1)}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    std::vector<std::string> lines = PageTexts(doc, 1);
    // 5 mm holds 2 characters of 1.764 mm.
    EXPECT_EQ(lines, (std::vector<std::string>{"\xE0\xB8\x81\xE0\xB8\xB4\xE0\xB8\x99", "\xE0\xB8\x82\xE0\xB9\x89\xE0\xB8\xB2",
                                               "\xE0\xB8\xA7"}));
}

TEST(ReportGeneration, TextIsClippedToItsBoxUnlessItGrowsOrWraps) {
    struct Case {
        const char* what;
        const char* props;
        bool clipped;
    } cases[] = {
        {"plain label", "", true},
        {"auto size", "      AutoSize = True\n", false},
        {"word wrap", "      WordWrap = True\n", false},
        {"character wrap", "      CharWrap = True\n", false},
        {"stretch", "      Stretch = True\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A caption far wider than the 20 mm box; each case adds one sizing or wrapping property.
        std::string body = "    object ppLabel1: TppLabel\n      Caption = 'A name far longer than its box'\n" + std::string(c.props) +
                           "      mmLeft = 5000\n      mmTop = 1000\n      mmWidth = 20000\n      mmHeight = 5000\n    end\n";
        Report r;
        r.LoadFromStream(ReportText(body));
        r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"x"}, {{Value(1)}}));
        FixedMeasurer m;
        Document doc = r.Generate(&m);
        const TextItem* t = nullptr;
        // Only the first text item is checked; each report here prints a single label.
        for (const auto& it : doc.pages[0].items)
            if ((t = std::get_if<TextItem>(&it))) break;
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->clipped, c.clipped);
        if (c.clipped) {
            // The component's rectangle on the page: 10 mm margins.
            EXPECT_EQ(t->box.x + t->clip.x, 15000);
            EXPECT_EQ(t->box.y + t->clip.y, 11000);
            EXPECT_EQ(t->clip.w, 20000);
            EXPECT_GE(t->clip.h, 5000);
        }
    }
}

TEST(ReportGeneration, CharWrapBreaksAtCharactersAndLeadingSpacesTheLines) {
    // 10 pt characters of the fixed measurer are 1.764 mm: 7.1 mm holds four.
    struct Case {
        const char* what;
        std::string text;
        std::string props;
        std::vector<std::string> lines;
    } cases[] = {
        {"words broken", "'abcdef ghij'", "      CharWrap = True\n", {"abcd", "ef g", "hij"}},
        {"word wrap keeps words", "'abcdef ghij'", "      WordWrap = True\n", {"abcd", "ef", "ghij"}},
        // ดีมาเกือบ: no line ends on the leading vowel, none begins with a mark or SARA AA.
        {"Thai syllables", "#3604#3637#3617#3634#3648#3585#3639#3629#3610", "      CharWrap = True\n", {"\xE0\xB8\x94\xE0\xB8\xB5\xE0\xB8\xA1\xE0\xB8\xB2", "\xE0\xB9\x80\xE0\xB8\x81\xE0\xB8\xB7\xE0\xB8\xAD\xE0\xB8\x9A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Four characters of 1764 take 7056, under the 7100 width, and a fifth would need 8820.
        // Character wrap counts the blank as a character, giving "ef g". Word wrap breaks only the
        // overlong "abcdef" and moves "ghij" to its own line.
        std::string body = "    object ppMemo1: TppMemo\n      Lines.Strings = (\n        " + c.text + ")\n" + c.props +
                           "      WordWrap = False\n      Stretch = True\n      mmLeading = 2000\n      mmWidth = 7100\n      mmHeight = 4000\n    end\n";
        // When a case sets WordWrap itself, the default line is removed (23 characters with its
        // indent and newline), so the property is not given twice.
        if (c.props.find("WordWrap") != std::string::npos) body.replace(body.find("      WordWrap = False\n"), 23, "");
        Report r;
        r.LoadFromStream(ReportText(body));
        r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"x"}, {{Value(1)}}));
        FixedMeasurer m;
        Document doc = r.Generate(&m);
        EXPECT_EQ(PageTexts(doc, 1), c.lines);
        std::vector<Mm> ys;
        for (const auto& it : doc.pages[0].items)
            if (auto* t = std::get_if<TextItem>(&it)) ys.push_back(t->box.y);
        ASSERT_GE(ys.size(), 2u);
        EXPECT_EQ(ys[1] - ys[0], m.LineHeight(FontSpec{}) + 2000);  // mmLeading adds to the line height
    }
}

// Counts what the print asks of the fonts.
class CountingMeasurer : public FixedMeasurer {
public:
    // Call counts, keyed by the exact text passed in; each override forwards to the fixed metrics,
    // so the layout is unchanged.
    std::map<std::string, int> widths, breaks;
    Mm TextWidth(const FontSpec& f, std::string_view t) override {
        ++widths[std::string(t)];
        return FixedMeasurer::TextWidth(f, t);
    }
    std::vector<std::size_t> BreakPoints(std::string_view t) override {
        ++breaks[std::string(t)];
        return FixedMeasurer::BreakPoints(t);
    }
};

// 300 rows repeat the same memo and auto-sized label over several pages. Each text must be
// measured once for the whole print, not once per row.
TEST(ReportGeneration, RepeatedTextsAreLaidOutOncePerPrint) {
    std::string body = "    object ppMemo1: TppMemo\n      Lines.Strings = (\n        'The same note on every row of the list')\n"
                       "      mmWidth = 30000\n      mmHeight = 4000\n    end\n"
                       "    object ppLabel1: TppLabel\n      Caption = 'Same label'\n      AutoSize = True\n      mmLeft = 40000\n"
                       "      mmWidth = 30000\n      mmHeight = 4000\n    end\n";
    Report r;
    r.LoadFromStream(ReportText(body));
    Packet p = MakePacket({"x"}, {});
    for (int i = 0; i < 300; ++i) p.rows.push_back({Value(i)});
    r.Pipelines().Find("DBPipeline")->SetData(p);
    CountingMeasurer m;
    Document doc = r.Generate(&m);
    ASSERT_GT(doc.pages.size(), 3u);
    EXPECT_EQ(m.breaks["The same note on every row of the list"], 1);
    EXPECT_EQ(m.widths["Same label"], 1);
    // This holds for every text measured, not only the two repeated ones.
    for (const auto& [text, n] : m.widths) EXPECT_EQ(n, 1) << text;
}

TEST(ReportGeneration, DataTextFormatsNullDatesNumbersAndBlankZero) {
    std::string body =
        "    object ppDBText1: TppDBText\n      DataField = 'd'\n      DisplayFormat = 'dd/mm/yyyy'\n"
        "      DataPipelineName = 'DBPipeline'\n      mmWidth = 30000\n      mmHeight = 4000\n    end\n"
        "    object ppDBText2: TppDBText\n      DataField = 'n'\n      DisplayFormat = '#,##0.00'\n      BlankWhenZero = True\n"
        "      DataPipelineName = 'DBPipeline'\n      mmLeft = 40000\n      mmWidth = 30000\n      mmHeight = 4000\n    end\n"
        "    object ppDBText3: TppDBText\n      DataField = 's'\n"
        "      DataPipelineName = 'DBPipeline'\n      mmLeft = 80000\n      mmWidth = 30000\n      mmHeight = 4000\n    end\n";
    Report r;
    r.LoadFromStream(ReportText(body));
    // Row 2 has a null date, a zero number and a null string.
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket(
        {"d", "n", "s"}, {{Value(EncodeDate(2021, 9, 20)), Value(1234.5), Value("x")}, {Value(), Value(0.0), Value()}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    // Nulls print as empty text, and BlankWhenZero blanks the 0.0 despite its display format.
    EXPECT_EQ(PageTexts(doc, 1), (std::vector<std::string>{"20/09/2021", "1,234.50", "x", "", "", ""}));
}

TEST(ReportGeneration, BarcodeBecomesBarsAndReadableText) {
    std::string body =
        "    object ppDBBarCode1: TppDBBarCode\n      BarCodeType = bcCode128\n      DataField = 'vn'\n"
        "      DataPipelineName = 'DBPipeline'\n      Font.Size = 8\n      mmLeft = 10000\n      mmTop = 1000\n"
        "      mmWidth = 50000\n      mmHeight = 12000\n    end\n";
    Report r;
    r.LoadFromStream(ReportText(body));
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"vn"}, {{Value("640920101010")}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    int bars = 0;
    // Bars must stay inside the component's page rectangle: the 10 mm margin plus mmLeft and
    // mmTop. The right edge allows one extra unit.
    const Mm left = 10000 + 10000, top = 10000 + 1000;
    for (const auto& it : doc.pages[0].items)
        if (auto* rc = std::get_if<RectItem>(&it)) {
            ++bars;
            EXPECT_GE(rc->box.x, left);
            EXPECT_LE(rc->box.x + rc->box.w, left + 50000 + 1);
            EXPECT_GE(rc->box.y, top);
            EXPECT_LE(rc->box.y + rc->box.h, top + 12000);
        }
    // Every RectItem on the page counts as a bar; more than 15 shows that the value was encoded
    // into many bars.
    EXPECT_GT(bars, 15);
    EXPECT_EQ(FindText(doc, "640920101010").page, 1);

    // Data an EAN-13 symbol cannot hold, and an unknown type: both reports load, but Generate must
    // throw ReportError.
    struct Bad { const char* type; const char* data; } bad[] = {{"bcEAN_13", "12ab"}, {"bcNoSuchCode", "1"}};
    for (const auto& b : bad) {
        Report e;
        e.LoadFromStream(ReportText(std::string("    object ppBarCode1: TppBarCode\n      BarCodeType = ") + b.type +
                                    "\n      Data = '" + b.data + "'\n      mmWidth = 50000\n      mmHeight = 12000\n    end\n"));
        e.Pipelines().Find("DBPipeline")->SetData(MakePacket({"x"}, {{Value(1)}}));
        EXPECT_THROW(e.Generate(&m), ReportError) << b.type;
    }
}

TEST(ReportGeneration, LandscapeSwapsThePageAndTitleAndSummaryPrintOnce) {
    std::string extra =
        "  object ppTitleBand1: TppTitleBand\n    mmHeight = 20000\n"
        "    object ppLabel9: TppLabel\n      Caption = 'Title'\n      mmWidth = 30000\n      mmHeight = 5000\n    end\n  end\n"
        "  object ppSummaryBand1: TppSummaryBand\n    mmHeight = 10000\n"
        "    object ppLabel8: TppLabel\n      Caption = 'End'\n      mmWidth = 30000\n      mmHeight = 5000\n    end\n  end\n";
    std::string body = "    object ppDBText1: TppDBText\n      DataField = 'x'\n      mmWidth = 30000\n      mmHeight = 5000\n    end\n";
    Report r;
    r.LoadFromStream(ReportText(body, extra, "  PrinterSetup.Orientation = poLandscape\n"));
    Packet p = MakePacket({"x"}, {});
    for (int i = 0; i < 40; ++i) p.rows.push_back({Value("r" + std::to_string(i))});
    r.Pipelines().Find("DBPipeline")->SetData(p);
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    ASSERT_GE(doc.pages.size(), 2u);
    // Landscape swaps A4's sides: 297 mm wide and 210 mm tall.
    EXPECT_EQ(doc.pages[0].width, 297000);
    EXPECT_EQ(doc.pages[0].height, 210000);
    auto all = AllTexts(doc);
    EXPECT_EQ(all.front(), "Title");
    EXPECT_EQ(all.back(), "End");
    // The title prints once, first on page 1, and the summary prints once, last.
    EXPECT_EQ(std::count(all.begin(), all.end(), "Title"), 1);
    // 190 mm body, 20 mm title, 10 mm rows: 17 rows on the first page.
    EXPECT_EQ(FindText(doc, "r16").page, 1);
    EXPECT_EQ(FindText(doc, "r17").page, 2);
}

}  // namespace
}  // namespace jw::report

namespace jw::report {
namespace {

TEST(ReportGeneration, AMemoTallerThanAPageContinuesOnTheNextPagesLineByLine) {
    std::string lines;
    // Builds 120 memo lines, each a quoted string on its own line.
    for (int i = 1; i <= 120; ++i) lines += "        'line " + std::to_string(i) + "'\n";
    // The final newline becomes the closing parenthesis of Lines.Strings, and a newline then ends
    // that property line.
    lines.back() = ')';
    lines += "\n";
    std::string body =
        "    object ppDBText1: TppDBText\n      DataField = 'x'\n      Font.Size = 10\n      mmWidth = 30000\n      mmHeight = 5000\n    end\n"
        "    object ppMemo1: TppMemo\n      Lines.Strings = (\n" + lines +
        "      Stretch = True\n      Font.Size = 10\n      mmTop = 6000\n      mmWidth = 60000\n      mmHeight = 4000\n    end\n";
    // A footer with a vtPageSet variable prints "p of N" on each page.
    std::string footer = "  object ppFooterBand1: TppFooterBand\n    mmHeight = 10000\n"
                         "    object ppSystemVariable1: TppSystemVariable\n      VarType = vtPageSet\n      mmWidth = 30000\n      mmHeight = 5000\n    end\n  end\n";
    Report r;
    r.LoadFromStream(ReportText(body, footer));
    // Two rows print the 120-line memo twice, 240 lines in all.
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"x"}, {{Value("first")}, {Value("second")}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    const int pages = int(doc.pages.size());
    ASSERT_GE(pages, 3);  // 240 lines of 4.2 mm on 267 mm bodies
    // Body bottom: the 297 mm page less the 10 mm margin and the 10 mm footer.
    const Mm bodyBottom = 297000 - 10000 - 10000;
    std::vector<std::string> memo;
    for (int p = 1; p <= pages; ++p) {
        EXPECT_EQ(FindText(doc, std::to_string(p) + " of " + std::to_string(pages), p).page, p);
        Mm lastY = -1;
        for (const auto& it : doc.pages[std::size_t(p - 1)].items) {
            auto* t = std::get_if<TextItem>(&it);
            // Skips the footer's "p of N" text.
            if (!t || t->text.find(" of ") != std::string::npos) continue;
            EXPECT_LE(t->box.y + t->box.h, bodyBottom) << t->text;
            EXPECT_GT(t->box.y, lastY) << t->text;  // lines never overlap
            // lastY is the last unit this item covers, so the next item must start below it.
            lastY = t->box.y + t->box.h - 1;
            if (StartsStr("line ", t->text)) memo.push_back(t->text);
        }
    }
    ASSERT_EQ(memo.size(), 240u);
    for (int i = 0; i < 240; ++i) EXPECT_EQ(memo[std::size_t(i)], "line " + std::to_string(i % 120 + 1));
    // The second row starts right below the first row's last memo line: a band taller than a
    // page does not wait for a fresh page.
    Found second = FindText(doc, "second");
    Found last120 = FindText(doc, "line 120");
    // The second row's memo starts right below, on the same page.
    Found secondStart = FindText(doc, "line 1", last120.page);
    EXPECT_EQ(secondStart.page, last120.page);
    EXPECT_EQ(second.page, last120.page);
    // The second row's text starts no higher than the bottom of the first memo's last line.
    EXPECT_GE(second.y, last120.y + last120.item->box.h);
}

TEST(ReportGeneration, AHugeUnbrokenParagraphWrapsWithoutLosingText) {
    // 20000 characters with no break point; at 1764 each, 11 fit in 20 mm (19404), so the text
    // splits into 1819 lines over many pages.
    std::string text(20000, 'x');
    std::string body = "    object ppDBMemo1: TppDBMemo\n      DataField = 'x'\n      Stretch = True\n      Font.Size = 10\n"
                       "      mmWidth = 20000\n      mmHeight = 4000\n    end\n";
    Report r;
    r.LoadFromStream(ReportText(body));
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"x"}, {{Value(text)}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    std::string joined;
    for (const auto& t : AllTexts(doc)) {
        // Each printed piece fits the 20 mm width, and joined together the pieces give back the
        // whole text.
        EXPECT_LE(m.TextWidth(FontSpec{}, t), 20000);
        joined += t;
    }
    EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace jw::report

namespace jw::report {
namespace {

// A group, a sum per group, "Page N of M" and a subreport on DBPipeLineLink1 that report code
// refills for every master row, together.
TEST(ReportGeneration, WardListWithGroupSumPageNofMAndRefilledSubreport) {
    FunctionRegistry reg;
    // Drugs per visit: H2 has none, and H5's 30 must run over a page break, which is checked at
    // the end.
    std::map<std::string, int> drugsOf{{"H1", 3}, {"H2", 0}, {"H3", 25}, {"H4", 1}, {"H5", 30}, {"H6", 2}};
    // Refills the subreport's pipeline from drugsOf for each visit the report code passes in.
    reg.Register("FillDrugs", "function FillDrugs(hn: string; visit: Integer): string;", "String", [&](ParamList& p) {
        std::string hn = p.GetParamValue(0).asText();
        Packet d = MakePacket({"drug"}, {});
        for (int i = 1; i <= drugsOf[hn]; ++i) d.rows.push_back({Value(hn + "/d" + std::to_string(i))});
        Report::Current()->Pipelines().Find("DBPipeLineLink1")->SetData(std::move(d));
    });
    Report r;
    r.SetFunctions(&reg);
    r.LoadFromStream(Fixture("ward_list.rtm"));
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket(
        {"ward", "hn", "amount"},
        {{Value("Ward 1"), Value("H1"), Value(10.5)}, {Value("Ward 1"), Value("H2"), Value(20)}, {Value("Ward 1"), Value("H3"), Value(1)},
         {Value("Ward 2"), Value("H4"), Value(100)}, {Value("Ward 2"), Value("H5"), Value(0.25)}, {Value("Ward 3"), Value("H6"), Value(7)}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    const int pages = int(doc.pages.size());
    ASSERT_GE(pages, 3);
    // Reading order: ward, its visits each followed by its own drugs and their count, the ward's total.
    std::vector<std::string> want;
    // Appends one visit as the fixture lays it out: amount, hn, the visit's drugs, then their
    // count.
    auto visit = [&](const std::string& hn, const std::string& amount) {
        want.push_back(amount);
        want.push_back(hn);
        for (int i = 1; i <= drugsOf[hn]; ++i) want.push_back(hn + "/d" + std::to_string(i));
        want.push_back(std::to_string(drugsOf[hn]));
    };
    want.push_back("Ward 1");
    visit("H1", "10.50"); visit("H2", "20.00"); visit("H3", "1.00");
    // Ward totals: 10.5 + 20 + 1 = 31.5, 100 + 0.25 = 100.25, and 7.
    want.insert(want.end(), {"Ward total", "31.50", "Ward 2"});
    visit("H4", "100.00"); visit("H5", "0.25");
    want.insert(want.end(), {"Ward total", "100.25", "Ward 3"});
    visit("H6", "7.00");
    want.insert(want.end(), {"Ward total", "7.00"});
    std::vector<std::string> body;
    std::string ward;
    // Rebuilds the reading order page by page, skipping index 0 (the "Visits" header) and the
    // "Page p of N" footer.
    for (int p = 1; p <= pages; ++p) {
        auto texts = PageTexts(doc, p);
        ASSERT_EQ(texts.front(), "Visits");
        EXPECT_EQ(FindText(doc, "Page " + std::to_string(p) + " of " + std::to_string(pages), p).page, p);
        for (std::size_t i = 1; i < texts.size(); ++i) {
            if (StartsStr("Page ", texts[i])) continue;
            // Ward headers are found by the "Ward " prefix, leaving out "Ward total"; ward holds
            // the last one seen.
            if (StartsStr("Ward ", texts[i]) && texts[i] != "Ward total") {
                // A page the ward continues on repeats its header under the page header.
                if (texts[i] == ward) {
                    // A repeated ward header must sit right under the page header and is kept out
                    // of body, so that body can equal want.
                    EXPECT_EQ(i, 1u) << p;
                    continue;
                }
                ward = texts[i];
            }
            body.push_back(texts[i]);
        }
        if (p > 1) {
            // Every page after the first opens with a ward header, either a new ward or a repeated
            // one.
            EXPECT_TRUE(StartsStr("Ward ", texts[1])) << p << ": " << texts[1];
        }
    }
    EXPECT_EQ(body, want);
    // H5's 30 drugs do not fit the A5 page they start on: they continue after the page break.
    EXPECT_GT(FindText(doc, "H5/d30").page, FindText(doc, "H5").page);
}

}  // namespace
}  // namespace jw::report

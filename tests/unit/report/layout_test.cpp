// Layout with fixed metrics: calculation order, columns, group options, stretching and shifting,
// lines and barcodes, and the bounds a template cannot break.
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>
#include <map>

#include "platform/core/strings.h"
#include "platform/report/generator.h"
#include "platform/report/rtf.h"
#include "report_test_util.h"

namespace jw::report {
namespace {

using test::AllTexts;
using test::FindText;
using test::Found;
using test::MakePacket;
using test::PageTexts;
using test::ReportText;

// Drives the report generator end to end on template text built in memory and checks where each
// printed item lands under fixed text metrics. Small builders (Code, Text, Label and GroupOf) emit
// object blocks of the template stream, and the test helper ReportText assembles them into a full
// report. Generated loads that stream, binds rows to the DBPipeline pipeline and lays out the
// pages with a FixedMeasurer. Each test then reads the Document through FindText, PageTexts and
// AllTexts and compares positions in thousandths of a millimetre, page numbers and printed
// strings. In the expected values the body starts 10000 across and down and is 190000 wide and
// 277000 high.
std::string Code(const std::vector<std::string>& lines) {
    std::string s = "  object raCodeModule1: TraCodeModule\n    Source.Strings = (\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string l;
        // Each single quote is doubled so that a quote inside a script line does not end the
        // quoted string in the stream: it's becomes it''s.
        for (char c : lines[i]) l += c == '\'' ? std::string("''") : std::string(1, c);
        // Each script line is quoted on its own row, and the last one also closes the Strings list
        // with a parenthesis.
        s += "      '" + l + "'" + (i + 1 == lines.size() ? ")\n" : "\n");
    }
    return s + "  end\n";
}

// Builds a data-bound text that reads field from the pipeline. Sizes are in thousandths of a
// millimetre, so the defaults give a 50 mm by 5 mm box at the band's top left.
std::string Text(const std::string& name, const std::string& field, Mm left = 0, Mm top = 0, Mm width = 50000,
                 Mm height = 5000) {
    return "    object " + name + ": TppDBText\n      DataField = '" + field + "'\n      mmLeft = " + std::to_string(left) +
           "\n      mmTop = " + std::to_string(top) + "\n      mmWidth = " + std::to_string(width) +
           "\n      mmHeight = " + std::to_string(height) + "\n    end\n";
}

// Builds a static label at a fixed 10 pt font and 40 mm width. extra is raw property text placed
// just before the closing end, and it is how tests add shifting, borders or stretching.
std::string Label(const std::string& name, const std::string& caption, Mm top, const std::string& extra = "",
                  Mm left = 0, Mm height = 4000) {
    return "    object " + name + ": TppLabel\n      Caption = '" + caption + "'\n      Font.Size = 10\n      mmLeft = " +
           std::to_string(left) + "\n      mmTop = " + std::to_string(top) + "\n      mmWidth = 40000\n      mmHeight = " +
           std::to_string(height) + "\n" + extra + "    end\n";
}

// A group on a field; header and footer bodies are band contents (components).
std::string GroupOf(const std::string& field, const std::string& props, Mm headerHeight, const std::string& header,
                    Mm footerHeight = 0, const std::string& footer = "") {
    // Group properties go before the nested bands. With footerHeight left at 0, the footer band is
    // declared 0 high.
    return "  object ppGroup1: TppGroup\n    BreakName = '" + field + "'\n    UserName = 'Group1'\n" + props +
           "    object ppGroupHeaderBand1: TppGroupHeaderBand\n      mmHeight = " + std::to_string(headerHeight) + "\n" + header +
           "    end\n    object ppGroupFooterBand1: TppGroupFooterBand\n      mmHeight = " + std::to_string(footerHeight) + "\n" +
           footer + "    end\n  end\n";
}

// Each call builds its own Report from the stream. Only the DBPipeline pipeline is given rows
// here, and any other pipeline keeps whatever the stream loaded.
Document Generated(const std::string& stream, const Packet& data) {
    Report r;
    r.LoadFromStream(stream);
    r.Pipelines().Find("DBPipeline")->SetData(data);
    // FixedMeasurer supplies the text metrics the expected positions are computed from, such as
    // 4233 per 10 pt line elsewhere in this file.
    FixedMeasurer m;
    return r.Generate(&m);
}

// Patients with several visits each: one group per patient.
Packet Visits(const std::vector<std::pair<std::string, int>>& patients) {
    // Starts with three columns and no rows. Rows follow patient by patient, so each patient's
    // visits are adjacent and the hn group breaks once per patient.
    Packet p = MakePacket({"hn", "name", "visit"}, {});
    // For {"Boon", 3} this appends visits Boon/1, Boon/2 and Boon/3, all with hn HN-Boon.
    for (const auto& [name, n] : patients)
        for (int i = 1; i <= n; ++i)
            p.rows.push_back({Value("HN-" + name), Value(name), Value(name + "/" + std::to_string(i))});
    return p;
}

TEST(ReportLayout, HeadersShowTheValuesCalculatedForTheirOwnRecord) {
    // The page header and the group header show variables whose OnCalc reads the record: each
    // must show the record it heads, never the one before it.
    std::string header = "  object ppHeaderBand1: TppHeaderBand\n    mmHeight = 10000\n"
                         "    object ppVariable1: TppVariable\n      UserName = 'PageName'\n      DataType = dtString\n"
                         "      mmWidth = 60000\n      mmHeight = 5000\n    end\n  end\n";
    std::string groupHeader = "      object ppVariable2: TppVariable\n        UserName = 'HeadName'\n        DataType = dtString\n"
                              "        mmWidth = 60000\n        mmHeight = 5000\n      end\n";
    std::string code = Code({"procedure PageNameOnCalc(var Value: Variant);", "begin",
                             "  Value := 'page of ' + DBPipeline['name'];", "end;",
                             "procedure HeadNameOnCalc(var Value: Variant);", "begin",
                             "  Value := 'patient ' + DBPipeline['name'];", "end;"});
    Packet data = Visits({{"Anong", 2}, {"Boon", 3}, {"Chai", 1}});
    // Both layouts must agree on the header values. With NewPage, each patient also gets a page of
    // its own.
    for (bool newPage : {false, true}) {
        SCOPED_TRACE(newPage);
        // The group header is 8 mm high, so the first visit row must print 8000 below the head it
        // follows.
        std::string group = GroupOf("hn", newPage ? "    NewPage = True\n" : "", 8000, groupHeader);
        Document doc = Generated(ReportText(Text("ppDBText1", "visit"), header + group + code), data);
        // Page 1's header must be calculated with the first record, Anong.
        EXPECT_EQ(FindText(doc, "page of Anong").page, 1);
        std::vector<std::string> heads;
        // Collects every group-header text in print order. Detail texts are visits such as Anong/1
        // and never start with patient.
        for (const auto& t : AllTexts(doc))
            if (StartsStr("patient ", t)) heads.push_back(t);
        EXPECT_EQ(heads, (std::vector<std::string>{"patient Anong", "patient Boon", "patient Chai"}));
        // Each head is followed by its own visits.
        for (const char* name : {"Anong", "Boon", "Chai"}) {
            Found head = FindText(doc, std::string("patient ") + name), visit = FindText(doc, std::string(name) + "/1");
            EXPECT_EQ(head.page, visit.page) << name;
            // The head sits at the top of the 8 mm group header, and the visit sits at the top of
            // the detail band right after it.
            EXPECT_EQ(visit.y - head.y, 8000) << name;
        }
        if (newPage) {
            // Three patients, each on a new page, give exactly three pages, and each page's first
            // text is its own page header.
            ASSERT_EQ(doc.pages.size(), 3u);
            EXPECT_EQ(PageTexts(doc, 2).front(), "page of Boon");
            EXPECT_EQ(PageTexts(doc, 3).front(), "page of Chai");
        }
    }
}

TEST(ReportLayout, LookAheadTotalsShowTheirFinalValueInHeaders) {
    auto calc = [](const std::string& name, const std::string& type, const std::string& reset, const std::string& format) {
        // Every calc works on field n, and LookAhead is set so the total of its whole range shows
        // before the rows are printed. DisplayFormat puts a literal word before the number.
        return "      object " + name + ": TppDBCalc\n        DataField = 'n'\n        DBCalcType = " + type + "\n" + reset +
               "        LookAhead = True\n        DisplayFormat = '" + format + "'\n        mmWidth = 40000\n        mmHeight = 5000\n      end\n";
    };
    // The title's count has no ResetGroup, so it runs over all five rows.
    std::string title = "  object ppTitleBand1: TppTitleBand\n    mmHeight = 10000\n" + calc("ppDBCalc1", "dcCount", "", "all 0") + "  end\n";
    // Sum and maximum reset at each break on g, which gives one pair per group header.
    std::string group = GroupOf("g", "", 10000, calc("ppDBCalc2", "dcSum", "        ResetGroup = ppGroup1\n", "sum 0") +
                                                    calc("ppDBCalc3", "dcMaximum", "        ResetGroup = ppGroup1\n", "max 0"));
    Packet data = MakePacket({"g", "n"}, {{Value("A"), Value(1)}, {Value("A"), Value(2)}, {Value("A"), Value(3)},
                                          {Value("B"), Value(10)}, {Value("B"), Value(20)}});
    Document doc = Generated(ReportText(Text("ppDBText1", "g"), title + group), data);
    std::vector<std::string> shown;
    // Only calc outputs contain a space. The detail texts A and B do not, so they drop out.
    for (const auto& t : AllTexts(doc))
        if (t.find(' ') != std::string::npos) shown.push_back(t);
    // Group A holds 1, 2 and 3, giving sum 6 and max 3. Group B holds 10 and 20, giving sum 30 and
    // max 20. The title counts 5 rows, and each value shows in the header before its rows.
    EXPECT_EQ(shown, (std::vector<std::string>{"all 5", "sum 6", "max 3", "sum 30", "max 20"}));
}

TEST(ReportLayout, RepeatedValuesAreBlankUntilTheyChangeOrANewPageStarts) {
    Packet data = MakePacket({"ward", "x"}, {});
    // Rows r0 to r29 are in ward W1, and r30 to r59 are in W2.
    for (int i = 0; i < 60; ++i) data.rows.push_back({Value(i < 30 ? "W1" : "W2"), Value("r" + std::to_string(i))});
    for (bool reprint : {false, true}) {
        SCOPED_TRACE(reprint);
        // The ward text sits 60 mm to the right of the row text and has SuppressRepeatedValues on
        // in both cases.
        std::string ward = "    object ppDBText2: TppDBText\n      DataField = 'ward'\n      SuppressRepeatedValues = True\n" +
                           std::string(reprint ? "      ReprintOnSubsequent = True\n" : "") +
                           "      mmLeft = 60000\n      mmWidth = 30000\n      mmHeight = 5000\n    end\n";
        Document doc = Generated(ReportText(Text("ppDBText1", "x") + ward), data);
        // 27 rows a page: r27 opens page 2 within ward 1, r54 page 3 within ward 2.
        std::vector<std::string> shown;
        // Each ward text found is prefixed with its page number, so 2W1 means W1 printed on page
        // 2.
        for (int p = 1; p <= int(doc.pages.size()); ++p)
            for (const auto& t : PageTexts(doc, p))
                if (StartsStr("W", t)) shown.push_back(std::to_string(p) + t);
        // Without reprint, W1 prints once on page 1 and W2 once at r30 on page 2. With
        // ReprintOnSubsequent, the value also repeats at the top of each later page: W1 at r27,
        // and W2 at r54.
        const std::vector<std::string> want = reprint ? std::vector<std::string>{"1W1", "2W1", "2W2", "3W2"} : std::vector<std::string>{"1W1", "2W2"};
        EXPECT_EQ(shown, want);
    }
}

TEST(ReportLayout, ColumnsFillTopToBottomThenLeftToRight) {
    // 277 mm of body holds 27 rows of 10 mm a column.
    Packet data = MakePacket({"x"}, {});
    // At 81 rows a page (three columns of 27), 100 rows fill page 1 and 19 slots of page 2.
    for (int i = 0; i < 100; ++i) data.rows.push_back({Value("r" + std::to_string(i))});
    // Each case gives column properties and the left edge expected for each of the three columns,
    // margin included.
    struct Case {
        const char* name;
        std::string props;
        std::vector<Mm> x;
    } cases[] = {
        {"shared width", "  Columns = 3\n", {10000, 10000 + 63333, 10000 + 2 * 63333}},
        {"column width, even gaps", "  Columns = 3\n  mmColumnWidth = 60000\n", {10000, 75000, 140000}},
        {"width and spacing", "  Columns = 3\n  mmColumnWidth = 50000\n  mmColumnSpacing = 3000\n", {10000, 63000, 116000}},
        {"positions", "  Columns = 3\n  ColumnPositions.Strings = (\n    '0'\n    '70000'\n    '125000')\n", {10000, 80000, 135000}},
    };
    // Worked lefts: shared width is 190000 / 3 = 63333 each. With 60 mm columns, the 10 mm left
    // over is split into two 5 mm gaps. Columns of 50 mm with 3 mm spacing step by 53000.
    // Positions are offsets from the 10 mm margin.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is 40 mm wide, so it fits even the narrowest 50 mm column.
        Document doc = Generated(ReportText(Text("ppDBText1", "x", 0, 0, 40000), "", c.props), data);
        ASSERT_EQ(doc.pages.size(), 2u);
        for (int i = 0; i < 100; ++i) {
            Found f = FindText(doc, "r" + std::to_string(i));
            const int slot = i % 81, column = slot / 27, line = slot % 27;
            EXPECT_EQ(f.page, i < 81 ? 1 : 2) << i;
            EXPECT_EQ(f.item->box.x, c.x[std::size_t(column)]) << i;
            EXPECT_EQ(f.y, 10000 + line * 10000) << i;
        }
    }
}

TEST(ReportLayout, NewColumnGroupsAndASummaryBelowTheColumns) {
    // Groups A, B and C hold 2, 3 and 1 rows.
    Packet data = MakePacket({"g", "x"}, {{Value("A"), Value("a1")}, {Value("A"), Value("a2")}, {Value("B"), Value("b1")},
                                          {Value("B"), Value("b2")}, {Value("B"), Value("b3")}, {Value("C"), Value("c1")}});
    std::string summary = "  object ppSummaryBand1: TppSummaryBand\n    mmHeight = 10000\n" +
                          Label("ppLabel9", "end", 0) + "  end\n";
    // NewColumn starts each group at the top of the next column. The group bands are 0 high, so
    // only rows take space.
    std::string group = GroupOf("g", "    NewColumn = True\n", 0, "");
    Document doc = Generated(ReportText(Text("ppDBText1", "x"), group + summary, "  Columns = 3\n"), data);
    ASSERT_EQ(doc.pages.size(), 1u);
    // Three columns share 190 mm, which integer division makes 63333 each.
    const Mm w = 190000 / 3;
    std::map<std::string, std::pair<Mm, Mm>> want{{"a1", {10000, 10000}}, {"a2", {10000, 20000}}, {"b1", {10000 + w, 10000}},
                                                  {"b3", {10000 + w, 30000}}, {"c1", {10000 + 2 * w, 10000}}};
    for (const auto& [text, xy] : want) {
        Found f = FindText(doc, text);
        EXPECT_EQ(f.item->box.x, xy.first) << text;
        EXPECT_EQ(f.y, xy.second) << text;
    }
    // Across the page, below the longest column.
    Found end = FindText(doc, "end");
    EXPECT_EQ(end.item->box.x, 10000);
    // Column B's three rows end at 10000 + 3 × 10000 = 40000. It is the deepest column, so the
    // summary starts there.
    EXPECT_EQ(end.y, 40000);
}

TEST(ReportLayout, EachColumnHasItsHeaderAndAFooterBelowItsLastRow) {
    // The column footer's 5 mm is kept free: 272 mm of body, a 10 mm header and 26 rows a column.
    std::string bands = "  object ppColumnHeaderBand1: TppColumnHeaderBand\n    mmHeight = 10000\n" + Label("ppLabel1", "col head", 0) +
                        "  end\n  object ppColumnFooterBand1: TppColumnFooterBand\n    mmHeight = 5000\n" + Label("ppLabel2", "col foot", 0) +
                        "  end\n  object ppSummaryBand1: TppSummaryBand\n    mmHeight = 10000\n" + Label("ppLabel3", "end", 0) + "  end\n";
    Packet data = MakePacket({"x"}, {});
    // At 26 rows a column, 60 rows put 52 on page 1 across both columns and 8 on page 2 in the
    // first column only.
    for (int i = 0; i < 60; ++i) data.rows.push_back({Value("r" + std::to_string(i))});
    Document doc = Generated(ReportText(Text("ppDBText1", "x"), bands, "  Columns = 2\n"), data);
    ASSERT_EQ(doc.pages.size(), 2u);
    // Each entry records the page, left and top of a column header or footer text.
    std::vector<std::tuple<int, Mm, Mm>> heads, foots;
    for (int p = 1; p <= 2; ++p)
        for (const auto& it : doc.pages[std::size_t(p - 1)].items)
            if (auto* t = std::get_if<TextItem>(&it)) {
                if (t->text == "col head") heads.emplace_back(p, t->box.x, t->box.y);
                if (t->text == "col foot") foots.emplace_back(p, t->box.x, t->box.y);
            }
    // Two columns share 190 mm, so the second one starts 95000 to the right of the margin.
    const Mm col2 = 10000 + 95000;
    // Page 2 gets a header only over its first column, because its 8 rows never reach the second.
    EXPECT_EQ(heads, (std::vector<std::tuple<int, Mm, Mm>>{{1, 10000, 10000}, {1, col2, 10000}, {2, 10000, 10000}}));
    // Footers follow the last row of their column: 20000 + 26 × 10000 = 280000 on page 1, and
    // 20000 + 8 × 10000 = 100000 on page 2.
    EXPECT_EQ(foots, (std::vector<std::tuple<int, Mm, Mm>>{{1, 10000, 280000}, {1, col2, 280000}, {2, 10000, 100000}}));
    // Rows start under the 10 mm column header.
    EXPECT_EQ(FindText(doc, "r0").y, 20000);
    EXPECT_EQ(FindText(doc, "r26").item->box.x, col2);
    EXPECT_EQ(FindText(doc, "r52").page, 2);
    Found end = FindText(doc, "end");
    EXPECT_EQ(end.page, 2);
    // The summary follows the 5 mm column footer on page 2: 100000 + 5000.
    EXPECT_EQ(end.y, 105000);
}

TEST(ReportLayout, PageNumbersRestartPerGroupWithTheirOwnCount) {
    // 267 mm of body under a 10 mm footer: 26 rows a page. Ward 1: 60 rows on 3 pages, then ward 2.
    std::string footer = "  object ppFooterBand1: TppFooterBand\n    mmHeight = 10000\n"
                         "    object ppSystemVariable1: TppSystemVariable\n      VarType = vtPageSet\n      mmWidth = 30000\n"
                         "      mmHeight = 5000\n    end\n"
                         "    object ppSystemVariable2: TppSystemVariable\n      VarType = vtPageNoDesc\n      mmLeft = 100000\n"
                         "      mmWidth = 30000\n      mmHeight = 5000\n    end\n  end\n";
    // A group that starts on a fresh page numbers from there; one that starts within a page
    // makes that page its first; one kept together that moves to the next page starts there.
    struct Case {
        const char* props;
        // Number of rows in ward W2, printed after W1's 60.
        int secondWard;
        // Expected page-set text on each page, in order; its length is the expected page count.
        std::vector<std::string> pages;
    } cases[] = {
        {"    NewPage = True\n    ResetPageNo = True\n", 10, {"1 of 3", "2 of 3", "3 of 3", "1 of 1"}},
        {"    ResetPageNo = True\n", 10, {"1 of 2", "2 of 2", "1 of 1"}},
        {"    ResetPageNo = True\n", 20, {"1 of 2", "2 of 2", "1 of 2", "2 of 2"}},
        {"    KeepTogether = True\n    ResetPageNo = True\n", 20, {"1 of 3", "2 of 3", "3 of 3", "1 of 1"}},
    };
    // With 10 W2 rows, W2 fits after W1's 8 rows on page 3, which becomes W2's first page (1 of
    // 1). With 20 rows, 18 fit on page 3 and 2 spill onto page 4. Kept together, 20 rows do not
    // fit in page 3's 18 free lines, so W2 starts page 4 and W1 keeps 3 pages.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.props) + std::to_string(c.secondWard));
        Packet data = MakePacket({"ward", "x"}, {});
        // Rows r0 to r59 are W1, and the rest are W2.
        for (int i = 0; i < 60 + c.secondWard; ++i) data.rows.push_back({Value(i < 60 ? "W1" : "W2"), Value("r" + std::to_string(i))});
        Document doc = Generated(ReportText(Text("ppDBText1", "x"), GroupOf("ward", c.props, 0, "") + footer), data);
        ASSERT_EQ(doc.pages.size(), c.pages.size());
        for (int p = 1; p <= int(c.pages.size()); ++p) {
            // Both system variables are checked on page p: the bare page-set text and the
            // description that starts with Page.
            EXPECT_EQ(FindText(doc, c.pages[std::size_t(p - 1)], p).page, p);
            EXPECT_EQ(FindText(doc, "Page " + c.pages[std::size_t(p - 1)], p).page, p);
        }
    }
}

TEST(ReportLayout, AKeptTogetherGroupStartsOnTheNextPageInsteadOfAtTheFoot) {
    // Groups of a 10 mm header, five 10 mm rows and a 5 mm footer (65 mm); 277 mm of body. Four
    // groups fill 250 mm; the fifth does not fit in what is left and moves whole. A group taller
    // than a page starts where it is.
    std::string head = "      object ppDBText8: TppDBText\n        DataField = 'g'\n        mmWidth = 30000\n        mmHeight = 5000\n      end\n";
    // A count reset per group and shown in the group footer as rows followed by the number.
    std::string foot = "      object ppDBCalc1: TppDBCalc\n        DBCalcType = dcCount\n        ResetGroup = ppGroup1\n"
                       "        DisplayFormat = 'rows 0'\n        mmWidth = 30000\n        mmHeight = 5000\n      end\n";
    Packet data = MakePacket({"g", "x"}, {});
    // G4's four rows make it 55 mm, which is how four groups come to 250 mm. G6's 40 rows make it
    // 415 mm.
    std::vector<std::pair<std::string, int>> groups{{"G1", 5}, {"G2", 5}, {"G3", 5}, {"G4", 4}, {"G5", 5}, {"G6", 40}};
    for (const auto& [g, n] : groups)
        for (int i = 0; i < n; ++i) data.rows.push_back({Value(g), Value(g + "-" + std::to_string(i))});
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        std::string group = GroupOf("g", keep ? "    KeepTogether = True\n" : "", 10000, head, 5000, foot);
        Document doc = Generated(ReportText(Text("ppDBText1", "x"), group), data);
        Found g5 = FindText(doc, "G5");
        // Without KeepTogether, G5's 10 mm header still fits in the 27 mm left on page 1, so it
        // starts there.
        EXPECT_EQ(g5.page, keep ? 2 : 1);
        if (keep) {
            // Moved whole, G5's header is the first thing under page 2's top margin.
            EXPECT_EQ(g5.y, 10000);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(FindText(doc, "G5-" + std::to_string(i)).page, 2);
            // Page 1 ends with the fourth group's footer; nothing of the fifth is left behind.
            EXPECT_EQ(PageTexts(doc, 1).back(), "rows 4");
            // The long group starts right after the fifth's footer, on the same page.
            EXPECT_EQ(FindText(doc, "G6").page, 2);
        }
        // The counts the footers show are each group's own, laid out again or not.
        std::vector<std::string> counts;
        for (const auto& t : AllTexts(doc))
            if (StartsStr("rows ", t)) counts.push_back(t);
        EXPECT_EQ(counts, (std::vector<std::string>{"rows 5", "rows 5", "rows 5", "rows 4", "rows 5", "rows 40"}));
        // Each of G6's 40 rows must print somewhere, even though the group is taller than a page.
        for (int i = 0; i < 40; ++i) EXPECT_NE(FindText(doc, "G6-" + std::to_string(i)).page, 0);
        const auto all = AllTexts(doc);
        // G5's first row appears only once, so a group moved to the next page is not also left
        // printed on the previous one.
        EXPECT_EQ(std::count(all.begin(), all.end(), "G5-0"), 1);
    }
}

TEST(ReportLayout, RegionsGrowWithTheirContentAndCarryWhatFollowsThem) {
    // Fixed metrics at 10 pt: the memo wraps to 3 lines of 4233 (12699), 8699 more than designed.
    // Components are given before what they shift relative to: the order of the stream does not matter.
    const Mm lh = 4233, memoGrowth = 3 * lh - 4000;
    std::string region =
        "    object ppRegion1: TppRegion\n      Stretch = True\n      mmLeft = 0\n      mmTop = 2000\n"
        "      mmWidth = 100000\n      mmHeight = 10000\n" +
        Label("ppLabel2", "under memo", 7000, "      ShiftRelativeTo = ppMemo1\n") +
        "    object ppMemo1: TppMemo\n      Lines.Strings = (\n        'aaaa bbbb cccc dddd eeee')\n"
        "      Stretch = True\n      Font.Size = 10\n      mmLeft = 0\n      mmTop = 2000\n"
        "      mmWidth = 18000\n      mmHeight = 4000\n    end\n"
        "    object ppLine1: TppLine\n      StretchWithParent = True\n      Position = lpLeft\n"
        "      mmLeft = 50000\n      mmTop = 2000\n      mmWidth = 1000\n      mmHeight = 10000\n    end\n" +
        Label("ppLabel4", "region foot", 10000, "      ShiftWithParent = True\n", 60000, 1000) + "    end\n";
    std::string body = Label("ppLabel5", "last", 18000, "      ShiftRelativeTo = ppLabel3\n") +
                       Label("ppLabel3", "under region", 13000, "      ShiftRelativeTo = ppRegion1\n") + region;
    Document doc = Generated(ReportText(body), MakePacket({"x"}, {{Value(1)}}));
    // The detail band starts at the 10 mm top margin, and component tops are measured within the
    // band.
    const Mm top = 10000;
    // The region spans 2000 to 12000. The label under the memo moves from 7000 to 15699 and, being
    // 4000 high, now ends at 19699. The region grows to enclose it: 19699 − 12000 = 7699.
    const Mm regionGrowth = 7000 + memoGrowth + 4000 - 12000;
    EXPECT_EQ(FindText(doc, "aaaa bbbb").y, top + 2000);
    EXPECT_EQ(FindText(doc, "under memo").y, top + 7000 + memoGrowth);
    // ShiftWithParent moves the region's foot label by the region's own growth.
    EXPECT_EQ(FindText(doc, "region foot").y, top + 10000 + regionGrowth);
    EXPECT_EQ(FindText(doc, "under region").y, top + 13000 + regionGrowth);
    // last shifts relative to under region, which has already moved, so it moves by the same 7699.
    EXPECT_EQ(FindText(doc, "last").y, top + 18000 + regionGrowth);
    const RectItem* box = nullptr;
    const LineItem* line = nullptr;
    for (const auto& it : doc.pages[0].items) {
        // The region's frame is picked out by its 100 mm width.
        if (auto* r = std::get_if<RectItem>(&it); r && r->box.w == 100000) box = r;
        if (auto* l = std::get_if<LineItem>(&it)) line = l;
    }
    ASSERT_TRUE(box && line);
    EXPECT_EQ(box->box.y, top + 2000);
    EXPECT_EQ(box->box.h, 10000 + regionGrowth);
    EXPECT_EQ(line->y1, top + 2000);
    // With StretchWithParent, the line's length follows the region's new height of 10000 + 7699.
    EXPECT_EQ(line->y2 - line->y1, 10000 + regionGrowth);
}

TEST(ReportLayout, WhatShiftsRelativeToASubreportPrintsBelowItsRows) {
    std::string child =
        "    object ppSubReport1: TppSubReport\n      DataPipelineName = 'DBPipeLineLink1'\n      mmLeft = 20000\n"
        "      mmTop = 6000\n      mmWidth = 100000\n      mmHeight = 5000\n"
        "      object ppChildReport1: TppChildReport\n        DataPipelineName = 'DBPipeLineLink1'\n"
        "        object ppDetailBand2: TppDetailBand\n          mmHeight = 5000\n"
        "          object ppDBText2: TppDBText\n            DataField = 'drug'\n            DataPipelineName = 'DBPipeLineLink1'\n"
        "            mmWidth = 50000\n            mmHeight = 4000\n          end\n        end\n      end\n    end\n";
    // The label is designed 12000 down, 1 mm below the subreport's bottom at 6000 + 5000.
    std::string body = Text("ppDBText1", "hn") + child + Label("ppLabel1", "after drugs", 12000, "      ShiftRelativeTo = ppSubReport1\n");
    Report r;
    r.LoadFromStream(ReportText(body));
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"hn"}, {{Value("H1")}, {Value("H2")}}));
    // The child reads the linked pipeline. Three drug rows of 5 mm each make the subreport print
    // 15 mm instead of 5 mm.
    r.Pipelines().Find("DBPipeLineLink1")->SetData(MakePacket({"drug"}, {{Value("d1")}, {Value("d2")}, {Value("d3")}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    // Drugs from 6 mm below the row, 5 mm each, at the subreport's left; the label 1 mm below
    // the last one, as it was 1 mm below the subreport; the next row below the label.
    Found h1 = FindText(doc, "H1"), d1 = FindText(doc, "d1"), d3 = FindText(doc, "d3"), after = FindText(doc, "after drugs");
    EXPECT_EQ(d1.y - h1.y, 6000);
    EXPECT_EQ(d1.item->box.x, 10000 + 20000);
    // d3 is two rows below d1: 6000 + 2 × 5000.
    EXPECT_EQ(d3.y - h1.y, 16000);
    // The subreport now ends at 6000 + 15000 = 21000, and the label keeps its 1 mm gap, landing at
    // 22000.
    EXPECT_EQ(after.y - h1.y, 22000);
    // The 4 mm label ends at 26000 below H1, which is where the second record's row begins.
    EXPECT_EQ(FindText(doc, "H2").y - h1.y, 26000);

    // A subreport that does not print leaves the label where the band puts it.
    std::string hidden = body;
    // The first mmLeft = 20000 in the body belongs to the subreport, so only the subreport is
    // hidden.
    hidden.insert(hidden.find("      mmLeft = 20000"), "      Visible = False\n");
    // A separate report is loaded from the altered stream, and the linked pipeline is given no
    // rows here.
    Report h;
    h.LoadFromStream(ReportText(hidden));
    h.Pipelines().Find("DBPipeline")->SetData(MakePacket({"hn"}, {{Value("H1")}, {Value("H2")}}));
    doc = h.Generate(&m);
    // The tests read a page of 0 from FindText as text that never printed.
    EXPECT_EQ(FindText(doc, "d1").page, 0);
    EXPECT_EQ(FindText(doc, "after drugs").y - FindText(doc, "H1").y, 12000);
    // The label's own bottom, 12000 + 4000, sets where H2 begins.
    EXPECT_EQ(FindText(doc, "H2").y - FindText(doc, "H1").y, 16000);
}

TEST(ReportLayout, LinesBordersAndBarcodesDrawAsTheTemplateSays) {
    std::string body =
        "    object ppLine1: TppLine\n      Style = lsDouble\n      Weight = 1\n      Pen.Style = psDash\n      Pen.Color = clBlue\n"
        "      mmLeft = 0\n      mmTop = 1000\n      mmWidth = 50000\n      mmHeight = 3000\n    end\n" +
        Label("ppLabel1", "framed", 0,
              "      Border.Visible = True\n      Border.BorderPositions = [bpLeft, bpBottom]\n      Border.Weight = 2\n"
              "      Border.Color = clRed\n      Border.Style = psDot\n", 60000) +
        "    object ppBarCode1: TppBarCode\n      BarCodeType = bcCode39\n      Data = '1234'\n      PrintHumanReadable = False\n"
        "      mmBarWidth = 300\n      WideBarRatio = 3\n      Alignment = taCentered\n"
        "      mmLeft = 100000\n      mmTop = 0\n      mmWidth = 80000\n      mmHeight = 8000\n    end\n";
    Document doc = Generated(ReportText(body), MakePacket({"x"}, {{Value(1)}}));
    std::vector<LineItem> blue, red;
    // Bounds and bar widths are gathered only from rectangles with a brush colour of 0, which this
    // test treats as the barcode's bars.
    Mm minX = INT64_MAX, maxX = 0, narrow = INT64_MAX, wide = 0;
    for (const auto& it : doc.pages[0].items) {
        // Lines of the colour compared as blue come from the double line. Every other line goes to
        // red, so the border's count of two also shows that no other lines were drawn.
        if (auto* l = std::get_if<LineItem>(&it)) (l->color == 0x0000FF ? blue : red).push_back(*l);
        if (auto* r = std::get_if<RectItem>(&it); r && r->brushColor == 0) {
            minX = std::min(minX, r->box.x);
            maxX = std::max(maxX, r->box.x + r->box.w);
            narrow = std::min(narrow, r->box.w);
            wide = std::max(wide, r->box.w);
        }
    }
    // Two dashed lines of 1 pt, 2 pt apart, from the top of the box.
    ASSERT_EQ(blue.size(), 2u);
    EXPECT_EQ(blue[0].y1, 10000 + 1000);
    // The second stroke of the double line lies 2 pt below the first.
    EXPECT_EQ(blue[1].y1 - blue[0].y1, 2 * PointsToMm(1));
    for (const auto& l : blue) {
        EXPECT_EQ(l.style, PenStyle::Dash);
        EXPECT_DOUBLE_EQ(l.width, 1);
    }
    // The frame on the chosen sides only.
    ASSERT_EQ(red.size(), 2u);
    for (const auto& l : red) {
        EXPECT_EQ(l.style, PenStyle::Dot);
        EXPECT_DOUBLE_EQ(l.width, 2);
    }
    // Exactly one of the two border lines is vertical, the left side, and the other is horizontal,
    // the bottom.
    EXPECT_TRUE((red[0].x1 == red[0].x2) != (red[1].x1 == red[1].x2));  // one side, one bottom
    // A shape the band's width and height, wherever it was drawn.
    std::string spanning = ReportText("    object ppShape1: TppShape\n      ParentWidth = True\n      ParentHeight = True\n"
                                      "      Brush.Color = clLime\n      mmLeft = 5000\n      mmTop = 2000\n      mmWidth = 1000\n"
                                      "      mmHeight = 1000\n    end\n",
                                      "", "  Columns = 2\n");
    Document span = Generated(spanning, MakePacket({"x"}, {{Value(1)}}));
    const RectItem* shape = nullptr;
    for (const auto& it : span.pages[0].items)
        if (auto* r = std::get_if<RectItem>(&it); r && r->brushColor == 0x00FF00) shape = r;
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->box.x, 10000);
    EXPECT_EQ(shape->box.y, 10000);
    EXPECT_EQ(shape->box.w, 95000);
    EXPECT_EQ(shape->box.h, 10000);
    // Bars 0.3 mm and three times that, the symbol in the middle of its box.
    EXPECT_NEAR(double(narrow), 300, 1);
    EXPECT_NEAR(double(wide), 900, 1);
    const Mm boxLeft = 10000 + 100000, boxRight = boxLeft + 80000;
    // The symbol must be narrower than its 80 mm box so there is room on both sides for centring
    // to show.
    EXPECT_LT(maxX - minX, 80000);
    // Centred means the gap left of the first bar and the gap right of the last bar agree within 1
    // mm.
    EXPECT_NEAR(double(minX - boxLeft), double(boxRight - maxX), 1000);
}

TEST(ReportLayout, DetailFillsAlternateRecordByRecord) {
    std::string stream = ReportText(Text("ppDBText1", "x"));
    // The background properties are inserted just before the first band height of 10000 in the
    // stream, so they land in the band that declares it.
    stream.insert(stream.find("    mmHeight = 10000"), "    Background1.Brush.Color = clSilver\n    Background2.Brush.Color = clYellow\n");
    Document doc = Generated(stream, MakePacket({"x"}, {{Value("a")}, {Value("b")}, {Value("c")}}));
    std::vector<std::pair<Mm, Rgb>> fills;
    for (const auto& it : doc.pages[0].items)
        if (auto* r = std::get_if<RectItem>(&it); r && r->box.w == 190000) fills.emplace_back(r->box.y, r->brushColor);
    // Backgrounds alternate record by record: first, second, then first again for rows at 10, 20
    // and 30 mm.
    EXPECT_EQ(fills, (std::vector<std::pair<Mm, Rgb>>{{10000, 0xC0C0C0}, {20000, 0xFFFF00}, {30000, 0xC0C0C0}}));
}

TEST(ReportLayout, TemplatesThatWouldRunWithoutBoundAreRefusedWhenLoaded) {
    struct Case {
        const char* name;
        std::string props, body, says;
    } cases[] = {
        {"paper 1/1000 mm high", "  PrinterSetup.mmPaperHeight = 1\n", "", "mmPaperHeight"},
        {"margins over the page", "  PrinterSetup.mmMarginTop = 200000\n  PrinterSetup.mmMarginBottom = 100000\n", "", "mmMarginTop"},
        {"no paper width", "  PrinterSetup.mmPaperWidth = 0\n", "", "mmPaperWidth"},
        {"negative margin", "  PrinterSetup.mmMarginLeft = -5\n", "", "mmMarginLeft"},
        {"no columns", "  Columns = 0\n", "", "Columns"},
        {"component near the largest integer", "", Label("ppLabel1", "x", 9223372036854775000), "mmTop"},
        {"negative height", "", Label("ppLabel1", "x", 0, "", 0, -5), "mmHeight"},
        {"wider than the paper", "", "    object ppLabel1: TppLabel\n      mmWidth = 5000000\n    end\n", "mmWidth"},
        {"line weight", "", "    object ppLine1: TppLine\n      Weight = 1e30\n      mmWidth = 1000\n    end\n", "Weight"},
        {"column width", "  Columns = 2\n  mmColumnWidth = -1\n", "", "mmColumnWidth"},
        {"font height", "", Label("ppLabel1", "x", 0, "      Font.Height = -9000000000\n"), "Font.Size"},
    };
    // Each template must fail in LoadFromStream itself, before any generation, with a message that
    // names the property at fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Report r;
        try {
            r.LoadFromStream(ReportText(c.body, "", c.props));
            ADD_FAILURE() << "loaded";
        } catch (const ReportError& e) {
            // Only the property name must appear in the message, not any particular wording.
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // A band of 300 km on A4.
    Report r;
    // 300000000000 thousandths of a millimetre is 300 km, far beyond any page.
    std::string huge = ReportText("", "  object ppSummaryBand1: TppSummaryBand\n    mmHeight = 300000000000\n  end\n");
    EXPECT_THROW(r.LoadFromStream(huge), ReportError);
}

// Sets an environment variable for the scope.
struct EnvGuard {
    std::string name;
    // Overwrites any value the variable already has.
    EnvGuard(const char* n, const char* v) : name(n) { setenv(n, v, 1); }
    // Unsets the variable instead of restoring an earlier value, so it is absent after any guard
    // ends, nested guards included.
    ~EnvGuard() { unsetenv(name.c_str()); }
};

TEST(ReportLayout, PagesStopAtTheCapWithAMessageNamingTheTemplate) {
    Packet data = MakePacket({"x"}, {});
    for (int i = 0; i < 200; ++i) data.rows.push_back({Value("r" + std::to_string(i))});
    std::string stream = ReportText(Text("ppDBText1", "x", 0, 0, 50000, 50000), "", "  PrinterSetup.DocumentName = 'Ward census'\n");
    // Replaces the first band height of 10000, exactly 16 characters, with 50 mm. 277 mm then
    // holds 5 rows, so 200 rows need 40 pages.
    stream.replace(stream.find("mmHeight = 10000"), 16, "mmHeight = 50000");  // 5 rows a page: 40 pages
    {
        EnvGuard cap("JW_REPORT_MAX_PAGES", "7");
        // The cap follows the variable as it stands at each call.
        EXPECT_EQ(Generator::MaxPages(), 7);
        try {
            Generated(stream, data);
            ADD_FAILURE() << "no cap";
        } catch (const ReportError& e) {
            // The message must carry the template's DocumentName and the cap.
            EXPECT_NE(std::string(e.what()).find("Ward census"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("7 pages"), std::string::npos) << e.what();
        }
        // Under the cap the report prints whole.
        EnvGuard more("JW_REPORT_MAX_PAGES", "40");
        EXPECT_EQ(Generated(stream, data).pages.size(), 40u);
    }
    // Empty, zero, negative and non-numeric values all fall back to the default of 10000.
    for (const char* v : {"", "0", "-3", "many"}) {
        EnvGuard bad("JW_REPORT_MAX_PAGES", v);
        EXPECT_EQ(Generator::MaxPages(), 10000) << v;
    }
    // With the variable unset, the default holds as well.
    EXPECT_EQ(Generator::MaxPages(), 10000);
}

TEST(ReportLayout, BandsTallerThanTheBodyAreCutOrSplitNeverCrept) {
    // A static band taller than the body is cut at its foot: one page a row.
    std::string tall = ReportText(Label("ppLabel1", "top", 0) + Label("ppLabel2", "low", 285000), "", "");
    // The band becomes 290 mm, taller than the 277 mm body, and is given static print height so
    // that it is cut rather than continued.
    tall.replace(tall.find("mmHeight = 10000"), 16, "mmHeight = 290000\n    PrintHeight = phStatic");
    Document doc = Generated(tall, MakePacket({"x"}, {{Value(1)}, {Value(2)}}));
    EXPECT_EQ(doc.pages.size(), 2u);
    // low sits at 285 mm, past the body's foot, so it is cut away.
    EXPECT_EQ(FindText(doc, "low").page, 0);
    // The second record's band starts on page 2, one page a row.
    EXPECT_EQ(FindText(doc, "top", 2).page, 2);
    // Lines taller than the page, stacked 0.01 mm apart: each page takes a good part of the
    // band, not one line's step.
    std::string stacked;
    // 200 labels at 800 pt, each stretching to a line far taller than the page, stacked 10
    // thousandths of a millimetre apart.
    for (int i = 0; i < 200; ++i)
        stacked += "    object ppLabel" + std::to_string(i) + ": TppLabel\n      Caption = 'x'\n      Font.Size = 800\n      mmTop = " +
                   std::to_string(i * 10) + "\n      mmWidth = 10000\n      mmHeight = 5000\n      Stretch = True\n    end\n";
    doc = Generated(ReportText(stacked), MakePacket({"x"}, {{Value(1)}}));
    // Paging must pass a large part of the band on each page. Advancing by one 0.01 mm step would
    // need far more pages.
    EXPECT_LE(doc.pages.size(), 3u);
    // The page footer keeps its height: a memo that would grow it is cut, never printed off the page.
    std::string footer = "  object ppFooterBand1: TppFooterBand\n    mmHeight = 10000\n"
                         "    object ppMemo1: TppMemo\n      Lines.Strings = (\n        'f1'\n        'f2'\n        'f3'\n        'f4')\n"
                         "      Stretch = True\n      Font.Size = 10\n      mmWidth = 30000\n      mmHeight = 8000\n    end\n  end\n";
    doc = Generated(ReportText(Label("ppLabel1", "row", 0), footer), MakePacket({"x"}, {{Value(1)}}));
    // The footer starts at 297000 − 10000 − 10000 = 277000, and f2 is its second line, 4233 lower.
    EXPECT_EQ(FindText(doc, "f2").y, 297000 - 10000 - 10000 + 4233);
    // f3 would end at 3 × 4233 = 12699, past the 10 mm footer, so it is cut.
    EXPECT_EQ(FindText(doc, "f3").page, 0);
    // A header and footer that leave no body: a message, not a million pages.
    std::string noRoom = ReportText(Label("ppLabel1", "row", 0), "  object ppHeaderBand1: TppHeaderBand\n    mmHeight = 150000\n  end\n"
                                    "  object ppFooterBand1: TppFooterBand\n    mmHeight = 140000\n  end\n");
    try {
        Generated(noRoom, MakePacket({"x"}, {{Value(1)}}));
        ADD_FAILURE() << "printed";
    } catch (const ReportError& e) {
        EXPECT_NE(std::string(e.what()).find("no room"), std::string::npos) << e.what();
    }
}

TEST(ReportLayout, RichTextPrintsItsParagraphsAndStretchesLikeAMemo) {
    struct Case {
        const char* rtf;
        const char* text;
    } cases[] = {
        {"plain, not RTF", "plain, not RTF"},
        {"{\\rtf1\\ansi\\ansicpg874{\\fonttbl{\\f0 Tahoma;}}{\\colortbl;\\red0\\green0\\blue0;}\\f0\\fs20 \\'a1\\'d2\\'c3 one\\par two\\par}",
         "\xE0\xB8\x81\xE0\xB8\xB2\xE0\xB8\xA3 one\ntwo"},
        {"{\\rtf1\\ansi{\\*\\generator Msftedit;}\\uc1\\u3585?\\u3634?x\\tab y\\line z}", "\xE0\xB8\x81\xE0\xB8\xB2x\ty\nz"},
        {"{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
        {"{\\rtf1\\ansi caf\\'e9 \\'93q\\'94}", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"},
        // Damaged or hostile: never read past the end, never fail.
        {"{\\rtf1 cut \\'a", "cut"},
        {"{\\rtf1 x\\u-1?y\\u99999999999?z", "x\xEF\xBF\xBFy\xEF\xBF\xBDz"},
        {"{\\rtf1 }}}}a{{{", "a"},
        {"{\\rtf1 b\\bin99999999", "b"},
        {"{\\rtf1 e\\", "e"},
    };
    // RtfToText turns paragraph and line breaks into newlines, tabs into tab characters and
    // escaped braces and backslashes back into themselves. Text that is not RTF comes back
    // unchanged.
    for (const auto& c : cases) EXPECT_EQ(RtfToText(c.rtf), c.text) << c.rtf;

    // In a band: one line per paragraph, the band grows, what is below moves down.
    std::string body = "    object ppRichText1: TppRichText\n      RichText = '{\\rtf1\\ansi one\\par two\\par three}'\n"
                       "      Stretch = True\n      Font.Size = 10\n      mmWidth = 60000\n      mmHeight = 4000\n    end\n" +
                       Label("ppLabel1", "below", 5000, "      ShiftRelativeTo = ppRichText1\n");
    Document doc = Generated(ReportText(body), MakePacket({"x"}, {{Value(1)}}));
    Found one = FindText(doc, "one"), three = FindText(doc, "three"), below = FindText(doc, "below");
    ASSERT_EQ(three.page, 1);
    // Three paragraphs print as three 10 pt lines, each 4233 below the one before.
    EXPECT_EQ(three.y - one.y, 2 * 4233);
    // The text grows by 3 × 4233 − 4000 = 8699, so below moves from 5000 to 13699 under one.
    EXPECT_EQ(below.y - one.y, 5000 + 3 * 4233 - 4000);
}

TEST(ReportLayout, VariablesCalculateAndStartAgainAtTheEventsTheyName) {
    // Builds a variable whose script handler in the code module below is named from its UserName
    // plus OnCalc.
    auto var = [](const std::string& name, const std::string& user, const std::string& props, Mm left = 0) {
        return "    object " + name + ": TppVariable\n      UserName = '" + user + "'\n" + props + "      mmLeft = " +
               std::to_string(left) + "\n      mmWidth = 40000\n      mmHeight = 5000\n    end\n";
    };
    std::string title = "  object ppTitleBand1: TppTitleBand\n    NewPage = True\n    mmHeight = 20000\n" +
                        Label("ppLabel1", "the title", 0) + "  end\n";
    std::string header = "  object ppHeaderBand1: TppHeaderBand\n    mmHeight = 10000\n" +
                         var("ppVariable1", "PageFirst", "      DataType = dtString\n      CalcType = vePageStart\n") + "  end\n";
    std::string footer = "  object ppFooterBand1: TppFooterBand\n    mmHeight = 10000\n" +
                         var("ppVariable2", "PageRows", "      DataType = dtInteger\n      DisplayFormat = 'rows 0'\n      ResetType = vePageStart\n") +
                         "  end\n";
    std::string groupFooter = var("ppVariable3", "Groups",
                                  "      DataType = dtInteger\n      DisplayFormat = 'groups 0'\n      CalcType = veGroupEnd\n"
                                  "      CalcComponent = ppGroup1\n");
    std::string summary = "  object ppSummaryBand1: TppSummaryBand\n    mmHeight = 10000\n" +
                          var("ppVariable4", "Done", "      DataType = dtString\n      CalcType = veReportEnd\n") + "  end\n";
    std::string code = Code({"procedure PageFirstOnCalc(var Value: Variant);", "begin", "  Value := 'first ' + DBPipeline['x'];", "end;",
                             "procedure PageRowsOnCalc(var Value: Variant);", "begin", "  Value := Value + 1;", "end;",
                             "procedure GroupsOnCalc(var Value: Variant);", "begin", "  Value := Value + 1;", "end;",
                             "procedure DoneOnCalc(var Value: Variant);", "begin", "  Value := 'done';", "end;"});
    Packet data = MakePacket({"g", "x"}, {});
    // Each ten rows share a group value, G0 to G5, making six groups.
    for (int i = 0; i < 60; ++i) data.rows.push_back({Value("G" + std::to_string(i / 10)), Value("r" + std::to_string(i))});
    Document doc = Generated(ReportText(Text("ppDBText1", "x"), title + header + footer + GroupOf("g", "", 0, "", 5000, groupFooter) +
                                                                      summary + code),
                             data);
    ASSERT_GE(doc.pages.size(), 4u);
    // The title has its page to itself.
    for (const auto& t : PageTexts(doc, 1)) EXPECT_FALSE(StartsStr("r", t) && t.size() < 4) << t;
    EXPECT_EQ(FindText(doc, "the title").page, 1);
    int rows = 0;
    for (int p = 2; p <= int(doc.pages.size()); ++p) {
        auto texts = PageTexts(doc, p);
        std::vector<std::string> onPage;
        for (const auto& t : texts)
            if (t.size() >= 2 && t[0] == 'r' && std::isdigit((unsigned char)t[1])) onPage.push_back(t);
        // Pages that carry no rows are skipped.
        if (onPage.empty()) continue;
        // The page header's text comes first on the page and must name that page's first row.
        EXPECT_EQ(texts.front(), "first " + onPage.front()) << p;
        EXPECT_EQ(FindText(doc, "rows " + std::to_string(onPage.size()), p).page, p) << p << " " << JoinStrings(texts, "|");
        rows += int(onPage.size());
    }
    // All 60 rows print across pages 2 onward.
    EXPECT_EQ(rows, 60);
    std::vector<std::string> groups;
    for (const auto& t : AllTexts(doc))
        if (StartsStr("groups ", t)) groups.push_back(t);
    // The group count goes up by one at each of the six group ends.
    EXPECT_EQ(groups, (std::vector<std::string>{"groups 1", "groups 2", "groups 3", "groups 4", "groups 5", "groups 6"}));
    // The report-end variable in the summary must print on the last page.
    EXPECT_EQ(FindText(doc, "done").page, int(doc.pages.size()));
}

}  // namespace
}  // namespace jw::report

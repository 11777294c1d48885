// Layout with fixed metrics: calculation order, columns, group options, stretching and shifting,
// lines and barcodes, and the bounds a template cannot break.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/core/strings.h"
#include "report_test_util.h"

namespace jw::report {
namespace {

using test::AllTexts;
using test::FindText;
using test::Found;
using test::MakePacket;
using test::PageTexts;
using test::ReportText;

std::string Code(const std::vector<std::string>& lines) {
    std::string s = "  object raCodeModule1: TraCodeModule\n    Source.Strings = (\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string l;
        for (char c : lines[i]) l += c == '\'' ? std::string("''") : std::string(1, c);
        s += "      '" + l + "'" + (i + 1 == lines.size() ? ")\n" : "\n");
    }
    return s + "  end\n";
}

std::string Text(const std::string& name, const std::string& field, Mm left = 0, Mm top = 0, Mm width = 50000,
                 Mm height = 5000) {
    return "    object " + name + ": TppDBText\n      DataField = '" + field + "'\n      mmLeft = " + std::to_string(left) +
           "\n      mmTop = " + std::to_string(top) + "\n      mmWidth = " + std::to_string(width) +
           "\n      mmHeight = " + std::to_string(height) + "\n    end\n";
}

std::string Label(const std::string& name, const std::string& caption, Mm top, const std::string& extra = "",
                  Mm left = 0, Mm height = 4000) {
    return "    object " + name + ": TppLabel\n      Caption = '" + caption + "'\n      Font.Size = 10\n      mmLeft = " +
           std::to_string(left) + "\n      mmTop = " + std::to_string(top) + "\n      mmWidth = 40000\n      mmHeight = " +
           std::to_string(height) + "\n" + extra + "    end\n";
}

// A group on a field; header and footer bodies are band contents (components).
std::string GroupOf(const std::string& field, const std::string& props, Mm headerHeight, const std::string& header,
                    Mm footerHeight = 0, const std::string& footer = "") {
    return "  object ppGroup1: TppGroup\n    BreakName = '" + field + "'\n    UserName = 'Group1'\n" + props +
           "    object ppGroupHeaderBand1: TppGroupHeaderBand\n      mmHeight = " + std::to_string(headerHeight) + "\n" + header +
           "    end\n    object ppGroupFooterBand1: TppGroupFooterBand\n      mmHeight = " + std::to_string(footerHeight) + "\n" +
           footer + "    end\n  end\n";
}

Document Generated(const std::string& stream, const Packet& data) {
    Report r;
    r.LoadFromStream(stream);
    r.Pipelines().Find("DBPipeline")->SetData(data);
    FixedMeasurer m;
    return r.Generate(&m);
}

// Patients with several visits each: one group per patient.
Packet Visits(const std::vector<std::pair<std::string, int>>& patients) {
    Packet p = MakePacket({"hn", "name", "visit"}, {});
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
    for (bool newPage : {false, true}) {
        SCOPED_TRACE(newPage);
        std::string group = GroupOf("hn", newPage ? "    NewPage = True\n" : "", 8000, groupHeader);
        Document doc = Generated(ReportText(Text("ppDBText1", "visit"), header + group + code), data);
        EXPECT_EQ(FindText(doc, "page of Anong").page, 1);
        std::vector<std::string> heads;
        for (const auto& t : AllTexts(doc))
            if (StartsStr("patient ", t)) heads.push_back(t);
        EXPECT_EQ(heads, (std::vector<std::string>{"patient Anong", "patient Boon", "patient Chai"}));
        // Each head is followed by its own visits.
        for (const char* name : {"Anong", "Boon", "Chai"}) {
            Found head = FindText(doc, std::string("patient ") + name), visit = FindText(doc, std::string(name) + "/1");
            EXPECT_EQ(head.page, visit.page) << name;
            EXPECT_EQ(visit.y - head.y, 8000) << name;
        }
        if (newPage) {
            ASSERT_EQ(doc.pages.size(), 3u);
            EXPECT_EQ(PageTexts(doc, 2).front(), "page of Boon");
            EXPECT_EQ(PageTexts(doc, 3).front(), "page of Chai");
        }
    }
}

TEST(ReportLayout, ColumnsFillTopToBottomThenLeftToRight) {
    // 277 mm of body holds 27 rows of 10 mm a column.
    Packet data = MakePacket({"x"}, {});
    for (int i = 0; i < 100; ++i) data.rows.push_back({Value("r" + std::to_string(i))});
    struct Case {
        const char* name;
        std::string props;
        std::vector<Mm> x;
    } cases[] = {
        {"shared width", "  Columns = 3\n", {10000, 10000 + 63333, 10000 + 2 * 63333}},
        {"column width, even gaps", "  Columns = 3\n  mmColumnWidth = 60000\n", {10000, 75000, 140000}},
        {"positions", "  Columns = 3\n  ColumnPositions.Strings = (\n    '0'\n    '70000'\n    '125000')\n", {10000, 80000, 135000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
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
    Packet data = MakePacket({"g", "x"}, {{Value("A"), Value("a1")}, {Value("A"), Value("a2")}, {Value("B"), Value("b1")},
                                          {Value("B"), Value("b2")}, {Value("B"), Value("b3")}, {Value("C"), Value("c1")}});
    std::string summary = "  object ppSummaryBand1: TppSummaryBand\n    mmHeight = 10000\n" +
                          Label("ppLabel9", "end", 0) + "  end\n";
    std::string group = GroupOf("g", "    NewColumn = True\n", 0, "");
    Document doc = Generated(ReportText(Text("ppDBText1", "x"), group + summary, "  Columns = 3\n"), data);
    ASSERT_EQ(doc.pages.size(), 1u);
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
    EXPECT_EQ(end.y, 40000);
}

TEST(ReportLayout, PageNumbersRestartPerGroupWithTheirOwnCount) {
    // 267 mm of body under a 10 mm footer: 26 rows a page. Ward 1: 60 rows on 3 pages, ward 2: 10.
    std::string footer = "  object ppFooterBand1: TppFooterBand\n    mmHeight = 10000\n"
                         "    object ppSystemVariable1: TppSystemVariable\n      VarType = vtPageSet\n      mmWidth = 30000\n"
                         "      mmHeight = 5000\n    end\n"
                         "    object ppSystemVariable2: TppSystemVariable\n      VarType = vtPageNoDesc\n      mmLeft = 100000\n"
                         "      mmWidth = 30000\n      mmHeight = 5000\n    end\n  end\n";
    Packet data = MakePacket({"ward", "x"}, {});
    for (int i = 0; i < 70; ++i) data.rows.push_back({Value(i < 60 ? "W1" : "W2"), Value("r" + std::to_string(i))});
    // A group that starts on a fresh page numbers from there; one that starts within a page
    // makes that page its first.
    struct Case {
        const char* props;
        std::vector<std::string> pages;
    } cases[] = {
        {"    NewPage = True\n    ResetPageNo = True\n", {"1 of 3", "2 of 3", "3 of 3", "1 of 1"}},
        {"    ResetPageNo = True\n", {"1 of 2", "2 of 2", "1 of 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.props);
        Document doc = Generated(ReportText(Text("ppDBText1", "x"), GroupOf("ward", c.props, 0, "") + footer), data);
        ASSERT_EQ(doc.pages.size(), c.pages.size());
        for (int p = 1; p <= int(c.pages.size()); ++p) {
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
    std::string foot = "      object ppDBCalc1: TppDBCalc\n        DBCalcType = dcCount\n        ResetGroup = ppGroup1\n"
                       "        DisplayFormat = 'rows 0'\n        mmWidth = 30000\n        mmHeight = 5000\n      end\n";
    Packet data = MakePacket({"g", "x"}, {});
    std::vector<std::pair<std::string, int>> groups{{"G1", 5}, {"G2", 5}, {"G3", 5}, {"G4", 4}, {"G5", 5}, {"G6", 40}};
    for (const auto& [g, n] : groups)
        for (int i = 0; i < n; ++i) data.rows.push_back({Value(g), Value(g + "-" + std::to_string(i))});
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        std::string group = GroupOf("g", keep ? "    KeepTogether = True\n" : "", 10000, head, 5000, foot);
        Document doc = Generated(ReportText(Text("ppDBText1", "x"), group), data);
        Found g5 = FindText(doc, "G5");
        EXPECT_EQ(g5.page, keep ? 2 : 1);
        if (keep) {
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
        for (int i = 0; i < 40; ++i) EXPECT_NE(FindText(doc, "G6-" + std::to_string(i)).page, 0);
        const auto all = AllTexts(doc);
        EXPECT_EQ(std::count(all.begin(), all.end(), "G5-0"), 1);
    }
}

}  // namespace
}  // namespace jw::report

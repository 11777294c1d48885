// Template model: what a stream says, what is ignored, what ends a load.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/dfm/dfm.h"
#include "report_test_util.h"

namespace jw::report {
namespace {

using test::Fixture;
using test::ReportText;

// The list fixture is loaded with a warning stream attached, so the last check can show that a
// template the engine fully understands writes no warnings. Lengths are kept exactly as the stream
// stores them: A4's 210 mm width arrives as 210000.
TEST(ReportModel, ListTemplateReadsPaperBandsGroupsAndComponents) {
    Report r;
    std::ostringstream warn;
    r.SetWarnings(&warn);
    r.LoadFromStream(Fixture("list.rtm"));
    const ReportModel& m = r.Model();
    EXPECT_EQ(m.printer.paperName, "A4");
    EXPECT_EQ(m.printer.paperWidth, 210000);
    EXPECT_EQ(m.printer.paperHeight, 297000);
    EXPECT_EQ(m.printer.marginLeft, 10000);
    EXPECT_EQ(m.printer.documentName, "Clinic list");
    EXPECT_EQ(m.pipeline, "DBPipeline");
    EXPECT_EQ(m.units, "utMillimeters");
    // The fixture has no title band, so title must stay empty while the other four bands are
    // built.
    ASSERT_TRUE(m.header && m.detail && m.footer && m.summary);
    EXPECT_FALSE(m.title);
    EXPECT_EQ(m.header->height, 15000);
    ASSERT_EQ(m.groups.size(), 1u);
    const Group& g = m.groups[0];
    EXPECT_EQ(g.breakName, "clinic");
    EXPECT_EQ(g.userName, "ClinicGroup");
    EXPECT_TRUE(g.reprintOnSubsequentPage);
    ASSERT_TRUE(g.header && g.footer);
    // at() throws on an empty band, so a missing component fails the test instead of reading out
    // of range.
    const Component& calc = g.footer->components.at(0);
    EXPECT_EQ(calc.kind, ComponentKind::DBCalc);
    EXPECT_EQ(calc.calcType, CalcType::Sum);
    EXPECT_EQ(calc.resetGroup, "ppGroup1");
    EXPECT_EQ(calc.pipeline, "DBPipeline");
    // Index 2 is the third component of the detail band, in the order the stream lists them.
    const Component& amount = m.detail->components.at(2);
    EXPECT_EQ(amount.kind, ComponentKind::DBText);
    EXPECT_EQ(amount.userName, "Amount");
    EXPECT_EQ(amount.displayFormat, "#,##0.00");
    EXPECT_EQ(amount.align, Align::Right);
    EXPECT_EQ(amount.left, 150000);
    EXPECT_TRUE(amount.transparent);
    const Component& title = m.header->components.at(0);
    EXPECT_TRUE(title.font.bold);
    EXPECT_EQ(title.font.size, 14);
    EXPECT_EQ(m.header->components.at(1).kind, ComponentKind::Line);
    EXPECT_DOUBLE_EQ(m.header->components.at(1).penWidth, 0.75);
    EXPECT_EQ(m.footer->components.at(0).varType, SysVarType::PageNoDesc);
    // Designer, printer and layer settings are read and ignored without a word.
    EXPECT_TRUE(r.UnknownProperties().empty());
    // An empty string means no warning line was written during the load.
    EXPECT_EQ(warn.str(), "");
}

// The subreport carries its pipeline name, and its child report repeats it. The code module is
// kept as text, so it is checked by searching for substrings rather than by comparing it whole.
TEST(ReportModel, SubreportAndCodeModule) {
    Report r;
    r.LoadFromStream(Fixture("master_detail.rtm"));
    const ReportModel& m = r.Model();
    const Component& sub = m.detail->components.at(1);
    ASSERT_EQ(sub.kind, ComponentKind::SubReport);
    EXPECT_EQ(sub.pipeline, "DBPipeLineLink1");
    ASSERT_TRUE(sub.child);
    EXPECT_EQ(sub.child->pipeline, "DBPipeLineLink1");
    ASSERT_TRUE(sub.child->detail);
    EXPECT_EQ(sub.child->detail->components.at(0).field, "drug");
    EXPECT_NE(m.code.find("procedure DetailBeforePrint;"), std::string::npos);
    EXPECT_NE(m.code.find("FillDrugs(DBPipeline['hn'], Visits);"), std::string::npos);
}

// The text fixture is parsed and rewritten in binary form, so LoadFromStream must accept both
// forms. Component count, group break name and paper height must come out the same.
TEST(ReportModel, TheSameTemplateInBinaryFormLoadsTheSame) {
    Report text, binary;
    text.LoadFromStream(Fixture("list.rtm"));
    binary.LoadFromStream(dfm::WriteBinaryStream(dfm::ReadStream(Fixture("list.rtm"))));
    EXPECT_EQ(binary.Model().detail->components.size(), text.Model().detail->components.size());
    EXPECT_EQ(binary.Model().groups.at(0).breakName, "clinic");
    EXPECT_EQ(binary.Model().printer.paperHeight, 297000);
}

// Both labels set Frobnicate, but it must be named once. ReprintOnOverFlow is named because
// ppLabel1 sets it to True, and mmWidth is known so it is not named. Wibble goes in as a
// report-level property through reportProps.
TEST(ReportModel, UnknownPropertiesAreNamedOncePerLoadAndNotFatal) {
    std::string body =
        "    object ppLabel1: TppLabel\n      Caption = 'a'\n      Frobnicate = 1\n      ReprintOnOverFlow = True\n"
        "      mmWidth = 1000\n    end\n"
        "    object ppLabel2: TppLabel\n      Caption = 'b'\n      Frobnicate = 2\n      ReprintOnOverFlow = False\n    end\n";
    Report r;
    std::ostringstream warn;
    r.SetWarnings(&warn);
    r.LoadFromStream(ReportText(body, "", "  Wibble = 'x'\n"));
    // A property the engine builds only at its default is named when it carries another value.
    EXPECT_EQ(r.UnknownProperties(),
              (std::vector<std::string>{"TppReport.Wibble", "TppLabel.Frobnicate", "TppLabel.ReprintOnOverFlow"}));
    std::string w = warn.str();
    EXPECT_NE(w.find("TppLabel.Frobnicate"), std::string::npos);
    // When find and rfind give the same position, the warning text holds the name exactly once.
    EXPECT_EQ(w.find("TppLabel.Frobnicate"), w.rfind("TppLabel.Frobnicate"));
    EXPECT_NE(w.find("TppReport.Wibble"), std::string::npos);
    // Both labels are still built, so unknown properties do not stop the load.
    EXPECT_EQ(r.Model().detail->components.size(), 2u);
    // A second load names them again: once per load.
    std::ostringstream warn2;
    r.SetWarnings(&warn2);
    // The second load has no Wibble, and only the label property is checked for a fresh warning.
    r.LoadFromStream(ReportText(body));
    EXPECT_NE(warn2.str().find("TppLabel.Frobnicate"), std::string::npos);
}

// Gradient fills and pen modes other than plain drawing change what prints and are not built:
// they are named, not dropped in silence.
TEST(ReportModel, GradientsAndPenModesTheEngineDoesNotDrawAreNamed) {
    // The engine plainly draws only pmCopy, so ppLine2 goes unnamed and TppLine.Pen.Mode appears
    // once, from ppLine1's pmXor.
    const std::string body =
        "    object ppShape1: TppShape\n      Gradient.EndColor = clRed\n      Gradient.Style = gsHorizontal\n    end\n"
        "    object ppLine1: TppLine\n      Pen.Mode = pmXor\n    end\n"
        "    object ppLine2: TppLine\n      Pen.Mode = pmCopy\n    end\n";
    Report r;
    std::ostringstream warn;
    r.SetWarnings(&warn);
    r.LoadFromStream(ReportText(body));
    EXPECT_EQ(r.UnknownProperties(),
              (std::vector<std::string>{"TppShape.Gradient.EndColor", "TppShape.Gradient.Style", "TppLine.Pen.Mode"}));
}

// Each case loads the good fixture first and then a bad stream. The bad stream must throw
// ReportError with the given text in its message, and the document name from the first load must
// remain. The binary stream is cut in half to damage it.
TEST(ReportModel, LoadErrorsNameWhatIsWrongAndKeepThePreviousTemplate) {
    std::string damaged = dfm::WriteBinaryStream(dfm::ReadStream(Fixture("list.rtm")));
    damaged.resize(damaged.size() / 2);
    struct Case {
        const char* what;
        std::string stream;
        const char* mentions;
    } cases[] = {
        {"unknown class", ReportText("    object ppCrossTab1: TppCrossTab\n      mmWidth = 1000\n    end\n"), "TppCrossTab"},
        {"unknown class inside a region",
         ReportText("    object ppRegion1: TppRegion\n      object ppTeeChart1: TppTeeChart\n      end\n    end\n"), "TppTeeChart"},
        {"unknown band", ReportText("", "  object ppPageStyle1: TppPageStyle\n  end\n"), "TppPageStyle"},
        {"missing pipeline of a component",
         ReportText("    object ppDBText1: TppDBText\n      DataField = 'x'\n      DataPipelineName = 'Orders'\n    end\n"), "Orders"},
        {"missing pipeline of the report",
         "object ppReport1: TppReport\n  DataPipeline = ppOrders\nend\n", "ppOrders"},
        {"missing pipeline of a subreport",
         ReportText("    object ppSubReport1: TppSubReport\n      DataPipelineName = 'DBPipeLineLink11'\n"
                    "      object ppChildReport1: TppChildReport\n      end\n    end\n"), "DBPipeLineLink11"},
        {"data text without a field", ReportText("    object ppDBText1: TppDBText\n    end\n"), "ppDBText1"},
        {"system variable of an unknown kind",
         ReportText("    object ppSystemVariable1: TppSystemVariable\n      VarType = vtBogus\n    end\n"), "vtBogus"},
        {"damaged binary stream", damaged, "cannot be read"},
        {"not a report", "object Form1: TForm\nend\n", "TForm"},
        {"damaged text stream", "object ppReport1: TppReport\n  Caption = 'open\n", "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Report r;
        // No warning stream is set, since only the thrown error matters here.
        r.SetWarnings(nullptr);
        r.LoadFromStream(Fixture("list.rtm"));
        try {
            r.LoadFromStream(c.stream);
            // ADD_FAILURE does not stop the test, so the model check below still runs for a stream
            // that loaded.
            ADD_FAILURE() << "loaded";
        } catch (const ReportError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
        EXPECT_EQ(r.Model().printer.documentName, "Clinic list");
    }
}

// A file that cannot be opened throws, leaves Loaded() false, and Generate then refuses with
// ReportError.
TEST(ReportModel, MissingTemplateFileIsAnError) {
    Report r;
    EXPECT_THROW(r.LoadFromFile("/nonexistent/Plim-Report.RTM"), ReportError);
    EXPECT_FALSE(r.Loaded());
    EXPECT_THROW(r.Generate(), ReportError);
}

// The standard set holds 11 pipelines. Find ignores case and accepts a "pp" prefix.
// DBPipeLineLink10 exists and DBPipeLineLink11 does not, so Find returns nullptr for it.
TEST(ReportPipelines, StandardNamesAndComponentNames) {
    PipelineSet s = PipelineSet::Standard();
    ASSERT_EQ(s.All().size(), 11u);
    EXPECT_EQ(s.Find("dbpipeline")->Name(), "DBPipeline");
    EXPECT_EQ(s.Find("ppDBPipeline")->Name(), "DBPipeline");
    EXPECT_EQ(s.Find("DBPipeLineLink10")->Name(), "DBPipeLineLink10");
    EXPECT_EQ(s.Find("DBPipeLineLink11"), nullptr);
    Pipeline& p = *s.Find("DBPipeline");
    Packet src = test::MakePacket({"hn", "name"}, {{Value("1"), Value()}, {Value("2"), Value("")}});
    p.SetData(src);
    // The source rows are cleared after SetData, yet two records remain, which shows SetData
    // copied them.
    src.rows.clear();  // the pipeline keeps its own copy
    ASSERT_EQ(p.RecordCount(), 2);
    // Field names match regardless of case, and a default Value() reads back as Null.
    EXPECT_TRUE(p.FieldValue("NAME").isNull());
    p.Next();
    EXPECT_FALSE(p.FieldValue("name").isNull());  // "" stays apart from Null
    EXPECT_EQ(p.FieldValue("name").asText(), "");
    p.Next();
    EXPECT_TRUE(p.Eof());
    // Past the last record Eof is true and every known field reads as Null. A field the packet
    // lacks throws instead.
    EXPECT_TRUE(p.FieldValue("hn").isNull());
    EXPECT_THROW(p.FieldValue("cid"), ReportError);
}

}  // namespace
}  // namespace jw::report

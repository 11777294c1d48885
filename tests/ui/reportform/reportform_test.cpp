// The report parameter form shown to the user: the Value/Description tree filled from sqlparam,
// values typed into it, Print through the report data module (the preview writes a PDF here),
// and the hourglass and the Print button given back on every road.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>

#include "platform/core/codec.h"
#include "platform/core/strings.h"
#include "tests/ui/report/pdf_util.h"
#include "tests/ui/reports/print_fixture.h"

using jw::report::test::PdfText;
using jw::report::test::NoBlanks;

namespace {

std::size_t Chars(std::string_view s) { return jw::Utf8ToU32(s).size(); }

// The cell editor open now (a closed one is hidden until it is deleted).
QLineEdit* OpenEditor(QTreeWidget* tree) {
    for (QLineEdit* e : tree->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) return e;
    return nullptr;
}

// Clicks the Value cell of a node, opens its editor with F2, replaces its text by typing, and
// presses Enter.
void TypeValue(QTreeWidget* tree, int row, const QString& text) {
    QTreeWidgetItem* item = tree->topLevelItem(row);
    const QRect cell = tree->visualItemRect(item);
    const QPoint at(tree->columnViewportPosition(0) + 10, cell.center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::keyClick(tree, Qt::Key_F2);
    QLineEdit* editor = OpenEditor(tree);
    ASSERT_NE(editor, nullptr) << "no editor for row " << row;
    ASSERT_EQ(tree->currentItem(), item) << row;
    editor->selectAll();
    // Thai letters come as the text of key events, as an input method gives them.
    for (QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(editor, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    QTest::keyClick(editor, Qt::Key_Return);
}

class ReportFormTest : public jw::test::PrintRoadTest {
protected:
    void SetUp() override {
        PrintRoadTest::SetUp();
        // The form's own print goes to the preview, which writes this PDF.
        ReportHooks.preview = nullptr;
        pdf = ReportWorkFolder() + "form.pdf";
        setenv("JW_PREVIEW_PDF", pdf.c_str(), 1);
        // Two parameters: both cut into the query, the first after Thai text.
        const std::string sql = "select '" + jw::test::kThai + "' as a,\n  concat('XXXX', '-', 'YYYY') as b";
        const std::size_t first = Chars("select '" + jw::test::kThai + "' as a,") + 2 + Chars("  concat('");
        const std::size_t second = first + Chars("XXXX', '-', '");
        Store("twoparams", jw::test::ReadFixture("reports/rows.rtm"), sql,
              "First value^" + std::to_string(first) + "-4^one:Second value^" + std::to_string(second) + "-4^two");
    }
    void TearDown() override {
        unsetenv("JW_PREVIEW_PDF");
        PrintRoadTest::TearDown();
    }
    std::string pdf;
};

}  // namespace

TEST_F(ReportFormTest, PrintsTheValuesTypedInTheTree) {
    TReportPrintForm form;
    form.PrepareReport("twoparams");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTreeWidget* tree = form.cxTreeList1();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->headerItem()->text(0), "Value");
    EXPECT_EQ(tree->headerItem()->text(1), "Description");
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "one");
    EXPECT_EQ(tree->topLevelItem(1)->text(1), "Second value");
    EXPECT_FALSE(form.PreviewerLabel()->isVisible());

    TypeValue(tree, 0, "ไทย1");
    TypeValue(tree, 1, "Beta");
    // The description is not for typing.
    const QRect cell = tree->visualItemRect(tree->topLevelItem(0));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(tree->columnViewportPosition(1) + 10, cell.center().y()));
    QTest::keyClick(tree, Qt::Key_F2);
    EXPECT_EQ(OpenEditor(tree), nullptr);
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "First value");

    QTest::mouseClick(form.PrintBtn(), Qt::LeftButton);

    ASSERT_TRUE(std::filesystem::exists(pdf)) << (messages.empty() ? "" : messages[0]);
    const std::string text = PdfText(pdf);
    EXPECT_EQ(NoBlanks(text), NoBlanks(jw::test::kThai + "ไทย1-Beta")) << text;
    // One line per parameter, in code page 874; the values of the print.
    EXPECT_EQ(jw::test::ReadBytes(Work(kReportParamFile)), jw::Utf8ToCp874("ไทย1") + "\r\nBeta\r\n");
    EXPECT_EQ(ReportValues[0], "ไทย1");
    EXPECT_EQ(ReportValues[1], "Beta");
    EXPECT_EQ(DSDM->reportcds.RecordCount(), 1);
    // No box per value, the hourglass gone, Print usable again.
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(form.PrintBtn()->isEnabled());
    EXPECT_EQ(RBuilderDM, nullptr);

    // The template is extracted again on every press: a changed row prints its new text (the
    // same offsets: as many characters before the values).
    const std::string again(Chars(jw::test::kThai), 'Z');
    Store("twoparams", jw::test::ReadFixture("reports/rows.rtm"),
          "select '" + again + "' as a,\n  concat('XXXX', '-', 'YYYY') as b", "");
    std::filesystem::remove(pdf);
    QTest::mouseClick(form.PrintBtn(), Qt::LeftButton);
    EXPECT_EQ(NoBlanks(PdfText(pdf)), again + NoBlanks("ไทย1-Beta"));
}

TEST_F(ReportFormTest, TheCursorAndPrintComeBackOnEveryRoad) {
    struct Case {
        const char* what;
        std::function<void(TReportPrintForm&)> before;
        bool printed;
        const char* message;  // the one message shown, "" none
    };
    const Case cases[] = {
        {"a value that breaks the query", [](TReportPrintForm& f) { TypeValue(f.cxTreeList1(), 0, "'"); }, false, "SQL syntax"},
        {"the template's row gone", [this](TReportPrintForm&) { m.db.exec("delete from reporttemplate"); }, false,
         "twoparams"},
        {"a template the engine refuses",
         [this](TReportPrintForm&) { m.db.exec("update reporttemplate set template = 'object x: TNoSuchThing end'"); }, false,
         "TNoSuchThing"},
        {"no built-in engine: the previewer is not here",
         [](TReportPrintForm&) { UseBuiltInReportEngine = false; }, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        {
            TReportPrintForm form;
            form.PrepareReport("twoparams");
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            c.before(form);
            messages.clear();
            QTest::mouseClick(form.PrintBtn(), Qt::LeftButton);
            EXPECT_EQ(std::filesystem::exists(pdf), c.printed);
            if (*c.message) {
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
            } else {
                EXPECT_TRUE(messages.empty());
            }
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
            EXPECT_TRUE(form.PrintBtn()->isEnabled());
            EXPECT_EQ(RBuilderDM, nullptr);
            if (!UseBuiltInReportEngine) {
                // The rows are written for the previewer, and the form says it is not here.
                EXPECT_TRUE(form.PreviewerLabel()->isVisible());
                EXPECT_TRUE(std::filesystem::exists(Work(kReportResultFile)));
            }
        }
        TearDown();
    }
    SetUp();
}

TEST_F(ReportFormTest, CloseClearsThePresetsAndTheSilentMode) {
    TReportPrintForm form;
    form.PrepareReport("twoparams");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    SilentPrintMode = true;
    PresetValues[0] = "preset";
    QTest::mouseClick(form.findChild<QPushButton*>("SeSkinButton1"), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(SilentPrintMode);
    EXPECT_EQ(PresetValues[0], "");
}

// A value in the tree (a preset can hold anything) with line breaks and ';' adds no statement on
// the form's own print either: the template's one statement line runs, a table beside it stays.
TEST_F(ReportFormTest, TreeValuesCannotAddStatements) {
    m.db.exec("create table form_victim (id int primary key)");
    m.db.exec("insert into form_victim values (1), (2)");
    const std::string line1 = "create temporary table if not exists fv_tmp (v text);";
    const std::string line2 = "select 'P1' as a, 'x' as b";
    Store("formvalues", jw::test::ReadFixture("reports/rows.rtm"), line1 + "\n" + line2,
          "p1^" + std::to_string(Chars(line1) + 2 + line2.find("P1")) + "-2^");
    std::vector<std::string> sent;
    auto listen = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        if (!jw::StartsText("select", jw::Trim(e.text))) sent.push_back(jw::Trim(e.text));
    });
    TReportPrintForm form;
    form.PrepareReport("formvalues");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.cxTreeList1()->topLevelItem(0)->setText(0, "';\r\ndelete from form_victim;\r\n-- ");
    QTest::mouseClick(form.PrintBtn(), Qt::LeftButton);
    EXPECT_EQ(sent, (std::vector<std::string>{line1}));
    EXPECT_EQ(m.db.count("select count(*) from form_victim"), 2);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

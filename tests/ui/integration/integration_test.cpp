// The main window's joins, end to end: a script run in the window's interpreter prints a stored
// report whose own script reaches the window's vocabulary, prints a report whose script is a form
// the user answers, and resyncs a visit; the preview's pages are read back from the PDF.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>

#include "connection/DSDMu_report.h"
#include "entry/start_u_script.h"
#include "pdf_util.h"
#include "platform/report/preview.h"
#include "platform/script/interpreter.h"
#include "reports/ReportHooks.h"
#include "reports/ReportPrintU.h"
#include "tests/ui/save/harness.h"

using jw::report::test::PdfText;
using jw::report::test::NoBlanks;

namespace {

// Two fields a and b, one line a row.
std::string RowsTemplate() { return jw::test::ReadFixture("reports/rows.rtm"); }

std::string Sql(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

// Sets JW_PREVIEW_PDF for the scope: the preview writes the PDF there and returns.
struct PreviewToPdf {
    QTemporaryDir dir;
    std::string path = dir.filePath("preview.pdf").toStdString();
    PreviewToPdf() { qputenv("JW_PREVIEW_PDF", QByteArray::fromStdString(path)); }
    ~PreviewToPdf() { qunsetenv("JW_PREVIEW_PDF"); }
    bool written() const { return std::filesystem::exists(path); }
};

bool Holds(const std::string& pdfText, const std::string& thai) {
    return NoBlanks(pdfText).find(NoBlanks(thai)) != std::string::npos;
}

// The main window opened on the save fixture's visit, as the program starts.
class MainWindowJoins : public savetest::EntryWindow {
protected:
    void SetUp() override {
        EntryWindow::SetUp();
        ResetReportPrintU();
        RemoveReportWorkFolder();
    }
    void TearDown() override {
        EntryWindow::TearDown();
        ResetReportPrintU();
        RemoveReportWorkFolder();
    }

    // A row of reporttemplate.
    void Store(const std::string& name, const std::string& sqltext, const std::string& sqlparam,
               const std::string& script, const std::string& scriptDfm = "") {
        db.exec("insert into reporttemplate (name, template, sqltext, sqlparam, script, script_dfm) values (" +
                Sql(name) + ", unhex('" + jw::test::Hex(RowsTemplate()) + "'), " + Sql(sqltext) + ", " + Sql(sqlparam) +
                ", " + Sql(script) + ", " + Sql(scriptDfm) + ")");
    }

    // Runs a program in the window's own interpreter, as the window runs its scripts.
    void RunInWindow(const std::string& program) {
        window->JvInter->Load(program, "Plim-Script");
        window->JvInter->Run();
    }
};

// Finds a dialog once it is up (its modal run blocks the caller) and hands it to `act`: the
// script form by its name, or the first dialog `is` takes.
struct WhenFormShown {
    QTimer timer;
    bool seen = false;
    WhenFormShown(const QString& objectName, std::function<void(QDialog*)> act)
        : WhenFormShown([objectName](QDialog* d) { return d->objectName() == objectName; }, std::move(act)) {}
    WhenFormShown(std::function<bool(QDialog*)> is, std::function<void(QDialog*)> act) {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, is, act] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QDialog*>(w);
                if (d && d->isVisible() && is(d)) {
                    timer.stop();
                    seen = true;
                    act(d);
                    return;
                }
            }
        });
        timer.start();
    }
};

const char* const kReportScript =
    "program VisitNote;\r\n"
    "{ runs as main before the query }\r\n"
    "var who: string;\r\n"
    "begin\r\n"
    "  who := getsqldata('select concat(fname, '' '', lname) from patient where hn = ''0000123''');\r\n"
    "  zquery.SQL.Text := 'insert into sql_probe (id, name, note) values (7, ' + QuotedStr(report_value(1)) +\r\n"
    "    ', ' + QuotedStr(who) + ')';\r\n"
    "  execsql;\r\n"
    "end.\r\n";

const char* const kFormUnit =
    "unit PlimScript;\r\n"
    "interface\r\n"
    "uses Windows, SysUtils, Classes, Forms, Dialogs, StdCtrls;\r\n"
    "type\r\n"
    "  TForm1 = class(TForm)\r\n"
    "    Label1: TLabel;\r\n"
    "    Edit1: TEdit;\r\n"
    "    OkButton: TButton;\r\n"
    "    procedure FormCreate(Sender: TObject);\r\n"
    "    procedure OkButtonClick(Sender: TObject);\r\n"
    "  end;\r\n"
    "var Form1: TForm1;\r\n"
    "implementation\r\n"
    "{$R *.dfm}\r\n"
    "procedure TForm1.FormCreate(Sender: TObject);\r\n"
    "begin\r\n"
    "  Label1.Caption := report_value(1);\r\n"
    "end;\r\n"
    "procedure TForm1.OkButtonClick(Sender: TObject);\r\n"
    "begin\r\n"
    "  zquery.SQL.Text := 'insert into sql_probe (id, name, note) values (8, ' + QuotedStr(report_value(1)) +\r\n"
    "    ', ' + QuotedStr(Edit1.Text) + ')';\r\n"
    "  execsql;\r\n"
    "end;\r\n"
    "end.\r\n";

const char* const kFormLayout =
    "object Form1: TForm1\r\n"
    "  BorderStyle = bsDialog\r\n"
    "  Caption = 'Visit note'\r\n"
    "  ClientHeight = 120\r\n"
    "  ClientWidth = 320\r\n"
    "  OnCreate = FormCreate\r\n"
    "  object Label1: TLabel\r\n"
    "    Left = 16\r\n"
    "    Top = 16\r\n"
    "    Caption = 'Label1'\r\n"
    "  end\r\n"
    "  object Edit1: TEdit\r\n"
    "    Left = 16\r\n"
    "    Top = 40\r\n"
    "    Width = 200\r\n"
    "    TabOrder = 0\r\n"
    "  end\r\n"
    "  object OkButton: TButton\r\n"
    "    Left = 144\r\n"
    "    Top = 80\r\n"
    "    Caption = 'OK'\r\n"
    "    ModalResult = 1\r\n"
    "    TabOrder = 1\r\n"
    "    OnClick = OkButtonClick\r\n"
    "  end\r\n"
    "end\r\n";

}  // namespace

// The window's script prints a stored report; the report's script runs with the window's
// vocabulary (report_value, getsqldata, zquery) before the query, and the page holds what it wrote
// next to the value the print road cut into the query.
TEST_F(MainWindowJoins, AScriptOfTheWindowPrintsAReportWhoseScriptUsesTheVocabulary) {
    // The first value is cut into the query in place of the '@'.
    const std::string sql = "select name as a, note as b from sql_probe where name = '@'";
    Store("visit_note", sql, "Name^" + std::to_string(sql.find('@')) + "-1^", kReportScript);
    open();
    PreviewToPdf pdf;
    RunInWindow("begin\r\n  PrintReportWithParam('visit_note', 'วัคซีน ' + '650301080001', '', '', '', '', '', '', '', '', '');\r\nend.\r\n");
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
    EXPECT_EQ(table("select id, name, note from sql_probe"), "7|วัคซีน 650301080001|สมชาย ใจดี");
    ASSERT_TRUE(pdf.written());
    EXPECT_EQ(LastPrintedReport, "visit_note");
    const std::string text = PdfText(pdf.path);
    EXPECT_TRUE(Holds(text, "วัคซีน")) << text;
    EXPECT_NE(text.find("650301080001"), std::string::npos) << text;
    EXPECT_TRUE(Holds(text, "สมชาย ใจดี")) << text;
}

// A report whose script is a form: the form comes up over the window with the print's value, the
// user types and presses OK, and the report prints what the form wrote.
TEST_F(MainWindowJoins, AReportWithAScriptFormShowsTheFormThenPrints) {
    Store("visit_form", "select name as a, note as b from sql_probe where id = 8", "", kFormUnit, kFormLayout);
    open();
    PreviewToPdf pdf;
    QString label;
    WhenFormShown form("Form1", [&](QDialog* d) {
        if (auto* l = d->findChild<QWidget*>("Label1")) label = l->property("text").toString();
        auto* edit = d->findChild<QLineEdit*>("Edit1");
        ASSERT_TRUE(edit);
        edit->setFocus();
        // Thai keys have no QTest key code: each comes as the text of a key event.
        for (QChar ch : QString::fromUtf8("ไข้ต่ำ ok"))
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        auto* ok = d->findChild<QPushButton*>("OkButton");
        ASSERT_TRUE(ok);
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    RunInWindow("begin\r\n  PrintReportWithParam('visit_form', 'HN 0000123', '', '', '', '', '', '', '', '', '');\r\nend.\r\n");
    EXPECT_TRUE(form.seen);
    EXPECT_EQ(label, "HN 0000123");
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
    EXPECT_EQ(table("select id, name, note from sql_probe"), "8|HN 0000123|ไข้ต่ำ ok");
    EXPECT_EQ(window->fcurrent_interpreter_unitname, ReportWorkFile(kReportScriptFile));
    ASSERT_TRUE(pdf.written());
    const std::string text = PdfText(pdf.path);
    EXPECT_NE(text.find("HN 0000123"), std::string::npos) << text;
    EXPECT_TRUE(Holds(text, "ไข้ต่ำ")) << text;
    EXPECT_NE(text.find("ok"), std::string::npos) << text;
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && w->objectName() == "Form1");
}

// Without a PDF to write, the preview comes up modally over the main window and the window's
// script goes on once the user closes it.
TEST_F(MainWindowJoins, ThePreviewOfAWindowsPrintBelongsToTheMainWindow) {
    Store("visit_note", "select 'x' as a, getsqldata as b from (select 'y' as getsqldata) t", "", "");
    open();
    QWidget* parent = nullptr;
    bool modal = false;
    WhenFormShown preview([](QDialog* d) { return qobject_cast<jw::report::PreviewWindow*>(d) != nullptr; },
                          [&](QDialog* d) {
        parent = d->parentWidget();
        modal = d->isModal();
        d->close();
    });
    RunInWindow("begin\r\n  PrintReportWithParam('visit_note', '', '', '', '', '', '', '', '', '', '');\r\n"
                "  zquery.SQL.Text := 'insert into sql_probe (id) values (1)';\r\n  execsql;\r\nend.\r\n");
    EXPECT_TRUE(preview.seen);
    EXPECT_EQ(parent, window.get());
    EXPECT_TRUE(modal);
    EXPECT_EQ(count("select count(*) from sql_probe"), 1);
}

// A print that fails inside the window's script (its report script raises, its form's handler
// raises, its query fails) stops that script with the error where a try/except can take it, and
// leaves the print road free: the next print of the same script prints.
TEST_F(MainWindowJoins, AFailedPrintReachesTheWindowsScriptAndTheNextPrintWorks) {
    struct Case {
        const char* name;
        std::string sql, script, layout;
        const char* error;   // part of the message the window's script sees
    };
    std::string raisingUnit = kFormUnit;
    raisingUnit.replace(raisingUnit.find("  zquery.SQL.Text"), 0, "  raise Exception.Create('form says no');\r\n");
    const Case cases[] = {
        {"script_raises", "select 1 as a, 2 as b",
         "program p; { main }\r\nbegin\r\n  raise Exception.Create('script says ' + report_value(1));\r\nend.\r\n", "",
         "script says v1"},
        {"form_raises", "select 1 as a, 2 as b", raisingUnit, kFormLayout, "form says no"},
        {"query_fails", "select a, b from no_such_table", "", "", "no_such_table"},
    };
    Store("good", "select 'good' as a, report_value as b from (select 'v1' as report_value) t", "", "");
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store(c.name, c.sql, "", c.script, c.layout);
        std::unique_ptr<WhenFormShown> form;
        if (!c.layout.empty())
            form = std::make_unique<WhenFormShown>("Form1", [](QDialog* d) {
                QTest::mouseClick(d->findChild<QPushButton*>("OkButton"), Qt::LeftButton);
            });
        PreviewToPdf pdf;
        RunInWindow(std::string("var caught: string;\r\nbegin\r\n  caught := '';\r\n  try\r\n") +
                    "    PrintReportWithParam('" + c.name + "', 'v1', '', '', '', '', '', '', '', '', '');\r\n" +
                    "  except\r\n    on E: Exception do caught := E.Message;\r\n  end;\r\n" +
                    "  zquery.SQL.Text := 'insert into sql_probe (id, note) values (9, ' + QuotedStr(caught) + ')';\r\n" +
                    "  execsql;\r\n" +
                    "  PrintReportWithParam('good', '', '', '', '', '', '', '', '', '', '');\r\nend.\r\n");
        const std::string caught = db.value("select note from sql_probe where id = 9").value_or("<no row>");
        EXPECT_NE(caught.find(c.error), std::string::npos) << caught;
        EXPECT_EQ(ReportPrintForm, nullptr);
        ASSERT_TRUE(pdf.written());
        const std::string text = PdfText(pdf.path);
        EXPECT_NE(text.find("good"), std::string::npos) << text;
        EXPECT_EQ(LastPrintedReport, "good");
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible() && qobject_cast<QDialog*>(w)) << w->objectName().toStdString();
        db.exec("delete from sql_probe");
    }
}

// The interactive print puts its own report's work files in the folder; a later print of the
// report the window printed last reads its own rows, not the other's.
TEST_F(MainWindowJoins, AnInteractivePrintBetweenTwoPrintsOfTheSameReport) {
    Store("first", "select 'first' as a, 'report' as b", "", "");
    Store("second", "select 'second' as a, 'report' as b", "", "");
    open();
    const std::string printFirst =
        "begin\r\n  PrintReportWithParam('first', '', '', '', '', '', '', '', '', '', '');\r\nend.\r\n";
    for (const char* step : {"first", "second", "first"}) {
        SCOPED_TRACE(step);
        PreviewToPdf pdf;
        if (std::string(step) == "first") {
            RunInWindow(printFirst);
        } else {
            TReportPrintForm form(window.get());
            form.PrepareReport(step);
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            QTest::mouseClick(form.PrintBtn(), Qt::LeftButton);
        }
        EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
        ASSERT_TRUE(pdf.written());
        const std::string text = PdfText(pdf.path);
        EXPECT_NE(text.find(step), std::string::npos) << text;
    }
}

// resyncvn from the window's own interpreter and from a script form the window runs (the form's
// vocabulary): the visit summary row is written either way.
TEST_F(MainWindowJoins, ScriptsOfTheWindowAndOfItsFormsResyncTheVisit) {
    std::string unit = kFormUnit;
    unit.replace(unit.find("  zquery.SQL.Text"), 0, "  resyncvn(report_value(1));\r\n");
    open();
    for (bool fromForm : {false, true}) {
        SCOPED_TRACE(fromForm ? "script form" : "window's interpreter");
        db.exec("delete from vn_stat");
        std::unique_ptr<WhenFormShown> form;
        if (fromForm) {
            Store("resync_form", "select 1 as a, 2 as b", "", unit, kFormLayout);
            form = std::make_unique<WhenFormShown>("Form1", [](QDialog* d) {
                QTest::mouseClick(d->findChild<QPushButton*>("OkButton"), Qt::LeftButton);
            });
            PreviewToPdf pdf;
            RunInWindow("begin\r\n  PrintReportWithParam('resync_form', '650301080001', '', '', '', '', '', '', '', '', '');\r\nend.\r\n");
            EXPECT_TRUE(form->seen);
            EXPECT_TRUE(pdf.written());
        } else {
            RunInWindow("begin\r\n  resyncvn('650301080001');\r\nend.\r\n");
        }
        EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
        EXPECT_EQ(table("select vn, hn, vstdate from vn_stat"), "650301080001|0000123|2022-03-01");
    }
}

// A hospital script gives PrintReportWithParam fewer values than ten: the report prints, its script
// sees the values given and the empty text for the others. PrintReportToPrinterWithParam with one
// value changes nothing.
TEST_F(MainWindowJoins, FewerPrintValuesThanTenPrintWithTheRestEmpty) {
    const char* script =
        "program Values; { main }\r\nbegin\r\n"
        "  zquery.SQL.Text := 'insert into sql_probe (id, name, note) values (5, ' + QuotedStr(report_value(1) + '|' +\r\n"
        "    report_value(2) + '|' + report_value(3) + '|' + report_value(10)) + ', ' + QuotedStr(report_value(2)) + ')';\r\n"
        "  execsql;\r\nend.\r\n";
    Store("lenient", "select name as a, note as b from sql_probe where id = 5", "", script);
    open();
    {
        PreviewToPdf pdf;
        RunInWindow("begin\r\n  PrintReportWithParam('lenient', '650301080001', 'เข็ม 2');\r\nend.\r\n");
        EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
        EXPECT_EQ(table("select name, note from sql_probe"), "650301080001|เข็ม 2|||เข็ม 2");
        EXPECT_EQ(ReportValues, (ReportValueArray{"650301080001", "เข็ม 2", "", "", "", "", "", "", "", ""}));
        ASSERT_TRUE(pdf.written());
        const std::string text = PdfText(pdf.path);
        EXPECT_NE(text.find("650301080001"), std::string::npos) << text;
        EXPECT_TRUE(Holds(text, "เข็ม 2")) << text;
    }
    db.exec("delete from sql_probe");
    PreviewToPdf pdf;
    const std::string before = table("select count(*) from replicate_log");
    RunInWindow("begin\r\n  PrintReportToPrinterWithParam('lenient');\r\nend.\r\n");
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
    EXPECT_FALSE(pdf.written());
    EXPECT_EQ(count("select count(*) from sql_probe"), 0);
    EXPECT_EQ(table("select count(*) from replicate_log"), before);
    EXPECT_EQ(ReportValues, (ReportValueArray{"650301080001", "เข็ม 2", "", "", "", "", "", "", "", ""}));
}

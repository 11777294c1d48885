// The main window's RunScriptProgramEx and RunKalvex_ScriptProgram as the print road and scripts
// use them: a unit file with its layout beside it (text or binary, any case of ".dfm"), the
// window's vocabulary inside the form's methods, errors that reach the caller, and scripts kept in
// sys_app_script on the real server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "connection/DSDMu.h"
#include "entry/start_u.h"
#include "entry/start_u_script.h"
#include "entry/start_u_scriptform_core.h"
#include "platform/dfm/dfm.h"
#include "platform/script/forms/script_form.h"
#include "platform/script/host.h"
#include "platform/ui/dataset_grid.h"
#include "sandbox.h"
#include "tests/support/testdb/module.h"
#include "tests/support/uitest/program_state.h"

namespace fs = std::filesystem;

namespace {

// Builds the path from the JW_FIXTURES environment variable plus the scriptforms folder and
// returns the whole file's bytes.
std::string Fixture(const std::string& name) {
    return ReadWholeFile(std::string(std::getenv("JW_FIXTURES")) + "/scriptforms/" + name);
}

// Creates the parent folders first, so the sandbox's tmp folder need not exist. The binary mode
// writes CRLF line ends and code page 874 bytes to disk unchanged.
void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Fixture for one test. The constructor clears program state and the script vocabulary, then
// points XDG_DATA_HOME into the sandbox before the window exists. It then builds the window with
// the argument "jabwell", connects DSDM to the test database and sets ReportValues[0], which the
// fixture form's label shows. The destructor undoes these steps in reverse.
struct Window {
    entrytest::Sandbox sandbox;
    jw::test::TestDatabase db;
    std::unique_ptr<Tstart_f> w;
    fs::path work;
    Window() {
        jw::test::ResetProgramState();
        ResetScriptVocabularyModule();
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldData = old;
        setenv("XDG_DATA_HOME", (sandbox.root / "data").string().c_str(), 1);
        w = std::make_unique<Tstart_f>(QStringList{"jabwell"});
        jw::test::ConnectDSDM(db);
        work = sandbox.root / "tmp";
        ReportValues[0] = "HN 5501";
    }
    // Holds the caller's XDG_DATA_HOME. When it is empty the variable was unset, and the
    // destructor unsets it again instead of restoring a value.
    std::optional<std::string> oldData;
    ~Window() {
        if (oldData) setenv("XDG_DATA_HOME", oldData->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        w.reset();
        jw::test::ResetProgramState();
        ResetScriptVocabularyModule();
    }
};

// Runs `act` on the modal form once it is up.
void WhenShown(std::function<void(QDialog*)> act) {
    // A zero-delay timer fires on the next event loop pass, and the loop only runs once the
    // script's modal form is executing. The call must therefore be made before the blocking
    // RunScriptProgramEx. With no modal widget up, it records a failure and does nothing.
    QTimer::singleShot(0, [act] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d) {
            ADD_FAILURE() << "no modal form";
            return;
        }
        act(d);
    });
}

// Hidden dialogs are still listed as top-level widgets, so a count of 0 after a run shows the form
// object was destroyed, not merely closed.
int OpenDialogs() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w)) ++n;
    return n;
}

// Reads the form, then presses Button2 with Edit1 holding `text`.
struct Seen {
    // The window title, Label1's text and Button1's caption, as read from the running form.
    QString title, label, button;
};
// `seen` is captured by reference and must outlive the run, while `text` is copied. Edit1 is
// cleared before typing so only `text` is in it when Button2 is pressed.
void ReadAndPress(Seen& seen, const QString& text) {
    WhenShown([&seen, text](QDialog* d) {
        seen.title = d->windowTitle();
        seen.label = d->findChild<QLabel*>("Label1")->text();
        seen.button = d->findChild<QPushButton*>("Button1")->text();
        auto* edit = d->findChild<QLineEdit*>("Edit1");
        edit->clear();
        QTest::keyClicks(edit, text);
        QTest::mouseClick(d->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    });
}

}  // namespace

// Both files use upper-case extensions, and the label must show ReportValues[0] as set by the
// fixture.
TEST(RunScriptProgramEx, TextLayoutWithAnUpperCaseExtensionAndThaiCaptions) {
    Window f;
    Write(f.work / "Plim-Script.PAS", Fixture("Plim-Script.PAS"));
    Write(f.work / "Plim-Script.DFM", Fixture("Plim-Script.DFM"));
    Seen seen;
    ReadAndPress(seen, "fine");
    f.w->RunScriptProgramEx((f.work / "Plim-Script.PAS").string());
    EXPECT_EQ(seen.label, "HN 5501");
    EXPECT_EQ(seen.title, QString::fromUtf8("บันทึกผลวัคซีน"));
    EXPECT_EQ(seen.button, QString::fromUtf8("ยกเลิก"));
    EXPECT_EQ(OpenDialogs(), 0);

    // a handler's raise reaches the caller with unit and line; the form is gone
    ReadAndPress(seen, "stop");
    try {
        f.w->RunScriptProgramEx((f.work / "Plim-Script.PAS").string());
        ADD_FAILURE() << "no error";
    } catch (const jw::ScriptError& e) {
        EXPECT_EQ(e.unit(), "PlimScript");
        EXPECT_EQ(e.line(), 38);
        EXPECT_EQ(e.message(), "Visit HN 5501 is closed");
    }
    EXPECT_EQ(OpenDialogs(), 0);

    // and the next run works
    ReportValues[0] = "HN 5502";
    // A changed ReportValues[0] shows the label is read again on each run and that the failed run
    // left nothing behind.
    ReadAndPress(seen, "fine");
    f.w->RunScriptProgramEx((f.work / "Plim-Script.PAS").string());
    EXPECT_EQ(seen.label, "HN 5502");
}

// The text layout is turned into a binary stream whose strings are written as code page 874. The
// captions must still come out as the same Thai text.
TEST(RunScriptProgramEx, BinaryLayoutWithCodePage874Strings) {
    Window f;
    jw::dfm::BinaryWriteOptions old;
    old.cp874Strings = true;
    std::string binary = jw::dfm::WriteBinaryStream(jw::dfm::ReadTextStream(Fixture("Plim-Script.DFM")), old);
    ASSERT_TRUE(jw::dfm::IsBinaryStream(binary));
    ASSERT_NE(binary.find("\xC2\xA1\xE0\xC5\xD4\xA1"), std::string::npos);  // "ยกเลิก" as code page 874 bytes
    // a file name with a blank, as a user's folder may have
    Write(f.work / "My Script.pas", Fixture("Plim-Script.PAS"));
    Write(f.work / "My Script.Dfm", binary);
    Seen seen;
    ReadAndPress(seen, "fine");
    f.w->RunScriptProgramEx((f.work / "My Script.pas").string());
    EXPECT_EQ(seen.label, "HN 5501");
    EXPECT_EQ(seen.button, QString::fromUtf8("ยกเลิก"));
    // The file name holds a blank, yet the unit name the window records has it replaced by an
    // underscore in the same folder.
    EXPECT_EQ(f.w->fcurrent_interpreter_unitname, (f.work / "My_Script.pas").string());
    EXPECT_EQ(OpenDialogs(), 0);
}

// The first run has no layout file, and the error must name the lower-case "Plim-Script.dfm" even
// though the unit's extension is upper case.
TEST(RunScriptProgramEx, AnUnknownClassAndAMissingLayoutNameWhatIsWrong) {
    Window f;
    Write(f.work / "Plim-Script.PAS", Fixture("Plim-Script.PAS"));
    try {
        f.w->RunScriptProgramEx((f.work / "Plim-Script.PAS").string());
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Plim-Script.dfm"), std::string::npos) << e.what();
    }
    std::string layout = Fixture("Plim-Script.DFM");
    // Both strings are 16 characters long, so the replacement swaps the component's name and class
    // in place for a class the form builder does not know.
    layout.replace(layout.find("Button1: TButton"), 16, "Chart1: TDBChart");
    Write(f.work / "Plim-Script.dfm", layout);
    try {
        f.w->RunScriptProgramEx((f.work / "Plim-Script.PAS").string());
        ADD_FAILURE() << "no error";
    } catch (const jw::scriptforms::LayoutError& e) {
        EXPECT_NE(std::string(e.what()).find("TDBChart"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Chart1"), std::string::npos) << e.what();
    }
    EXPECT_EQ(OpenDialogs(), 0);
    // a value of the wrong type: the layout's file, the component and the property are named
    layout = Fixture("Plim-Script.DFM");
    // Both texts are 17 characters long. The change gives the Integer Color property a quoted
    // string, a value of the wrong type.
    layout.replace(layout.find("Color = clBtnFace"), 17, "Color = 'beige'");
    Write(f.work / "Plim-Script.dfm", layout);
    try {
        f.w->RunScriptProgramEx((f.work / "Plim-Script.PAS").string());
        ADD_FAILURE() << "no error";
    } catch (const jw::HostError& e) {
        const std::string m = e.what();
        for (const char* named : {"Plim-Script.dfm", "component Form1 (TForm1)", "property Color", "(Integer)"})
            EXPECT_NE(m.find(named), std::string::npos) << named << " not in: " << m;
    }
    EXPECT_EQ(OpenDialogs(), 0);
    // a missing unit file
    EXPECT_THROW(f.w->RunScriptProgramEx((f.work / "Nothing.pas").string()), std::runtime_error);
}

// FormCreate calls datarequest, which fills fcds, then binds DataSource1 to it and sets the
// caption to its record count. The grid reads the three serial rows through DataSource1 in
// serial_no order.
TEST(RunScriptProgramEx, TheVocabularyInsideTheFormAndAGridOverItsDataset) {
    Window f;
    f.db.exec("insert into serial (name, serial_no) values ('alpha', 1), ('beta', 2), ('gamma', 3)");
    std::string unit =
        "unit GridUnit;\r\ninterface\r\nuses Forms, DB, DBGrids;\r\ntype\r\n  TForm1 = class(TForm)\r\n  end;\r\n"
        "var Form1: TForm1;\r\nimplementation\r\n\r\nprocedure TForm1.FormCreate(Sender: TObject);\r\nbegin\r\n"
        "  datarequest('select name from serial order by serial_no');\r\n  DataSource1.DataSet := fcds;\r\n"
        "  Caption := IntToStr(fcds.RecordCount);\r\nend;\r\n\r\nend.\r\n";
    std::string layout =
        "object Form1: TForm1\r\n  ClientHeight = 200\r\n  ClientWidth = 300\r\n  OnCreate = FormCreate\r\n"
        "  object DataSource1: TDataSource\r\n  end\r\n  object DBGrid1: TDBGrid\r\n    Width = 300\r\n    Height = 150\r\n"
        "    DataSource = DataSource1\r\n    Columns = <\r\n      item\r\n        FieldName = 'name'\r\n"
        "        Title.Caption = #3594#3639#3656#3629\r\n        Width = 120\r\n      end>\r\n  end\r\nend\r\n";
    Write(f.work / "grid.pas", unit);
    Write(f.work / "grid.dfm", layout);
    QString title;
    int rows = 0;
    QString third;
    WhenShown([&](QDialog* d) {
        title = d->windowTitle();
        auto* grid = d->findChild<jw::DatasetGrid*>("DBGrid1");
        rows = grid->recordCount();
        third = grid->cellText(2, 0);
        // Closing the dialog ends its modal run, which lets RunScriptProgramEx return.
        d->close();
    });
    f.w->RunScriptProgramEx((f.work / "grid.pas").string());
    EXPECT_EQ(title, "3");
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(third, "gamma");
}

// The unit and layout are inserted as hex literals, so their bytes reach the server without
// quoting or recoding.
TEST(RunKalvexScriptProgram, WritesTheScriptOfSysAppScriptAndRunsIt) {
    Window f;
    f.db.exec(std::string("insert into sys_app_script (script_name, script_text, script_dfm) values ('my form', ") +
              "0x" + jw::test::Hex(Fixture("Plim-Script.PAS")) + ", 0x" + jw::test::Hex(Fixture("Plim-Script.DFM")) + ")");
    Seen seen;
    ReadAndPress(seen, "fine");
    // The hook must be installed once Window is built. Calling it runs the stored script as the
    // vocabulary's RunKalvex_ScriptProgram would.
    ASSERT_TRUE(RunKalvexScriptProgramHook);
    RunKalvexScriptProgramHook("my form");  // as the vocabulary's RunKalvex_ScriptProgram runs it
    EXPECT_EQ(seen.label, "HN 5501");
    // The script name "my form" becomes my_form.pas and my_form.dfm under the sandbox's
    // data/jabwell/kalvex_script folder.
    fs::path folder = f.sandbox.root / "data" / "jabwell" / "kalvex_script";
    EXPECT_EQ(ReadWholeFile((folder / "my_form.pas").string()), Fixture("Plim-Script.PAS"));
    EXPECT_EQ(ReadWholeFile((folder / "my_form.dfm").string()), Fixture("Plim-Script.DFM"));
    EXPECT_EQ(f.w->fcurrent_interpreter_unitname, (folder / "my_form.pas").string());

    // a name without a row: nothing written, nothing shown; quotes in it reach the server as text
    for (const char* name : {"nothing", "it's \"quoted\" \\ ^^"}) {
        f.w->RunKalvex_ScriptProgram(name);
        EXPECT_FALSE(fs::exists(folder / (ReplaceAll(name, " ", "_") + ".pas")));
    }
    EXPECT_EQ(OpenDialogs(), 0);
}

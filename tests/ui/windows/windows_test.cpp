// The main window stays on top; every window the program opens while it is up must stay above it,
// or it would open behind it and leave the nurse in front of a window that looks frozen. Each
// window is opened as a user reaches it (a script of the window, a report function, the print
// road) and must be transient for the main window, directly or through the window it opened over.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "connection/DSDMu_report.h"
#include "connection/MiscUtil.h"
#include "connection/ui/PatientSearchU.h"
#include "connection/ui/PickupDialogU.h"
#include "entry/start_u_script.h"
#include "pdf_util.h"
#include "platform/report/functions.h"
#include "platform/report/preview.h"
#include "platform/script/interpreter.h"
#include "platform/ui/message_box.h"
#include "reports/GetDateRangeInputU.h"
#include "reports/GetDateTimeRangeInputU.h"
#include "reports/MultipleListQueryU.h"
#include "reports/ReportPrintU.h"
#include "reports/myRapFuncs.h"
#include "tests/ui/save/harness.h"

namespace {

std::string Sql(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

// Whether the window manager keeps `w` above `main`: a window of a kind that can be transient
// (a dialog or a tool window; X11 ignores the owner of a plain window), transient for the main
// window or for a window that is itself transient for it.
::testing::AssertionResult KeptAbove(QWidget* w, QWidget* main) {
    const Qt::WindowType t = w->windowType();
    if (t != Qt::Dialog && t != Qt::Tool && t != Qt::Sheet)
        return ::testing::AssertionFailure() << w->metaObject()->className() << " is a window of type " << int(t);
    if (!w->windowHandle()) return ::testing::AssertionFailure() << "no native window";
    std::string chain;
    for (const QWindow* o = w->windowHandle()->transientParent(); o; o = o->transientParent()) {
        if (o == main->windowHandle()) return ::testing::AssertionSuccess();
        chain += " -> " + o->objectName().toStdString();
    }
    return ::testing::AssertionFailure() << w->metaObject()->className() << " is not transient for the main window"
                                         << (chain.empty() ? " (no owner)" : chain);
}

// Once a new window (one that was not up when it was made) is visible, hands it to `act` and
// stops looking.
struct WhenNewWindow {
    QTimer timer;
    std::set<QWidget*> before;
    QPointer<QWidget> seen;
    WhenNewWindow(std::function<void(QWidget*)> act) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) before.insert(w);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, act] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible() || before.count(w) || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
                    continue;
                timer.stop();
                seen = w;
                act(w);
                return;
            }
        });
        timer.start();
    }
};

void Dismiss(QWidget* w) {
    if (auto* d = qobject_cast<QDialog*>(w)) d->done(QDialog::Rejected);
    else w->close();
}

const char* const kFormUnit =
    "unit PlimScript;\r\n"
    "interface\r\n"
    "uses Windows, SysUtils, Classes, Forms, Dialogs, StdCtrls;\r\n"
    "type\r\n"
    "  TForm1 = class(TForm)\r\n"
    "    PickButton: TButton;\r\n"
    "    OkButton: TButton;\r\n"
    "    procedure PickButtonClick(Sender: TObject);\r\n"
    "  end;\r\n"
    "var Form1: TForm1;\r\n"
    "implementation\r\n"
    "{$R *.dfm}\r\n"
    "procedure TForm1.PickButtonClick(Sender: TObject);\r\n"
    "begin\r\n"
    "  PickButton.Caption := getpickuplist('select ''ward 1'' union select ''ward 2''');\r\n"
    "end;\r\n"
    "end.\r\n";

const char* const kFormLayout =
    "object Form1: TForm1\r\n"
    "  BorderStyle = bsDialog\r\n"
    "  Caption = 'Ward'\r\n"
    "  ClientHeight = 120\r\n"
    "  ClientWidth = 320\r\n"
    "  object PickButton: TButton\r\n"
    "    Left = 16\r\n"
    "    Top = 16\r\n"
    "    Caption = 'Pick'\r\n"
    "    OnClick = PickButtonClick\r\n"
    "  end\r\n"
    "  object OkButton: TButton\r\n"
    "    Left = 144\r\n"
    "    Top = 80\r\n"
    "    Caption = 'OK'\r\n"
    "    ModalResult = 1\r\n"
    "  end\r\n"
    "end\r\n";

class WindowsOverTheMainWindow : public savetest::EntryWindow {
protected:
    void SetUp() override {
        EntryWindow::SetUp();
        ResetReportPrintU();
        RemoveReportWorkFolder();
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != window.get() && w->isVisible()) w->close();
        EntryWindow::TearDown();
        ResetReportPrintU();
        RemoveReportWorkFolder();
    }

    void Store(const std::string& name, const std::string& sqltext, const std::string& script = "") {
        db.exec("insert into reporttemplate (name, template, sqltext, sqlparam, script, script_dfm) values (" +
                Sql(name) + ", unhex('" + jw::test::Hex(jw::test::ReadFixture("reports/rows.rtm")) + "'), " +
                Sql(sqltext) + ", '', " + Sql(script) + ", '')");
    }
    void RunInWindow(const std::string& program) {
        window->JvInter->Load(program, "Plim-Script");
        window->JvInter->Run();
    }
};

}  // namespace

TEST_F(WindowsOverTheMainWindow, EveryWindowOpenedOverTheMainWindowStaysAboveIt) {
    open();
    ASSERT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    Store("plain", "select 'x' as a, 'y' as b");
    QTemporaryDir dir;
    const std::string unit = dir.filePath("ward.pas").toStdString();
    std::ofstream(unit, std::ios::binary) << kFormUnit;
    std::ofstream(dir.filePath("ward.dfm").toStdString(), std::ios::binary) << kFormLayout;

    struct Case {
        const char* what;
        std::function<void()> open;
        std::function<void(QWidget*)> close = Dismiss;
        bool stays = false;   // not modal: still up when open() returns
    };
    const Case cases[] = {
        {"message box", [] { jw::ShowMessage("Saved."); }},
        {"pick list (getpickuplist)", [this] { RunInWindow("begin getpickuplist('select 1'); end."); }},
        {"date range (getdaterange)", [this] { RunInWindow("begin getdaterange; end."); }},
        {"date range (report function)", [] { jw::DateTime a, b; RapDateRangeDialog(a, b); }},
        {"date and time range", [] { jw::DateTime a, b; RapDateTimeRangeDialog(a, b); }},
        {"multiple choice", [] { RapMultipleListDialog("select 'a' union select 'b'"); }},
        {"input box (report function InputQuery)",
         [] {
             RegisterRapFunctions();
             const jw::report::ReportFunction* f = jw::report::FunctionRegistry::Global().Find("InputQuery");
             ASSERT_TRUE(f);
             jw::report::ParamList p({jw::ScriptValue("Ward"), jw::ScriptValue("Ward number")}, 2);
             f->execute(p);
         }},
        {"file dialog (fileopendialog)", [this] { RunInWindow("begin fileopendialog('all|*.*'); end."); }},
        {"patient search", [] { SearchOPDPatient(); }},
        {"print preview", [this] { RunInWindow("begin PrintReportWithParam('plain'); end."); }},
        {"script form", [&] { window->RunScriptProgramEx(unit); }},
        {"parameter form",
         [] {
             auto* form = new TReportPrintForm();
             form->setAttribute(Qt::WA_DeleteOnClose);
             form->PrepareReport("plain");
             form->show();
         },
         Dismiss, true},
        {"debug window (ShowDebugText)", [this] { RunInWindow("begin ShowDebugText('resync done'); end."); }, Dismiss, true},
        {"SQL trace window", [] { ShowForm("TDebugSQLF", ""); }, Dismiss, true},
    };
    // The real message boxes, not the test's capture.
    const jw::MessageHandler captured = jw::SetMessageHandler(nullptr);
    jw::InstallMessageBoxHandler();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ::testing::AssertionResult above = ::testing::AssertionFailure() << "no window came up";
        WhenNewWindow when([&](QWidget* w) {
            above = KeptAbove(w, window.get());
            if (!c.stays) c.close(w);
        });
        c.open();
        if (c.stays) {
            ASSERT_TRUE(entrytest::WaitUntil([&] { return bool(when.seen); }, 5000));
            c.close(when.seen);
        }
        EXPECT_TRUE(above);
    }
    jw::SetMessageHandler(captured);
}

// A window opened over a modal window belongs to that one: the pick list of a script form is
// above the form, which is above the main window.
TEST_F(WindowsOverTheMainWindow, APickListOfAScriptFormStaysAboveTheForm) {
    open();
    QTemporaryDir dir;
    const std::string unit = dir.filePath("ward.pas").toStdString();
    std::ofstream(unit, std::ios::binary) << kFormUnit;
    std::ofstream(dir.filePath("ward.dfm").toStdString(), std::ios::binary) << kFormLayout;
    QPointer<QWidget> form;
    bool formSeen = false, pickSeen = false, pickAboveForm = false;
    ::testing::AssertionResult pickAboveMain = ::testing::AssertionFailure() << "no pick list";
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!form) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->objectName() == "Form1") {
                    form = w;
                    formSeen = true;
                    auto* pickButton = w->findChild<QPushButton*>("PickButton");
                    ASSERT_TRUE(pickButton);
                    QTimer::singleShot(0, pickButton, [pickButton] { QTest::mouseClick(pickButton, Qt::LeftButton); });
                }
            return;
        }
        if (!pickSeen && PickupDialog && PickupDialog->isVisible()) {
            pickSeen = true;
            pickAboveMain = KeptAbove(PickupDialog, window.get());
            pickAboveForm = PickupDialog->windowHandle()->transientParent() == form->windowHandle();
            PickupDialog->done(QDialog::Rejected);
            return;
        }
        if (pickSeen) {
            poll.stop();
            if (auto* ok = form->findChild<QPushButton*>("OkButton")) QTest::mouseClick(ok, Qt::LeftButton);
        }
    });
    poll.start();
    window->RunScriptProgramEx(unit);
    EXPECT_TRUE(formSeen);
    EXPECT_TRUE(pickSeen);
    EXPECT_TRUE(pickAboveMain);
    EXPECT_TRUE(pickAboveForm);
}

// A window outside the main window's family that happens to be active (the wait window, another
// program's window) does not own a new dialog: it could leave it below the main window.
TEST_F(WindowsOverTheMainWindow, AnActiveWindowOutsideTheMainWindowsFamilyDoesNotOwnTheDialog) {
    open();
    QWidget other(nullptr, Qt::Window);
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    bool seen = false;
    const QWindow* owner = nullptr;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!PickupDialog || !PickupDialog->isVisible()) return;
        poll.stop();
        seen = true;
        owner = PickupDialog->windowHandle()->transientParent();
        PickupDialog->done(QDialog::Rejected);
    });
    poll.start();
    RunInWindow("begin getpickuplist('select 1'); end.");
    EXPECT_TRUE(seen);
    EXPECT_EQ(owner, window->windowHandle());
}

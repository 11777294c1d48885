// The main window's script interpreter answers with the vocabulary, and the entries that need the
// window open the real dialogs: a user picks, chooses dates, cancels, chooses a file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>

#include "connection/DSDMu.h"
#include "connection/ui/PickupDialogU.h"
#include "entry/start_u.h"
#include "entry/start_u_script.h"
#include "platform/core/datetime.h"
#include "platform/script/interpreter.h"
#include "platform/ui/editors.h"
#include "reports/GetDateRangeInputU.h"
#include "sandbox.h"
#include "tests/support/testdb/module.h"
#include "tests/support/uitest/program_state.h"

namespace {

// The window (not shown: no start-up chain) with its data module connected to a test database.
struct Window {
    entrytest::Sandbox sandbox;
    jw::test::TestDatabase db;
    std::unique_ptr<Tstart_f> w;
    Window() {
        jw::test::ResetProgramState();
        ResetScriptVocabularyModule();
        w = std::make_unique<Tstart_f>(QStringList{"jabwell"});
        jw::test::ConnectDSDM(db);
        db.exec("insert into serial (name, serial_no) values ('alpha', 1), ('beta', 2), ('gamma', 3)");
    }
    ~Window() {
        w.reset();
        jw::test::ResetProgramState();
        ResetScriptVocabularyModule();
    }
    jw::ScriptValue eval(const std::string& body) {
        w->JvInter->Load("function probe: Variant;\nbegin\n" + body + "\nend;\nbegin\nend.", "Plim-Script");
        return w->JvInter->Call("probe");
    }
};

// Runs `act` on the modal window once it is up.
void WhenModal(std::function<void(QWidget*)> act) {
    QTimer::singleShot(0, [act] {
        QWidget* m = QApplication::activeModalWidget();
        if (!m) {
            ADD_FAILURE() << "no modal window";
            return;
        }
        act(m);
    });
}

}  // namespace

TEST(WindowVocabulary, PickListFromAScript) {
    Window f;
    WhenModal([](QWidget* m) {
        auto* pick = m->findChild<QComboBox*>("dxPickEdit1");
        ASSERT_NE(pick, nullptr);
        QTest::keyClick(pick, Qt::Key_Down);
        QTest::keyClick(pick, Qt::Key_Down);
        QTest::mouseClick(m->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    });
    EXPECT_EQ(f.eval("Result := getpickuplist('select name from serial order by serial_no')").asText(), "beta");
    EXPECT_EQ(PickupDialog, nullptr);

    // Cancel: the empty text, and the script goes on.
    WhenModal([](QWidget* m) { QTest::mouseClick(m->findChild<QPushButton*>("Button2"), Qt::LeftButton); });
    EXPECT_EQ(f.eval("Result := '[' + getpickuplist('select name from serial') + ']'").asText(), "[]");
}

// The script word shows the reports' date-range window, preset with today minus 30 days and
// today, as the report function presets it; Esc does not end it, its buttons do.
TEST(WindowVocabulary, DateRangeOkAndCancel) {
    Window f;
    const jw::DateTime today = jw::Today();
    WhenModal([today](QWidget* m) {
        auto* form = qobject_cast<TGetDateRangeInputForm*>(m);
        ASSERT_NE(form, nullptr) << m->metaObject()->className();
        EXPECT_EQ(GetDateRangeInputForm, form);
        EXPECT_EQ(m->objectName(), "GetDateRangeInputForm");
        EXPECT_EQ(m->windowTitle(), "Choose Date");
        EXPECT_EQ(m->size(), QSize(375, 263));
        EXPECT_EQ(form->dxDateEdit1()->value().asDateTime().value, jw::IncDay(today, -30).value);
        EXPECT_EQ(form->dxDateEdit2()->value().asDateTime().value, today.value);
        QTest::keyClick(m, Qt::Key_Escape);
        EXPECT_TRUE(m->isVisible());
        auto* second = m->findChild<jw::DateEdit*>("dxDateEdit2");
        ASSERT_NE(second, nullptr);
        second->setDateTime(jw::EncodeDate(2026, 3, 31));
        QTest::mouseClick(m->findChild<QPushButton*>("SeSkinButton1"), Qt::LeftButton);
    });
    EXPECT_EQ(f.eval("if getdaterange then Result := FormatDateTime('yyyy-mm-dd', date_result1) + ' ' +"
                     " FormatDateTime('yyyy-mm-dd', date_result2) else Result := 'cancelled'")
                  .asText(),
              jw::ToIsoDate(jw::IncDay(today, -30)) + " 2026-03-31");

    WhenModal([](QWidget* m) { QTest::mouseClick(m->findChild<QPushButton*>("SeSkinButton2"), Qt::LeftButton); });
    EXPECT_EQ(f.eval("if getdaterange then Result := 'ok' else Result := FormatDateTime('yyyy-mm-dd', date_result2)")
                  .asText(),
              "2026-03-31");
    EXPECT_EQ(GetDateRangeInputForm, nullptr);
}

TEST(WindowVocabulary, FileDialogCursorAndShadowing) {
    Window f;
    const std::string file = (f.sandbox.root / "tmp" / "list.txt").string();
    std::ofstream(file) << "x";
    WhenModal([file](QWidget* m) {
        auto* d = qobject_cast<QFileDialog*>(m);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->nameFilters().contains("Text (*.txt)")) << d->nameFilters().join(";;").toStdString();
        d->selectFile(QString::fromStdString(file));
        QMetaObject::invokeMethod(d, "accept");
    });
    EXPECT_EQ(f.eval("Result := fileopendialog('Text|*.txt|all|*.*')").asText(), file);
    EXPECT_EQ(f.w->Vocabulary->OpenDialog1Filter, "Text|*.txt|all|*.*");

    f.eval("setcursorbusy(True); setcursorbusy(True)");
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    f.eval("setcursorbusy(False)");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The window's interpreter: a script's own fcds comes first; the vocabulary's otherwise.
    f.w->JvInter->Load("function probe: Variant; var fcds: string; begin fcds := 'own'; Result := fcds; end;\n"
                       "begin end.");
    EXPECT_EQ(f.w->JvInter->Call("probe").asText(), "own");
    EXPECT_EQ(f.eval("datarequest('select name from serial'); Result := fcds.RecordCount").asText(), "3");
}

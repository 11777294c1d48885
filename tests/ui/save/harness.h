#pragma once
// The main window opened on the visit of tests/fixtures/save against a fresh database, and the
// hands of a user: choosing in a combo's list, typing, clicking.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>
#include <string>

#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "connection/ui/DebugU.h"
#include "entry/start_u.h"
#include "platform/core/messages.h"
#include "platform/ui/dataset_grid.h"
#include "platform/ui/editors.h"
#include "tests/db/writers/fixture.h"
#include "tests/support/uitest/program_state.h"
#include "tests/ui/entry/sandbox.h"

namespace savetest {

using jw::test::kHN;
using jw::test::kOtherVN;
using jw::test::kVN;

inline const char* const kNurse = "พยาบาล ใจงาม";

class EntryWindow : public testing::Test {
protected:
    void SetUp() override {
        jw::test::ResetProgramState();
        jw::test::SeedVisit(db);
        db.exec("insert into opduser (loginname, name, groupname, doctorcode) values ('nurse01', 'Nurse One', 'nurse', '0001')");
        db.exec("insert into onlineuser (servername, plimloginname) values ('" + GetComputerNameText() + "', 'nurse01')");
        // Distinctive counters: ids that come from `serial` can be told apart.
        db.exec("insert into serial values ('ovst_vaccine_id', 300), ('ovst_vaccine_screen_id', 1000), "
                "('oapp_id', 900), ('ovst_treatment_plan_id', 500), ('ovst_treatment_plan_schedule_id', 700)");
        auto p = db.params();
        sandbox.writeKalvexIni("[SECURITY]\nDB_SERVER=" + p.host + "\nUSERNAME=" + p.user + "\nDB_NAME=" + db.name() + "\n");
        sandbox.writeRovoIni("[BEGIN]\nPASSWORD=" + p.password + "\n");
    }
    void TearDown() override {
        window.reset();
        jw::test::ResetProgramState();
    }

    // Opens the window on a visit and waits until it is ready for entry.
    void open(const std::string& vn = kVN) {
        window = std::make_unique<Tstart_f>(QStringList{"jabwell", QString::fromStdString(vn)});
        QObject::connect(window.get(), &Tstart_f::startupFinished, [this] { finished = true; });
        QObject::connect(window.get(), &Tstart_f::startupStopped, [this] { stopped = true; });
        QObject::connect(window.get(), &Tstart_f::closed, [this] { closed = true; });
        window->show();
        ASSERT_TRUE(entrytest::WaitUntil([this] { return finished || stopped; }, 15000));
        ASSERT_TRUE(finished) << "the start-up chain stopped";
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        messages.clear();
    }

    // Picks the row that shows `text` in the combo's drop-down list.
    static void choose(jw::LookupCombo* combo, const QString& text) {
        const int row = combo->findText(text, Qt::MatchExactly);
        ASSERT_GE(row, 0) << "no row " << text.toStdString() << " in " << combo->objectName().toStdString();
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        const QModelIndex index = view->model()->index(row, combo->modelColumn());
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        if (combo->view()->isVisible()) combo->hidePopup();
    }

    // Types a text into an editor, replacing what it held, and confirms it with Enter.
    static void type(QWidget* editor, const QString& text) {
        QLineEdit* line = editor->findChild<QLineEdit*>();
        QWidget* target = line ? static_cast<QWidget*>(line) : editor;
        target->setFocus();
        if (line) line->selectAll();
        QTest::keyClicks(target, text);
        QTest::keyClick(target, Qt::Key_Return);
    }

    // Empties a date editor as a user does: select everything, Delete.
    static void emptyDate(jw::DateEdit* editor) {
        editor->setFocus();
        if (QLineEdit* line = editor->findChild<QLineEdit*>()) line->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
    }

    // A double click as a hand makes it: press and release, then the second press.
    void doubleClickHistory(int record, int column) {
        QTableView* view = window->cxGrid1->view();
        const QPoint at = view->visualRect(view->model()->index(record, column)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    }

    void clickSave() { QTest::mouseClick(window->cxButton1, Qt::LeftButton); }

    // Whether the keyboard focus is on the editor (or inside it).
    static bool focusedOn(QWidget* editor) {
        QWidget* f = QApplication::focusWidget();
        return f && (f == editor || editor->isAncestorOf(f) || f->focusProxy() == editor);
    }

    // A full entry for the visit: staff, AstraZeneca (plan of two doses 28 days apart), lot
    // A1001, serial S-001, label L-001; dose 1, times and screening as the panel starts.
    void fillNurseEntry() {
        choose(window->doctor_lookup, kNurse);
        choose(window->vaccine_lookup, "AstraZeneca");
        choose(window->lot_no, "A1001");
        choose(window->serial_no, "S-001");
        choose(window->vaccine_inventory_label_x, "L-001");
    }

    std::string table(const std::string& sql) { return jw::test::TableText(db, sql); }
    std::int64_t count(const std::string& sql) { return db.count(sql); }

    // Everything a save writes, as text: to see that nothing of a save was left behind.
    std::string savedState() {
        std::string s;
        for (const char* t : {"ovst_vaccine", "ovst_vaccine_screen", "oapp", "ovst_treatment_plan",
                              "ovst_treatment_plan_schedule", "vaccine_inventory_label"})
            s += std::string(t) + ":\n" + table(std::string("select * from ") + t + " order by 1") + "\n";
        return s;
    }

    jw::test::TestDatabase db{"tis620"};
    entrytest::Sandbox sandbox;
    jw::MessageCapture messages;
    std::unique_ptr<Tstart_f> window;
    bool finished = false;
    bool stopped = false;
    bool closed = false;
};

}  // namespace savetest

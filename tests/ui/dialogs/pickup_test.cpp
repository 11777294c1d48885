// The pick-list dialog over the real server: what the user sees, and what each way of leaving it
// returns.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "connection/ui/PickupDialogU.h"
#include "tests/support/testdb/module.h"

using jw::test::ConnectedModule;
using jw::test::kThai;
using jw::test::kThai2;

namespace {

// Runs `act` on the dialog once GetPickupList shows it.
std::string PickWith(std::string_view sql, std::function<void(TPickupDialog&)> act) {
    // GetPickupList blocks until the dialog closes, so the action is queued and runs from the
    // dialog's event loop. A failed ASSERT only leaves this lambda.
    QTimer::singleShot(0, [act] {
        ASSERT_NE(PickupDialog, nullptr);
        ASSERT_TRUE(PickupDialog->isVisible());
        act(*PickupDialog);
        // Whatever the action did, the dialog must not stay open for ever.
        QPointer<TPickupDialog> d = PickupDialog;
        QTimer::singleShot(200, [d] {
            if (d && d->isVisible()) {
                ADD_FAILURE() << "the dialog is still open";
                // Rejecting the dialog lets GetPickupList return so that the test can go on.
                d->reject();
            }
        });
    });
    std::string r = GetPickupList(sql);
    // The global is expected to be cleared once the call returns, whatever the way out.
    EXPECT_EQ(PickupDialog, nullptr);
    return r;
}

// This finds a button by its object name and returns null when no child has that name.
QPushButton* Button(TPickupDialog& d, const char* name) { return d.findChild<QPushButton*>(name); }

}  // namespace

TEST(PickupDialog, EachWayOutReturnsItsEntry) {
    ConnectedModule m;
    // The serial_no values fix the list order as kThai, kThai2, beta, alpha, at indexes 0 to 3.
    m.db.exec("insert into serial values ('" + kThai + "',1),('" + kThai2 + "',2),('beta',3),('alpha',4)");
    const std::string sql = "select name from serial order by serial_no";

    struct Case {
        const char* what;
        std::function<void(TPickupDialog&)> act;
        std::string want;
    };
    const Case cases[] = {
        {"second entry by keyboard, OK clicked",
         [](TPickupDialog& d) {
             // From no choice (index -1), the first Down picks kThai and the second picks kThai2.
             QTest::keyClick(d.dxPickEdit1(), Qt::Key_Down);
             QTest::keyClick(d.dxPickEdit1(), Qt::Key_Down);
             QTest::mouseClick(Button(d, "Button1"), Qt::LeftButton);
         },
         kThai2},
        {"typed to 'a', Enter presses OK",
         [](TPickupDialog& d) {
             // The combo is not editable, so typing "a" jumps to "alpha", and Enter presses the
             // default button.
             QTest::keyClicks(d.dxPickEdit1(), "a");
             QTest::keyClick(d.dxPickEdit1(), Qt::Key_Return);
         },
         "alpha"},
        {"picked from the list popup, OK",
         [](TPickupDialog& d) {
             QComboBox* pick = d.dxPickEdit1();
             pick->showPopup();
             QAbstractItemView* v = pick->view();
             // Row 2 is "beta", and it is clicked at the centre of its rectangle in the popup.
             QRect r = v->visualRect(v->model()->index(2, 0));
             QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, r.center());
             EXPECT_FALSE(v->isVisible());
             QTest::mouseClick(Button(d, "Button1"), Qt::LeftButton);
         },
         "beta"},
        {"picked, then Cancel",
         [](TPickupDialog& d) {
             QTest::keyClick(d.dxPickEdit1(), Qt::Key_Down);
             QTest::mouseClick(Button(d, "Button2"), Qt::LeftButton);
         },
         ""},
        {"picked, then the close button",
         [](TPickupDialog& d) {
             QTest::keyClick(d.dxPickEdit1(), Qt::Key_Down);
             // Closing the dialog gives the same empty text as Cancel, even after a pick.
             d.close();
         },
         ""},
        {"OK without a pick", [](TPickupDialog& d) { QTest::mouseClick(Button(d, "Button1"), Qt::LeftButton); }, ""},
        {"Esc does not close; OK then returns the pick",
         [](TPickupDialog& d) {
             QTest::keyClick(d.dxPickEdit1(), Qt::Key_Down);
             // Esc sent to the dialog itself leaves it open, and the pick made before it still
             // counts.
             QTest::keyClick(&d, Qt::Key_Escape);
             EXPECT_TRUE(d.isVisible());
             QTest::mouseClick(Button(d, "Button1"), Qt::LeftButton);
         },
         kThai},
    };
    // Each case opens a new dialog over the same rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PickWith(sql, c.act), c.want);
    }
}

TEST(PickupDialog, ShowsTheListAsLaidOut) {
    ConnectedModule m;
    m.db.exec("insert into serial values ('" + kThai + "',1),('b',2)");
    QMainWindow main;
    // The main window is placed and shown so that the centring check has a known frame to compare
    // against.
    main.setGeometry(100, 120, 800, 600);
    main.show();
    std::string r = PickWith("select name from serial order by serial_no", [&main](TPickupDialog& d) {
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("กรุณาเลือกรายการ"));
        EXPECT_EQ(d.size(), QSize(361, 276));
        EXPECT_EQ(d.findChild<QLabel*>("JvNavPanelHeader1")->text(), QString::fromUtf8(" เลือกรายการ"));
        EXPECT_EQ(d.findChild<QLabel*>("Label1")->text(), QString::fromUtf8("เลือกรายการ"));
        EXPECT_EQ(Button(d, "Button1")->text(), QString::fromUtf8("ตกลง"));
        EXPECT_TRUE(Button(d, "Button1")->isDefault());
        EXPECT_EQ(Button(d, "Button2")->text(), QString::fromUtf8("ยกเลิก"));
        QComboBox* pick = d.dxPickEdit1();
        EXPECT_EQ(pick->width(), 271);
        EXPECT_EQ(pick->currentIndex(), -1);              // nothing chosen at first
        EXPECT_FALSE(pick->isEditable());                 // the text can only be one of the entries
        ASSERT_EQ(pick->count(), 2);
        EXPECT_EQ(pick->itemText(0).toStdString(), kThai);
        // The dialog's centre must lie within 4 pixels, measured as a Manhattan distance, of the
        // main window's centre.
        EXPECT_LE((d.frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 4);
        // Clicking Cancel here closes the dialog before PickWith's 200 ms check and gives "".
        d.findChild<QPushButton*>("Button2")->click();
    });
    EXPECT_EQ(r, "");
}

TEST(PickupDialog, EmptyListsAndFailingQueries) {
    ConnectedModule m;
    EXPECT_EQ(PickWith("select name from serial",
                       [](TPickupDialog& d) {
                           // With an empty list, Down chooses nothing and OK returns the empty
                           // text.
                           EXPECT_EQ(d.dxPickEdit1()->count(), 0);
                           QTest::keyClick(d.dxPickEdit1(), Qt::Key_Down);
                           QTest::mouseClick(Button(d, "Button1"), Qt::LeftButton);
                       }),
              "");
    // A database error ends the call with that error; no dialog is left behind.
    bool shown = false;
    QTimer::singleShot(0, [&shown] {
        if (PickupDialog) {
            shown = true;
            PickupDialog->reject();
        }
    });
    // The query fails before any dialog loop runs, so the queued timer has not fired yet.
    EXPECT_THROW(GetPickupList("select name from no_such_table"), jw::DbError);
    EXPECT_EQ(PickupDialog, nullptr);
    // The wait lets that timer run, so `shown` is read after the timer has had its chance.
    QTest::qWait(10);
    EXPECT_FALSE(shown);
    // No pick-list dialog may be left among the top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<TPickupDialog*>(w), nullptr);
}

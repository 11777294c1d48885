// The report input dialogs on the offscreen platform, driven as a user would.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "platform/ui/editors.h"
#include "reports/GetDateRangeInputU.h"
#include "reports/GetDateTimeRangeInputU.h"
#include "reports/MultipleListQueryU.h"
#include "tests/support/testdb/module.h"
#include "tests/ui/reports/modal.h"
#include "tests/db/reports/private_tmp.h"

namespace {
// Prints of this program keep their work folders under a TMPDIR of its own.
[[maybe_unused]] auto* const privateTmp = ::testing::AddGlobalTestEnvironment(new jw::test::PrivateTmpDir);
}  // namespace

using jw::test::WhenModal;

namespace {

// Looks for a label, then a button, then a group box with that object name, and gives back its
// text or title. When none matches it returns a text naming the missing widget, so the failed
// comparison shows which name was absent.
QString Text(QWidget* parent, const char* name) {
    if (auto* l = parent->findChild<QLabel*>(name)) return l->text();
    if (auto* b = parent->findChild<QPushButton*>(name)) return b->text();
    if (auto* g = parent->findChild<QGroupBox*>(name)) return g->title();
    return "<missing " + QString(name) + ">";
}

// Ctrl+A selects the whole field and Delete clears it, so the typed text replaces the date already
// there instead of being added to it.
void TypeDate(jw::DateEdit* e, const char* text) {
    e->setFocus();
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

}  // namespace

TEST(ReportDialogs, LayoutsCaptionsAndButtons) {
    TGetDateRangeInputForm range;
    EXPECT_EQ(range.windowTitle(), "Choose Date");
    EXPECT_EQ(range.size(), QSize(375, 263));
    // The date range form has no close box or system menu; DateRangeEndsOnlyWithItsButtons relies
    // on this when it checks that Esc and a close request leave it open.
    EXPECT_FALSE(range.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(range.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(Text(&range, "JvNavPanelHeader1"), " เลือกช่วงวันที่");
    EXPECT_EQ(Text(&range, "Label1"), "ช่วงวันที่");
    EXPECT_EQ(Text(&range, "Label2"), "ถึง");
    EXPECT_EQ(Text(&range, "SeSkinButton1"), "ตกลง");
    EXPECT_EQ(Text(&range, "SeSkinButton2"), "ยกเลิก");
    EXPECT_EQ(range.dxDateEdit1()->geometry().topLeft(), QPoint(94, 167));
    EXPECT_EQ(range.dxDateEdit2()->geometry().topLeft(), QPoint(245, 167));
    EXPECT_TRUE(range.dxDateEdit1()->isNull());   // empty unless the caller presets them
    EXPECT_TRUE(range.dxDateEdit2()->isNull());

    TGetDateTimeRangeInputForm dt;
    EXPECT_EQ(dt.windowTitle(), "Choose datetime range");
    EXPECT_EQ(dt.size(), QSize(513, 154));
    // Unlike the date range form, this one has a close box; the "close box" case of
    // DateTimeRangeCombinesDayAndTime expects it to end the dialog as a cancel.
    EXPECT_TRUE(dt.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dt.windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(Text(&dt, "GroupBox1"), "วันที่เริ่มต้น");
    EXPECT_EQ(Text(&dt, "GroupBox2"), "วันที่สิ้นสุด");
    EXPECT_EQ(Text(&dt, "Label2"), "เวลา");
    EXPECT_EQ(Text(&dt, "cxButton1"), "ตกลง");
    EXPECT_EQ(Text(&dt, "cxButton2"), "ยกเลิก");
    EXPECT_EQ(dt.cxTimeEdit1()->text(), "00:00");
    EXPECT_EQ(dt.cxTimeEdit2()->text(), "00:00");

    TMultipleListQueryForm multi;
    EXPECT_EQ(multi.windowTitle(), "Multiple list");
    EXPECT_EQ(multi.size(), QSize(545, 423));
    EXPECT_EQ(Text(&multi, "JvNavPanelHeader1"), " เลือกรายการ");
    EXPECT_EQ(Text(&multi, "cxButton1"), "ตกลง");
    // Anchored to all sides: the list grows with the window, the button stays at the corner.
    multi.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&multi));
    // The window grows by 200 by 100 here, and the expected list rectangle and button position are
    // the ones after that growth.
    multi.resize(745, 523);
    // Lets the resize be handled before the geometry is read.
    QApplication::processEvents();
    EXPECT_EQ(multi.ListBox()->geometry(), QRect(12, 51, 729, 407));
    EXPECT_EQ(multi.findChild<QPushButton*>("cxButton1")->pos(), QPoint(665, 478));
}

TEST(ReportDialogs, DateRangeEndsOnlyWithItsButtons) {
    // Taken once, so the defaults are compared against the same day the dialog used.
    const jw::DateTime today = jw::Today();
    // OK without changes: today minus 30 days and today.
    {
        // These starting values are not today's dates, so the test can show that OK writes the
        // dialog's defaults rather than keeping what the caller passed in.
        jw::DateTime d1(1), d2(2);
        WhenModal<TGetDateRangeInputForm>([](TGetDateRangeInputForm* f) {
            // While the dialog runs, the global points at it; after it ends it is null again.
            EXPECT_EQ(GetDateRangeInputForm, f);
            QTest::keyClick(f, Qt::Key_Escape);   // no close box, and Esc does nothing
            EXPECT_TRUE(f->isVisible());
            f->close();                           // nor does a close request (Alt+F4)
            EXPECT_TRUE(f->isVisible());
            QTest::mouseClick(f->findChild<QPushButton*>("SeSkinButton1"), Qt::LeftButton);
        });
        // The action is registered before this call because RapDateRangeDialog only returns once
        // the dialog has ended.
        ASSERT_TRUE(RapDateRangeDialog(d1, d2));
        EXPECT_EQ(d1, jw::IncDay(today, -30));
        EXPECT_EQ(d2, today);
        EXPECT_EQ(GetDateRangeInputForm, nullptr);
    }
    // Dates typed in and OK.
    {
        jw::DateTime d1, d2;
        WhenModal<TGetDateRangeInputForm>([](TGetDateRangeInputForm* f) {
            // Dates are typed as day/month/year: "1/9/2021" comes back as 2021-09-01.
            TypeDate(f->dxDateEdit1(), "1/9/2021");
            TypeDate(f->dxDateEdit2(), "30/9/2021");
            QTest::mouseClick(f->findChild<QPushButton*>("SeSkinButton1"), Qt::LeftButton);
        });
        ASSERT_TRUE(RapDateRangeDialog(d1, d2));
        EXPECT_EQ(jw::ToIsoDate(d1), "2021-09-01");
        EXPECT_EQ(jw::ToIsoDate(d2), "2021-09-30");
    }
    // Cancel: false, the caller's dates untouched.
    {
        // After Cancel, the values 11 and 22 must come back unchanged even though a date was typed
        // first.
        jw::DateTime d1(11), d2(22);
        WhenModal<TGetDateRangeInputForm>([](TGetDateRangeInputForm* f) {
            TypeDate(f->dxDateEdit1(), "1/9/2021");
            QTest::mouseClick(f->findChild<QPushButton*>("SeSkinButton2"), Qt::LeftButton);
        });
        EXPECT_FALSE(RapDateRangeDialog(d1, d2));
        EXPECT_EQ(d1, jw::DateTime(11));
        EXPECT_EQ(d2, jw::DateTime(22));
    }
}

TEST(ReportDialogs, DateTimeRangeCombinesDayAndTime) {
    const jw::DateTime today = jw::Today();
    struct Case {
        const char* name;
        std::function<void(TGetDateTimeRangeInputForm*)> act;
        bool ok;
        std::string first, second;   // ISO date-time when ok
    };
    // Both expected values end in 00:00:00 because the time editors start at "00:00".
    const std::string minus30 = jw::ToIsoDate(jw::IncDay(today, -30)) + " 00:00:00";
    const std::string todayIso = jw::ToIsoDate(today) + " 00:00:00";
    const Case cases[] = {
        {"OK unchanged", [](TGetDateTimeRangeInputForm* f) { QTest::mouseClick(f->findChild<QPushButton*>("cxButton1"), Qt::LeftButton); },
         true, minus30, todayIso},
        {"times typed",
         [](TGetDateTimeRangeInputForm* f) {
             f->cxTimeEdit1()->setFocus();
             // The digits are typed without a colon: "0830" becomes 08:30. The first date is not
             // typed, so it stays at today minus 30 days.
             QTest::keyClicks(f->cxTimeEdit1(), "0830");
             f->cxTimeEdit2()->setFocus();
             QTest::keyClicks(f->cxTimeEdit2(), "1645");
             // Only the second date is typed; "2/10/2021" gives 2021-10-02, which is joined with
             // the 16:45 typed above.
             TypeDate(f->cxDateEdit2(), "2/10/2021");
             QTest::mouseClick(f->findChild<QPushButton*>("cxButton1"), Qt::LeftButton);
         },
         true, jw::ToIsoDate(jw::IncDay(today, -30)) + " 08:30:00", "2021-10-02 16:45:00"},
        {"Cancel", [](TGetDateTimeRangeInputForm* f) { QTest::mouseClick(f->findChild<QPushButton*>("cxButton2"), Qt::LeftButton); },
         false, "", ""},
        {"close box", [](TGetDateTimeRangeInputForm* f) { f->close(); }, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The values 5 and 6 are checked only on the cases that do not end with OK, to show that
        // the dialog wrote nothing back.
        jw::DateTime d1(5), d2(6);
        WhenModal<TGetDateTimeRangeInputForm>(c.act);
        EXPECT_EQ(RapDateTimeRangeDialog(d1, d2), c.ok);
        if (c.ok) {
            EXPECT_EQ(jw::ToIsoDateTime(d1), c.first);
            EXPECT_EQ(jw::ToIsoDateTime(d2), c.second);
        } else {
            EXPECT_EQ(d1, jw::DateTime(5));
            EXPECT_EQ(d2, jw::DateTime(6));
        }
        // The global is null again after every case, including the close box.
        EXPECT_EQ(GetDateTimeRangeInputForm, nullptr);
    }
}

TEST(ReportDialogs, MultipleListReadsTheTicksHoweverItCloses) {
    jw::test::ConnectedModule m;
    m.db.exec("create table choice (code varchar(20), n int)");
    // The fourth code holds a Thai letter and a double quote; the last case checks that the quote
    // is passed through without escaping.
    m.db.exec("insert into choice values ('a',1),('b',2),('c',3),('ก\"x',4)");
    const char* sql = "select code from choice order by n";
    // Clicks 8 pixels inside the left edge of each row, where the check box sits. If the click did
    // not tick the row, the state is set directly, so each case still tests how the ticks are read
    // back.
    auto tick = [](TMultipleListQueryForm* f, std::initializer_list<int> rows) {
        for (int r : rows) {
            QListWidget* list = f->ListBox();
            const QRect rect = list->visualItemRect(list->item(r));
            // A click on the check box ticks it.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 8, rect.center().y()));
            if (list->item(r)->checkState() != Qt::Checked) list->item(r)->setCheckState(Qt::Checked);
        }
    };
    struct Case {
        const char* name;
        std::initializer_list<int> rows;
        bool closeBox;
        std::string expected;
    };
    // The result is every ticked code in double quotes, joined by commas, in list order, and an
    // empty string when nothing is ticked. For example, rows 0 and 2 give "a","c".
    const Case cases[] = {
        {"a and c with the button", {0, 2}, false, "\"a\",\"c\""},
        {"a and c with the close box", {0, 2}, true, "\"a\",\"c\""},
        {"none", {}, false, ""},
        {"an entry with a quote goes in as it is", {3}, false, "\"ก\"x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhenModal<TMultipleListQueryForm>([&](TMultipleListQueryForm* f) {
            EXPECT_EQ(f->ListBox()->count(), 4);
            tick(f, c.rows);
            // A close request, not the button, ends this case, and the ticks must still be
            // returned the same way.
            if (c.closeBox) f->close();
            else QTest::mouseClick(f->findChild<QPushButton*>("cxButton1"), Qt::LeftButton);
        });
        EXPECT_EQ(RapMultipleListDialog(sql), c.expected);
        EXPECT_EQ(MultipleListQueryForm, nullptr);
    }
    // A query the server refuses ends it before any window shows.
    EXPECT_THROW(RapMultipleListDialog("select nope from choice"), std::exception);
    // When the query fails, the global is still null, since no form was left behind.
    EXPECT_EQ(MultipleListQueryForm, nullptr);
}

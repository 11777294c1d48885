// The patient search window over the real server, driven as a nurse drives it: typing, the arrow
// keys from the search text, Enter, Esc, the two buttons, the limit editor, dragging, and leaving
// it alone until it closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>

#include "connection/DSDMu_config.h"
#include "connection/PatientSearchSQL.h"
#include "connection/ui/PatientSearchU.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "platform/ui/dataset_grid.h"
#include "tests/db/patientsearch/patients.h"
#include "tests/support/testdb/module.h"

using jw::test::ConnectedModule;

namespace {

// The offscreen platform cannot clip windows and says so at every rounded window; the window's
// own mask is what these tests read.
QtMessageHandler previousHandler = qInstallMessageHandler([](QtMsgType t, const QMessageLogContext& c, const QString& m) {
    if (m.contains("does not support setting window masks")) return;
    if (previousHandler) previousHandler(t, c, m);
});

// A connected data module with the search patients; HNs of 7 digits; errors collected.
struct World {
    ConnectedModule m;
    jw::MessageCapture messages;
    World() {
        jw::test::AddSearchPatients(m.db);
        HNDigit = 7;
    }
    ~World() {
        HNDigit = 7;
        ResetPatientSearchU();
    }
};

TPatientSearchForm* OpenForm() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TPatientSearchForm*>(w); f && f->isVisible()) return f;
    return nullptr;
}

// Runs `act` on the window once SearchOPDPatient shows it; returns what SearchOPDPatient returns.
std::string SearchWith(std::function<void(TPatientSearchForm&)> act, int giveUpMs = 300) {
    QTimer::singleShot(0, [act, giveUpMs] {
        TPatientSearchForm* f = OpenForm();
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowActive(f));
        act(*f);
        // Whatever the action did, the window must not stay open for ever.
        QPointer<TPatientSearchForm> p = f;
        QTimer::singleShot(giveUpMs, [p] {
            if (p && p->isVisible()) {
                ADD_FAILURE() << "the search window is still open";
                p->reject();
            }
        });
    });
    std::string r = SearchOPDPatient();
    EXPECT_EQ(OpenForm(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<TPatientSearchForm*>(w), nullptr);
    return r;
}

// Types into the search text key by key; Thai letters go as key events carrying their text.
void Type(TPatientSearchForm& f, const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x80) QTest::keyClick(f.SimpleSearChEdit(), char(c.unicode()));
        else QTest::sendKeyEvent(QTest::Click, f.SimpleSearChEdit(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}
void Key(TPatientSearchForm& f, Qt::Key key) { QTest::keyClick(f.SimpleSearChEdit(), key); }

std::vector<std::string> GridHNs(TPatientSearchForm& f) {
    std::vector<std::string> hns;
    for (int r = 0; r < f.DBGrid()->recordCount(); ++r) hns.push_back(f.DBGrid()->cellText(r, 2).toStdString());
    return hns;
}

int GridRow(TPatientSearchForm& f) { return f.DBGrid()->view()->currentIndex().row(); }

// The patients "123" finds today: under 00 and under this year's and the 19 years before's prefixes.
std::vector<std::string> Found123() {
    const int y = PatientSearchYear(jw::Today());
    std::vector<std::string> out;   // in the order of their first names: Somchai, Somsak, Somying
    for (const char* hn : {"0000123", "4800123", "6700123"}) {
        int prefix = (hn[0] - '0') * 10 + (hn[1] - '0');
        if (prefix == 0 || (prefix <= y && prefix > y - 20)) out.push_back(hn);
    }
    return out;
}

}  // namespace

TEST(PatientSearchWindow, AgeTextOfTheHiddenStatusLabel) {
    struct Case {
        jw::DateTime birth, today;
        std::string want;
    };
    const Case cases[] = {
        {jw::EncodeDate(2000, 2, 29), jw::EncodeDate(2024, 6, 1), "24 ปี 3 เดือน 1 วัน"},
        {jw::EncodeDate(1990, 1, 31), jw::EncodeDate(2024, 3, 1), "34 ปี 1 เดือน 1 วัน"},
        {jw::EncodeDate(1980, 12, 15), jw::EncodeDate(2024, 1, 10), "43 ปี 0 เดือน 26 วัน"},
        {jw::EncodeDate(2024, 1, 10), jw::EncodeDate(2024, 1, 10), "0 ปี 0 เดือน 0 วัน"},
    };
    for (const Case& c : cases) EXPECT_EQ(PatientAgeText(c.birth, c.today), c.want);
}

TEST(PatientSearchWindow, EachWayOutReturnsItsHN) {
    World w;
    const std::vector<std::string> found = Found123();
    ASSERT_GE(found.size(), 2u);
    struct Case {
        const char* what;
        std::function<void(TPatientSearchForm&)> act;
        std::string want;
    };
    const Case cases[] = {
        {"typed, Enter takes the first row", [](TPatientSearchForm& f) { Type(f, "John"); Key(f, Qt::Key_Return); },
         "0000201"},
        {"Down from the text, Enter", [](TPatientSearchForm& f) { Type(f, "123"); Key(f, Qt::Key_Down); Key(f, Qt::Key_Enter); },
         found[1]},
        {"Down, Down, Up, then OK clicked",
         [](TPatientSearchForm& f) {
             Type(f, "J");
             Key(f, Qt::Key_Down);
             Key(f, Qt::Key_Down);
             Key(f, Qt::Key_Up);
             QTest::mouseClick(f.Office97Button1(), Qt::LeftButton);
         },
         "0000201"},
        {"Down past the last row stays on it",
         [](TPatientSearchForm& f) {
             Type(f, "John");
             for (int i = 0; i < 5; ++i) Key(f, Qt::Key_Down);
             Key(f, Qt::Key_Return);
         },
         "0000202"},
        {"retyped: the new rows count", [](TPatientSearchForm& f) {
             Type(f, "John");
             Key(f, Qt::Key_Down);
             f.SimpleSearChEdit()->clear();
             Type(f, "Jane");
             Key(f, Qt::Key_Return);
         },
         "0000203"},
        {"Esc", [](TPatientSearchForm& f) { Type(f, "123"); Key(f, Qt::Key_Escape); }, ""},
        {"the close button", [](TPatientSearchForm& f) {
             Type(f, "123");
             QTest::mouseClick(f.Office97Button2(), Qt::LeftButton);
         },
         ""},
        {"no row: the typed text of HN length", [](TPatientSearchForm& f) { Type(f, " 1234568 "); Key(f, Qt::Key_Return); },
         "1234568"},
        {"no row and not an HN's length", [](TPatientSearchForm& f) { Type(f, "Nobody"); Key(f, Qt::Key_Return); }, ""},
        {"a row whose HN is not HNDigit long", [](TPatientSearchForm& f) { Type(f, "Nine"); Key(f, Qt::Key_Return); }, ""},
        {"OK before any search", [](TPatientSearchForm& f) { Key(f, Qt::Key_Return); }, ""},
        {"a card number", [](TPatientSearchForm& f) { Type(f, "3609900123459"); Key(f, Qt::Key_Return); }, "0000303"},
        {"a 13-character name without a card", [](TPatientSearchForm& f) {
             Type(f, QString::fromUtf8("สมชายใจดีมากๆ"));
             Key(f, Qt::Key_Return);
         },
         "0000206"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SearchWith(c.act), c.want);
    }
    EXPECT_EQ(w.messages.texts(), std::vector<std::string>{});

    // An HN of nine digits when the hospital's HNs have nine.
    HNDigit = 9;
    EXPECT_EQ(SearchWith([](TPatientSearchForm& f) { Type(f, "777"); Key(f, Qt::Key_Return); }), "660000777");
}

TEST(PatientSearchWindow, TheGridFollowsTheTextAndTheArrowKeys) {
    World w;
    const std::vector<std::string> found = Found123();
    SearchWith([&](TPatientSearchForm& f) {
        Type(f, "123");
        EXPECT_EQ(GridHNs(f), found);
        EXPECT_EQ(f.DBGrid()->cellText(0, 0).toStdString(), "0000123");
        EXPECT_EQ(f.DBGrid()->cellText(0, 1).toStdString(), "Mr Somchai  Jaidee");
        EXPECT_EQ(f.DBGrid()->cellText(0, 3).toStdString(), "Father A");
        EXPECT_EQ(f.DBGrid()->cellText(0, 4).toStdString(), "Mother A");
        EXPECT_EQ(GridRow(f), 0);
        EXPECT_EQ(f.SimpleSearchQuery.RecNo(), 1);
        // Key up after typing shows the current row's birth date and card.
        EXPECT_EQ(f.CIDLabel()->text(), QString::fromUtf8("17-05-2523 : 3-1005-01234-56-3"));

        // The arrows move the grid's row and the dataset's cursor; the typing stays in the text.
        f.SimpleSearChEdit()->setCursorPosition(1);
        Key(f, Qt::Key_Down);
        EXPECT_EQ(GridRow(f), 1);
        EXPECT_EQ(f.SimpleSearchQuery.RecNo(), 2);
        EXPECT_TRUE(f.SimpleSearChEdit()->hasFocus());
        EXPECT_EQ(f.SimpleSearChEdit()->cursorPosition(), 3);
        EXPECT_EQ(f.SimpleSearChEdit()->text(), "123");
        EXPECT_EQ(f.SimpleSearchQuery.FieldByName("code").AsString(), found[1]);
        Key(f, Qt::Key_Up);
        EXPECT_EQ(GridRow(f), 0);
        EXPECT_EQ(f.SimpleSearchQuery.RecNo(), 1);
        EXPECT_EQ(f.CIDLabel()->text(), QString::fromUtf8("17-05-2523 : 3-1005-01234-56-3"));
        Key(f, Qt::Key_Up);
        EXPECT_EQ(GridRow(f), 0);

        // A patient without a card of type 01, and one without a birth date.
        f.SimpleSearChEdit()->clear();
        Type(f, "Jane");
        EXPECT_EQ(f.CIDLabel()->text(), QString::fromUtf8("07-07-2520 : "));
        EXPECT_EQ(f.StatusLabel()->isVisibleTo(&f), false);
        EXPECT_FALSE(f.StatusLabel()->text().isEmpty());
        f.SimpleSearChEdit()->clear();
        Type(f, "Outside");
        EXPECT_EQ(GridHNs(f), std::vector<std::string>{"4700123"});
        EXPECT_EQ(f.CIDLabel()->text(), "");

        // A key down clears the label; an empty text shows no rows.
        f.SimpleSearChEdit()->clear();
        EXPECT_EQ(f.SimpleSearchQuery.Active(), true);
        EXPECT_EQ(GridHNs(f), std::vector<std::string>{});
        Type(f, "J");
        EXPECT_EQ(GridHNs(f), (std::vector<std::string>{"0000203", "0000201", "0000202"}));

        // The limit editor bounds the rows of the next search.
        f.LimitEdit()->setFocus();
        f.LimitEdit()->selectAll();
        QTest::keyClicks(f.LimitEdit(), "2");
        EXPECT_EQ(f.LimitEdit()->value(), 2);
        f.SimpleSearChEdit()->setFocus();
        EXPECT_EQ(GridHNs(f).size(), 3u);   // the limit applies from the next change of the text
        Key(f, Qt::Key_Backspace);
        Type(f, "J");
        EXPECT_EQ(GridHNs(f), (std::vector<std::string>{"0000203", "0000201"}));
        QTest::keyClick(f.LimitEdit(), Qt::Key_Down);   // the editor's own arrow
        EXPECT_EQ(f.LimitEdit()->value(), 1);
        QTest::keyClick(f.LimitEdit(), Qt::Key_Down);
        EXPECT_EQ(f.LimitEdit()->value(), 1);
        f.Office97Button2()->click();
    });
    EXPECT_EQ(w.messages.texts(), std::vector<std::string>{});
}

TEST(PatientSearchWindow, AnOlderResultNeverReplacesTheTextOnScreen) {
    World w;
    // While the search for "John" runs, the text becomes "Jane" (a keystroke that arrives during
    // the statement, as the old platform let happen): its search runs and shows its rows, and
    // the rows of "John" that come back afterwards are dropped.
    std::string r = SearchWith([](TPatientSearchForm& f) {
        bool changed = false;
        auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
            if (!changed && e.text.find("John%") != std::string::npos) {
                changed = true;
                f.SimpleSearChEdit()->setText("Jane");
            }
        });
        Type(f, "John");
        EXPECT_TRUE(changed);
        EXPECT_EQ(f.SimpleSearChEdit()->text(), "Jane");
        EXPECT_EQ(GridHNs(f), std::vector<std::string>{"0000203"});
        EXPECT_NE(f.SqlText.find("Jane%"), std::string::npos) << f.SqlText;
        listener.remove();
        Key(f, Qt::Key_Return);
    });
    EXPECT_EQ(r, "0000203");

    // Same while the card lookup of a 13-character text runs.
    r = SearchWith([](TPatientSearchForm& f) {
        bool changed = false;
        auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
            if (!changed && e.text.find("from ptcardno where cardno in") != std::string::npos) {
                changed = true;
                f.SimpleSearChEdit()->setText("Johnny");
            }
        });
        f.SimpleSearChEdit()->setText("3609900123459");
        EXPECT_TRUE(changed);
        EXPECT_EQ(GridHNs(f), std::vector<std::string>{"0000202"});
        listener.remove();
        Key(f, Qt::Key_Return);
    });
    EXPECT_EQ(r, "0000202");
    EXPECT_EQ(w.messages.texts(), std::vector<std::string>{});
}

TEST(PatientSearchWindow, HostileTextsAndAFailingServer) {
    World w;
    SearchWith([&](TPatientSearchForm& f) {
        for (const char* text : {"310050123456'", "x\" or \"1\"=\"1", "'; delete from patient; --", "\\", "^^"}) {
            SCOPED_TRACE(text);
            f.SimpleSearChEdit()->clear();
            Type(f, QString::fromUtf8(text));
            EXPECT_TRUE(f.SimpleSearchQuery.Active());
            EXPECT_EQ(GridHNs(f), std::vector<std::string>{});
        }
        EXPECT_EQ(w.messages.texts(), std::vector<std::string>{});
        // A card holding quotes is found as it is.
        f.SimpleSearChEdit()->clear();
        Type(f, "12'4\"6\\89^^AB");
        EXPECT_EQ(GridHNs(f), std::vector<std::string>{"0000306"});

        // The table goes away: the server's error is shown once per search, the window stays
        // open with no result set, and OK then returns nothing.
        w.m.db.exec("rename table patient to patient_gone");
        Type(f, "x");
        ASSERT_EQ(w.messages.texts().size(), 1u);
        EXPECT_NE(w.messages.texts()[0].find("patient"), std::string::npos) << w.messages.texts()[0];
        EXPECT_TRUE(f.isVisible());
        EXPECT_FALSE(f.SimpleSearchQuery.Active());
        EXPECT_EQ(f.DBGrid()->recordCount(), 0);
        Key(f, Qt::Key_Down);   // nothing to move, nothing to show
        EXPECT_EQ(f.CIDLabel()->text(), "");
        w.m.db.exec("rename table patient_gone to patient");
        w.messages.clear();
        Key(f, Qt::Key_Return);
    });
    EXPECT_EQ(w.m.db.count("select count(*) from patient"), 21);
}

TEST(PatientSearchWindow, ClosesAfterSixtyIdleTicks) {
    World w;
    PatientSearchCloseTick = 5;   // 60 ticks: 300 ms
    QElapsedTimer clock;
    clock.start();
    std::string r = SearchWith([](TPatientSearchForm& f) {
        EXPECT_EQ(f.CloseTimer()->interval(), 5);
        Type(f, "123");
        Key(f, Qt::Key_Down);
    }, 5000);
    EXPECT_EQ(r, "");
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 4000);

    // Typing, the arrow keys and mouse movement each keep it open; left alone it closes.
    PatientSearchCloseTick = 20;   // 60 ticks: 1.2 s
    struct Activity {
        const char* what;
        std::function<void(TPatientSearchForm&, int)> step;
    };
    const Activity activities[] = {
        {"typing", [](TPatientSearchForm& f, int i) { Type(f, QString(QChar('a' + i))); }},
        {"arrow keys", [](TPatientSearchForm& f, int i) { Key(f, i % 2 ? Qt::Key_Up : Qt::Key_Down); }},
        {"mouse movement", [](TPatientSearchForm& f, int i) { QTest::mouseMove(f.windowHandle(), QPoint(10 + i, 300)); }},
    };
    for (const Activity& a : activities) {
        SCOPED_TRACE(a.what);
        bool openAfterActivity = false;
        clock.restart();
        r = SearchWith([&](TPatientSearchForm& f) {
            QPointer<TPatientSearchForm> p = &f;
            Type(f, "J");
            for (int i = 0; i < 8 && p; ++i) {   // 1.6 s of activity, a step each 200 ms
                a.step(f, i);
                QTest::qWait(200);
            }
            openAfterActivity = p && p->isVisible();
            if (p) {
                EXPECT_LT(p->FCloseSec, 30);
            }
        }, 6000);
        EXPECT_TRUE(openAfterActivity);
        EXPECT_EQ(r, "");
        EXPECT_GE(clock.elapsed(), 1400 + 1100);   // the last step, then 60 idle ticks
    }
}

TEST(PatientSearchWindow, AFramelessRoundedStayOnTopWindowDraggedByItsBody) {
    World w;
    QMainWindow main;
    main.setGeometry(100, 120, 900, 700);
    main.show();
    SearchWith([&](TPatientSearchForm& f) {
        const Qt::WindowFlags flags = f.windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
        EXPECT_TRUE(f.isModal());
        EXPECT_EQ(f.size(), QSize(493, 332));
        EXPECT_EQ(f.windowTitle(), QString::fromUtf8("ค้นหาผู้ป่วย "));
        EXPECT_LE((f.frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 4);
        // Rounded: the corners are cut away, the body is there.
        const QRegion mask = f.mask();
        EXPECT_FALSE(mask.contains(QPoint(0, 0)));
        EXPECT_FALSE(mask.contains(QPoint(492, 331)));
        EXPECT_TRUE(mask.contains(QPoint(10, 10)));
        EXPECT_TRUE(mask.contains(QPoint(246, 0)));
        EXPECT_EQ(f.palette().color(QPalette::Window), QColor(0xA6, 0xCA, 0xF0));

        QStringList captions;
        for (int c = 0; c < f.DBGrid()->model()->columnCount(); ++c)
            captions << f.DBGrid()->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_EQ(captions, QStringList({"CID", QString::fromUtf8("ชื่อผู้ป่วย"), "HN", QString::fromUtf8("บิดา"),
                                         QString::fromUtf8("มารดา")}));
        EXPECT_EQ(f.findChild<QLabel*>("Label1")->text(), QString::fromUtf8("ค้นหา (ชื่อ)"));
        EXPECT_EQ(f.findChild<QLabel*>("Label4")->text(), "Limit");
        EXPECT_EQ(f.Office97Button1()->text(), QString::fromUtf8("ตกลง"));
        EXPECT_EQ(f.Office97Button2()->text(), QString::fromUtf8("ปิด"));
        EXPECT_EQ(f.LimitEdit()->minimum(), 1);
        EXPECT_EQ(f.LimitEdit()->maximum(), 10000);
        EXPECT_EQ(f.LimitEdit()->value(), 20);
        EXPECT_TRUE(f.CIDLabel()->alignment().testFlag(Qt::AlignRight));
        EXPECT_TRUE(f.CIDLabel()->font().bold());
        EXPECT_FALSE(f.StatusLabel()->isVisibleTo(&f));
        EXPECT_TRUE(f.SimpleSearChEdit()->hasFocus());
        EXPECT_EQ(f.CloseTimer()->interval(), 1000);
        EXPECT_TRUE(f.CloseTimer()->isActive());

        // Dragged by a free part of the body (between the limit editor and the buttons), and by
        // a label.
        const QPoint before = f.pos();
        QTest::mousePress(&f, Qt::LeftButton, {}, QPoint(200, 305));
        QTest::mouseMove(&f, QPoint(230, 345));
        QTest::mouseRelease(&f, Qt::LeftButton, {}, QPoint(230, 345));
        EXPECT_EQ(f.pos() - before, QPoint(30, 40));
        QLabel* label = f.findChild<QLabel*>("Label4");
        const QPoint mid = f.pos();
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseMove(label, QPoint(-15, 5));
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(-15, 5));
        EXPECT_EQ(f.pos() - mid, QPoint(-20, 0));
        Key(f, Qt::Key_Escape);
    });
}

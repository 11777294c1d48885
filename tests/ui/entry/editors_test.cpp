// The editors as a hand works them: a date typed as the editor shows it, steps and the calendar of
// an empty date editor, a code typed in full into a lookup combo, and a mouse wheel turned over
// editors that do not have the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>

#include "platform/ui/datasource.h"
#include "platform/ui/editors.h"

namespace {

std::string Iso(const QDate& d) { return d.toString(Qt::ISODate).toStdString(); }

// A window with the editors and a line edit that takes the focus away from them.
class Editors : public testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* w : std::initializer_list<QWidget*>{other, date, combo, spin, time}) layout->addWidget(w);
        jw::Packet p;
        p.fields = {{"vaccine_lot_no", "vaccine_inventory_lot", "vaccine_lot_no", jw::FieldType::String, 50}};
        p.rows = {{jw::Value("A1001")}, {jw::Value("A2002")}, {jw::Value("A3003")}};
        combo->setListSource(&lots, "vaccine_lot_no", "vaccine_lot_no");
        lots.load(p);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Tabs into the date editor (its day is selected) and types.
    void typeDate(const QString& keys, bool overTheWholeText = false) {
        other->setFocus();
        date->setFocus(Qt::TabFocusReason);
        if (overTheWholeText) date->findChild<QLineEdit*>()->selectAll();
        QTest::keyClicks(date, keys);
        other->setFocus();
    }

    static bool wheel(QWidget* w, int notches) {
        const QPoint at = w->rect().center();
        QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
        return e.isAccepted();
    }

    QWidget window;
    QLineEdit* other = new QLineEdit;
    jw::DateEdit* date = new jw::DateEdit;
    jw::LookupCombo* combo = new jw::LookupCombo;
    jw::SpinEdit* spin = new jw::SpinEdit;
    jw::TimeEdit* time = new jw::TimeEdit;
    jw::ClientDataSet lotRows;
    jw::DataSource lots{&lotRows};
};

TEST_F(Editors, ADateIsTypedAsTheEditorShowsIt) {
    const QDate today = QDate::currentDate();
    struct Case {
        const char* holds;   // "" = empty
        const char* keys;
        bool overTheWholeText;
        QDate expected;
    } cases[] = {
        {"", "29/3/2022", false, {2022, 3, 29}},
        {"", "31/12/2022", false, {2022, 12, 31}},
        {"", "05042022", false, {2022, 4, 5}},
        {"", "15", false, {today.year(), today.month(), 15}},   // the month and year of today
        {"29/3/2022", "5/4/2022", false, {2022, 4, 5}},
        {"29/3/2022", "12/12/2022", false, {2022, 12, 12}},
        {"1/2/2022", "31/3/2022", false, {2022, 3, 31}},          // a day February does not have
        {"1/2/2022", "29/03/2022", true, {2022, 3, 29}},
        {"1/1/2022", "1/11/2022", true, {2022, 11, 1}},
        {"12/2/2022", "15", false, {2022, 2, 15}},                // only the day: the month stays
        {"30/4/2022", "7", false, {2022, 4, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.holds) + " <- " + c.keys);
        date->setValue(*c.holds ? jw::Value(std::string(c.holds)) : jw::Value());
        typeDate(c.keys, c.overTheWholeText);
        ASSERT_FALSE(date->isNull());
        EXPECT_EQ(Iso(date->date()), Iso(c.expected)) << date->text().toStdString();
    }
}

TEST_F(Editors, StepsAndTheCalendarOfAnEmptyDateStartAtToday) {
    const QDate today = QDate::currentDate();
    date->setFocus();
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp}) {
        date->clear();
        QTest::keyClick(date, key);
        EXPECT_EQ(Iso(date->date()), Iso(today)) << key;
    }
    date->clear();
    wheel(date, 1);
    EXPECT_EQ(Iso(date->date()), Iso(today));
    date->clear();
    QTest::mouseClick(date, Qt::LeftButton, {}, QPoint(date->width() - 6, date->height() / 2));
    QCalendarWidget* calendar = date->calendarWidget();
    ASSERT_TRUE(calendar && calendar->isVisible());
    EXPECT_EQ(calendar->yearShown(), today.year());
    EXPECT_EQ(calendar->monthShown(), today.month());
    EXPECT_TRUE(date->isNull());   // opening it chose nothing
    calendar->window()->hide();
}

// Typing completes to a listed text, but a text typed in full stays itself even when a longer one
// that begins with it is listed first.
TEST_F(Editors, ACodeTypedInFullIsTakenAsTyped) {
    jw::Packet p;
    p.fields = {{"vaccine_lot_no", "vaccine_inventory_lot", "vaccine_lot_no", jw::FieldType::String, 50}};
    p.rows = {{jw::Value("SV-00012")}, {jw::Value("SV-0001")}, {jw::Value("SV-0002")}};
    lots.load(p);
    struct Case {
        const char* keys;
        const char* value;
    } cases[] = {{"SV-0001", "SV-0001"}, {"SV-00012", "SV-00012"}, {"SV-00", "SV-0001"}, {"SV-9", "SV-9"}};
    for (const Case& c : cases) {
        combo->setEditValue(jw::Value());
        combo->setFocus();
        QTest::keyClicks(combo->lineEdit(), c.keys);
        QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(combo->editValue().asText(), c.value) << c.keys;
        EXPECT_EQ(combo->displayText().toStdString(), c.value) << c.keys;
    }
    EXPECT_EQ(combo->listText(0).toStdString(), "SV-00012");   // the list keeps its order
}

// A wheel turned while the pointer merely rests on an editor goes to the window; with the focus
// the editor still steps.
TEST_F(Editors, AWheelWithoutTheFocusChangesNoValue) {
    combo->setEditValue(jw::Value("A2002"));
    int comboChanges = 0;
    QObject::connect(combo, &jw::LookupCombo::editValueChanged, [&] { ++comboChanges; });
    spin->setValue(1);
    time->setTime(QTime(7, 0));
    date->setValue(jw::Value("29/3/2022"));
    other->setFocus();
    for (QWidget* w : std::initializer_list<QWidget*>{combo, spin, time, date}) {
        EXPECT_FALSE(wheel(w, -1)) << w->metaObject()->className();
        EXPECT_FALSE(w->hasFocus()) << w->metaObject()->className();
    }
    EXPECT_EQ(comboChanges, 0);
    EXPECT_EQ(combo->editValue().asText(), "A2002");
    EXPECT_EQ(spin->value(), 1);
    EXPECT_EQ(time->QTimeEdit::time(), QTime(7, 0));
    EXPECT_EQ(Iso(date->date()), "2022-03-29");
    date->clear();
    wheel(date, 1);
    EXPECT_TRUE(date->isNull());

    spin->setFocus();
    EXPECT_TRUE(wheel(spin, 1));
    EXPECT_EQ(spin->value(), 2);
    combo->setFocus();
    wheel(combo, -1);
    EXPECT_EQ(comboChanges, 1);
    EXPECT_EQ(combo->editValue().asText(), "A3003");
}

// A key that the (re)loaded list does not hold is kept but neither shown nor given; it shows again
// when a later list holds it. Each step: what happens, then the key held, the value given, the
// text shown, and how many times the value changed so far.
TEST_F(Editors, AKeyTheListDoesNotHoldIsKeptButNotShown) {
    auto listOf = [](std::initializer_list<const char*> lots) {
        jw::Packet p;
        p.fields = {{"vaccine_lot_no", "vaccine_inventory_lot", "vaccine_lot_no", jw::FieldType::String, 50}};
        for (const char* l : lots) p.rows.push_back({jw::Value(l)});
        return p;
    };
    int changes = 0;
    QObject::connect(combo, &jw::LookupCombo::editValueChanged, [&] { ++changes; });
    auto typeIn = [&](const char* keys) {
        combo->setFocus();
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), keys);
        QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    };
    struct Step {
        std::function<void()> act;
        const char* held;
        const char* value;   // "" for Null
        const char* shown;
        int changes;
    };
    const Step steps[] = {
        {[&] { combo->setEditValue(jw::Value("A1001")); }, "A1001", "A1001", "A1001", 1},
        // Another vaccine's lots: A1001 is not among them.
        {[&] { lots.load(listOf({"P3003", "P4004"})); }, "A1001", "", "", 2},
        {[&] { lots.load(listOf({})); }, "A1001", "", "", 2},
        // Back to the first vaccine: the lot shows again.
        {[&] { lots.load(listOf({"A2002", "A1001"})); }, "A1001", "A1001", "A1001", 3},
        // Held by code but not listed: kept, not given, no change of value.
        {[&] { combo->setEditValue(jw::Value("Z9")); }, "Z9", "", "", 4},
        {[&] { combo->setEditValue(jw::Value("Z9")); }, "Z9", "", "", 4},
        {[&] { lots.load(listOf({"Z9"})); }, "Z9", "Z9", "Z9", 5},
        // Typed in full and not listed: taken as typed, until the list is loaded again.
        {[&] { typeIn("T-77"); }, "T-77", "T-77", "T-77", 6},
        {[&] { lots.load(listOf({"Z9"})); }, "T-77", "", "", 7},
        // Typing the held key again gives it again.
        {[&] { typeIn("T-77"); }, "T-77", "T-77", "T-77", 8},
        // Emptying the text lets go of the key.
        {[&] {
             combo->setFocus();
             combo->lineEdit()->clear();
             QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
         },
         "", "", "", 9},
    };
    int n = 0;
    for (const Step& st : steps) {
        st.act();
        ++n;
        EXPECT_EQ(combo->heldKey().asText(), st.held) << "step " << n;
        EXPECT_EQ(combo->editValue().asText(), st.value) << "step " << n;
        EXPECT_EQ(combo->editValue().isNull(), std::string(st.value).empty()) << "step " << n;
        EXPECT_EQ(combo->displayText().toStdString(), st.shown) << "step " << n;
        EXPECT_EQ(changes, st.changes) << "step " << n;
    }
}

// A combo whose list column is not its key: a key restored before the list arrives shows the
// row's text once the list holds it, and nothing while a list does not.
TEST_F(Editors, AStaffKeyShowsItsNameOnceTheListHoldsIt) {
    jw::ClientDataSet staffRows;
    jw::DataSource staff{&staffRows};
    auto* doctor = new jw::LookupCombo;
    window.layout()->addWidget(doctor);
    doctor->setListSource(&staff, "code", "name");
    doctor->setEditValue(jw::Value("0102"));
    EXPECT_TRUE(doctor->editValue().isNull());
    EXPECT_EQ(doctor->displayText(), "");
    jw::Packet p;
    p.fields = {{"code", "doctor", "code", jw::FieldType::String, 10}, {"name", "doctor", "name", jw::FieldType::String, 50}};
    p.rows = {{jw::Value("0101"), jw::Value("Nurse One")}, {jw::Value("0102"), jw::Value("Nurse Two")}};
    staff.load(p);
    EXPECT_EQ(doctor->editValue().asText(), "0102");
    EXPECT_EQ(doctor->displayText(), "Nurse Two");
    p.rows.pop_back();
    staff.load(p);
    EXPECT_TRUE(doctor->editValue().isNull());
    EXPECT_EQ(doctor->displayText(), "");
    EXPECT_EQ(doctor->heldKey().asText(), "0102");
    // A name typed that no row shows goes back to what is held.
    doctor->setFocus();
    QTest::keyClicks(doctor->lineEdit(), "Nobody");
    QTest::keyClick(doctor->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(doctor->heldKey().asText(), "0102");
    EXPECT_EQ(doctor->displayText(), "");
}

}  // namespace

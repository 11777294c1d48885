// The entry panel as a nurse meets it when she changes her mind or the visit is incomplete: a
// lot, serial number or label of another vaccine never reaches the save, and a visit without a
// date still gives its lists.
#include "tests/ui/save/harness.h"

using namespace savetest;

namespace {

QDate DateOf(jw::DateEdit* editor) {
    return editor->value().isNull() ? QDate() : jw::ToQDate(editor->value().asDateTime());
}

std::vector<QString> ListOf(jw::LookupCombo* combo) {
    std::vector<QString> out;
    for (int i = 0; i < combo->listCount(); ++i) out.push_back(combo->listText(i));
    return out;
}

// What the lot, serial and label editors show, "|"-joined.
std::string Shown(Tstart_f& w) {
    return (w.lot_no->displayText() + "|" + w.serial_no->displayText() + "|" + w.vaccine_inventory_label_x->displayText())
        .toStdString();
}

}  // namespace

// The history row of the earlier visit (AstraZeneca, lot A1001, serial S-002) opens the panel;
// the nurse then chooses Pfizer. The AstraZeneca lot, serial and label are not shown, the save
// refuses, and choosing them again for AstraZeneca saves them.
TEST_F(EntryWindow, AnotherVaccineTakesNothingOfTheFormerOne) {
    db.exec("insert into ovst_vaccine (ovst_vaccine_id, vn, person_vaccine_id, staff, doctor_code, vaccine_plan_no, "
            "vaccine_lot_no, serial_no, expire_date, immunization_datetime) values "
            "(40, '650201080001', 11, 'Nurse Bee', '0002', 1, 'A1001', 'S-002', '2022-07-15', '2022-02-01 09:30:00')");
    open();
    ASSERT_EQ(window->cxGrid1->recordCount(), 1);
    doubleClickHistory(0, 3);
    ASSERT_TRUE(window->cxGroupBox1->isVisible());
    ASSERT_EQ(Shown(*window), "A1001|S-002|L-011");
    const std::string before = savedState();

    choose(window->vaccine_lookup, "Pfizer");
    EXPECT_EQ(ListOf(window->lot_no), (std::vector<QString>{"P3003", "P4004"}));
    EXPECT_EQ(Shown(*window), "||");
    EXPECT_TRUE(window->expire_date->value().isNull());   // the expiry of a lot no longer shown
    EXPECT_TRUE(window->lot_no->editValue().isNull());
    EXPECT_TRUE(window->serial_no->editValue().isNull());
    // The keys stay.
    EXPECT_EQ(window->lot_no->heldKey().asText(), "A1001");
    EXPECT_EQ(window->serial_no->heldKey().asText(), "S-002");
    EXPECT_EQ(window->vaccine_inventory_label_x->heldKey().asText(), "L-011");
    messages.clear();
    clickSave();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"invalid lot_no !"});
    EXPECT_FALSE(closed);
    EXPECT_TRUE(savedState() == before) << "a refused save wrote rows";

    // A Pfizer lot: its serial numbers are listed, the AstraZeneca serial is not among them.
    choose(window->lot_no, "P3003");
    EXPECT_EQ(ListOf(window->serial_no), (std::vector<QString>{"P'Q-7"}));
    EXPECT_EQ(Shown(*window), "P3003||");
    messages.clear();
    clickSave();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"invalid serial_no !"});
    EXPECT_TRUE(savedState() == before) << "a refused save wrote rows";

    // Back to AstraZeneca and its lot: the serial number held since the double click shows again,
    // and with it this visit's label.
    choose(window->vaccine_lookup, "AstraZeneca");
    EXPECT_EQ(Shown(*window), "||");
    choose(window->lot_no, "A1001");
    EXPECT_EQ(Shown(*window), "A1001|S-002|L-011");
    messages.clear();
    clickSave();
    EXPECT_TRUE(messages.texts().empty()) << messages.texts()[0];
    EXPECT_TRUE(closed);
    EXPECT_EQ(table("select person_vaccine_id, vaccine_lot_no, serial_no from ovst_vaccine where vn='650301080001'"),
              "11|A1001|S-002");
}

// The same vaccine chosen again after another one: everything the double click put in shows
// again without being chosen anew.
TEST_F(EntryWindow, ChoosingTheFormerVaccineAgainShowsItsLotSerialAndLabel) {
    open();
    fillNurseEntry();
    ASSERT_EQ(Shown(*window), "A1001|S-001|L-001");
    choose(window->vaccine_lookup, "Sputnik");
    EXPECT_EQ(Shown(*window), "||");
    choose(window->vaccine_lookup, "AstraZeneca");
    EXPECT_EQ(Shown(*window), "A1001|S-001|L-001");
    clickSave();
    EXPECT_TRUE(closed);
    EXPECT_EQ(table("select person_vaccine_id, vaccine_lot_no, serial_no from ovst_vaccine"), "11|A1001|S-001");
    EXPECT_EQ(table("select label_code from vaccine_inventory_label where recipient_vn='650301080001' order by 1"),
              "L-001\nL-011");
}

// A visit without an ovst row, and one whose date went missing after the load: choosing a vaccine
// with a day count gives no next date, no message, and still the plan, clinic and lots.
TEST_F(EntryWindow, AVisitWithoutADateGivesNoNextDateButItsLists) {
    struct Case {
        const char* name;
        const char* vn;
        const char* afterLoad;   // a statement run once the window is ready ("" for none)
    } cases[] = {
        {"no ovst row", "650399999999", ""},
        {"vstdate NULL", "650301080001", "update ovst set vstdate=NULL where vn='650301080001'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        finished = stopped = closed = false;
        open(c.vn);
        if (*c.afterLoad) db.exec(c.afterLoad);
        choose(window->vaccine_lookup, "AstraZeneca");
        EXPECT_TRUE(messages.texts().empty()) << messages.texts()[0];
        EXPECT_EQ(window->treatment_day_number_txt->text(), "28");
        EXPECT_TRUE(window->nextdate_new_txt->value().isNull());
        EXPECT_EQ(window->clinic_select->editValue().asText(), "045");
        EXPECT_EQ(ListOf(window->lot_no), (std::vector<QString>{"A1001", "A2002"}));
        choose(window->lot_no, "A2002");
        EXPECT_EQ(DateOf(window->expire_date), QDate(2022, 9, 30));
        EXPECT_EQ(ListOf(window->serial_no), (std::vector<QString>{"S-100"}));
    }
}

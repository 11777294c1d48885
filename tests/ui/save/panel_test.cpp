// The entry panel driven by hand: what choosing a vaccine, a lot and a serial number fills in
// (and with which statements), the history grid and its double click, the close button and Esc.
#include "tests/ui/save/harness.h"

using namespace savetest;

namespace {

// Collects every row text of the combo's list in order, so a comparison against an expected vector
// fails on an extra, missing or reordered row.
std::vector<QString> ListOf(jw::LookupCombo* combo) {
    std::vector<QString> out;
    for (int i = 0; i < combo->listCount(); ++i) out.push_back(combo->listText(i));
    return out;
}

// A null editor value becomes an invalid QDate, so an empty editor equals QDate() and differs from
// every real date; otherwise the stored date-time is converted.
QDate DateOf(jw::DateEdit* editor) {
    return editor->value().isNull() ? QDate() : jw::ToQDate(editor->value().asDateTime());
}

}  // namespace

// The statement log starts after open(), so it records only what the choices run, and it is
// cleared before each choice so each expectation holds that choice's statements alone, in order.
TEST_F(EntryWindow, ChoicesFillTheDependentFields) {
    open();
    jw::test::StatementLog log;

    choose(window->vaccine_lookup, "AstraZeneca");
    // Texts are compared exactly, doubled spaces included. The vaccine's plan type 1 leads to the
    // dose-2 schedule row, its name, its day count and the clinic, and then to the lots of
    // person_vaccine_id 11.
    EXPECT_EQ(log.texts, (std::vector<std::string>{
        "select treatment_plan_type_id from person_vaccine  where export_vaccine_code='C19' and person_vaccine_id ='11' ",
        "select treatment_plan_type_schedule_id from  treatment_plan_type_schedule where treatment_plan_type_id='1' "
        "and treatment_number=2 ",
        "select treatment_plan_type_name from treatment_plan_type  where treatment_plan_type_id='1' ",
        "select treatment_day_number from  treatment_plan_type_schedule where treatment_plan_type_id='1' "
        "and treatment_number=2 ",
        "select (vstdate + INTERVAL 28 DAY)as nextdate_new from ovst  where vn='650301080001' ",
        "select oapp_clinic from treatment_plan_type  where treatment_plan_type_id='1' ",
        "select * from vaccine_inventory_lot  where person_vaccine_id='11'  group by vaccine_lot_no",
    }));
    EXPECT_EQ(window->ftreatment_plan_type_id, "1");
    EXPECT_EQ(window->ftreatment_plan_type_schedule_id, "102");
    EXPECT_EQ(window->treatment_plan_type_name->text(), "วัคซีนโควิด 2 เข็ม");
    EXPECT_EQ(window->treatment_day_number_txt->text(), "28");
    // The visit's date is 2022-03-01; 1 March plus the schedule's 28 days gives 29 March.
    EXPECT_EQ(DateOf(window->nextdate_new_txt), QDate(2022, 3, 29));
    EXPECT_EQ(window->clinic_select->editValue().asText(), "045");
    EXPECT_EQ(window->clinic_select->displayText(), "คลินิกวัคซีน");
    // The lot query groups by vaccine_lot_no, so a lot number held by several inventory rows is
    // listed once.
    EXPECT_EQ(ListOf(window->lot_no), (std::vector<QString>{"A1001", "A2002"}));   // one row per lot number

    log.texts.clear();
    choose(window->lot_no, "A1001");
    EXPECT_EQ(log.texts, (std::vector<std::string>{
        "select count(*)as cc from vaccine_inventory_lot  where vaccine_lot_no='A1001' ",
        "select vaccine_expire_date from vaccine_inventory_lot  where vaccine_lot_no='A1001' ",
        "select vaccine_serial_no from vaccine_inventory_lot  where vaccine_lot_no='A1001'",
    }));
    EXPECT_EQ(DateOf(window->expire_date), QDate(2022, 6, 30));   // the first inventory row's
    EXPECT_EQ(ListOf(window->serial_no), (std::vector<QString>{"S-001", "S-002"}));

    log.texts.clear();
    choose(window->serial_no, "S-002");
    // The lot and serial pair gives inventory row 2; its labels are listed, and the one already
    // carrying this visit's VN is picked.
    EXPECT_EQ(log.texts, (std::vector<std::string>{
        "select vaccine_inventory_lot_id from vaccine_inventory_lot  where vaccine_lot_no='A1001' and "
        "vaccine_serial_no='S-002'  ",
        "select * from vaccine_inventory_label  where vaccine_inventory_lot_id='2' ",
        "select count(*)as cc from vaccine_inventory_label  where vaccine_inventory_lot_id='2' and "
        "recipient_vn='650301080001' ",
        "select label_code from vaccine_inventory_label  where vaccine_inventory_lot_id='2' and "
        "recipient_vn='650301080001' ",
    }));
    EXPECT_EQ(ListOf(window->vaccine_inventory_label_x), (std::vector<QString>{"L-010", "L-011"}));
    EXPECT_EQ(window->vaccine_inventory_label_x->displayText(), "L-011");   // already this visit's

    // A serial whose labels went to no visit keeps the label's key, but a label of another
    // serial number is neither shown nor given.
    choose(window->serial_no, "S-001");
    EXPECT_EQ(ListOf(window->vaccine_inventory_label_x), (std::vector<QString>{"L-001", "L-002"}));
    EXPECT_EQ(window->vaccine_inventory_label_x->heldKey().asText(), "L-011");
    EXPECT_TRUE(window->vaccine_inventory_label_x->editValue().isNull());
    EXPECT_EQ(window->vaccine_inventory_label_x->displayText(), "");
}

// Sputnik finds no plan, so the plan id, schedule id, name and day count are emptied, while the
// next date and clinic from the AstraZeneca choice are kept.
TEST_F(EntryWindow, VaccineWithoutPlanKeepsDateClinicAndChosenLot) {
    open();
    choose(window->vaccine_lookup, "AstraZeneca");
    choose(window->lot_no, "A1001");
    choose(window->vaccine_lookup, "Sputnik");
    EXPECT_EQ(window->ftreatment_plan_type_id, "");
    EXPECT_EQ(window->ftreatment_plan_type_schedule_id, "");
    EXPECT_EQ(window->treatment_plan_type_name->text(), "");
    EXPECT_EQ(window->treatment_day_number_txt->text(), "");
    // Still 2022-03-29: nothing recomputes the date when the new vaccine has no schedule.
    EXPECT_EQ(DateOf(window->nextdate_new_txt), QDate(2022, 3, 29));
    EXPECT_EQ(window->clinic_select->editValue().asText(), "045");
    EXPECT_EQ(window->lot_no->listCount(), 0);
    // Nothing clears a dependent editor's key when its parent changes; a lot the new list does
    // not hold is neither shown nor given.
    EXPECT_EQ(window->lot_no->heldKey().asText(), "A1001");
    EXPECT_TRUE(window->lot_no->editValue().isNull());
    EXPECT_EQ(window->lot_no->displayText(), "");
}

// Pfizer's two lots: P3003 has an expiry date, P4004 has none.
TEST_F(EntryWindow, LotWithoutExpiryAndSerialWithoutStock) {
    open();
    choose(window->vaccine_lookup, "Pfizer");
    EXPECT_EQ(ListOf(window->lot_no), (std::vector<QString>{"P3003", "P4004"}));
    choose(window->lot_no, "P3003");
    EXPECT_EQ(DateOf(window->expire_date), QDate(2022, 12, 31));
    // An unknown expiry leaves the date empty; the serial numbers still come.
    choose(window->lot_no, "P4004");
    // Choosing a lot with no expiry leaves the date null; no message is raised.
    EXPECT_TRUE(window->expire_date->value().isNull());
    EXPECT_EQ(ListOf(window->serial_no), (std::vector<QString>{"P-8"}));
    EXPECT_TRUE(messages.texts().empty());

    // The label is typed first: the serial typed after it reloads the label list, and an unknown
    // serial gives an empty one.
    type(window->vaccine_inventory_label_x, "X-1");
    type(window->serial_no, "NOT-IN-STOCK");
    EXPECT_EQ(window->vaccine_inventory_label_x->listCount(), 0);
    // The typed label is kept, but judged by the reloaded (empty) list it is not shown.
    EXPECT_EQ(window->vaccine_inventory_label_x->heldKey().asText(), "X-1");
    EXPECT_EQ(window->vaccine_inventory_label_x->displayText(), "");
}

TEST_F(EntryWindow, HistoryRowNumbersAndDoubleClick) {
    // The second visit holds two shots, one of them influenza (vaccine 20), which the grid leaves
    // out.
    db.exec("insert into ovst (vn, hn, vstdate) values ('650215080001', '0000123', '2022-02-15')");
    db.exec("insert into ovst_vaccine (ovst_vaccine_id, vn, person_vaccine_id, staff, doctor_code, vaccine_plan_no, "
            "vaccine_lot_no, serial_no, expire_date, immunization_datetime) values "
            "(40, '650201080001', 11, 'Nurse Bee', '0002', 1, 'A1001', 'S-002', '2022-07-15', '2022-02-01 09:30:00'), "
            "(41, '650215080001', 12, 'Nurse Bee', '0002', 2, 'P3003', 'P''Q-7', '2022-12-31', '2022-02-15 10:00:00'), "
            "(42, '650215080001', 20, 'Nurse Bee', '0002', 1, 'FLU', 'F-1', NULL, '2022-02-15 10:05:00')");
    open();
    ASSERT_FALSE(window->cxGroupBox1->isVisible());
    ASSERT_EQ(window->cxGrid1->recordCount(), 2);   // the influenza shot is not a COVID-19 one
    EXPECT_EQ(window->cxGrid1->cellText(0, 0), "1");
    EXPECT_EQ(window->cxGrid1->cellText(1, 0), "2");

    // The AstraZeneca row is found by its serial in column 7, so the test does not depend on the
    // grid's order.
    int row = -1;
    for (int r = 0; r < 2; ++r)
        if (window->cxGrid1->cellText(r, 7) == "S-002") row = r;
    ASSERT_GE(row, 0);
    // A dose number set before the double click shows that the row fills everything but
    // vaccine_plan_no.
    window->vaccine_plan_no->setValue(3);
    // The single click before the double click makes the record current, as a hand would.
    doubleClickHistory(row, 3);

    // The hidden entry group is shown by the double click, filled from the history row.
    EXPECT_TRUE(window->cxGroupBox1->isVisible());
    EXPECT_EQ(window->doctor_lookup->displayText(), "Nurse Bee");
    EXPECT_EQ(window->vaccine_lookup->displayText(), "AstraZeneca");
    EXPECT_EQ(window->treatment_day_number_txt->text(), "28");
    EXPECT_EQ(window->lot_no->displayText(), "A1001");
    EXPECT_EQ(DateOf(window->expire_date), QDate(2022, 7, 15));   // the row's, not the lot's
    EXPECT_EQ(window->serial_no->displayText(), "S-002");
    EXPECT_EQ(window->vaccine_inventory_label_x->displayText(), "L-011");
    EXPECT_EQ(window->vaccine_plan_no->value(), 3);   // not touched
}

// Both a real double click on an empty area and a direct call of the handler must run no statement
// and fill no field.
TEST_F(EntryWindow, DoubleClickOnEmptyHistoryDoesNothing) {
    open();
    jw::test::StatementLog log;
    QTableView* view = window->cxGrid1->view();
    // The point (20, 20) lies inside the viewport, where the empty grid has no record.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    window->cxGrid1DBTableView1CellDblClick();
    EXPECT_TRUE(log.texts.empty());
    EXPECT_TRUE(window->doctor_lookup->editValue().isNull());
}

// Esc is sent both to the window and to a lookup editor; neither closes the window, only the close
// button does.
TEST_F(EntryWindow, EscLeavesTheWindowOpenTheCloseButtonCloses) {
    open();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::keyClick(window->doctor_lookup, Qt::Key_Escape);
    // Pumping events lets a close queued by Esc show up before the window is checked.
    entrytest::Pump(50);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(closed);
    // cxButton3 closes the window: the closed signal fires and the window is hidden.
    QTest::mouseClick(window->cxButton3, Qt::LeftButton);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window->isVisible());
}

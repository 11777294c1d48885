// The save button driven as a nurse drives it, against a real server: what reaches the six
// tables on both roads, the checks, a failure in the middle, and presses that come too fast.
#include <fstream>
#include <sstream>

#include <QWheelEvent>

#include "platform/core/codec.h"
#include "tests/ui/save/harness.h"

using namespace savetest;
using jw::test::kAppointmentColumns;
using jw::test::kPlanColumns;
using jw::test::kScheduleColumns;

namespace {

struct Screening {
    std::string id, name;
};

std::vector<Screening> ScreeningFixture() {
    std::istringstream in(jw::test::ReadFixture("save/screening.tsv"));
    std::vector<Screening> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
}

const char* kVaccinationColumns =
    "select ovst_vaccine_id, vn, person_vaccine_id, staff, doctor_code, vaccine_plan_no, ovst_treatment_plan_id, "
    "ovst_treatment_plan_schedule_id, vaccine_lot_no, serial_no, expire_date, vaccine_complete, moph_update_status "
    "from ovst_vaccine order by 1";

}  // namespace

TEST_F(EntryWindow, NewRoadWritesEveryRowOnceAndCloses) {
    open();
    ASSERT_TRUE(window->cxGroupBox1->isVisible());
    fillNurseEntry();
    // What the save sends: the writes on the main session, the ids on the counter session.
    std::vector<std::string> writes;
    int counterStatements = 0;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        if (e.session == &DSDM->SerialConnection) {
            ++counterStatements;
            return;
        }
        if (e.kind == jw::StatementKind::Transaction) writes.push_back(e.text);
        else if (e.text.rfind("INSERT INTO ", 0) == 0 || e.text.rfind("UPDATE ", 0) == 0)
            writes.push_back(e.text.substr(0, e.text.find(' ', e.text.find('`'))));
    });
    clickSave();
    listener.remove();

    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window->isVisible());

    EXPECT_EQ(table(kVaccinationColumns),
              "301|650301080001|11|พยาบาล ใจงาม|0001|1|1|102|A1001|S-001|2022-06-30|Y|Y");
    for (const char* column : {"update_datetime", "entry_datetime", "immunization_datetime"})
        EXPECT_LE(count(std::string("select abs(timestampdiff(second, ") + column + ", now())) from ovst_vaccine"), 10)
            << column;

    // The eleven statements, once each, in order, ids from the counter, Thai bytes as the table keeps them.
    const auto rows = db.rows("select ovst_vaccine_screen_id, vn, vaccine_screen_id, vaccine_screen_name, doctor_code, "
                              "hex(vaccine_screen_name) from ovst_vaccine_screen order by 1");
    const auto expected = ScreeningFixture();
    ASSERT_EQ(expected.size(), 11u);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(*rows[i][0], std::to_string(1001 + i));
        EXPECT_EQ(*rows[i][1], kVN);
        EXPECT_EQ(*rows[i][2], expected[i].id);
        EXPECT_EQ(*rows[i][3], expected[i].name);
        EXPECT_EQ(*rows[i][4], "0001");
        EXPECT_EQ(*rows[i][5], jw::test::Hex(jw::Utf8ToCp874(expected[i].name)));
    }

    EXPECT_EQ(table("select recipient_vn from vaccine_inventory_label where label_code='L-001'"), kVN);
    EXPECT_LE(count("select abs(timestampdiff(second, recipient_datetime, now())) from vaccine_inventory_label "
                    "where label_code='L-001'"), 10);
    EXPECT_EQ(table(kAppointmentColumns), "901|650301080001|0000123|2022-03-01|2022-03-29|07:00:00|09:00:00|045|0001|"
                                          "Jabwell นัดฉีดวัคซีน covid-19|15");
    EXPECT_EQ(table(kPlanColumns), "501|1|650301080001|0000123|N|2022-03-01|2022-03-29||0001|วัคซีนโควิด 2 เข็ม|0001");
    EXPECT_EQ(table(kScheduleColumns), "701|501|2022-03-01|2022-03-01|C|เข็มที่ 1|101|1|-|650301080001\n"
                                       "702|501|2022-03-29|-|B|เข็มที่ 2|102|2|901|650301080001");
    // One transaction, in the order screening rows, label, appointment, schedule rows, plan, and
    // the vaccination last; 16 ids drawn beside it.
    std::vector<std::string> order = {"START TRANSACTION"};
    for (int i = 0; i < 11; ++i) order.push_back("INSERT INTO `ovst_vaccine_screen`");
    for (const char* w : {"UPDATE `vaccine_inventory_label`", "INSERT INTO `oapp`", "INSERT INTO `ovst_treatment_plan_schedule`",
                          "INSERT INTO `ovst_treatment_plan_schedule`", "INSERT INTO `ovst_treatment_plan`",
                          "INSERT INTO `ovst_vaccine`", "COMMIT"})
        order.push_back(w);
    EXPECT_EQ(writes, order);
    // 16 ids in 5 draws of one statement each (the eleven screening ids in one, the two schedule
    // ids in one), from the stored function (created by this first run against the database) or
    // from the table's atomic statement (the counters exist).
    EXPECT_EQ(counterStatements, 5);
    EXPECT_EQ(table("select group_concat(name, '=', serial_no order by name) from serial where name like 'o%'"),
              "oapp_id=901,ovst_treatment_plan_id=501,ovst_treatment_plan_schedule_id=702,ovst_vaccine_id=301,"
              "ovst_vaccine_screen_id=1011");
}

TEST_F(EntryWindow, ExistingRoadKeepsTheVaccinationAndRenewsTheRest) {
    db.exec("insert into ovst_vaccine values (55, '650301080001', 11, 'old staff', '0001', 1, '2022-03-01 08:30:00', "
            "1, 102, 'OLD', 'OLD-1', '2022-05-31', 'Y', 'Y', '2022-03-01 08:30:00', '2022-03-01 08:30:00')");
    db.exec("insert into oapp (oapp_id, vn, hn, vstdate, nextdate, nexttime, nexttime_end, clinic, doctor, note, "
            "spclty, update_datetime) values (77, '650301080001', '0000123', '2022-03-01', '2022-03-29', '13:00', "
            "'14:00', '045', '0002', 'old', '01', '2022-03-01 08:31:00')");
    db.exec("insert into ovst_treatment_plan values (88, 1, '650301080001', '0000123', 'Y', '2022-01-01', "
            "'2022-01-02', 'old note', '0002', 'old name', 'old staff')");
    db.exec("insert into ovst_vaccine_screen values (5, '650301080001', 1002, 'kept', '0002')");
    const std::string vaccination = table("select * from ovst_vaccine");
    open();
    // The visit has history: the panel waits for a double click on it.
    ASSERT_FALSE(window->cxGroupBox1->isVisible());
    ASSERT_EQ(window->cxGrid1->recordCount(), 1);
    doubleClickHistory(0, 2);
    ASSERT_TRUE(window->cxGroupBox1->isVisible());
    // Another lot in the panel does not reach the stored row.
    choose(window->lot_no, "A2002");
    choose(window->serial_no, "S-100");
    type(window->vaccine_inventory_label_x, "L-002");
    clickSave();

    // Asked first, the nurse agrees to leave the stored lot, serial and expiry as they are.
    ASSERT_EQ(messages.texts().size(), 1u);
    for (const char* entry : {"Lot.No.: A2002  (stored: OLD)", "Serial No.: S-100  (stored: OLD-1)",
                              "วันหมดอายุ: 30/9/2022  (stored: 31/5/2022)"})
        EXPECT_NE(messages.texts()[0].find(entry), std::string::npos) << messages.texts()[0];
    EXPECT_TRUE(closed);
    EXPECT_EQ(table("select * from ovst_vaccine"), vaccination);
    EXPECT_EQ(table("select * from ovst_vaccine_screen"), "5|650301080001|1002|kept|0002");
    EXPECT_EQ(table(kAppointmentColumns), "77|650301080001|0000123|2022-03-01|2022-03-29|07:00:00|09:00:00|045|0001|"
                                          "Jabwell นัดฉีดวัคซีน covid-19|15");
    EXPECT_LE(count("select abs(timestampdiff(second, update_datetime, now())) from oapp"), 10);
    EXPECT_EQ(table(kPlanColumns), "88|1|650301080001|0000123|N|2022-03-01|2022-03-29||0001|วัคซีนโควิด 2 เข็ม|0001");
    EXPECT_EQ(count("select count(*) from ovst_treatment_plan_schedule"), 0);
    EXPECT_EQ(table("select recipient_vn from vaccine_inventory_label where label_code='L-002'"), kVN);
}

// The visit saved once, the program started again on it: the panel filled from the history row
// saves without a question; another serial number in it is named in a question first. No writes
// nothing and keeps the window and its entries; Yes keeps the stored vaccination and saves the rest.
TEST_F(EntryWindow, SecondSaveOfAVisitNamesTheEntriesItWillNotChange) {
    open();
    window->print_form_appointment->setChecked(false);
    fillNurseEntry();
    clickSave();
    ASSERT_TRUE(closed);
    const std::string vaccination = table("select * from ovst_vaccine");
    auto reopen = [&] {
        window.reset();
        jw::test::ResetProgramState();
        finished = stopped = closed = false;
        open();
        window->print_form_appointment->setChecked(false);
        doubleClickHistory(0, 2);
        ASSERT_TRUE(window->cxGroupBox1->isVisible());
    };

    reopen();
    clickSave();
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
    EXPECT_TRUE(closed);

    reopen();
    choose(window->serial_no, "S-002");
    const std::string before = savedState();
    messages.QueueAnswers({jw::MsgResult::No});
    clickSave();
    ASSERT_EQ(messages.texts().size(), 1u);
    const std::string question = messages.texts()[0];
    EXPECT_TRUE(messages.messages()[0].question);
    EXPECT_NE(question.find("VN " + kVN + " already has its vaccination"), std::string::npos) << question;
    EXPECT_NE(question.find("Serial No.: S-002  (stored: S-001)"), std::string::npos) << question;
    EXPECT_EQ(question.find("Lot.No."), std::string::npos) << question;   // the same as stored
    EXPECT_EQ(savedState(), before);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->cxButton1->isEnabled());
    EXPECT_EQ(window->serial_no->displayText(), "S-002");

    messages.clear();
    clickSave();   // Yes this time
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_EQ(messages.texts()[0], question);
    EXPECT_TRUE(closed);
    EXPECT_EQ(table("select * from ovst_vaccine"), vaccination);
    EXPECT_EQ(count("select count(*) from oapp"), 1);
    EXPECT_LE(count("select abs(timestampdiff(second, update_datetime, now())) from oapp"), 10);
    // The label of S-002 already given to this visit is this visit's still.
    EXPECT_EQ(table("select recipient_vn from vaccine_inventory_label where label_code='L-011'"), kVN);
}

// The card's report has no template: the vaccination is stored, and the nurse is told so and that
// the card could not be printed; the window closes as after any save.
TEST_F(EntryWindow, ACardWithoutItsTemplateSaysTheVaccinationWasSaved) {
    open();
    window->print_form_appointment->setChecked(true);
    fillNurseEntry();
    clickSave();
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{"The vaccination of VN " + kVN + " was saved; its appointment card could not be "
                                       "printed:\rReport card_az Not found !!!!\rPlease contact system administrator"});
    EXPECT_TRUE(closed);
    EXPECT_EQ(count("select count(*) from ovst_vaccine"), 1);
}

// A failure in the middle of the save leaves nothing of it behind and the window as it was; once
// the cause is gone, the next press saves everything once.
struct Breakage {
    const char* name;
    const char* breakIt;
    const char* fixIt;
    const char* message;   // part of the error shown
};

void PrintTo(const Breakage& b, std::ostream* os) { *os << b.name; }

class FailureInTheMiddle : public EntryWindow, public testing::WithParamInterface<Breakage> {};

TEST_P(FailureInTheMiddle, RollsEverythingBackAndASecondPressSaves) {
    const Breakage& c = GetParam();
    open();
    fillNurseEntry();
    const std::string before = savedState();
    db.exec(c.breakIt);
    clickSave();

    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_NE(messages.texts()[0].find(c.message), std::string::npos) << messages.texts()[0];
    EXPECT_NE(messages.texts()[0].find("Nothing was saved"), std::string::npos) << messages.texts()[0];
    EXPECT_EQ(savedState(), before);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->cxButton1->isEnabled());
    // The entries are still there.
    EXPECT_EQ(window->doctor_lookup->displayText().toStdString(), kNurse);
    EXPECT_EQ(window->vaccine_lookup->displayText(), "AstraZeneca");
    EXPECT_EQ(window->lot_no->displayText(), "A1001");
    EXPECT_EQ(window->serial_no->displayText(), "S-001");
    EXPECT_EQ(window->vaccine_inventory_label_x->displayText(), "L-001");

    db.exec(c.fixIt);
    messages.clear();
    clickSave();
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_TRUE(closed);
    EXPECT_EQ(count("select count(*) from ovst_vaccine"), 1);
    EXPECT_EQ(count("select count(distinct vaccine_screen_id) from ovst_vaccine_screen"), 11);
    EXPECT_EQ(count("select count(*) from ovst_vaccine_screen"), 11);
    EXPECT_EQ(count("select count(*) from oapp"), 1);
    EXPECT_EQ(count("select count(*) from ovst_treatment_plan"), 1);
    EXPECT_EQ(count("select count(*) from ovst_treatment_plan_schedule"), 2);
    EXPECT_EQ(table("select recipient_vn from vaccine_inventory_label where label_code='L-001'"), kVN);
}

INSTANTIATE_TEST_SUITE_P(
    Save, FailureInTheMiddle,
    testing::Values(
        Breakage{"PlanInsertRejected",
                 "create trigger reject_plan before insert on ovst_treatment_plan for each row "
                 "signal sqlstate '45000' set message_text = 'plan rejected'",
                 "drop trigger reject_plan", "plan rejected"},
        Breakage{"StatementAfterScreeningFails",
                 "alter table treatment_plan_type rename column oapp_clinic to oapp_clinic_gone",
                 "alter table treatment_plan_type rename column oapp_clinic_gone to oapp_clinic", "oapp_clinic"},
        // Rejected after the screening rows and the label were written inside the transaction.
        Breakage{"AppointmentInsertRejected",
                 "create trigger reject_oapp before insert on oapp for each row "
                 "signal sqlstate '45000' set message_text = 'appointment rejected'",
                 "drop trigger reject_oapp", "appointment rejected"}),
    [](const testing::TestParamInfo<Breakage>& info) { return std::string(info.param.name); });

// Each check in its order, with its message and the editor it focuses; nothing is written until
// the entry is complete. The last one passes with dose 2 and a plan without a second dose: no
// next date, so no appointment, and no plan columns on the vaccination.
TEST_F(EntryWindow, ChecksInOrderThenASaveWithoutNextDate) {
    open();
    auto press = [&](const char* message, QWidget* focus) {
        messages.clear();
        clickSave();
        ASSERT_EQ(messages.texts(), std::vector<std::string>{message});
        EXPECT_TRUE(focusedOn(focus)) << message;
        EXPECT_FALSE(closed);
        EXPECT_TRUE(window->cxButton1->isEnabled());
        EXPECT_EQ(count("select count(*) from ovst_vaccine") + count("select count(*) from oapp") +
                      count("select count(*) from ovst_vaccine_screen"), 0);
    };
    press("invalid doctor !", window->doctor_lookup);
    choose(window->doctor_lookup, "Nurse Bee");
    press("invalid vaccine name !", window->vaccine_lookup);
    choose(window->vaccine_lookup, "Janssen");
    press("invalid lot_no !", window->lot_no);
    type(window->lot_no, "J-1");
    press("invalid serial_no !", window->serial_no);
    messages.clear();
    type(window->serial_no, "J'S \"1\" \\x");
    EXPECT_TRUE(messages.texts().empty());   // the serial's own statements took the quotes
    press("invalid นัดอีก .... !", window->nextdate_new_txt);

    type(window->vaccine_plan_no, "2");
    ASSERT_TRUE(window->nextdate_new_txt->value().isNull());
    window->ovst_vaccine_screen_check->click();
    messages.clear();
    clickSave();
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_TRUE(closed);
    // The serial number is stored as typed, quotes and backslash included.
    EXPECT_EQ(table(kVaccinationColumns), "301|650301080001|15|Nurse Bee|0002|2|-|-|J-1|J'S \"1\" \\x|-|Y|Y");
    EXPECT_EQ(count("select count(*) from ovst_vaccine_screen"), 0);
    EXPECT_EQ(count("select count(*) from oapp"), 0);
    EXPECT_EQ(table(kPlanColumns), "501|4|650301080001|0000123|N|2022-03-01|-||0002|เข็มเดียว|0002");
    EXPECT_EQ(table(kScheduleColumns), "701|501|2022-03-01|2022-03-01|C|เข็มเดียว|401|1|-|650301080001");
}

TEST_F(EntryWindow, VisitWithoutOvstRowIsRefused) {
    open("650399999999");
    choose(window->doctor_lookup, kNurse);
    choose(window->vaccine_lookup, "Pfizer");   // plan of three doses; dose 2 needs no day count
    type(window->vaccine_plan_no, "2");
    type(window->lot_no, "P3003");
    type(window->serial_no, "P-8");
    messages.clear();
    clickSave();
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_NE(messages.texts()[0].find("650399999999"), std::string::npos) << messages.texts()[0];
    EXPECT_NE(messages.texts()[0].find("ovst"), std::string::npos) << messages.texts()[0];
    EXPECT_FALSE(closed);
    EXPECT_EQ(count("select count(*) from ovst_vaccine") + count("select count(*) from oapp") +
                  count("select count(*) from ovst_treatment_plan"), 0);
}

// A visit whose ovst row has no date: the window loads as for any visit, and the save refuses it
// with a message naming the missing date; nothing is written.
TEST_F(EntryWindow, VisitWithoutVisitDateIsRefused) {
    db.exec("update ovst set vstdate=NULL where vn='" + kVN + "'");
    open();
    choose(window->doctor_lookup, kNurse);
    choose(window->vaccine_lookup, "Pfizer");
    type(window->vaccine_plan_no, "2");
    type(window->lot_no, "P3003");
    type(window->serial_no, "P-8");
    const std::string before = savedState();
    messages.clear();
    clickSave();
    ASSERT_EQ(messages.texts().size(), 1u);
    const std::string m = messages.texts()[0];
    EXPECT_EQ(m.rfind("invalid VN " + kVN + " : ", 0), 0u) << m;
    EXPECT_NE(m.find("vstdate"), std::string::npos) << m;
    EXPECT_NE(m.find("nothing was saved"), std::string::npos) << m;
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->cxButton1->isEnabled());
    EXPECT_EQ(savedState(), before);
}

TEST_F(EntryWindow, LabelOfAnotherVisitNeedsAYes) {
    open();
    choose(window->doctor_lookup, kNurse);
    choose(window->vaccine_lookup, "AstraZeneca");
    choose(window->lot_no, "A1001");
    choose(window->serial_no, "S-002");
    choose(window->vaccine_inventory_label_x, "L-010");   // given to the visit of February
    const std::string before = savedState();
    {
        jw::MessageCapture no(jw::MsgResult::No);
        clickSave();
        ASSERT_EQ(no.messages().size(), 1u);
        EXPECT_TRUE(no.messages()[0].question);
        EXPECT_NE(no.messages()[0].text.find(kOtherVN), std::string::npos) << no.messages()[0].text;
        EXPECT_NE(no.messages()[0].text.find("L-010"), std::string::npos);
    }
    EXPECT_EQ(savedState(), before);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(focusedOn(window->vaccine_inventory_label_x));
    {
        jw::MessageCapture yes(jw::MsgResult::Yes);
        clickSave();
        EXPECT_EQ(yes.messages().size(), 1u);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(table("select recipient_vn from vaccine_inventory_label where label_code='L-010'"), kVN);
    EXPECT_EQ(count("select count(*) from ovst_vaccine"), 1);
}

// Presses that come while a save runs, or right behind it, start no second save.
TEST_F(EntryWindow, PressesInQuickSuccessionWriteOneVaccination) {
    open();
    fillNurseEntry();
    // A press from inside the save, at its first write.
    int nested = 0;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        if (nested == 0 && e.text.rfind("INSERT", 0) == 0) {
            ++nested;
            QTest::mouseClick(window->cxButton1, Qt::LeftButton);
            window->cxButton1Click();
        }
    });
    // Two presses queued back to back, as fast hands leave them.
    for (int i = 0; i < 2; ++i) {
        const QPoint at = window->cxButton1->rect().center();
        QCoreApplication::postEvent(window->cxButton1, new QMouseEvent(QEvent::MouseButtonPress, at, window->cxButton1->mapToGlobal(at),
                                                                       Qt::LeftButton, Qt::LeftButton, {}));
        QCoreApplication::postEvent(window->cxButton1, new QMouseEvent(QEvent::MouseButtonRelease, at, window->cxButton1->mapToGlobal(at),
                                                                       Qt::LeftButton, Qt::NoButton, {}));
    }
    entrytest::Pump(300);
    listener.remove();

    EXPECT_EQ(nested, 1);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_EQ(count("select count(*) from ovst_vaccine"), 1);
    EXPECT_EQ(count("select count(*) from ovst_vaccine_screen"), 11);
    EXPECT_EQ(count("select count(*) from oapp"), 1);
    EXPECT_EQ(count("select count(*) from ovst_treatment_plan"), 1);
    EXPECT_EQ(count("select serial_no from serial where name='ovst_vaccine_id'"), 301);
}

// The appointment date typed as the editor shows it reaches the appointment and the plan as
// typed, and a wheel turned over the dose and the lot on the way to the button changes neither.
TEST_F(EntryWindow, ATypedNextDateIsBookedAsTypedAndAPassingWheelChangesNothing) {
    open();
    fillNurseEntry();
    ASSERT_EQ(window->nextdate_new_txt->value().asDateTime(), jw::EncodeDate(2022, 3, 29));
    window->nextdate_new_txt->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(window->nextdate_new_txt, "5/4/2022");
    for (QWidget* editor : std::initializer_list<QWidget*>{window->vaccine_plan_no, window->lot_no}) {
        const QPoint at = editor->rect().center();
        QWheelEvent turn(QPointF(at), QPointF(editor->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(editor, &turn);
    }
    clickSave();

    EXPECT_TRUE(messages.texts().empty());
    EXPECT_TRUE(closed);
    EXPECT_EQ(table("select vaccine_plan_no, vaccine_lot_no, serial_no, expire_date from ovst_vaccine"),
              "1|A1001|S-001|2022-06-30");
    EXPECT_EQ(table("select nextdate from oapp"), "2022-04-05");
    EXPECT_EQ(table("select plan_end_date from ovst_treatment_plan"), "2022-04-05");
    EXPECT_EQ(table("select schedule_date from ovst_treatment_plan_schedule where treatment_number = 2"), "2022-04-05");
}

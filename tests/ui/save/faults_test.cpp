// The save under a flaky network and a second workstation: connections killed at chosen points,
// a visit saved twice at once, a label or a visit row changed by someone else while it saves.
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "tests/ui/save/harness.h"

using namespace savetest;

namespace {

// Everything of one full save, counted: one vaccination, its eleven screening rows, one
// appointment, one plan with two schedule rows, and the label.
void ExpectSavedOnce(jw::test::TestDatabase& db) {
    EXPECT_EQ(db.count("select count(*) from ovst_vaccine"), 1);
    EXPECT_EQ(db.count("select count(*) from ovst_vaccine_screen"), 11);
    EXPECT_EQ(db.count("select count(distinct vaccine_screen_id) from ovst_vaccine_screen"), 11);
    EXPECT_EQ(db.count("select count(*) from oapp"), 1);
    EXPECT_EQ(db.count("select count(*) from ovst_treatment_plan"), 1);
    EXPECT_EQ(db.count("select count(*) from ovst_treatment_plan_schedule"), 2);
    EXPECT_EQ(db.value("select recipient_vn from vaccine_inventory_label where label_code='L-001'").value_or("-"),
              kVN);
    // The replicas get the same, once: nothing of a rolled-back attempt reaches them.
    EXPECT_EQ(db.count("select count(*) from replicate_log where `sql` like 'INSERT INTO `ovst_vaccine` %'"), 1);
    EXPECT_EQ(db.count("select count(*) from replicate_log where `sql` like 'INSERT INTO `ovst_vaccine_screen` %'"),
              11);
    EXPECT_EQ(db.count("select count(*) from replicate_log where `sql` like 'INSERT INTO `ovst_treatment_plan%'"), 3);
}

}  // namespace

// A connection lost at some point (the server restarted, a network cut, a KILL). The main one lost
// before the entry or the press, the replication's, or the counter's (idle or while it draws) is
// opened again and the press saves; the main one lost inside the save leaves nothing of it, and
// the next press saves everything once.
struct Cut {
    const char* name;
    enum { Main, Counter, Replication } session;
    const char* after;     // the connection dies after the statement holding this; "" = before the press,
                           // "entry" = before the panel is filled
    bool firstPressSaves;
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

class ConnectionCut : public EntryWindow, public testing::WithParamInterface<Cut> {};

TEST_P(ConnectionCut, NothingIsLostOrDoubled) {
    const Cut& c = GetParam();
    db.exec("insert into replicate_slave (slave_name, slave_host) values ('replica', 'replica.local')");
    open();
    const bool beforeEntry = std::string(c.after) == "entry";
    if (!beforeEntry) fillNurseEntry();
    const std::string before = savedState();
    jw::Session* victim = c.session == Cut::Main      ? &DSDM->DSDBConnection
                          : c.session == Cut::Counter ? &DSDM->SerialConnection
                                                      : &DSDM->MyConnection1;
    if (c.session == Cut::Counter) GetSerialNumber("warm_up");   // the counter's session is open before the press
    ASSERT_TRUE(victim->connected());
    bool killed = false;
    auto kill = [&] {
        killed = true;
        db.exec("KILL " + std::to_string(victim->threadId()));
    };
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        if (!killed && *c.after && !beforeEntry && e.session == victim && e.text.find(c.after) != std::string::npos) kill();
    });
    if (!*c.after || beforeEntry) kill();
    if (beforeEntry) {
        // Every choice is applied whole: the plan of the vaccine, the lots, the serials, the labels.
        fillNurseEntry();
        EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
        EXPECT_EQ(window->ftreatment_plan_type_id, "1");
        EXPECT_EQ(window->treatment_day_number_txt->text(), "28");
    }
    clickSave();
    listener.remove();
    ASSERT_TRUE(killed);
    if (!c.firstPressSaves) {
        EXPECT_EQ(messages.texts().size(), 1u);
        EXPECT_NE(messages.texts().front().find("Nothing was saved"), std::string::npos) << messages.texts().front();
        EXPECT_EQ(savedState(), before);
        EXPECT_FALSE(closed);
        EXPECT_TRUE(window->cxButton1->isEnabled());
        messages.clear();
        clickSave();
    }
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
    EXPECT_TRUE(closed);
    ExpectSavedOnce(db);
}

INSTANTIATE_TEST_SUITE_P(
    Save, ConnectionCut,
    testing::Values(Cut{"MainBeforeTheEntry", Cut::Main, "entry", true},
                    Cut{"MainBeforeThePress", Cut::Main, "", true},
                    Cut{"MainAfterStart", Cut::Main, "START TRANSACTION", false},
                    Cut{"MainAfterThePlan", Cut::Main, "INSERT INTO `ovst_treatment_plan` ", false},
                    Cut{"CounterBeforeThePress", Cut::Counter, "", true},
                    Cut{"CounterWhileDrawing", Cut::Counter, "serial", true},
                    Cut{"ReplicationBeforeThePress", Cut::Replication, "", true}),
    [](const testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

// The connection dies right after the server committed the save. With the card to print, the
// re-read after the commit fails: the nurse is told the vaccination was saved (not a raw "Lost
// connection"), the window stays open, and a second press changes nothing of it and closes. Without
// the card nothing follows the commit and the window closes as usual.
TEST_F(EntryWindow, ConnectionLostAfterTheCommitSaysTheVaccinationWasSaved) {
    db.exec("insert into replicate_slave (slave_name, slave_host) values ('replica', 'replica.local')");
    for (bool card : {true, false}) {
        SCOPED_TRACE(card ? "card printed" : "no card");
        open();
        fillNurseEntry();
        if (window->print_form_appointment->isChecked() != card) QTest::mouseClick(window->print_form_appointment, Qt::LeftButton);
        ASSERT_EQ(window->print_form_appointment->isChecked(), card);
        bool killed = false;
        auto killer = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
            if (!killed && e.session == &DSDM->DSDBConnection && e.accepted && e.text == "COMMIT") {
                killed = true;
                db.exec("KILL " + std::to_string(DSDM->DSDBConnection.threadId()));
            }
        });
        clickSave();
        killer.remove();
        ASSERT_TRUE(killed);
        const std::string vaccination = table("select * from ovst_vaccine");
        EXPECT_EQ(db.count("select count(*) from ovst_vaccine"), 1);
        EXPECT_EQ(db.count("select count(*) from ovst_vaccine_screen"), 11);
        if (card) {
            ASSERT_EQ(messages.texts().size(), 1u);
            const std::string m = messages.texts()[0];
            EXPECT_NE(m.find("VN " + kVN), std::string::npos) << m;
            EXPECT_NE(m.find("was saved"), std::string::npos) << m;
            EXPECT_NE(m.find("can be closed"), std::string::npos) << m;
            EXPECT_EQ(m.find("Lost connection"), std::string::npos) << m;
            EXPECT_EQ(m.find("Nothing was saved"), std::string::npos) << m;
            EXPECT_FALSE(closed);
            EXPECT_TRUE(window->cxButton1->isEnabled());
            // The second press takes the existing-row road: the vaccination and its screening
            // rows stay as they are.
            messages.clear();
            clickSave();
            // The card's report ("card_az") has no template in this database: its print says so.
            EXPECT_EQ(messages.texts(),
                      std::vector<std::string>{"The vaccination of VN " + kVN + " was saved; its appointment card could "
                                               "not be printed:\rReport card_az Not found !!!!\rPlease contact system "
                                               "administrator"});
            EXPECT_EQ(table("select * from ovst_vaccine"), vaccination);
        } else {
            EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
        }
        EXPECT_TRUE(closed);
        ExpectSavedOnce(db);
        // Back to the visit without its vaccination for the next case.
        window.reset();
        jw::test::ResetProgramState();
        for (const char* t : {"ovst_vaccine", "ovst_vaccine_screen", "oapp", "ovst_treatment_plan",
                              "ovst_treatment_plan_schedule", "replicate_log"})
            db.exec(std::string("delete from ") + t);
        db.exec("update vaccine_inventory_label set recipient_vn=NULL, recipient_datetime=NULL where label_code='L-001'");
        finished = closed = false;
    }
}

// Two saves of the same visit at once (the program started twice on it, or two workstations):
// the visit gets one vaccination.
TEST_F(EntryWindow, TwoSavesOfOneVisitAtOnceWriteOneVaccination) {
    open();
    fillNurseEntry();
    std::future<void> other;
    std::promise<void> holding;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        if (other.valid() || e.session != &DSDM->DSDBConnection || e.text != "START TRANSACTION") return;
        // The other save takes the visit first and writes its vaccination while this one runs.
        jw::ConnectParams p = db.params();
        other = std::async(std::launch::async, [p, &holding] {
            jw::Session s;
            s.connect(p);
            s.begin();
            s.query("select vn from ovst where vn='" + kVN + "' for update");
            holding.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            s.execute("insert into ovst_vaccine (ovst_vaccine_id, vn, person_vaccine_id, vaccine_plan_no) values "
                      "(9001, '" + kVN + "', 11, 1)");
            s.commit();
        });
        holding.get_future().wait();
    });
    clickSave();
    listener.remove();
    other.get();
    // This save waited for the other and found the visit's vaccination, whose lot and serial
    // number (none) are not the panel's: asked, the nurse agrees to keep it.
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_TRUE(messages.messages()[0].question);
    EXPECT_NE(messages.texts()[0].find("Lot.No.: A1001  (stored: (empty))"), std::string::npos) << messages.texts()[0];
    EXPECT_TRUE(closed);
    // It took the road of a visit that has its vaccination.
    EXPECT_EQ(table("select ovst_vaccine_id from ovst_vaccine"), "9001");
    EXPECT_EQ(count("select count(*) from ovst_vaccine_screen"), 0);
}

// What someone else does between the press and the write: a label given to a third visit, the
// visit's row deleted. The save refuses, and nothing but that change is in the tables.
TEST_F(EntryWindow, ChangesMadeElsewhereDuringTheSaveRefuseIt) {
    struct Change {
        const char* sql;
        const char* message;
        const char* labelOwner;   // recipient_vn of L-001 afterwards
    };
    const Change changes[] = {
        {"update vaccine_inventory_label set recipient_vn='650301080099' where label_code='L-001'", "650301080099",
         "650301080099"},
        {"delete from ovst where vn='650301080001'", "no ovst row", "-"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.sql);
        window.reset();
        jw::test::ResetProgramState();
        finished = stopped = closed = false;
        open();
        fillNurseEntry();
        bool done = false;
        auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
            if (done || e.session != &DSDM->DSDBConnection || e.text != "START TRANSACTION") return;
            done = true;
            db.exec(c.sql);
        });
        clickSave();
        listener.remove();
        ASSERT_TRUE(done);
        ASSERT_EQ(messages.texts().size(), 1u);
        EXPECT_NE(messages.texts()[0].find(c.message), std::string::npos) << messages.texts()[0];
        EXPECT_NE(messages.texts()[0].find("Nothing was saved"), std::string::npos) << messages.texts()[0];
        EXPECT_FALSE(closed);
        EXPECT_EQ(count("select count(*) from ovst_vaccine") + count("select count(*) from ovst_vaccine_screen") +
                      count("select count(*) from oapp") + count("select count(*) from ovst_treatment_plan"), 0);
        EXPECT_EQ(table("select recipient_vn from vaccine_inventory_label where label_code='L-001'"),
                  c.labelOwner);
        db.exec("update vaccine_inventory_label set recipient_vn=null, recipient_datetime=null where label_code='L-001'");
        db.exec("insert ignore into ovst (vn, hn, vstdate, vsttime) values ('650301080001', '0000123', '2022-03-01', "
                "'08:00:00')");
    }
}

// A lot number and its serial number typed over the chosen ones and the save clicked without
// Enter: the row holds what the panel shows.
TEST_F(EntryWindow, TextTypedWithoutEnterIsWhatIsSaved) {
    open();
    fillNurseEntry();
    for (auto [combo, text] : {std::pair{window->lot_no, "A2002"}, std::pair{window->serial_no, "S-100"}}) {
        QLineEdit* line = combo->findChild<QLineEdit*>();
        line->setFocus();
        line->selectAll();
        QTest::keyClicks(line, text);
    }
    clickSave();
    EXPECT_TRUE(closed);
    EXPECT_EQ(table("select vaccine_lot_no, serial_no, expire_date from ovst_vaccine"), "A2002|S-100|2022-09-30");
}

// The stock or the vaccine's plan changes between the nurse's choice and the save, or a serial
// number of another lot is typed over the chosen one: the save refuses, naming the field, and
// nothing is written; the window keeps its entries, and once the entry is right the save goes on.
TEST_F(EntryWindow, ALotSerialOrPlanNoLongerTheVaccinesIsRefusedNamingIt) {
    struct Case {
        const char* what;
        std::function<void()> change, undo;
        const char* named;
        QWidget* (*focus)(Tstart_f&);
    };
    auto exec = [this](const char* sql) { return [this, sql] { db.exec(sql); }; };
    const Case cases[] = {
        {"serial number of another lot typed", [this] { type(window->serial_no, "S-100"); },
         [this] { choose(window->serial_no, "S-001"); }, "Serial No. S-100",
         [](Tstart_f& w) -> QWidget* { return w.serial_no; }},
        {"lot moved to another vaccine", exec("update vaccine_inventory_lot set person_vaccine_id=12 where vaccine_inventory_lot_id in (1, 2)"),
         exec("update vaccine_inventory_lot set person_vaccine_id=11 where vaccine_inventory_lot_id in (1, 2)"),
         "Lot.No. A1001 is not a lot of the vaccine AstraZeneca", [](Tstart_f& w) -> QWidget* { return w.lot_no; }},
        {"the vaccine's plan changed", exec("update person_vaccine set treatment_plan_type_id=2 where person_vaccine_id=11"),
         exec("update person_vaccine set treatment_plan_type_id=1 where person_vaccine_id=11"), "treatment plan",
         [](Tstart_f& w) -> QWidget* { return w.vaccine_lookup; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.reset();
        jw::test::ResetProgramState();
        finished = stopped = closed = false;
        open();
        window->print_form_appointment->setChecked(false);
        fillNurseEntry();
        c.change();
        const std::string before = savedState();
        const QString lot = window->lot_no->displayText(), serial = window->serial_no->displayText();
        messages.clear();
        clickSave();
        ASSERT_EQ(messages.texts().size(), 1u);
        EXPECT_NE(messages.texts()[0].find(c.named), std::string::npos) << messages.texts()[0];
        EXPECT_NE(messages.texts()[0].find("Nothing was saved"), std::string::npos) << messages.texts()[0];
        EXPECT_TRUE(focusedOn(c.focus(*window)));
        EXPECT_FALSE(closed);
        EXPECT_TRUE(window->cxButton1->isEnabled());
        EXPECT_EQ(savedState(), before);
        EXPECT_EQ(window->vaccine_lookup->displayText(), "AstraZeneca");
        EXPECT_EQ(window->lot_no->displayText(), lot);
        EXPECT_EQ(window->serial_no->displayText(), serial);

        c.undo();
        messages.clear();
        clickSave();
        EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
        EXPECT_TRUE(closed);
        EXPECT_EQ(table("select person_vaccine_id, vaccine_lot_no, serial_no, ovst_treatment_plan_id from ovst_vaccine"),
                  "11|A1001|S-001|1");
        for (const char* t : {"ovst_vaccine", "ovst_vaccine_screen", "oapp", "ovst_treatment_plan",
                              "ovst_treatment_plan_schedule", "jabwell_commit"})
            db.exec(std::string("delete from ") + t);
        db.exec("update vaccine_inventory_label set recipient_vn=NULL, recipient_datetime=NULL where label_code='L-001'");
    }
}

// The save's commit under a failing network and a second workstation: the connection cut while
// COMMIT is on its way, and a save the server rolls back for a conflict.
#include <cstdlib>

#include "connection/DSDMu_trace.h"
#include "tests/db/session/deadlock.h"
#include "tests/support/testdb/cut_proxy.h"
#include "tests/support/testdb/draws.h"
#include "tests/ui/save/harness.h"

using namespace savetest;
using jw::test::CutProxy;

namespace {

// The window connects through a proxy that can cut its connections.
class ProxiedEntryWindow : public EntryWindow {
protected:
    void SetUp() override {
        EntryWindow::SetUp();
        const char* port = std::getenv("JW_DB_PORT");
        savedPort = port ? port : "";
        proxy = std::make_unique<CutProxy>(db.params().host, db.params().port);
        setenv("JW_DB_PORT", std::to_string(proxy->port()).c_str(), 1);
        db.exec("insert into replicate_slave (slave_name, slave_host) values ('replica', 'replica.local')");
        CommitCheckAttempts = 2;
    }
    void TearDown() override {
        EntryWindow::TearDown();
        setenv("JW_DB_PORT", savedPort.c_str(), 1);
        proxy.reset();
        CommitCheckAttempts = 6;
    }
    // KILLs the main session while its COMMIT is on the way (armed by the transaction's copy
    // statement just before it), and cuts its connection there.
    jw::StatementStream::Subscription cutAtCommit(CutProxy::AtCommit how, bool unreachable) {
        return DSDM->DSDBMonitor.add([this, how, unreachable, armed = false](const jw::StatementEvent& e) mutable {
            if (armed || e.session != &DSDM->DSDBConnection || e.text.find("`replicate_log`") == std::string::npos) return;
            armed = true;
            const unsigned long thread = DSDM->DSDBConnection.threadId();
            proxy->cutAtNextCommit(how, [this, thread] { db.exec("KILL " + std::to_string(thread)); });
            proxy->refuseConnections(unreachable);
        });
    }
    // One full save stored: its rows once, their copies once.
    void expectSavedOnce() {
        EXPECT_EQ(count("select count(*) from ovst_vaccine"), 1);
        EXPECT_EQ(count("select count(*) from ovst_vaccine_screen"), 11);
        EXPECT_EQ(count("select count(*) from oapp"), 1);
        EXPECT_EQ(count("select count(*) from ovst_treatment_plan_schedule"), 2);
        EXPECT_EQ(count("select count(*) from replicate_log where `sql` like 'INSERT INTO `ovst_vaccine` %'"), 1);
        EXPECT_EQ(count("select count(*) from replicate_log where `sql` like 'INSERT INTO `ovst_vaccine_screen` %'"), 11);
    }
    std::unique_ptr<CutProxy> proxy;
    std::string savedPort;
};

}  // namespace

// The connection goes while the save's COMMIT is on its way. The nurse is told what happened:
// saved (the window closes as after any save), not saved (the entries stay for another press),
// or, when the server cannot be reached to ask, that the outcome is unknown and what to look at.
// Every id drawn on the way has its copy, whatever became of the save.
TEST_F(ProxiedEntryWindow, ACommitWhoseAnswerWasLostIsToldAsItTurnedOut) {
    struct Case {
        const char* name;
        CutProxy::AtCommit cut;
        bool unreachable;
    };
    for (const Case& c : {Case{"stored", CutProxy::AtCommit::AfterAnswer, false},
                          Case{"not stored", CutProxy::AtCommit::Before, false},
                          Case{"the server cannot be asked", CutProxy::AtCommit::AfterAnswer, true}}) {
        SCOPED_TRACE(c.name);
        open();
        // The start-up's own test calls of get_serialnumber are not id draws of the program.
        const auto counters = jw::test::Counters(db);
        window->print_form_appointment->setChecked(false);
        fillNurseEntry();
        const std::string before = savedState();
        auto cutter = cutAtCommit(c.cut, c.unreachable);
        clickSave();
        cutter.remove();
        proxy->refuseConnections(false);
        ASSERT_TRUE(proxy->commitCut());
        jw::test::ExpectEveryDrawCopied(db, counters);
        if (c.cut == CutProxy::AtCommit::AfterAnswer && !c.unreachable) {
            EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
            EXPECT_TRUE(closed);
            expectSavedOnce();
        } else if (!c.unreachable) {
            ASSERT_EQ(messages.texts().size(), 1u);
            EXPECT_NE(messages.texts()[0].find("Nothing was saved"), std::string::npos) << messages.texts()[0];
            EXPECT_FALSE(closed);
            EXPECT_EQ(savedState(), before);
            EXPECT_EQ(count("select count(*) from replicate_log where `sql` not like 'update serial %'"), 0);
        } else {
            ASSERT_EQ(messages.texts().size(), 1u);
            const std::string m = messages.texts()[0];
            EXPECT_NE(m.find("cannot be reached"), std::string::npos) << m;
            EXPECT_NE(m.find("vaccination history of VN " + kVN), std::string::npos) << m;
            EXPECT_EQ(m.find("Nothing was saved"), std::string::npos) << m;
            EXPECT_FALSE(closed);
            EXPECT_TRUE(window->cxButton1->isEnabled());
            expectSavedOnce();
        }
        if (!closed) {
            // The server answers again: the next press stores it, or finds it stored, once.
            messages.clear();
            clickSave();
            EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
            EXPECT_TRUE(closed);
            expectSavedOnce();
        }
        window.reset();
        jw::test::ResetProgramState();
        for (const char* t : {"ovst_vaccine", "ovst_vaccine_screen", "oapp", "ovst_treatment_plan",
                              "ovst_treatment_plan_schedule", "replicate_log"})
            db.exec(std::string("delete from ") + t);
        db.exec("update vaccine_inventory_label set recipient_vn=NULL, recipient_datetime=NULL where label_code='L-001'");
        finished = closed = false;
    }
}

// The server rolls the save back for a conflict (a deadlock here, a failed certification on a
// cluster), and meanwhile another workstation stores the visit's vaccination with other entries.
// The save runs again from its start, finds that vaccination and asks before going on: which
// entries of this window that vaccination does not hold. No writes nothing; Yes keeps it and saves
// the rest.
TEST_F(EntryWindow, ASaveRolledBackForAConflictRunsAgainAndKeepsAnotherWorkstationsVaccination) {
    db.exec("insert into replicate_slave (slave_name, slave_host) values ('replica', 'replica.local')");
    for (jw::MsgResult answer : {jw::MsgResult::No, jw::MsgResult::Yes}) {
        const bool yes = answer == jw::MsgResult::Yes;
        SCOPED_TRACE(yes ? "Yes" : "No");
        window.reset();
        jw::test::ResetProgramState();
        finished = stopped = closed = false;
        db.exec("delete from ovst_vaccine");
        open();
        window->print_form_appointment->setChecked(false);
        fillNurseEntry();
        bool conflicted = false;
        auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
            if (conflicted || e.session != &DSDM->DSDBConnection || !DSDM->DSDBConnection.inTransaction() ||
                e.text.rfind("select * from ovst_vaccine ", 0) != 0)
                return;
            conflicted = true;
            try {
                const jw::DbError error =
                    jw::test::ForceDeadlock(db, [](const std::string& sql) { DSDM->DSDBConnection.execute(sql); });
                EXPECT_EQ(error.code(), 1213u);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            db.exec("insert into ovst_vaccine (ovst_vaccine_id, vn, person_vaccine_id, doctor_code, vaccine_plan_no, "
                    "vaccine_lot_no, serial_no, expire_date) values (9001, '" + kVN +
                    "', 11, '0001', 1, 'A1001', 'S-002', '2022-06-30')");
        });
        messages.QueueAnswers({answer});
        clickSave();
        listener.remove();
        ASSERT_TRUE(conflicted);
        ASSERT_EQ(messages.texts().size(), 1u);
        const std::string question = messages.texts()[0];
        EXPECT_TRUE(messages.messages()[0].question);
        EXPECT_NE(question.find("Another workstation saved the vaccination of VN " + kVN), std::string::npos) << question;
        EXPECT_NE(question.find("Serial No.: S-001  (stored: S-002)"), std::string::npos) << question;
        EXPECT_EQ(question.find("Lot.No."), std::string::npos) << question;
        EXPECT_EQ(closed, yes);
        EXPECT_EQ(table("select ovst_vaccine_id, serial_no from ovst_vaccine"), "9001|S-002");
        EXPECT_EQ(count("select count(*) from ovst_vaccine_screen"), 0);
        EXPECT_EQ(count("select count(*) from oapp"), yes ? 1 : 0);
        EXPECT_EQ(table("select recipient_vn from vaccine_inventory_label where label_code='L-001'"), yes ? kVN : "-");
        // Nothing of the runs that were rolled back reached the replicas.
        EXPECT_EQ(count("select count(*) from replicate_log where `sql` like 'INSERT INTO `ovst_vaccine%'"), 0);
        EXPECT_EQ(count("select count(*) from replicate_log where `sql` like 'INSERT INTO `oapp` %'"), yes ? 1 : 0);
    }
}

// The server goes away while the nurse changes the vaccine: its lookups cannot load. Nothing of
// the former vaccine stays on show (no lot, serial number, label, plan or next date), so the save
// after the server is back refuses and writes nothing; picking the same vaccine again loads its
// lookups, and the save stores the new vaccine with its own lot and plan.
TEST_F(ProxiedEntryWindow, AVaccineChangedWhileTheServerIsAwayTakesNothingOfTheFormerOne) {
    open();
    window->print_form_appointment->setChecked(false);
    fillNurseEntry();
    ASSERT_EQ(window->treatment_day_number_txt->text(), "28");
    const std::string before = savedState();

    proxy->refuseConnections(true);
    proxy->cutAll();
    choose(window->vaccine_lookup, "Pfizer");
    EXPECT_EQ(messages.texts().size(), 1u) << testing::PrintToString(messages.texts());   // the lookups' failure
    EXPECT_EQ(window->vaccine_lookup->displayText(), "Pfizer");
    for (jw::LookupCombo* c : {window->lot_no, window->serial_no, window->vaccine_inventory_label_x})
        EXPECT_EQ(c->displayText(), "") << c->objectName().toStdString();
    EXPECT_EQ(window->ftreatment_plan_type_id, "");
    EXPECT_EQ(window->ftreatment_plan_type_schedule_id, "");
    EXPECT_EQ(window->treatment_plan_type_name->text(), "");
    EXPECT_EQ(window->treatment_day_number_txt->text(), "");
    EXPECT_TRUE(window->nextdate_new_txt->value().isNull());
    EXPECT_TRUE(window->expire_date->value().isNull());

    proxy->refuseConnections(false);
    messages.clear();
    clickSave();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"invalid lot_no !"});
    EXPECT_FALSE(closed);
    EXPECT_EQ(savedState(), before);
    EXPECT_EQ(window->vaccine_lookup->displayText(), "Pfizer");

    messages.clear();
    choose(window->vaccine_lookup, "Pfizer");
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
    EXPECT_EQ(window->ftreatment_plan_type_id, "2");
    EXPECT_EQ(window->treatment_day_number_txt->text(), "21");
    choose(window->lot_no, "P3003");
    choose(window->serial_no, "P'Q-7");
    clickSave();
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
    EXPECT_TRUE(closed);
    EXPECT_EQ(table("select person_vaccine_id, vaccine_lot_no, serial_no, ovst_treatment_plan_id, "
                    "ovst_treatment_plan_schedule_id from ovst_vaccine"),
              "12|P3003|P'Q-7|2|202");
    EXPECT_EQ(table("select treatment_plan_type_id from ovst_treatment_plan"), "2");
}

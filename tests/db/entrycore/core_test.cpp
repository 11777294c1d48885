// The window-free start-up and save logic of the entry window against a real server.
#include <gtest/gtest.h>

#include <optional>

#include "connection/DSDMu_config.h"
#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "entry/start_u_core.h"
#include "entry/start_u_save.h"
#include "platform/core/datetime.h"
#include "platform/core/format_settings.h"
#include "platform/core/messages.h"
#include "tests/db/writers/fixture.h"

using jw::test::kHN;
using jw::test::kVN;

namespace {

struct ConfigModule : jw::test::ConnectedModule {
    ConfigModule() {
        ResetConfig();
        ResetMiscUtil();
        db.execScript(jw::test::ReadFixture("config/visit.sql"));
        LocalHostName = "ward-3.hospital.local";
        LoginName = "nurse01";
    }
    ~ConfigModule() {
        ResetConfig();
        ResetMiscUtil();
        jw::ResetFormatSettings();
    }
};

}  // namespace

// The login step's settings, then the configuration load: the values in force afterwards, each
// from its one writer. The configuration load leaves the login step's values alone even when the
// database changed in between.
TEST(StartupConfiguration, BothLoadsGiveTheFinalValuesEachFromOneWriter) {
    ConfigModule m;
    m.db.execScript("insert into sys_var values ('non_drug_account_income', ' \"09\" '), ('hn_digit', '8'), "
                    "('dm_clinic_code', '050'), ('NURSE_SERVICE_INCOME', '\"18\"');\n"
                    "insert into stock_user values (7, 'nurse01');\n");
    jw::MessageCapture messages;
    LoadStartupSettings();
    m.db.execScript("update sys_var set sys_value='9' where sys_name='hn_digit';\n"
                    "update sys_var set sys_value='060' where sys_name='dm_clinic_code';\n"
                    "update opduser set doctorcode='0103' where loginname='nurse01';\n"
                    "update hospcode set chwpart='10' where hospcode='10670';\n");
    LoadStartupConfiguration();
    EXPECT_TRUE(messages.texts().empty()) << messages.texts()[0];

    // The login step's.
    EXPECT_EQ(DatabaseKind, "MySQL");
    EXPECT_EQ(OwnHospitalCode, "10670");
    EXPECT_EQ(HospitalChwpart + "|" + HospitalAmppart + "|" + HospitalTmbpart, "50|01|05");
    EXPECT_EQ(HNDigit, 8);
    EXPECT_EQ(DMClinicCode, "050");
    EXPECT_EQ(LoginDoctorCode, "0101");
    EXPECT_EQ(LoginGroupName, "nurse");
    EXPECT_EQ(LoginStockUserID, "7");
    EXPECT_EQ(IncomeGroup14Code, "14");
    // The configuration load's, built on them.
    EXPECT_EQ(HospitalChwAmppart, "5001");
    EXPECT_EQ(HospitalChwAmpTmbpart, "500105");
    EXPECT_EQ(ChwpartHospcodes, "'04001'");   // province 50 as read now; 10670 has moved to 10
    EXPECT_EQ(DrugIncomeCode, "03");
    EXPECT_EQ(NonDrugIncomeList, "11,12");
    EXPECT_EQ(NonDrugAccountIncome, "09");
    EXPECT_TRUE(NonDrugAccountIncomeSet);
    EXPECT_EQ(NurseServiceIncome, "18");
    EXPECT_EQ(VNLockTimeout, 15);
    // The doctor of the login as it is now.
    EXPECT_FALSE(ForceDiagnosis);
    EXPECT_EQ(jw::formatSettings().ShortDateFormat, "d/M/yyyy");
}

// A configuration load whose opdconfig block fails early still leaves the lists in their empty form.
TEST(StartupConfiguration, AFailedBlockKeepsTheEmptyIncomeList) {
    ConfigModule m;
    m.db.exec("update opdconfig set anstartnumber='x', income_nondrug=''");
    jw::MessageCapture messages;
    LoadStartupConfiguration();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Error While Init Start HN and AN Number"});
    EXPECT_EQ(NonDrugIncomeList, "\"\"");
    EXPECT_EQ(ANStartNumber, "00001");
}

namespace {

// A consistent entry of the seeded visit: AstraZeneca, lot A1001, serial S-001, its two-dose plan.
TVaccinationEntry AstraZenecaEntry() {
    TVaccinationEntry e;
    e.vn = kVN;
    e.hn = kHN;
    e.visitDate = jw::Value(jw::EncodeDate(2022, 3, 1));
    e.staffName = "x";
    e.staffCode = "0001";
    e.vaccine = jw::Value(11);
    e.vaccineName = "AstraZeneca";
    e.lotNo = "A1001";
    e.serialNo = "S-001";
    e.nextDate = jw::Value(jw::EncodeDate(2022, 3, 29));
    e.planTypeId = "1";
    e.planScheduleId = "102";
    e.planName = "two doses";
    return e;
}

}  // namespace

// The check before the save and the check under the lock: a visit without its ovst row, or whose
// visit date is missing, is refused with a message naming the visit; nothing is written.
TEST(SaveVisitCheck, MissingRowOrDateIsRefused) {
    struct Case {
        const char* what;
        const char* change;   // applied to the seeded visit
        std::string message;  // "" = accepted
    };
    const Case cases[] = {
        {"visit with its date", "", ""},
        {"no ovst row", "delete from ovst where vn='650301080001'",
         "invalid VN 650301080001 : the visit has no ovst row, nothing was saved !"},
        {"NULL vstdate", "update ovst set vstdate=NULL where vn='650301080001'",
         "invalid VN 650301080001 : the visit has no visit date (ovst.vstdate is empty), nothing was saved !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jw::test::SeededModule m;
        TVaccinationEntry e = AstraZenecaEntry();
        EXPECT_EQ(CheckVisitForSave(e), "");
        EXPECT_EQ(e.appointmentClinic.value_or("?"), m.db.value("select oapp_clinic from treatment_plan_type "
                                                                 "where treatment_plan_type_id=1").value_or(""));
        // The visit changes between the check and the save: the save's own check under the lock.
        if (*c.change) m.db.exec(c.change);
        TVaccinationEntry again = e;
        again.appointmentClinic.reset();
        EXPECT_EQ(CheckVisitForSave(again), c.message);
        jw::ClientDataSet insert, screen, statements;
        LoadScreeningStatements(statements);
        if (c.message.empty()) {
            WriteVaccination(e, insert, screen, statements);
            EXPECT_EQ(m.db.count("select count(*) from ovst_vaccine"), 1);
            continue;
        }
        try {
            WriteVaccination(e, insert, screen, statements);
            ADD_FAILURE() << "saved";
        } catch (const std::exception& ex) {
            EXPECT_EQ(std::string(ex.what()), c.message);
        }
        for (const char* t : {"ovst_vaccine", "ovst_vaccine_screen", "oapp", "ovst_treatment_plan"})
            EXPECT_EQ(m.db.count(std::string("select count(*) from ") + t), 0) << t;
    }
}

namespace {

// Everything a save writes, as text.
std::string SavedState(jw::test::TestDatabase& db) {
    std::string out;
    for (const char* t : {"ovst_vaccine", "ovst_vaccine_screen", "oapp", "ovst_treatment_plan",
                          "ovst_treatment_plan_schedule", "vaccine_inventory_label", "serial"})
        out += std::string(t) + ":\n" + jw::test::TableText(db, std::string("select * from ") + t + " order by 1") + "\n";
    // The program's own table comes with the first save.
    const bool commitTable = db.count("select count(*) from information_schema.tables where table_schema=database() "
                                      "and table_name='jabwell_commit'") > 0;
    return out + "commit rows: " + std::to_string(commitTable ? db.count("select count(*) from jabwell_commit") : 0);
}

}  // namespace

// The lot, the serial number and the plan saved belong to the vaccine saved: an entry whose one
// field is another vaccine's (or another lot's) is refused inside the transaction, naming that
// field, and nothing is written. A lot number the stock does not know was typed by hand and passes.
TEST(SaveEntryCheck, EachFieldMustBelongToTheVaccine) {
    using Field = EntryMismatch::Field;
    struct Case {
        const char* what;
        void (*change)(TVaccinationEntry&);
        std::optional<Field> refused;   // nullopt = saved
        const char* named;              // part of the message
    };
    const Case cases[] = {
        {"consistent", [](TVaccinationEntry&) {}, std::nullopt, ""},
        {"lot of another vaccine", [](TVaccinationEntry& e) { e.lotNo = "P3003"; }, Field::Lot, "Lot.No. P3003"},
        {"vaccine changed, lot and plan of the former",
         [](TVaccinationEntry& e) { e.vaccine = jw::Value(12); e.vaccineName = "Pfizer"; }, Field::Lot,
         "vaccine Pfizer"},
        {"serial of another lot", [](TVaccinationEntry& e) { e.serialNo = "S-100"; }, Field::Serial, "Serial No. S-100"},
        {"serial not in stock", [](TVaccinationEntry& e) { e.serialNo = "S-999"; }, Field::Serial, "Serial No. S-999"},
        {"plan of another vaccine", [](TVaccinationEntry& e) { e.planTypeId = "2"; e.planScheduleId = "202"; },
         Field::Plan, "treatment plan"},
        {"schedule row of another plan", [](TVaccinationEntry& e) { e.planScheduleId = "202"; }, Field::Plan,
         "treatment plan"},
        {"plan missing", [](TVaccinationEntry& e) { e.planTypeId = ""; e.planScheduleId = ""; }, Field::Plan,
         "treatment plan"},
        {"not a COVID-19 vaccine", [](TVaccinationEntry& e) { e.vaccine = jw::Value(20); e.vaccineName = "Influenza"; },
         Field::Vaccine, "Influenza"},
        {"lot typed by hand", [](TVaccinationEntry& e) { e.lotNo = "Z-9"; e.serialNo = "anything"; }, std::nullopt, ""},
        {"another vaccine, all its own",
         [](TVaccinationEntry& e) {
             e.vaccine = jw::Value(12);
             e.lotNo = "P3003";
             e.serialNo = "P'Q-7";
             e.planTypeId = "2";
             e.planScheduleId = "202";
         },
         std::nullopt, ""},
        {"vaccine without a plan", [](TVaccinationEntry& e) {
             e.vaccine = jw::Value(14);
             e.lotNo = "X-1";
             e.planTypeId = "";
             e.planScheduleId = "";
         }, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jw::test::SeededModule m;
        TVaccinationEntry e = AstraZenecaEntry();
        c.change(e);
        jw::ClientDataSet insert, screen, statements;
        LoadScreeningStatements(statements);
        const std::string before = SavedState(m.db);
        if (!c.refused) {
            WriteVaccination(e, insert, screen, statements);
            EXPECT_EQ(m.db.count("select count(*) from ovst_vaccine"), 1);
            continue;
        }
        try {
            WriteVaccination(e, insert, screen, statements);
            ADD_FAILURE() << "saved";
        } catch (const EntryMismatch& ex) {
            EXPECT_EQ(ex.field(), *c.refused) << ex.what();
            EXPECT_NE(std::string(ex.what()).find(c.named), std::string::npos) << ex.what();
        }
        EXPECT_EQ(SavedState(m.db), before);
    }
}

// The rows the check read stay locked until the commit: moving the lot to another vaccine waits
// for the save, so the save cannot store a lot that stopped being its vaccine's meanwhile.
TEST(SaveEntryCheck, TheCheckedRowsStayLockedUntilTheCommit) {
    jw::test::SeededModule m;
    TVaccinationEntry e = AstraZenecaEntry();
    jw::ClientDataSet insert, screen, statements;
    LoadScreeningStatements(statements);
    std::string outcome;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& ev) {
        if (!outcome.empty() || ev.session != &DSDM->DSDBConnection || ev.text.rfind("select * from ovst_vaccine ", 0) != 0)
            return;
        jw::Session other;
        other.connect(m.db.params());
        other.execute("set session innodb_lock_wait_timeout=1");
        for (const char* change : {"update vaccine_inventory_lot set person_vaccine_id=12 where vaccine_lot_no='A1001'",
                                   "update person_vaccine set treatment_plan_type_id=2 where person_vaccine_id=11"}) {
            try {
                other.execute(change);
                outcome += "changed;";
            } catch (const jw::DbError& err) {
                outcome += std::to_string(err.code()) + ";";
            }
        }
    });
    WriteVaccination(e, insert, screen, statements);
    listener.remove();
    EXPECT_EQ(outcome, "1205;1205;");   // lock wait timeouts
    EXPECT_EQ(m.table("select vaccine_lot_no, serial_no from ovst_vaccine"), "A1001|S-001");
}

// The visit load (Timer1) and the configuration load (Timer_start) of the main window against the
// real server: whole start-ups through the chain, and the handlers on a connected window.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QTimer>

#include <memory>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "connection/ui/DebugU.h"
#include "entry/start_u.h"
#include "platform/core/format_settings.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "platform/ui/dataset_grid.h"
#include "platform/ui/status_bar.h"
#include "tests/support/testdb/module.h"
#include "tests/support/uitest/program_state.h"
#include "tests/ui/entry/sandbox.h"

using namespace entrytest;

namespace {

// Compared whole with the only message shown when Timer1Timer runs with an empty login.
const std::string kNoUserMessage = "ไม่พบ user ที่ใช้งาน Kalvex !";

// Clears the program-wide state, the configuration and the format settings. It runs in SetUp, in
// TearDown and between loop cases, because the handlers write globals such as CurrentHN,
// DatabaseKind and ReplicationEnabled that would otherwise carry over into the next case.
void ResetAll() {
    jw::test::ResetProgramState();
    ResetConfig();
    jw::ResetFormatSettings();
}

// Each test gets a database loaded with the visit fixture script and at most one main window. The
// window is owned here so that TearDown and the loop cases can destroy it before the shared state
// is reset.
class VisitTest : public testing::Test {
protected:
    void SetUp() override {
        ResetAll();
        // Loaded once per test; tests that need other rows change them after this, before opening
        // the window.
        db.execScript(jw::test::ReadFixture("config/visit.sql"));
    }
    void TearDown() override {
        // The window goes first, then the globals, the same order the loop cases use.
        window.reset();
        ResetAll();
    }

    // A window whose data module is connected, as after the login step; no chain runs.
    void openConnected(const std::string& vn, const std::string& login) {
        // The second argument is the VN. The steps below do by hand what the login step would do,
        // so that Timer1Timer and Timer_startTimer can be called directly without the start-up
        // chain.
        window = std::make_unique<Tstart_f>(QStringList{"jabwell", QString::fromStdString(vn)});
        DSDM->ConnectValues = jw::test::ConnectValuesOf(db.params());
        DSDM->CheckConnection();
        // A fatal assertion inside this void helper returns only from the helper, so the test
        // itself carries on with an unconnected window.
        ASSERT_TRUE(DSDM->DSDBConnection.connected());
        window->host_value = db.params().host;
        window->db_value = db.name();
        CurrentVN = vn;
        ProgramVersion = kProgramVersion;
        LocalHostName = "ward-3.hospital.local";
        LocalIPAddress = "10.0.0.3";
        // LoginName and window->flogin both take the login; an empty login is how
        // AMissingLoginShowsTheMessageAndLoadsNoList gets its case.
        LoginName = login;
        window->flogin = login;
    }

    // Statements the main session sends from now on, in order (the trace still runs).
    void recordStatements() {
        // Only accepted statements are kept. The subscription is held in `recording` so it stays
        // active after this method returns; `statements` is not cleared here, so callers clear it
        // themselves where a fresh list matters.
        recording = DSDM->DSDBMonitor.add([this](const jw::StatementEvent& e) {
            if (e.accepted) statements.push_back(e.text);
        });
    }
    jw::StatementStream::Subscription recording;
    // Returns the index of the first recorded statement that contains `text` anywhere, or -1.
    // Tests compare these indices to check order, and test for a value below 0 to check absence.
    int firstStatement(const std::string& text) const {
        for (size_t i = 0; i < statements.size(); ++i)
            if (statements[i].find(text) != std::string::npos) return int(i);
        return -1;
    }

    QString panel(int i) const { return window->StatusBar1->panelText(i); }
    // Columns 1 to 8, so column 0, the row number, is left out; index 4 of the result is column 5
    // and index 7 is column 8.
    std::vector<std::string> gridRow(int record) const {
        std::vector<std::string> out;
        for (int c = 1; c < 9; ++c) out.push_back(window->cxGrid1->cellText(record, c).toStdString());
        return out;
    }

    jw::test::TestDatabase db;
    jw::MessageCapture messages;
    std::unique_ptr<Tstart_f> window;
    std::vector<std::string> statements;
};

// ---- whole start-ups ----------------------------------------------------------------------------

class Startup : public VisitTest {
protected:
    // Holds the INI files that run() writes for the chain to read.
    Sandbox sandbox;

    // Points the INI files at the test database, logs nurse01 in on this computer and runs the chain.
    void run(const std::string& vn) {
        auto p = db.params();
        // Only the server, user and database name go into the first INI file; the password goes
        // into the second.
        sandbox.writeKalvexIni("[SECURITY]\nDB_SERVER=" + p.host + "\nUSERNAME=" + p.user + "\nDB_NAME=" + db.name() + "\n");
        sandbox.writeRovoIni("[BEGIN]\nPASSWORD=" + p.password + "\n");
        // An onlineuser row for this computer's name with nurse01, so the chain finds a logged-in
        // user.
        db.exec("insert into onlineuser (servername, plimloginname) values ('" + GetComputerNameText() + "', 'nurse01')");
        window = std::make_unique<Tstart_f>(QStringList{"jabwell", QString::fromStdString(vn)});
        // Recording starts after the window is built and before show(), so the statements the
        // chain sends are captured.
        recordStatements();
        bool finished = false;
        QObject::connect(window.get(), &Tstart_f::startupFinished, [&] { finished = true; });
        window->show();
        // Spins the event loop for up to 20000 ms until startupFinished fires; a failure here
        // returns only from run().
        ASSERT_TRUE(WaitUntil([&] { return finished; }, 20000)) << "the start-up did not finish";
    }

    std::vector<std::string> feed() {
        std::vector<std::string> out;
        // Every statement the replication feed received, in insertion order, with NULL stored as
        // an empty string.
        for (auto& r : db.rows("select `sql` from replicate_log order by id")) out.push_back(r[0].value_or(""));
        return out;
    }
    bool fed(const std::string& fragment) {
        for (const std::string& s : feed())
            if (s.find(fragment) != std::string::npos) return true;
        return false;
    }
};

TEST_F(Startup, ReplicationFeedWithAndWithoutReplicas) {
    // false runs first: the replicate_slave row inserted in the true pass is never deleted, so
    // reversing the order would give both passes a replica.
    for (bool replicas : {false, true}) {
        SCOPED_TRACE(replicas ? "replicate_slave has rows" : "replicate_slave is empty");
        db.exec("delete from replicate_log");
        db.exec("delete from onlineuser");
        db.exec("delete from sys_var");
        db.exec("delete from comdep");
        db.exec("delete from accessoperation");
        if (replicas) db.exec("insert into replicate_slave (slave_name, slave_host) values ('replica1', '10.0.0.9')");
        statements.clear();
        run("640629090000");
        // The streamed front() is evaluated only when the expectation fails, that is, when the
        // list is not empty.
        EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
        EXPECT_EQ(ReplicationEnabled, replicas);

        // Rows written before the login step mapped the database kind are not copied; those of the
        // rest of the start-up are, whatever replicate_slave holds.
        EXPECT_FALSE(fed("applicationversion"));
        EXPECT_FALSE(fed("hn_digit"));
        EXPECT_TRUE(fed("dm_clinic_code"));
        EXPECT_TRUE(fed("application_jabwell"));
        EXPECT_TRUE(fed("Access_ADMIN"));
        EXPECT_TRUE(fed("comdep"));
        for (const std::string& s : feed()) EXPECT_FALSE(jw::StartsText("select", s)) << s;
        EXPECT_EQ(db.value("select distinct client from replicate_log"), LocalHostName);

        // After the start-up the feed follows replicate_slave.
        db.exec("delete from replicate_log");
        // After the start-up, one write gives one feed row with a replica and none without.
        GetDataSet("update patient set hometel=\"053-000000\" where hn=\"000123\"");
        EXPECT_EQ(feed().size(), replicas ? 1u : 0u);
        // Each pass ends with its own window gone and the globals reset, so the second run()
        // starts from nothing; TearDown repeats this afterwards.
        window.reset();
        ResetAll();
    }
}

TEST_F(Startup, TheConfigurationLoadRunsAfterTheVisitLoad) {
    run("640629090000");
    // Order is checked by statement index: the patient history query, then the opdconfig read,
    // then the replicate_slave count.
    const int history = firstStatement("from patient p  left outer join ovst o");
    const int config = firstStatement("select hospitalname as hn from opdconfig");
    const int lastConfig = firstStatement("select count(*) as cc from replicate_slave");
    ASSERT_GE(history, 0);
    ASSERT_GE(config, 0);
    EXPECT_LT(history, config);
    EXPECT_LT(config, lastConfig);
    // Both ran once and the window is ready.
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_FALSE(window->Timer_start->isActive());
    EXPECT_EQ(DatabaseKind, "MySQL");
    EXPECT_EQ(OwnHospitalName, "โรงพยาบาลทดสอบ");
    // The double negation expects the group box to be hidden, which is the case when the patient
    // has COVID-19 history.
    EXPECT_FALSE(!window->cxGroupBox1->isHidden());
    EXPECT_EQ(window->cxGrid1->recordCount(), 2);
}

// ---- the visit load ------------------------------------------------------------------------------

TEST_F(VisitTest, AVisitWithCovidHistoryHidesTheEntryPanelAndFillsTheGrid) {
    openConnected("640629090000", "nurse01");
    // The handler is called directly rather than waiting for Timer1 to fire.
    window->Timer1Timer();
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_EQ(CurrentHN, "000123");
    EXPECT_EQ(jw::FormatDateTime("yyyy-mm-dd", CurrentVisitDate), "2021-06-29");
    EXPECT_EQ(panel(1).toStdString(), db.params().host + "/" + db.name());
    EXPECT_EQ(panel(5).toStdString(), "ward-3.hospital.local | 10.0.0.3");
    EXPECT_EQ(panel(7).toStdString(), "000123 : นางสมหญิง รักดี");
    EXPECT_EQ(window->doctor_cds.RecordCount(), 3);
    EXPECT_EQ(window->person_vaccine_cds.RecordCount(), 2);
    EXPECT_EQ(window->clinic_cds.RecordCount(), 2);
    EXPECT_FALSE(!window->cxGroupBox1->isHidden());

    // Two COVID-19 doses over two visits; the flu shot stays out.
    ASSERT_EQ(window->cxGrid1->recordCount(), 2);
    EXPECT_EQ(window->cxGrid1->cellText(0, 0), "1");
    EXPECT_EQ(window->cxGrid1->cellText(1, 0), "2");
    // Rows come in the server's order; the doses tell them apart.
    std::vector<std::string> first = gridRow(0), second = gridRow(1);
    // The server may return the two rows in either order, so they are swapped until `first` is the
    // dose-1 row.
    if (first[4] != "1") std::swap(first, second);
    // first[7] compares with itself here; the dates are checked on their own below.
    EXPECT_EQ(first, (std::vector<std::string>{"000123", "นางสมหญิง รักดี", "Sinovac Life Sciences", "SV-001", "1",
                                               "nurse01", "SER-0001", first[7]}));
    EXPECT_EQ(second[2], "AstraZeneca");
    EXPECT_EQ(second[3], "AZ-777");
    EXPECT_EQ(second[4], "2");
    EXPECT_EQ(second[6], "SER-0002");
    EXPECT_EQ(first[7], "1/6/2021 10:15:00");
    EXPECT_EQ(second[7], "15/6/2021 11:30:00");
    // The configuration load is armed for after this handler, not run inside it.
    EXPECT_TRUE(window->Timer_start->isActive());
}

TEST_F(VisitTest, AVisitWithoutCovidHistoryShowsTheEntryPanel) {
    openConnected("640629090001", "nurse01");
    window->Timer1Timer();
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_EQ(CurrentHN, "000456");
    EXPECT_EQ(window->doctor_cds.RecordCount(), 3);
    EXPECT_EQ(window->cxGrid1->recordCount(), 0);
    EXPECT_TRUE(!window->cxGroupBox1->isHidden());

    // A VN without a visit: no HN, no date, empty history, the panel stays.
    window.reset();
    // Clears CurrentHN and the other globals the first visit set, so the empty values below come
    // from the second load.
    ResetAll();
    openConnected("999999999999", "nurse01");
    window->Timer1Timer();
    EXPECT_EQ(CurrentHN, "");
    EXPECT_EQ(CurrentVisitDate, jw::DateTime());
    // The HN and the name are both empty on either side of the separator.
    EXPECT_EQ(panel(7), " : ");
    EXPECT_EQ(window->cxGrid1->recordCount(), 0);
    EXPECT_TRUE(!window->cxGroupBox1->isHidden());
}

TEST_F(VisitTest, AMissingLoginShowsTheMessageAndLoadsNoList) {
    openConnected("640629090000", "");
    window->Timer1Timer();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{kNoUserMessage});
    EXPECT_FALSE(panel(1).isEmpty());
    EXPECT_FALSE(panel(5).isEmpty());
    EXPECT_EQ(panel(7).toStdString(), "000123 : นางสมหญิง รักดี");
    // With no login, the doctor list is never opened.
    EXPECT_FALSE(window->doctor_cds.Active());
    EXPECT_EQ(window->cxGrid1->recordCount(), 0);
    EXPECT_TRUE(!window->cxGroupBox1->isHidden());
    EXPECT_TRUE(window->Timer_start->isActive()) << "the configuration load still follows";
}

TEST_F(VisitTest, TheProgramVersionRow) {
    struct Case { const char* stored; std::optional<std::string> after; };
    // Each case stores a value, or no row when `stored` is null, and gives the value expected
    // after the load.
    const Case cases[] = {
        {nullptr, "3640920"},        // no row yet
        {"", "3640920"},             // a row without a value
        {"3640000", "3640920"},
        {"3640920", "3640920"},
        {"3700000", "3700000"},      // a newer program ran here: kept
        {"3.7", "3.7"},              // not a whole number: left alone, and the load goes on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(no row)");
        db.exec("delete from sys_var");
        if (c.stored) db.exec(std::string("insert into sys_var values ('application_jabwell', '") + c.stored + "')");
        openConnected("640629090000", "nurse01");
        window->Timer1Timer();
        EXPECT_EQ(db.value("select sys_value from sys_var where sys_name='application_jabwell'"), c.after);
        // Exactly one row afterwards: a missing row is inserted once, and a present one is
        // updated, not duplicated.
        EXPECT_EQ(db.count("select count(*) from sys_var where sys_name='application_jabwell'"), 1);
        EXPECT_EQ(window->cxGrid1->recordCount(), 2);
        EXPECT_TRUE(messages.texts().empty());
        window.reset();
        ResetAll();
    }
}

// ---- the configuration load ----------------------------------------------------------------------

TEST_F(VisitTest, TheConfigurationValues) {
    // The sys_var values cover spelling variants. '''17''' stores '17' with its quotes, and
    // HomeIncome comes out as 17. The empty and blank drug incomes fall back to 03.
    // vn_lock_timeout 'x' gives 15. Lower-case 'y' reads as true.
    db.execScript(
        "insert into sys_var values ('hn_digit', '9'), ('drug_nc_paidst', '02'), ('home_income', '''17'''),\n"
        " ('ipd_drug_income', ''), ('opd_transfer_drug_income', '  '), ('NURSE_SERVICE_INCOME', '\"18\"'),\n"
        " ('doctor_fee_icode1', '3009999'), ('doctor_fee_icode2', '3008888'), ('check_chronic_visit', 'N'),\n"
        " ('print_nondrug_sticker', 'y'), ('vn_lock_timeout', 'x'), ('finance_style', '2'),\n"
        " ('run_resync_vn_script', 'Y');\n"
        "insert into sys_app_script (script_name) values ('SYS_VN_PRE_SCRIPT');\n");
    openConnected("640629090000", "nurse01");
    LoadStartupSettings();
    // Set to something else after LoadStartupSettings, so that the check below shows
    // Timer_startTimer sets d/M/yyyy itself.
    jw::formatSettings().ShortDateFormat = "yyyy-MM-dd";
    window->Timer_startTimer();
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
    EXPECT_EQ(jw::formatSettings().ShortDateFormat, "d/M/yyyy");
    EXPECT_EQ(DatabaseKind, "MySQL");
    EXPECT_EQ(OwnHospitalCode, "10670");
    EXPECT_EQ(HospitalChwAmppart, "5001");
    EXPECT_EQ(HospitalChwAmpTmbpart, "500105");
    EXPECT_EQ(ChwpartHospcodes, "'04001','10670'");
    EXPECT_EQ(ANStartNumber, "640100");
    EXPECT_EQ(HNStartNumber, "123");
    EXPECT_FALSE(StartNumberError);
    // The six department codes are compared as one concatenated string, each expected to be three
    // characters.
    EXPECT_EQ(OPDDepcode + ERDepcode + ScreenDepcode + XrayDepcode + RxDepcode + FinanceDepcode, "010011012013014015");
    EXPECT_TRUE(FullFinance);
    EXPECT_EQ(DTDepcode, "020");
    // The list keeps its quotes, while the single code below is the first entry without them.
    EXPECT_EQ(DrugIncomeList, "\"03\",\"05\"");
    EXPECT_EQ(DrugIncomeCode, "03");
    EXPECT_EQ(NonDrugIncomeList, "11,12");
    EXPECT_EQ(NonDrugAccountIncome, "\"03\"");
    EXPECT_FALSE(NonDrugAccountIncomeSet);
    EXPECT_EQ(NurseServiceIncome, "18");
    EXPECT_EQ(HomeIncome, "17");
    EXPECT_EQ(IPDDrugIncome, "03");
    EXPECT_EQ(OPDTransferDrugIncome, "03");
    EXPECT_EQ(IncomeGroup14Code, "14");
    EXPECT_EQ(IncomeGroup12List, "'12','13'");
    EXPECT_EQ(FinanceStyle, 2);
    EXPECT_EQ(HNDigit, 9);
    EXPECT_EQ(VNLockTimeout, 15);
    EXPECT_EQ(DrugNCPaidst, "02");
    EXPECT_FALSE(CheckChronicVisit);
    EXPECT_TRUE(PrintNondrugSticker);
    EXPECT_TRUE(RunResyncVNScript);
    EXPECT_EQ(BaseWebURL, kDefaultBaseWebURL);
    EXPECT_FALSE(SearchOPDCardComputer);
    // The opdconfig row read after the rights check still has its values.
    EXPECT_EQ(FBSCode, "3000112");
    EXPECT_EQ(IJSHospcode, "10670001");
    EXPECT_EQ(DoctorFeeIcode, "3009999");
    EXPECT_EQ(DoctorFeeIcode2, "3008888");
    EXPECT_EQ(BankAcc1, "123-4-56789-0");
    EXPECT_EQ(LoginDoctorCode, "0101");
    EXPECT_TRUE(ForceDiagnosis);
    EXPECT_TRUE(StartFullScreen);
    EXPECT_EQ(DrugAccessLevel, 2);
    EXPECT_FALSE(LoginIsAdmin);
    EXPECT_FALSE(ReplicationEnabled);
    EXPECT_FALSE(SeparateImageServer);
    // The computer got its department row.
    EXPECT_EQ(ComputerDepcode, "000");
    // The department row is keyed by the upper-case form of LocalHostName.
    EXPECT_EQ(db.value("select depcode from comdep where computer='WARD-3.HOSPITAL.LOCAL'"), "000");
    EXPECT_EQ(db.value("select accessname from accessoperation where rightname='ADMIN'"), "Access_ADMIN");

    // Running the handler again on the same window with another login shows that the rights-based
    // values are worked out afresh on each run.
    LoginName = "admin01";
    window->Timer_startTimer();
    EXPECT_TRUE(LoginIsAdmin);
    EXPECT_EQ(DrugAccessLevel, 0);
    EXPECT_FALSE(ForceDiagnosis);
}

TEST_F(VisitTest, IncomeCodesAndPaidStatusRules) {
    struct Case {
        const char* incomeDrug;
        const char* nonDrugAccount;   // sys_var non_drug_account_income
        const char* paidst;           // sys_var drug_nc_paidst
        std::string drugCode, nonDrugAccountIncome;
        bool set;
        std::string paidstAfter;
    };
    // For example, income_drug "05,06" with an empty account row gives DrugIncomeCode 05,
    // NonDrugAccountIncome 05 and the flag false, and paid status 5 becomes 03. With " \"09\" " as
    // the account row, the value is 09 with the flag true, and 3 is kept.
    const Case cases[] = {
        {"05,06", "", "5", "05", "05", false, "03"},
        {"\"05\",\"06\"", "", "", "05", "\"05\"", false, "03"},
        {"\"07\"", "", "abc", "07", "\"07\"", false, "03"},
        {"08", " \"09\" ", "3", "08", "09", true, "3"},
        {"", "", "0", "", "", false, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.incomeDrug);
        // income_nondrug is emptied in every case, which is why NonDrugIncomeList is always
        // "\"\"".
        db.exec(std::string("update opdconfig set income_drug='") + c.incomeDrug + "', income_nondrug=''");
        db.exec("delete from sys_var");
        db.exec(std::string("insert into sys_var values ('non_drug_account_income', '") + c.nonDrugAccount +
                "'), ('drug_nc_paidst', '" + c.paidst + "')");
        openConnected("640629090000", "nurse01");
        window->Timer_startTimer();
        EXPECT_EQ(DrugIncomeCode, c.drugCode);
        EXPECT_EQ(NonDrugAccountIncome, c.nonDrugAccountIncome);
        EXPECT_EQ(NonDrugAccountIncomeSet, c.set);
        EXPECT_EQ(NonDrugIncomeList, "\"\"");
        EXPECT_EQ(DrugNCPaidst, c.paidstAfter);
        window.reset();
        ResetAll();
    }
}

TEST_F(VisitTest, TheComputersDepartmentRow) {
    openConnected("640629090000", "nurse01");
    recordStatements();
    // A row with a department: taken as it is.
    db.exec("insert into comdep values ('WARD-3.HOSPITAL.LOCAL', '042')");
    window->Timer_startTimer();
    EXPECT_EQ(ComputerDepcode, "042");
    // A row without one: "000" for the run, and no second row is tried.
    db.exec("update comdep set depcode=NULL");
    statements.clear();
    window->Timer_startTimer();
    EXPECT_EQ(ComputerDepcode, "000");
    // No insert into comdep was recorded during the second run.
    EXPECT_LT(firstStatement("insert into comdep"), 0);
    EXPECT_EQ(db.count("select count(*) from comdep"), 1);
    EXPECT_EQ(db.value("select depcode from comdep"), std::nullopt);
    EXPECT_TRUE(messages.texts().empty());
}

TEST_F(VisitTest, ABadStartNumberAndMissingTables) {
    // A start number that is not a plain number breaks the start-number block.
    db.exec("update opdconfig set anstartnumber='65/001'");
    db.exec("drop table replicate_slave");
    openConnected("640629090000", "nurse01");
    // Set to true first, so the check below shows the handler cleared it when replicate_slave is
    // missing, with no message of its own.
    ReplicationEnabled = true;
    window->Timer_startTimer();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Error While Init Start HN and AN Number"});
    EXPECT_TRUE(StartNumberError);
    EXPECT_EQ(ANStartNumber, "00001");
    EXPECT_EQ(HNStartNumber, "00001");
    // Values that come later in the same block keep what they had, here the empty value left by
    // ResetAll.
    EXPECT_EQ(OPDDepcode, "") << "later values of the block keep what they had";
    EXPECT_FALSE(LoginIsAdmin);
    EXPECT_EQ(IJSHospcode, "10670001") << "values after the block are read";
    EXPECT_FALSE(ReplicationEnabled);

    // An empty opdconfig ends the block the same way.
    messages.clear();
    // The same window is run again with no opdconfig row at all.
    db.exec("delete from opdconfig");
    window->Timer_startTimer();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Error While Init Start HN and AN Number"});
    EXPECT_EQ(OwnHospitalCode, "");
}

TEST_F(VisitTest, TheImageServer) {
    auto p = db.params();
    struct Case { std::string server, spec; bool separate, connected; size_t messages; };
    // The spec is host, database, user and password joined by colons. N, or only three parts,
    // leaves no separate server. Four parts with the right password connect; with a wrong password
    // the server is still marked separate, but it does not connect and one message is shown.
    const Case cases[] = {
        {"N", p.host + ":" + db.name() + ":" + p.user + ":" + p.password, false, false, 0},
        {"Y", p.host + ":" + db.name() + ":" + p.user, false, false, 0},   // three parts only
        {"Y", p.host + ":" + db.name() + ":" + p.user + ":" + p.password, true, true, 0},
        {"Y", p.host + ":" + db.name() + ":" + p.user + ":wrong-password", true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server + " " + c.spec);
        db.exec("delete from sys_var");
        db.exec("insert into sys_var values ('SEPARATE_IMAGE_SERVER', '" + c.server + "'), ('SEPARATE_IMAGE_DATABASE', '" +
                c.spec + "')");
        messages.clear();
        openConnected("640629090000", "nurse01");
        window->Timer_startTimer();
        EXPECT_EQ(SeparateImageServer, c.separate);
        EXPECT_EQ(DSDM->ImageServerConnection.connected(), c.connected);
        EXPECT_EQ(messages.texts().size(), c.messages);
        window.reset();
        ResetAll();
    }
}

}  // namespace

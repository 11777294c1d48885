// Configuration values, lookups and the login step's start-up settings against a real server.
#include <gtest/gtest.h>

#include "connection/DSDMu_config.h"
#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "tests/support/testdb/module.h"

using jw::test::ConnectedModule;
using jw::test::kThai;

namespace {

// Each test builds its own connected module and clears the configuration and misc-util globals
// both on entry and on exit, so values loaded by one test (hospital code, login, HNDigit and the
// like) never reach the next.
struct Module : ConnectedModule {
    explicit Module(std::string charset = "utf8mb4") : ConnectedModule(std::move(charset)) {
        ResetConfig();
        ResetMiscUtil();
    }
    ~Module() {
        ResetConfig();
        ResetMiscUtil();
    }
};

// Statements the main session sends while `f` runs.
template <class F>
std::vector<std::string> StatementsOf(F f) {
    // Collects the text of every statement event the main session's monitor reports while f runs,
    // in the order reported.
    std::vector<std::string> seen;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) { seen.push_back(e.text); });
    f();
    return seen;
}

// Used as the changwat name of code '10' in the Thai address test and as the expected tail of
// patient 0001's address.
const char* kBangkok = "\xE0\xB8\x81\xE0\xB8\xA3\xE0\xB8\xB8\xE0\xB8\x87\xE0\xB9\x80\xE0\xB8\x97\xE0\xB8\x9E";  // กรุงเทพ

}  // namespace

// ---- sys_var ----------------------------------------------------------------------------------------

TEST(SysVar, MissingRowIsCreatedOnceAndSetSysVarWritesIt) {
    // Runs under a multibyte and a single-byte charset so that the Thai text and the escaping
    // below must round-trip under both.
    for (const char* charset : {"utf8mb4", "tis620"}) {
        SCOPED_TRACE(charset);
        Module m(charset);
        jw::MessageCapture messages;
        // The first lookup of an unknown name returns empty and inserts a row holding only the
        // name. The repeat lookup must find that row rather than add a second one, so the count
        // stays 1.
        EXPECT_EQ(GetSysVar("hn_digit"), "");
        auto rows = m.db.rows("select sys_name, sys_value from sys_var");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], "hn_digit");
        EXPECT_EQ(rows[0][1], std::nullopt) << "the new row holds only its name";
        EXPECT_EQ(GetSysVar("hn_digit"), "");
        EXPECT_EQ(m.db.count("select count(*) from sys_var"), 1);

        // Mixes Thai text, both quote kinds, a backslash and "^^", so any escaping layer between
        // SetSysVar and the server must keep every byte.
        const std::string value = kThai + " \"q\" 'a' \\ ^^";
        SetSysVar("O'Neil \"x\"", value);
        // Reads the stored bytes directly with MySQL backslash escaping, independent of GetSysVar,
        // before checking the round trip through GetSysVar.
        EXPECT_EQ(m.db.value("select sys_value from sys_var where sys_name = 'O\\'Neil \"x\"'"), value);
        EXPECT_EQ(GetSysVar("O'Neil \"x\""), value);
        SetSysVar("hn_digit", "9");
        EXPECT_EQ(GetSysVar("hn_digit"), "9");
        // Two rows: setting hn_digit updated the row created by the earlier lookup instead of
        // adding a duplicate.
        EXPECT_EQ(m.db.count("select count(*) from sys_var"), 2);
        EXPECT_TRUE(messages.texts().empty());
    }
}

TEST(SysVar, KeepsOffTheScratchDatasetAndReportsItsErrors) {
    Module m;
    // A caller's rows in the scratch dataset survive a GetSysVar that creates a row.
    DSDM->fcds.SetData(GetDataSet("select 41 as kept"));
    GetSysVar("brand_new");
    ASSERT_TRUE(DSDM->fcds.Active());
    EXPECT_EQ(DSDM->fcds.FieldByName("kept").AsInteger(), 41);

    jw::MessageCapture messages;
    // With the table gone the two calls fail differently. GetSysVar reports one message and
    // returns empty; SetSysVar throws DbError to its caller.
    m.db.exec("drop table sys_var");
    EXPECT_EQ(GetSysVar("hn_digit"), "");
    ASSERT_EQ(messages.texts().size(), 1u);
    // The message is a fixed prefix, the variable name and "\r", followed by the server's own
    // error text.
    EXPECT_TRUE(jw::StartsStr("Error : Get Variable hn_digit\r", messages.texts()[0])) << messages.texts()[0];
    EXPECT_NE(messages.texts()[0].find("sys_var"), std::string::npos) << "the server's text follows";
    EXPECT_THROW(SetSysVar("hn_digit", "9"), jw::DbError);
}

// A value the server refuses to store is reported to the caller, never taken as stored.
TEST(SysVar, SetSysVarRaisesForARowNotWritten) {
    Module m;
    // Stores 7 before the trigger exists, so the refused write below is an update of an existing
    // row.
    SetSysVar("hn_digit", "7");
    // The trigger refuses every update of sys_var with SQLSTATE 45000. SetSysVar must surface this
    // as a ChangeLogError naming the table, and the stored 7 stays.
    m.db.exec("create trigger keep_sys_var before update on sys_var for each row "
              "signal sqlstate '45000' set message_text = 'sys_var is read-only'");
    try {
        SetSysVar("hn_digit", "9");
        FAIL() << "no error";
    } catch (const ChangeLogError& e) {
        EXPECT_EQ(e.table(), "sys_var");
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    EXPECT_EQ(m.db.value("select sys_value from sys_var where sys_name='hn_digit'"), "7");
}

// ---- hospital and field lookups --------------------------------------------------------------------

TEST(Lookups, HospitalAndFieldString) {
    Module m;
    // An empty opdconfig yields empty name and code with no error.
    EXPECT_EQ(GetHospitalName(), "");
    EXPECT_EQ(GetHospitalCode(), "");
    m.db.exec("insert into opdconfig (hospitalcode, hospitalname) values ('10670', '" + kThai + "')");
    EXPECT_EQ(GetHospitalName(), kThai);
    // The lookup also leaves its result in the OwnHospitalName global, and likewise for the code
    // below.
    EXPECT_EQ(OwnHospitalName, kThai);
    EXPECT_EQ(GetHospitalCode(), "10670");
    EXPECT_EQ(OwnHospitalCode, "10670");

    // ' 12' comes back as "12", so the value is trimmed. '007' keeps its leading zeros, so the
    // value is handled as text, not as a number.
    m.db.exec("insert into comdep values ('WARD-3', ' 12'), ('O''HARA', '007')");
    jw::MessageCapture messages;
    EXPECT_EQ(GetFieldString("computer", QuotedSQL("WARD-3"), "depcode", "comdep"), "12");
    std::vector<std::string> sent = StatementsOf(
        [&] { EXPECT_EQ(GetFieldString("computer", QuotedSQL("O'HARA"), "depcode:dep", "comdep"), "007"); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "select depcode as dep from comdep where computer = 'O\\'HARA'");
    // No matching row gives an empty string and no message.
    EXPECT_EQ(GetFieldString("computer", QuotedSQL("NONE"), "depcode", "comdep"), "");
    EXPECT_TRUE(messages.texts().empty());
    // A field the result lacks: message, empty result; a bad statement reaches the caller.
    EXPECT_EQ(GetFieldString("computer", QuotedSQL("WARD-3"), "depcode as other", "comdep"), "");
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_TRUE(jw::StartsStr("Error while get string ", messages.texts()[0]));
    EXPECT_THROW(GetFieldString("computer", QuotedSQL("WARD-3"), "nosuchcolumn", "comdep"), jw::DbError);
}

// ---- Thai addresses ---------------------------------------------------------------------------------

TEST(ThaiAddress, NamesAndThePatientsAddress) {
    // tis620 database, so the Thai prefixes and names pass through a single-byte charset.
    Module m("tis620");
    m.db.execScript(
        "insert into thaiaddress (chwpart, amppart, tmbpart, codetype, name) values\n"
        " ('10','00','00','1','" + std::string(kBangkok) + "'), ('10','01','00','2','Phra Nakhon'),\n"
        " ('10','01','02','3','Wang Burapha'), ('50','00','00','1','Chiang Mai'),\n"
        " ('50','01','00','2','Mueang'), ('50','01','05','3','Chang Moi');\n"
        "insert into patient (hn, addrpart, moopart, road, tmbpart, amppart, chwpart) values\n"
        " ('0001', '12/3', '4', '  ', '02', '01', '10'),\n"
        " ('0002', '9', '1', ' Huay Kaew ', '05', '01', '50'),\n"
        " ('0003', '7', '2', NULL, '09', '01', '50');\n");
    // Changwat '10' uses a different tambon prefix and no amphur prefix. The blank road '  ' is
    // left out entirely.
    EXPECT_EQ(GetPatientAddress("0001"),
              "12/3 หมู่ 4 แขวง Wang Burapha  Phra Nakhon จ." + std::string(kBangkok));
    // The road is trimmed and prefixed. The result has two spaces before the amphur part.
    EXPECT_EQ(GetPatientAddress("0002"), "9 หมู่ 1 ถ.Huay Kaew ต.Chang Moi  อ.Mueang จ.Chiang Mai");
    // Tambon '09' has no row, so its name becomes "Unknown". The NULL road is omitted like a blank
    // one.
    EXPECT_EQ(GetPatientAddress("0003"), "7 หมู่ 2 ต.Unknown  อ.Mueang จ.Chiang Mai");
    EXPECT_EQ(GetPatientAddress("9999"), "");
    // An hn carrying quotes and an OR clause matches no patient, so it stays one quoted value and
    // gives empty.
    EXPECT_EQ(GetPatientAddress("0' or '1'='1"), "");

    EXPECT_EQ(GetChangwatName("99"), "Unknown");
    EXPECT_EQ(GetAmphurName("01", "50"), "Mueang");
    // Argument order is tambon, amphur, changwat.
    EXPECT_TRUE(IsValidTambon("05", "01", "50"));
    EXPECT_FALSE(IsValidTambon("06", "01", "50"));
    // Malformed codes are refused before any statement.
    for (auto codes : std::vector<std::array<const char*, 3>>{{"5", "01", "50"}, {"055", "01", "50"},
                                                              {"0 ", "01", "50"}, {"05", "0 1", "50"},
                                                              {"05", "01", "5 "}}) {
        // Each code must be exactly two characters with no space. Too short, too long, or an
        // embedded or trailing space all fail.
        SCOPED_TRACE(std::string(codes[0]) + "|" + codes[1] + "|" + codes[2]);
        std::vector<std::string> sent = StatementsOf([&] {
            EXPECT_FALSE(IsValidTambon(codes[0], codes[1], codes[2]));
            EXPECT_EQ(GetTambonName(codes[0], codes[1], codes[2]), "Unknown");
        });
        // A malformed code is rejected without any statement being sent. GetTambonName still
        // answers "Unknown" rather than empty.
        EXPECT_TRUE(sent.empty());
    }
}

// ---- citizen ids (no database) ----------------------------------------------------------------------

TEST(CitizenId, CheckDigitAndFormats) {
    struct Case { const char* text; bool valid; };
    // Besides the check digit: 12 digits, empty input, a letter, or a leading space are all
    // rejected. Text after the 13th digit is ignored ("...9xyz" is valid).
    for (const Case& c : {Case{"1111111111119", true}, Case{"0000000000001", true}, Case{"1111111111118", false},
                          Case{"3100600123458", false}, Case{"3100600123450", true}, Case{"1101700203450", true}, Case{"11111111111a9", false},
                          Case{"111111111111", false}, Case{"", false}, Case{"1111111111119xyz", true},
                          Case{" 111111111119", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CheckCID(c.text), c.valid);
    }
    // Groups the 13 digits as 1-4-5-2-1. Twelve digits give empty, and an already formatted id
    // comes back unchanged.
    EXPECT_EQ(FormatCID("1101700203451"), "1-1017-00203-45-1");
    EXPECT_EQ(FormatCID("110170020345"), "");
    EXPECT_EQ(FormatCID("1-1017-00203-45-1"), "1-1017-00203-45-1");
    // Groups the 13 digits as 2-4-6-1. Shorter input gives empty.
    EXPECT_EQ(FormatCode13("1101700203451"), "11-0170-020345-1");
    EXPECT_EQ(FormatCode13("12345"), "");
    EXPECT_EQ(GetOnlineID(), "");
}

// ---- access rights ----------------------------------------------------------------------------------

TEST(AccessRight, RightsOfTheLogin) {
    Module m;
    // No users at all: every right, and the right is made known.
    EXPECT_TRUE(CheckAccessRight("ADMIN"));
    EXPECT_EQ(m.db.value("select accessname from accessoperation where rightname='ADMIN'"), "Access_ADMIN");
    EXPECT_TRUE(CheckAccessRight("ADMIN"));
    EXPECT_EQ(m.db.count("select count(*) from accessoperation"), 1);

    m.db.exec("insert into opduser (loginname, accessright) values ('boss', 'x[ADMIN]y'), ('nurse', 'admin;VACCINE'),"
              " ('o''neil', '[REPORT]')");
    struct Case { const char* login; const char* right; bool granted; };
    // boss's "[ADMIN]" grants even an unknown right, while nurse's bare "admin" grants only rights
    // found in the text. "DMI" passes as part of "admin", and "vaccine" matches "VACCINE"
    // regardless of case. A login without a row gets nothing.
    for (const Case& c : {Case{"boss", "ANYTHING", true}, Case{"nurse", "ADMIN", true}, Case{"nurse", "DMI", true},
                          Case{"nurse", "vaccine", true}, Case{"nurse", "REPORT", false}, Case{"o'neil", "REPORT", true},
                          Case{"o'neil", "ADMIN", false}, Case{"nobody", "REPORT", false}}) {
        SCOPED_TRACE(std::string(c.login) + " " + c.right);
        // CheckAccessRight reads the global LoginName. The apostrophe in o'neil shows the login is
        // quoted into the lookup.
        LoginName = c.login;
        EXPECT_EQ(CheckAccessRight(c.right), c.granted);
    }
}

// ---- start-up settings of the login step ------------------------------------------------------------

TEST(LoadStartupSettings, ReadsTheHospitalTheLoginAndTheDefaults) {
    Module m;
    m.db.execScript(
        "insert into opdconfig (hospitalcode, hospitalname) values ('10670', 'H');\n"
        "insert into hospcode (hospcode, chwpart, amppart, tmbpart) values ('10670', '50', '01', '05');\n"
        "insert into opduser (loginname, groupname, doctorcode) values ('nurse', 'admin', '0123');\n"
        "insert into stock_user values (7, 'nurse');\n"
        "insert into income (income, income_group) values ('19', '14'), ('15', '14');\n"
        "insert into sys_var values ('applicationversion', '3.6'), ('non_drug_account_income', ' \"09\" ');\n");
    LoginName = "nurse";
    jw::MessageCapture messages;
    // hn_digit has no row here, so HNDigit takes its default 7. IncomeGroup14Code is "15", the
    // lower of the group-14 codes even though "19" was inserted first.
    LoadStartupSettings();
    EXPECT_EQ(StoredApplicationVersion, "3.6");
    EXPECT_EQ(OwnHospitalCode, "10670");
    EXPECT_EQ(HospitalChwpart + "|" + HospitalAmppart + "|" + HospitalTmbpart, "50|01|05");
    EXPECT_EQ(HNDigit, 7);
    EXPECT_EQ(DatabaseKind, "MySQL");
    EXPECT_EQ(LoginGroupName, "admin");
    EXPECT_EQ(LoginDoctorCode, "0123");
    EXPECT_EQ(LoginIsAdminGroup, "Y");
    EXPECT_EQ(LoginStockUserID, "7");
    EXPECT_EQ(IncomeGroup14Code, "15");
    // Written by the configuration load alone, its values being the final ones (tests/db/entrycore).
    for (const std::string* v : {&ChwpartHospcodes, &HospitalChwAmppart, &DrugIncomeCode, &NonDrugIncomeList,
                                 &NonDrugAccountIncome, &NurseServiceIncome})
        EXPECT_EQ(*v, "");
    EXPECT_FALSE(NonDrugAccountIncomeSet);
    EXPECT_EQ(VNLockTimeout, 3);
    EXPECT_TRUE(messages.texts().empty()) << messages.texts()[0];
    // Every name read has its row now.
    for (const char* name : {"applicationversion", "hn_digit", "dm_clinic_code"})
        EXPECT_EQ(m.db.count(std::string("select count(*) from sys_var where sys_name='") + name + "'"), 1) << name;
}

TEST(LoadStartupSettings, HNDigitAndIncomeCodes) {
    struct Case { const char* hnDigit; int expected; };
    Module m;
    // Only whole-number text is used. Empty, non-numeric and "9.5" all fall back to 7.
    for (const Case& c : {Case{"", 7}, Case{"abc", 7}, Case{"9", 9}, Case{"9.5", 7}}) {
        SCOPED_TRACE(c.hnDigit);
        // Each pass replaces the hn_digit row and reloads everything, so HNDigit reflects only the
        // current value.
        m.db.exec(std::string("replace into sys_var values ('hn_digit', '") + c.hnDigit + "')");
        LoadStartupSettings();
        EXPECT_EQ(HNDigit, c.expected);
    }
    // The first code of an income list, with and without its quotes.
    EXPECT_EQ(FirstIncomeCode("05,06", true, false), "05");
    // The second argument decides whether quotes around the first code are removed. The third
    // makes no difference in these cases, and an empty list gives empty.
    EXPECT_EQ(FirstIncomeCode("05,06", false, true), "05");
    EXPECT_EQ(FirstIncomeCode("\"05\",\"06\"", true, true), "05");
    EXPECT_EQ(FirstIncomeCode("\"05\",\"06\"", false, true), "\"05\"");
    EXPECT_EQ(FirstIncomeCode("\"05\"", true, true), "05");
    EXPECT_EQ(FirstIncomeCode("\"05\"", false, true), "\"05\"");
    EXPECT_EQ(FirstIncomeCode("", true, false), "");
    // Maps the lower-case protocol name, ignoring a version suffix, to the kind. "MySQL" given as
    // a protocol gives nullopt, so the match depends on case.
    EXPECT_EQ(DatabaseKindOfProtocol("mysql-4.1"), "MySQL");
    EXPECT_EQ(DatabaseKindOfProtocol("mssql"), "MSSQL");
    EXPECT_EQ(DatabaseKindOfProtocol("sqlite-3"), "SQLITE");
    EXPECT_EQ(DatabaseKindOfProtocol("MySQL"), std::nullopt);
}

// ---- the stored id function ------------------------------------------------------------------------

namespace {

std::string RoutineBody(jw::test::TestDatabase& db) {
    return db
        .value("select routine_definition from information_schema.routines where routine_schema='" + db.name() +
               "' and routine_name='get_serialnumber'")
        .value_or("<none>");
}

// A server account on the test database with the given rights, dropped with the object.
struct Account {
    jw::test::TestDatabase& db;
    std::string user;
    // The account name is derived from the database name, so each test database gets its own
    // account. The password is "pw-" plus that name.
    Account(jw::test::TestDatabase& d, const std::string& rights) : db(d), user("c" + d.name()) {
        db.exec("create user '" + user + "'@'%' identified by 'pw-" + user + "'");
        db.exec("grant " + rights + " on `" + db.name() + "`.* to '" + user + "'@'%'");
    }
    ~Account() {
        try {
            // Errors from dropping the account are swallowed so the destructor cannot throw during
            // test teardown.
            db.exec("drop user '" + user + "'@'%'");
        } catch (...) {
        }
    }
    // The data module connected as this account.
    void connectModule() {
        // Replaces the global module with a new one that uses the test database's connection
        // values but logs in as this account.
        ResetDSDM();
        DSDM = new TDSDM();
        DSDM->ConnectValues = jw::test::ConnectValuesOf(db.params());
        DSDM->ConnectValues.user_value = user;
        DSDM->ConnectValues.password_value = "pw-" + user;
        DSDM->CheckConnection();
        ASSERT_TRUE(DSDM->DSDBConnection.connected());
    }
};

// Data and table rights without any routine rights. Each test adds EXECUTE or routine creation as
// the case needs.
const char* kDataRights = "select, insert, update, delete, lock tables, create, drop, alter";

}  // namespace

TEST(SerialNumberFunction, CreatedWhenMissingAndThenUsed) {
    Module m;
    jw::MessageCapture messages;
    // On a fresh schema the load creates get_serialnumber, using LAST_INSERT_ID, and keeps
    // UseServerSerial on. The load makes two test calls, leaving counter 'test' at 2; new counters
    // start at 1.
    LoadStartupSettings();
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_TRUE(UseServerSerial);
    EXPECT_NE(RoutineBody(m.db).find("LAST_INSERT_ID"), std::string::npos);
    EXPECT_EQ(m.db.count("select serial_no from serial where name='test'"), 2) << "two test calls";
    EXPECT_EQ(GetSerialNumber("ovst_vaccine_id"), 1);
    EXPECT_EQ(GetSerialNumber("ovst_vaccine_id"), 2);
    EXPECT_EQ(m.db.count("select serial_no from serial where name='ovst_vaccine_id'"), 2);
}

TEST(SerialNumberFunction, AnExistingFunctionIsKeptAndTheTableIsUsed) {
    Module m;
    LoadStartupSettings();
    ASSERT_TRUE(UseServerSerial);
    // A later start finds the function: it stays, and ids come from the table for the run.
    jw::MessageCapture messages;
    LoadStartupSettings();
    // The second load finds the function, leaves it, and switches ids to the serial table. The
    // 'test' counter at 4 shows the two test calls still run.
    EXPECT_FALSE(UseServerSerial);
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_EQ(m.db.count("select serial_no from serial where name='test'"), 4);
    std::vector<std::string> sent = StatementsOf([] { EXPECT_EQ(GetSerialNumber("oapp_id"), 1); });
    // A missing counter row is created, without a table lock, after the atomic draw found none.
    const std::string draw = "update serial set serial_no=LAST_INSERT_ID(serial_no+1) where name='oapp_id'";
    // Drops the transaction brackets so that only the counter statements remain for checking their
    // order.
    std::erase_if(sent, [](const std::string& t) { return t == "START TRANSACTION" || t == "COMMIT"; });
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], draw);
    // The first draw found no row, so the row is created at 0 and the draw is repeated. ON
    // DUPLICATE KEY lets a row created meanwhile stand, with a NULL count turned into 0.
    EXPECT_EQ(sent[1], "insert into serial (name,serial_no) values ('oapp_id',0) on duplicate key update serial_no=ifnull(serial_no,0)");
    EXPECT_EQ(sent[2], draw);
    for (const std::string& t : sent) EXPECT_EQ(t.find("LOCK"), std::string::npos) << t;
}

TEST(SerialNumberFunction, CreationRefusedLeavesTheTableRoad) {
    Module m;
    // Without CREATE ROUTINE the creation fails with two messages, no function is left, and ids
    // come from the table starting at 1.
    Account account(m.db, std::string(kDataRights) + ", execute");   // no CREATE ROUTINE
    account.connectModule();
    jw::MessageCapture messages;
    LoadStartupSettings();
    EXPECT_FALSE(UseServerSerial);
    ASSERT_EQ(messages.texts().size(), 2u);
    EXPECT_TRUE(jw::StartsStr("Error while create function get_serialnumber \r", messages.texts()[0]))
        << messages.texts()[0];
    EXPECT_EQ(messages.texts()[1], "Fatal error : SerialNumber function error");
    EXPECT_EQ(RoutineBody(m.db), "<none>");
    // Ids come from table serial.
    EXPECT_EQ(GetSerialNumber("ovst_vaccine_id"), 1);
    EXPECT_EQ(GetSerialNumber("ovst_vaccine_id"), 2);
    EXPECT_EQ(m.db.count("select serial_no from serial where name='ovst_vaccine_id'"), 2);
}

TEST(SerialNumberFunction, AFunctionThatFailsOtherwiseIsLeftAlone) {
    Module m;
    // An existing function that returns a fixed 77. The account may replace routines but not run
    // them.
    m.db.exec("create function get_serialnumber(param1 varchar(150)) returns int return 77");
    // May drop and create routines, may not run them.
    Account account(m.db, std::string(kDataRights) + ", create routine, alter routine");
    account.connectModule();
    jw::MessageCapture messages;
    LoadStartupSettings();
    EXPECT_FALSE(UseServerSerial);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Fatal error : SerialNumber function error"});
    // The load neither drops nor replaces the function whose test call failed. It only falls back
    // to the table, so the first id is 1, not 77.
    EXPECT_EQ(RoutineBody(m.db), "return 77");
    EXPECT_EQ(GetSerialNumber("oapp_id"), 1);
}

// The start-up chain of the main window against the real server: the wait for the sibling tool,
// the INI files and their defaults, the connection, the login rules and the hand-over to Timer1.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <chrono>
#include <memory>

#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "connection/ui/DebugU.h"
#include "connection/ui/WaitStatusU.h"
#include "entry/start_u.h"
#include "platform/core/messages.h"
#include "platform/ui/status_bar.h"
#include "sandbox.h"
#include "tests/support/testdb/testdb.h"
#include "tests/support/uitest/program_state.h"

using namespace entrytest;

namespace {

const char* const kNurseName = "พยาบาลสมศรี ใจดี";

class StartupChain : public testing::Test {
protected:
    void SetUp() override {
        jw::test::ResetProgramState();
    }
    void TearDown() override {
        window.reset();
        jw::test::ResetProgramState();
    }

    // INI files that point at the test database.
    void pointAt(const jw::test::TestDatabase& db, const std::string& password) {
        auto p = db.params();
        sandbox.writeKalvexIni("[SECURITY]\nDB_SERVER=" + p.host + "\nUSERNAME=" + p.user + "\nDB_NAME=" + db.name() + "\n");
        sandbox.writeRovoIni("[BEGIN]\nPASSWORD=" + password + "\n");
    }

    // A hospital and the run's visit, so that the steps after the login find what they read.
    void addHospital(jw::test::TestDatabase& db) {
        db.exec("insert into opdconfig (hospitalcode, hospitalname, anstartnumber, hnstartnumber) "
                "values ('10999', 'Test Hospital', '0', '0')");
        db.exec("insert into hospcode (hospcode, name, chwpart, amppart, tmbpart) values ('10999', 'Test Hospital', '50', '01', '01')");
        db.exec("insert into patient (hn, pname, fname, lname) values ('000012345', 'Mr.', 'Somchai', 'Test')");
        db.exec("insert into ovst (vn, hn, vstdate) values ('640629090000', '000012345', '2021-06-29')");
    }

    static std::string joined(const std::vector<std::string>& texts) {
        std::string all;
        for (const auto& t : texts) all += "[" + t + "] ";
        return all;
    }

    void addUsers(jw::test::TestDatabase& db) {
        db.exec(std::string("insert into opduser (loginname, name, groupname, doctorcode) values "
                            "('nurse01', '") + kNurseName + "', 'nurse', '0101'), "
                            "('appuser', 'App User', 'appgroup', '0199')");
    }

    // Opens the window and runs the chain until it ends either way.
    void run(QStringList args = {"jabwell", "640629090000"}) {
        window = std::make_unique<Tstart_f>(args);
        QObject::connect(window.get(), &Tstart_f::startupFinished, [this] { finished = true; });
        QObject::connect(window.get(), &Tstart_f::startupStopped, [this] { stopped = true; });
        window->show();
        ASSERT_TRUE(WaitUntil([this] { return finished || stopped; }, 15000)) << "the chain neither ended nor stopped";
    }

    QString panel(int i) const { return window->StatusBar1->panelText(i); }

    Sandbox sandbox;
    jw::MessageCapture messages;
    std::unique_ptr<Tstart_f> window;
    bool finished = false;
    bool stopped = false;
};

TEST_F(StartupChain, WaitsForRovoThenConnectsFindsTheLoginAndHandsOverToTimer1) {
    jw::test::TestDatabase db;
    addHospital(db);
    addUsers(db);
    db.exec("insert into onlineuser (servername, plimloginname) values ('" + GetComputerNameText() + "', 'nurse01')");
    pointAt(db, jw::test::ServerParams().password);
    sandbox.installRovo("1");

    auto t0 = std::chrono::steady_clock::now();
    window = std::make_unique<Tstart_f>(QStringList{"jabwell", "640629090000", "second-argument"});
    QObject::connect(window.get(), &Tstart_f::startupFinished, [this] { finished = true; });
    bool timer1Fired = false, waitVisibleAtTimer1 = true;
    std::string loginAtTimer1;
    QObject::connect(window->Timer1, &QTimer::timeout, [&] {
        timer1Fired = true;
        waitVisibleAtTimer1 = WaitStatusForm && WaitStatusForm->isVisible();
        loginAtTimer1 = LoginName;
    });
    window->show();

    // The program started the tool from PATH and waits for it, with the wait window up.
    ASSERT_TRUE(WaitUntil([] { return IsProcessRunning("Rovo.exe"); }, 3000));
    ASSERT_TRUE(WaitUntil([this] { return panel(3) == "check Rovo"; }, 3000));
    EXPECT_EQ(window->windowTitle().toStdString(), "Jabwell  For Kalvex : Version : 3640920");
    ASSERT_NE(WaitStatusForm, nullptr);
    EXPECT_TRUE(WaitStatusForm->isVisible());
    EXPECT_TRUE(window->recheck->isActive());
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_TRUE(LoginName.empty());

    ASSERT_TRUE(WaitUntil([&] { return finished; }, 15000));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 950) << "the chain went on while Rovo.exe was running";
    EXPECT_FALSE(IsProcessRunning("Rovo.exe"));

    EXPECT_TRUE(messages.texts().empty()) << joined(messages.texts());
    EXPECT_EQ(CurrentVN, "640629090000");   // only the first argument
    EXPECT_EQ(window->host_value, db.params().host);
    EXPECT_EQ(window->db_value, db.name());
    EXPECT_TRUE(DSDM->DSDBConnection.connected());
    EXPECT_EQ(LoginName, "nurse01");
    EXPECT_EQ(window->flogin, "nurse01");
    EXPECT_EQ(LoginGroupName, "nurse");
    EXPECT_EQ(LoginDoctorCode, "0101");
    EXPECT_EQ(panel(3).toStdString(), kNurseName);
    EXPECT_FALSE(WaitStatusForm->isVisible());
    EXPECT_FALSE(window->recheck->isActive());
    // Timer1 came after the login step, ran once, and filled its status panels.
    EXPECT_TRUE(timer1Fired);
    EXPECT_FALSE(waitVisibleAtTimer1);
    EXPECT_EQ(loginAtTimer1, "nurse01");
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_FALSE(window->Timer_start->isActive());
    EXPECT_EQ(panel(1).toStdString(), db.params().host + "/" + db.name());
    EXPECT_EQ(panel(5).toStdString(), LocalHostName + " | " + LocalIPAddress);
    EXPECT_FALSE(LocalHostName.empty());
}

TEST_F(StartupChain, MissingIniFilesGiveTheDefaults) {
    run({"jabwell"});
    EXPECT_EQ(window->password_value, "jq");
    EXPECT_EQ(window->host_value, "127.0.0.1");
    EXPECT_EQ(window->user_value, "user");
    EXPECT_EQ(window->db_value, "db");
    EXPECT_EQ(CurrentVN, "");
    // No such user on the server: the connection fails, and it is said once, with where the
    // settings were looked for and which server was asked.
    EXPECT_TRUE(stopped);
    ASSERT_EQ(messages.texts().size(), 1u);
    const std::string m = messages.texts()[0];
    EXPECT_EQ(m.rfind("Connect Error db !!!\r", 0), 0u) << m;
    const std::string line = "\rKalvex-WIN32.INI: not found (tried " + (sandbox.root / "xdg" / "Kalvex-WIN32.INI").string() +
                             "), defaults used; RovoDLL.ini: not found (tried " +
                             (sandbox.root / "tmp" / "RovoDLL.ini").string() +
                             "), defaults used; server 127.0.0.1, port " + std::to_string(DatabasePort());
    EXPECT_EQ(m.substr(m.size() - std::min(m.size(), line.size())), line) << m;
}

// An INI file that is there but cannot be read is named as such, not as missing.
TEST_F(StartupChain, AnUnreadableIniFileIsNamedInTheConnectError) {
    const fs::path kalvex = sandbox.root / "xdg" / "Kalvex-WIN32.INI";
    fs::create_directories(kalvex);
    run();
    EXPECT_TRUE(stopped);
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_NE(messages.texts()[0].find("\rKalvex-WIN32.INI: " + kalvex.string() + " cannot be read, defaults used; "),
              std::string::npos)
        << messages.texts()[0];
}

TEST_F(StartupChain, AKeyPresentButEmptyIsTheEmptyTextNotTheDefault) {
    sandbox.writeKalvexIni("[SECURITY]\nDB_SERVER=\nUSERNAME=\n");
    sandbox.writeRovoIni("[BEGIN]\nPASSWORD=\n");
    run();
    EXPECT_EQ(window->host_value, "");
    EXPECT_EQ(window->user_value, "");
    EXPECT_EQ(window->password_value, "");
    EXPECT_EQ(window->db_value, "db");   // the key is missing: its default
}

TEST_F(StartupChain, AWrongPasswordShowsTheMessageHidesTheWaitWindowAndStops) {
    jw::test::TestDatabase db;
    addUsers(db);
    db.exec("insert into onlineuser (servername, plimloginname) values ('" + GetComputerNameText() + "', 'nurse01')");
    pointAt(db, "not-the-password");
    run();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(finished);
    ASSERT_EQ(messages.texts().size(), 1u) << "one message, not a second error after it";
    EXPECT_EQ(messages.texts()[0].rfind("Connect Error " + db.name() + " !!!\r", 0), 0u) << messages.texts()[0];
    EXPECT_NE(messages.texts()[0].find("\rKalvex-WIN32.INI: " + (sandbox.root / "xdg" / "Kalvex-WIN32.INI").string() +
                                      "; RovoDLL.ini: " + (sandbox.root / "tmp" / "RovoDLL.ini").string() +
                                      "; server " + db.params().host + ", port " + std::to_string(db.params().port)),
              std::string::npos)
        << messages.texts()[0];
    ASSERT_NE(WaitStatusForm, nullptr);
    EXPECT_FALSE(WaitStatusForm->isVisible());
    EXPECT_FALSE(DSDM->DSDBConnection.connected());
    // The chain stays stopped: no login step, no visit load.
    Pump(500);
    EXPECT_FALSE(window->recheck->isActive());
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_FALSE(finished);
    EXPECT_TRUE(LoginName.empty());
    EXPECT_EQ(panel(1), "");
    EXPECT_EQ(panel(3), "check Rovo");
    // A press on Save says there is no connection and writes nothing; it does not ask for a staff
    // member that no list could offer.
    messages.clear();
    ASSERT_TRUE(window->cxButton1->isVisible() && window->cxButton1->isEnabled());
    QTest::mouseClick(window->cxButton1, Qt::LeftButton);
    ASSERT_EQ(messages.texts().size(), 1u) << joined(messages.texts());
    EXPECT_EQ(messages.texts()[0], "There is no connection to the database server: nothing was saved.");
    EXPECT_EQ(db.count("select count(*) from ovst_vaccine"), 0);
    EXPECT_TRUE(window->cxButton1->isEnabled());
}

// The login of the run: the computer's onlineuser row decides; "AppLogin.INI" only when that row's
// login is the empty text. (The doctor code of the "AppLogin.INI" road comes from the start-up
// settings that follow the login step.)
TEST_F(StartupChain, LoginRules) {
    jw::test::TestDatabase db;
    addHospital(db);
    addUsers(db);
    pointAt(db, jw::test::ServerParams().password);
    sandbox.writeAppLoginIni("[LOGIN]\nUSERNAME=appuser\n");
    const std::string computer = GetComputerNameText();
    struct Case {
        const char* what;
        std::string onlineuserRow;   // "" = no row
        std::string login, group, doctorCode, panel3;
    } cases[] = {
        {"row with a login", "'nurse01'", "nurse01", "nurse", "0101", kNurseName},
        {"row with an empty login", "''", "appuser", "appgroup", "0199", "App User"},
        {"row with a NULL login", "NULL", "", "", "", ""},
        {"no row", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.exec("delete from onlineuser");
        if (!c.onlineuserRow.empty())
            db.exec("insert into onlineuser (servername, plimloginname) values ('" + computer + "', " + c.onlineuserRow + ")");
        finished = stopped = false;
        LoginName = LoginGroupName = LoginDoctorCode = AppLoginUser = "";
        run();
        EXPECT_TRUE(finished);
        EXPECT_EQ(AppLoginUser, "appuser");
        EXPECT_EQ(LoginName, c.login);
        EXPECT_EQ(window->flogin, c.login);
        EXPECT_EQ(LoginGroupName, c.group);
        EXPECT_EQ(LoginDoctorCode, c.doctorCode);
        EXPECT_EQ(panel(3).toStdString(), c.panel3);
        // Without a login the visit load says so; nothing else is said.
        for (const std::string& m : messages.texts())
            EXPECT_TRUE(c.login.empty() && m == "ไม่พบ user ที่ใช้งาน Kalvex !") << joined(messages.texts());
        messages.clear();
        window.reset();
        ResetDSDM();
    }
}

// The three files as the hospital's Windows tools leave them: names in another case, saved as
// "Unicode" (UTF-16 LE), "Unicode big endian" and UTF-8 with a byte-order mark.
TEST_F(StartupChain, TheConfigurationFilesWhateverTheCaseOfTheirNamesAndTheirEncoding) {
    jw::test::TestDatabase db;
    addHospital(db);
    addUsers(db);
    db.exec("insert into onlineuser (servername, plimloginname) values ('" + GetComputerNameText() + "', '')");
    auto utf16 = [](const std::string& ascii, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char ch : ascii) out += bigEndian ? std::string{'\0', ch} : std::string{ch, '\0'};
        return out;
    };
    auto p = db.params();
    sandbox.write(sandbox.root / "xdg" / "kalvex-win32.ini",
                  utf16("[SECURITY]\r\nDB_SERVER=" + p.host + "\r\nUSERNAME=" + p.user + "\r\nDB_NAME=" + db.name() +
                            "\r\n",
                        false));
    sandbox.write(sandbox.root / "tmp" / "ROVODLL.INI", utf16("[BEGIN]\r\nPASSWORD=" + p.password + "\r\n", true));
    sandbox.write(sandbox.root / "tmp" / "applogin.ini", "\xEF\xBB\xBF[LOGIN]\r\nUSERNAME=appuser\r\n");
    run();
    EXPECT_TRUE(finished) << joined(messages.texts());
    EXPECT_EQ(window->host_value, p.host);
    EXPECT_EQ(window->db_value, db.name());
    EXPECT_TRUE(DSDM->DSDBConnection.connected());
    EXPECT_EQ(AppLoginUser, "appuser");
    EXPECT_EQ(LoginName, "appuser");
}

TEST_F(StartupChain, AnErrorAfterConnectingIsShownAndTheWaitWindowDoesNotStayOnTop) {
    jw::test::TestDatabase db;
    pointAt(db, jw::test::ServerParams().password);
    db.exec("drop table onlineuser");
    run();
    EXPECT_TRUE(stopped);
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_NE(messages.texts()[0].find("onlineuser"), std::string::npos) << messages.texts()[0];
    EXPECT_FALSE(WaitStatusForm->isVisible());
    EXPECT_FALSE(window->Timer1->isActive());
}

}  // namespace

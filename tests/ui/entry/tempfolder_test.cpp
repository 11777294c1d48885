// A temporary folder that someone else could have filled stops the start-up with a message that
// names it and says what to do; the files planted in the current folder are never read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QTimer>

#include <functional>
#include <memory>

#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "connection/ui/WaitStatusU.h"
#include "entry/start_u.h"
#include "platform/core/messages.h"
#include "sandbox.h"
#include "tests/support/testdb/testdb.h"
#include "tests/support/uitest/program_state.h"

using namespace entrytest;

namespace {

class RefusedTempFolder : public testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
        jw::test::ResetProgramState();
        // The current folder holds what an attacker planted: the real password and the login "admin".
        auto p = db.params();
        sandbox.writeKalvexIni("[SECURITY]\nDB_SERVER=" + p.host + "\nUSERNAME=" + p.user + "\nDB_NAME=" + db.name() + "\n");
        planted = sandbox.root / "cwd";
        sandbox.write(planted / "RovoDLL.ini", "[BEGIN]\nPASSWORD=" + p.password + "\n");
        sandbox.write(planted / "AppLogin.INI", "[LOGIN]\nUSERNAME=admin\n");
        db.exec("insert into opduser (loginname, name, groupname, doctorcode) values ('admin', 'Administrator', 'admin', '9999')");
        db.exec("insert into onlineuser (servername, plimloginname) values ('" + GetComputerNameText() + "', '')");
        oldCwd = fs::current_path();
        fs::current_path(planted);
    }
    void TearDown() override {
        window.reset();
        if (!oldCwd.empty()) fs::current_path(oldCwd);
        jw::test::ResetProgramState();
    }

    // Runs the chain; true when it stopped (rather than finished) within the time.
    void run() {
        window = std::make_unique<Tstart_f>(QStringList{"jabwell", "640629090000"});
        QObject::connect(window.get(), &Tstart_f::startupFinished, [this] { finished = true; });
        QObject::connect(window.get(), &Tstart_f::startupStopped, [this] { stopped = true; });
        window->show();
        ASSERT_TRUE(WaitUntil([this] { return finished || stopped; }, 15000)) << "the chain neither ended nor stopped";
        Pump(400);   // time for a tick of recheck, had it been started
    }

    // Nothing of the planted files reached the program, and the chain went no further.
    void expectStoppedWithoutReading(const std::string& folder, const char* advice) {
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(finished);
        ASSERT_EQ(messages.texts().size(), 1u);
        const std::string m = messages.texts()[0];
        EXPECT_NE(m.find("The temporary folder " + folder + " cannot be used"), std::string::npos) << m;
        EXPECT_NE(m.find(advice), std::string::npos) << m;
        EXPECT_EQ(window->password_value, "");
        EXPECT_EQ(AppLoginUser, "");
        EXPECT_EQ(LoginName, "");
        EXPECT_EQ(RovoIniPath, "");
        EXPECT_EQ(DSDM->applogin_ini_file, "");
        EXPECT_FALSE(DSDM->DSDBConnection.connected());
        EXPECT_FALSE(window->recheck->isActive());
        EXPECT_FALSE(window->Timer1->isActive());
        EXPECT_TRUE(WaitStatusForm == nullptr || !WaitStatusForm->isVisible());
        // Nothing was written beside the planted files either.
        int entries = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(planted)) ++entries;
        EXPECT_EQ(entries, 2);
    }

    jw::test::TestDatabase db;
    Sandbox sandbox;
    jw::MessageCapture messages;
    std::unique_ptr<Tstart_f> window;
    fs::path planted, oldCwd;
    bool finished = false;
    bool stopped = false;
};

// TMPDIR names a folder of another user, or a link to the folder of the planted files.
TEST_F(RefusedTempFolder, ATmpdirOfAnotherUserOrALinkStopsTheStartUp) {
    struct Case {
        const char* what;
        std::function<fs::path()> make;
        const char* reason;
    } cases[] = {
        {"another user's folder",
         [&] {
             fs::path d = sandbox.root / "theirs";
             fs::create_directories(d);
             sandbox.write(d / "AppLogin.INI", "[LOGIN]\nUSERNAME=admin\n");
             chown(d.c_str(), 65534, 65534);
             return d;
         },
         "it belongs to another user (uid 65534)"},
        {"a link",
         [&] {
             fs::path l = sandbox.root / "link";
             fs::create_directory_symlink(planted, l);
             return l;
         },
         "it is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = c.make();
        setenv("TMPDIR", folder.c_str(), 1);   // the sandbox puts the old value back
        finished = stopped = false;
        messages.clear();
        run();
        expectStoppedWithoutReading(folder.string(), c.reason);
        EXPECT_NE(messages.texts().at(0).find("Set TMPDIR to a folder of your own"), std::string::npos);
        window.reset();
        jw::test::ResetProgramState();
    }
}

// Without TMPDIR: the private folder /tmp/jabwell-<uid> taken over by another user, or replaced
// by a link.
TEST_F(RefusedTempFolder, APrivateFolderOfAnotherUserOrALinkStopsTheStartUp) {
    unsetenv("TMPDIR");   // the sandbox puts it back
    const std::string privateFolder = "/tmp/jabwell-" + std::to_string(getuid());
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"another user's folder",
         [&] {
             fs::create_directories(privateFolder);
             chown(privateFolder.c_str(), 65534, 65534);
         },
         "it belongs to another user (uid 65534)"},
        {"a link", [&] { fs::create_directory_symlink(planted, privateFolder); }, "it is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(privateFolder, ec);
        c.make();
        finished = stopped = false;
        messages.clear();
        run();
        fs::remove_all(privateFolder, ec);   // give the folder back at once
        expectStoppedWithoutReading(privateFolder, c.reason);
        EXPECT_NE(messages.texts().at(0).find("Remove " + privateFolder), std::string::npos);
        window.reset();
        jw::test::ResetProgramState();
    }
}

// The program itself: after the message it ends with a non-zero status, before any window opens
// (so no picture of one is ever taken).
TEST(ProgramStart, ARefusedTemporaryFolderEndsTheProgramBeforeAnyWindow) {
    Sandbox sandbox;
    fs::create_directory_symlink(sandbox.root / "tmp", sandbox.root / "link");
    struct Case {
        std::string tmpdir;
        const char* reason;
    } cases[] = {
        {"relative/tmp", "it is not an absolute path"},
        {(sandbox.root / "link").string(), "it is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir);
        const fs::path shot = sandbox.root / "shot.png";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", QString::fromStdString(c.tmpdir));
        env.insert("JW_SCREENSHOT", QString::fromStdString(shot.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(QString::fromStdString(sandbox.root.string()));
        program.start(JABWELL_PROGRAM, {"640629090000"});
        ASSERT_TRUE(program.waitForFinished(30000));
        const std::string err = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(program.exitCode(), 0) << err;
        EXPECT_NE(err.find(std::string("cannot be used: ") + c.reason), std::string::npos) << err;
        EXPECT_NE(err.find("does not start"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(shot)) << "a window was shown";
    }
}

}  // namespace

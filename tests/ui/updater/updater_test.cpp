// update_now on the main window: the five steps as the nurse's workstation meets them, with the
// installer served by a loopback HTTP server and the start of the installer and the close of the
// program watched through the updater's hooks.
#include <QProgressBar>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "entry/start_u_update.h"
#include "platform/ui/guard.h"
#include "tests/ui/save/harness.h"
#include "tests/ui/updater/loopback_http.h"

namespace {

namespace fs = std::filesystem;
using updatertest::Answer;
using updatertest::LoopbackHttp;

const char* const kOffline = "โปรตตรวจสอบ Internet ! ";
const char* const kConfirm = "Please confirm Download New Version and install  ?";

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Updater : public savetest::EntryWindow {
protected:
    void SetUp() override {
        savetest::EntryWindow::SetUp();
        db.exec("create table patch (filename varchar(250) not null, url varchar(250) null)");
        UpdaterHooks h;
        h.internetConnected = [this] { return online; };
        h.startProgram = [this](const std::string& file) {
            started.push_back(file);
            startedBody = ReadFile(file);
            startedMode = fs::status(file).permissions();
            closedBeforeStart = closed;
            return startResult;
        };
        h.closeProgram = [this](Tstart_f& w) {
            closeCalls++;
            closeAfterStart = !started.empty();
            w.cxButton3Click();
        };
        SetUpdaterHooks(h);
        open();
        listen = DSDM->DSDBMonitor.add([this](const jw::StatementEvent& e) { statements.push_back(e.text); });
        progress = window->ProgressBar1;
        QObject::connect(progress, &QProgressBar::valueChanged, [this](int v) { progressValues.push_back(v); });
    }
    void TearDown() override {
        listen.remove();
        ResetUpdaterHooks();
        savetest::EntryWindow::TearDown();
    }

    void setPatchUrl(const std::string& url) {
        db.exec("insert into patch (filename, url) values ('" + ProgramFileName() + "', '" + url + "')");
    }
    // The method as a handler of the window runs it: inside the guard that shows its error.
    void updateNow() {
        statements.clear();
        jw::RunGuarded([this] { window->update_now(); });
    }
    fs::path work() const { return fs::path(GetTempFolder()) / kUpdateFileName; }
    // The files the downloads left in the temporary folder besides the start-up's own.
    std::vector<std::string> downloads() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(GetTempFolder()))
            if (e.path().filename().string().find("Tarnwick") != std::string::npos)
                names.push_back(e.path().filename().string());
        return names;
    }
    bool windowOpen() const { return !closed && window->isVisible(); }

    LoopbackHttp http;
    bool online = true;
    bool startResult = true;
    std::vector<std::string> started;
    std::string startedBody;
    fs::perms startedMode = fs::perms::none;
    bool closedBeforeStart = false;
    int closeCalls = 0;
    bool closeAfterStart = false;
    std::vector<std::string> statements;
    jw::StatementStream::Subscription listen;
    QProgressBar* progress = nullptr;
    std::vector<int> progressValues;
};

TEST_F(Updater, WithoutInternetOnlySaysSo) {
    setPatchUrl(http.url("/new.bin"));
    online = false;
    updateNow();
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{kOffline}));
    EXPECT_TRUE(statements.empty()) << statements.front();
    EXPECT_TRUE(http.requests.empty());
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(windowOpen());
}

TEST_F(Updater, NoToTheQuestionDoesNothing) {
    setPatchUrl(http.url("/new.bin"));
    http.answer("/new.bin", Answer::Ok("#!/bin/sh\n"));
    messages.QueueAnswers({jw::MsgResult::No});
    updateNow();
    ASSERT_EQ(messages.messages().size(), 1u);
    const jw::MessageRequest& q = messages.messages()[0];
    EXPECT_EQ(q.text, kConfirm);
    EXPECT_EQ(jw::ButtonsOf(q), jw::MsgButtonsYesNo);
    EXPECT_TRUE(statements.empty());
    EXPECT_TRUE(http.requests.empty());
    EXPECT_TRUE(downloads().empty());
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(windowOpen());
}

// No row for the program, or a url that is NULL, empty or blanks only: "Invalid Upgrade URL" after
// the question, nothing requested.
TEST_F(Updater, WithoutAnAddressSaysInvalidUpgradeUrl) {
    const struct {
        const char* name;
        std::optional<std::string> row;   // nullopt: no row
    } cases[] = {{"no row", std::nullopt}, {"NULL", "NULL"}, {"empty", "''"}, {"blanks", "'   '"},
                 {"tab and line break", "'\\t\\r\\n '"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.exec("delete from patch");
        // Another program's row is not this program's.
        db.exec("insert into patch values ('other_program', '" + http.url("/new.bin") + "')");
        if (c.row) db.exec("insert into patch values ('" + ProgramFileName() + "', " + *c.row + ")");
        messages.clear();
        updateNow();
        ASSERT_EQ(messages.texts(), (std::vector<std::string>{kConfirm, "Invalid Upgrade URL"}));
        EXPECT_EQ(messages.messages()[1].kind, jw::MsgKind::Error);
        ASSERT_EQ(statements.size(), 1u);
        EXPECT_EQ(statements[0], "select url from patch where filename='" + ProgramFileName() + "'");
    }
    EXPECT_TRUE(http.requests.empty());
    EXPECT_TRUE(downloads().empty());
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(windowOpen());
}

// A download that fails shows the error; it writes nothing (an earlier download stays as it was),
// starts nothing and leaves the program open.
TEST_F(Updater, AFailedDownloadShowsTheErrorAndKeepsTheProgramOpen) {
    const struct {
        const char* name;
        Answer answer;
        const char* says;
    } cases[] = {
        {"404", Answer::Status(404, "Not Found", "no such file"), "404"},
        {"500", Answer::Status(500, "Internal Server Error", "oops"), "500"},
        {"short body", Answer::Ok(updatertest::ProgramBody(4000)).cutAfter(1500), "new.bin"},
        {"a web page", Answer::Ok("<html>sorry</html>").typed("text/html"), "text/html"},
        {"dropped before the answer", Answer::Dropped(), "new.bin"},
        {"empty body", Answer::Ok(""), "empty"},
    };
    setPatchUrl(http.url("/new.bin"));
    std::ofstream(work(), std::ios::binary) << "an earlier installer";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http.answer("/new.bin", c.answer);
        http.requests.clear();
        messages.clear();
        updateNow();
        ASSERT_EQ(messages.messages().size(), 2u);
        EXPECT_EQ(messages.messages()[1].kind, jw::MsgKind::Error);
        EXPECT_NE(messages.texts()[1].find(c.says), std::string::npos) << messages.texts()[1];
        // (a connection closed before any answer is asked once more by the HTTP client itself)
        EXPECT_FALSE(http.requests.empty());
        for (const std::string& r : http.requests) EXPECT_EQ(r, "/new.bin");
        EXPECT_EQ(downloads(), (std::vector<std::string>{kUpdateFileName}));
        EXPECT_EQ(ReadFile(work()), "an earlier installer");
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(closeCalls, 0);
        EXPECT_TRUE(windowOpen());
        EXPECT_FALSE(progress->isVisible());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// 1 MB with its length: the progress bar goes from 0 to 1,048,576 of 1,048,576, the file is the
// body (replacing an earlier download), the user's own executable, started once, then the program
// closes.
TEST_F(Updater, DownloadsStartsAndCloses) {
    const QByteArray body = updatertest::ProgramBody(1048576);
    http.answer("/releases/jabwell-new.run", Answer::Ok(body));
    setPatchUrl(http.url("/releases/jabwell-new.run"));
    std::ofstream(work(), std::ios::binary) << "an earlier installer";
    updateNow();

    EXPECT_EQ(messages.texts(), (std::vector<std::string>{kConfirm}));
    EXPECT_EQ(http.requests, (std::vector<std::string>{"/releases/jabwell-new.run"}));
    EXPECT_EQ(progress->maximum(), 1048576);
    EXPECT_EQ(progress->value(), 1048576);
    ASSERT_FALSE(progressValues.empty());
    EXPECT_EQ(progressValues.front(), 0);
    EXPECT_TRUE(std::is_sorted(progressValues.begin(), progressValues.end()));

    ASSERT_EQ(started, (std::vector<std::string>{work().string()}));
    EXPECT_EQ(work().parent_path(), sandbox.root / "tmp");
    EXPECT_TRUE(startedBody == body.toStdString()) << "the started file is not the body";
    EXPECT_EQ(startedMode, fs::perms::owner_all);
    EXPECT_FALSE(closedBeforeStart);
    EXPECT_EQ(closeCalls, 1);
    EXPECT_TRUE(closeAfterStart);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(ReadFile(work()) == body.toStdString());
    EXPECT_EQ(downloads(), (std::vector<std::string>{kUpdateFileName}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// An installer that cannot be started is said, and the program stays open: closing it would leave
// the workstation with neither version running.
TEST_F(Updater, AnInstallerThatDoesNotStartKeepsTheProgramOpen) {
    http.answer("/new.bin", Answer::Ok("#!/bin/sh\n"));
    setPatchUrl(http.url("/new.bin"));
    startResult = false;
    updateNow();
    ASSERT_EQ(messages.messages().size(), 2u);
    EXPECT_EQ(messages.messages()[1].kind, jw::MsgKind::Error);
    EXPECT_NE(messages.texts()[1].find(kUpdateFileName), std::string::npos) << messages.texts()[1];
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(closeCalls, 0);
    EXPECT_TRUE(windowOpen());
}

// The real starter: the downloaded script runs by itself, detached from the program.
TEST_F(Updater, TheDefaultStarterRunsTheDownloadedFile) {
    const fs::path mark = sandbox.root / "installer-ran";
    http.answer("/new.sh", Answer::Ok(QByteArray::fromStdString("#!/bin/sh\necho ran > '" + mark.string() + "'\n")));
    setPatchUrl(http.url("/new.sh"));
    UpdaterHooks h = CurrentUpdaterHooks();
    h.startProgram = nullptr;   // the default
    SetUpdaterHooks(h);
    updateNow();
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{kConfirm}));
    EXPECT_TRUE(entrytest::WaitUntil([&] { return fs::exists(mark) && ReadFile(mark) == "ran\n"; }, 5000));
    EXPECT_EQ(closeCalls, 1);
}

// A part file that a killed download left in the temporary folder is gone once the program has
// started again; files that only look alike stay.
class UpdaterStart : public savetest::EntryWindow {};

TEST_F(UpdaterStart, TheNextStartRemovesAKilledDownloadsPartFile) {
    const fs::path tmp = sandbox.root / "tmp";
    fs::create_directories(tmp);
    const std::string part = std::string(kUpdateFileName) + ".part-Ab12Cd";
    const std::string other = std::string(kUpdateFileName) + ".partial";
    std::ofstream(tmp / part) << "half an installer";
    std::ofstream(tmp / other) << "kept";
    open();
    EXPECT_EQ(fs::path(GetTempFolder()), tmp / "");
    EXPECT_FALSE(fs::exists(tmp / part));
    EXPECT_TRUE(fs::exists(tmp / other));
}

}  // namespace

// The updater's window-free part: the `patch` lookup with hostile names, and DownloadUpdate against
// the loopback server (redirects, a stalled transfer, addresses that are not http).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "entry/start_u_update.h"
#include "tests/support/testdb/module.h"
#include "tests/ui/updater/loopback_http.h"

namespace {

namespace fs = std::filesystem;
using updatertest::Answer;
using updatertest::LoopbackHttp;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lookup finds exactly the row of the name, whatever the name holds.
TEST(PatchLookup, TheNameIsEscaped) {
    jw::test::ConnectedModule m;
    m.db.exec("create table patch (filename varchar(250) not null, url varchar(250) null)");
    m.db.exec("insert into patch values ('jabwell', 'http://a/plain'), ('jab\\'well\"x\\\\y^^', 'http://a/quoted'), "
              "('x', ' http://a/blanks  ')");
    const struct {
        const char* name;
        const char* url;
    } cases[] = {
        {"jabwell", "http://a/plain"},
        {"jab'well\"x\\y^^", "http://a/quoted"},
        {"x' or '1'='1", ""},
        {"x\" or \"1\"=\"1", ""},
        {"x", " http://a/blanks  "},   // as stored
        {"nothing", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PatchUrl(c.name), c.url) << c.name;
    EXPECT_FALSE(ProgramFileName().empty());
    EXPECT_EQ(ProgramFileName().find('/'), std::string::npos);
}

class Download : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "jw-download-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        folder = tmpl + "/";
    }
    void TearDown() override { fs::remove_all(folder); }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    LoopbackHttp http;
    std::string folder;
};

TEST_F(Download, FollowsARedirectAndAsksForTheBodyAsIs) {
    http.answer("/old", Answer::Redirect("/new"));
    http.answer("/new", Answer::Ok("the installer"));
    std::vector<std::int64_t> begins, works;
    UpdateProgress p{[&](std::int64_t m) { begins.push_back(m); }, [&](std::int64_t c) { works.push_back(c); }};
    const std::string path = DownloadUpdate(http.url("/old"), folder, "update.bin", p);
    EXPECT_EQ(path, folder + "update.bin");
    EXPECT_EQ(ReadFile(path), "the installer");
    EXPECT_EQ(http.requests, (std::vector<std::string>{"/old", "/new"}));
    EXPECT_EQ(http.acceptEncodings.back(), "identity");
    EXPECT_EQ(begins, (std::vector<std::int64_t>{13}));
    ASSERT_FALSE(works.empty());
    EXPECT_EQ(works.back(), 13);
    EXPECT_EQ(files(), (std::vector<std::string>{"update.bin"}));
}

// Without a Content-Length the body ends with the connection.
TEST_F(Download, WithoutALengthTheBodyEndsWithTheConnection) {
    http.answer("/new", Answer::Ok(updatertest::PatternBody(70000)).withoutLength());
    std::vector<std::int64_t> works;
    UpdateProgress p{nullptr, [&](std::int64_t c) { works.push_back(c); }};
    const std::string path = DownloadUpdate(http.url("/new"), folder, "update.bin", p);
    EXPECT_EQ(ReadFile(path), updatertest::PatternBody(70000).toStdString());
    ASSERT_FALSE(works.empty());
    EXPECT_EQ(works.back(), 70000);
}

// A transfer that stops sending fails after the idle time; nothing is left behind.
TEST_F(Download, AStalledTransferFails) {
    http.answer("/new", Answer::Ok(updatertest::PatternBody(5000)).cutAfter(1000).stalling());
    try {
        DownloadUpdate(http.url("/new"), folder, "update.bin", {}, 300);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("stopped"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(files().empty());
}

// The application quitting in the middle (the main window closed by hand) ends the download:
// a body without a length that stopped coming is not taken for the whole installer.
TEST_F(Download, QuittingTheApplicationInTheMiddleKeepsNothing) {
    http.answer("/new", Answer::Ok(updatertest::PatternBody(5000)).withoutLength().cutAfter(1000).stalling());
    std::string error = "no error";
    // The download runs as a handler of the application's loop, as in the program; the
    // application is told to quit while the body is still coming.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
        try {
            DownloadUpdate(http.url("/new"), folder, "update.bin", {}, 5000);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    });
    QCoreApplication::exec();
    EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
    EXPECT_EQ(http.requests, (std::vector<std::string>{"/new"}));
    EXPECT_TRUE(files().empty());
}

// Only http and https are fetched: another address is refused before anything is asked.
TEST_F(Download, OnlyHttpAddressesAreFetched) {
    std::ofstream(folder + "secret") << "local file";
    for (const std::string& url : {"file://" + folder + "secret", std::string("ftp://127.0.0.1/x"),
                                  std::string("not an address"), std::string("http://")}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(DownloadUpdate(url, folder, "update.bin"), std::runtime_error);
    }
    EXPECT_TRUE(http.requests.empty());
    EXPECT_EQ(files(), (std::vector<std::string>{"secret"}));
}

// A folder the file cannot be written into: the error names it, nothing is started.
TEST_F(Download, AFolderThatCannotBeWrittenFails) {
    http.answer("/new", Answer::Ok("the installer"));
    EXPECT_THROW(DownloadUpdate(http.url("/new"), folder + "missing/", "update.bin"), std::runtime_error);
    EXPECT_FALSE(fs::exists(folder + "missing"));
}

// The address is requested as stored, blanks included.
TEST_F(Download, AnAddressWithBlanksIsRequestedAsStored) {
    http.answer("/new", Answer::Ok("plain"));
    EXPECT_THROW(DownloadUpdate(http.url("/new") + "  ", folder, "update.bin"), std::runtime_error);
    EXPECT_THROW(DownloadUpdate(" " + http.url("/new"), folder, "update.bin"), std::runtime_error);
    EXPECT_EQ(http.requests, (std::vector<std::string>{"/new%20%20"}));
    EXPECT_TRUE(files().empty());
}

}  // namespace

// The updater's window-free part: the `patch` lookup with hostile names, and DownloadUpdate against
// the loopback server (what is a whole program, redirects, the limits, part files, memory).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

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
    http.answer("/new", Answer::Ok("#!the installer"));
    std::vector<std::int64_t> begins, works;
    UpdateProgress p{[&](std::int64_t m) { begins.push_back(m); }, [&](std::int64_t c) { works.push_back(c); }};
    const std::string path = DownloadUpdate(http.url("/old"), folder, "update.bin", p);
    EXPECT_EQ(path, folder + "update.bin");
    EXPECT_EQ(ReadFile(path), "#!the installer");
    EXPECT_EQ(http.requests, (std::vector<std::string>{"/old", "/new"}));
    EXPECT_EQ(http.acceptEncodings.back(), "identity");
    EXPECT_EQ(begins, (std::vector<std::int64_t>{15}));
    ASSERT_FALSE(works.empty());
    EXPECT_EQ(works.back(), 15);
    EXPECT_EQ(files(), (std::vector<std::string>{"update.bin"}));
}

// Whole programs: a body whose length is known (Content-Length, or chunks up to the last one)
// and that starts as a program does.
TEST_F(Download, StoresAWholeProgram) {
    const QByteArray elf = updatertest::ProgramBody(70000);
    const QByteArray script = "#!/bin/sh\necho new version\n";
    const struct {
        const char* name;
        Answer answer;
        QByteArray body;
    } cases[] = {
        {"with its length", Answer::Ok(elf), elf},
        {"in chunks", Answer::Ok(elf).inChunks(), elf},
        {"a script in chunks", Answer::Ok(script).inChunks(), script},
        {"typed as a program", Answer::Ok(script).typed("application/x-executable"), script},
        {"length written with blanks", Answer::Ok(script).lengthAs("  " + QByteArray::number(script.size()) + " "), script},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http.answer("/new", c.answer);
        std::int64_t last = 0;
        const std::string path =
            DownloadUpdate(http.url("/new"), folder, "update.bin", {nullptr, [&](std::int64_t n) { last = n; }});
        EXPECT_TRUE(ReadFile(path) == c.body.toStdString());
        EXPECT_EQ(last, c.body.size());
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
        EXPECT_EQ(files(), (std::vector<std::string>{"update.bin"}));
    }
}

// Anything that is not known to be a whole program is refused, and nothing is left behind: the
// earlier download stays as it was.
TEST_F(Download, RefusesWhatIsNotAWholeProgram) {
    const QByteArray elf = updatertest::ProgramBody(5000);
    const struct {
        const char* name;
        Answer answer;
        const char* says;
    } cases[] = {
        {"ended by the close", Answer::Ok(elf).withoutLength(), "no length"},
        {"chunks cut before the last one", Answer::Ok(elf).inChunks().cutAfter(2500), "last chunk"},
        {"shorter than its length", Answer::Ok(elf).cutAfter(4000), "ended after 4000 of 5000 bytes"},
        {"longer than its length", [&] { Answer a = Answer::Ok(elf); a.length = 3000; return a; }(), "longer than"},
        {"length not a number", Answer::Ok(elf).lengthAs("5k"), "Content-Length '5k' cannot be read"},
        {"negative length", Answer::Ok(elf).lengthAs("-5000"), "cannot be read"},
        {"length given as a list", Answer::Ok(elf).lengthAs("5000, 5000"), "cannot be read"},
        {"length given twice", Answer::Ok(elf).header("Content-Length: 5000"), "more than one Content-Length"},
        {"length twice, differing", Answer::Ok(elf).header("content-length: 10"), "more than one Content-Length"},
        {"chunks and a length", Answer::Ok(elf).inChunks().header("Content-Length: 5000"), "both"},
        {"another coding", Answer::Ok(elf).header("Transfer-Encoding: gzip").withoutLength(), "not supported"},
        {"a web page", Answer::Ok("#!<html></html>").typed("text/html"), "text/html"},
        {"a web page with a charset", Answer::Ok(elf).typed("Text/HTML; charset=utf-8"), "text/html"},
        {"not a program", Answer::Ok(updatertest::PatternBody(5000)), "not a program"},
        {"an html body", Answer::Ok("<!DOCTYPE html><html>"), "not a program"},
        {"one byte of a script", Answer::Ok("#"), "not a program"},
        {"half of ELF's magic", Answer::Ok("\x7f" "E"), "not a program"},
        {"empty", Answer::Ok(""), "empty"},
        {"partial content", Answer::Status(206, "Partial Content", elf), "206"},
        {"not found", Answer::Status(404, "Not Found", elf), "404"},
        {"dropped before the answer", Answer::Dropped(), "without an answer"},
    };
    std::ofstream(folder + "update.bin", std::ios::binary) << "an earlier installer";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http.answer("/new", c.answer);
        try {
            DownloadUpdate(http.url("/new"), folder, "update.bin");
            ADD_FAILURE() << "stored";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(http.url("/new")), std::string::npos) << e.what();
        }
        EXPECT_EQ(files(), (std::vector<std::string>{"update.bin"}));
        EXPECT_EQ(ReadFile(folder + "update.bin"), "an earlier installer");
    }
}

// Redirects: followed to the same host and scheme (any of the redirect statuses, relative or
// not), never elsewhere, and not without end.
TEST_F(Download, RedirectsStayOnTheSameHostAndScheme) {
    LoopbackHttp other;   // the same host on another port
    http.answer("/new", Answer::Ok("#!/bin/sh\n"));
    other.answer("/there", Answer::Ok("#!/bin/sh\n"));
    const std::string port = std::to_string(http.port());
    const struct {
        const char* name;
        Answer answer;
        const char* says;   // nullptr: followed
    } cases[] = {
        {"301 absolute", Answer::Redirect(QByteArray::fromStdString(http.url("/new")), 301), nullptr},
        {"307 relative", Answer::Redirect("new", 307), nullptr},
        {"308 to another port", Answer::Redirect(QByteArray::fromStdString(other.url("/there")), 308), nullptr},
        {"another host", Answer::Redirect(QByteArray::fromStdString("http://localhost:" + port + "/new")),
         "only the same host and scheme"},
        {"another scheme", Answer::Redirect(QByteArray::fromStdString("https://127.0.0.1:" + port + "/new")),
         "only the same host and scheme"},
        {"a file", Answer::Redirect("file:///etc/passwd"), "only the same host and scheme"},
        {"no address", Answer::Redirect(""), "without one clear address"},
        {"two addresses", Answer::Redirect("/new").header("Location: /new"), "without one clear address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http.answer("/old", c.answer);
        fs::remove(folder + "update.bin");
        try {
            DownloadUpdate(http.url("/old"), folder, "update.bin");
            EXPECT_EQ(c.says, nullptr) << "followed";
            EXPECT_EQ(ReadFile(folder + "update.bin"), "#!/bin/sh\n");
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.says, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_TRUE(files().empty());
        }
    }
    // A chain longer than the cap stops at it.
    for (int i = 0; i < 10; ++i)
        http.answer("/r" + std::to_string(i), Answer::Redirect(QByteArray("/r") + QByteArray::number(i + 1)));
    http.requests.clear();
    DownloadLimits limits;
    limits.maxRedirects = 3;
    try {
        DownloadUpdate(http.url("/r0"), folder, "update.bin", {}, limits);
        ADD_FAILURE() << "followed";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("redirected more than 3 times"), std::string::npos) << e.what();
    }
    EXPECT_EQ(http.requests, (std::vector<std::string>{"/r0", "/r1", "/r2", "/r3"}));
    EXPECT_TRUE(files().empty());
}

// The limits: no data for the stall time (in any request, a redirect's too), a rate below the
// minimum after the grace time (a trickle), the whole time. Each fails in about its own time.
TEST_F(Download, ASlowOrSilentServerIsGivenUp) {
    LoopbackHttp silent;
    silent.answer("/x", Answer::Silent());
    http.answer("/to-silent", Answer::Redirect(QByteArray::fromStdString(silent.url("/x"))));
    http.answer("/stalls", Answer::Ok(updatertest::ProgramBody(5000)).cutAfter(1000).stalling());
    // the answer's head and body, one byte every 500 ms
    http.answer("/trickle", Answer::Ok(updatertest::ProgramBody(100)).trickling(500));
    http.answer("/long", Answer::Ok(updatertest::ProgramBody(400)).trickling(5));

    DownloadLimits quick;
    quick.stallMs = 400;
    quick.minBytesPerSecond = 0;
    DownloadLimits slow;
    slow.stallMs = 3000;
    slow.graceMs = 300;
    slow.rateWindowMs = 500;
    slow.minBytesPerSecond = 100;
    DownloadLimits whole;
    whole.totalMs = 600;
    whole.minBytesPerSecond = 0;
    const struct {
        const char* path;
        DownloadLimits limits;
        const char* says;
        int withinMs;
    } cases[] = {
        {"/stalls", quick, "no data for 400 ms", 1500},
        {"/to-silent", quick, "no data for 400 ms", 1500},
        {"/trickle", slow, "too slow", 2000},
        {"/long", whole, "took longer than 600 ms", 1700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QElapsedTimer clock;
        clock.start();
        try {
            DownloadUpdate(http.url(c.path), folder, "update.bin", {}, c.limits);
            ADD_FAILURE() << "stored";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_LT(clock.elapsed(), c.withinMs);
        EXPECT_TRUE(files().empty());
    }
    EXPECT_EQ(silent.requests, (std::vector<std::string>{"/x"}));
}

// The application quitting in the middle (the main window closed by hand) ends the download:
// a body that stopped coming is not taken for the whole installer.
TEST_F(Download, QuittingTheApplicationInTheMiddleKeepsNothing) {
    http.answer("/new", Answer::Ok(updatertest::ProgramBody(5000)).cutAfter(1000).stalling());
    std::string error = "no error";
    // The download runs as a handler of the application's loop, as in the program; the
    // application is told to quit while the body is still coming.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
        try {
            DownloadLimits limits;
            limits.stallMs = 5000;
            DownloadUpdate(http.url("/new"), folder, "update.bin", {}, limits);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    });
    QCoreApplication::exec();
    EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
    EXPECT_EQ(http.requests, (std::vector<std::string>{"/new"}));
    EXPECT_TRUE(files().empty());
}

// Part files: a download's own is locked while it runs; one left unlocked (its download was
// killed) goes at the next download; other files stay.
TEST_F(Download, StalePartFilesGoAtTheNextDownload) {
    for (const char* name : {"update.bin.part-a1b2c3", "update.bin.part-zzzzzz", "update.bin.part-long123",
                             "other.bin.part-a1b2c3", "update.bin"})
        std::ofstream(folder + name) << "left";
    fs::create_directory(folder + "update.bin.part-dir123");
    // One held by a download that still runs (here: this process, through its own descriptor).
    std::ofstream(folder + "update.bin.part-held00") << "running";
    const int held = ::open((folder + "update.bin.part-held00").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    http.answer("/new", Answer::Ok("#!/bin/sh\n"));
    DownloadUpdate(http.url("/new"), folder, "update.bin");
    EXPECT_EQ(files(), (std::vector<std::string>{"other.bin.part-a1b2c3", "update.bin", "update.bin.part-dir123",
                                                 "update.bin.part-held00", "update.bin.part-long123"}));
    ::close(held);
    EXPECT_EQ(RemoveStaleUpdateParts(folder, "update.bin"), 1);
    EXPECT_EQ(RemoveStaleUpdateParts(folder, "update.bin"), 0);
    EXPECT_FALSE(fs::exists(folder + "update.bin.part-held00"));
}

// Runs the download in a process of its own and waits (serving the loopback server meanwhile)
// until `until` holds or the process ends.
struct Child {
    QProcess process;
    QByteArray out;
    Child(const std::string& url, const std::string& folder) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { out += process.readAllStandardOutput(); });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer holds up to 256 MB of freed blocks back to catch their use: memory the
        // download does not keep, which would count in its peak.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString options = env.value("ASAN_OPTIONS");
        env.insert("ASAN_OPTIONS", options + (options.isEmpty() ? "" : ":") + "quarantine_size_mb=4");
        process.setProcessEnvironment(env);
#endif
        process.start(JW_DOWNLOAD_CHILD, {QString::fromStdString(url), QString::fromStdString(folder), "update.bin"});
    }
    bool waitFor(const std::function<bool()>& until, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (until()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return until();
    }
    bool ended() const { return process.state() == QProcess::NotRunning; }
};

// A download killed in the middle leaves its part file, unlocked; the next start removes it,
// while a running download's part file is never taken.
TEST_F(Download, AKilledDownloadsPartFileGoesAtTheNextStart) {
    http.answer("/new", Answer::Ok(updatertest::ProgramBody(100000)).cutAfter(50000).stalling());
    Child child(http.url("/new"), folder);
    ASSERT_TRUE(child.waitFor([&] { return child.out.contains("receiving") || child.ended(); }, 10000)) << child.out.toStdString();
    ASSERT_FALSE(child.ended()) << child.out.toStdString();
    ASSERT_EQ(files().size(), 1u);
    const std::string part = files()[0];
    EXPECT_EQ(part.rfind("update.bin.part-", 0), 0u) << part;
    EXPECT_EQ(RemoveStaleUpdateParts(folder, "update.bin"), 0);   // still being written
    child.process.kill();
    ASSERT_TRUE(child.waitFor([&] { return child.ended(); }, 5000));
    EXPECT_EQ(files(), (std::vector<std::string>{part}));
    EXPECT_EQ(RemoveStaleUpdateParts(folder, "update.bin"), 1);
    EXPECT_TRUE(files().empty());
}

// 300 MB go to the file as they come: the downloading process's peak memory stays far below the
// body's size.
TEST_F(Download, ALargeDownloadIsStreamedToTheFile) {
    constexpr qint64 size = 300ll * 1024 * 1024;
    http.answer("/big", Answer::Stream(size));
    Child child(http.url("/big"), folder);
    ASSERT_TRUE(child.waitFor([&] { return child.ended(); }, 90000));
    ASSERT_EQ(child.process.exitCode(), 0) << child.out.toStdString();
    const QByteArray line = child.out.mid(child.out.indexOf("peak-kb ") + 8).trimmed();
    const long peakKb = line.toLong();
    std::printf("peak resident memory of a %lld MB download: %ld kB\n", size >> 20, peakKb);
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 64 * 1024);
    const std::string path = folder + "update.bin";
    ASSERT_EQ(qint64(fs::file_size(path)), size);
    std::ifstream in(path, std::ios::binary);
    for (qint64 at : {qint64(0), qint64(3), qint64(4), size / 3, size / 2 + 12345, size - 1}) {
        in.seekg(at);
        EXPECT_EQ(char(in.get()), updatertest::StreamByte(at)) << at;
    }
    fs::remove(path);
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

// Start-up to a ready window: the demo's visit on a local server, the sibling tool absent.
//
//   BM_WindowStartupToReady   in this process: window created and shown, the chain (wait tick,
//                             INI files, connection, login, Timer1, Timer_start) run to its end;
//                             "statements" the statements of the main and counter sessions.
//   BM_ProgramStartupToReady  the jabwell program itself, started per iteration with
//                             JW_QUIT_WHEN_READY; "own_ms" is its own measure from main() to the
//                             ready window, "cpu_ms" the processor time it used, the iteration time
//                             the whole run including exec and exit.
// Both include the chain's fixed timer waits (first poll after 300 ms, Timer1 and Timer_start
// 100 ms each), reported as "timer_wait_ms".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "connection/ui/DebugU.h"
#include "entry/start_u.h"
#include "platform/core/messages.h"
#include "tests/support/testdb/testdb.h"

namespace fs = std::filesystem;

namespace {

constexpr double kTimerWaitMs = 300 + 100 + 100;
const char* const kDemoVN = "640629090000";

// The demo database and private folders for the program, made once.
struct DemoSetup {
    std::unique_ptr<jw::test::TestDatabase> db;
    fs::path root;

    DemoSetup() {
        db = std::make_unique<jw::test::TestDatabase>();
        std::ifstream in(jw::test::FixturePath("demo.sql"));
        std::stringstream ss;
        ss << in.rdbuf();
        db->exec("SET @computer = '" + GetComputerNameText() + "'");
        db->execScript(ss.str());
        std::string tmpl = (fs::temp_directory_path() / "jw-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        for (const char* d : {"xdg", "tmp", "config", "bin"}) fs::create_directories(root / d);
        chmod((root / "tmp").c_str(), 0700);
        auto p = db->params();
        std::ofstream(root / "xdg" / "Kalvex-WIN32.INI")
            << "[SECURITY]\nDB_SERVER=" << p.host << "\nUSERNAME=" << p.user << "\nDB_NAME=" << db->name() << "\n";
        std::ofstream(root / "tmp" / "RovoDLL.ini") << "[BEGIN]\nPASSWORD=" << p.password << "\n";
        setenv("XDG_CONFIG_DIRS", (root / "xdg").c_str(), 1);
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        // No sibling tool on this PATH.
        setenv("PATH", "/usr/bin:/bin", 1);
    }
    ~DemoSetup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

DemoSetup& setup() {
    static DemoSetup s;
    return s;
}

void BM_WindowStartupToReady(benchmark::State& state) {
    setup();
    jw::MessageCapture messages;
    std::uint64_t statements = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        bool done = false;
        {
            Tstart_f window(QStringList{"jabwell", kDemoVN});
            statements = 0;
            auto counting = DSDM->DSDBMonitor.add([&statements](const jw::StatementEvent&) { ++statements; });
            QObject::connect(&window, &Tstart_f::startupFinished, [&] { done = true; });
            QEventLoop loop;
            QObject::connect(&window, &Tstart_f::startupFinished, &loop, &QEventLoop::quit);
            QObject::connect(&window, &Tstart_f::startupStopped, &loop, &QEventLoop::quit);
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            window.show();
            loop.exec();
            state.SetIterationTime(t.nsecsElapsed() / 1e9);
        }
        ResetDSDM();
        if (!done) {
            state.SkipWithError("the window did not get ready");
            break;
        }
    }
    if (!messages.texts().empty()) state.SkipWithError(("message: " + messages.texts().front()).c_str());
    state.counters["timer_wait_ms"] = kTimerWaitMs;
    state.counters["statements"] = double(statements);
}
BENCHMARK(BM_WindowStartupToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ProgramStartupToReady(benchmark::State& state) {
    setup();
    double ownTotal = 0, cpuTotal = 0;
    int runs = 0;
    auto childCpuMs = [] {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    for (auto _ : state) {
        double cpu0 = childCpuMs();
        QElapsedTimer t;
        t.start();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("JW_QUIT_WHEN_READY", "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(JABWELL_PROGRAM, {kDemoVN});
        if (!p.waitForFinished(15000) || p.exitCode() != 0) {
            state.SkipWithError(("the program did not get ready: " + p.readAllStandardError().toStdString()).c_str());
            break;
        }
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        // "ready 612.3 ms"
        QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        ownTotal += out.section(' ', 1, 1).toDouble();
        cpuTotal += childCpuMs() - cpu0;
        ++runs;
    }
    if (runs) {
        state.counters["own_ms"] = ownTotal / runs;
        state.counters["cpu_ms"] = cpuTotal / runs;
    }
    state.counters["timer_wait_ms"] = kTimerWaitMs;
}
BENCHMARK(BM_ProgramStartupToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

QtMessageHandler previousHandler = nullptr;

// The offscreen platform says this of every window; it tells nothing here.
void quietHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (msg.contains("does not support propagateSizeHints")) return;
    if (previousHandler) previousHandler(type, ctx, msg);
}

int main(int argc, char** argv) {
    previousHandler = qInstallMessageHandler(quietHandler);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Jabwell");
    QApplication::setQuitOnLastWindowClosed(false);
    InstallConnectionUiHooks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#pragma once
// Private folders for one test run of the window: the common application data folder
// (XDG_CONFIG_DIRS), the temporary folder (TMPDIR), the user's configuration folder
// (XDG_CONFIG_HOME) and a bin folder put first on PATH. Restores the environment afterwards.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace entrytest {

namespace fs = std::filesystem;

class Sandbox {
public:
    Sandbox() {
        std::string tmpl = (fs::temp_directory_path() / "jw-entry-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        for (const char* d : {"xdg", "tmp", "config", "bin"}) fs::create_directories(root / d);
        chmod((root / "tmp").c_str(), 0700);
        setEnv("XDG_CONFIG_DIRS", (root / "xdg").string() + ":/etc/xdg");
        setEnv("TMPDIR", (root / "tmp").string());
        setEnv("XDG_CONFIG_HOME", (root / "config").string());
        const char* path = std::getenv("PATH");
        setEnv("PATH", (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    ~Sandbox() {
        for (auto& [name, old] : saved_) {
            if (old) setenv(name.c_str(), old->c_str(), 1);
            else unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    void writeKalvexIni(const std::string& body) { write(root / "xdg" / "Kalvex-WIN32.INI", body); }
    void writeRovoIni(const std::string& body) { write(root / "tmp" / "RovoDLL.ini", body); }
    void writeAppLoginIni(const std::string& body) { write(root / "tmp" / "AppLogin.INI", body); }
    fs::path formStorageFile() const { return root / "config" / "jabwell" / "JabwellForm.ini"; }

    // A sibling tool on PATH that runs for the given time.
    void installRovo(const std::string& seconds) {
        fs::path p = root / "bin" / "Rovo.exe";
        write(p, "#!/bin/sh\nsleep " + seconds + "\n");
        fs::permissions(p, fs::perms::owner_all);
    }

    fs::path root;

private:
    void setEnv(const std::string& name, const std::string& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Runs the event loop until the condition holds; false when the time ran out.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for a while.
inline void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

}  // namespace entrytest

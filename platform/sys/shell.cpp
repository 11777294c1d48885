/*
 * Finds programs on PATH and starts them in two ways. StartDetached forks twice so the program
 * keeps no parent in this process. SpawnProgram keeps it as a child that WaitProgram must reap.
 * ShellOpen chooses between running a program and handing a file or URL to xdg-open. Both starters
 * resolve the name with FindProgram first and build a null-terminated argument vector whose first
 * entry is the resolved path.
 */
#include "platform/sys/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/core/strings.h"

extern char** environ;

namespace jw {
namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // Needs a regular file the caller may execute; a folder with the execute bit is refused.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The pointers point into path and args, so both must stay alive and unchanged until the vector
// has been used.
std::vector<char*> makeArgv(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> words;
    std::string cur;
    bool inWord = false, quoted = false;
    for (char c : text) {
        // A quote toggles quoting and starts a word even when nothing follows, so "" yields an
        // empty word; a"b c"d gives the single word ab cd.
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (inWord) words.push_back(std::move(cur));
            cur.clear();
            inWord = false;
        } else {
            cur += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(cur));
    return words;
}

std::string FindProgram(std::string_view file) {
    if (file.empty()) return {};
    std::string f(file);
    if (f.find('/') != std::string::npos) return isExecutableFile(f) ? f : std::string();
    const char* path = std::getenv("PATH");
    // Without PATH a default list is searched. An empty entry means the current folder, so
    // PATH=":/usr/bin" tries ./name first.
    for (const std::string& dir : SplitString(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + f;
        if (isExecutableFile(candidate)) return candidate;
    }
    return {};
}

bool StartDetached(std::string_view file, const std::vector<std::string>& args, const std::string& workDir) {
    std::string path = FindProgram(file);
    if (path.empty()) return false;
    std::vector<char*> argv = makeArgv(path, args);
    int pipefd[2];
    // The pipe carries the grandchild's error number back. O_CLOEXEC makes a successful execve
    // close it, so the parent reads end-of-file.
    if (pipe2(pipefd, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        setsid();
        pid_t grand = fork();
        // The first child exits at once (0 when the second fork worked) so the parent can reap it
        // straight away; the grandchild, in its new session, has no parent here.
        if (grand != 0) _exit(grand < 0 ? 1 : 0);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
            int err = errno;
            (void)!write(pipefd[1], &err, sizeof err);
            _exit(127);
        }
        // Standard input is taken from /dev/null; the output streams stay shared with this
        // process.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        execve(path.c_str(), argv.data(), environ);
        int err = errno;
        (void)!write(pipefd[1], &err, sizeof err);
        _exit(127);
    }
    close(pipefd[1]);
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // The pipe closes on a successful exec (close-on-exec); an error number arrives otherwise.
    int err = 0;
    ssize_t n;
    while ((n = read(pipefd[0], &err, sizeof err)) < 0 && errno == EINTR) {}
    close(pipefd[0]);
    // Success needs the first child to have exited with 0 and the pipe to have closed with no
    // data; an arrived error number means chdir or execve failed in the grandchild.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

pid_t SpawnProgram(std::string_view file, const std::vector<std::string>& args, const std::string& workDir) {
    std::string path = FindProgram(file);
    if (path.empty()) return 0;
    std::vector<char*> argv = makeArgv(path, args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // This glibc extension makes the child change to workDir before the exec.
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno; any failure becomes 0.
    return rc == 0 ? pid : 0;
}

int WaitProgram(pid_t pid, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // A negative timeout blocks in waitpid; otherwise it polls with WNOHANG every 5 ms until
        // the deadline.
        pid_t r = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        // A child ended by a signal gives 128 plus the signal number, so signal 9 gives 137.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // EINTR loops again; any other error, such as a pid that is not our child, gives -2.
        if (r < 0 && errno != EINTR) return -2;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return -1;
        if (timeoutMs >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

pid_t ShellOpen(std::string_view file, std::string_view parameters, const std::string& workDir) {
    std::string f(file);
    // A runnable program wins over a file of the same name; its parameters are split into words
    // with SplitCommandLine.
    if (!FindProgram(f).empty()) return SpawnProgram(f, SplitCommandLine(parameters), workDir);
    struct stat st {};
    // Text holding "://" or starting with mailto: counts as a URL; anything else must exist on
    // disk to go to xdg-open.
    bool isUrl = f.find("://") != std::string::npos || StartsText("mailto:", f);
    if (isUrl || (!f.empty() && stat(f.c_str(), &st) == 0))
        return SpawnProgram("xdg-open", {f}, workDir);
    return 0;
}

}  // namespace jw

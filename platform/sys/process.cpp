/*
 * Builds the process table by walking the numeric folders of /proc and reading each one's stat,
 * exe link, cmdline and comm files. readFile and processState serve that walk.
 * IsProcessRunningByName lists the table afresh on each call and matches a name against it. A
 * process that ends during the walk reads as "" or '?' and is either skipped or keeps empty
 * fields.
 */
#include "platform/sys/process.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/core/strings.h"

namespace jw {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives "", which callers treat as an ended process or an empty
    // field.
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string baseName(std::string_view path) {
    auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The state letter follows the last ')' of /proc/<pid>/stat (the name itself may hold ')').
char processState(const std::string& dir) {
    std::string stat = readFile(dir + "/stat");
    // "42 (my) app) S 1 ..." gives the ')' before " S", so stat[close + 2] is 'S'; text too short
    // for a letter after it gives '?'.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return '?';
    return stat[close + 2];
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> out;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return out;
    while (dirent* e = readdir(proc.get())) {
        const char* n = e->d_name;
        // Only names made wholly of digits are process folders; "self", "sys" and the like are
        // skipped.
        if (!*n || !std::isdigit(static_cast<unsigned char>(*n))) continue;
        bool digits = true;
        for (const char* p = n; *p; ++p) digits = digits && std::isdigit(static_cast<unsigned char>(*p));
        if (!digits) continue;
        std::string dir = std::string("/proc/") + n;
        char state = processState(dir);
        if (state == '?' || state == 'Z' || state == 'X') continue;  // gone, or ended and unreaped
        ProcessEntry pe;
        pe.pid = static_cast<pid_t>(std::strtol(n, nullptr, 10));
        char buf[4096];
        // readlink does not terminate the text, so its returned length is used.
        ssize_t len = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
        if (len > 0) {
            pe.exePath.assign(buf, static_cast<size_t>(len));
            const std::string deleted = " (deleted)";
            // A path ending in " (deleted)" has that suffix cut off, leaving the path the process
            // was started from.
            if (pe.exePath.size() > deleted.size() &&
                pe.exePath.compare(pe.exePath.size() - deleted.size(), deleted.size(), deleted) == 0)
                pe.exePath.resize(pe.exePath.size() - deleted.size());
        }
        std::string cmdline = readFile(dir + "/cmdline");
        // cmdline holds the arguments separated by NUL bytes; the text up to the first NUL is
        // argv[0], and with no NUL the whole text is taken.
        pe.argv0 = cmdline.substr(0, cmdline.find('\0'));
        pe.comm = readFile(dir + "/comm");
        while (!pe.comm.empty() && (pe.comm.back() == '\n' || pe.comm.back() == '\r')) pe.comm.pop_back();
        out.push_back(std::move(pe));
    }
    return out;
}

bool IsProcessRunningByName(std::string_view name) {
    if (name.empty()) return false;
    // Both sides are upper-cased, so the comparison ignores case.
    const std::string want = UpperCase(name);
    // The kernel keeps only the first 15 bytes of a name.
    const std::string wantComm = want.substr(0, 15);
    for (const ProcessEntry& p : ListProcesses()) {
        for (const std::string* path : {&p.exePath, &p.argv0}) {
            if (path->empty()) continue;
            if (UpperCase(baseName(*path)) == want || UpperCase(*path) == want) return true;
        }
        // The short name counts only when the wanted name fits in 15 bytes, or when the exe path
        // is empty; "averylongprogramname" matches comm "AVERYLONGPROGRA" only for a process whose
        // exe link could not be read.
        if (!p.comm.empty() && UpperCase(p.comm) == wantComm &&
            (want.size() <= 15 || p.exePath.empty())) return true;
    }
    return false;
}

}  // namespace jw

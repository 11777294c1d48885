#pragma once
// The process table, read from /proc.
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace jw {

struct ProcessEntry {
    pid_t pid = 0;
    std::string exePath;    // target of /proc/<pid>/exe ("" when not readable)
    std::string argv0;      // first word of the command line
    std::string comm;       // kernel's short name (at most 15 bytes)
};

// Every live process the caller can see; zombies (ended, not yet reaped) are left out.
std::vector<ProcessEntry> ListProcesses();

// True when a live process runs an executable of that name. Compared case-insensitively with the
// file-name part of the executable and of argv[0], then with the whole path, then with the
// kernel's short name (which is also what a script started by name carries).
bool IsProcessRunningByName(std::string_view name);

}  // namespace jw

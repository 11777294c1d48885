#pragma once
// Starting programs and opening documents, the way the Windows shell did for the program.
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace jw {

// Splits a command line into words at blanks; double quotes group blanks into a word and are removed.
std::vector<std::string> SplitCommandLine(std::string_view text);

// The full path of a program: a name with a '/' is taken as a path; a bare name is searched in
// PATH. "" when there is no executable file of that name.
std::string FindProgram(std::string_view file);

// Starts a program without waiting and without keeping a child: it is reparented to init, so
// no unreaped process stays behind. false when the program is not found or cannot be started.
bool StartDetached(std::string_view file, const std::vector<std::string>& args = {},
                   const std::string& workDir = {});

// Starts a program as our child and returns its pid (0 on failure); the caller owns it and must
// reap it with WaitProgram.
pid_t SpawnProgram(std::string_view file, const std::vector<std::string>& args = {},
                   const std::string& workDir = {});
// Waits up to timeoutMs (negative: without limit) for a child started by SpawnProgram. Returns
// its exit status, -1 when it has not ended in time (it keeps running), -2 when it was not our child.
int WaitProgram(pid_t pid, int timeoutMs);

// The shell's "open": a program (found by FindProgram) is started with the parameters; an existing
// file, folder or a URL is handed to xdg-open. Returns the pid of the started child (owned by the
// caller, see WaitProgram), 0 when nothing could be started.
pid_t ShellOpen(std::string_view file, std::string_view parameters = {}, const std::string& workDir = {});

}  // namespace jw

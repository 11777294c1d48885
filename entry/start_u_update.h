#pragma once
// The self-updater of the main window (Tstart_f::update_now): the address of the newer version
// comes from table `patch` by the program's file name; the installer is downloaded into the
// private temporary folder, started, and the program closes.
//
// This header holds the window-free part (the lookup and the download) and the hooks the window's
// part goes through to test the connection, start the installer and close the program.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class Tstart_f;

// The work file of the download, in GetTempFolder().
inline constexpr const char* kUpdateFileName = "Tarnwick_for_Kalvex_update.exe";

// The file name of the running program, without its folder.
std::string ProgramFileName();

// The `url` of table `patch` for a program file name, as stored (blanks kept); "" when there is no
// row or the url is NULL. The name is escaped in the statement.
std::string PatchUrl(std::string_view programFile);

// The progress of a download's reading, for the progress bar.
struct UpdateProgress {
    std::function<void(std::int64_t max)> workBegin;   // the answer's length (0 when not given)
    std::function<void(std::int64_t count)> work;      // bytes received so far
};

// Fetches `url` (http or https, as given) and stores the body as `folder` + `fileName`, readable
// and executable by the user only, replacing a file of that name. The body is stored only after a
// 2xx answer whose whole body arrived (as long as its Content-Length says); it goes into a new file
// that replaces the old one by a rename, so a failed download leaves nothing behind and never
// changes an earlier file. Raises std::runtime_error with the reason for an HTTP error status, a
// short or empty body, a lost connection, no data for `idleTimeoutMs`, an address that is not http
// or https, or a file that cannot be written. Runs a local event loop without user input (the
// window repaints, clicks and keys wait). Returns the stored file's path.
std::string DownloadUpdate(const std::string& url, const std::string& folder, const std::string& fileName,
                           const UpdateProgress& progress = {}, int idleTimeoutMs = 30000);

// What update_now asks of the world; tests replace them.
struct UpdaterHooks {
    std::function<bool()> internetConnected;                     // default: IsInternetConnected
    std::function<bool(const std::string& file)> startProgram;   // default: starts it detached
    std::function<void(Tstart_f& window)> closeProgram;          // default: the Close button's handler
    int idleTimeoutMs = 30000;                                   // a download without data this long fails
};
// Installs hooks (empty members take the defaults); returns the previous ones.
UpdaterHooks SetUpdaterHooks(UpdaterHooks hooks);
// The defaults again (for tests).
void ResetUpdaterHooks();
// The hooks in force, defaults filled in.
const UpdaterHooks& CurrentUpdaterHooks();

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

// How long and how slowly a download may go before it is given up. Every request of it counts,
// redirects included.
struct DownloadLimits {
    int stallMs = 30000;                   // no byte for this long fails
    int totalMs = 30 * 60 * 1000;          // the whole download, redirects included
    int graceMs = 30000;                   // the rate is judged only after this ...
    int rateWindowMs = 15000;              // ... over each window this long ...
    std::int64_t minBytesPerSecond = 2048; // ... and must reach this (0: not judged)
    int maxRedirects = 5;
};

// Fetches `url` (http or https, as given) over HTTP/1.1 and stores the body as `folder` +
// `fileName`, readable and executable by the user only, replacing a file of that name. Redirects
// are followed only to the same host and scheme, at most `limits.maxRedirects` times. The body is
// stored only when it is a whole program: a 200 answer that is not text/html, whose length is known
// (one valid Content-Length that the body matches, or a chunked body that reached its last chunk;
// a body that only ends with the connection is refused), and that starts with ELF's magic or "#!".
// It is streamed into a part file beside the target (`fileName` + ".part-XXXXXX", locked while it
// is written) that replaces the target by a rename, so a failed download leaves nothing behind and
// never changes an earlier file; part files left by a killed download are removed first. Raises
// std::runtime_error with the reason for anything else (an HTTP error status, a short, long or
// empty body, a lost connection, one of the limits, an address that is not http or https, a file
// that cannot be written). Runs a local event loop without user input (the window repaints, clicks
// and keys wait). Returns the stored file's path.
std::string DownloadUpdate(const std::string& url, const std::string& folder, const std::string& fileName,
                           const UpdateProgress& progress = {}, const DownloadLimits& limits = {});

// Removes the part files of `fileName` in `folder` that no running download holds (left by a
// download that was killed). Returns how many went.
int RemoveStaleUpdateParts(const std::string& folder, const std::string& fileName);

// What update_now asks of the world; tests replace them.
struct UpdaterHooks {
    std::function<bool()> internetConnected;                     // default: IsInternetConnected
    std::function<bool(const std::string& file)> startProgram;   // default: starts it detached
    std::function<void(Tstart_f& window)> closeProgram;          // default: the Close button's handler
    DownloadLimits limits;                                       // of the download
};
// Installs hooks (empty members take the defaults); returns the previous ones.
UpdaterHooks SetUpdaterHooks(UpdaterHooks hooks);
// The defaults again (for tests).
void ResetUpdaterHooks();
// The hooks in force, defaults filled in.
const UpdaterHooks& CurrentUpdaterHooks();

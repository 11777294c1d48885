#pragma once
// Where the folders of the Windows world are on Linux. Paths end without a separator unless a
// routine says otherwise.
#include <string>

namespace jw {

// Common application data folder: the first entry of XDG_CONFIG_DIRS, else /etc/xdg.
std::string CommonAppDataFolder();
// The user's own configuration folder: XDG_CONFIG_HOME, else ~/.config.
std::string UserConfigFolder();
// The user's temporary folder: TMPDIR when set, else the private per-user folder
// /tmp/jabwell-<uid>, created with mode 0700. A private folder that exists but belongs to someone
// else or is open to others is refused: "" is returned.
std::string UserTempFolder();
// The folder holding the running executable.
std::string ExecutableFolder();
// The user's home folder (HOME, else the password database).
std::string HomeFolder();
// The user's documents folder: XDG_DOCUMENTS_DIR, else its line in the user's user-dirs.dirs,
// else ~/Documents. Made when missing.
std::string DocumentsFolder();

// Makes a folder and its parents (mode 0755 for new ones); true when it exists afterwards.
bool ForceDirectories(const std::string& path);

}  // namespace jw

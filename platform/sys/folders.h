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
// /tmp/jabwell-<uid>, created with mode 0700 (and closed again when it is open to others). The
// program reads its connection settings there, so a folder someone else could have filled is
// refused: a link, not a folder, someone else's, or (TMPDIR) one that others can write into or
// that is not an absolute path. A TMPDIR shared the way /tmp is (sticky, open to all) holds the
// private folder jabwell-<uid>, checked as the default one is.
struct TempFolderCheck {
    std::string path;       // the folder looked at
    std::string refusal;    // why it is refused ("it is a symbolic link"); empty when it is used
    bool fromTmpdir = false;
};
TempFolderCheck CheckUserTempFolder();
// The folder of CheckUserTempFolder, "" when it is refused.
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

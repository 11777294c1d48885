/*
 * Resolves per-user and system folder paths on a Unix-like system from HOME and the XDG and TMPDIR
 * environment variables, falling back to the password database and fixed defaults. Returned paths
 * carry no trailing slash. DocumentsFolder reads user-dirs.dirs under UserConfigFolder and then
 * creates the folder through ForceDirectories. CheckUserTempFolder picks a temporary folder and
 * validates it with PrivateFolderRefusal, where an empty refusal string means the folder is
 * accepted.
 */
#include "platform/sys/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jw {
namespace {

// An unset variable and one set to empty both yield an empty string, so callers treat the two
// alike.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A lone "/" is kept, so "/home/a//" becomes "/home/a" while "/" stays "/".
std::string stripTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

std::string HomeFolder() {
    std::string h = env("HOME");
    if (!h.empty()) return stripTrailingSlash(h);
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return stripTrailingSlash(pw->pw_dir);
    return "/";
}

// The environment variable wins, then the last accepted line of user-dirs.dirs, then
// HOME/Documents; the result of ForceDirectories is ignored.
std::string DocumentsFolder() {
    std::string dir = env("XDG_DOCUMENTS_DIR");
    if (dir.empty()) {
        // Lines of user-dirs.dirs read: XDG_DOCUMENTS_DIR="$HOME/Documents"
        if (FILE* f = std::fopen((UserConfigFolder() + "/user-dirs.dirs").c_str(), "r")) {
            char line[4096];
            while (std::fgets(line, sizeof line, f)) {
                std::string l(line);
                const std::string key = "XDG_DOCUMENTS_DIR=\"";
                if (l.compare(0, key.size(), key) != 0) continue;
                auto end = l.find('"', key.size());
                if (end == std::string::npos) continue;
                std::string v = l.substr(key.size(), end - key.size());
                // With home "/home/a", the value "$HOME/Docs" becomes "/home/a/Docs".
                if (v.compare(0, 5, "$HOME") == 0) v = HomeFolder() + v.substr(5);
                // Only an absolute folder; "$HOME/" alone means the user has none.
                if (!v.empty() && v[0] == '/' && stripTrailingSlash(v) != HomeFolder()) dir = v;
            }
            std::fclose(f);
        }
    }
    if (dir.empty()) dir = HomeFolder() + "/Documents";
    dir = stripTrailingSlash(dir);
    ForceDirectories(dir);
    return dir;
}

std::string CommonAppDataFolder() {
    std::string dirs = env("XDG_CONFIG_DIRS");
    // For "/etc/a:/etc/b" this takes "/etc/a"; an unset variable or a leading ':' leaves it empty,
    // which selects "/etc/xdg".
    std::string first = dirs.substr(0, dirs.find(':'));
    return first.empty() ? "/etc/xdg" : stripTrailingSlash(first);
}

std::string UserConfigFolder() {
    std::string c = env("XDG_CONFIG_HOME");
    return c.empty() ? HomeFolder() + "/.config" : stripTrailingSlash(c);
}

namespace {

// The private folder `path` (made with mode 0700 when `create`): refused when it is a link, not a
// folder, someone else's, or open to others and cannot be closed.
std::string PrivateFolderRefusal(const std::string& path, bool create) {
    // EEXIST is tolerated so that an existing folder still goes through the checks below.
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string("it cannot be created (") + std::strerror(errno) + ")";
    struct stat st {};
    // lstat: a link planted there by someone else must not redirect our files.
    if (lstat(path.c_str(), &st) != 0) return std::string("it cannot be opened (") + std::strerror(errno) + ")";
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != getuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // Group and other bits are closed only when create is set; otherwise such a folder is
    // accepted.
    if (create && (st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return "it is open to other users and cannot be closed";
    // An empty string means the folder is accepted.
    return "";
}

}  // namespace

TempFolderCheck CheckUserTempFolder() {
    TempFolderCheck c;
    std::string t = env("TMPDIR");
    c.fromTmpdir = !t.empty();
    const std::string own = "jabwell-" + std::to_string(getuid());
    if (!c.fromTmpdir) {
        c.path = "/tmp/" + own;
        c.refusal = PrivateFolderRefusal(c.path, true);
        return c;
    }
    c.path = stripTrailingSlash(t);
    // t is non-empty and stripTrailingSlash keeps at least one character, so front() is valid.
    if (c.path.front() != '/') {
        c.refusal = "it is not an absolute path";
        return c;
    }
    struct stat st {};
    // A shared temporary folder (sticky and open to all, as /tmp is) holds a private folder of
    // ours, checked as the default one is.
    if (stat(c.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && (st.st_mode & 002)) {
        struct stat self {};
        if (lstat(c.path.c_str(), &self) == 0 && !S_ISLNK(self.st_mode)) {
            c.path += "/" + own;
            c.refusal = PrivateFolderRefusal(c.path, true);
            return c;
        }
    }
    // Any other TMPDIR is used as is, without being created, and must also have no group or other
    // write bit.
    c.refusal = PrivateFolderRefusal(c.path, false);
    if (c.refusal.empty() && stat(c.path.c_str(), &st) == 0 && (st.st_mode & 022) != 0)
        c.refusal = "other users can write into it";
    return c;
}

std::string UserTempFolder() {
    TempFolderCheck c = CheckUserTempFolder();
    // An empty path signals refusal; the reason is only available from CheckUserTempFolder.
    return c.refusal.empty() ? c.path : std::string();
}

std::string ExecutableFolder() {
    char buf[4096];
    // readlink does not terminate the buffer, so the length n builds the string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string p(buf, static_cast<size_t>(n));
    auto slash = p.find_last_of('/');
    return slash == 0 ? "/" : p.substr(0, slash);
}

// Returns true when the path is an existing folder or is created, and false when it exists as a
// non-folder.
bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // The parent comes from the slash-stripped path, so "a/b/" recurses on "a"; slash > 0 stops at
    // the root.
    auto slash = stripTrailingSlash(path).find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !ForceDirectories(path.substr(0, slash))) return false;
    // EEXIST covers a folder that appears between the stat and the mkdir.
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace jw

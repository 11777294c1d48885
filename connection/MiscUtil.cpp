/*
 * Gives a Linux home to helpers that keep Windows-style names: text pieces cut at ':', zero
 * padding, GUID text, folders, processes, network identity, file deletion by wildcard mask, and
 * the login globals. Most calls hand straight over to the jw platform layer. Window requests and
 * debug text go through one process-wide FormHooks value that the UI installs with SetFormHooks;
 * until then FindForm and the ShowForm calls give nullptr, and debug text goes to stderr. Keyboard
 * calls do nothing and give 0. ResetMiscUtil puts the hooks and every global back to its starting
 * value.
 */
#include "connection/MiscUtil.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iostream>
#include <random>
#include <stdexcept>

#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/sys/folders.h"
#include "platform/sys/host.h"
#include "platform/sys/process.h"
#include "platform/sys/shell.h"

// Start at zero or empty and are set by other modules; ResetMiscUtil clears them again.
std::uintptr_t ThaiKeyboardLayout = 0;
std::uintptr_t EnglishKeyboardLayout = 0;
std::string LocalHostName;
std::string LocalIPAddress;
std::string AppLoginUser;
std::string LoginName;
std::string LoginGroupName;
std::string LoginDoctorCode;

namespace {

// A function-local static, so the hooks exist before any caller first uses them and the value is
// never copied. Every hook call reads this one object.
FormHooks& hooks() {
    static FormHooks h;
    return h;
}

// Characters as the platform counts them (one per code point; Thai text is all in the BMP).

// Cuts after one leading ':' at every ':' into at most maxParts parts.
std::vector<std::string> cutParts(std::string_view text, std::size_t maxParts) {
    // Only one leading ':' is dropped. A second one stays and makes part 1 empty.
    if (!text.empty() && text.front() == ':') text.remove_prefix(1);
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // Once maxParts parts are kept, whatever follows is dropped rather than joined into the last
    // part: 11 fields cut into 10 parts lose field 11.
    while (parts.size() < maxParts) {
        std::size_t colon = text.find(':', pos);
        if (colon == std::string_view::npos) {
            parts.emplace_back(text.substr(pos));
            break;
        }
        parts.emplace_back(text.substr(pos, colon - pos));
        pos = colon + 1;
    }
    return parts;
}

std::size_t colonCount(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += c == ':';
    return n;
}

// Wildcards as the Windows file search reads them: case-insensitive, and a trailing ".*" also
// matches names without an extension ("*.*" is every file).
bool windowsMatch(const std::string& pattern, const std::string& name) {
    // FNM_CASEFOLD is a GNU extension of fnmatch; it makes "*.TXT" match "a.txt".
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    // The stem is tried as well, so "report.*" also matches a plain "report" and "*.*" becomes
    // "*".
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
        std::string stem = pattern.substr(0, pattern.size() - 2);
        return fnmatch(stem.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    }
    return false;
}

}  // namespace

std::string SplitPart(std::string_view text, int n) {
    const std::string blank = " ";
    // n must be below the text's character count: "a:b" has 3 characters, so n = 3 is refused
    // before any cutting. Example: "ab:cd" with n = 2 passes both checks and gives "cd".
    if (text.empty() || n < 1 || n > 10 || static_cast<std::size_t>(n) >= CharCount(text)) return blank;
    if (colonCount(text) < static_cast<std::size_t>(n - 1)) return blank;
    std::vector<std::string> parts = cutParts(text, 10);
    return static_cast<std::size_t>(n) <= parts.size() ? parts[n - 1] : blank;
}

std::string SplitPart20(std::string_view text, std::int32_t n) {
    const std::string blank = " ";
    // Any n other than 1, 0 and negatives included, gives "" here and not " ". An empty text also
    // takes this branch.
    if (text.find(':') == std::string_view::npos) return n == 1 ? std::string(text) : std::string();
    if (n < 1 || n > 20 || static_cast<std::size_t>(n) >= CharCount(text)) return blank;
    if (colonCount(text) < static_cast<std::size_t>(n - 1)) return blank;
    std::vector<std::string> parts = cutParts(text, 20);
    return static_cast<std::size_t>(n) <= parts.size() ? parts[n - 1] : blank;
}

std::string PadZeros(std::string_view text, int length) {
    std::string out(text);
    std::size_t have = CharCount(text);
    // Counts code points, not bytes. "42" with length 5 becomes "00042". A longer text is never
    // cut, and a length of 0 or less leaves the text as it is.
    if (length > 0 && have < static_cast<std::size_t>(length)) out.insert(0, static_cast<std::size_t>(length) - have, '0');
    return out;
}

std::string BoolToYN(bool value) { return value ? "Y" : "N"; }

std::string EncryptPassword(std::string_view) { return {}; }

void NotifyError(std::string_view) {}

std::string FormatDateTimeEra(std::string_view format, jw::DateTime dt) {
    return jw::FormatDateTime(format, dt);
}

std::string NewGuidText() {
    static std::random_device rd;
    // Seeded once per process from two random_device draws. Each word below is also XORed with
    // fresh random_device bits.
    static std::mt19937_64 gen(((std::uint64_t)rd() << 32) ^ rd());
    unsigned char b[16];
    for (int i = 0; i < 16; i += 8) {
        std::uint64_t v = gen() ^ ((std::uint64_t)rd() << 32 | rd());
        // Each 64-bit word fills eight bytes, lowest byte first.
        for (int k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);   // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);   // RFC 4122 variant
    std::string hex = BytesToHex(b, 16);
    // 32 hexadecimal digits, grouped 8-4-4-4-12.
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12) + "}";
}

std::string GetComputerNameText() {
    std::string name = jw::ComputerName();
    if (name.empty()) throw std::runtime_error("Computer name not detected");
    return name;
}

std::string GetTempFolder() {
    std::string dir = jw::UserTempFolder();
    // An empty path or one of PATH_MAX bytes or more gives "". TempFolderRefusal uses the same
    // length limit to explain why.
    if (dir.empty() || dir.size() >= PATH_MAX) return {};
    return dir.back() == '/' ? dir : dir + "/";
}

std::string TempFolderRefusal() {
    const jw::TempFolderCheck c = jw::CheckUserTempFolder();
    if (c.refusal.empty() && c.path.size() < PATH_MAX) return {};
    const std::string why = c.refusal.empty() ? "its path is too long" : c.refusal;
    // The advice depends on where the path came from: TMPDIR, or a folder that has to be removed.
    const std::string todo = c.fromTmpdir
                                 ? "Set TMPDIR to a folder of your own that only you can write into (mode 0700)"
                                 : "Remove " + c.path + " (or have its owner remove it), or set TMPDIR to a folder "
                                   "of your own (mode 0700)";
    // '\r' separates the lines of the message.
    return "The temporary folder " + c.path + " cannot be used: " + why +
           ".\rJabwell reads its connection settings there and does not start.\r" + todo +
           ", then start Jabwell again.";
}

std::string GetSpecialFolder(int csidl) {
    switch (csidl) {
    case CSIDL_COMMON_APPDATA: return jw::CommonAppDataFolder();
    case CSIDL_APPDATA: return jw::UserConfigFolder();
    case CSIDL_LOCAL_APPDATA: {
        const char* d = std::getenv("XDG_DATA_HOME");
        // A set and non-empty XDG_DATA_HOME wins; otherwise ~/.local/share is used.
        return d && *d ? std::string(d) : jw::HomeFolder() + "/.local/share";
    }
    case CSIDL_PERSONAL: return jw::HomeFolder();
    case CSIDL_DESKTOPDIRECTORY: return jw::HomeFolder() + "/Desktop";
    default: return {};
    }
}

bool IsProcessRunning(std::string_view exeName) { return jw::IsProcessRunningByName(exeName); }

pid_t RunProgram(std::string_view, std::string_view file, std::string_view parameters,
                 std::string_view directory, int) {
    // The verb and the show command are not passed on.
    return jw::ShellOpen(file, parameters, std::string(directory));
}

bool IsInternetConnected() { return jw::HasInternetRoute(); }

std::string BytesToHex(const unsigned char* bytes, std::size_t count) {
    return jw::HexText(std::string_view(reinterpret_cast<const char*>(bytes), count));
}

std::unique_ptr<std::vector<std::string>> GetMacAddresses() {
    auto adapters = jw::NetworkAdapters();
    if (adapters.empty()) throw std::runtime_error("No network adapter found");
    auto list = std::make_unique<std::vector<std::string>>();
    for (const auto& a : adapters) list->push_back(BytesToHex(a.hardwareAddress.data(), a.hardwareAddress.size()));
    return list;
}

bool DeleteFiles(std::string_view mask) {
    std::string full(mask);
    if (full.empty()) return false;
    // A relative mask is joined to the current directory. If getcwd fails, for example on a path
    // longer than the buffer, nothing is deleted and the result is false.
    if (full.front() != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        full = std::string(cwd) + "/" + full;
    }
    std::size_t slash = full.find_last_of('/');
    // folder keeps its trailing '/', so folder + name below is a full path.
    std::string folder = full.substr(0, slash + 1);
    std::string pattern = full.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::vector<std::string> matches;
    // Names are collected first and unlinked only after closedir, so the directory is never
    // changed while it is being read.
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (windowsMatch(pattern, name)) matches.push_back(name);
    }
    closedir(dir);
    if (matches.empty()) return false;
    for (const std::string& name : matches) {
        // "*" also matches "." and ".."; they are passed over here.
        if (name == "." || name == "..") continue;
        std::string path = folder + name;
        struct stat st {};
        // lstat does not follow links, so a link to a folder is unlinked as a file, while a real
        // folder is left alone.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // Files removed before a failing one stay removed.
        if (unlink(path.c_str()) != 0) return false;
    }
    return true;
}

std::uintptr_t LoadKeyboardLayout(std::string_view) { return 0; }

void SetKeyboard(std::string_view language) { SetKeyboardLayout(language); }

void SetKeyboardLayout(std::string_view) {
    // The desktop's input method switches layouts on Linux; a program does not.
}

FormHooks SetFormHooks(FormHooks h) {
    // The old hooks are moved out first, so the caller gets them back whole.
    FormHooks previous = std::move(hooks());
    hooks() = std::move(h);
    return previous;
}

FormHandle FindForm(std::string_view className) {
    return hooks().findForm ? hooks().findForm(className) : nullptr;
}

FormHandle ShowFormEx(std::string_view className, std::string_view caption, bool restore) {
    return hooks().showFormEx ? hooks().showFormEx(className, caption, restore) : nullptr;
}

FormHandle ShowForm(std::string_view className, std::string_view caption) {
    return ShowFormEx(className, caption, true);
}

void ShowDebugText(std::string_view text) {
    // Only the text is passed on. Whether the window is shown is up to the hook.
    if (hooks().appendDebugText) {
        hooks().appendDebugText(text);
        return;
    }
    std::cerr << text << '\n';
}

void ResetMiscUtil() {
    hooks() = FormHooks{};
    ThaiKeyboardLayout = 0;
    EnglishKeyboardLayout = 0;
    LocalHostName.clear();
    LocalIPAddress.clear();
    AppLoginUser.clear();
    LoginName.clear();
    LoginGroupName.clear();
    LoginDoctorCode.clear();
}

// Counts by converting to UTF-32, which costs one full pass over the text and a temporary copy.
std::size_t CharCount(std::string_view text) { return jw::Utf8ToU32(text).size(); }

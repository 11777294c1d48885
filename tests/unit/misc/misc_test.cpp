// The shared system routines: text parts and era dates from case tables, and the operating-system
// routines against the real machine (processes, folders, files).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "connection/MiscUtil.h"
#include "platform/core/datetime.h"
#include "platform/core/format_settings.h"
#include "platform/sys/host.h"
#include "platform/sys/shell.h"

namespace fs = std::filesystem;

namespace {

// A non-empty JW_FIXTURES variable overrides the fixture folder built into the test binary.
std::string fixture(const std::string& name) {
    const char* dir = std::getenv("JW_FIXTURES");
    return std::string(dir && *dir ? dir : JW_FIXTURES_DIR) + "/misc/" + name;
}

// One case a line: words and "quoted texts"; '#' starts a comment line.
std::vector<std::vector<std::string>> readCases(const std::string& name) {
    // The file is read from fixture(name). An unreadable file or one with no cases throws, so a
    // wrong name cannot pass with zero checks.
    std::ifstream in(fixture(name));
    if (!in) throw std::runtime_error("cannot read " + fixture(name));
    std::vector<std::vector<std::string>> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        std::vector<std::string> words;
        std::size_t i = first;
        while (i < line.size()) {
            if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') { ++i; continue; }
            // A quoted word runs to the next quote and may hold spaces. There is no escape for a
            // quote inside it, and "" gives an empty word.
            if (line[i] == '"') {
                std::size_t close = line.find('"', i + 1);
                if (close == std::string::npos) throw std::runtime_error("unclosed quote: " + line);
                words.push_back(line.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                std::size_t end = line.find_first_of(" \t\r", i);
                if (end == std::string::npos) end = line.size();
                words.push_back(line.substr(i, end - i));
                i = end;
            }
        }
        cases.push_back(std::move(words));
    }
    if (cases.empty()) throw std::runtime_error("no cases in " + name);
    return cases;
}

// Like the export test's EnvVar, but a null value unsets the variable. Objects for the same name
// must be destroyed in reverse order, as scopes do, so each one puts back what the one before it
// set.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~EnvVar() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1); else unsetenv(name_.c_str());
    }
private:
    std::string name_;
    std::optional<std::string> old_;
};

// Throws when mkdtemp fails, so a test never runs on the bare template path.
fs::path makeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "jw-misc-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

}  // namespace

// Each row holds the text, the part number and the expected part.
TEST(SplitPart, CaseTable) {
    for (const auto& c : readCases("splitpart.txt")) {
        ASSERT_EQ(c.size(), 3u);
        EXPECT_EQ(SplitPart(c[0], std::stoi(c[1])), c[2]) << "SplitPart(\"" << c[0] << "\", " << c[1] << ")";
    }
}

TEST(SplitPart20, CaseTable) {
    for (const auto& c : readCases("splitpart20.txt")) {
        ASSERT_EQ(c.size(), 3u);
        EXPECT_EQ(SplitPart20(c[0], std::stoi(c[1])), c[2]) << "SplitPart20(\"" << c[0] << "\", " << c[1] << ")";
    }
}

TEST(FormatDateTimeEra, CaseTable) {
    jw::ResetFormatSettings();
    // The timestamp column must be a full ISO form with milliseconds. regex_match demands the
    // whole string match.
    std::regex iso(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3}))");
    for (const auto& c : readCases("format_era.txt")) {
        ASSERT_EQ(c.size(), 3u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(c[1], m, iso)) << c[1];
        auto n = [&](int i) { return std::stoi(m[i].str()); };
        jw::DateTime dt = jw::EncodeDateTime(n(1), n(2), n(3), n(4), n(5), n(6), n(7));
        EXPECT_EQ(FormatDateTimeEra(c[0], dt), c[2]) << "format \"" << c[0] << "\" on " << c[1];
    }
}

TEST(FormatDateTimeEra, FollowsTheProcessSettings) {
    jw::ResetFormatSettings();
    // The '/' in the format becomes the process date separator. With EraYearOffset 0, "eeee"
    // prints the year unchanged.
    jw::formatSettings().DateSeparator = '-';
    jw::formatSettings().EraYearOffset = 0;   // a workstation without an era calendar
    EXPECT_EQ(FormatDateTimeEra("dd/mm/eeee", jw::EncodeDate(2021, 3, 15)), "15-03-2021");
    jw::ResetFormatSettings();
}

TEST(TextRoutines, PadZerosBoolToYNEncryptPassword) {
    // PadZeros pads on the left to the width and never cuts a longer text, so 0 or a short width
    // leaves it alone.
    EXPECT_EQ(PadZeros("7", 3), "007");
    EXPECT_EQ(PadZeros("12345", 3), "12345");
    EXPECT_EQ(PadZeros("", 2), "00");
    EXPECT_EQ(PadZeros("12", 0), "12");
    EXPECT_EQ(BoolToYN(true), "Y");
    EXPECT_EQ(BoolToYN(false), "N");
    EXPECT_EQ(EncryptPassword(""), "");
    EXPECT_EQ(EncryptPassword("secret"), "");
    const unsigned char b[] = {0x00, 0xAB, 0x1F, 0xFF};
    // Two upper-case hex digits per byte, in order. A count of zero gives "".
    EXPECT_EQ(BytesToHex(b, 4), "00AB1FFF");
    EXPECT_EQ(BytesToHex(b, 0), "");
}

TEST(NewGuidText, BracedUpperCaseAndUnique) {
    // A version-4 UUID in braces and upper case: 36 characters plus two braces makes 38. 200 calls
    // must give 200 different texts.
    std::regex shape(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string g = NewGuidText();
        ASSERT_EQ(g.size(), 38u);
        ASSERT_TRUE(std::regex_match(g, shape)) << g;
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(ComputerIdentity, NameIsTheUpperCaseHostNameUpToItsFirstDot) {
    std::string host = jw::HostName();
    ASSERT_FALSE(host.empty());
    // Only the part before the first dot, upper-cased; a host name with no dot is used whole.
    std::string expected = host.substr(0, host.find('.'));
    for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(GetComputerNameText(), expected);
    EXPECT_EQ(GetComputerNameText().find('.'), std::string::npos);
}

TEST(Folders, TempFolderFromTmpdirEndsWithSlash) {
    fs::path dir = makeTempDir();
    EnvVar tmp("TMPDIR", dir.c_str());
    EXPECT_EQ(GetTempFolder(), dir.string() + "/");
    // With or without a trailing slash in TMPDIR, the result ends in exactly one slash.
    EnvVar tmp2("TMPDIR", (dir.string() + "/").c_str());
    EXPECT_EQ(GetTempFolder(), dir.string() + "/");
    fs::remove_all(dir);
}

TEST(Folders, WithoutTmpdirAPrivateFolderOfTheUser) {
    EnvVar tmp("TMPDIR", nullptr);
    // With no TMPDIR, the folder is /tmp/jabwell-<uid>. It is made 0700 even if it already existed
    // with wider permissions.
    std::string expected = "/tmp/jabwell-" + std::to_string(getuid());
    // A folder left open to others is closed again before it is used.
    fs::create_directories(expected);
    chmod(expected.c_str(), 0777);
    EXPECT_EQ(GetTempFolder(), expected + "/");
    struct stat st {};
    ASSERT_EQ(stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    // A symbolic link planted under that name is refused.
    fs::remove_all(expected);
    fs::path elsewhere = makeTempDir();
    fs::create_directory_symlink(elsewhere, expected);
    // A refusal makes GetTempFolder return "", and TempFolderRefusal gives the reason. Once the
    // link is gone, the folder is recreated and the reason clears.
    EXPECT_EQ(GetTempFolder(), "");
    EXPECT_NE(TempFolderRefusal().find(expected + " cannot be used: it is a symbolic link"), std::string::npos)
        << TempFolderRefusal();
    fs::remove(expected);
    fs::remove_all(elsewhere);
    EXPECT_EQ(GetTempFolder(), expected + "/");
    EXPECT_EQ(TempFolderRefusal(), "");
    // A folder of that name that belongs to someone else is refused, and the message says what to do.
    if (getuid() == 0) {
        // Only root can give the folder to another uid. The refusal must name that uid, suggest
        // removing the folder and mention TMPDIR.
        ASSERT_EQ(chown(expected.c_str(), 65534, 65534), 0);
        EXPECT_EQ(GetTempFolder(), "");
        const std::string why = TempFolderRefusal();
        EXPECT_NE(why.find(expected + " cannot be used: it belongs to another user (uid 65534)"), std::string::npos) << why;
        EXPECT_NE(why.find("Remove " + expected), std::string::npos) << why;
        EXPECT_NE(why.find("TMPDIR"), std::string::npos) << why;
        fs::remove_all(expected);
        EXPECT_EQ(GetTempFolder(), expected + "/");
    }
}

// A TMPDIR that others could have filled is refused like the private folder; what is refused and
// why, case by case.
TEST(Folders, ATmpdirOthersCouldFillIsRefused) {
    fs::path base = makeTempDir();
    fs::create_directory(base / "own");
    fs::create_directory(base / "open");
    chmod((base / "open").c_str(), 0777);
    fs::create_directory(base / "sticky");
    chmod((base / "sticky").c_str(), 01777);
    fs::create_directory(base / "readable");
    chmod((base / "readable").c_str(), 0755);
    fs::create_directory_symlink(base / "own", base / "link");
    std::ofstream(base / "file") << "x";
    fs::create_directory(base / "theirs");
    const bool root = getuid() == 0;
    if (root) chown((base / "theirs").c_str(), 65534, 65534);
    // Sticky and world-writable is accepted, but the private jabwell-<uid> folder inside it is
    // used. World-writable without the sticky bit is refused, and so are a link, a file, a missing
    // folder and a relative path.
    struct Case {
        std::string tmpdir;
        const char* refusal;   // "" when the folder is used
    } cases[] = {
        {(base / "own").string(), ""},
        {(base / "own").string() + "/", ""},
        {(base / "readable").string(), ""},
        {(base / "open").string(), "other users can write into it"},
        {(base / "sticky").string(), ""},   // a shared folder such as /tmp: our private folder inside
        {(base / "link").string(), "it is a symbolic link"},
        {(base / "file").string(), "it is not a folder"},
        {(base / "missing").string(), "it cannot be opened"},
        {"relative/tmp", "it is not an absolute path"},
        {".", "it is not an absolute path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir);
        EnvVar tmp("TMPDIR", c.tmpdir.c_str());
        const std::string why = TempFolderRefusal();
        if (!*c.refusal) {
            // The expected folder is the normalised TMPDIR plus one slash, unless TMPDIR already
            // ended in one.
            std::string expected = fs::path(c.tmpdir).lexically_normal().string() + (c.tmpdir.back() == '/' ? "" : "/");
            if (c.tmpdir == (base / "sticky").string()) expected += "jabwell-" + std::to_string(getuid()) + "/";
            EXPECT_EQ(GetTempFolder(), expected);
            EXPECT_EQ(why, "");
            continue;
        }
        EXPECT_EQ(GetTempFolder(), "");
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        EXPECT_NE(why.find("Set TMPDIR to a folder of your own"), std::string::npos) << why;
    }
    if (root) {
        // Root only: a TMPDIR owned by another uid, and a private folder planted by another uid
        // inside a shared folder, must both be refused.
        EnvVar tmp("TMPDIR", (base / "theirs").c_str());
        EXPECT_EQ(GetTempFolder(), "");
        EXPECT_NE(TempFolderRefusal().find("it belongs to another user (uid 65534)"), std::string::npos);
        // Our folder inside a shared one, planted there by someone else first.
        fs::create_directory(base / "shared");
        chmod((base / "shared").c_str(), 01777);
        const fs::path planted = base / "shared" / ("jabwell-" + std::to_string(getuid()));
        fs::create_directory(planted);
        chown(planted.c_str(), 65534, 65534);
        EnvVar shared("TMPDIR", (base / "shared").c_str());
        EXPECT_EQ(GetTempFolder(), "");
        EXPECT_NE(TempFolderRefusal().find("it belongs to another user (uid 65534)"), std::string::npos);
    }
    fs::remove_all(base);
}

TEST(Folders, SpecialFolders) {
    {
        EnvVar dirs("XDG_CONFIG_DIRS", "/opt/his/etc:/etc/xdg");
        // The first entry of XDG_CONFIG_DIRS. The raw number 35 must give the same folder as the
        // named constant.
        EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA), "/opt/his/etc");
        EXPECT_EQ(GetSpecialFolder(35), "/opt/his/etc");
    }
    {
        EnvVar dirs("XDG_CONFIG_DIRS", nullptr);
        // Unset or empty XDG_CONFIG_DIRS falls back to /etc/xdg.
        EXPECT_EQ(GetSpecialFolder(35), "/etc/xdg");
        EnvVar empty("XDG_CONFIG_DIRS", "");
        EXPECT_EQ(GetSpecialFolder(35), "/etc/xdg");
    }
    EnvVar home("XDG_CONFIG_HOME", "/home/nurse/.cfg");
    EXPECT_EQ(GetSpecialFolder(CSIDL_APPDATA), "/home/nurse/.cfg");
    // An unknown folder id gives "".
    EXPECT_EQ(GetSpecialFolder(9999), "");
}

// A process of a given name: a copy of /bin/sleep under that name.
class NamedProcess {
public:
    // The copied binary carries the wanted name, so the running process's executable name is
    // exactly that.
    NamedProcess(const fs::path& dir, const std::string& name, const std::string& seconds) {
        fs::copy_file("/bin/sleep", dir / name, fs::copy_options::overwrite_existing);
        pid_ = jw::SpawnProgram((dir / name).string(), {seconds});
        if (pid_ <= 0) throw std::runtime_error("cannot start " + name);
    }
    ~NamedProcess() { stop(); }
    // Kills and reaps the child, then zeroes pid_, so the destructor after an explicit stop() does
    // nothing.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            jw::WaitProgram(pid_, -1);
            pid_ = 0;
        }
    }
    pid_t pid() const { return pid_; }
private:
    pid_t pid_ = 0;
};

// A name no other test (nor the start-up chain's "Rovo.exe") uses, so tests running side by side
// cannot see each other's processes.
std::string probeName(const char* ext = ".EXE") { return "JWP" + std::to_string(getpid()) + ext; }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The whole executable name must match in any case, bare or with its full path. A name missing its
// extension or its first letter is no match, and "" never is.
TEST(IsProcessRunning, ByExecutableNameIgnoringCase) {
    fs::path dir = makeTempDir();
    const std::string name = probeName();   // upper case on disk
    EXPECT_FALSE(IsProcessRunning(name));
    {
        NamedProcess p(dir, name, "30");
        EXPECT_TRUE(IsProcessRunning(lower(name)));
        EXPECT_TRUE(IsProcessRunning(name));
        EXPECT_TRUE(IsProcessRunning((dir / name).string()));   // the whole path
        EXPECT_FALSE(IsProcessRunning(name.substr(0, name.size() - 4)));
        EXPECT_FALSE(IsProcessRunning(name.substr(1)));
        EXPECT_FALSE(IsProcessRunning(""));
    }
    // Once the child has been killed and reaped, its name is no longer running.
    EXPECT_FALSE(IsProcessRunning(name));
    fs::remove_all(dir);
}

TEST(IsProcessRunning, AProcessThatEndedButIsNotReapedIsNotRunning) {
    fs::path dir = makeTempDir();
    const std::string name = probeName(".exe");
    // The child exits after 0.05 s and the test waits 400 ms without reaping it, so only its
    // leftover table entry remains. p reaps it when the test ends.
    NamedProcess p(dir, name, "0.05");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Ended; its entry stays in the table until we reap it.
    EXPECT_FALSE(IsProcessRunning(name));
    fs::remove_all(dir);
}

TEST(IsProcessRunning, AScriptStartedByItsNameIsFoundByThatName) {
    fs::path dir = makeTempDir();
    const std::string name = probeName(".exe");
    fs::path script = dir / name;
    // The script ends its own child when told to, so no stray process outlives the test.
    std::ofstream(script) << "#!/bin/sh\ntrap 'kill $! 2>/dev/null; exit 0' TERM\nsleep 30 &\nwait\n";
    fs::permissions(script, fs::perms::owner_all);
    pid_t pid = jw::SpawnProgram(script.string());
    ASSERT_GT(pid, 0);
    bool seen = false;
    // Polls for up to about a second, because the shell may not show under the script's name at
    // once.
    for (int i = 0; i < 100 && !seen; ++i) {
        seen = IsProcessRunning(lower(name));
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));   // let it set its trap
    kill(pid, SIGTERM);
    EXPECT_EQ(jw::WaitProgram(pid, 5000), 0);
    fs::remove_all(dir);
}

TEST(RunProgram, StartsInTheGivenFolderAndHandsTheChildToTheCaller) {
    fs::path dir = makeTempDir();
    // The quoted text in the parameters must reach sh as one -c argument. RunProgram returns the
    // child's pid, and WaitProgram returns exit code 3.
    pid_t pid = RunProgram("open", "sh", "-c \"pwd > where.txt; exit 3\"", dir.string(), 1);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(jw::WaitProgram(pid, 5000), 3);
    std::ifstream in(dir / "where.txt");
    std::string where;
    std::getline(in, where);
    // Both sides are made canonical, so a symbolic link in the temp path cannot make the same
    // folder compare unequal.
    EXPECT_EQ(fs::canonical(where), fs::canonical(dir));
    // A program that cannot be found gives 0 instead of a pid.
    EXPECT_EQ(RunProgram("open", "no-such-program-anywhere.exe", "", "", 1), 0);
    fs::remove_all(dir);
}

TEST(StartDetached, LeavesNoChildAndReportsAMissingProgram) {
    fs::path dir = makeTempDir();
    EXPECT_TRUE(jw::StartDetached("sh", {"-c", "touch started"}, dir.string()));
    for (int i = 0; i < 200 && !fs::exists(dir / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(dir / "started"));
    // waitpid returns -1 only when this process has no children left, so the started program must
    // not be our child.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);   // no child of ours left behind
    EXPECT_FALSE(jw::StartDetached("no-such-program-anywhere.exe"));
    // A working folder that does not exist counts as a failed start.
    EXPECT_FALSE(jw::StartDetached("sh", {}, (dir / "missing").string()));
    fs::remove_all(dir);
}

TEST(IsInternetConnected, AnswersAtOnce) {
    auto t0 = std::chrono::steady_clock::now();
    bool connected = IsInternetConnected();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 100) << "connected=" << connected;
}

TEST(GetMacAddresses, HexOfEachAdapterOrAnErrorWithoutAdapters) {
    auto adapters = jw::NetworkAdapters();
    if (adapters.empty()) {
        EXPECT_THROW(GetMacAddresses(), std::runtime_error);
        return;
    }
    auto list = GetMacAddresses();
    // One entry per adapter, each made only of upper-case hex pairs.
    ASSERT_EQ(list->size(), adapters.size());
    for (const std::string& mac : *list) EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9A-F]{2})+"))) << mac;
}

TEST(DeleteFiles, MatchingFilesOnlyAndFalseWhenNothingMatches) {
    fs::path dir = makeTempDir();
    for (const char* f : {"Plim-Report.RTM", "Plim-Report.SQL", "Plim-Script.PAS", "keep.txt", "README"})
        std::ofstream(dir / f) << "x";
    fs::create_directory(dir / "Plim-Folder.DIR");
    // Matching ignores case, and a folder whose name matches is left in place.
    EXPECT_TRUE(DeleteFiles((dir / "plim-*.*").string()));   // case-insensitive, folders kept
    EXPECT_FALSE(fs::exists(dir / "Plim-Report.RTM"));
    EXPECT_FALSE(fs::exists(dir / "Plim-Script.PAS"));
    EXPECT_TRUE(fs::exists(dir / "keep.txt"));
    EXPECT_TRUE(fs::is_directory(dir / "Plim-Folder.DIR"));
    // The second pattern matches nothing left, so the result is false.
    EXPECT_FALSE(DeleteFiles((dir / "Plim-*.RTM").string()));
    // "*.*" also matches names with no dot, such as README.
    EXPECT_TRUE(DeleteFiles((dir / "*.*").string()));         // also names without an extension
    EXPECT_FALSE(fs::exists(dir / "README"));
    EXPECT_FALSE(fs::exists(dir / "keep.txt"));
    EXPECT_FALSE(DeleteFiles((dir / "missing" / "*.*").string()));
    fs::remove_all(dir);
}

TEST(FormHooks, WithoutAWindowLayerNothingIsFoundAndDebugTextGoesToStderr) {
    // Clears any hooks. With none set, FindForm and ShowForm return null and debug text goes to
    // stderr with a newline.
    ResetMiscUtil();
    EXPECT_EQ(FindForm("TDebugForm"), nullptr);
    EXPECT_EQ(ShowForm("TDebugForm", ""), nullptr);
    testing::internal::CaptureStderr();
    ShowDebugText("line one");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "line one\n");

    std::vector<std::string> calls;
    FormHooks h;
    // The address of calls is just a non-null handle, so the test can check that ShowForm hands
    // back what the hook returned. ShowForm passes restore as true.
    h.showFormEx = [&](std::string_view cls, std::string_view cap, bool restore) -> FormHandle {
        calls.push_back(std::string(cls) + "|" + std::string(cap) + "|" + (restore ? "R" : "-"));
        return &calls;
    };
    h.appendDebugText = [&](std::string_view t) { calls.push_back("debug:" + std::string(t)); };
    SetFormHooks(h);
    EXPECT_EQ(ShowForm("TDebugForm", "x"), &calls);
    ShowDebugText("two");
    EXPECT_EQ(calls, (std::vector<std::string>{"TDebugForm|x|R", "debug:two"}));
    // The hooks capture the local vector by reference, so they are cleared before it goes out of
    // scope.
    ResetMiscUtil();
}

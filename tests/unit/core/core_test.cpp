#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include <unistd.h>

#include "platform/core/codec.h"
#include "platform/core/format_settings.h"
#include "platform/core/ini.h"
#include "platform/core/strings.h"
#include "platform/core/value.h"

using namespace jw;

TEST(DateTime, EncodesAsThePlatformCounts) {
    EXPECT_EQ(EncodeDate(1899, 12, 30).value, 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1).value, 2.0);
    EXPECT_EQ(EncodeDate(2021, 3, 15).value, 44270.0);
    EXPECT_EQ(EncodeDate(1899, 12, 29).value, -1.0);
    for (double d : {-693593.0, -1.0, 0.0, 1.0, 44270.0, 2958465.0}) {
        DateParts p = DecodeDate(DateTime(d));
        EXPECT_EQ(EncodeDate(p.year, p.month, p.day).value, d);
    }
    EXPECT_EQ(DayOfWeek(EncodeDate(2021, 3, 15)), 2);  // Monday
    EXPECT_THROW(EncodeDate(2021, 2, 29), ConvertError);
    EXPECT_EQ(ToIsoDate(IncMonth(EncodeDate(2024, 1, 31))), "2024-02-29");
    TimeParts t = DecodeTime(EncodeDateTime(2021, 1, 5, 8, 9, 10, 11));
    EXPECT_EQ(t.hour * 10000000 + t.minute * 100000 + t.second * 1000 + t.msec, 80910011);
}

TEST(DateTime, FormatsPictures) {
    FormatSettings fs;
    DateTime dt = EncodeDateTime(2021, 3, 15, 8, 5, 9, 7);
    struct Case { const char* pic; const char* want; } cases[] = {
        {"d/M/yyyy", "15/3/2021"},
        {"dd-mm-eeee", "15-03-2564"},
        {"ee", "64"},
        {"e", "2564"},
        {"eemmdd hh:nn:ss.zzz", "640315 08:05:09.007"},
        {"yyyy-mm-dd", "2021-03-15"},
        {"yy", "21"},
        {"hh:mm", "08:05"},          // m after an hour is minutes
        {"h:nn am/pm", "8:05 am"},
        {"'at' hh", "at 08"},
        {"mmmm", "\u0E21\u0E35\u0E19\u0E32\u0E04\u0E21"},
        {"01/mm/eeee", "01/03/2564"},
        {"", "15/3/2021 8:05:09"},
    };
    for (auto& c : cases) EXPECT_EQ(FormatDateTime(c.pic, dt, fs), c.want) << c.pic;
    fs.DateSeparator = '-';
    EXPECT_EQ(FormatDateTime("d/m/yyyy", dt, fs), "15-3-2021");
}

TEST(DateTime, ParsesByTheShortDateFormat) {
    FormatSettings fs;
    DateTime dt;
    ASSERT_TRUE(TryStrToDate("15/3/2021", dt, fs));
    EXPECT_EQ(ToIsoDate(dt), "2021-03-15");
    ASSERT_TRUE(TryStrToDateTime("15/03/2021 13:04:05", dt, fs));
    EXPECT_EQ(ToIsoDateTime(dt), "2021-03-15 13:04:05");
    EXPECT_FALSE(TryStrToDate("31/2/2021", dt, fs));
    EXPECT_FALSE(TryStrToDate("abc", dt, fs));
    EXPECT_FALSE(TryStrToDate("", dt, fs));
    fs.ShortDateFormat = "yyyy-mm-dd";
    fs.DateSeparator = '-';
    ASSERT_TRUE(TryStrToDate("2021-03-15", dt, fs));
    EXPECT_EQ(DecodeDate(dt).day, 15);
    EXPECT_THROW(StrToDate("x"), ConvertError);
    ASSERT_TRUE(TryParseIsoDateTime("2021-03-15 10:11:12.5", dt));
    EXPECT_EQ(DecodeTime(dt).msec, 500);
    EXPECT_FALSE(TryParseIsoDateTime("0000-00-00", dt));
}

TEST(Numbers, FloatAndIntTextAsThePlatformWrites) {
    struct Case { double v; const char* want; } cases[] = {
        {0, "0"}, {1.5, "1.5"}, {-2.25, "-2.25"}, {0.1 + 0.2, "0.3"}, {1e15, "1E15"},
        {999999999999999, "999999999999999"}, {0.0001, "0.0001"}, {0.00001, "1E-5"}, {1.23e-10, "1.23E-10"},
    };
    for (auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.want) << c.v;
    EXPECT_EQ(StrToFloat(" 12.5 "), 12.5);
    EXPECT_THROW(StrToFloat("1,5"), ConvertError);
    EXPECT_THROW(StrToFloat("inf"), ConvertError);
    EXPECT_EQ(StrToInt("$1F"), 31);
    EXPECT_EQ(StrToInt(" -42 "), -42);
    EXPECT_EQ(StrToIntDef("4x", 7), 7);
    EXPECT_THROW(StrToInt("99999999999999999999"), ConvertError);
}

TEST(Value, NullAndConversions) {
    Value n;
    EXPECT_TRUE(n.isNull());
    EXPECT_EQ(n.asText(), "");
    EXPECT_THROW(n.asInt(), ConvertError);
    EXPECT_THROW(n.asDateTime(), ConvertError);
    EXPECT_EQ(Value("").asText(), "");
    EXPECT_FALSE(Value("") == n);
    EXPECT_EQ(Value(2.5).asInt(), 2);   // ties to even, as variants round
    EXPECT_EQ(Value(3.5).asInt(), 4);
    // The ends of Int64: -2^63 is one, 2^63 and NaN are none.
    EXPECT_EQ(Value(-9223372036854775808.0).asInt(), std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(Value(9223372036854775808.0).asInt(), ConvertError);
    EXPECT_THROW(Value(std::nan("")).asInt(), ConvertError);
    EXPECT_EQ(Value("12").asInt(), 12);
    EXPECT_THROW(Value("abc").asInt(), ConvertError);
    EXPECT_EQ(Value(Decimal{"12.50"}).asText(), "12.50");
    EXPECT_EQ(Value(Decimal{"12.50"}).asFloat(), 12.5);
    EXPECT_TRUE(Value(1) == Value(std::int64_t(1)));
    EXPECT_TRUE(Value(1) == Value(1.0));
    EXPECT_FALSE(Value(1) == Value("1"));
    EXPECT_EQ(Value(true).asText(), "True");
    EXPECT_EQ(Value(EncodeDate(2021, 3, 15)).asText(), "15/3/2021");
    EXPECT_EQ(Value("15/3/2021").asDateTime().value, EncodeDate(2021, 3, 15).value);
}

TEST(Strings, TrimCaseReplace) {
    EXPECT_EQ(Trim("\t a b \r\n"), "a b");
    EXPECT_EQ(UpperCase("abc\u0E01"), "ABC\u0E01");
    EXPECT_TRUE(SameText("Hello", "hELLO"));
    EXPECT_EQ(StringReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(StringReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(U32ToUtf8(Utf8ToU32("\u0E01\u0E02x")), "\u0E01\u0E02x");
}

TEST(Codec, Cp874RoundTripsEveryThaiCharacter) {
    std::string bytes;
    for (int b = 0xA1; b <= 0xDA; ++b) bytes += char(b);
    for (int b = 0xDF; b <= 0xFB; ++b) bytes += char(b);
    std::string utf8 = Cp874ToUtf8(bytes);
    EXPECT_TRUE(IsValidUtf8(utf8));
    EXPECT_EQ(Utf8ToCp874(utf8), bytes);
    EXPECT_EQ(Cp874ToUtf8("\xA1\xD2\xC3"), "\u0E01\u0E32\u0E23");
    EXPECT_EQ(Utf8ToCp874("a\u4E2Db"), "a?b");              // no byte for it
    EXPECT_EQ(Utf8ToCp874(std::string("\xA1x")), "\xA1x");  // already code page bytes
    EXPECT_FALSE(IsValidUtf8("\xA1"));
}

TEST(Ini, ReadsAsWindowsDoes) {
    auto dir = std::filesystem::temp_directory_path() / ("jw_ini_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "t.ini").string();
    {
        std::ofstream f(path, std::ios::binary);
        f << "; comment\r\n[Security]\r\nDB_Server = 10.0.0.5 \r\nusername=\"nurse\"\r\nusername=second\r\n"
             "[begin]\r\npassword=\xC3\xCB\xD1\xCA\r\n";  // code page 874 bytes from a Windows tool
    }
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("SECURITY", "DB_SERVER", "127.0.0.1"), "10.0.0.5");
    EXPECT_EQ(ini.ReadString("security", "USERNAME", "user"), "nurse");
    EXPECT_EQ(ini.ReadString("SECURITY", "DB_NAME", "db"), "db");
    EXPECT_EQ(ini.ReadString("BEGIN", "PASSWORD", ""), "\u0E23\u0E2B\u0E31\u0E2A");
    ini.WriteString("Form", "Dose", "2");
    ini.WriteBool("Form", "Print", true);
    IniFile again(path);
    EXPECT_EQ(again.ReadInteger("form", "dose", 0), 2);
    EXPECT_TRUE(again.ReadBool("FORM", "PRINT", false));
    EXPECT_EQ(again.ReadString("SECURITY", "DB_SERVER", ""), "10.0.0.5");
    EXPECT_FALSE(IniFile((dir / "missing.ini").string()).SectionExists("x"));
    std::filesystem::remove_all(dir);
}

namespace {

// The text in UTF-16 code units of the given byte order.
std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string out;
    for (char16_t u : text) {
        char hi = char(u >> 8), lo = char(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

}  // namespace

// As Windows editors save them: "Unicode" (UTF-16 LE), "Unicode big endian", "UTF-8" with its
// mark, "ANSI" (code page 874) and plain UTF-8. Each is read, then written back in its own encoding.
TEST(Ini, ReadsEveryEncodingAWindowsEditorSaves) {
    auto dir = std::filesystem::temp_directory_path() / ("jw_ini_enc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::u16string body = u"[BEGIN]\r\nPASSWORD=\u0E23\u0E2B\u0E31\u0E2A-\U0001F489\r\n[LOGIN]\r\nUSERNAME=nurse01\r\n";
    const std::string password = "\u0E23\u0E2B\u0E31\u0E2A-\U0001F489";
    struct Case {
        const char* name;
        std::string bytes;
        std::string mark;   // the bytes a rewritten file begins with
        std::string password;
    } cases[] = {
        {"UTF-16 LE", "\xFF\xFE" + Utf16(body, false), "\xFF\xFE", password},
        {"UTF-16 BE", "\xFE\xFF" + Utf16(body, true), "\xFE\xFF", password},
        {"UTF-8 with a mark", "\xEF\xBB\xBF[BEGIN]\r\nPASSWORD=" + password + "\r\n[LOGIN]\r\nUSERNAME=nurse01\r\n",
         "\xEF\xBB\xBF", password},
        {"UTF-8", "[BEGIN]\nPASSWORD=" + password + "\n[LOGIN]\nUSERNAME=nurse01\n", "[", password},
        {"code page 874", "[BEGIN]\r\nPASSWORD=\xC3\xCB\xD1\xCA\r\n[LOGIN]\r\nUSERNAME=nurse01\r\n", "[",
         "\u0E23\u0E2B\u0E31\u0E2A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "RovoDLL.ini").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        IniFile ini(path);
        EXPECT_EQ(ini.ReadString("BEGIN", "PASSWORD", "jq"), c.password);
        EXPECT_EQ(ini.ReadString("LOGIN", "USERNAME", ""), "nurse01");
        ini.WriteString("LOGIN", "USERNAME", "\u0E1E\u0E22\u0E32\u0E1A\u0E32\u0E25");
        std::ifstream in(path, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written.compare(0, c.mark.size(), c.mark), 0);
        IniFile again(path);
        EXPECT_EQ(again.ReadString("BEGIN", "PASSWORD", "jq"), c.password);
        EXPECT_EQ(again.ReadString("LOGIN", "USERNAME", ""), "\u0E1E\u0E22\u0E32\u0E1A\u0E32\u0E25");
    }
    // A file cut in the middle of a UTF-16 character, and an unpaired surrogate: read, not a crash.
    std::ofstream(dir / "cut.ini", std::ios::binary) << "\xFF\xFE" + Utf16(u"[A]\r\nK=v\xD800x", false) + "\x41";
    EXPECT_EQ(IniFile((dir / "cut.ini").string()).ReadString("A", "K", ""), "v\uFFFDx\uFFFD");
    std::filesystem::remove_all(dir);
}

// Windows finds "Kalvex-WIN32.INI" whatever the case of the name on disk; the exact name wins.
TEST(Ini, TheFileIsFoundWhateverTheCaseOfItsName) {
    namespace fs = std::filesystem;
    auto dir = fs::temp_directory_path() / ("jw_ini_case_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto put = [&](const char* name, const char* host) {
        std::ofstream(dir / name, std::ios::binary) << "[SECURITY]\nDB_SERVER=" << host << "\n";
    };
    const std::string asked = (dir / "Kalvex-WIN32.INI").string();
    EXPECT_EQ(FindFileIgnoringCase(asked), asked);   // none there: the name as asked
    EXPECT_EQ(IniFile(asked).ReadString("SECURITY", "DB_SERVER", "127.0.0.1"), "127.0.0.1");
    put("kalvex-win32.ini", "10.0.0.7");
    EXPECT_EQ(FindFileIgnoringCase(asked), (dir / "kalvex-win32.ini").string());
    EXPECT_EQ(IniFile(asked).ReadString("SECURITY", "DB_SERVER", ""), "10.0.0.7");
    // Written back into the file that was found, not into a second one.
    IniFile(asked).WriteString("SECURITY", "DB_NAME", "hos");
    EXPECT_FALSE(fs::exists(asked));
    EXPECT_EQ(IniFile((dir / "kalvex-win32.ini").string()).ReadString("SECURITY", "DB_NAME", ""), "hos");
    put("KALVEX-win32.Ini", "10.0.0.8");   // two candidates: the first in name order
    EXPECT_EQ(FindFileIgnoringCase(asked), (dir / "KALVEX-win32.Ini").string());
    put("Kalvex-WIN32.INI", "10.0.0.9");
    EXPECT_EQ(IniFile(asked).ReadString("SECURITY", "DB_SERVER", ""), "10.0.0.9");
    // A folder that is not there: the name as asked.
    EXPECT_EQ(FindFileIgnoringCase((dir / "nothing" / "x.ini").string()), (dir / "nothing" / "x.ini").string());
    fs::remove_all(dir);
}

namespace {

struct IniDir {
    std::filesystem::path path;
    IniDir() {
        std::string t = (std::filesystem::temp_directory_path() / "jw-ini-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~IniDir() { std::filesystem::remove_all(path); }
};

std::string FileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

enum class Enc { Utf8, Utf8Mark, Utf16LE, Utf16BE, Cp874 };

// The bytes a Windows editor saves for the text (written with "\n") in the encoding and line end.
std::string Saved(std::string text, Enc enc, const std::string& eol) {
    std::string lines;
    for (char c : text) lines += c == '\n' ? eol : std::string(1, c);
    switch (enc) {
    case Enc::Utf8: return lines;
    case Enc::Utf8Mark: return "\xEF\xBB\xBF" + lines;
    case Enc::Utf16LE: return "\xFF\xFE" + Utf8ToUtf16(lines, false);
    case Enc::Utf16BE: return "\xFE\xFF" + Utf8ToUtf16(lines, true);
    case Enc::Cp874: return Utf8ToCp874(lines);
    }
    return lines;
}

const std::string kTest = "\u0E17\u0E14\u0E2A\u0E2D\u0E1A";      // ทดสอบ
const std::string kNurse = "\u0E1E\u0E22\u0E32\u0E1A\u0E32\u0E25";  // พยาบาล

// A file an administrator edited by hand: a comment and an entry before the first section, blanks
// around '=', values that only survive in their quotes, a duplicate key, blank lines.
const std::string kHandEdited =
    "; settings written by hand\n"
    "top=before any section\n"
    "[SECURITY]\n"
    "DB_Server = 10.0.0.5 \n"
    "; the next ones are quoted\n"
    "Sep=\" \"\n"
    "Padded=\" padded \"\n"
    "Quote='\"quoted\"'\n"
    "Thai=" + kTest + "\n"
    "\n"
    "[LOGIN]\n"
    "USERNAME=nurse01\n"
    "username=second\n"
    "; trailing comment of LOGIN\n"
    "\n"
    "[Empty]\n";

struct Probe {
    const char *section, *key;
    std::string value;
};

const std::vector<Probe> kHandEditedKeys = {
    {"SECURITY", "DB_SERVER", "10.0.0.5"}, {"security", "Sep", " "},        {"SECURITY", "padded", " padded "},
    {"SECURITY", "Quote", "\"quoted\""},   {"SECURITY", "Thai", kTest},     {"LOGIN", "USERNAME", "nurse01"},
};

}  // namespace

// Writing one key changes its line and nothing else: every other byte, every other key, the
// encoding and the line ends stay as the file had them.
TEST(Ini, WritingOneKeyLeavesTheRestOfTheFileByteForByte) {
    const struct Write {
        const char *section, *key;
        std::string value;
        std::string from, to;   // the text of the file before and after, around the change
    } writes[] = {
        {"login", "username", kNurse, "USERNAME=nurse01\n", "USERNAME=" + kNurse + "\n"},
        {"SECURITY", "DB_NAME", "hos", "Thai=" + kTest + "\n", "Thai=" + kTest + "\nDB_NAME=hos\n"},
        {"Form", "Dose", " 2 ", "[Empty]\n", "[Empty]\n\n[Form]\nDose=\" 2 \"\n"},
        {"Empty", "First", "1", "[Empty]\n", "[Empty]\nFirst=1\n"},
        {"SECURITY", "Sep", "", "Sep=\" \"\n", "Sep=\n"},
        {"SECURITY", "Sep", "   ", "Sep=\" \"\n", "Sep=\"   \"\n"},
        {"SECURITY", "Quote", "'x'", "Quote='\"quoted\"'\n", "Quote=\"'x'\"\n"},
        {"SECURITY", "Quote", "\"", "Quote='\"quoted\"'\n", "Quote=\"\n"},
        {"SECURITY", "db_server", "host \"a\"", "DB_Server = 10.0.0.5 \n", "DB_Server=host \"a\"\n"},
    };
    const struct File {
        const char* what;
        Enc enc;
        const char* eol;
    } files[] = {
        {"UTF-16 LE, CR LF", Enc::Utf16LE, "\r\n"}, {"UTF-16 BE, CR LF", Enc::Utf16BE, "\r\n"},
        {"UTF-16 LE, LF", Enc::Utf16LE, "\n"},      {"UTF-8 with a mark, CR LF", Enc::Utf8Mark, "\r\n"},
        {"UTF-8, LF", Enc::Utf8, "\n"},             {"UTF-8, CR LF", Enc::Utf8, "\r\n"},
        {"code page 874, CR LF", Enc::Cp874, "\r\n"}, {"code page 874, LF", Enc::Cp874, "\n"},
    };
    IniDir dir;
    const auto path = dir.path / "RovoDLL.ini";
    for (const File& f : files) {
        for (const Write& w : writes) {
            SCOPED_TRACE(std::string(f.what) + ": [" + w.section + "] " + w.key);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << Saved(kHandEdited, f.enc, f.eol);
            IniFile ini(path.string());
            for (const Probe& p : kHandEditedKeys) ASSERT_EQ(ini.ReadString(p.section, p.key, "?"), p.value) << p.key;
            ini.WriteString(w.section, w.key, w.value);

            std::string after = kHandEdited;
            after.replace(after.find(w.from), w.from.size(), w.to);
            EXPECT_EQ(FileBytes(path), Saved(after, f.enc, f.eol));
            for (const IniFile& back : {ini, IniFile(path.string())}) {
                EXPECT_EQ(back.ReadString(w.section, w.key, "?"), w.value);
                for (const Probe& p : kHandEditedKeys)
                    if (!SameText(p.key, w.key)) {
                        EXPECT_EQ(back.ReadString(p.section, p.key, "?"), p.value) << p.key;
                    }
                EXPECT_EQ(back.ReadString("", "top", "?"), "?");   // entries before any section stay unread
            }
        }
    }
}

// Files at their edges: no line end at the end, no file yet, a key in a section that comes twice,
// a UTF-16 file cut after half a character.
TEST(Ini, WritesAtTheEdgesOfAFile) {
    using namespace std::string_literals;
    const struct Case {
        const char* what;
        std::string before;   // "" with `exists` false: no file
        bool exists;
        const char *section, *key, *value;
        std::string after;
    } cases[] = {
        {"no file yet", "", false, "Form", "Dose", "2", "[Form]\nDose=2\n"},
        {"an empty file", "", true, "Form", "Dose", "2", "[Form]\nDose=2\n"},
        {"last line without its end", "[A]\r\nk=1", true, "A", "j", "2", "[A]\r\nk=1\r\nj=2\r\n"},
        {"a new section after a last line without its end", "[A]\r\nk=1", true, "B", "j", "2",
         "[A]\r\nk=1\r\n\r\n[B]\r\nj=2\r\n"},
        {"the key's line without its end", "[A]\nk=1", true, "A", "K", "22", "[A]\nk=22"},
        {"a section in two blocks: the first block's key", "[A]\nk=1\n[B]\nx=1\n[a]\nk=3\nm=4\n", true, "A", "k", "9",
         "[A]\nk=9\n[B]\nx=1\n[a]\nk=3\nm=4\n"},
        {"a section in two blocks: a key of the second block", "[A]\nk=1\n[B]\nx=1\n[a]\nm=4\n", true, "A", "m", "9",
         "[A]\nk=1\n[B]\nx=1\n[a]\nm=9\n"},
        {"a section in two blocks: a new key", "[A]\nk=1\n\n[B]\nx=1\n[a]\nm=4\n", true, "A", "n", "9",
         "[A]\nk=1\nn=9\n\n[B]\nx=1\n[a]\nm=4\n"},
        {"comment lines after the last key stay after the new key", "[A]\nk=1\n; about B\n[B]\n", true, "A", "n", "2",
         "[A]\nk=1\nn=2\n; about B\n[B]\n"},
        {"a code page 874 key with a byte the code page has no character for: its bytes stay",
         "[A]\n k\xFF =1\n\xA1=x\n", true, "A", "k\xEF\xBF\xBD", "2", "[A]\nk\xFF=2\n\xA1=x\n"},
        {"UTF-16 cut after half a character", "\xFF\xFE[\0A\0]\0\n\0k\0=\0\x31\0\n\0x"s, true, "B", "n", "2",
         "\xFF\xFE[\0A\0]\0\n\0k\0=\0\x31\0\n\0\xFD\xFF\n\0\n\0[\0B\0]\0\n\0n\0=\0\x32\0\n\0"s},
        {"UTF-16 cut inside the last key's value: the value reads as before", "\xFF\xFE[\0A\0]\0\n\0k\0=\0\x31"s, true, "A",
         "n", "2", "\xFF\xFE[\0A\0]\0\n\0k\0=\0\xFD\xFF\n\0n\0=\0\x32\0\n\0"s},
    };
    IniDir dir;
    const auto path = dir.path / "edge.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        if (c.exists) std::ofstream(path, std::ios::binary) << c.before;
        const std::string k = IniFile(path.string()).ReadString("A", "k", "?");
        IniFile(path.string()).WriteString(c.section, c.key, c.value);
        EXPECT_EQ(FileBytes(path), c.after);
        EXPECT_EQ(IniFile(path.string()).ReadString(c.section, c.key, "?"), c.value);
        // The other keys read as they did.
        if (!SameText(c.section, "A") || !SameText(c.key, "k")) {
            EXPECT_EQ(IniFile(path.string()).ReadString("A", "k", "?"), k);
        }
    }
}

// What cannot be read back as given is refused and the file stays as it was; what can is written
// over the file in one step, keeping its permissions, its link and what others wrote meanwhile.
TEST(Ini, WritesThatCannotReadBackAreRefusedAndTheFileIsReplacedWhole) {
    namespace fs = std::filesystem;
    IniDir dir;
    const fs::path file = dir.path / "real.ini", link = dir.path / "Kalvex-WIN32.INI";
    const std::string original = "[A]\r\nk=1\r\n";
    std::ofstream(file, std::ios::binary) << original;
    fs::create_symlink(file, link);
    const struct {
        const char *section, *key, *value;
    } refused[] = {
        {"A", "k", "1\r\n[B]\r\nx=injected"}, {"A", "k", "two\nlines"}, {"A", "k=j", "1"}, {"A", "", "1"},
        {"A", " k", "1"},                     {"A", ";k", "1"},         {"A", "[k]", "1"}, {"A]", "k", "1"},
        {"A\n", "k", "1"},
    };
    for (auto& r : refused) {
        SCOPED_TRACE(std::string(r.section) + " / " + r.key + " / " + r.value);
        EXPECT_THROW(IniFile(link.string()).WriteString(r.section, r.key, r.value), std::runtime_error);
        EXPECT_EQ(FileBytes(file), original);
    }

    // A code page 874 file cannot hold what the code page has no character for.
    const fs::path thai = dir.path / "thai.ini";
    const std::string thaiBytes = "[A]\r\nk=\xA1\r\n";
    std::ofstream(thai, std::ios::binary) << thaiBytes;
    for (auto& r : {std::array<const char*, 3>{"A", "k", "\xCE\xA9 5"}, {"A", "\xD0\xBA", "1"}, {"\xE2\x84\x96", "k", "1"}}) {
        SCOPED_TRACE(std::string(r[0]) + " / " + r[1] + " / " + r[2]);
        EXPECT_THROW(IniFile(thai.string()).WriteString(r[0], r[1], r[2]), std::runtime_error);
        EXPECT_EQ(FileBytes(thai), thaiBytes);
    }
    // Nor become UTF-8 by a write, its other Thai lines reading otherwise: the only byte that
    // was no UTF-8 goes with the new value, and "\xC3\xA1" (two Thai letters) is UTF-8 too.
    const std::string flipBytes = "[A]\r\nk=\xFF\r\nt=\xC3\xA1\r\n";
    std::ofstream(thai, std::ios::binary | std::ios::trunc) << flipBytes;
    EXPECT_THROW(IniFile(thai.string()).WriteString("A", "k", "1"), std::runtime_error);
    EXPECT_EQ(FileBytes(thai), flipBytes);
    IniFile(thai.string()).WriteString("A", "j", "1");   // the byte stays: a write as any other
    EXPECT_EQ(IniFile(thai.string()).ReadString("A", "t", "?"), "\xE0\xB8\xA3\xE0\xB8\x81");
    fs::remove(thai);

    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    IniFile ini(link.string());
    // Another program adds a key after we read the file: our write keeps it.
    std::ofstream(file, std::ios::binary | std::ios::app) << "other=2\r\n";
    ini.WriteString("A", "mine", "3");
    EXPECT_EQ(FileBytes(file), "[A]\r\nk=1\r\nother=2\r\nmine=3\r\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path)) ++entries;
    EXPECT_EQ(entries, 2);   // no temporary file left behind

    // A folder that cannot be written (root writes anyway): an error, the file unchanged.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    const bool guarded = !std::ofstream(dir.path / "probe").good();
    if (guarded) {
        EXPECT_THROW(ini.WriteString("A", "k", "2"), std::runtime_error);
    }
    fs::permissions(dir.path, fs::perms::owner_all);
    EXPECT_EQ(FileBytes(file), "[A]\r\nk=1\r\nother=2\r\nmine=3\r\n");
}

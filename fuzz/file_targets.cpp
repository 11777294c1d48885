// Files of other programs: dBase tables, INI files, and the code-page converters under them.
#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <utility>

#include "fuzz/support.h"
#include "fuzz/targets.h"
#include "platform/core/codec.h"
#include "platform/core/ini.h"
#include "platform/core/strings.h"
#include "platform/data/dbf_table.h"

namespace jw::fuzz {

void Dbf(std::string_view input) {
    const std::string dir = ScratchDir() + "/dbf";
    std::filesystem::create_directories(dir);
    WriteFile(dir + "/fuzz.dbf", input);
    DbfTable t;
    t.SetFilePath(dir);
    t.SetTableName("fuzz.dbf");
    try {
        t.Open();
    } catch (const DbfError&) {
        return;
    }
    const int count = t.RecordCount();
    Check(count >= 0, "negative RecordCount");
    Check(t.IsEmpty() == (count == 0), "IsEmpty disagrees with RecordCount");
    int seen = 0;
    for (t.First(); !t.Eof(); t.Next()) {
        Check(++seen <= count, "the cursor visits more records than RecordCount");
        for (int i = 0; i < t.FieldCount(); ++i) {
            DbfField f = t.Fields(i);
            Check(IsValidUtf8(f.FieldName()), "field name not UTF-8");
            // A number or date the field cannot hold is a DbfError naming field and record.
            try {
                const std::string s = f.AsString();
                Check(IsValidUtf8(s), "field " + f.FieldName() + " not UTF-8");
                const bool null = f.IsNull();
                const Value v = f.AsVariant();
                // A blank character field is null and reads as "" (its variant too).
                const bool blank = f.DataType() == DbfFieldType::Character ? s.empty() : v.isNull();
                Check(blank == null, "field " + f.FieldName() + ": IsNull says " + (null ? "null" : "not null"));
                f.AsInteger();
                f.AsFloat();
                f.AsDateTime();
                f.AsBoolean();
            } catch (const DbfError&) {
            } catch (const ConvertError&) {
            }
        }
    }
    Check(seen == count, "the cursor visits " + std::to_string(seen) + " records, RecordCount says " + std::to_string(count));
    int back = 0;
    for (t.Last(); !t.Bof(); t.Prior()) Check(++back <= count, "backwards, more records than RecordCount");
    Check(back == count, "backwards, another number of records");
    t.Close();
}

namespace {

// The file's text by its byte-order mark or its bytes, as IniFile reads it.
std::string IniText(std::string_view b) {
    if (b.substr(0, 2) == "\xff\xfe") return Utf16ToUtf8(b.substr(2), false);
    if (b.substr(0, 2) == "\xfe\xff") return Utf16ToUtf8(b.substr(2), true);
    if (b.substr(0, 3) == "\xef\xbb\xbf") b.remove_prefix(3);
    return IsValidUtf8(b) ? std::string(b) : Cp874ToUtf8(b);
}

// Sections and keys as the lines name them (duplicates and odd ones included).
std::vector<std::pair<std::string, std::string>> IniNames(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> names;
    std::string section;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(std::string_view(text).substr(at, end - at));
        if (line.size() >= 2 && line.front() == '[') {
            std::size_t close = line.find(']');
            section = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        } else if (std::size_t eq = line.find('='); eq != std::string::npos) {
            names.emplace_back(section, Trim(line.substr(0, eq)));
        }
        at = end + 1;
    }
    return names;
}

}  // namespace

// Read every key the lines name, write one, read again: only that key changed.
void Ini(std::string_view input) {
    const std::string dir = ScratchDir() + "/ini";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/fuzz.ini";
    WriteFile(path, input);
    const auto names = IniNames(IniText(input));
    const std::string absent = "\x01" "absent";
    std::map<std::pair<std::string, std::string>, std::string> before;
    {
        IniFile ini(path);
        for (const auto& n : names) before[n] = ini.ReadString(n.first, n.second, absent);
    }
    // An existing key, or a new one in an existing section, or a new section.
    std::string section = "FuzzSection", key = "FuzzKey";
    if (!names.empty()) {
        const auto& n = names[input.size() % names.size()];
        section = n.first;
        if (input.size() % 3 != 0) key = n.second;
    }
    const std::string value = "written  'value'";
    try {
        IniFile(path).WriteString(section, key, value);
    } catch (const std::runtime_error&) {
        return;  // names that cannot be read back as given
    }
    IniFile after(path);
    Check(after.ReadString(section, key, absent) == value, "the written key reads back otherwise: [" + section + "] " + key);
    for (const auto& [n, old] : before) {
        if (SameText(n.first, section) && SameText(n.second, key)) continue;
        Check(after.ReadString(n.first, n.second, absent) == old, "the write changed [" + n.first + "] " + n.second);
    }
}

void Codec(std::string_view input) {
    // Code page 874: every byte is one character; those without one come back as '?'.
    const std::string u = Cp874ToUtf8(input);
    Check(IsValidUtf8(u), "code page 874 gave invalid UTF-8");
    static const auto undefined = [] {
        std::array<bool, 256> none{};
        for (int b = 0; b < 256; ++b) {
            const char c = char(b);
            none[std::size_t(b)] = Cp874ToUtf8(std::string_view(&c, 1)) == "\xef\xbf\xbd";
        }
        return none;
    }();
    std::string expected(input);
    for (char& c : expected)
        if (undefined[static_cast<unsigned char>(c)]) c = '?';
    Check(Utf8ToCp874(u) == expected, "code page 874 does not come back");

    for (bool big : {false, true}) {
        const std::string from16 = Utf16ToUtf8(input, big);
        Check(IsValidUtf8(from16), "UTF-16 gave invalid UTF-8");
        const std::string to16 = Utf8ToUtf16(input, big);
        Check(to16.size() % 2 == 0, "UTF-16 of odd length");
        const std::string again = Utf16ToUtf8(to16, big);
        Check(IsValidUtf8(again), "UTF-16 round trip gave invalid UTF-8");
        if (IsValidUtf8(input)) Check(again == input, "UTF-8 through UTF-16 does not come back");
    }

    if (IsValidUtf8(input)) {
        // Characters with a byte keep it; the others are '?' once and for all.
        const std::string b = Utf8ToCp874(input);
        Check(Utf8ToCp874(Cp874ToUtf8(b)) == b, "code page 874 of UTF-8 does not settle");
    }
}

}  // namespace jw::fuzz

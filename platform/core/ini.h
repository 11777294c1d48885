#pragma once
// INI files as Windows reads and writes them: the file name, sections and keys case-insensitive,
// values trimmed, the first of duplicate keys wins, lines without '=' ignored. A file with a
// byte-order mark is UTF-16 (little or big endian) or UTF-8 as the mark says; one without is UTF-8
// when it is valid UTF-8, else code page 874. Writes go to disk at once, in the file's encoding.
#include <string>
#include <vector>

namespace jw {

// The file that Windows would open for this path: the path itself when it exists, else the entry
// of its folder whose name equals the file name ignoring case (the first in name order when there
// are several); the path unchanged when there is none.
std::string FindFileIgnoringCase(const std::string& path);

class IniFile {
public:
    // Opens the file FindFileIgnoringCase finds for the path.
    explicit IniFile(std::string path);

    const std::string& FileName() const { return path_; }
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    long long ReadInteger(std::string_view section, std::string_view key, long long def) const;
    // "1"/"0" as Windows writes Booleans; anything else that is a number counts as non-zero.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    // Throw std::runtime_error when the file cannot be written.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, long long value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

private:
    struct Entry { std::string key, value; };
    struct Section { std::string name; std::vector<Entry> entries; };
    void load();
    void save() const;
    const Entry* find(std::string_view section, std::string_view key) const;

    enum class Encoding { Plain, Utf8Bom, Utf16LE, Utf16BE };

    std::string path_;
    Encoding encoding_ = Encoding::Plain;
    std::vector<Section> sections_;
};

}  // namespace jw

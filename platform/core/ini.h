#pragma once
// INI files as Windows reads and writes them: sections and keys case-insensitive, values trimmed,
// the first of duplicate keys wins, lines without '=' ignored. Writes go to disk at once.
#include <string>
#include <vector>

namespace jw {

class IniFile {
public:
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

    std::string path_;
    std::vector<Section> sections_;
};

}  // namespace jw

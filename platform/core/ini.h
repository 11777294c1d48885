#pragma once
// INI files as Windows reads and writes them: the file name, sections and keys case-insensitive,
// values trimmed, the first of duplicate keys wins, lines without '=' ignored. A file with a
// byte-order mark is UTF-16 (little or big endian) or UTF-8 as the mark says; one without is UTF-8
// when it is valid UTF-8, else code page 874. Writes go to disk at once, in the file's encoding.
#include <cstddef>
#include <string>
#include <string_view>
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

    // A write reads the file again, changes the one line of the key (or adds it at the end of its
    // section, or adds the section at the end of the file) and leaves every other byte as it was:
    // comments, order, blank lines, entries before the first section, the byte-order mark, the
    // encoding and the line ends. A value that would lose its blanks or quotes on reading is
    // written in quotes. The file is replaced in one step (a temporary file, then a rename).
    // Throw std::runtime_error when the file cannot be written, or when the section, key or value
    // cannot be read back as given (a line break, a key with '=' ...).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, long long value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

private:
    struct Line {
        std::string bytes;  // as in the file, line end excluded
        std::string end;    // the line end's bytes; empty on a last line without one
        std::string text;   // UTF-8
    };
    struct Entry {
        std::string key, value;
        std::size_t line = 0;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        std::size_t last = 0;   // the line after which a new key of the section goes
    };
    enum class Encoding { Utf8, Cp874, Utf16LE, Utf16BE };

    void load();
    void parse(const std::string& bytes);
    void save(const std::string& bytes) const;
    std::string encode(std::string_view text) const;
    const Entry* find(std::string_view section, std::string_view key) const;

    std::string path_;
    Encoding encoding_ = Encoding::Utf8;
    std::string mark_;          // the byte-order mark the file starts with, if any
    std::string eol_ = "\n";    // the file's line end, as text
    std::vector<Line> lines_;
    std::vector<Section> sections_;
};

}  // namespace jw

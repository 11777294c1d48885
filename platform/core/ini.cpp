#include "ini.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "codec.h"
#include "strings.h"

namespace jw {

std::string FindFileIgnoringCase(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p(path);
    if (path.empty() || fs::exists(fs::symlink_status(p, ec))) return path;
    const std::string name = p.filename().string();
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::string best;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (SameText(entry, name) && (best.empty() || entry < best)) best = entry;
    }
    if (best.empty()) return path;
    return p.has_parent_path() ? (p.parent_path() / best).string() : best;
}

IniFile::IniFile(std::string path) : path_(FindFileIgnoringCase(path)) { load(); }

namespace {

bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Reading trims a value and strips one pair of surrounding quotes; a value that would lose
// something that way goes out in quotes.
std::string Quoted(std::string_view value) {
    if (value.empty()) return {};
    bool wrapped = value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'');
    if (Blank(value.front()) || Blank(value.back()) || wrapped) return "\"" + std::string(value) + "\"";
    return std::string(value);
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

void IniFile::load() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    if (in) ss << in.rdbuf();
    parse(ss.str());
}

void IniFile::parse(const std::string& bytes) {
    lines_.clear();
    sections_.clear();
    mark_.clear();
    eol_ = "\n";
    std::string_view rest(bytes);
    // Windows editors save "Unicode" as UTF-16 and "UTF-8" with a byte-order mark.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
        mark_ = rest.substr(0, 3);
        encoding_ = Encoding::Utf8;
    } else if (rest.substr(0, 2) == "\xFF\xFE") {
        mark_ = rest.substr(0, 2);
        encoding_ = Encoding::Utf16LE;
    } else if (rest.substr(0, 2) == "\xFE\xFF") {
        mark_ = rest.substr(0, 2);
        encoding_ = Encoding::Utf16BE;
    } else {
        encoding_ = Encoding::Utf8;
    }
    rest.remove_prefix(mark_.size());
    const bool wide = encoding_ == Encoding::Utf16LE || encoding_ == Encoding::Utf16BE;
    const bool big = encoding_ == Encoding::Utf16BE;
    // Files written by Windows tools without a mark carry the workstation's code page.
    if (!wide && !IsValidUtf8(rest)) encoding_ = Encoding::Cp874;

    auto decode = [&](std::string_view content) {
        if (wide) return Utf16ToUtf8(content, big);
        return encoding_ == Encoding::Cp874 ? Cp874ToUtf8(content) : std::string(content);
    };
    // Split the bytes into lines that keep their own line ends, so that untouched lines go back
    // out exactly as they came in.
    const std::size_t unit = wide ? 2 : 1;
    auto unitAt = [&](std::size_t i) -> unsigned {
        if (!wide) return static_cast<unsigned char>(rest[i]);
        unsigned a = static_cast<unsigned char>(rest[i]), b = static_cast<unsigned char>(rest[i + 1]);
        return big ? (a << 8 | b) : (b << 8 | a);
    };
    bool eolSeen = false;
    std::size_t begin = 0;
    for (std::size_t i = 0; i + unit <= rest.size(); i += unit) {
        if (unitAt(i) != '\n') continue;
        std::size_t end = i;   // the line's text ends here
        bool cr = end >= begin + unit && unitAt(end - unit) == '\r';
        if (cr) end -= unit;
        if (!eolSeen) {
            eol_ = cr ? "\r\n" : "\n";
            eolSeen = true;
        }
        std::string_view content = rest.substr(begin, end - begin);
        lines_.push_back({std::string(content), std::string(rest.substr(end, i + unit - end)), decode(content)});
        begin = i + unit;
    }
    if (begin < rest.size()) {
        std::string_view content = rest.substr(begin);
        lines_.push_back({std::string(content), "", decode(content)});
    }

    // Lookups by name keep a hostile file of many keys or sections linear.
    std::unordered_map<std::string, std::size_t> sectionAt;
    std::vector<std::unordered_set<std::string>> keysOf;
    Section* current = nullptr;
    std::size_t currentAt = 0;
    for (std::size_t n = 0; n < lines_.size(); ++n) {
        std::string t = Trim(lines_[n].text);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            auto [it, added] = sectionAt.emplace(UpperCase(name), sections_.size());
            if (added) {
                sections_.push_back({name, {}, n});
                keysOf.emplace_back();
            }
            currentAt = it->second;
            current = &sections_[currentAt];
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos || !current) continue;
        std::string key = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        // Windows strips one pair of surrounding quotes.
        if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                                  (value.front() == '\'' && value.back() == '\'')))
            value = value.substr(1, value.size() - 2);
        if (keysOf[currentAt].insert(UpperCase(key)).second) current->entries.push_back({key, value, n});
    }
    // The line after which a new key of each section goes: its block's last entry, else its header.
    for (auto& s : sections_) {
        std::size_t n = s.last;
        for (std::size_t i = s.last + 1; i < lines_.size(); ++i) {
            std::string t = Trim(lines_[i].text);
            if (!t.empty() && t[0] == '[') break;
            if (!t.empty() && t[0] != ';' && t.find('=') != std::string::npos) n = i;
        }
        s.last = n;
    }
}

const IniFile::Entry* IniFile::find(std::string_view section, std::string_view key) const {
    for (auto& s : sections_) {
        if (!SameText(s.name, section)) continue;
        for (auto& e : s.entries)
            if (SameText(e.key, key)) return &e;
    }
    return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    const Entry* e = find(section, key);
    return e ? e->value : std::string(def);
}

long long IniFile::ReadInteger(std::string_view section, std::string_view key, long long def) const {
    const Entry* e = find(section, key);
    if (!e) return def;
    std::int64_t v;
    return TryStrToInt(e->value, v) ? v : def;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::SectionExists(std::string_view section) const {
    for (auto& s : sections_)
        if (SameText(s.name, section)) return true;
    return false;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const { return find(section, key); }

std::string IniFile::encode(std::string_view text) const {
    switch (encoding_) {
    case Encoding::Utf8: return std::string(text);
    case Encoding::Cp874: return Utf8ToCp874(text);
    case Encoding::Utf16LE: return Utf8ToUtf16(text, false);
    case Encoding::Utf16BE: return Utf8ToUtf16(text, true);
    }
    return std::string(text);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    auto refuse = [&](const char* why) {
        throw std::runtime_error("Cannot write [" + std::string(section) + "] " + std::string(key) + " to " + path_ +
                                 ": " + why);
    };
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) refuse("an INI line cannot hold a line break");
    if (Trim(key).empty() || Trim(key) != key || key.find('=') != std::string_view::npos || key[0] == ';' || key[0] == '[')
        refuse("the key would not read back as given");
    if (Trim(section) != section || section.find(']') != std::string_view::npos)
        refuse("the section would not read back as given");

    load();   // another program may have changed the file since it was read
    // A code page 874 file holds only Thai and ASCII: other characters would come back as '?'.
    auto fits = [&](std::string_view text) { return encoding_ != Encoding::Cp874 || Cp874ToUtf8(encode(text)) == text; };
    if (!fits(value)) refuse("the value has characters the file's code page does not have");
    const std::string text = std::string(key) + "=" + Quoted(value);
    if (const Entry* e = find(section, key)) {
        // The line keeps its own line end; the file's spelling of the key stays too.
        Line& line = lines_[e->line];
        line.text = e->key + "=" + Quoted(value);
        if (fits(e->key)) {
            line.bytes = encode(line.text);
        } else {
            // A code page 874 key with bytes the code page has no character for: its own bytes.
            line.bytes = Trim(std::string_view(line.bytes).substr(0, line.bytes.find('='))) + "=" + encode(Quoted(value));
        }
    } else {
        if (!fits(section) || !fits(key)) refuse("the name has characters the file's code page does not have");
        std::size_t at = lines_.size();
        for (auto& s : sections_)
            if (SameText(s.name, section)) {
                at = s.last + 1;
                break;
            }
        std::vector<Line> added;
        if (at == lines_.size() && !SectionExists(section)) {
            // A new section goes at the end, after a blank line.
            if (!lines_.empty() && !Trim(lines_.back().text).empty()) added.push_back({"", encode(eol_), ""});
            std::string header = "[" + std::string(section) + "]";
            added.push_back({encode(header), encode(eol_), header});
        }
        added.push_back({encode(text), encode(eol_), text});
        // The line before gets a line end if it was the file's last and had none.
        if (at > 0 && lines_[at - 1].end.empty()) {
            Line& before = lines_[at - 1];
            // A UTF-16 file cut after half a character: whole characters from here on, the half
            // one becoming the replacement character it has always read as.
            if (encode(" ").size() == 2 && before.bytes.size() % 2) {
                before.bytes.pop_back();
                before.bytes += encode("\xEF\xBF\xBD");
            }
            before.end = encode(eol_);
        }
        lines_.insert(lines_.begin() + std::ptrdiff_t(at), added.begin(), added.end());
    }
    std::string bytes = mark_;
    for (const Line& l : lines_) bytes += l.bytes + l.end;
    // The file as it will be read: a code page 874 file whose bytes became valid UTF-8 with this
    // line would read as UTF-8, and its other Thai lines otherwise.
    IniFile after(*this);
    after.parse(bytes);
    const std::string none = "\x01";
    if (after.ReadString(section, key, none) != value) refuse("the value would not read back as given");
    for (const Section& s : sections_)
        for (const Entry& e : s.entries)
            if (!(SameText(s.name, section) && SameText(e.key, key)) &&
                after.ReadString(s.name, e.key, none) != ReadString(s.name, e.key, none))
                refuse("the file's other keys would read otherwise (its code page would change)");
    save(bytes);
    *this = std::move(after);   // the file as saved, read already
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, long long value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::save(const std::string& bytes) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A link is followed: the file it names is the one replaced.
    fs::path target(path_);
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    const std::string final = target.string();
    std::string tmp;
    std::FILE* out = nullptr;
    std::random_device rd;
    for (int attempt = 0; attempt < 16 && !out; ++attempt) {
        tmp = final + ".tmp" + std::to_string(rd() % 1000000u);
        out = std::fopen(tmp.c_str(), "wbx");   // never over a file someone else left there
    }
    if (!out) throw std::runtime_error("Cannot write " + path_);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = std::fclose(out) == 0 && ok;
    if (ok) {
        // The rewritten file keeps the permissions of the one it replaces.
        fs::file_status was = fs::status(target, ec);
        if (!ec && fs::exists(was)) fs::permissions(tmp, was.permissions(), ec);
        // Replace in one step so a crash never leaves half a file.
        ok = std::rename(tmp.c_str(), final.c_str()) == 0;
    }
    if (!ok) {
        std::remove(tmp.c_str());
        throw std::runtime_error("Cannot write " + path_);
    }
}

}  // namespace jw

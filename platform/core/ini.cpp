#include "ini.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

void IniFile::load() {
    sections_.clear();
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string content = ss.str();
    // Windows editors save "Unicode" as UTF-16 and "UTF-8" with a byte-order mark.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        encoding_ = Encoding::Utf8Bom;
        content.erase(0, 3);
    } else if (content.compare(0, 2, "\xFF\xFE") == 0) {
        encoding_ = Encoding::Utf16LE;
        content = Utf16ToUtf8(std::string_view(content).substr(2), false);
    } else if (content.compare(0, 2, "\xFE\xFF") == 0) {
        encoding_ = Encoding::Utf16BE;
        content = Utf16ToUtf8(std::string_view(content).substr(2), true);
    }
    // Files written by Windows tools without a mark carry the workstation's code page.
    if (!IsValidUtf8(content)) content = Cp874ToUtf8(content);
    Section* current = nullptr;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            current = nullptr;
            for (auto& s : sections_)
                if (SameText(s.name, name)) current = &s;
            if (!current) {
                sections_.push_back({name, {}});
                current = &sections_.back();
            }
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
        bool dup = false;
        for (auto& e : current->entries)
            if (SameText(e.key, key)) dup = true;
        if (!dup) current->entries.push_back({key, value});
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

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    Section* sec = nullptr;
    for (auto& s : sections_)
        if (SameText(s.name, section)) sec = &s;
    if (!sec) {
        sections_.push_back({std::string(section), {}});
        sec = &sections_.back();
    }
    bool found = false;
    for (auto& e : sec->entries)
        if (SameText(e.key, key)) { e.value = std::string(value); found = true; }
    if (!found) sec->entries.push_back({std::string(key), std::string(value)});
    save();
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, long long value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::save() const {
    std::string tmp = path_ + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("Cannot write " + path_);
        std::string text;
        for (size_t i = 0; i < sections_.size(); ++i) {
            if (i) text += "\n";
            text += "[" + sections_[i].name + "]\n";
            for (auto& e : sections_[i].entries) text += e.key + "=" + e.value + "\n";
        }
        // A file read with a byte-order mark keeps its encoding.
        switch (encoding_) {
        case Encoding::Plain: out << text; break;
        case Encoding::Utf8Bom: out << "\xEF\xBB\xBF" << text; break;
        case Encoding::Utf16LE: out << "\xFF\xFE" << Utf8ToUtf16(text, false); break;
        case Encoding::Utf16BE: out << "\xFE\xFF" << Utf8ToUtf16(text, true); break;
        }
        if (!out) throw std::runtime_error("Cannot write " + path_);
    }
    // Replace in one step so a crash never leaves half a file.
    if (std::rename(tmp.c_str(), path_.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw std::runtime_error("Cannot write " + path_);
    }
}

}  // namespace jw

#include "ini.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "codec.h"
#include "strings.h"

namespace jw {

IniFile::IniFile(std::string path) : path_(std::move(path)) { load(); }

void IniFile::load() {
    sections_.clear();
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string content = ss.str();
    if (content.size() >= 3 && content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    // Files written by Windows tools carry the workstation's code page.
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
        for (size_t i = 0; i < sections_.size(); ++i) {
            if (i) out << "\n";
            out << "[" << sections_[i].name << "]\n";
            for (auto& e : sections_[i].entries) out << e.key << "=" << e.value << "\n";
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

/*
 * Loads tab-separated test cases from the fixture directory, taken from JW_FIXTURES when set and
 * non-empty, else JW_FIXTURES_DIR. ReadFixtureTable splits each kept line on tabs, passes every
 * field through Unescape, and records the line's number for test messages.
 */
#include "fixture_table.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end is copied as is. An unknown escape yields the next
        // character, so a doubled backslash becomes one.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 't') out += '\t';
        else if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 'x' && i + 2 < s.size()) {
            // Needs two characters after the x; i then skips past both hex digits.
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

}  // namespace

std::vector<FixtureRow> ReadFixtureTable(const std::string& relativePath, std::size_t columns) {
    const char* env = std::getenv("JW_FIXTURES");
    const std::string path = std::string(env && *env ? env : JW_FIXTURES_DIR) + "/" + relativePath;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<FixtureRow> rows;
    std::string text;
    // line counts every physical line, including skipped ones, so messages point at the real line
    // in the file.
    for (int line = 1; std::getline(in, text); ++line) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        FixtureRow row;
        row.line = line;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = text.find('\t', start);
            row.fields.push_back(Unescape(text.substr(start, tab - start)));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        // Short rows are padded with empty fields; longer rows keep all of theirs.
        if (row.fields.size() < columns) row.fields.resize(columns);
        rows.push_back(std::move(row));
    }
    if (rows.empty()) throw std::runtime_error("no cases in " + path);
    return rows;
}

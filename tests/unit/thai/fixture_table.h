#pragma once
// Tab-separated case tables under tests/fixtures: one case a line, '#' lines and empty lines
// skipped. Fields may carry \t \n \r \\ and \xHH escapes; missing trailing fields are empty.
#include <string>
#include <vector>

struct FixtureRow {
    int line = 0;
    std::vector<std::string> fields;
    const std::string& operator[](std::size_t i) const { return fields.at(i); }
};

// Reads tests/fixtures/<relativePath> ($JW_FIXTURES when set); every row gets at least
// `columns` fields. Fails the calling test (by exception) when the file cannot be read.
std::vector<FixtureRow> ReadFixtureTable(const std::string& relativePath, std::size_t columns);

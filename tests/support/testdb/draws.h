#pragma once
// Whether every id drawn has its replication copy: the counters of table serial against the
// copies of the draws in replicate_log. Header only, for tests linking jw_testdb and GTest.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "tests/support/testdb/testdb.h"

namespace jw::test {

// The counters of table serial (NULL as 0).
inline std::map<std::string, std::int64_t> Counters(TestDatabase& db) {
    std::map<std::string, std::int64_t> out;
    for (const RawRow& r : db.rows("select name, ifnull(serial_no, 0) from serial")) out[*r[0]] = std::stoll(*r[1]);
    return out;
}

// Each counter rose since `before` by exactly what the draws copied into replicate_log say
// ("update serial set serial_no=LAST_INSERT_ID(serial_no+k) where name='n'"), no more, no less.
inline void ExpectEveryDrawCopied(TestDatabase& db, const std::map<std::string, std::int64_t>& before) {
    static const std::regex draw(R"(serial_no\+(\d+)\) where name='([^']*)')");
    std::map<std::string, std::int64_t> copied;
    for (const RawRow& r : db.rows("select `sql` from replicate_log where `sql` like 'update serial %'")) {
        std::smatch m;
        if (std::regex_search(*r[0], m, draw)) copied[m[2]] += std::stoll(m[1]);
    }
    std::map<std::string, std::int64_t> drawn;
    for (const auto& [name, now] : Counters(db)) {
        const auto it = before.find(name);
        const std::int64_t rise = now - (it == before.end() ? 0 : it->second);
        if (rise != 0) drawn[name] = rise;
    }
    EXPECT_EQ(copied, drawn) << "ids drawn (right) against the draws copied (left)";
}

}  // namespace jw::test

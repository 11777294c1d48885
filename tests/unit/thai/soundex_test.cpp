/*
 * Checks ThaiSoundex against a fixture table of names and keys. It also checks that groups of
 * alike-sounding Thai spellings all produce one key.
 */
#include <gtest/gtest.h>

#include "connection/ThaiSoundex.h"
#include "fixture_table.h"

namespace {

TEST(ThaiSoundex, KeysOfTheTable) {
    for (const FixtureRow& row : ReadFixtureTable("thai/soundex.tsv", 2)) {
        const std::string key = ThaiSoundex(row[0]);
        EXPECT_EQ(key, row[1]) << "line " << row.line << ", name \"" << row[0] << "\": got \"" << key
                               << "\", want \"" << row[1] << "\"";
    }
}

// Names that sound alike share a key, so a search by key finds every spelling.
TEST(ThaiSoundex, SpellingsThatSoundAlikeShareAKey) {
    const std::vector<std::vector<std::string>> groups = {
        {"ศรี", "สี"},
        {"ข้าว", "ค่าว"},
        {"ชาติ", "ชาด"},
        {"เกตุ", "เกด"},
        {"สร้อย", "ซ่อย"},
        {"ไทย", "ทัย"},
    };
    // Each name is compared with its group's first entry, which also covers the first entry
    // itself.
    for (const auto& group : groups)
        for (const auto& name : group)
            EXPECT_EQ(ThaiSoundex(name), ThaiSoundex(group[0])) << name << " vs " << group[0];
}

}  // namespace

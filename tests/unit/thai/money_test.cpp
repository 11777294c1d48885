/*
 * Checks ThaiNumberWords, MoneyToThaiString and BahtText against fixture tables. It also
 * round-trips ThaiNumberWords through ReadThaiNumber, a strict reader that returns -1 for any
 * malformed wording. Numbers are checked exhaustively up to 120000, at 100000 seeded random
 * values, and over the top of the uint32 range.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string_view>

#include "connection/ThaiDate.h"
#include "fixture_table.h"

namespace {

TEST(ThaiNumberWords, WordsOfTheTable) {
    for (const FixtureRow& row : ReadFixtureTable("thai/number_words.tsv", 2)) {
        const auto n = static_cast<std::uint32_t>(std::stoull(row[0]));
        const std::string words = ThaiNumberWords(n);
        EXPECT_EQ(words, row[1]) << "line " << row.line << ", n = " << row[0] << ": got \"" << words
                                 << "\", want \"" << row[1] << "\"";
    }
}

// Reads Thai number words back, accepting only the written forms of the language (เอ็ด only
// after tens, ยี่สิบ for twenty, the leading one before ร้อย/พัน/หมื่น/แสน/ล้าน); -1 when malformed.
long long ReadThaiNumber(std::string_view s) {
    // Index 0 stays empty and unused: the digit loop starts at 1, because eating an empty word
    // would always succeed.
    static constexpr std::string_view kDigits[10] = {
        "", "หนึ่ง", "สอง", "สาม", "สี่", "ห้า", "หก", "เจ็ด", "แปด", "เก้า"};
    static constexpr std::pair<std::string_view, long long> kUnits[] = {
        {"ร้อย", 100}, {"พัน", 1000}, {"หมื่น", 10000}, {"แสน", 100000}};
    // Splits at the last ล้าน, so the high part may hold its own ล้าน. An empty high part reads as
    // 0 and is rejected, which forces the leading หนึ่ง. An empty low part reads as 0.
    if (const auto m = s.rfind("ล้าน"); m != std::string_view::npos) {
        const long long high = ReadThaiNumber(s.substr(0, m));
        const long long low = ReadThaiNumber(s.substr(m + std::string_view("ล้าน").size()));
        return high <= 0 || low < 0 || low >= 1000000 ? -1 : high * 1000000 + low;
    }
    // digit holds a digit word that is not yet consumed. lastUnit starts above แสน and must
    // strictly fall, so units come in descending order.
    long long value = 0, digit = 0, lastUnit = 1000000;
    bool afterTens = false;
    while (!s.empty()) {
        auto eat = [&](std::string_view w) {
            if (s.substr(0, w.size()) != w) return false;
            s.remove_prefix(w.size());
            return true;
        };
        bool matched = false;
        if (eat("เอ็ด")) {
            if (!afterTens || digit) return -1;
            digit = 1;
            afterTens = false;
            continue;
        }
        for (int d = 1; d <= 9 && !matched; ++d)
            if (eat(kDigits[d])) {
                // A digit may not follow another pending digit. หนึ่ง right after tens is rejected
                // because that place needs เอ็ด.
                if (digit || (afterTens && d == 1)) return -1;
                digit = d;
                matched = true;
            }
        if (!matched && eat("ยี่สิบ")) {
            if (digit || lastUnit <= 10) return -1;
            value += 20, lastUnit = 10, afterTens = true, matched = true;
        }
        if (!matched && eat("สิบ")) {
            // สิบ alone means ten and twenty is ยี่สิบ, so a pending หนึ่ง or สอง before สิบ is
            // malformed.
            if (digit == 1 || digit == 2 || lastUnit <= 10) return -1;
            value += (digit ? digit : 1) * 10, digit = 0, lastUnit = 10, afterTens = true, matched = true;
        }
        for (const auto& [word, unit] : kUnits)
            if (!matched && eat(word)) {
                // Each unit needs its digit word before it. Example: สองร้อยยี่สิบเอ็ด gives digit
                // 2, then ร้อย makes 200, ยี่สิบ makes 220, and เอ็ด leaves digit 1, so the result
                // is 221.
                if (!digit || unit >= lastUnit) return -1;
                value += digit * unit, digit = 0, lastUnit = unit, afterTens = false, matched = true;
            }
        if (!matched) return -1;
        if (digit) afterTens = false;
    }
    return value + digit;
}

TEST(ThaiNumberWords, ReadBackToTheSameNumberAcrossTheRange) {
    // A fixed seed makes the random values the same on every run.
    std::mt19937_64 rng(20240115);
    std::uniform_int_distribution<std::uint32_t> any;
    auto check = [](std::uint32_t n) {
        EXPECT_EQ(ReadThaiNumber(ThaiNumberWords(n)), n == 0 ? 0 : static_cast<long long>(n))
            << "n = " << n << ": " << ThaiNumberWords(n);
    };
    for (std::uint32_t n = 0; n <= 120000; ++n) check(n);
    for (int i = 0; i < 100000; ++i) check(any(rng));
    // Starts 2000 below the maximum and stops when n wraps to 0, so 4294967295 is included.
    for (std::uint32_t n = 4294967295u - 2000; n != 0; ++n) check(n);
}

TEST(ThaiMoney, TextOfTheTable) {
    for (const FixtureRow& row : ReadFixtureTable("thai/money.tsv", 2)) {
        const double amount = std::strtod(row[0].c_str(), nullptr);
        const std::string text = MoneyToThaiString(amount);
        EXPECT_EQ(text, row[1]) << "line " << row.line << ", amount " << row[0] << ": got \"" << text
                                << "\", want \"" << row[1] << "\"";
        // BahtText must give exactly the same text as MoneyToThaiString for every amount.
        EXPECT_EQ(BahtText(amount), row[1]) << "line " << row.line << ", amount " << row[0];
    }
}

}  // namespace

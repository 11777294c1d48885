// The resync's small routines: tables of cases, no database.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/datetime.h"
#include "platform/core/value.h"
#include "platform/db/session.h"
#include "resync/DataResyncVNU.h"
#include "resync/DataResyncVNU_internal.h"

namespace {

// Money counts ten-thousandths of a baht, as MoneyText(80000) giving "8" shows. The double is
// scaled by 10000 and rounded to the nearest integer, so Baht(0.49) gives 4900 and not the 4899
// that truncation could leave.
Money Baht(double b) { return Money(std::llround(b * 10000)); }

}  // namespace

// Inputs and outputs are in ten-thousandths, so 125000 is 12.5 baht and rounds to 13 baht
// (130000). 4999 is just under half a baht and falls to 0. Negative amounts mirror the positive
// ones.
TEST(ResyncRoutines, RoundToBahtRoundsHalvesAwayFromZero) {
    const struct {
        Money in, out;
    } cases[] = {
        {125000, 130000}, {124999, 120000}, {-125000, -130000}, {-124000, -120000}, {70000, 70000},
        {5000, 10000},    {4999, 0},        {-5000, -10000},    {-4999, 0},         {0, 0},
        {999900, 1000000},
    };
    for (const auto& c : cases) EXPECT_EQ(RoundToBaht(c.in), c.out) << c.in;
}

TEST(ResyncRoutines, MoneyOfReadsExactTenThousandths) {
    const struct {
        jw::Value in;
        Money out;
    } cases[] = {
        {jw::Value(jw::Decimal{"2.50"}), 25000},
        {jw::Value(jw::Decimal{"-0.0001"}), -1},
        {jw::Value(jw::Decimal{"1.23456"}), 12346},     // to the nearest ten-thousandth
        {jw::Value(jw::Decimal{"-1.23455"}), -12346},   // halves away from zero
        {jw::Value(0.1), 1000},                          // the double as it was written, not 0.09999..
        {jw::Value(1.15), 11500},
        {jw::Value(4.35 * 100), 4350000},
        {jw::Value(7), 70000},
        {jw::Value(std::int64_t(123456789012)), 1234567890120000},
        {jw::Value("12.5"), 125000},
        {jw::Value(" 3 "), 30000},
    };
    // Strings are read after their surrounding spaces are trimmed, so " 3 " gives 30000. A 64-bit
    // integer is scaled by 10000: 123456789012 becomes 1234567890120000, which still fits.
    for (const auto& c : cases) EXPECT_EQ(MoneyOf(c.in).value(), c.out) << c.in.asText();
    EXPECT_FALSE(MoneyOf(jw::Value()).has_value());
    EXPECT_EQ(MoneyOrZero(jw::Value()), 0);
    // The text "1e3" in exponent form, an empty string and out-of-range amounts all throw
    // ConvertError. 2^62 scaled by 10000 would pass the int64 limit of about 9.2e18.
    for (const jw::Value& bad : {jw::Value("abc"), jw::Value("1e3"), jw::Value(""), jw::Value(jw::Decimal{"99999999999999999"}),
                                jw::Value(std::int64_t(1) << 62)})
        EXPECT_THROW(MoneyOf(bad), jw::ConvertError) << bad.asText();
}

TEST(ResyncRoutines, MoneyTextIsExactDecimal) {
    const struct {
        Money in;
        const char* out;
    } cases[] = {{80000, "8"}, {25000, "2.5"}, {-30000, "-3"}, {-1, "-0.0001"}, {0, "0"}, {12345678, "1234.5678"},
                 {Baht(0.49), "0.49"}};
    // The text is the shortest exact decimal. Trailing zeros and a bare point are dropped, and a
    // sign is kept even below one baht (-1 gives "-0.0001").
    for (const auto& c : cases) EXPECT_EQ(MoneyText(c.in), c.out) << c.in;
    // Line amounts as the charge items get them: qty x unit price, whole baht.
    EXPECT_EQ(MoneyText(RoundToBaht(3 * Baht(2.50))), "8");
    // One item at 0.49 baht is 4900 ten-thousandths, under the half-baht of 5000, so the line
    // amount is 0.
    EXPECT_EQ(MoneyText(RoundToBaht(1 * Baht(0.49))), "0");
    // -2.5 baht rounds away from zero to -3.
    EXPECT_EQ(MoneyText(RoundToBaht(-1 * Baht(2.50))), "-3");
}

// Years are Buddhist era: two digits mean 25yy, and 543 is subtracted, so 64 becomes 2564 and then
// 2021. Dash and dot separators pass but a space does not. Single-digit fields, a real calendar
// date that does not exist (31/02), stray letters and a Gregorian year like 1964 all give the
// caller's fallback, here 1990-01-01.
TEST(ResyncRoutines, ParseThaiShortDate) {
    const jw::DateTime fallback = jw::EncodeDate(1990, 1, 1);
    const struct {
        const char* text;
        jw::DateTime date;
    } cases[] = {
        {"05/03/64", jw::EncodeDate(2021, 3, 5)},   {"05/03/2564", jw::EncodeDate(2021, 3, 5)},
        {"01/01/2500", jw::EncodeDate(1957, 1, 1)}, {"05-03.64", jw::EncodeDate(2021, 3, 5)},
        {"29/02/2563", jw::EncodeDate(2020, 2, 29)}, {"05/03/1964", fallback},
        {"5/3/64", fallback},                       {"05/03 64", fallback},
        {"", fallback},                             {"31/02/64", fallback},
        {"xx/03/64", fallback},                     {"05/03/25x4", fallback},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseThaiShortDate(c.text), c.date) << c.text;
}

// Padding only widens: a longer text is returned whole, and an empty one becomes all zeros.
TEST(ResyncRoutines, PadLeftZero) {
    EXPECT_EQ(PadLeftZero("7", 2), "07");
    EXPECT_EQ(PadLeftZero("123", 2), "123");
    EXPECT_EQ(PadLeftZero("", 3), "000");
}

// The difference is taken in absolute value and seconds are dropped, so 10:30:59 counts as 26 h 30
// min. The ten-year case spans 3652 days, leap days of 2024 and 2028 included: 3652 x 24 = 87648
// hours.
TEST(ResyncRoutines, TimeDiffInEitherOrderWithHoursBeyondSixteenBits) {
    const jw::DateTime a = jw::EncodeDateTime(2021, 3, 1, 8, 0, 0, 0);
    const struct {
        jw::DateTime b;
        std::int64_t hours;
        int minutes;
    } cases[] = {
        {jw::EncodeDateTime(2021, 3, 2, 10, 30, 59, 0), 26, 30},
        {jw::EncodeDateTime(2021, 3, 3, 20, 31, 0, 0), 60, 31},
        {a, 0, 0},
        {jw::EncodeDateTime(2031, 3, 1, 8, 1, 0, 0), 87648, 1},   // ten years: past 65,535 hours
    };
    for (const auto& c : cases) {
        for (const auto& [x, y] : {std::pair{a, c.b}, std::pair{c.b, a}}) {
            const HoursMinutes d = TimeDiff(x, y);
            EXPECT_EQ(d.hours, c.hours);
            EXPECT_EQ(d.minutes, c.minutes);
        }
    }
}

// From 10 Feb to 5 Mar 2021 is 18 days left in February plus 5, giving 23 days. Swapping the dates
// gives the same span.
TEST(ResyncRoutines, YearMonthDayDifference) {
    const struct {
        jw::DateTime from, to;
        int y, m, d;
    } cases[] = {
        {jw::EncodeDate(2000, 3, 31), jw::EncodeDate(2021, 3, 1), 20, 11, 1},
        {jw::EncodeDate(2021, 2, 10), jw::EncodeDate(2021, 3, 5), 0, 0, 23},
        {jw::EncodeDate(1990, 7, 15), jw::EncodeDate(2021, 3, 5), 30, 7, 21},
        {jw::EncodeDate(2021, 3, 5), jw::EncodeDate(1990, 7, 15), 30, 7, 21},   // either order
        {jw::EncodeDate(2020, 1, 1), jw::EncodeDate(2020, 1, 1), 0, 0, 0},
        {jw::EncodeDate(2008, 12, 31), jw::EncodeDate(2021, 1, 1), 12, 0, 1},
    };
    for (const auto& c : cases) {
        const YearsMonthsDaysSpan r = DateDiffYMD(c.from, c.to);
        EXPECT_EQ(r.years, c.y);
        EXPECT_EQ(r.months, c.m);
        EXPECT_EQ(r.days, c.d);
    }
}

// Items are split on commas. Spaces and the single or double quotes around each item are stripped,
// and empty items are dropped. The quoted form wraps each code in double quotes and escapes an
// inner single quote with a backslash, so a code with a parenthesis stays one quoted value.
TEST(ResyncRoutines, ConfigurationListsBecomeCodesAndQuotedLists) {
    const struct {
        const char* list;
        std::vector<std::string> codes;
        const char* quoted;
    } cases[] = {
        {"05,06", {"05", "06"}, "\"05\",\"06\""},
        {"\"05\", \"06\"", {"05", "06"}, "\"05\",\"06\""},
        {"'10670','10671'", {"10670", "10671"}, "\"10670\",\"10671\""},
        {"\"\"", {}, ""},
        {"", {}, ""},
        {" 17 ", {"17"}, "\"17\""},
        {"01,,02", {"01", "02"}, "\"01\",\"02\""},
        {"a'b", {"a'b"}, "\"a\\'b\""},
        {"0) or (1=1", {"0) or (1=1"}, "\"0) or (1=1\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseCodeList(c.list), c.codes) << c.list;
        EXPECT_EQ(QuotedCodeList(ParseCodeList(c.list)), c.quoted) << c.list;
    }
}

TEST(ResyncRoutines, SmallTextRoutines) {
    EXPECT_EQ(LeftChars("J459", 3), "J45");
    EXPECT_EQ(LeftChars("J4", 3), "J4");
    // The count is in characters, not bytes: each Thai letter takes three bytes in UTF-8.
    EXPECT_EQ(LeftChars("กขคง", 3), "กขค");
    const struct {
        int age;
        const char* pcode;
    } bands[] = {{0, "AA"}, {12, "AA"}, {13, "AC"}, {15, "AC"}, {16, "AB"}, {59, "AB"}, {60, "AG"}, {99, "AG"}};
    // The bands are 0–12 AA, 13–15 AC, 16–59 AB and 60 or more AG.
    for (const auto& b : bands) EXPECT_EQ(AgeBandPcode(b.age), b.pcode) << b.age;
    EXPECT_EQ(resync_detail::LikePrefix("64"), "\"64%\"");
    // The pattern is double-quoted with a trailing %. A literal % or _ gets a doubled backslash,
    // and a quote gets a single one.
    EXPECT_EQ(resync_detail::LikePrefix("6%_'"), "\"6\\\\%\\\\_\\'%\"");
    const std::string guid = NewGuidString();
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    EXPECT_EQ(guid.back(), '}');
    EXPECT_NE(guid, NewGuidString());
}

TEST(ResyncRoutines, TitleChecks) {
    const std::string child = "ผู้ป่วยมีคำนำหน้าชื่อไม่ถูกต้องตามอายุ  HN : 0000123 ชื่อ : ";
    const std::string sex = "คำนำหน้าชื่อไม่ตรงกับเพศ HN : 0000123 ชื่อ : ";
    const struct {
        const char* pname;
        const char* sex;
        jw::Value age;
        std::vector<std::string> messages;
    } cases[] = {
        {"ด.ช.", "2", jw::Value(15),
         {child + "ด.ช.ก ข อายุ 15 ปี", sex + "ด.ช.ก ข อายุ 15 ปี"}},
        {"ด.ช.", "1", jw::Value(14), {}},
        {"นางสาว", "1", jw::Value(30), {sex + "นางสาวก ข อายุ 30 ปี"}},
        {"นาย", "2", jw::Value(), {sex + "นายก ข อายุ  ปี"}},
        {"เด็กหญิง", "2", jw::Value(), {}},   // no age counts as 0
        {"นาย", "1", jw::Value(40), {}},
    };
    // The age message comes before the sex message. At 15 a boy's title fails the age check, while
    // 14 passes. A missing age prints as blank text between the words but is checked as 0.
    for (const auto& c : cases)
        EXPECT_EQ(TitleCheckMessages(c.sex, "0000123", c.pname, "ก", "ข", c.age), c.messages) << c.pname;
}

TEST(ResyncRoutines, OnlyTransactionEndingErrorsPassAGuard) {
    // Without a data module every database error is fatal: there is no session to go on with.
    for (unsigned code : {1205u, 1213u, 2006u, 2013u, 1146u})
        EXPECT_TRUE(resync_detail::IsFatal(jw::DbError(code, "HY000", "x"))) << code;
    // Any DbError counts as fatal whatever its code, and a ChangeLogError does too. Conversion and
    // field-lookup errors do not.
    EXPECT_TRUE(resync_detail::IsFatal(ChangeLogError("vn_stat", 1)));
    EXPECT_FALSE(resync_detail::IsFatal(jw::ConvertError("x")));
    EXPECT_FALSE(resync_detail::IsFatal(jw::DataSetError("Field 'x' not found")));
    // Guarded swallows a non-fatal error and returns false. A fatal one is rethrown unchanged.
    EXPECT_FALSE(resync_detail::Guarded([] { throw jw::ConvertError("x"); }));
    EXPECT_THROW(resync_detail::Guarded([] { throw jw::DbError(1213, "40001", "Deadlock"); }), jw::DbError);
}

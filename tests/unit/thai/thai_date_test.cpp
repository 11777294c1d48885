/*
 * Checks FormatThaiDate against a fixture table and against changed regional format settings. The
 * ThaiDate fixture resets those settings before and after each test, so changed separators or
 * month names don't carry over.
 */
#include <gtest/gtest.h>

#include "connection/ThaiDate.h"
#include "fixture_table.h"
#include "platform/core/format_settings.h"
#include "platform/core/messages.h"

namespace {

class ThaiDate : public ::testing::Test {
protected:
    void SetUp() override { jw::ResetFormatSettings(); }
    void TearDown() override { jw::ResetFormatSettings(); }
};

jw::DateTime ParseDate(const FixtureRow& row) {
    jw::DateTime dt;
    // A bad date records a failure but still returns a default DateTime, so the remaining rows are
    // checked.
    if (!jw::TryParseIsoDateTime(row[1], dt)) ADD_FAILURE() << "line " << row.line << ": bad date " << row[1];
    return dt;
}

TEST_F(ThaiDate, FormatsEveryCaseOfTheTable) {
    // The columns are the format picture, an ISO date, the expected text, and an expected error
    // message (empty when none).
    for (const FixtureRow& row : ReadFixtureTable("thai/thai_date.tsv", 4)) {
        jw::MessageCapture capture(jw::MsgResult::Ok);
        const std::string text = FormatThaiDate(row[0], ParseDate(row));
        EXPECT_EQ(text, row[2]) << "line " << row.line << ", format \"" << row[0] << "\": got \"" << text
                                << "\", want \"" << row[2] << "\"";
        if (row[3].empty()) {
            EXPECT_TRUE(capture.messages().empty()) << "line " << row.line << ": unexpected message";
        } else {
            // ASSERT stops the test before messages()[0] is read from an empty list.
            ASSERT_EQ(capture.messages().size(), 1u) << "line " << row.line;
            EXPECT_EQ(capture.messages()[0].text, row[3]) << "line " << row.line;
            EXPECT_EQ(capture.messages()[0].kind, jw::MsgKind::Error) << "line " << row.line;
        }
    }
}

TEST_F(ThaiDate, PicturesLeftToThePlatformUseTheRegionalSeparators) {
    jw::formatSettings().DateSeparator = '-';
    jw::formatSettings().TimeSeparator = '.';
    const jw::DateTime dt = jw::EncodeDateTime(2024, 1, 15, 10, 20, 30, 0);
    // The year is shown in the Buddhist era: 2024 prints as 2567, or 67 with yy.
    EXPECT_EQ(FormatThaiDate("d/mm/yyyy", dt), "15-01-2567");
    EXPECT_EQ(FormatThaiDate("dd/mm/yy hh:nn", dt), "15-01-67 10.20");
}

TEST_F(ThaiDate, MonthNamesComeFromTheRegionalSettings) {
    // The month arrays count from 0, so index 4 holds May, the month of this date.
    jw::formatSettings().LongMonthNames[4] = "May";
    jw::formatSettings().ShortMonthNames[4] = "May.";
    const jw::DateTime dt = jw::EncodeDate(2024, 5, 1);
    EXPECT_EQ(FormatThaiDate("d mmmm yyyy", dt), "1 May 2567");
    EXPECT_EQ(FormatThaiDate("d mmm yy", dt), "1 May. 67");
}

}  // namespace

#pragma once
// Thai dates with the Buddhist year, and amounts of money in Thai words. Text is UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/datetime.h"

// Writes `date` by one of the fixed format keys, the year in the Buddhist era (year + 543);
// the other date parts (month names included) come from the process-wide FormatSettings.
// An unknown key containing "ee" shows an error message and gives ""; other unknown formats go
// to FormatDateTime with "yyyy"/"yy" replaced by the Buddhist year.
std::string FormatThaiDate(std::string_view format, jw::DateTime date);

// Whole years, months and days from `from` to `to` (not before it): a day borrow takes the length
// of `from`'s month, a month borrow twelve months.
struct YearsMonthsDaysSpan {
    int years = 0;
    int months = 0;
    int days = 0;
};
YearsMonthsDaysSpan YearsMonthsDays(jw::DateTime from, jw::DateTime to);

// Thai words of a whole number; "" for 0.
std::string ThaiNumberWords(std::uint32_t n);

// Baht and satang in words, "" outside 1.0 .. 4294967295.99. Satang are rounded half to even;
// a satang part of 0 writes nothing and one of 100 is carried into the baht.
std::string BahtText(double amount);
std::string MoneyToThaiString(double amount);

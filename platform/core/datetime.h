#pragma once
// Date-time as the Windows platform counts it: days since 1899-12-30 as a double,
// the fraction being the time of day.
#include <cstdint>
#include <string>

namespace jw {

struct DateTime {
    double value = 0.0;
    constexpr DateTime() = default;
    constexpr explicit DateTime(double v) : value(v) {}
    auto operator<=>(const DateTime&) const = default;
};

struct DateParts { int year = 1899, month = 12, day = 30; };
struct TimeParts { int hour = 0, minute = 0, second = 0, msec = 0; };

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, DateTime& out);
DateTime EncodeDate(int year, int month, int day);            // throws ConvertError when invalid
bool TryEncodeTime(int hour, int min, int sec, int msec, DateTime& out);
DateTime EncodeTime(int hour, int min, int sec, int msec);     // throws ConvertError when invalid
DateTime EncodeDateTime(int y, int mo, int d, int h, int mi, int s, int ms);
DateParts DecodeDate(DateTime dt);
// The parts of a day of the years 1..9999; any other is ConvertError "Invalid argument to date encode".
DateParts DecodeValidDate(DateTime dt);
TimeParts DecodeTime(DateTime dt);
int DayOfWeek(DateTime dt);          // 1 = Sunday .. 7 = Saturday
DateTime DateOf(DateTime dt);        // midnight of the same day
DateTime TimeOf(DateTime dt);
DateTime IncMonth(DateTime dt, int months = 1);
DateTime IncDay(DateTime dt, int days = 1);

DateTime Now();
DateTime Today();
std::int64_t ToUnixMillis(DateTime dt);
DateTime FromUnixMillis(std::int64_t ms);

// Milliseconds of a monotonic clock, wrapped to 32 bits like the platform's tick count.
std::uint32_t TickCount();

// ISO text "yyyy-mm-dd" / "yyyy-mm-dd hh:nn:ss[.zzz]" as servers write it; false on anything else.
// Zero dates ("0000-00-00") are not valid dates and give false.
bool TryParseIsoDateTime(std::string_view text, DateTime& out);
std::string ToIsoDate(DateTime dt);        // yyyy-mm-dd
std::string ToIsoDateTime(DateTime dt);    // yyyy-mm-dd hh:nn:ss

}  // namespace jw

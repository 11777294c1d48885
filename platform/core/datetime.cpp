/*
 * Represents a moment as a double: whole days since 1899-12-30, plus the time of day as a
 * fraction. The functions convert it to and from calendar parts, ISO text, Unix milliseconds and
 * the clocks. Encoding goes through DaysFromCivil and kDelta, and decoding to parts goes through
 * SplitDateTime, which rounds to the millisecond first. Invalid parts make the Try functions
 * return false and the others throw ConvertError.
 */
#include "datetime.h"

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "value.h"

namespace jw {
namespace {

// Days from 0001-01-01 (proleptic Gregorian) to 1899-12-30.
constexpr long kDelta = 693594;

long DaysFromCivil(int y, int m, int d) {
    // Days since 0001-01-01 (day 1 = 0001-01-01), as the platform's date encoding counts them.
    static const int cum[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                   {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
    // Example: 1899-12-30 gives 1898*365 + 474 - 18 + 4 + 334 + 30 = 693594, exactly kDelta, so
    // that date encodes as 0.
    long yy = y - 1;
    return yy * 365 + yy / 4 - yy / 100 + yy / 400 + cum[IsLeapYear(y)][m - 1] + d;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) return 29;
    // month must be 1..12, because the array is indexed without a test.
    return days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, DateTime& out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    // Example: 1900-01-01 gives 693596 - 693594 = 2.
    out = DateTime(double(DaysFromCivil(year, month, day) - kDelta));
    return true;
}

DateTime EncodeDate(int year, int month, int day) {
    DateTime dt;
    if (!TryEncodeDate(year, month, day, dt)) throw ConvertError("Invalid argument to date encode");
    return dt;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, DateTime& out) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    // Example: 06:00:00.000 gives 21600000 / 86400000 = 0.25.
    out = DateTime((hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / 86400000.0);
    return true;
}

DateTime EncodeTime(int hour, int min, int sec, int msec) {
    DateTime dt;
    if (!TryEncodeTime(hour, min, sec, msec, dt)) throw ConvertError("Invalid argument to time encode");
    return dt;
}

DateTime EncodeDateTime(int y, int mo, int d, int h, int mi, int s, int ms) {
    DateTime date = EncodeDate(y, mo, d), time = EncodeTime(h, mi, s, ms);
    // Negative dates carry the time as a positive fraction away from zero, as the platform does.
    return DateTime(date.value >= 0 ? date.value + time.value : date.value - time.value);
}

namespace {
// Day number and time of day in whole milliseconds, rounding the fraction to the nearest
// millisecond. For dates before 1899-12-30 the fraction still counts forward from midnight.
struct Split { long long days; long long ms; };
Split SplitDateTime(DateTime dt) {
    double v = dt.value;
    // far outside the years 1..9999 (or not a number): the day before 0001-01-01, which decodes
    // as year 0 and which no conversion accepts
    if (!(v > -1e9 && v < 1e9)) return {-kDelta, 0};
    long long days = static_cast<long long>(std::trunc(v));
    long long ms = std::llround(std::fabs(v - double(days)) * 86400000.0);
    // Rounding can reach a whole day: 2.9999999999 rounds to 86400000 ms and becomes day 3 at 0
    // ms, while a negative value moves one day further down instead.
    if (ms >= 86400000) { ms -= 86400000; days += (v < 0 ? -1 : 1); }
    return {days, ms};
}
}  // namespace

DateParts DecodeDate(DateTime dt) {
    long n = static_cast<long>(SplitDateTime(dt).days) + kDelta;  // 1 = 0001-01-01
    DateParts p;
    // Day numbers at or below zero, including the fallback from SplitDateTime, decode as the
    // all-zero date.
    if (n <= 0) { p.year = 0; p.month = 0; p.day = 0; return p; }
    long d = n - 1;
    int y = 1;
    long q400 = d / 146097; d %= 146097; y += int(q400 * 400);
    // The clamps to 3 handle the last day of a cycle. For n = 146097, d is 146096 and q100 would
    // be 4; the steps end at year 400 with d = 365, which the month loop turns into 0400-12-31.
    long q100 = d / 36524; if (q100 == 4) q100 = 3; d -= q100 * 36524; y += int(q100 * 100);
    long q4 = d / 1461; d %= 1461; y += int(q4 * 4);
    long q1 = d / 365; if (q1 == 4) q1 = 3; d -= q1 * 365; y += int(q1);
    int m = 1;
    while (d >= DaysInMonth(y, m)) { d -= DaysInMonth(y, m); ++m; }
    p.year = y; p.month = m; p.day = int(d) + 1;
    return p;
}

DateParts DecodeValidDate(DateTime dt) {
    const DateParts p = DecodeDate(dt);
    // This rejects the year 0 that DecodeDate gives below 0001-01-01, as well as years past 9999.
    if (p.year < 1 || p.year > 9999) throw ConvertError("Invalid argument to date encode");
    return p;
}

TimeParts DecodeTime(DateTime dt) {
    // Only the millisecond part is used, so -1.25 decodes as 06:00, the same as 1.25.
    long long ms = SplitDateTime(dt).ms;
    TimeParts t;
    t.hour = int(ms / 3600000); ms %= 3600000;
    t.minute = int(ms / 60000); ms %= 60000;
    t.second = int(ms / 1000);
    t.msec = int(ms % 1000);
    return t;
}

int DayOfWeek(DateTime dt) {
    double v = dt.value;
    long long days = v > -1e9 && v < 1e9 ? static_cast<long long>(std::trunc(v)) : 0;
    // 1899-12-30 was a Saturday (7).
    long long r = ((days % 7) + 7 + 6) % 7;  // 0 = Sunday
    return int(r) + 1;
}

DateTime DateOf(DateTime dt) { return DateTime(std::trunc(dt.value)); }
// Both truncate toward zero, and TimeOf takes the absolute fraction, so -1.25 splits into -1 and
// 0.25.
DateTime TimeOf(DateTime dt) { return DateTime(std::fabs(dt.value - std::trunc(dt.value))); }

DateTime IncMonth(DateTime dt, int months) {
    DateParts p = DecodeDate(dt);
    long total = long(p.year) * 12 + (p.month - 1) + months;
    // Months are counted as year * 12 + month - 1, and the result must fall in years 1..9999.
    // Example: 2024-01-31 plus one month gives 2024-02-29 once the day is clamped.
    if (p.year < 1 || total < 12 || total >= 10000L * 12) throw ConvertError("Invalid argument to date encode");
    int y = int(total / 12), m = int(total % 12) + 1;
    int d = std::min(p.day, DaysInMonth(y, m));
    DateTime date = EncodeDate(y, m, d);
    // The fraction of dt is carried over unchanged, so the time of day is kept.
    return DateTime(date.value + (dt.value - std::trunc(dt.value)));
}

DateTime IncDay(DateTime dt, int days) { return DateTime(dt.value + days); }

DateTime Now() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm lt{};
    localtime_r(&t, &lt);
    int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, ms);
}

DateTime Today() { return DateOf(Now()); }

std::int64_t ToUnixMillis(DateTime dt) {
    // ToUnixMillis and FromUnixMillis use the same day offset and scale, so they invert each other
    // up to rounding to whole milliseconds.
    return std::llround((dt.value - 25569.0) * 86400000.0);
}

DateTime FromUnixMillis(std::int64_t ms) { return DateTime(25569.0 + double(ms) / 86400000.0); }

std::uint32_t TickCount() {
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the count wraps around; the difference of two ticks stays
    // correct in unsigned arithmetic while they lie less than about 49.7 days apart.
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool TryParseIsoDateTime(std::string_view s, DateTime& out) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    // num fails when its field runs past the end or holds a non-digit, so every index below is
    // checked before use.
    auto num = [&](size_t pos, size_t len, int& v) {
        if (pos + len > s.size()) return false;
        v = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    if (s.size() < 10 || !num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d))
        return false;
    DateTime date;
    if (!TryEncodeDate(y, mo, d, date)) return false;
    if (s.size() == 10) { out = date; return true; }
    if (s.size() < 19 || (s[10] != ' ' && s[10] != 'T') || !num(11, 2, h) || s[13] != ':' ||
        !num(14, 2, mi) || s[16] != ':' || !num(17, 2, sec))
        return false;
    if (s.size() > 19) {
        if (s[19] != '.') return false;
        // The fraction runs to the end of the string with 1 to 6 digits and is scaled to
        // milliseconds: .5 gives 500, and .123456 gives 123.
        size_t digits = s.size() - 20;
        if (digits == 0 || digits > 6) return false;
        int frac = 0;
        if (!num(20, digits, frac)) return false;
        for (size_t i = digits; i < 3; ++i) frac *= 10;
        for (size_t i = 3; i < digits; ++i) frac /= 10;
        ms = frac;
    }
    DateTime time;
    if (!TryEncodeTime(h, mi, sec, ms, time)) return false;
    out = DateTime(date.value + time.value);
    return true;
}

std::string ToIsoDate(DateTime dt) {
    DateParts p = DecodeDate(dt);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buf;
}

std::string ToIsoDateTime(DateTime dt) {
    DateParts p = DecodeDate(dt);
    TimeParts t = DecodeTime(dt);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, t.hour, t.minute,
                  t.second);
    return buf;
}

}  // namespace jw

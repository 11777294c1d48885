/*
 * Formats dates with the Buddhist-era year (Gregorian year + 543) and writes numbers and money in
 * Thai words. FormatThaiDate builds each known key from FormatDateTime pieces (day, month, time)
 * and puts in the era year it computes itself, so the calendar year never shows. AppendNumberWords
 * spells numbers by recursion, one place name at a time; BahtText and MoneyToThaiString use it for
 * the baht and satang parts. YearsMonthsDays computes an age-style span by borrowing days, then
 * months.
 */
#include "connection/ThaiDate.h"

#include <cmath>

#include "platform/core/format_settings.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"

std::string FormatThaiDate(std::string_view format, jw::DateTime date) {
    auto F = [&](std::string_view picture) { return jw::FormatDateTime(picture, date); };
    // Example: a date in 2024 gives be4 "2567" and be2 "67".
    const std::string be4 = std::to_string(jw::DecodeDate(date).year + 543);
    // Third and fourth characters; shorter for years below 457 (BE4 "544" gives "4").
    const std::string be2 = be4.size() > 2 ? be4.substr(2, 2) : std::string();

    // Known keys are matched exactly and first; a key listed here never reaches the replacement
    // paths below.
    if (format == "ddmmyy") return F("dd") + F("mm") + be2;
    if (format == "yymmdd") return be2 + F("mm") + F("dd");
    if (format == "dd/mm/yy" || format == "dd/mm/ee") return F("dd") + "/" + F("mm") + "/" + be2;
    if (format == "dd/mm/yyyy") return F("dd") + "/" + F("mm") + "/" + be4;
    if (format == "dd/mm/yyyy hh:nn:ss")
        return F("dd") + "/" + F("mm") + "/" + be4 + " " + F("hh:nn:ss");
    // Passed on whole, so this key shows the calendar year that FormatDateTime writes, not the era
    // year.
    if (format == "yy-mm-dd hh:nn:ss.zzz") return F(format);
    if (format == "dd-mm-yyyy") return F("dd") + "-" + F("mm") + "-" + be4;
    if (format == "d/m/yyyy") return F("d") + "/" + F("m") + "/" + be4;
    if (format == "dd mmmm yyyy") return F("dd") + " " + F("mmmm") + " " + be4;
    if (format == "d m yyyy") return F("d") + " " + F("m") + " " + be4;
    if (format == "d mmmm yyyy") return F("d") + " " + F("mmmm") + " " + be4;
    if (format == "d mmm yy") return F("d") + " " + F("mmm") + " " + be2;
    if (format == "d mmmm yy") return F("d") + " " + F("mmmm") + " " + be2;
    if (format == "mmmm yyyy") return F("mmmm") + " " + be4;
    if (format == "d mmm yyyy") return F("d") + " " + F("mmm") + " " + be4;
    if (format == "yyyy") return be4;
    if (format == "yy/mm/dd") return be2 + "/" + F("mm") + "/" + F("dd");
    if (format == "mm/yy") return F("mm") + "/" + be2;
    if (format == "yy/mm") return be2 + "/" + F("mm");
    if (format == "ee") return be2;
    if (format == "mmyy") return F("mm") + be2;
    if (format == "mm/ee") return F("mm") + "/" + be2;
    if (format == "yymm") return be2 + F("mm");
    if (format == "yy") return be2;
    if (format == "mm") return F("mm");
    if (format == "eemmddhhnnss") return be2 + F("mmddhhnnss");
    if (format == "eeee") return be4;

    // This check comes before the "yyyy"/"yy" replacement, so any unlisted picture with "ee" shows
    // an error and gives "".
    if (format.find("ee") != std::string_view::npos) {
        jw::ShowError("Options not found for Format Thaidate function ! " + std::string(format));
        return {};
    }
    // Digits put into the picture are copied by FormatDateTime as they stand.
    if (format.find("yyyy") != std::string_view::npos)
        return F(jw::StringReplaceAll(format, "yyyy", be4));
    if (format.find("yy") != std::string_view::npos)
        return F(jw::StringReplaceAll(format, "yy", be2));
    return F(format);
}

namespace {

constexpr std::string_view kDigitWords[10] = {
    "", "หนึ่ง", "สอง", "สาม", "สี่", "ห้า", "หก", "เจ็ด", "แปด", "เก้า"};
constexpr std::string_view kTensWords[10] = {
    "", "สิบ", "ยี่สิบ", "สามสิบ", "สี่สิบ", "ห้าสิบ", "หกสิบ", "เจ็ดสิบ", "แปดสิบ", "เก้าสิบ"};

void AppendNumberWords(std::string& out, std::uint32_t n) {
    // Zero writes nothing, so an empty place vanishes: 105 goes to the hundreds branch, and its
    // remainder 5 adds only the word for five.
    if (n == 0) return;
    if (n < 10) {
        out += kDigitWords[n];
    } else if (n < 100) {
        out += kTensWords[n / 10];
        // Any ones digit of 1 after a ten takes the special final form (11, 21, …). A 1 reached
        // from the hundreds or higher goes through n < 10 and takes the plain digit word.
        if (n % 10 == 1)
            out += "เอ็ด";
        else
            AppendNumberWords(out, n % 10);
    } else if (n < 1000) {
        out += kDigitWords[n / 100];
        out += "ร้อย";
        AppendNumberWords(out, n % 100);
    } else if (n < 10000) {
        // Above the hundreds, the count before each place word is itself spelled by recursion.
        // 25000 gives the word for 2, then the ten-thousands word, then 5000.
        AppendNumberWords(out, n / 1000);
        out += "พัน";
        AppendNumberWords(out, n % 1000);
    } else if (n < 100000) {
        AppendNumberWords(out, n / 10000);
        out += "หมื่น";
        AppendNumberWords(out, n % 10000);
    } else if (n < 1000000) {
        AppendNumberWords(out, n / 100000);
        out += "แสน";
        AppendNumberWords(out, n % 100000);
    } else {
        // One million and up has no higher unit, so the count of millions recurses. A uint32
        // reaches 4294 millions.
        AppendNumberWords(out, n / 1000000);
        out += "ล้าน";
        AppendNumberWords(out, n % 1000000);
    }
}

// Nearest integer, an exact half to the even neighbour; v is >= 0.
std::uint32_t RoundHalfEven(double v) {
    const double whole = std::floor(v);
    const double rest = v - whole;
    auto r = static_cast<std::uint32_t>(whole);
    // 2.5 stays 2 and 3.5 becomes 4. A rest just above one half always rounds up.
    if (rest > 0.5 || (rest == 0.5 && (r & 1u) != 0)) ++r;
    return r;
}

}  // namespace

std::string ThaiNumberWords(std::uint32_t n) {
    std::string out;
    AppendNumberWords(out, n);
    return out;
}

std::string BahtText(double amount) {
    // Written so that NaN falls outside the range too.
    if (!(amount >= 1.0 && amount <= 4294967295.99)) return {};
    const double whole = std::trunc(amount);
    std::uint64_t baht = static_cast<std::uint64_t>(whole);
    std::uint32_t satang = 0;
    if (const double frac = amount - whole; frac != 0.0) {
        // Example: 21.50 gives baht 21 and satang 50.
        satang = RoundHalfEven(frac * 100.0);
        if (satang == 100) {  // 1.995 is two baht, not one baht and a hundred satang
            ++baht;
            satang = 0;
        }
    }
    // A carry at the top of the range, 4294967295 baht plus satang rounded to 100, goes past
    // uint32, and the result is "".
    if (baht > UINT32_MAX) return {};

    std::string out;
    out.reserve(256);
    AppendNumberWords(out, static_cast<std::uint32_t>(baht));
    out += "บาท";
    if (satang != 0) {
        // A blank separates the baht words from the satang words. Whole amounts end right after
        // the baht word.
        out += ' ';
        AppendNumberWords(out, satang);
        out += "สตางค์";
    }
    return out;
}

std::string MoneyToThaiString(double amount) { return BahtText(amount); }

YearsMonthsDaysSpan YearsMonthsDays(jw::DateTime from, jw::DateTime to) {
    const jw::DateParts f = jw::DecodeDate(from);
    const jw::DateParts t = jw::DecodeDate(to);
    // Example: from 15 Nov 2023 to 10 Feb 2024 starts as 1 year, -9 months and -5 days.
    YearsMonthsDaysSpan span{t.year - f.year, t.month - f.month, t.day - f.day};
    if (span.days < 0) {
        --span.months;
        // Borrows the length of the start month, 30 days for November, which gives 25 days and -10
        // months. From 31 January to 1 March, the 31 days of January give 1 month and 1 day.
        span.days += jw::DaysInMonth(f.year, f.month);
    }
    if (span.months < 0) {
        --span.years;
        // Then gives 0 years and 2 months. A `to` earlier than `from` leaves negative years.
        span.months += 12;
    }
    return span;
}

#pragma once
// Process-wide format settings: the one place that decides how numbers and dates become text.
// The defaults are those of a Thai workstation with the program's own short date format.
#include <array>
#include <string>

#include "datetime.h"

namespace jw {

struct FormatSettings {
    std::string ShortDateFormat = "d/M/yyyy";
    std::string LongDateFormat = "d MMMM yyyy";
    std::string ShortTimeFormat = "H:nn";
    std::string LongTimeFormat = "H:nn:ss";
    char DateSeparator = '/';
    char TimeSeparator = ':';
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    std::string CurrencyString = "\xE0\xB8\xBF";  // ฿
    int CurrencyFormat = 0;       // 0 = "฿1", 1 = "1฿", 2 = "฿ 1", 3 = "1 ฿"
    int NegCurrFormat = 1;        // 1 = "-฿1"
    int CurrencyDecimals = 2;
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames;
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames;   // Sunday first
    std::array<std::string, 7> LongDayNames;
    // Years added to the Gregorian year by the era calendar ("e" specifiers); 543 = Buddhist era.
    int EraYearOffset = 543;

    FormatSettings();
};

// The settings of this process. Not thread-safe by design: the program has one UI thread.
FormatSettings& formatSettings();
// Back to the start-up defaults (for tests).
void ResetFormatSettings();

// Delphi picture formatting of a date-time: d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy
// e ee eeee (era year), h hh n nn s ss z zzz am/pm a/p ampm t tt c / : and quoted text.
// "m" right after an hour specifier means minutes. An empty picture gives "c".
std::string FormatDateTime(std::string_view picture, DateTime dt,
                           const FormatSettings& fs = formatSettings());
std::string DateToStr(DateTime dt, const FormatSettings& fs = formatSettings());
std::string TimeToStr(DateTime dt, const FormatSettings& fs = formatSettings());
// Short date, then the long time when the time is not midnight.
std::string DateTimeToStr(DateTime dt, const FormatSettings& fs = formatSettings());

// Parses by the order of d, m and y in ShortDateFormat with DateSeparator; two-digit years
// are taken in the window 1950..2049. Time after the date is optional.
bool TryStrToDate(std::string_view text, DateTime& out, const FormatSettings& fs = formatSettings());
bool TryStrToTime(std::string_view text, DateTime& out, const FormatSettings& fs = formatSettings());
bool TryStrToDateTime(std::string_view text, DateTime& out, const FormatSettings& fs = formatSettings());
DateTime StrToDate(std::string_view text, const FormatSettings& fs = formatSettings());       // throws ConvertError
DateTime StrToTime(std::string_view text, const FormatSettings& fs = formatSettings());
DateTime StrToDateTime(std::string_view text, const FormatSettings& fs = formatSettings());

// Numbers as the platform writes them: shortest exact form up to 15 significant digits,
// exponent form outside 1e-5..1e15, DecimalSeparator as the decimal point.
std::string FloatToStr(double v, const FormatSettings& fs = formatSettings());
bool TryStrToFloat(std::string_view text, double& out, const FormatSettings& fs = formatSettings());
double StrToFloat(std::string_view text, const FormatSettings& fs = formatSettings());  // throws ConvertError

}  // namespace jw

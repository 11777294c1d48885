/*
 * Turns date-times and doubles into text and back under a FormatSettings, with one process-wide
 * instance held in a function-local static that formatSettings returns and ResetFormatSettings
 * restores. Format walks a picture string, expands each run of a specifier letter, and recurses
 * into the settings' own date and time pictures for composite specifiers. Parsing goes through
 * ParseDatePart and ParseTimePart, which advance a shared index so the Try functions can chain
 * them and then accept only trailing blanks via AtEnd. The throwing StrTo functions wrap the Try
 * forms and raise ConvertError quoting the text.
 */
#include "format_settings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "strings.h"
#include "value.h"

namespace jw {

// Fills the default name arrays; months are looked up by month minus one and days by DayOfWeek
// minus one, so each list's order is the order formatting shows.
FormatSettings::FormatSettings() {
    LongMonthNames = {"\u0E21\u0E01\u0E23\u0E32\u0E04\u0E21", "\u0E01\u0E38\u0E21\u0E20\u0E32\u0E1E\u0E31\u0E19\u0E18\u0E4C",
                      "\u0E21\u0E35\u0E19\u0E32\u0E04\u0E21", "\u0E40\u0E21\u0E29\u0E32\u0E22\u0E19",
                      "\u0E1E\u0E24\u0E29\u0E20\u0E32\u0E04\u0E21", "\u0E21\u0E34\u0E16\u0E38\u0E19\u0E32\u0E22\u0E19",
                      "\u0E01\u0E23\u0E01\u0E0E\u0E32\u0E04\u0E21", "\u0E2A\u0E34\u0E07\u0E2B\u0E32\u0E04\u0E21",
                      "\u0E01\u0E31\u0E19\u0E22\u0E32\u0E22\u0E19", "\u0E15\u0E38\u0E25\u0E32\u0E04\u0E21",
                      "\u0E1E\u0E24\u0E28\u0E08\u0E34\u0E01\u0E32\u0E22\u0E19", "\u0E18\u0E31\u0E19\u0E27\u0E32\u0E04\u0E21"};
    ShortMonthNames = {"\u0E21.\u0E04.", "\u0E01.\u0E1E.", "\u0E21\u0E35.\u0E04.", "\u0E40\u0E21.\u0E22.",
                       "\u0E1E.\u0E04.", "\u0E21\u0E34.\u0E22.", "\u0E01.\u0E04.", "\u0E2A.\u0E04.",
                       "\u0E01.\u0E22.", "\u0E15.\u0E04.", "\u0E1E.\u0E22.", "\u0E18.\u0E04."};
    LongDayNames = {"\u0E2D\u0E32\u0E17\u0E34\u0E15\u0E22\u0E4C", "\u0E08\u0E31\u0E19\u0E17\u0E23\u0E4C",
                    "\u0E2D\u0E31\u0E07\u0E04\u0E32\u0E23", "\u0E1E\u0E38\u0E18",
                    "\u0E1E\u0E24\u0E2B\u0E31\u0E2A\u0E1A\u0E14\u0E35", "\u0E28\u0E38\u0E01\u0E23\u0E4C",
                    "\u0E40\u0E2A\u0E32\u0E23\u0E4C"};
    ShortDayNames = {"\u0E2D\u0E32.", "\u0E08.", "\u0E2D.", "\u0E1E.", "\u0E1E\u0E24.", "\u0E28.", "\u0E2A."};
}

namespace {
// Constructed on first call, so the defaults exist before any caller reads them whatever the
// static initialization order; every defaulted fs argument refers to this one object.
FormatSettings& Storage() {
    static FormatSettings fs;
    return fs;
}

// Upper-cases ASCII letters only; every other byte, including UTF-8 bytes of names, passes through
// unchanged, which makes specifier matching case-insensitive.
char Up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

void AppendNum(std::string& out, long long v, int width) {
    char buf[32];
    // A width of 1 means no padding and 2 pads to two digits, month 3 giving "03". Wider values
    // are not cut, which is why years take %100 before a width of 2.
    std::snprintf(buf, sizeof buf, "%0*lld", width, v);
    out += buf;
}

// Length of the run of the same letter from i, ignoring case: "dddd/M" at 0 gives 4. Requires i <
// s.size().
size_t CountRun(std::string_view s, size_t i) {
    char c = Up(s[i]);
    size_t n = 1;
    while (i + n < s.size() && Up(s[i + n]) == c) ++n;
    return n;
}

// Lets an hour specifier use a 12-hour clock when am/pm, a/p or ampm appears later in the picture;
// quoted text is skipped, and an unclosed quote ends the search with false.
bool HasAmPmAhead(std::string_view s, size_t i) {
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            size_t j = s.find(c, i + 1);
            if (j == std::string_view::npos) return false;
            i = j;
            continue;
        }
        if (Up(c) == 'A') {
            std::string_view rest = s.substr(i);
            if (StartsText("am/pm", rest) || StartsText("a/p", rest) || StartsText("ampm", rest)) return true;
        }
    }
    return false;
}

void Format(std::string& out, std::string_view f, DateTime dt, const FormatSettings& fs, int depth) {
    // Composite specifiers recurse into the settings' own pictures; the cap stops a picture that
    // names itself, and a fourth level adds nothing.
    if (depth > 2) return;
    // a day outside the years 1..9999 has no month or weekday name to show
    DateParts dp = DecodeValidDate(dt);
    TimeParts tp = DecodeTime(dt);
    char lastToken = ' ';
    bool use12 = false;
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        char up = Up(c);
        if (up >= 'A' && up <= 'Z') {
            // An M run right after an H, with only non-letters between, prints minutes: in "h:mm"
            // the mm becomes N.
            if (up == 'M' && lastToken == 'H') up = 'N';
            lastToken = up;
        }
        switch (up) {
        case 'Y': {
            size_t n = CountRun(f, i);
            // One or two Ys give the last two digits, 2024 giving "24"; three or more give the
            // full year padded to four.
            if (n <= 2) AppendNum(out, dp.year % 100, 2); else AppendNum(out, dp.year, 4);
            i += n;
            break;
        }
        case 'E': {
            size_t n = CountRun(f, i);
            // With the default offset 543, year 2024 is era year 2567, shown as "2567", "67" or
            // "2567" for e, ee and eee or longer.
            int era = dp.year + fs.EraYearOffset;
            if (n == 1) AppendNum(out, era, 1);
            else if (n == 2) AppendNum(out, era % 100, 2);
            else AppendNum(out, era, 4);
            i += n;
            break;
        }
        case 'G': {
            size_t n = CountRun(f, i);
            // Offset 543 emits the label written here and any other offset "A.D.", whatever the
            // run length.
            if (fs.EraYearOffset == 543) out += "\u0E1E.\u0E28.";
            else out += "A.D.";
            i += n;
            break;
        }
        case 'M': {
            size_t n = CountRun(f, i);
            if (n == 1) AppendNum(out, dp.month, 1);
            else if (n == 2) AppendNum(out, dp.month, 2);
            else if (n == 3) out += fs.ShortMonthNames[dp.month - 1];
            else out += fs.LongMonthNames[dp.month - 1];
            i += n;
            break;
        }
        case 'D': {
            size_t n = CountRun(f, i);
            // DayOfWeek is 1 for Sunday, so subtracting one indexes the Sunday-first name arrays.
            int dow = DayOfWeek(dt) - 1;
            switch (n) {
            case 1: AppendNum(out, dp.day, 1); break;
            case 2: AppendNum(out, dp.day, 2); break;
            case 3: out += fs.ShortDayNames[dow]; break;
            case 4: out += fs.LongDayNames[dow]; break;
            // Five d's expand to the whole short date and six or more to the long date, with the
            // same settings.
            case 5: Format(out, fs.ShortDateFormat, dt, fs, depth + 1); break;
            default: Format(out, fs.LongDateFormat, dt, fs, depth + 1); break;
            }
            i += n;
            break;
        }
        case 'H': {
            size_t n = CountRun(f, i);
            // Decided per hour run by looking ahead: in 12-hour mode hour 0 prints 12 and hour 13
            // prints 1.
            use12 = HasAmPmAhead(f, i + n);
            int h = tp.hour;
            if (use12) { h %= 12; if (h == 0) h = 12; }
            AppendNum(out, h, n >= 2 ? 2 : 1);
            i += n;
            break;
        }
        case 'N': {
            size_t n = CountRun(f, i);
            AppendNum(out, tp.minute, n >= 2 ? 2 : 1);
            i += n;
            break;
        }
        case 'S': {
            size_t n = CountRun(f, i);
            AppendNum(out, tp.second, n >= 2 ? 2 : 1);
            i += n;
            break;
        }
        case 'Z': {
            size_t n = CountRun(f, i);
            // Three or more z's pad milliseconds to three digits, 7 giving "007"; fewer print it
            // unpadded.
            AppendNum(out, tp.msec, n >= 3 ? 3 : 1);
            i += n;
            break;
        }
        case 'T': {
            size_t n = CountRun(f, i);
            Format(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, dt, fs, depth + 1);
            i += n;
            break;
        }
        case 'C': {
            Format(out, fs.ShortDateFormat, dt, fs, depth + 1);
            // Midnight shows the date alone; any nonzero time part appends a space and the long
            // time.
            if (tp.hour || tp.minute || tp.second || tp.msec) {
                out += ' ';
                Format(out, fs.LongTimeFormat, dt, fs, depth + 1);
            }
            i += 1;
            break;
        }
        case 'A': {
            std::string_view rest = f.substr(i);
            bool pm = tp.hour >= 12;
            if (StartsText("am/pm", rest)) {
                // am/pm and a/p copy letters from the picture itself, so case follows the picture:
                // "AM/PM" at 15:00 gives "PM", "a/p" gives "p". Only ampm uses the settings'
                // strings.
                std::string_view src = pm ? rest.substr(3, 2) : rest.substr(0, 2);
                out += src;
                i += 5;
            } else if (StartsText("a/p", rest)) {
                out += pm ? rest[2] : rest[0];
                i += 3;
            } else if (StartsText("ampm", rest)) {
                out += pm ? fs.TimePMString : fs.TimeAMString;
                i += 4;
            } else {
                // An A that starts none of the three forms is copied as text.
                out += c;
                i += 1;
            }
            break;
        }
        // Separators in the picture stand for the settings' separators, not literal characters.
        case '/': out += fs.DateSeparator; ++i; break;
        case ':': out += fs.TimeSeparator; ++i; break;
        case '"':
        case '\'': {
            size_t j = f.find(c, i + 1);
            // Quoted text is copied without its quotes; an unclosed quote copies everything after
            // it.
            if (j == std::string_view::npos) { out += f.substr(i + 1); i = f.size(); }
            else { out += f.substr(i + 1, j - i - 1); i = j + 1; }
            break;
        }
        default: out += c; ++i; break;
        }
    }
}

// Splits "12/3/2021 10:20:30" style text into numbers.
bool ParseDatePart(std::string_view s, size_t& i, const FormatSettings& fs, DateTime& out) {
    // nums holds up to three numbers and digits their lengths, so a year written with one or two
    // digits can be widened to a century.
    int nums[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int count = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    while (count < 3) {
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        int v = 0, d = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            // At most nine digits per number, so v stays within int.
            if (d > 8) return false;
            v = v * 10 + (s[i] - '0');
            ++i; ++d;
        }
        nums[count] = v; digits[count] = d; ++count;
        // Only DateSeparator continues to another number; anything else, such as the space before
        // a time, stops with i left there for the caller.
        if (i < s.size() && s[i] == fs.DateSeparator) { ++i; continue; }
        break;
    }
    // Order of day, month and year from the short date format.
    std::string order;
    // The first d, m and y in ShortDateFormat give the order, "d/M/yyyy" giving "DMY"; a format
    // lacking one of them falls back to DMY.
    for (char c : fs.ShortDateFormat) {
        char u = Up(c);
        if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
    }
    if (order.size() != 3) order = "DMY";
    int day = 0, month = 0, year = 0, yearDigits = 4;
    DateParts today = DecodeDate(Today());
    if (count == 3) {
        for (int k = 0; k < 3; ++k) {
            if (order[k] == 'D') day = nums[k];
            else if (order[k] == 'M') month = nums[k];
            else { year = nums[k]; yearDigits = digits[k]; }
        }
    } else if (count == 2) {
        std::string dm;
        for (char o : order) if (o != 'Y') dm += o;
        day = dm[0] == 'D' ? nums[0] : nums[1];
        month = dm[0] == 'M' ? nums[0] : nums[1];
        year = today.year;
    } else {
        return false;
    }
    if (yearDigits <= 2) {
        // Two-digit years fall into the 100 years around the current one.
        int century = today.year / 100 * 100;
        year += century;
        if (year > today.year + 49) year -= 100;
        else if (year < today.year - 50) year += 100;
    }
    // A day or month out of range fails here rather than rolling over.
    return TryEncodeDate(year, month, day, out);
}

bool ParseTimePart(std::string_view s, size_t& i, const FormatSettings& fs, DateTime& out) {
    int parts[3] = {0, 0, 0};
    int count = 0, ms = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    while (count < 3) {
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        int v = 0, d = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            // Each part has at most five digits; range checks are left to TryEncodeTime.
            if (d > 4) return false;
            v = v * 10 + (s[i] - '0');
            ++i; ++d;
        }
        parts[count++] = v;
        if (i < s.size() && s[i] == fs.TimeSeparator) { ++i; continue; }
        break;
    }
    // A fraction is read only after seconds, up to three digits scaled to milliseconds: ".5" gives
    // 500, ".25" gives 250; a fourth digit stays unread and fails AtEnd.
    if (i < s.size() && s[i] == fs.DecimalSeparator && count == 3) {
        ++i;
        int d = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && d < 3) {
            ms = ms * 10 + (s[i] - '0');
            ++i; ++d;
        }
        for (; d < 3; ++d) ms *= 10;
    }
    while (i < s.size() && s[i] == ' ') ++i;
    int hour = parts[0];
    std::string_view rest = s.substr(i);
    // AM turns 12 into 0 and PM adds 12 below 12, so "3 PM" is 15:00. A marker also lets a bare
    // hour through; without one, hours and minutes are both needed.
    if (StartsText(fs.TimeAMString, rest) && !fs.TimeAMString.empty()) {
        if (hour == 12) hour = 0;
        i += fs.TimeAMString.size();
    } else if (StartsText(fs.TimePMString, rest) && !fs.TimePMString.empty()) {
        if (hour < 12) hour += 12;
        i += fs.TimePMString.size();
    } else if (count < 2) {
        return false;
    }
    return TryEncodeTime(hour, parts[1], parts[2], ms, out);
}

// True when only spaces and tabs remain from i on.
bool AtEnd(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i == s.size();
}

}  // namespace

FormatSettings& formatSettings() { return Storage(); }
// Assigns into the shared object, so references obtained from formatSettings stay valid.
void ResetFormatSettings() { Storage() = FormatSettings(); }

std::string FormatDateTime(std::string_view picture, DateTime dt, const FormatSettings& fs) {
    std::string out;
    // An empty picture means "c", the short date plus the long time when it is not midnight.
    Format(out, picture.empty() ? std::string_view("c") : picture, dt, fs, 0);
    return out;
}

std::string DateToStr(DateTime dt, const FormatSettings& fs) { return FormatDateTime(fs.ShortDateFormat, dt, fs); }
std::string TimeToStr(DateTime dt, const FormatSettings& fs) { return FormatDateTime(fs.LongTimeFormat, dt, fs); }
std::string DateTimeToStr(DateTime dt, const FormatSettings& fs) { return FormatDateTime("c", dt, fs); }

bool TryStrToDate(std::string_view text, DateTime& out, const FormatSettings& fs) {
    size_t i = 0;
    DateTime d;
    if (!ParseDatePart(text, i, fs, d) || !AtEnd(text, i)) return false;
    out = d;
    return true;
}

bool TryStrToTime(std::string_view text, DateTime& out, const FormatSettings& fs) {
    size_t i = 0;
    DateTime t;
    if (!ParseTimePart(text, i, fs, t) || !AtEnd(text, i)) return false;
    out = t;
    return true;
}

bool TryStrToDateTime(std::string_view text, DateTime& out, const FormatSettings& fs) {
    size_t i = 0;
    DateTime d, t;
    // Text that does not begin with a date is retried from the start as a time alone.
    if (!ParseDatePart(text, i, fs, d)) {
        i = 0;
        if (!ParseTimePart(text, i, fs, t) || !AtEnd(text, i)) return false;
        out = t;
        return true;
    }
    if (AtEnd(text, i)) { out = d; return true; }
    if (!ParseTimePart(text, i, fs, t) || !AtEnd(text, i)) return false;
    // Before 1899-12-30 the day is negative, so the time is subtracted to move away from zero: day
    // -1 with 6:00 (0.25) gives -1.25.
    out = DateTime(d.value >= 0 ? d.value + t.value : d.value - t.value);
    return true;
}

DateTime StrToDate(std::string_view text, const FormatSettings& fs) {
    DateTime dt;
    if (!TryStrToDate(text, dt, fs)) throw ConvertError("'" + std::string(text) + "' is not a valid date");
    return dt;
}

DateTime StrToTime(std::string_view text, const FormatSettings& fs) {
    DateTime dt;
    if (!TryStrToTime(text, dt, fs)) throw ConvertError("'" + std::string(text) + "' is not a valid time");
    return dt;
}

DateTime StrToDateTime(std::string_view text, const FormatSettings& fs) {
    DateTime dt;
    if (!TryStrToDateTime(text, dt, fs))
        throw ConvertError("'" + std::string(text) + "' is not a valid date and time");
    return dt;
}

std::string FloatToStr(double v, const FormatSettings& fs) {
    // NaN and infinities return fixed words and never reach the exponent rewrite.
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    // to_chars ignores the C locale, which a Qt application sets from the user's environment.
    char buf[64];
    // General format with 15 significant digits uses exponent form for exponents below -4 or from
    // 15 up.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s(buf, res.ptr);
    if (s == "-0") s = "0";
    size_t e = s.find('e');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e);
        int ex = std::atoi(s.c_str() + e + 1);
        // The exponent is rewritten in upper case without a plus sign or leading zeros: "1e+20"
        // becomes "1E20", "1.5e-07" becomes "1.5E-7".
        s = mant + "E" + (ex < 0 ? "-" : "") + std::to_string(std::abs(ex));
    }
    if (fs.DecimalSeparator != '.') {
        for (char& c : s) if (c == '.') c = fs.DecimalSeparator;
    }
    return s;
}

bool TryStrToFloat(std::string_view text, double& out, const FormatSettings& fs) {
    std::string s = Trim(text);
    if (s.empty()) return false;
    std::string norm;
    norm.reserve(s.size());
    bool seenDigit = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // The settings' separator maps to '.', which from_chars needs; when the separator is not
        // '.', a '.' in the text is rejected. Only digits, signs and e or E pass.
        if (c == fs.DecimalSeparator) norm += '.';
        else if (std::isdigit(static_cast<unsigned char>(c))) { norm += c; seenDigit = true; }
        else if (c == '+' || c == '-' || c == 'e' || c == 'E') norm += c;
        else return false;
    }
    if (!seenDigit) return false;
    const char* first = norm.data();
    const char* last = first + norm.size();
    // from_chars accepts a leading minus but not a plus, so one plus is dropped.
    if (first != last && *first == '+') ++first;
    double v = 0;
    auto res = std::from_chars(first, last, v);
    // The whole string must be consumed: "1e" stops before the e and fails.
    if (res.ec != std::errc() || res.ptr != last) return false;
    // out is left untouched on every failure.
    out = v;
    return true;
}

double StrToFloat(std::string_view text, const FormatSettings& fs) {
    double v;
    if (!TryStrToFloat(text, v, fs))
        throw ConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return v;
}

}  // namespace jw

// Scripts and pictures written to hurt: exponent pictures with placeholders past the exponent,
// allocations far beyond the machine, Int64 at its ends and dates outside the years 1..9999.
// Each ends in a text or a clean script error naming the unit and line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/core/format_settings.h"
#include "platform/script/delphi_format.h"
#include "platform/script/internal.h"
#include "platform/script/interpreter.h"
#include "test_host.h"

namespace {

// What a script makes of an expression: its emitted text, or the class and message of the
// exception it raises, or the error that ends the run (a declaration refused when loading).
std::string Outcome(const std::string& decls, const std::string& expr) {
    // The declarations come before `begin`, so their lines start at 1 and load errors read
    // "hostile(1)". The empty unit directory leaves no units to use. An exception raised by the
    // expression is caught by the script and emitted as "Class: message".
    jw::test::ScriptRun r = jw::test::RunScript(decls +
                                                    "begin\n"
                                                    "  try\n"
                                                    "    emit(" + expr + ");\n"
                                                    "  except\n"
                                                    "    on E: Exception do emit(E.ClassName + ': ' + E.Message);\n"
                                                    "  end;\n"
                                                    "end.",
                                                "hostile", "");
    // An error that ended the run wins over any output.
    if (!r.error.empty()) return r.error;
    // emit ends its line with '\n', and only that one break is dropped.
    if (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    return r.output;
}

// The limit lowered for a test, so that what it lets through stays small.
class AllocLimit {
public:
    // SetScriptAllocLimit returns the limit it replaced. The destructor restores it, so later
    // tests see the usual limit.
    explicit AllocLimit(std::uint64_t bytes) : before_(jw::SetScriptAllocLimit(bytes)) {}
    ~AllocLimit() { jw::SetScriptAllocLimit(before_); }

private:
    std::uint64_t before_;
};

// Format settings are reset first, so ',' and '.' do not depend on earlier tests. The exponent
// shows at least as many digits as there are '0's after "E+" or "E-", up to four. The mantissa is
// rounded before the exponent is chosen, so 9.999 in "0.00E+00" gives "1.00E+01".
TEST(HostileFormatFloat, ExponentPicturesFollowThePlatformAndReadOnlyTheirDigits) {
    jw::ResetFormatSettings();
    const std::string hashes40(40, '#');
    const std::string hashes100k(100000, '#');
    struct Case {
        std::string picture;
        double value;
        std::string want;
    };
    const Case cases[] = {
        {"0E+0", 1234, "1E+3"},
        {"0.00E+00", 1234.5, "1.23E+03"},
        {"0.00E+00", 0.00012345, "1.23E-04"},
        // E- shows only the minus
        {"0.00E-00", 1234.5, "1.23E03"},
        {"0.00E-00", 0.00012345, "1.23E-04"},
        {"0.0e+0000", 1234.5, "1.2e+0003"},
        {"0.0e-0", 98765, "9.9e4"},
        // at most four digits of exponent: the fifth '0' is past the exponent
        {"0E+00000", 1234, "1E+0003"},
        {"00.0E+0", 1234.5, "12.3E+2"},
        {"0.0E+00", 0, "0.0E+00"},
        {"0.00E+00", 9.999, "1.00E+01"},
        {"0.00E+00", -1234.5, "-1.23E+03"},
        {"E+00", 1234, "1E+03"},
        // placeholders past the exponent have no digits left: they print nothing
        {"0E+0" + hashes40, 1234, "1E+3"},
        {"0E+0" + hashes100k, 1234, "1E+3"},
        {"0E+0000000000", 5, "5E+0000"},
        {"0E+0.00", 1234, "1E+3"},
        // only the first E+ is the exponent; later ones are text
        {"0E+0E+0", 1234, "1E+3E+"},
        {"0E-0e+0E-0", 0.001, "1E-3e+E-"},
        // quoted E+ is text, not the exponent
        {"0.0' E+0 #'", 12.25, "12.3 E+0 #"},
        {"0E+0' E+0 #'", 1234, "1E+3 E+0 #"},
        // sections
        {"0.00E+00;(0.00E+00);'zero'", -1234.5, "(1.23E+03)"},
        {"0.00E+00;(0.00E+00);'zero'", 0, "zero"},
        {"0E+0;;", -1234, "-1E+3"},
        {"0E+0;(#E+0)", -1234, "(1E+3)"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0.00;;", 0, "0.00"},
        // an unterminated quote runs to the end of the section
        {"0 'E+0", 7, "7 E+0"},
        {"'" + std::string(100000, 'x'), 7, std::string(100000, 'x')},
        // very long pictures stay linear and in bounds
        {std::string(100000, '0'), 1, std::string(99999, '0') + "1"},
        {"0." + std::string(100000, '#') + "E+0", 1.5, "1.5E+0"},
        {std::string(1000, ',') + "0" + std::string(1000, ';'), 1234, "1,234"},
    };
    // The trace is cut to 60 characters so the 100000-character pictures do not flood the failure
    // output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture.size() > 60 ? c.picture.substr(0, 60) + "..." : c.picture);
        EXPECT_EQ(c.want, jw::FormatFloat(c.picture, c.value));
    }
}

// The script builds the 100000-'#' picture itself with StringOfChar and gets the same text as the
// direct call.
TEST(HostileFormatFloat, ScriptsReachTheSamePictures) {
    EXPECT_EQ("1.23E+03", Outcome("", "FormatFloat('0.00E+00', 1234.5)"));
    EXPECT_EQ("1E+3", Outcome("", "FormatFloat('0E+0' + StringOfChar('#', 100000), 1234)"));
}

// Two kinds of refusal appear. A static type too large fails the load at its declaring line. A
// runtime request raises EOutOfMemory, which the script catches, naming the routine and the bytes.
// SetLength(a, 100000000) needing 2400000000 bytes shows 24 bytes per element. The repeated
// character code costs 3 bytes per copy (500000000 copies need 1500000000). DupeString with
// High(Int64) copies passes 2^64 and says so.
TEST(HostileAllocations, AskingForMoreThanTheLimitIsAScriptErrorAtItsLine) {
    struct Case {
        const char* what;
        std::string decls;
        std::string expr;
        std::string want;  // the start of the outcome
    };
    // The class comes from the except handler, and the message follows.
    const std::string oom = "EOutOfMemory: Out of memory: ";
    const Case cases[] = {
        {"a static two-dimensional array", "var a: array[0..99999999, 0..99999999] of Integer;\n", "1",
         "hostile(1): Data type too large: "},
        {"a static array of records of arrays",
         "type TRow = record n: Integer; cells: array[1..1000] of Double; end;\n"
         "var rows: array[1..10000000] of TRow;\n",
         "1", "hostile(2): Data type too large: "},
        {"a record of a large array", "type R = record a: array[1..1000] of array[1..1000000] of Byte; end;\n", "1",
         "hostile(1): Data type too large: "},
        {"a local array", "procedure P;\nvar a: array[0..9999, 0..9999, 0..9999] of Integer;\nbegin\nend;\n", "1",
         "hostile(2): Data type too large: "},
        {"SetLength of a dynamic array", "var a: array of Integer;\n", "SetLength(a, 100000000)",
         oom + "SetLength needs 2400000000 bytes"},
        {"SetLength of a two-dimensional array", "var a: array of array of Integer;\n",
         "SetLength(a, 100000, 100000)", oom + "SetLength needs "},
        {"SetLength of a string", "var s: string;\n", "SetLength(s, 2000000000)", oom + "SetLength needs 2000000000 bytes"},
        {"StringOfChar", "", "StringOfChar('x', 2000000000)", oom + "StringOfChar needs 2000000000 bytes"},
        {"StringOfChar of a Thai character", "", "StringOfChar(#161, 500000000)", oom + "StringOfChar needs 1500000000 bytes"},
        {"DupeString", "", "DupeString('abc', 1000000000)", oom + "DupeString needs 3000000000 bytes"},
        {"DupeString past 2^64", "", "DupeString('abc', High(Int64))", oom + "DupeString needs more than 2^64 bytes"},
        {"a width from the arguments", "", "Format('%*d', [2000000000, 1])", oom + "Format needs 2000000000 bytes"},
        {"a width in the format", "", "Format('%2000000000s', ['x'])", oom + "Format needs 2000000000 bytes"},
        {"a width past Int64", "", "Format('%99999999999999999999999d', [1])", oom + "Format needs "},
        {"a precision", "", "Format('%.2000000000d', [1])", oom + "Format needs 2000000000 bytes"},
        {"a precision of a real", "", "Format('%.2000000000f', [1.5])", oom + "Format needs 2000000000 bytes"},
        {"IntToHex", "", "IntToHex(1, 2000000000)", oom + "IntToHex needs 2000000000 bytes"},
        // FloatToStrF keeps the platform's 18 digits at most instead of asking for more
        {"FloatToStrF's decimals", "", "FloatToStrF(1.5, ffFixed, 15, 2000000000)", "1.500000000000000000"},
        {"FloatToStrF's negative decimals", "", "FloatToStrF(1234.5, ffNumber, 15, -5)", "1,235"},
        {"FloatToStrF's precision", "", "FloatToStrF(1.5, ffExponent, 2000000000, 0)", "1.50000000000000000E+000"},
        {"VarArrayCreate", "", "VarArrayCreate([0, 99999999, 0, 99999999], varInteger)", oom + "VarArrayCreate needs "},
    };
    // Only the start of the outcome is compared, because some messages go on to the limit. The
    // full text is printed on failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got = Outcome(c.decls, c.expr);
        EXPECT_EQ(c.want, got.substr(0, c.want.size())) << got;
    }
}

// The limit is 1 MiB, 1048576 bytes. Doubling 'x' reaches 2^20 bytes after 20 rounds, and the next
// doubling is refused. 100000 Integers need 2400000 bytes and fail the load, while 1000 need 24000
// and fit. StringReplace counts its matches first. 100000 matches times 20 bytes is 2000000, which
// is refused. A single match gives 100000 + 20 = 100020, which fits.
TEST(HostileAllocations, UnderALowerLimitGrowthStopsAtTheLimitAndWhatFitsStillWorks) {
    AllocLimit limit(1 << 20);
    struct Case {
        const char* what;
        std::string decls;
        std::string expr;
        std::string want;
    };
    const Case cases[] = {
        {"doubling a string", "function F: Integer;\nvar s: string; i: Integer;\nbegin\n  s := 'x';\n"
                              "  for i := 1 to 40 do s := s + s;\n  Result := Length(s);\nend;\n",
         "F", "EOutOfMemory: Out of memory: A string needs "},
        {"appending in a chain", "function F: Integer;\nvar s: string; i: Integer;\nbegin\n  s := 'x';\n"
                                 "  for i := 1 to 40 do s := s + s + '';\n  Result := Length(s);\nend;\n",
         "F", "EOutOfMemory"},
        {"a concatenation expression", "function F: Integer;\nvar s: string; i: Integer;\nbegin\n  s := 'x';\n"
                                       "  for i := 1 to 40 do s := Copy(s, 1, MaxInt) + s;\n  Result := Length(s);\nend;\n",
         "F", "EOutOfMemory"},
        {"a static array above the lower limit", "var a: array[1..100000] of Integer;\n", "1",
         "hostile(1): Data type too large: 2400"},
        {"a static array within it", "var a: array[1..1000] of Integer;\n", "High(a)", "1000"},
        {"a string within it", "", "Length(StringOfChar('x', 1000000))", "1000000"},
        {"a width within it", "", "Length(Format('%1000d', [5]))", "1000"},
        {"a dynamic array within it", "var a: array of Integer;\n", "Length(a) + 1", "1"},
        {"a replacement that grows", "", "StringReplace(StringOfChar('a', 100000), 'a', 'bbbbbbbbbbbbbbbbbbbb', [rfReplaceAll])",
         "EOutOfMemory: Out of memory: StringReplace needs 2000000 bytes"},
        {"a replacement that grows, ignoring case", "",
         "StringReplace(StringOfChar('a', 100000), 'A', 'bbbbbbbbbbbbbbbbbbbb', [rfReplaceAll, rfIgnoreCase])",
         "EOutOfMemory: Out of memory: StringReplace needs 2000000 bytes"},
        {"a replacement that could grow but finds little", "",
         "Length(StringReplace(StringOfChar('x', 100000) + 'a', 'a', 'bbbbbbbbbbbbbbbbbbbb', [rfReplaceAll]))",
         "100020"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got = Outcome(c.decls, c.expr);
        EXPECT_EQ(c.want, got.substr(0, c.want.size())) << got;
    }
}

TEST(HostileAllocations, TheErrorNamesTheUnitAndLineAndCanBeCaught) {
    jw::test::ScriptRun r = jw::test::RunScript(
        "var s: string;\n"
        "begin\n"
        "  try\n"
        "    s := StringOfChar('x', 3000000000);\n"
        "  except\n"
        "    on E: EOutOfMemory do emit('caught');\n"
        "  end;\n"
        "  SetLength(s, 5000000000);\n"
        "end.",
        "Grow", "");
    EXPECT_EQ("caught\n", r.output);
    EXPECT_EQ("Grow(8): Out of memory: SetLength needs 5000000000 bytes, above the script limit of 1073741824",
              r.error);
}

// The text is a decimal count with an optional K, M or G suffix in either case. 2G is 2 × 2^30 =
// 2147483648. A count past 64 bits saturates to UINT64_MAX. An unknown suffix, digits after the
// suffix, an empty text, a suffix alone or a sign all give 0.
TEST(HostileAllocations, TheLimitReadsAsTheEnvironmentWritesIt) {
    struct Case {
        const char* text;
        std::uint64_t want;  // 0: no limit, the default holds
    };
    const Case cases[] = {
        {"1048576", 1048576},
        {"64K", 64 * 1024},
        {"512m", 512ull << 20},
        {"2G", 2ull << 30},
        {"99999999999999999999999", UINT64_MAX},
        {"16E", 0},
        {"1G5", 0},
        {"", 0},
        {"G", 0},
        {"-5", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, jw::script::ParseAllocLimit(c.text)) << c.text;
}

// Int64 arithmetic wraps in two's complement instead of trapping. Abs and negation leave
// Low(Int64) unchanged. Sqr(High(Int64)) is (2^63 - 1)^2, which is 1 modulo 2^64. Sqr(2^32) is
// 2^64, which is 0. Low div -1 stays Low. Copy, RightStr, MidStr and PosEx clamp their extreme
// starts and counts; Copy of the array from index 1 yields the last two of its three elements.
TEST(HostileIntegers, Int64WrapsAtItsEndsAsThePlatformDoes) {
    struct Case {
        const char* expr;
        const char* want;
    };
    const Case cases[] = {
        {"Abs(Low(Int64))", "-9223372036854775808"},
        {"Abs(Low(Int64) + 1)", "9223372036854775807"},
        {"Sqr(High(Int64))", "1"},
        {"Sqr(Low(Int64))", "0"},
        {"Sqr(4294967296)", "0"},
        {"High(Int64) + 1", "-9223372036854775808"},
        {"Low(Int64) - 1", "9223372036854775807"},
        {"High(Int64) * 2", "-2"},
        {"Low(Int64) * -1", "-9223372036854775808"},
        {"-Low(Int64)", "-9223372036854775808"},
        {"Low(Int64) div -1", "-9223372036854775808"},
        {"Low(Int64) mod -1", "0"},
        {"Succ(High(Int64))", "-9223372036854775808"},
        {"Pred(Low(Int64))", "9223372036854775807"},
        {"Copy('abcdef', 3, High(Int64))", "cdef"},
        {"Copy('abcdef', Low(Int64), 2)", "ab"},
        {"Length(Copy(VarArrayOf([1, 2, 3]), 1, High(Int64)))", "2"},
        {"RightStr('abcdef', Low(Int64))", ""},
        {"RightStr('abcdef', 2)", "ef"},
        {"MidStr('abcdef', Low(Int64), High(Int64))", "abcdef"},
        {"PosEx('c', 'abcdef', Low(Int64))", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, Outcome("", c.expr)) << c.expr;
}

// A static range whose size cannot be held fails the load. Three elements at the very top of Int64
// are fine. A set of -1..10 is refused with the same message though it spans only 12 values. An
// unassigned set of Byte contains nothing. An out-of-range index raises ERangeError naming the
// index.
TEST(HostileIntegers, RangesAndIndexesAtTheEndsAreRefusedCleanly) {
    struct Case {
        const char* what;
        std::string decls;
        std::string expr;
        std::string want;
    };
    const Case cases[] = {
        {"an array over all of Int64", "var a: array[Low(Int64)..High(Int64)] of Integer;\n", "1",
         "hostile(1): Array too large"},
        {"an array from Low(Int64)", "var a: array[Low(Int64)..0] of Integer;\n", "1", "hostile(1): Array too large"},
        {"an array to High(Int64)", "type T = array[-5..High(Int64)] of Byte;\n", "1", "hostile(1): Array too large"},
        {"an array at the top of Int64", "var a: array[High(Int64) - 2..High(Int64)] of Integer;\n",
         "High(a) - Low(a)", "2"},
        {"a set over all of Int64", "type S = set of Low(Int64)..High(Int64);\n", "1",
         "hostile(1): Sets may have at most 256 elements"},
        {"a set of negative numbers", "type S = set of -1..10;\n", "1", "hostile(1): Sets may have at most 256 elements"},
        {"a set of Word", "type S = set of Word;\n", "1", "hostile(1): Sets may have at most 256 elements"},
        {"a set of Byte", "type TBytes = set of Byte;\nvar s: TBytes;\n", "5 in s", "False"},
        {"an index of High(Int64)", "var a: array[-3..3] of Integer;\n", "a[High(Int64)]",
         "ERangeError: Array index out of bounds (9223372036854775807)"},
        {"an index of Low(Int64)", "var a: array[-3..3] of Integer;\n", "a[Low(Int64)]",
         "ERangeError: Array index out of bounds (-9223372036854775808)"},
        {"an index at the top of Int64", "var a: array[High(Int64) - 2..High(Int64)] of Integer;\n",
         "a[High(Int64)]", "0"},
        {"a dynamic array's index", "var a: array of Integer;\n", "a[Low(Int64)]",
         "ERangeError: Array index out of bounds (-9223372036854775808)"},
        {"a string index of Low(Int64)", "const s = 'abc';\n", "s[Low(Int64)]",
         "ERangeError: String index out of bounds (-9223372036854775808)"},
        {"a Thai string index of Low(Int64)", "const s = #161 + 'b';\n", "s[Low(Int64)]",
         "ERangeError: String index out of bounds (-9223372036854775808)"},
        {"VarArrayCreate over all of Int64", "", "VarArrayCreate([Low(Int64), High(Int64)], varInteger)",
         "EVariantArrayCreateError: Error creating variant or safe array"},
        {"VarArrayCreate from Low(Int64)", "", "VarArrayCreate([Low(Int64), 0], varInteger)",
         "EVariantArrayCreateError: Error creating variant or safe array"},
    };
    // VarArrayCreate over such bounds raises its own create error, not an out-of-memory error.
    for (const Case& c : cases) EXPECT_EQ(c.want, Outcome(c.decls, c.expr)) << c.what;
}

// Delete and Insert clamp their counts and positions: a huge count deletes to the end, a negative
// count deletes nothing, and Low or High positions insert at the front or the end. Inc on a Char
// wraps before the range check: 97 + (2^63 - 1) is -2^63 + 96, which is -9223372036854775712. Dec
// by Low gives 97 + 2^63, which is -9223372036854775711.
TEST(HostileIntegers, ProceduresTakeCountsAtTheEndsOfInt64) {
    struct Case {
        const char* body;
        const char* want;
    };
    const Case cases[] = {
        {"s := 'abcdef'; Delete(s, 3, High(Int64)); emit(s);", "ab"},
        {"s := 'abcdef'; Delete(s, 1, Low(Int64)); emit(s);", "abcdef"},
        {"s := 'abcdef'; Insert('x', s, Low(Int64)); emit(s);", "xabcdef"},
        {"s := 'abcdef'; Insert('x', s, High(Int64)); emit(s);", "abcdefx"},
        {"c := 'a'; Inc(c, High(Int64)); emit(c);", "ERangeError: Character code -9223372036854775712 out of range"},
        {"c := 'a'; Dec(c, Low(Int64)); emit(c);", "ERangeError: Character code -9223372036854775711 out of range"},
        {"n := High(Int64); Inc(n); emit(n);", "-9223372036854775808"},
        {"n := Low(Int64); Dec(n, 2); emit(n);", "9223372036854775806"},
    };
    for (const Case& c : cases) {
        jw::test::ScriptRun r = jw::test::RunScript(std::string("var s: string; c: Char; n: Int64;\n"
                                                                "begin\n"
                                                                "  try\n    ") +
                                                        c.body +
                                                        "\n  except\n"
                                                        "    on E: Exception do emit(E.ClassName + ': ' + E.Message);\n"
                                                        "  end;\n"
                                                        "end.",
                                                    "counts", "");
        // An empty error means the script's own handler caught any exception.
        EXPECT_EQ("", r.error) << c.body;
        EXPECT_EQ(std::string(c.want) + "\n", r.output) << c.body;
    }
}

TEST(HostileIntegers, WritingAStringAtIndexLowInt64IsARangeError) {
    jw::test::ScriptRun r = jw::test::RunScript(
        "var s: string;\n"
        "begin\n"
        "  s := 'abc';\n"
        "  s[Low(Int64)] := 'x';\n"
        "end.",
        "Put", "");
    EXPECT_EQ("Put(4): String index out of bounds (-9223372036854775808)", r.error);
}

// Day -693593 is 0001-01-01 and 2958465 is 9999-12-31. One day beyond either end is refused, and
// so are 2^32 + 1 months and the year 2^32 + 2020. Those would be valid if cut to 32 bits. IncYear
// from 2000-02-29 by 7999 clamps to 9999-02-28.
TEST(HostileDates, DaysOutsideTheYearsOneTo9999AreConversionErrors) {
    const std::string bad = "EConvertError: Invalid argument to date encode";
    struct Case {
        const char* expr;
        std::string want;
    };
    const Case cases[] = {
        {"FormatDateTime('mmm', -700000)", bad},
        {"FormatDateTime('mmmm', -700000)", bad},
        {"FormatDateTime('ddd', -700000)", bad},
        {"FormatDateTime('yyyy', 3000000)", bad},
        {"FormatDateTime('c', 1e300)", bad},
        {"FormatDateTime('hh:nn', -1e300)", bad},
        {"DateToStr(-693594)", bad},
        {"DateTimeToStr(2958466)", bad},
        {"YearOf(-700000)", bad},
        {"MonthOf(1e300)", bad},
        {"DayOf(3000000)", bad},
        {"StartOfTheYear(-700000)", bad},
        {"IncMonth(EncodeDate(1, 1, 15), -13)", bad},
        {"IncMonth(EncodeDate(1, 1, 15), -1)", bad},
        {"IncMonth(EncodeDate(9999, 12, 1), 1)", bad},
        {"IncMonth(-700000, 1)", bad},
        {"IncMonth(EncodeDate(2000, 1, 1), 4294967297)", bad},
        {"IncYear(EncodeDate(2000, 1, 1), 2000000000)", bad},
        {"IncYear(EncodeDate(2000, 1, 1), -179000000)", bad},
        {"DaysInAMonth(2020, 13)", bad},
        {"DaysInAMonth(2020, 0)", bad},
        {"DaysInAMonth(4294969316, 2)", bad},
        {"DaysInAMonth(2020, 2)", "29"},
        // the ends of the range still format
        {"FormatDateTime('yyyy-mm-dd', -693593) + ' ' + IntToStr(DayOfWeek(-693593))", "0001-01-01 2"},
        {"FormatDateTime('yyyy-mm-dd', 2958465) + ' ' + IntToStr(DayOfWeek(2958465))", "9999-12-31 6"},
        {"FormatDateTime('mmm ddd', -693593) = FormatDateTime('mmm ddd', EncodeDate(2001, 1, 1))", "True"},
        {"FormatDateTime('mmmm dddd', 2958465) = FormatDateTime('mmmm dddd', EncodeDate(2021, 12, 31))", "True"},
        {"FormatDateTime('yyyy-mm-dd', IncYear(EncodeDate(2000, 2, 29), 7999))", "9999-02-28"},
        {"FormatDateTime('yyyy-mm-dd', IncMonth(EncodeDate(1, 2, 1), -1))", "0001-01-01"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, Outcome("", c.expr)) << c.expr;
}

TEST(HostileDates, DecodeDateOfAnImpossibleDayFailsAtItsLine) {
    jw::test::ScriptRun r = jw::test::RunScript(
        "var y, m, d: Word;\n"
        "begin\n"
        "  DecodeDate(EncodeDate(2020, 1, 1), y, m, d);\n"
        "  emit(y, m, d);\n"
        "  DecodeDate(-700000, y, m, d);\n"
        "  emit(y, m, d);\n"
        "end.",
        "Days", "");
    EXPECT_EQ("2020 1 1\n", r.output);
    EXPECT_EQ("Days(5): Invalid argument to date encode", r.error);
}

// The program's own date routines throw ConvertError for the same out-of-range days. A valid
// IncMonth still works: 2020-01-01 plus two months is 2020-03-01.
TEST(HostileDates, TheProgramsOwnFormattingRefusesThemToo) {
    jw::ResetFormatSettings();
    EXPECT_THROW(jw::FormatDateTime("mmm", jw::DateTime(-700000)), jw::ConvertError);
    EXPECT_THROW(jw::DateToStr(jw::DateTime(1e300)), jw::ConvertError);
    EXPECT_THROW(jw::IncMonth(jw::EncodeDate(1, 1, 15), -13), jw::ConvertError);
    EXPECT_EQ("2020-03-01", jw::FormatDateTime("yyyy-mm-dd", jw::IncMonth(jw::EncodeDate(2020, 1, 1), 2)));
}

}  // namespace

// A constant, or a parameter's default, that calls a routine of the script: the unit is not linked
// while its constants are read, so it is refused as the compiler refuses it, never run half-built.
TEST(HostileConstants, RoutinesOfTheScriptGiveNoConstants) {
    const std::string routine = "function Fib(n: Integer): Integer;\nbegin\n  if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2);\nend;\n";
    const struct {
        const char* what;
        std::string decls;
        std::string want;
    } cases[] = {
        {"a parameter's default", routine + "function Greet(const g: string = Fib(15)): string;\nbegin\n  Result := g;\nend;\n",
         "hostile(5): Constant expression expected (a routine of the script gives no constant)"},
        {"a constant", routine + "const c = Fib(3) + 1;\n",
         "hostile(5): Constant expression expected (a routine of the script gives no constant)"},
        {"a runtime function still may", "const c = Length('abc') + Ord('A');\n", "68"},
    };
    // Cases that declare the constant c evaluate it. The others call Greet. The third case's 68 is
    // Length('abc') = 3 plus Ord('A') = 65.
    for (const auto& c : cases) EXPECT_EQ(c.want, Outcome(c.decls, c.decls.find("const c") != std::string::npos ? "c" : "Greet")) << c.what;
}

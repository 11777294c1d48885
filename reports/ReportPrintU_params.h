#pragma once
// The window-free steps of a print: the parameter specs of `sqlparam`, the values cut into the
// report's SQL text, the statement lines, and "Plim-param.txt". No Qt.
//
// A stored spec is "description^start-length^default"; specs are separated by ':' and read with
// SplitPart (at most ten). Offsets count characters of the decoded SQL text with every line break
// as two characters (CR LF), whatever line ends the stored text uses.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using ReportValueArray = std::array<std::string, 10>;

// p1..p10 of the print, set just before the report's script runs ("report_value" 1..10).
extern ReportValueArray ReportValues;
// Presets for the parameter tree ("preset_value"); nothing of this system writes them.
extern ReportValueArray PresetValues;

// A spec with the number (1..10) of the `sqlparam` part it was read from.
struct ParamSpec {
    int part = 0;
    std::string text;
};
// The specs of a `sqlparam` text in stored order, '^' turned into ':'; parts that are one blank
// (missing) are skipped.
std::vector<ParamSpec> ParseParamSpecs(std::string_view sqlparam);

struct SpecPosition {
    std::int64_t start = 0;
    std::int64_t length = 0;
};
// Field 2 of a spec ("43-10"). Raises jw::ConvertError when it is not two decimal integers.
SpecPosition ParamSpecPosition(std::string_view spec);
// A default of the date shape "yyyy-mm-dd" (length 10, '-' 5th and 8th; digits not tested).
bool IsIsoDateShape(std::string_view text);

// The SQL work file's bytes as text: UTF-8 kept, anything else read as code page 874; every line
// break (CR LF, LF or CR) becomes CR LF, as the memo that holds it on the workstations shows it.
std::string DecodeReportSql(std::string_view bytes);

// Cuts values[i] into the slice of spec i (0-based, i < 10), the slices applied from the highest
// start down so that specs stored in any order keep their offsets. A slice past the end is cut to
// it. Values go in as they are. `sql` has CR LF line breaks (DecodeReportSql).
std::string CutParamValues(std::string_view sql, const std::vector<std::string>& specs,
                           const ReportValueArray& values);

// Statement lines: each line whose trimmed text ends with ';' is a statement of its own (the
// trimmed line, ';' included) and leaves three blanks in the query; the query is the lines joined
// with CR LF.
struct SqlParts {
    std::vector<std::string> statements;
    std::string query;
    std::string text;   // the whole text the parts come from, values cut in (the print's SQL memo)
};
SqlParts SplitStatementLines(std::string_view sql);

// The print's statements and query: the lines and which of them are statements come from the
// template's own text (`sql`, CR LF breaks), before the values are cut in as CutParamValues does.
// A value changes the text of the line it lands in, but its line breaks and ';' never make a line
// or a statement; a line is a statement when the template line whose end closes it was one.
SqlParts SplitPrintSql(std::string_view sql, const std::vector<std::string>& specs, const ReportValueArray& values);

// The bytes of "Plim-param.txt": each value in code page 874 followed by CR LF.
std::string ParamFileBytes(const ReportValueArray& values);

// A work file's bytes; raises std::runtime_error naming the file when it cannot be read or written.
std::string ReadWorkFile(const std::string& path);
void WriteWorkFile(const std::string& path, const std::string& bytes);

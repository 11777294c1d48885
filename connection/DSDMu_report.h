#pragma once
// The report template store: rows of `reporttemplate` and the work files a print reads them from.
//
// Work files live in a folder of this process's own under the user's private temporary folder
// (GetTempFolder() + "jabwell-print-<pid>/", mode 0700), so two copies of the program never read
// each other's card; the folder goes when the process ends (folders of processes that ended without
// removing theirs are removed when a new one is made).
#include <stdexcept>
#include <string>
#include <string_view>

// The work files of a print (names fixed: report templates and scripts refer to them).
inline constexpr const char* kReportTemplateFile = "Plim-Report.RTM";   // `template`
inline constexpr const char* kReportSqlFile = "Plim-Report.SQL";        // `sqltext`
inline constexpr const char* kReportScriptFile = "Plim-Script.PAS";     // `script`
inline constexpr const char* kReportScriptFormFile = "Plim-Script.DFM"; // `script_dfm`
inline constexpr const char* kReportScriptSqlFile = "Plim-Script.SQL";  // written by nothing, removed
inline constexpr const char* kReportParamFile = "Plim-param.txt";       // the print's ten values
inline constexpr const char* kReportResultFile = "report.cds";          // the print's result rows

// A template that could not be brought into the work files; its text says which and why.
class ReportTemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// This process's work folder, ending with '/', created on first use. Raises ReportTemplateError
// when there is no temporary folder or the folder cannot be made.
std::string ReportWorkFolder();
// ReportWorkFolder() + name.
std::string ReportWorkFile(std::string_view name);

// Copies `template`, `sqltext`, `script` and `script_dfm` of the row named `name` byte for byte
// into the four work files (a NULL or empty column gives an empty file). The work files of the
// previous extraction (and "Plim-Script.SQL") are removed first, so a failure never leaves another
// report's files behind. No row, a database error or a file that cannot be written raise
// ReportTemplateError naming the report; what was written of this one is removed then.
void ExtractReportTemplate(std::string_view name);

// The report whose four work files the folder holds: set when ExtractReportTemplate has written
// them all, "" while an extraction runs, after a failed one and after the folder was removed.
const std::string& ExtractedReportName();

// Removes the work folder with its files (at exit, and for tests); the next use makes it anew.
void RemoveReportWorkFolder();

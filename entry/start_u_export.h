#pragma once
// ExportDatasetToExcel of the script vocabulary: a dataset's rows as a spreadsheet file, which the
// desktop's program for that kind of file then opens.
//
// The header row holds the field names; the rows follow in the dataset's view order (its index
// and filter). Numbers are written as numbers, dates and times as dates and times, texts as texts
// (Thai intact; never as formulas). The format follows the file's extension:
//  - ".xlsx": an Excel workbook (libxlsxwriter);
//  - ".csv": UTF-8 with a byte-order mark, comma separated, CRLF lines; dates as yyyy-mm-dd;
//  - anything else, also the default "excel.xls": an XML Spreadsheet 2003 table (typed cells),
//    which Excel and LibreOffice open under the .xls name.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace jw { class ClientDataSet; }

class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ExportFormat { Xlsx, Csv, SpreadsheetXml };

// Writes the open dataset's rows into the file and opens it with the desktop's handler; a closed
// dataset does nothing and gives "". Returns the file written. The dataset's cursor comes back to
// its record (a pending edit is posted first, as any walk over the rows does). A file that cannot
// be written raises ExportError; nothing is opened then and an existing file is left as it was.
std::string ExportDatasetToExcel(jw::ClientDataSet& dataset, std::string_view fileName);

// The file a script's name stands for: "" is "excel.xls"; a name without a folder, or a Windows
// name ("C:\out\x.xlsx", any backslash), keeps only its file name and goes into the user's
// Documents folder (the program's folder is not writable); other paths stay as given.
std::string ExportFileName(std::string_view fileName);
ExportFormat ExportFormatOf(std::string_view path);
// Writes the file without opening it (replacing it only once it is complete).
void WriteDatasetFile(jw::ClientDataSet& dataset, const std::string& path, ExportFormat format);

// Opens a file the export wrote; by default the desktop's handler (xdg-open), without waiting.
extern std::function<void(const std::string& path)> ExportOpenFile;
// Installed by the main window: the busy cursor on (true) and off (false) around an export.
extern std::function<void(bool busy)> ExportBusyCursor;
// Restores both hooks to their defaults (for tests).
void ResetExportModule();

/*
 * Turns an open dataset into a spreadsheet file. ReadSheet walks the rows once into a Sheet of
 * typed Cells, and one of three writers renders that Sheet: CSV text, XML Spreadsheet 2003 text,
 * or an xlsx workbook through libxlsxwriter. WriteDatasetFile picks the writer from the format,
 * writes into a temporary file beside the target, and renames it over the target only after
 * writing succeeded. ExportDatasetToExcel adds name resolution, the busy-cursor hook around the
 * work and the open-file hook afterwards. Both hooks are global std::function objects shared with
 * callers, and ResetExportModule puts them back to their defaults.
 */
#include "entry/start_u_export.h"

#include <xlsxwriter.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <vector>

#include "platform/core/codec.h"
#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/data/clientdataset.h"
#include "platform/sys/folders.h"
#include "platform/sys/shell.h"

namespace {

// Default for ExportOpenFile, and what ResetExportModule restores; the started process is not
// waited for.
void OpenWithDesktop(const std::string& path) { jw::StartDetached("xdg-open", {path}); }

// ---- cells --------------------------------------------------------------------------------------

enum class CellKind { Empty, Integer, Number, Date, DateTime, Time, Text, Boolean };

// A value in writer-neutral form: kind says which fields below carry meaning, so each writer
// switches on kind and reads only those; Integer fills both i and text.
struct Cell {
    CellKind kind = CellKind::Empty;
    // Also set for integers too large to be exact, which CellOf then marks as Text.
    std::int64_t i = 0;
    double d = 0;        // Number, Time (fraction of a day), Date/DateTime (days since 1899-12-30)
    int decimals = -1;   // Number from an exact decimal: its decimals; -1 = any
    std::string text;    // Text; Number: its written form
    bool b = false;
};

// Integers at or beyond this magnitude cannot all be held exactly in a double, the form
// spreadsheet numbers take, so CellOf writes them as text instead.
constexpr double kExactIntegers = 9007199254740992.0;   // 2^53

// std::to_chars without a precision gives the shortest text that reads back as the same double,
// e.g. 0.1 gives "0.1".
std::string NumberText(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Text that fails the UTF-8 check is converted with Cp874ToUtf8; valid UTF-8 passes through
// unchanged.
std::string Utf8Text(std::string s) { return jw::IsValidUtf8(s) ? s : jw::Cp874ToUtf8(s); }

// Chooses the kind by the value's runtime type, and for date-time values also by the field's
// declared type; Null and Bytes both leave the cell Empty.
Cell CellOf(const jw::FieldDef& f, const jw::Value& v) {
    Cell c;
    switch (v.type()) {
    case jw::ValueType::Null: break;
    case jw::ValueType::Bytes: break;   // binary data has no cell form
    case jw::ValueType::Boolean:
        c.kind = CellKind::Boolean;
        c.b = v.asBool();
        break;
    case jw::ValueType::Int32:
    case jw::ValueType::Int64:
        c.i = v.asInt();
        // Example: 2^53 + 1 rounds to 2^53 as a double, fails the test and becomes Text
        // "9007199254740993"; 42 stays Integer.
        if (std::fabs(double(c.i)) < kExactIntegers) c.kind = CellKind::Integer;
        else c.kind = CellKind::Text;   // kept digit for digit
        c.text = std::to_string(c.i);
        break;
    case jw::ValueType::Double:
    case jw::ValueType::Decimal: {
        c.d = v.asFloat();
        // NaN and infinities have no spreadsheet number, so they go out as the value's own text.
        if (!std::isfinite(c.d)) {
            c.kind = CellKind::Text;
            c.text = v.asText();
            break;
        }
        c.kind = CellKind::Number;
        if (v.type() == jw::ValueType::Decimal) {
            // The exact digits, with a point whatever the script made the decimal separator.
            c.text = v.asText();
            char sep = jw::formatSettings().DecimalSeparator;
            if (sep != '.') std::replace(c.text.begin(), c.text.end(), sep, '.');
            // decimals counts digits after the point: "12.50" gives 2 and "7" gives 0; the writers
            // turn this into a fixed format, which keeps trailing zeros on show.
            auto dot = c.text.find('.');
            c.decimals = dot == std::string::npos ? 0 : int(c.text.size() - dot - 1);
        } else {
            // A Double carries no recorded precision, so decimals stays -1 and the writers apply
            // no fixed format.
            c.text = NumberText(c.d);
        }
        break;
    }
    case jw::ValueType::DateTime: {
        double t = v.asDateTime().value;
        // t counts days, with the time of day as the fraction; floor gives the day alone.
        double day = std::floor(t);
        if (f.type == jw::FieldType::Time) {
            c.kind = CellKind::Time;
            c.d = t - day;
        } else if (f.type == jw::FieldType::Date || (f.type != jw::FieldType::DateTime && t == day)) {
            c.kind = CellKind::Date;
            c.d = day;
        } else {
            c.kind = CellKind::DateTime;
            c.d = t;
        }
        break;
    }
    case jw::ValueType::Text:
        c.kind = CellKind::Text;
        c.text = Utf8Text(v.text());
        break;
    }
    return c;
}

std::string IsoDate(double days) { return jw::ToIsoDate(jw::DateTime(days)); }
std::string IsoDateTime(double days) { return jw::ToIsoDateTime(jw::DateTime(days)); }
// The date part of an ISO 8601 date-time and its separator take 11 characters, so substr(11) keeps
// the time alone.
std::string IsoTime(double fraction) { return jw::ToIsoDateTime(jw::DateTime(fraction)).substr(11); }
int YearOf(double days) { return jw::DecodeDate(jw::DateTime(days)).year; }

// The rows as cells, in the dataset's view order; the cursor comes back to its record.
struct Sheet {
    std::vector<jw::FieldDef> fields;
    std::vector<std::vector<Cell>> rows;
};

// A pending edit is settled first, posted when modified and cancelled otherwise, so First and Next
// can move; the walk moves the cursor, so RecNo is saved and restored.
Sheet ReadSheet(jw::ClientDataSet& ds) {
    Sheet s;
    s.fields = ds.FieldDefs();
    if (ds.State() == jw::DataSetState::Edit || ds.State() == jw::DataSetState::Insert) {
        if (ds.Modified()) ds.Post();
        else ds.Cancel();
    }
    int keep = ds.RecNo();
    s.rows.reserve(size_t(ds.RecordCount()));
    for (ds.First(); !ds.Eof(); ds.Next()) {
        const jw::Row* r = ds.CurrentRow();
        // A null current row ends the walk early; the rows read so far are kept.
        if (!r) break;
        std::vector<Cell> cells;
        cells.reserve(s.fields.size());
        // A row shorter than the field list is padded with null values, which become Empty cells,
        // so each cells vector has exactly fields.size() entries.
        for (size_t i = 0; i < s.fields.size(); ++i) cells.push_back(CellOf(s.fields[i], i < r->size() ? (*r)[i] : jw::Value()));
        s.rows.push_back(std::move(cells));
    }
    if (keep > 0) ds.SetRecNo(keep);
    else ds.First();
    return s;
}

// ---- CSV ----------------------------------------------------------------------------------------

// A text that a spreadsheet would take for a formula gets an apostrophe in front.
std::string CsvText(const std::string& t) {
    std::string s = t;
    // A leading sign followed by a whole number, such as "-12.5" or "+3", is left as is;
    // "=SUM(A1)" or "-x" become "'=SUM(A1)" and "'-x". A lone "-" is too short to be a formula.
    if (s.size() > 1 && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@')) {
        double d;
        // std::from_chars rejects a leading '+', so that character is skipped before parsing.
        auto r = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), d);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size()) s.insert(0, 1, '\'');
    }
    // Quoted when the text holds a comma, quote or line break, or starts or ends with a space;
    // inner quotes are doubled, e.g. a"b becomes "a""b".
    bool quote = s.find_first_of(",\"\r\n") != std::string::npos || (!s.empty() && (s.front() == ' ' || s.back() == ' '));
    if (!quote) return s;
    std::string q = "\"";
    for (char ch : s) {
        if (ch == '"') q += '"';
        q += ch;
    }
    return q + '"';
}

// Numbers go out as their recorded text, so a Decimal keeps its trailing zeros and always uses a
// point, which keeps it from splitting on a comma.
std::string CsvOf(const Sheet& s) {
    std::string out = "\xEF\xBB\xBF";
    // Field names pass through CsvText too, so a name holding a comma is quoted.
    for (size_t i = 0; i < s.fields.size(); ++i) out += (i ? "," : "") + CsvText(s.fields[i].name);
    out += "\r\n";
    for (const auto& row : s.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) out += ',';
            const Cell& c = row[i];
            switch (c.kind) {
            case CellKind::Empty: break;
            case CellKind::Integer:
            case CellKind::Number: out += c.text; break;
            case CellKind::Date: out += IsoDate(c.d); break;
            case CellKind::DateTime: out += IsoDateTime(c.d); break;
            case CellKind::Time: out += IsoTime(c.d); break;
            case CellKind::Boolean: out += c.b ? "TRUE" : "FALSE"; break;
            case CellKind::Text: out += CsvText(c.text); break;
            }
        }
        out += "\r\n";
    }
    return out;
}

// ---- XML Spreadsheet 2003 -----------------------------------------------------------------------

std::string XmlText(const std::string& t) {
    // Escapes for both element text and attribute values; line breaks and tabs become character
    // references so they survive as data. Bytes from 0x80 up, as in UTF-8 sequences, pass through
    // because the test compares them unsigned.
    std::string out;
    out.reserve(t.size());
    for (char ch : t) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default:
            if (static_cast<unsigned char>(ch) >= 0x20) out += ch;   // other control characters are not XML
        }
    }
    return out;
}

// Format code with a fixed count of decimals: 2 gives "0.00" and 0 gives "0".
std::string DecimalFormat(int decimals) { return decimals > 0 ? "0." + std::string(size_t(decimals), '0') : "0"; }

std::string SpreadsheetXmlOf(const Sheet& s) {
    // Each decimal count used by any Number cell gets one style n<count>, declared in the Styles
    // block before any cell refers to it.
    std::map<int, bool> decimals;
    for (const auto& row : s.rows)
        for (const Cell& c : row)
            if (c.kind == CellKind::Number && c.decimals >= 0) decimals[c.decimals] = true;
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<?mso-application progid=\"Excel.Sheet\"?>\r\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\r\n"
        " <Styles>\r\n"
        "  <Style ss:ID=\"h\"><Font ss:Bold=\"1\"/></Style>\r\n"
        "  <Style ss:ID=\"i\"><NumberFormat ss:Format=\"0\"/></Style>\r\n"
        "  <Style ss:ID=\"d\"><NumberFormat ss:Format=\"d/m/yyyy\"/></Style>\r\n"
        "  <Style ss:ID=\"dt\"><NumberFormat ss:Format=\"d/m/yyyy h:mm:ss\"/></Style>\r\n"
        "  <Style ss:ID=\"t\"><NumberFormat ss:Format=\"h:mm:ss\"/></Style>\r\n";
    for (auto& [n, used] : decimals)
        out += "  <Style ss:ID=\"n" + std::to_string(n) + "\"><NumberFormat ss:Format=\"" + DecimalFormat(n) +
               "\"/></Style>\r\n";
    out += " </Styles>\r\n <Worksheet ss:Name=\"Sheet1\">\r\n  <Table>\r\n   <Row>";
    for (const auto& f : s.fields)
        out += "<Cell ss:StyleID=\"h\"><Data ss:Type=\"String\">" + XmlText(Utf8Text(f.name)) + "</Data></Cell>";
    out += "</Row>\r\n";
    // Appends one typed cell; a null style gives a cell without StyleID. data must already be
    // escaped for XML.
    auto cell = [&out](const char* style, const char* type, const std::string& data) {
        out += "<Cell";
        if (style) out += std::string(" ss:StyleID=\"") + style + "\"";
        out += "><Data ss:Type=\"";
        out += type;
        out += "\">" + data + "</Data></Cell>";
    };
    for (const auto& row : s.rows) {
        out += "   <Row>";
        for (const Cell& c : row) {
            switch (c.kind) {
            case CellKind::Empty: out += "<Cell/>"; break;
            case CellKind::Integer: cell("i", "Number", c.text); break;
            case CellKind::Number:
                // A known count refers to its style declared above, e.g. decimals 2 uses n2 with
                // format "0.00"; otherwise the cell gets no style.
                cell(c.decimals >= 0 ? ("n" + std::to_string(c.decimals)).c_str() : nullptr, "Number", c.text);
                break;
            case CellKind::Date:
            case CellKind::DateTime: {
                // Spreadsheets count no dates before 1900: those stay texts.
                bool date = c.kind == CellKind::Date;
                if (YearOf(c.d) < 1900) cell(nullptr, "String", date ? IsoDate(c.d) : IsoDateTime(c.d));
                else cell(date ? "d" : "dt", "DateTime", IsoDate(c.d) + "T" + IsoDateTime(c.d).substr(11) + ".000");
                break;
            }
            // Written as the fraction of a day under a time format, e.g. 0.5 shows as 12:00:00.
            case CellKind::Time: cell("t", "Number", NumberText(c.d)); break;
            case CellKind::Boolean: cell(nullptr, "Boolean", c.b ? "1" : "0"); break;
            case CellKind::Text: cell(nullptr, "String", XmlText(c.text)); break;
            }
        }
        out += "</Row>\r\n";
    }
    out += "  </Table>\r\n </Worksheet>\r\n</Workbook>\r\n";
    return out;
}

// ---- xlsx ---------------------------------------------------------------------------------------

// Excel holds at most 32767 characters in a cell.
std::string CellLimit(const std::string& t) {
    // Counts characters by their UTF-8 lead bytes, i.e. any byte not of the form 10xxxxxx, and
    // cuts just before the 32768th, so the cut never falls inside a multi-byte character.
    size_t chars = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80 && ++chars > 32767) return t.substr(0, i);
    }
    return t;
}

// Splits a day count into the calendar fields libxlsxwriter takes; milliseconds go into the
// fractional seconds.
lxw_datetime LxwDate(double days) {
    jw::DateParts p = jw::DecodeDate(jw::DateTime(days));
    jw::TimeParts t = jw::DecodeTime(jw::DateTime(days));
    return lxw_datetime{p.year, p.month, p.day, t.hour, t.minute, double(t.second) + t.msec / 1000.0};
}

// check keeps only the first library error in err, and the row loop stops once one is set. The
// workbook is closed after an error as well; its close result counts only when nothing failed
// before.
void WriteXlsx(const Sheet& s, const std::string& path) {
    lxw_workbook* wb = workbook_new(path.c_str());
    if (!wb) throw ExportError("Cannot write " + path);
    lxw_error err = LXW_NO_ERROR;
    auto check = [&err](lxw_error e) {
        if (err == LXW_NO_ERROR) err = e;
    };
    // A null name lets libxlsxwriter choose its default sheet name.
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* header = workbook_add_format(wb);
    format_set_bold(header);
    // Each call adds a new format owned by the workbook; none is freed here.
    auto numberFormat = [wb](const std::string& code) {
        lxw_format* f = workbook_add_format(wb);
        format_set_num_format(f, code.c_str());
        return f;
    };
    lxw_format* integer = numberFormat("0");
    lxw_format* date = numberFormat("d/m/yyyy");
    lxw_format* dateTime = numberFormat("d/m/yyyy h:mm:ss");
    lxw_format* time = numberFormat("h:mm:ss");
    // Decimal formats are created on first use, one per decimal count, and reused through this
    // map.
    std::map<int, lxw_format*> decimals;

    if (ws) {
        for (size_t c = 0; c < s.fields.size(); ++c)
            check(worksheet_write_string(ws, 0, lxw_col_t(c), CellLimit(Utf8Text(s.fields[c].name)).c_str(), header));
        // Only date columns get a width: the widest any of their cells needs, 11 for dates and 19
        // for date-times. Other columns keep the default.
        std::vector<double> widths(s.fields.size(), 0);
        for (size_t r = 0; r < s.rows.size() && err == LXW_NO_ERROR; ++r) {
            lxw_row_t row = lxw_row_t(r + 1);
            // Data row r goes to sheet row r + 1 below the header; reaching LXW_ROW_MAX ends the
            // export with an out-of-range error instead of dropping rows.
            if (r + 1 >= LXW_ROW_MAX) {
                err = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
                break;
            }
            for (size_t ci = 0; ci < s.rows[r].size(); ++ci) {
                const Cell& c = s.rows[r][ci];
                lxw_col_t col = lxw_col_t(ci);
                switch (c.kind) {
                case CellKind::Empty: break;
                // CellOf made only integers below 2^53 Integer, so the conversion to double is
                // exact.
                case CellKind::Integer: check(worksheet_write_number(ws, row, col, double(c.i), integer)); break;
                case CellKind::Number: {
                    lxw_format* f = nullptr;
                    if (c.decimals >= 0) {
                        // operator[] creates a null slot on a count's first use, which is then
                        // filled.
                        auto& slot = decimals[c.decimals];
                        if (!slot) slot = numberFormat(DecimalFormat(c.decimals));
                        f = slot;
                    }
                    check(worksheet_write_number(ws, row, col, c.d, f));
                    break;
                }
                case CellKind::Date:
                case CellKind::DateTime: {
                    bool isDate = c.kind == CellKind::Date;
                    // Years before 1900 go out as ISO strings without a format, the same rule the
                    // XML writer follows.
                    if (YearOf(c.d) < 1900) {
                        check(worksheet_write_string(ws, row, col, (isDate ? IsoDate(c.d) : IsoDateTime(c.d)).c_str(),
                                                     nullptr));
                    } else {
                        lxw_datetime dt = LxwDate(c.d);
                        check(worksheet_write_datetime(ws, row, col, &dt, isDate ? date : dateTime));
                    }
                    widths[ci] = std::max(widths[ci], isDate ? 11.0 : 19.0);
                    break;
                }
                case CellKind::Time: check(worksheet_write_number(ws, row, col, c.d, time)); break;
                case CellKind::Boolean: check(worksheet_write_boolean(ws, row, col, c.b, nullptr)); break;
                case CellKind::Text: check(worksheet_write_string(ws, row, col, CellLimit(c.text).c_str(), nullptr)); break;
                }
            }
        }
        for (size_t c = 0; c < widths.size(); ++c)
            if (widths[c] > 0) worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);
    } else {
        // Without a worksheet nothing is written, but the workbook is still closed before the
        // error is thrown.
        err = LXW_ERROR_MEMORY_MALLOC_FAILED;
    }
    lxw_error closed = workbook_close(wb);
    if (err == LXW_NO_ERROR) err = closed;
    if (err != LXW_NO_ERROR) throw ExportError("Cannot write " + path + ": " + lxw_strerror(err));
}

// ---- files --------------------------------------------------------------------------------------

std::string ErrnoText(int e) { return std::error_code(e, std::generic_category()).message(); }

// A failed write keeps fwrite's errno; a failing fclose after a good write reports its own; EIO is
// reported when no errno was set.
void WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw ExportError("Cannot write " + path + ": " + ErrnoText(errno));
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int e = ok ? 0 : errno;
    // fclose flushes buffered data, so it can fail even after every fwrite succeeded.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) throw ExportError("Cannot write " + path + ": " + ErrnoText(e ? e : EIO));
}

// The last dot counts only inside the final path component: "/a.b/c" has none, and "/x/Out.XLSX"
// gives ".xlsx".
std::string Extension(std::string_view path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return jw::LowerCase(path.substr(dot));
}

}  // namespace

// Callers may replace this hook or clear it; a cleared hook means the written file is not opened.
std::function<void(const std::string& path)> ExportOpenFile = OpenWithDesktop;
// Empty by default, so an export shows no busy cursor until the main window installs one.
std::function<void(bool busy)> ExportBusyCursor;

void ResetExportModule() {
    ExportOpenFile = OpenWithDesktop;
    ExportBusyCursor = nullptr;
}

// Examples: "C:\out\x.xlsx" and "C:x.xlsx" both become x.xlsx in Documents; "C:\out\" leaves
// nothing and falls back to "excel.xls"; "report.csv" goes into Documents; "/tmp/r.csv" stays as
// given.
std::string ExportFileName(std::string_view fileName) {
    std::string name(fileName);
    if (name.empty()) name = "excel.xls";
    bool windows = name.find('\\') != std::string::npos ||
                   (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])));
    if (windows) {
        auto cut = name.find_last_of("\\/:");
        name = name.substr(cut + 1);
        if (name.empty()) name = "excel.xls";
    }
    // A path with a forward slash, relative ones such as "sub/r.csv" included, is kept as given.
    if (!windows && name.find('/') != std::string::npos) return name;
    return jw::DocumentsFolder() + "/" + name;
}

ExportFormat ExportFormatOf(std::string_view path) {
    std::string ext = Extension(path);
    // Matching is case-insensitive because Extension lowers the text; ".xls", no extension or any
    // other gives SpreadsheetXml.
    if (ext == ".xlsx") return ExportFormat::Xlsx;
    if (ext == ".csv") return ExportFormat::Csv;
    return ExportFormat::SpreadsheetXml;
}

void WriteDatasetFile(jw::ClientDataSet& dataset, const std::string& path, ExportFormat format) {
    // The rows are read before any file is touched, so a dataset error leaves the disk unchanged.
    Sheet sheet = ReadSheet(dataset);
    // Written beside the target and renamed over it once complete: a failed export leaves no
    // half-written file, and an existing one as it was.
    std::string temp = path + ".part-XXXXXX";
    // mkstemp replaces the six X in the buffer with a unique suffix and creates the file, so temp
    // then names that file.
    int fd = mkstemp(temp.data());
    if (fd < 0) throw ExportError("Cannot write " + path + ": " + ErrnoText(errno));
    // mkstemp makes the file private; the export gets the mode of any new file of the user.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    try {
        switch (format) {
        case ExportFormat::Xlsx: WriteXlsx(sheet, temp); break;
        case ExportFormat::Csv: WriteBytes(temp, CsvOf(sheet)); break;
        case ExportFormat::SpreadsheetXml: WriteBytes(temp, SpreadsheetXmlOf(sheet)); break;
        }
        // The temporary file sits in the target's folder, so rename swaps the finished file in by
        // name.
        if (std::rename(temp.c_str(), path.c_str()) != 0) throw ExportError("Cannot write " + path + ": " + ErrnoText(errno));
    } catch (const ExportError& e) {
        std::remove(temp.c_str());
        // Writer messages name the temporary file; they are rewritten to name the target path
        // instead.
        throw ExportError(jw::StringReplaceAll(e.what(), temp, path));
    } catch (...) {
        // Other exceptions also remove the temporary file and pass on unchanged.
        std::remove(temp.c_str());
        throw;
    }
}

std::string ExportDatasetToExcel(jw::ClientDataSet& dataset, std::string_view fileName) {
    // A closed dataset writes nothing and calls neither hook.
    if (!dataset.Active()) return {};
    // The destructor switches the cursor off on every exit, including when the export throws.
    struct Busy {
        Busy() {
            if (ExportBusyCursor) ExportBusyCursor(true);
        }
        ~Busy() {
            if (ExportBusyCursor) ExportBusyCursor(false);
        }
    } busy;
    std::string path = ExportFileName(fileName);
    WriteDatasetFile(dataset, path, ExportFormatOf(path));
    // Reached only after the file is complete and renamed; an exception above skips opening.
    if (ExportOpenFile) ExportOpenFile(path);
    return path;
}

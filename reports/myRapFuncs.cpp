/*
 * Gives report code a fixed set of extra functions. Each entry pairs the name, signature text and
 * category shown to report authors with a lambda that reads its arguments from the ParamList by
 * position and writes its result into the slot just after the last argument, or slot 0 when there
 * are no arguments. RegisterRapFunctions hands every entry, in table order, to the report engine's
 * global FunctionRegistry, and a namespace-scope initializer calls it during static
 * initialization; RapFunctionsRegistered reports that. RapFunctionTable is derived from the same
 * entries, so its order matches registration. Seven bodies run under Swallowing and return a typed
 * fallback instead of raising.
 */
#include "reports/myRapFuncs.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/DSDMu_report.h"
#include "connection/MiscUtil.h"
#include "connection/ThaiDate.h"
#include "connection/ui/PatientSearchU.h"
#include "connection/ui/PickupDialogU.h"
#include "platform/core/codec.h"
#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/report/functions.h"
#include "platform/ui/placement.h"
#include "platform/report/report.h"
#include "platform/script/host.h"
#include "reports/GetDateRangeInputU.h"
#include "reports/GetDateTimeRangeInputU.h"
#include "reports/MultipleListQueryU.h"
#include "reports/RBuilderDMU.h"

using jw::ScriptValue;
using jw::report::ParamList;

// Replaced wholesale by each ChangeReportSQL call.
jw::ClientDataSet RapReportCDS;

namespace {

// The seven swallowing functions leave their starting value and say why on the error output.
template <class Body>
ScriptValue Swallowing(const char* function, ScriptValue fallback, Body&& body) {
    // std::exception is caught first so its what() text can be logged; anything else is still
    // caught, so no error leaves a swallowing function.
    try {
        return body();
    } catch (const std::exception& e) {
        // The logged value follows the fallback's type: a date fallback logs as 0, like the
        // numeric ones.
        std::cerr << "jabwell: report function " << function << " gave " << (fallback.isString() ? "\"\"" : "0")
                  << " after an error: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "jabwell: report function " << function << " gave " << (fallback.isString() ? "\"\"" : "0")
                  << " after an unknown error" << std::endl;
    }
    return fallback;
}

// Reads argument i as text whatever its script type; SQL, titles, labels and codes all come in
// this way.
std::string Arg(const ParamList& p, std::size_t i) { return p.GetParamValue(i).asText(); }

// The SQL runs before any pipeline is touched, so a query error leaves the pipelines as they were.
void ChangePipeline(int n, const std::string& sql) {
    jw::Packet rows = GetDataSet(sql);
    jw::report::Report* current = jw::report::Report::Current();
    // When the print goes through the data module (no current report, or the current one is its
    // ppReport), the rows go to its link slot n.
    if (RBuilderDM && (!current || current == &RBuilderDM->ppReport)) {
        RBuilderDM->SetLinkData(n, rows);
        return;
    }
    // A report generated outside the print road (tests of report code).
    if (!current)
        throw jw::HostError("ChangeDBPipeLineLink" + std::to_string(n) + "SQL needs a report that is printing");
    // The name is built from n: n=3 looks up DBPipeLineLink3 in the current report.
    current->Pipelines().Find("DBPipeLineLink" + std::to_string(n))->SetData(std::move(rows));
}

// A modal text prompt attached to the application's window, started with an empty value.
std::string InputQueryBox(const std::string& title, const std::string& label) {
    QInputDialog box;
    jw::AttachToOwner(&box);
    box.setWindowTitle(QString::fromStdString(title));
    box.setLabelText(QString::fromStdString(label));
    box.setTextValue(QString());
    box.setInputMode(QInputDialog::TextInput);
    // Cancel or closing the box gives "", the same as confirming an empty entry.
    if (box.exec() != QDialog::Accepted) return {};
    return box.textValue().toStdString();
}

using Exec = void (*)(ParamList&);

// Keeps what the registry is told next to the callable, so the info list and the registered code
// come from one place.
struct Entry {
    RapFunctionInfo info;
    Exec exec;
};

// A function-local static, built on the first call and shared afterwards; the vector order is both
// the registration order and the order of RapFunctionTable.
const std::vector<Entry>& Entries() {
    static const std::vector<Entry> entries = {
        {{"FormatThaiDate", "function FormatThaiDate(fFormat:String;fDate:TDateTime): string;", "String"},
         [](ParamList& p) { p.SetParamValue(2, ScriptValue(FormatThaiDate(Arg(p, 0), p.GetParamValue(1).toDate()))); }},
        {{"ThaiDay", "function ThaiDay(x:string): string;", "String"},
         [](ParamList& p) { p.SetParamValue(1, ScriptValue("วัน")); }},
        {{"ISO2Date", "function ISO2Date(d,f:string): string;", "String"},
         [](ParamList& p) {
             // The result goes to slot 2 because ISO2Date takes two arguments; any exception from
             // parsing or formatting leaves "".
             p.SetParamValue(2, Swallowing("ISO2Date", ScriptValue(""), [&] {
                                 return ScriptValue(ISO2Date(Arg(p, 0), Arg(p, 1)));
                             }));
         }},
        {{"ThaiMoney", "function ThaiMoney(m:double): string;", "String"},
         [](ParamList& p) {
             p.SetParamValue(1, Swallowing("ThaiMoney", ScriptValue(""), [&] {
                                 return ScriptValue(MoneyToThaiString(p.GetParamValue(0).toFloat()));
                             }));
         }},
        {{"GetUserParameter", "function GetUserParameter(i:integer): string;", "String"},
         [](ParamList& p) { p.SetParamValue(1, ScriptValue(GetUserParameter(p.GetParamValue(0).toInt()))); }},
        {{"GetSQLStringData", "function GetSQLStringData(sql:string): string;", "String"},
         [](ParamList& p) {
             p.SetParamValue(1, Swallowing("GetSQLStringData", ScriptValue(""), [&] {
                                 // The database value is wrapped and read as text, so a numeric or
                                 // date column comes back in its text form.
                                 return ScriptValue(ScriptValue(GetSQLData(Arg(p, 0))).asText());
                             }));
         }},
        {{"GetCurrentUser", "function GetCurrentUser: string;", "String"},
         [](ParamList& p) { p.SetParamValue(0, ScriptValue(LoginName)); }},
        {{"GetSQLDateData", "function GetSQLDateData(sql:string): TDateTime;", "DateTime"},
         [](ParamList& p) {
             // DateTime(0) is what the report gets after a failed query or a value that is no
             // date.
             p.SetParamValue(1, Swallowing("GetSQLDateData", ScriptValue(jw::DateTime(0)), [&] {
                                 return ScriptValue(ScriptValue(GetSQLData(Arg(p, 0))).toDate());
                             }));
         }},
        {{"GetSQLIntegerData", "function GetSQLIntegerData(sql:string): Integer;", "Math"},
         [](ParamList& p) {
             p.SetParamValue(1, Swallowing("GetSQLIntegerData", ScriptValue(0), [&] {
                                 return ScriptValue(ScriptValue(GetSQLData(Arg(p, 0))).toInt());
                             }));
         }},
        {{"GetSQLDoubleData", "function GetSQLDoubleData(sql:string): Double;", "Math"},
         [](ParamList& p) {
             p.SetParamValue(1, Swallowing("GetSQLDoubleData", ScriptValue(0.0), [&] {
                                 return ScriptValue(ScriptValue(GetSQLData(Arg(p, 0))).toFloat());
                             }));
         }},
        {{"GetSQLSubQueryData", "function GetSQLSubQueryData(sql:string): string;", "String"},
         [](ParamList& p) { p.SetParamValue(1, ScriptValue(GetSQLSubQueryData(Arg(p, 0)))); }},
        {{"GetPickupList", "function GetPickupList(sql:string): string;", "String"},
         [](ParamList& p) { p.SetParamValue(1, ScriptValue(GetPickupList(Arg(p, 0)))); }},
        {{"InputQuery", "function InputQuery(title,label:string): string;", "String"},
         [](ParamList& p) { p.SetParamValue(2, ScriptValue(InputQueryBox(Arg(p, 0), Arg(p, 1)))); }},
        {{"ChangeReportSQL", "function ChangeReportSQL(sql:string): string;", "String"},
         [](ParamList& p) {
             // Closed before the query runs in the next line's argument, so a failing query leaves
             // the data set closed.
             RapReportCDS.Close();
             RapReportCDS.SetData(GetDataSet(Arg(p, 0)));
             p.SetParamValue(1, ScriptValue(""));
         }},
#define JW_PIPELINE_FUNCTION(N)                                                                            \
    {{"ChangeDBPipeLineLink" #N "SQL", "function ChangeDBPipeLineLink" #N "SQL(sql:string): string;", "String"}, \
     [](ParamList& p) {                                                                                    \
         ChangePipeline(N, Arg(p, 0));                                                                     \
         p.SetParamValue(1, ScriptValue(""));                                                              \
     }}
        JW_PIPELINE_FUNCTION(1), JW_PIPELINE_FUNCTION(2), JW_PIPELINE_FUNCTION(3), JW_PIPELINE_FUNCTION(4),
        JW_PIPELINE_FUNCTION(5), JW_PIPELINE_FUNCTION(6), JW_PIPELINE_FUNCTION(7), JW_PIPELINE_FUNCTION(8),
        JW_PIPELINE_FUNCTION(9), JW_PIPELINE_FUNCTION(10),
#undef JW_PIPELINE_FUNCTION
        {{"GetDateRangeDialog", "function GetDateRangeDialog(date1,date2:TDateTime): boolean;", "String"},
         [](ParamList& p) {
             // The two dates are by-reference script arguments and are overwritten only when the
             // dialog returns true; on cancel the script's variables keep their values and the
             // result is false.
             jw::DateTime d1, d2;
             const bool ok = RapDateRangeDialog(d1, d2);
             if (ok) {
                 p.SetParamValue(0, ScriptValue(d1));
                 p.SetParamValue(1, ScriptValue(d2));
             }
             p.SetParamValue(2, ScriptValue(ok));
         }},
        {{"GetDateTimeRangeDialog", "function GetDateTimeRangeDialog(date1,date2:TDateTime): boolean;", "String"},
         [](ParamList& p) {
             jw::DateTime d1, d2;
             const bool ok = RapDateTimeRangeDialog(d1, d2);
             if (ok) {
                 p.SetParamValue(0, ScriptValue(d1));
                 p.SetParamValue(1, ScriptValue(d2));
             }
             p.SetParamValue(2, ScriptValue(ok));
         }},
        {{"ThaiMonth", "function ThaiMonth(x:string): string;", "String"},
         [](ParamList& p) { p.SetParamValue(1, ScriptValue("เดือน")); }},
        {{"ThaiYear", "function ThaiYear(x:string): string;", "String"},
         [](ParamList& p) { p.SetParamValue(1, ScriptValue("ปี")); }},
        {{"HospitalName", "function HospitalName: string;", "String"},
         [](ParamList& p) {
             p.SetParamValue(0, Swallowing("HospitalName", ScriptValue(""), [] {
                                 return ScriptValue(ScriptValue(GetSQLData("select hospitalname from opdconfig")).asText());
                             }));
         }},
        {{"SearchOPDPatient", "function SearchOPDPatient: string;", "String"},
         [](ParamList& p) { p.SetParamValue(0, ScriptValue(SearchOPDPatient())); }},
        {{"SearchIPDPatient", "function SearchIPDPatient: string;", "String"},
         [](ParamList& p) { p.SetParamValue(0, ScriptValue("")); }},
        {{"GetPatientAddress", "function GetPatientAddress(hn:string): string;", "String"},
         [](ParamList& p) { p.SetParamValue(1, ScriptValue(GetPatientAddress(Arg(p, 0)))); }},
        {{"GetListFromQuery", "function GetListFromQuery(sql:string): string;", "String"},
         [](ParamList& p) {
             std::string text;
             // Every line, the last included, ends with CR LF; an empty result gives "".
             for (const std::string& line : GetListFromQuery(Arg(p, 0))) text += line + "\r\n";
             p.SetParamValue(1, ScriptValue(text));
         }},
        // The three signatories were never filled in: an empty text.
        {{"HospitalDirector", "function HospitalDirector(x:string): string;", "String"},
         [](ParamList& p) { p.SetParamValue(1, ScriptValue("")); }},
        {{"DrugDepCheif", "function DrugDepCheif(x:string): string;", "String"},
         [](ParamList& p) { p.SetParamValue(1, ScriptValue("")); }},
        {{"DrugStockCheif", "function DrugStockCheif(x:string): string;", "String"},
         [](ParamList& p) { p.SetParamValue(1, ScriptValue("")); }},
        {{"UUDecode", "function UUDecode(S:string): string;", "String"},
         [](ParamList& p) { p.SetParamValue(1, ScriptValue(Arg(p, 0))); }},
        {{"GetThaiAge", "function GetThaiAge(BirthDay,VisitDay:TDateTime): string;", "String"},
         [](ParamList& p) {
             p.SetParamValue(2, ScriptValue(GetThaiAge(p.GetParamValue(0).toDate(), p.GetParamValue(1).toDate())));
         }},
        {{"GetMultipleList", "function GetMultipleList(sql:string): string;", "String"},
         [](ParamList& p) { p.SetParamValue(1, ScriptValue(RapMultipleListDialog(Arg(p, 0)))); }},
        {{"GetOnlineID", "function GetOnlineID: string;", "String"},
         [](ParamList& p) { p.SetParamValue(0, ScriptValue(GetOnlineID())); }},
    };
    return entries;
}

}  // namespace

// Built once from Entries and then kept; only the info part of each entry is copied.
const std::vector<RapFunctionInfo>& RapFunctionTable() {
    static const std::vector<RapFunctionInfo> table = [] {
        std::vector<RapFunctionInfo> t;
        for (const Entry& e : Entries()) t.push_back(e.info);
        return t;
    }();
    return table;
}

// Each entry's name, signature, category and callable go to the global registry in table order.
void RegisterRapFunctions() {
    auto& registry = jw::report::FunctionRegistry::Global();
    for (const Entry& e : Entries()) registry.Register(e.info.name, e.info.signature, e.info.category, e.exec);
}

namespace {
// At program start, before any window exists.
const bool registeredAtStart = (RegisterRapFunctions(), true);
}  // namespace

// The flag is set by the namespace-scope initializer above, so it is true once static
// initialization of this file has run.
bool RapFunctionsRegistered() { return registeredAtStart; }

std::string ISO2Date(std::string_view d, std::string_view f) {
    // Fixed character positions as Copy takes them: a part past the end is shorter or empty.
    const std::u32string chars = jw::Utf8ToU32(d);
    // from1 is 1-based and counts code points, since the text was decoded to UTF-32; a start past
    // the end gives "", and substr shortens a count that runs past the end.
    auto copy = [&](std::size_t from1, std::size_t count) {
        return from1 - 1 < chars.size() ? jw::U32ToUtf8(chars.substr(from1 - 1, count)) : std::string();
    };
    // Trace "2024-03-15": copy(9,2) is "15", copy(6,2) is "03", copy(1,4) is "2024", so dmy is
    // "15/03/2024", which StrToDate reads before f is applied.
    const std::string dmy = copy(9, 2) + "/" + copy(6, 2) + "/" + copy(1, 4);
    return FormatDateTimeEra(f, jw::StrToDate(dmy));
}

std::string GetThaiAge(jw::DateTime birthDay, jw::DateTime visitDay) {
    // The swap makes YearsMonthsDays always get the earlier date first.
    if (visitDay < birthDay) std::swap(birthDay, visitDay);
    const auto [years, months, days] = YearsMonthsDays(birthDay, visitDay);
    std::string text;
    // Trace: 5 years 3 months gives "5 ปี 3 เดือน"; 0 years 3 months gives " 3 เดือน" with a
    // leading space; days are dropped whenever years or months are non-zero.
    if (years > 0) text += std::to_string(years) + " ปี";
    if (months > 0) text += " " + std::to_string(months) + " เดือน";
    // With 0 years and 0 months, 12 days gives "12 วัน", while 0 or 1 day gives "แรกเกิด".
    if (years == 0 && months == 0) text = days > 1 ? std::to_string(days) + " วัน" : "แรกเกิด";
    return text;
}

std::string GetUserParameter(long long i) {
    std::string path;
    try {
        // A ReportTemplateError here means there is no work folder; it is handled like a missing
        // file.
        path = ReportWorkFile(kReportParamFile);
    } catch (const ReportTemplateError&) {
        return {};  // no work folder, so no file
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // The whole file is read as raw bytes; each line is converted from CP874 to UTF-8 only after
    // splitting.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Lines as a string list loads them: CR LF, LF or CR end a line; no line after the last break.
    std::vector<std::string> lines;
    std::string cur;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const char c = bytes[k];
        if (c == '\r' || c == '\n') {
            lines.push_back(jw::Cp874ToUtf8(cur));
            cur.clear();
            // CR LF counts as one break: "a\r\nb" gives "a","b", while "a\n\nb" gives "a","","b".
            if (c == '\r' && k + 1 < bytes.size() && bytes[k + 1] == '\n') ++k;
        } else {
            cur += c;
        }
    }
    // A trailing break adds no empty line: "a\r\n" gives only "a".
    if (!cur.empty()) lines.push_back(jw::Cp874ToUtf8(cur));
    // An existing file with no lines raises for any i, whereas a missing file already returned "".
    if (i < 0 || std::size_t(i) >= lines.size())
        throw jw::HostError("EStringListError", "List index out of bounds (" + std::to_string(i) + ")");
    return lines[std::size_t(i)];
}

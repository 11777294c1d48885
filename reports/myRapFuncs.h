#pragma once
// The functions the program adds to report code (RAP): print parameters, database reads, Thai
// dates and amounts, input dialogs and the spare pipelines DBPipeLineLink1..10. Registered once
// with the report engine's global registry, in their fixed order, at program start.
//
// Errors: ISO2Date, ThaiMoney, GetSQLStringData, GetSQLDateData, GetSQLIntegerData,
// GetSQLDoubleData and HospitalName turn any error into "" or 0 and write what they swallowed to
// the error output (a card that prints a blank has a trace); the others let the error end the
// report with its text.
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/data/clientdataset.h"

// Registers the 40 functions (a second call registers them again in place). Runs once by itself
// when the program starts.
void RegisterRapFunctions();
// True once the start-up registration ran; the report data module asks, so that every program
// that can print links the functions in.
bool RapFunctionsRegistered();

// Name and signature text of the 40, in registration order.
struct RapFunctionInfo {
    const char* name;
    const char* signature;
    const char* category;
};
const std::vector<RapFunctionInfo>& RapFunctionTable();

// The data set ChangeReportSQL fills (the main window's ReportCDS on the workstations); nothing
// reads it.
extern jw::ClientDataSet RapReportCDS;

// The routines behind the functions that compute on their own.
// d as year-month-day (characters 1-4, 6-7, 9-10) formatted with f; "" when that is no date.
std::string ISO2Date(std::string_view d, std::string_view f);
// "5 ปี 3 เดือน", " 3 เดือน", "12 วัน", "แรกเกิด": the age between two dates, in either order.
std::string GetThaiAge(jw::DateTime birthDay, jw::DateTime visitDay);
// Line i (from 0) of the print's "Plim-param.txt"; "" when there is no such file; an i outside
// its lines raises "List index out of bounds (i)".
std::string GetUserParameter(long long i);

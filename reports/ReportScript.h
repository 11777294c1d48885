#pragma once
// The report's script before the query, shared by the silent and the interactive print
// (reports-internal).
#include <string>

#include "reports/ReportPrintU_params.h"

// Runs a report script program in an interpreter set up by ReportHooks.setupInterpreter.
void RunReportScript(const std::string& program);

// A report with a script form runs its unit file through ReportHooks.runScriptProgramEx (an error
// when unset); otherwise its program runs when it holds " main". `values`, when given, become
// ReportValues just before either runs.
void RunReportScriptOrForm(const std::string& name, const std::string& scriptForm, const std::string& unitFile,
                           const std::string& program, const ReportValueArray* values);

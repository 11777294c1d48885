#pragma once
// What the print road needs of the main window, reached through hooks the window installs when it
// is created (reports/ never includes entry/). Tests install their own; ResetReportHooks clears them.
#include <functional>
#include <string>

class QWidget;
namespace jw {
class Interpreter;
}
namespace jw::report {
struct Document;
struct PrintSettings;
}  // namespace jw::report

struct TReportHooks {
    // Gives a report script's interpreter the program's identifiers (the script vocabulary:
    // report_value, fcds, ...), as the main window's own interpreter has them. Unset: the
    // interpreter knows only the language and its runtime library.
    std::function<void(jw::Interpreter&)> setupInterpreter;
    // Runs a script unit with its form modally (Tstart_f.RunScriptProgramEx), given the unit's
    // file; its form layout is the file beside it with the extension DFM. Unset: a report with a
    // script form ends its print with an error saying so.
    std::function<void(const std::string& unitFile)> runScriptProgramEx;
    // The window the preview belongs to (the main window); unset or null: none.
    std::function<QWidget*()> parentWindow;
    // Takes the generated pages instead of the modal preview (benchmarks, tests). Unset: the
    // preview of platform/report (with JW_PREVIEW_PDF it writes that PDF instead of showing).
    std::function<void(const jw::report::Document&, const jw::report::PrintSettings&)> preview;
};

extern TReportHooks ReportHooks;
void ResetReportHooks();

#pragma once
// The script vocabulary of the main window (Tstart_f::JvInterGetValue): the identifiers through
// which report scripts and script forms reach the program's data and routines. Window-free: what
// needs a window (the pick list, the date range, the file dialog, the cursor, the message loop)
// reaches it through hooks that the window installs; without a hook such an entry raises an error
// saying it is not available.
//
// An interpreter asks the vocabulary only for identifiers the script does not declare itself and
// that its runtime library does not hold, so a script variable named fcds shadows the entry.
// Identifiers compare without regard to case; an identifier outside the vocabulary is left to the
// interpreter, which reports it as unknown.
//
// Entries that write go through the SQL access layer (connection/DSDMu.h):
//  - applyupdate_fcds/_fcds2/_fcds3 write the dataset's change log in one transaction against the
//    SELECT the dataset was loaded with (else the last datarequest) and merge it only when every
//    row was written; otherwise nothing is written, the change log is kept and the script stops
//    with an error naming the number of rows;
//  - update_delta and Kalvex_UpdateDelta give the number of rows that could not be written;
//  - arguments a call leaves out read as unassigned values (the empty text, 0, False); only a
//    missing change log stops the script, with an error naming the entry and the argument.
// Statements a script writes itself (datarequest, getsqldata, zquery.SQL ...) are sent as written.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/script/host.h"
#include "platform/script/interpreter.h"
#include "platform/script/script_value.h"
#include "reports/ReportPrintU_params.h"

class TDSDM;
class TScriptDataSet;
class TScriptQuery;
class TScriptDbf;
namespace jw { class ClientDataSet; }

// ---- values of the print road -------------------------------------------------------------------
// The ten values of the print that runs the script ("report_value"), and the caller presets
// ("preset_value", which nothing of this program sets) belong to the print road
// (reports/ReportPrintU_params.h): it fills ReportValues just before it runs a report's script and
// clears them when it prepares the next report.

// ---- routines of other subsystems ---------------------------------------------------------------
// Installed by the subsystem that owns the routine; empty until it is built or installed, and the
// entry then raises "... is not available".
// The visit resync of one VN ("resyncvn"): ResyncVN unless a test puts its own.
extern std::function<void(const std::string& vn)> ResyncVNHook;
// The print road: report name and p1..p10 ("PrintReportWithParam").
extern std::function<void(const std::string& reportName, const std::array<std::string, 10>& values)>
    PrintReportWithParamHook;
// The script units of sys_app_script ("RunKalvex_ScriptProgram" of the second table).
extern std::function<void(const std::string& scriptName)> RunKalvexScriptProgramHook;

// Clears the values and the hooks above (for tests).
void ResetScriptVocabularyModule();

// ---- the window's side ----------------------------------------------------------------------------
struct TScriptVocabularyHooks {
    // The pick-one dialog over the first column of a query; "" when nothing was picked.
    std::function<std::string(std::string_view sql)> getPickupList;
    // The date-range dialog, preset with the two dates; the chosen dates on OK, nothing on Cancel.
    std::function<std::optional<std::pair<jw::DateTime, jw::DateTime>>(jw::DateTime from, jw::DateTime to)> getDateRange;
    // The file-open dialog with a filter ("Text|*.txt|all|*.*"); the chosen file's full name or "".
    std::function<std::string(std::string_view filter)> fileOpenDialog;
    // The hourglass cursor on (true) or off.
    std::function<void(bool busy)> setCursorBusy;
    // Lets the window's message loop run once.
    std::function<void()> processMessages;
};

class TScriptVocabulary {
public:
    TScriptVocabulary();
    ~TScriptVocabulary();
    TScriptVocabulary(const TScriptVocabulary&) = delete;
    TScriptVocabulary& operator=(const TScriptVocabulary&) = delete;

    // Answers `name` (JvInterGetValue). False when the name is not an entry.
    bool GetValue(std::string_view name, jw::CallArgs& args, jw::ScriptValue& result);
    // The second table (JvInterFmGetValue): the same entries, except that RunKalvex_ScriptProgram
    // runs the named script, GetGlobalValue reads the global dataset and SetGlobalValue writes it.
    bool GetValueFm(std::string_view name, jw::CallArgs& args, jw::ScriptValue& result);

    // Answers the interpreter's unknown identifiers with this vocabulary (the first table, or the
    // second with `secondTable`) and registers the data constants (ftString, dsEdit ...).
    // The vocabulary must outlive the interpreter's runs.
    void Install(jw::Interpreter& in, bool secondTable = false);

    TScriptVocabularyHooks hooks;

    // State of the entries (Tstart_f's fields of the same names).
    std::string FLastDataRequest;
    jw::DateTime dateselect1{0};
    jw::DateTime dateselect2{0};
    std::string OpenDialog1Filter = "all|*.*";
    // The Name/Value table of GetGlobalValue/SetGlobalValue (second table); the window's GlobalDataset.
    jw::ClientDataSet* GlobalDataset = nullptr;

    // The objects scripts get, bound to the data module of the moment (DSDM).
    TScriptDataSet& fcds();
    TScriptDataSet& fcds2();
    TScriptDataSet& fcds3();
    TScriptQuery& zquery();
    TScriptQuery& zquery2();
    TScriptDbf& dbf1();
    TScriptDbf& dbf2();

    // applyupdate_fcds/2/3 on one of the datasets; `entry` names it in errors.
    void ApplyUpdate(const char* entry, TScriptDataSet& ds);

    // The bound objects and their script values (the entries' own use).
    struct Objects;
    Objects& objects();

private:
    std::unique_ptr<Objects> objects_;
};

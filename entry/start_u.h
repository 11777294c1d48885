#pragma once
// The main window of the program and its start-up chain: creation with the data module, first
// show (VN, INI paths, wait window, sibling tool), the wait for "Rovo.exe", the connection, the
// login, then the visit load (Timer1) and the configuration load (Timer_start).
#include <QMainWindow>
#include <QStringList>
#include <memory>
#include <string>

#include "platform/core/datetime.h"
#include "platform/core/ini.h"
#include "platform/data/clientdataset.h"
#include "platform/ui/form_storage.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class TScriptVocabulary;

namespace jw {
class DataSource;
class Interpreter;
class DatasetGrid;
class DateEdit;
class LookupCombo;
class PanelStatusBar;
class SpinEdit;
class TimeEdit;
}  // namespace jw

namespace Ui { class Tstart_f; }

class Tstart_f : public QMainWindow {
    Q_OBJECT
public:
    // `arguments` is the command line (program name first); the VN is the first argument after it.
    explicit Tstart_f(QStringList arguments, QWidget* parent = nullptr);
    ~Tstart_f() override;

    // ---- handlers ---------------------------------------------------------------------------
    void FormCreate();
    void FormShow();
    void recheckTimer();
    void check_Rovo();
    void Timer1Timer();
    void Timer_startTimer();
    void cxButton3Click();
    void update_now();   // downloads and starts the newer version of table patch, then closes (start_u_update.cpp)
    // The entry panel and its save (start_u_panel.cpp, start_u_save.cpp).
    void vaccine_lookupPropertiesChange();
    void lot_noPropertiesChange();
    void serial_noPropertiesChange();
    void cxGrid1DBTableView1CellDblClick();
    void cxButton1Click();
    // Row numbers of the history grid: record index + 1.
    QString cxGrid1DBTableView1Column1GetDataText(int recordIndex) const;

    // Where the form storage keeps its file ("JabwellForm.ini" in the user's configuration folder).
    static std::string FormStorageFileName();

    // ---- fields ------------------------------------------------------------------------------
    std::unique_ptr<jw::IniFile> controlstore4;   // "Kalvex-WIN32.INI"
    std::unique_ptr<jw::IniFile> controlstore5;   // "RovoDLL.ini"
    std::string flogin;                           // the login of the run (check_Rovo)
    std::string password_value;                   // connection values of the INI files (recheckTimer)
    std::string host_value;
    std::string user_value;
    std::string db_value;
    std::string ftreatment_plan_type_id;          // plan type of the chosen vaccine
    std::string ftreatment_plan_type_schedule_id; // that type's schedule row of dose 2

    // ---- components --------------------------------------------------------------------------
    QTimer* recheck = nullptr;                    // 300 ms: waits for "Rovo.exe" to end, then connects
    QTimer* Timer1 = nullptr;                     // one shot: the visit load
    QTimer* Timer_start = nullptr;                // one shot: the configuration load
    jw::PanelStatusBar* StatusBar1 = nullptr;     // host/db, user, computer, HN panels
    QProgressBar* ProgressBar1 = nullptr;         // the updater's progress, in the status bar

    QGroupBox* cxGroupBox1 = nullptr;             // the entry panel (hidden when the patient has history)
    jw::LookupCombo* doctor_lookup = nullptr;     // staff member (stored between runs)
    jw::SpinEdit* vaccine_plan_no = nullptr;      // dose number (stored between runs)
    jw::LookupCombo* vaccine_lookup = nullptr;    // vaccine (person_vaccine)
    QLabel* treatment_plan_type_name = nullptr;   // the vaccine's plan name
    QLabel* treatment_day_number_txt = nullptr;   // days to the second dose ("..." when none)
    jw::LookupCombo* lot_no = nullptr;            // lot of the vaccine
    jw::DateEdit* expire_date = nullptr;          // the lot's expiry date
    jw::LookupCombo* clinic_select = nullptr;     // appointment clinic, shown only (the save reads the plan's)
    jw::DateEdit* nextdate_new_txt = nullptr;     // next appointment date
    jw::LookupCombo* serial_no = nullptr;         // serial number of the lot
    jw::TimeEdit* next_time = nullptr;            // appointment start time (stored between runs)
    jw::TimeEdit* next_time_end = nullptr;        // appointment end time (stored between runs)
    jw::LookupCombo* vaccine_inventory_label_x = nullptr;   // vaccine label of the serial
    QCheckBox* ovst_vaccine_screen_check = nullptr;   // write the eleven screening rows
    QPushButton* cxButton1 = nullptr;             // save: "บันทึก + ลงนัดตามแผน"
    QTabWidget* cxPageControl1 = nullptr;         // holds the history tab
    jw::DatasetGrid* cxGrid1 = nullptr;           // the patient's COVID-19 vaccination history
    QCheckBox* print_form_appointment = nullptr;  // print the appointment card after the save (stored)
    QPushButton* cxButton3 = nullptr;             // close: "ปิด [Esc]"
    QPushButton* cxButton16 = nullptr;            // hidden save button that nothing shows or runs
    QPlainTextEdit* cxMemo1 = nullptr;            // hidden log of update errors

    jw::ClientDataSet doctor_cds;
    jw::ClientDataSet person_vaccine_cds;
    jw::ClientDataSet clinic_cds;
    jw::ClientDataSet vaccine_inventory_lot_cds;
    jw::ClientDataSet vaccine_inventory_lot_serial_cds;
    jw::ClientDataSet vaccine_inventory_label_cds;
    jw::ClientDataSet ovst_vaccine_show_cds;
    // The save's working datasets and the fixed screening statements.
    jw::ClientDataSet ovst_vaccine_insert_cds;
    jw::ClientDataSet ovst_vaccine_screen_cds;
    jw::ClientDataSet ovst_vaccine_screen_temp_cds;
    jw::DataSource* doctor_ds = nullptr;
    jw::DataSource* person_vaccine_ds = nullptr;
    jw::DataSource* clinic_ds = nullptr;
    jw::DataSource* vaccine_inventory_lot_ds = nullptr;
    jw::DataSource* vaccine_inventory_lot_serial_ds = nullptr;
    jw::DataSource* vaccine_inventory_label_ds = nullptr;
    jw::DataSource* ovst_vaccine_show_ds = nullptr;

    jw::FormStorage JvFormStorage1;

    // The report road's script interpreter and the vocabulary it answers scripts with
    // (JvInterGetValue, start_u_script.h); script forms install the same vocabulary.
    std::unique_ptr<TScriptVocabulary> Vocabulary;
    std::unique_ptr<jw::Interpreter> JvInter;

    // Script forms (start_u_scriptform.cpp): a script unit run with its form layout (the file
    // beside it with the extension DFM) as a modal form; a script of sys_app_script run so.
    void RunScriptProgramEx(const std::string& fileName);
    void RunKalvex_ScriptProgram(const std::string& name);
    // The last file name given to RunScriptProgramEx, blanks as "_".
    std::string fcurrent_interpreter_unitname;

signals:
    // The start-up chain has run to its end: the window is ready for entry.
    void startupFinished();
    // The start-up chain stopped before its end (failed connection, or an error of a step).
    void startupStopped();
    // The window was closed: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    class SaveRun;
    bool checkEntries();
    void forgetVaccineLookups();
    void forgetLotLookups();
    void forgetSerialLookups();
    // A choice whose handler failed runs its handler again when the same row is picked again
    // (picking an unchanged choice changes no value, so nothing else would reload its lookups).
    struct ChoiceReload {
        int runs = 0;          // runs of the handler
        int seenByPick = 0;    // runs when the last pick ended
        bool failed = false;   // the last run failed
    };
    ChoiceReload vaccineReload_, lotReload_, serialReload_;
    void runChoice(ChoiceReload& r, void (Tstart_f::*handler)());
    void pickedAgain(ChoiceReload& r, void (Tstart_f::*handler)());
    bool saving_ = false;
    bool connected_ = false;   // the start-up's connection succeeded

    void setupStatusBar();
    void setupGrid();
    void setupLookups();
    void stopChain();

    std::unique_ptr<Ui::Tstart_f> ui;
    QStringList arguments_;
    bool shown_ = false;
};

// ---- start-up globals of this module -------------------------------------------------------------

extern Tstart_f* start_f;
extern std::string CurrentVN;        // first command-line argument
extern std::string KalvexIniPath;    // common application data folder + "Kalvex-WIN32.INI"
extern std::string RovoIniPath;      // temporary folder + "RovoDLL.ini"
extern int ProgramVersion;           // 3640920 once the window was shown
extern std::string CurrentHN;        // the visit's HN (visit load)
extern jw::DateTime CurrentVisitDate;
// In-memory table of Name/Value pairs for scripts.
extern jw::ClientDataSet GlobalDataset;

// The program's version number and the caption built from it.
inline constexpr int kProgramVersion = 3640920;
std::string MainCaption(int version);

// The port the program connects to: 3306, or JW_DB_PORT when that holds a port number.
unsigned DatabasePort();

// Whether the private temporary folder can be used; otherwise shows why, and the program does not
// start (main ends before any window opens).
bool CheckTempFolderAtStart();

// Resets this module's globals (for tests); the window itself is the caller's.
void ResetStartU();

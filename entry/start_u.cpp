/*
 * Builds the main window and drives its start-up as a chain of steps. The constructor wires
 * widgets, timers and script hooks, then runs FormCreate. The first showEvent restores the stored
 * properties and runs FormShow, which sets the paths, shows the wait window, launches the sibling
 * tool and starts recheck. recheck polls until that tool's process is gone, then reads the two INI
 * files, connects, reads the login and starts Timer1 (the visit load). Timer1's end or failure
 * leads to Timer_start (the configuration load) and startupFinished, while any stop emits
 * startupStopped. The steps share state through the module globals and the DSDM data module.
 */
#include "entry/start_u.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/MiscUtil.h"
#include "connection/ui/WaitStatusU.h"
#include "entry/start_u_core.h"
#include "entry/start_u_save.h"
#include "entry/start_u_script.h"
#include "entry/start_u_script_ui.h"
#include "entry/start_u_scriptform.h"
#include "entry/start_u_update.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "platform/script/interpreter.h"
#include "platform/sys/folders.h"
#include "platform/sys/host.h"
#include "platform/sys/shell.h"
#include "platform/ui/dataset_grid.h"
#include "platform/ui/datasource.h"
#include "platform/ui/editors.h"
#include "platform/ui/guard.h"
#include "platform/ui/status_bar.h"
#include "reports/ReportHooks.h"
#include "reports/ReportPrintU.h"
#include "ui_start_f.h"

Tstart_f* start_f = nullptr;
std::string CurrentVN;
std::string KalvexIniPath;
std::string RovoIniPath;
int ProgramVersion = 0;
std::string CurrentHN;
jw::DateTime CurrentVisitDate;
jw::ClientDataSet GlobalDataset;

std::string MainCaption(int version) { return "Jabwell  For Kalvex : Version : " + std::to_string(version); }

unsigned DatabasePort() {
    const char* env = std::getenv("JW_DB_PORT");
    std::int64_t port = 0;
    // The port must parse as an integer from 1 to 65535. An empty, non-numeric or zero value, or
    // one such as "70000", falls back to 3306.
    if (env && jw::TryStrToInt(env, port) && port > 0 && port < 65536) return unsigned(port);
    return 3306;
}

void ResetStartU() {
    CurrentVN.clear();
    KalvexIniPath.clear();
    RovoIniPath.clear();
    ProgramVersion = 0;
    CurrentHN.clear();
    CurrentVisitDate = jw::DateTime();
    // Closes GlobalDataset only; FormCreate gives it its fields again.
    GlobalDataset.Close();
}

namespace {

// Widget properties, as "widget.Property" names, that the form storage saves on close and restores
// on the first show.
const std::vector<std::string> kStoredProperties = {
    "doctor_lookup.EditValue", "vaccine_plan_no.Value", "next_time.Time", "next_time_end.Time",
    "print_form_appointment.Checked"};

QString q(const std::string& s) { return QString::fromStdString(s); }

// Where an INI file's values came from: its full path, or that it was not found (defaults used)
// with the path looked for.
std::string IniSource(const char* name, const jw::IniFile& ini, const std::string& lookedFor) {
    const std::string& file = ini.FileName();
    struct stat st {};
    // A failed stat counts as not found. An existing path that is not a regular file, or is not
    // readable, gets its own message. Only a readable regular file is named bare.
    if (stat(file.c_str(), &st) != 0) return std::string(name) + ": not found (tried " + lookedFor + "), defaults used";
    if (!S_ISREG(st.st_mode) || access(file.c_str(), R_OK) != 0)
        return std::string(name) + ": " + file + " cannot be read, defaults used";
    return std::string(name) + ": " + file;
}

}  // namespace

bool CheckTempFolderAtStart() {
    // An empty folder name means the folder was refused. TempFolderRefusal may give the reason;
    // when it is empty, a generic message is shown.
    if (!GetTempFolder().empty()) return true;
    const std::string refusal = TempFolderRefusal();
    jw::ShowError(refusal.empty() ? "The temporary folder cannot be used: Jabwell does not start." : refusal);
    return false;
}

std::string Tstart_f::FormStorageFileName() { return jw::UserConfigFolder() + "/jabwell/JabwellForm.ini"; }

Tstart_f::Tstart_f(QStringList arguments, QWidget* parent)
    : QMainWindow(parent),
      JvFormStorage1(this, FormStorageFileName(), kStoredProperties, "start_f"),
      ui(new Ui::Tstart_f),
      arguments_(std::move(arguments)) {
    ui->setupUi(this);
    setObjectName("start_f");
    // Set before the first show, because changing the flags of a shown widget hides it.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Set early so the hooks installed below can reach the window; the destructor clears it only
    // while it still points here.
    start_f = this;

    // Copies the generated widgets into public members, so the other start_u_*.cpp files reach
    // them by these names.
    cxGroupBox1 = ui->cxGroupBox1;
    doctor_lookup = ui->doctor_lookup;
    vaccine_plan_no = ui->vaccine_plan_no;
    vaccine_lookup = ui->vaccine_lookup;
    treatment_plan_type_name = ui->treatment_plan_type_name;
    treatment_day_number_txt = ui->treatment_day_number_txt;
    lot_no = ui->lot_no;
    expire_date = ui->expire_date;
    clinic_select = ui->clinic_select;
    nextdate_new_txt = ui->nextdate_new_txt;
    serial_no = ui->serial_no;
    next_time = ui->next_time;
    next_time_end = ui->next_time_end;
    vaccine_inventory_label_x = ui->vaccine_inventory_label_x;
    ovst_vaccine_screen_check = ui->ovst_vaccine_screen_check;
    cxButton1 = ui->cxButton1;
    cxPageControl1 = ui->cxPageControl1;
    cxGrid1 = ui->cxGrid1;
    print_form_appointment = ui->print_form_appointment;
    cxButton3 = ui->cxButton3;
    cxButton16 = ui->cxButton16;
    cxMemo1 = ui->cxMemo1;
    cxButton3->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    cxButton1->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    cxButton16->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));

    // Order matters: setupGrid binds ovst_vaccine_show_ds, which setupLookups creates.
    setupStatusBar();
    setupLookups();
    setupGrid();

    // All three timers start disabled; each handler runs inside the guard.
    recheck = new QTimer(this);
    recheck->setObjectName("recheck");
    recheck->setInterval(300);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(100);
    Timer_start = new QTimer(this);
    Timer_start->setObjectName("Timer_start");
    Timer_start->setInterval(100);
    connect(recheck, &QTimer::timeout, this, [this] {
        // A recheck step that throws stops the chain (startupStopped) instead of polling again.
        if (!jw::RunGuarded([this] { recheckTimer(); })) stopChain();
    });
    connect(Timer1, &QTimer::timeout, this, [this] {
        // A failed visit load still hands over to the configuration load.
        if (!jw::RunGuarded([this] { Timer1Timer(); })) Timer_start->start();
    });
    // The last link of the chain: it stops itself and emits startupFinished whether or not its
    // handler succeeded.
    connect(Timer_start, &QTimer::timeout, this, [this] {
        jw::RunGuarded([this] { Timer_startTimer(); });
        Timer_start->stop();
        emit startupFinished();
    });
    connect(cxButton3, &QPushButton::clicked, this, jw::Guarded([this] { cxButton3Click(); }));
    // The entry panel (start_u_panel.cpp) and the save (start_u_save.cpp).
    const std::pair<jw::LookupCombo*, std::pair<ChoiceReload*, void (Tstart_f::*)()>> choices[] = {
        {vaccine_lookup, {&vaccineReload_, &Tstart_f::vaccine_lookupPropertiesChange}},
        {lot_no, {&lotReload_, &Tstart_f::lot_noPropertiesChange}},
        {serial_no, {&serialReload_, &Tstart_f::serial_noPropertiesChange}},
    };
    // Each of the three lookups pairs its own ChoiceReload with its handler, so all three are
    // wired alike.
    for (const auto& [combo, how] : choices) {
        ChoiceReload* r = how.first;
        void (Tstart_f::*handler)() = how.second;
        // A value change runs the handler through runChoice, which counts the run and records
        // whether it failed.
        connect(combo, &jw::LookupCombo::editValueChanged, this, jw::Guarded([this, r, handler] { runChoice(*r, handler); }));
        // Connected after the combo's own handling of a pick, which changes the value first.
        connect(combo, &QComboBox::activated, this, jw::Guarded([this, r, handler] { pickedAgain(*r, handler); }));
    }
    connect(cxGrid1, &jw::DatasetGrid::cellDoubleClicked, this,
            jw::Guarded([this] { cxGrid1DBTableView1CellDblClick(); }));
    connect(cxButton1, &QPushButton::clicked, this, jw::Guarded([this] { cxButton1Click(); }));
    // Fills the fixed screening statements once, at construction.
    LoadScreeningStatements(ovst_vaccine_screen_temp_cds);

    // FormCreate builds GlobalDataset before the vocabulary below is pointed at it.
    jw::RunGuarded([this] { FormCreate(); });
    Vocabulary = std::make_unique<TScriptVocabulary>();
    Vocabulary->GlobalDataset = &GlobalDataset;
    InstallScriptWindowHooks(*Vocabulary);
    JvInter = std::make_unique<jw::Interpreter>();
    Vocabulary->Install(*JvInter);
    // The print road reaches the window's vocabulary, its script-form runner and the window
    // through these; the script word PrintReportWithParam reaches the print road.
    ReportHooks.setupInterpreter = [this](jw::Interpreter& interp) { Vocabulary->Install(interp); };
    ReportHooks.runScriptProgramEx = [this](const std::string& unitFile) { RunScriptProgramEx(unitFile); };
    ReportHooks.parentWindow = [this]() -> QWidget* { return this; };
    // The script word's ten parameters arrive as an array and are passed on in order, p[0] first.
    PrintReportWithParamHook = [](const std::string& name, const std::array<std::string, 10>& p) {
        PrintReportWithParam(name, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
    };
    InstallScriptFormHooks(this);
}

// Removes every hook the constructor installed, so no global function object keeps calling into a
// destroyed window. The wait window is deleted here because the main window owns it.
Tstart_f::~Tstart_f() {
    UninstallScriptFormHooks(this);
    ReportHooks.setupInterpreter = nullptr;
    ReportHooks.runScriptProgramEx = nullptr;
    ReportHooks.parentWindow = nullptr;
    PrintReportWithParamHook = nullptr;
    delete WaitStatusForm;
    WaitStatusForm = nullptr;
    if (start_f == this) start_f = nullptr;
}

void Tstart_f::setupStatusBar() {
    using Bevel = jw::PanelStatusBar::Bevel;
    // Eight panels alternate caption and value. Index 3 holds the user value, which recheckTimer
    // and check_Rovo write; index 7 sits beside "HN :".
    StatusBar1 = new jw::PanelStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->addPanel("Host/DB", 70, Bevel::None);
    StatusBar1->addPanel("", 120, Bevel::Lowered);
    StatusBar1->addPanel("User :", 40, Bevel::None);
    StatusBar1->addPanel("", 100, Bevel::Lowered);
    StatusBar1->addPanel("ComputerName :", 100, Bevel::Lowered);
    StatusBar1->addPanel("", 150, Bevel::None);
    StatusBar1->addPanel("HN :", 40, Bevel::Lowered);
    StatusBar1->addPanel("", 150, Bevel::Lowered);
    ProgressBar1 = new QProgressBar(StatusBar1);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setFixedWidth(120);
    // Starts hidden; the status bar only reserves its 120-pixel place.
    ProgressBar1->setVisible(false);
    StatusBar1->addPermanentWidget(ProgressBar1);
    setStatusBar(StatusBar1);
}

void Tstart_f::setupLookups() {
    auto source = [this](jw::ClientDataSet& ds, const char* name) {
        // Each data source is parented to the window, so Qt deletes it.
        auto* s = new jw::DataSource(&ds, this);
        s->setObjectName(name);
        return s;
    };
    doctor_ds = source(doctor_cds, "doctor_ds");
    person_vaccine_ds = source(person_vaccine_cds, "person_vaccine_ds");
    clinic_ds = source(clinic_cds, "clinic_ds");
    vaccine_inventory_lot_ds = source(vaccine_inventory_lot_cds, "vaccine_inventory_lot_ds");
    vaccine_inventory_lot_serial_ds = source(vaccine_inventory_lot_serial_cds, "vaccine_inventory_lot_serial_ds");
    vaccine_inventory_label_ds = source(vaccine_inventory_label_cds, "vaccine_inventory_label_ds");
    ovst_vaccine_show_ds = source(ovst_vaccine_show_cds, "ovst_vaccine_show_ds");
    // Each lookup names a key field and a display field of its source. The lot, serial and label
    // lookups show the key itself.
    doctor_lookup->setListSource(doctor_ds, "code", "name");
    vaccine_lookup->setListSource(person_vaccine_ds, "person_vaccine_id", "vaccine_name");
    clinic_select->setListSource(clinic_ds, "clinic", "name");
    lot_no->setListSource(vaccine_inventory_lot_ds, "vaccine_lot_no", "vaccine_lot_no");
    serial_no->setListSource(vaccine_inventory_lot_serial_ds, "vaccine_serial_no", "vaccine_serial_no");
    vaccine_inventory_label_x->setListSource(vaccine_inventory_label_ds, "label_code", "label_code");
}

void Tstart_f::setupGrid() {
    cxGrid1->setColumns({
        {"cxGrid1DBTableView1Column1", QString::fromUtf8("ลำดับ"), "", 35, false},
        {"cxGrid1DBTableView1Column2", "HN", "hn", 75, true},
        {"cxGrid1DBTableView1Column3", QString::fromUtf8("ชื่อ-สกุล"), "ptname", 143, true},
        {"cxGrid1DBTableView1Column4", QString::fromUtf8("ชื่อวัคซีน"), "vaccine_manufacturer", 158, true},
        {"cxGrid1DBTableView1Column5", "", "vaccine_lot_no", 96, true},
        {"cxGrid1DBTableView1Column6", QString::fromUtf8("เข็มที่"), "vaccine_plan_no", 37, true},
        {"cxGrid1DBTableView1Column7", QString::fromUtf8("เจ้าหน้าที่"), "staff", 85, true},
        {"cxGrid1DBTableView1Column8", "", "serial_no", 183, true},
        {"cxGrid1DBTableView1Column9", QString::fromUtf8("วันที่ฉีด"), "immunization_datetime", 84, true},
    });
    // Column 1 has no field, so its text comes from this function; record 0 shows "1".
    cxGrid1->setTextFunction([this](int, int record) { return cxGrid1DBTableView1Column1GetDataText(record); });
    cxGrid1->setFooterVisible(true);
    cxGrid1->setDataSource(ovst_vaccine_show_ds);
}

QString Tstart_f::cxGrid1DBTableView1Column1GetDataText(int recordIndex) const {
    return QString::number(recordIndex + 1);
}

// ---- the start-up chain ----------------------------------------------------------------------------

void Tstart_f::FormCreate() {
    // The data module is reset before a new TDSDM is assigned to DSDM.
    ResetDSDM();
    DSDM = new TDSDM();
    GlobalDataset.Close();
    // GlobalDataset is closed and rebuilt with two 200-character string fields, Name and Value,
    // indexed on Name.
    GlobalDataset.SetFieldDefs({{"Name", "", "", jw::FieldType::String, 200},
                                {"Value", "", "", jw::FieldType::String, 200}});
    GlobalDataset.SetIndexFieldNames("Name");
    GlobalDataset.CreateDataSet();
}

void Tstart_f::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // Only the first show runs the start-up; later shows return after the base handling.
    if (shown_) return;
    shown_ = true;
    // Centres the window by moving its own centre onto the centre of the screen's available area.
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    // Restores the stored values before FormShow so the start-up sees them. Each step is guarded
    // on its own, so a failed restore still lets FormShow run.
    jw::RunGuarded([this] { JvFormStorage1.restore(); });
    jw::RunGuarded([this] { FormShow(); });
}

void Tstart_f::FormShow() {
    // The VN is argument 1, since argument 0 is the program; without it, CurrentVN is empty.
    CurrentVN = arguments_.size() > 1 ? arguments_[1].toStdString() : std::string();
    KalvexIniPath = GetSpecialFolder(CSIDL_COMMON_APPDATA) + "/Kalvex-WIN32.INI";
    // The password and the login come from the temporary folder. When it is refused, reading
    // "RovoDLL.ini" without a folder would take planted files of the current folder: stop here.
    const std::string tempFolder = GetTempFolder();
    if (tempFolder.empty()) {
        // Called only for its message; the chain then stops without any window work.
        CheckTempFolderAtStart();
        stopChain();
        return;
    }
    // An update download that was killed left its part file behind.
    RemoveStaleUpdateParts(tempFolder, kUpdateFileName);
    RovoIniPath = tempFolder + "RovoDLL.ini";
    ThaiKeyboardLayout = LoadKeyboardLayout(ThaiKeyboardKLID);
    EnglishKeyboardLayout = LoadKeyboardLayout(EnglishKeyboardKLID);
    SetKeyboard("ENGLISH");
    DSDM->applogin_ini_file = tempFolder + "AppLogin.INI";

    // Any earlier wait window is deleted first, so a second FormShow cannot leave two.
    delete WaitStatusForm;
    WaitStatusForm = new TWaitStatusForm();
    WaitStatusForm->show();

    // The sibling tool, when one is installed; whether it starts or not, the wait below decides.
    jw::StartDetached("Rovo.exe");
    // recheck starts after the launch, so its first poll, 300 ms later, can find the tool's
    // process.
    recheck->start();

    LocalHostName = jw::HostName();
    LocalIPAddress = jw::FirstIPv4Address();

    ProgramVersion = kProgramVersion;
    setWindowTitle(q(MainCaption(ProgramVersion)));
}

void Tstart_f::recheckTimer() {
    // Panel 3 shows the waiting state until check_Rovo writes the login's display name there.
    StatusBar1->setPanelText(3, "check Rovo");
    // While the tool's process runs, each tick returns here and recheck keeps polling every 300
    // ms. The first tick that finds it gone stops the timer, so everything below runs once.
    if (IsProcessRunning("Rovo.exe")) return;
    recheck->stop();

    // The INI files are read only after the wait has ended. A missing key takes the default given
    // beside it.
    controlstore5 = std::make_unique<jw::IniFile>(RovoIniPath);
    controlstore4 = std::make_unique<jw::IniFile>(KalvexIniPath);
    password_value = controlstore5->ReadString("BEGIN", "PASSWORD", "jq");
    host_value = controlstore4->ReadString("SECURITY", "DB_SERVER", "127.0.0.1");
    user_value = controlstore4->ReadString("SECURITY", "USERNAME", "user");
    db_value = controlstore4->ReadString("SECURITY", "DB_NAME", "db");

    DSDM->ConnectValues.host_value = host_value;
    DSDM->ConnectValues.db_value = db_value;
    DSDM->ConnectValues.user_value = user_value;
    DSDM->ConnectValues.password_value = password_value;
    DSDM->ConnectValues.port = DatabasePort();
    // Records where each file's values came from: its path, or that defaults were used.
    DSDM->ConnectValues.source = IniSource("Kalvex-WIN32.INI", *controlstore4, KalvexIniPath) + "; " +
                                 IniSource("RovoDLL.ini", *controlstore5, RovoIniPath);
    DSDM->CheckConnection();
    connected_ = DSDM->DSDBConnection.connected();
    if (!connected_) {
        // CheckConnection has shown "Connect Error ..."; nothing after it could work.
        stopChain();
        return;
    }
    // Reads the login and loads the settings before Timer1 starts the visit load.
    check_Rovo();
    Timer1->start();
}

void Tstart_f::check_Rovo() {
    // The login file's path was set in FormShow, inside the temporary folder.
    const TLoginReads login = ReadLogin(DSDM->applogin_ini_file);
    flogin = login.login;
    StatusBar1->setPanelText(3, q(login.displayName));

    LoadStartupSettings();

    // The wait window hides only after the login and settings have loaded. If a step throws first,
    // the guarded recheck handler calls stopChain, which hides it.
    if (WaitStatusForm) WaitStatusForm->hide();
}

void Tstart_f::stopChain() {
    // Callable from any step: stopping an already stopped timer, or hiding a hidden or missing
    // wait window, has no effect.
    recheck->stop();
    if (WaitStatusForm) WaitStatusForm->hide();
    emit startupStopped();
}

void Tstart_f::cxButton3Click() { close(); }

void Tstart_f::closeEvent(QCloseEvent* e) {
    // The configuration folder is created before the save because the storage file lives in it.
    // Both steps are guarded, so a failure still lets the window close.
    jw::RunGuarded([] { jw::ForceDirectories(jw::UserConfigFolder() + "/jabwell"); });
    jw::RunGuarded([this] { JvFormStorage1.save(); });
    e->accept();
    // main connects this signal to quit, since the application does not quit when its last window
    // closes.
    emit closed();
}

void Tstart_f::runChoice(ChoiceReload& r, void (Tstart_f::*handler)()) {
    // The run count goes up first, and failed is set before the handler runs. A throw therefore
    // leaves failed true, and only a normal return clears it.
    ++r.runs;
    r.failed = true;
    (this->*handler)();
    r.failed = false;
}

void Tstart_f::pickedAgain(ChoiceReload& r, void (Tstart_f::*handler)()) {
    // A pick that changed the value has run the handler already.
    const bool again = r.failed && r.runs == r.seenByPick;
    // seenByPick counts a rerun in advance, matching the runs total that runChoice will reach.
    // Example: a changed pick whose handler fails leaves runs 1 with failed true, and this pick
    // then sets seenByPick to 1 and skips the rerun. Picking the same row again finds runs 1 equal
    // to seenByPick 1, sets seenByPick to 2 and reruns, so runs becomes 2.
    r.seenByPick = r.runs + (again ? 1 : 0);
    if (again) runChoice(r, handler);
}

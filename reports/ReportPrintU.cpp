/*
 * Holds the print module's shared state and carries a stored report from its template row to the
 * report engine. PrepareReport fills the form's tree and ReportParamSpecs from the row, and
 * PrintReportWithParamOrRaise then hands those specs and the ten values to SplitPrintSql. It runs
 * the script, the statement lines and the query in that order on a hidden form it creates and
 * frees itself. The file-scope `printing` flag refuses a nested print, and ResetReportPrintU
 * returns the flags, values, result rows and hooks to their start values.
 */
#include "reports/ReportPrintU.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <fstream>
#include <stdexcept>

#include "connection/DSDMu.h"
#include "connection/DSDMu_report.h"
#include "connection/MiscUtil.h"
#include "platform/core/messages.h"
#include "platform/script/interpreter.h"
#include "platform/ui/editors.h"
#include "reports/GetDateRangeInputU.h"
#include "reports/RBuilderDMU.h"
#include "reports/ReportHooks.h"
#include "reports/ReportPacketFile.h"
#include "reports/ReportScript.h"
#include "ui_ReportPrintForm.h"

// Every hook starts empty and each is tested before use: an unset setupInterpreter is skipped,
// while an unset runScriptProgramEx turns a report with a script form into an error.
TReportHooks ReportHooks;
void ResetReportHooks() { ReportHooks = TReportHooks{}; }

TReportPrintForm* ReportPrintForm = nullptr;
std::vector<std::string> ReportParamSpecs;
std::string LastPrintedReport;
bool SilentPrintMode = false;
bool SkipDateRangeDialog = false;
bool UseBuiltInReportEngine = true;
// Null until the first print reaches its query; after that, each print replaces it before its
// statements run.
std::unique_ptr<jw::ClientDataSet> ReportResultCDS;

namespace {

// Set only after the name checks pass, so a refused name never blocks the next print; a guard in
// PrintReportWithParamOrRaise clears it on every exit, thrown or not.
bool printing = false;

// Tests only that the file opens for reading; a file that exists but cannot be read counts as
// missing, which leads to a fresh extraction.
bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

// ---- the parameter form -------------------------------------------------------------------------

TReportPrintForm::TReportPrintForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      ui(new Ui::TReportPrintForm) {
    ui->setupUi(this);
    setFixedSize(453, 485);
    // Borderless and off the screen when it serves a silent print.
    if (SilentPrintMode) {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        move(-1000, y());
    }
    ui->cxTreeList1->setColumnWidth(0, 100);
    ui->cxTreeList1->setColumnWidth(1, 300);
    // Must follow setupUi, since it uses the ui widgets.
    SetUpInteractive();
}

TReportPrintForm::~TReportPrintForm() {
    // Clears the global only while it still points here, so freeing an older form cannot null a
    // newer form's pointer.
    if (ReportPrintForm == this) ReportPrintForm = nullptr;
}

QLineEdit* TReportPrintForm::ReportNameEdit() const { return ui->ReportNameEdit; }
QTreeWidget* TReportPrintForm::cxTreeList1() const { return ui->cxTreeList1; }
QListWidget* TReportPrintForm::ListBox1() const { return ui->ListBox1; }
QPlainTextEdit* TReportPrintForm::SqlEdit() const { return ui->SqlEdit; }

void TReportPrintForm::PrepareReport(const std::string& ReportName) {
    ui->ReportNameEdit->setText(QString::fromStdString(ReportName));
    // Everything from the previous report is cleared first, so an unknown name leaves an empty
    // tree, no script and empty ReportValues.
    scriptProgram_.clear();
    scriptForm_.clear();
    ReportValues = {};
    ui->cxTreeList1->clear();

    if (DSDM) DSDM->fcds.Close();
    // Only the first row returned is read.
    const jw::Packet row = GetDataSet("select * from reporttemplate where name=" + QuotedSQL(ReportName));
    const bool found = !row.rows.empty();
    bool datesFirst = false, datesSecond = false;
    if (found) {
        // A column the row lacks reads as empty text, so a missing ignore_presetvalue counts as
        // not "Y" and a missing script as none.
        auto column = [&](const char* name) {
            const int i = row.fieldIndex(name);
            return i < 0 ? std::string() : row.rows.front()[std::size_t(i)].asText();
        };
        const std::string sqlparam = column("sqlparam");
        const bool ignorePresets = column("ignore_presetvalue") == "Y";
        // Replaced only when the row exists; for an unknown name the earlier specs stay and are
        // listed below before the throw.
        ReportParamSpecs.clear();
        for (const ParamSpec& p : ParseParamSpecs(sqlparam)) {
            // The part number is 1..10, so k - 1 stays inside PresetValues; tree rows follow
            // stored specs, so after a skipped part a row's index differs from its part number.
            const int k = p.part;
            const std::string& spec = p.text;
            ReportParamSpecs.push_back(spec);
            // Field 3 is the default and field 1 the description: for "Start:43-10:abc" the row
            // shows abc beside Start.
            const std::string stored = SplitPart(spec, 3);
            std::string value = stored;
            // The run's online id is never set in this system: it stays empty.
            if (value == "{onlineid}") value.clear();
            // A non-empty preset wins over the stored default unless the row's ignore_presetvalue
            // is "Y"; an empty preset never overrides.
            if (!ignorePresets && !PresetValues[std::size_t(k - 1)].empty()) value = PresetValues[std::size_t(k - 1)];
            auto* node = new QTreeWidgetItem(ui->cxTreeList1);
            node->setText(0, QString::fromStdString(value));
            node->setText(1, QString::fromStdString(SplitPart(spec, 1)));
            node->setFlags(node->flags() | Qt::ItemIsEditable);
            // The date test looks at the stored default, not the preset, and only parts 1 and 2
            // count, so a report whose part 1 is skipped never offers the dialog.
            if (k == 1) datesFirst = IsIsoDateShape(stored);
            if (k == 2) datesSecond = IsIsoDateShape(stored);
        }
        const std::string script = column("script");
        // A script lacking " main", with its leading blank, is not kept as the program; the form
        // text is kept whatever it holds.
        if (script.find(" main") != std::string::npos) scriptProgram_ = script;
        scriptForm_ = column("script_dfm");
    }
    ui->ListBox1->clear();
    for (const std::string& s : ReportParamSpecs) ui->ListBox1->addItem(QString::fromStdString(s));
    if (!found) throw std::runtime_error("Report Not Found " + ReportName);

    // The item count guards the two topLevelItem calls below.
    if (datesFirst && datesSecond && !SkipDateRangeDialog && ui->cxTreeList1->topLevelItemCount() >= 2) {
        // Both editors start empty here; the tree takes the dates on OK.
        std::unique_ptr<TGetDateRangeInputForm> dialog(new TGetDateRangeInputForm());
        GetDateRangeInputForm = dialog.get();
        if (dialog->exec() == QDialog::Accepted) {
            // An empty editor gives an empty value, so OK with no dates clears both tree values;
            // Cancel leaves the defaults.
            auto iso = [](const jw::DateEdit* e) {
                return e->isNull() ? std::string() : FormatDateTimeEra("yyyy-mm-dd", e->value().asDateTime());
            };
            ui->cxTreeList1->topLevelItem(0)->setText(0, QString::fromStdString(iso(dialog->dxDateEdit1())));
            ui->cxTreeList1->topLevelItem(1)->setText(0, QString::fromStdString(iso(dialog->dxDateEdit2())));
        }
    }
    // Reached only when the row exists, so the skip covers one PrepareReport; an unknown name
    // throws above and leaves the flag set.
    SkipDateRangeDialog = false;
}

// ---- the print road -----------------------------------------------------------------------------

std::string ReportNotFoundMessage(const std::string& name) {
    // A lone CR separates the message's two sentences.
    return "Report " + name + " Not found !!!!" + "\r" + "Please contact system administrator";
}

// A fresh interpreter per run, so nothing carries from one script to the next; the hook, when set,
// gets the interpreter before the program loads.
void RunReportScript(const std::string& program) {
    jw::Interpreter in;
    if (ReportHooks.setupInterpreter) ReportHooks.setupInterpreter(in);
    in.Load(program, "Plim-Script");
    in.Run();
}

// The script form takes precedence over the program; with neither, nothing runs. A null values, as
// the interactive print passes, leaves ReportValues as the caller set it.
void RunReportScriptOrForm(const std::string& name, const std::string& scriptForm, const std::string& unitFile,
                           const std::string& program, const ReportValueArray* values) {
    if (!scriptForm.empty()) {
        if (!ReportHooks.runScriptProgramEx)
            throw std::runtime_error("The report " + name +
                                     " has a script form, and script forms cannot run in this program yet");
        if (values) ReportValues = *values;
        ReportHooks.runScriptProgramEx(unitFile);
    } else if (program.find(" main") != std::string::npos) {
        if (values) ReportValues = *values;
        RunReportScript(program);
    }
}

void PrintReportWithParam(const std::string& name, const std::string& p1, const std::string& p2,
                          const std::string& p3, const std::string& p4, const std::string& p5,
                          const std::string& p6, const std::string& p7, const std::string& p8,
                          const std::string& p9, const std::string& p10) {
    try {
        PrintReportWithParamOrRaise(name, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10);
    } catch (const ReportNotFound& e) {
        // Only ReportNotFound is caught here; every other error reaches the caller.
        jw::ShowMessage(e.what());
    }
}

void PrintReportWithParamOrRaise(const std::string& nameIn, const std::string& p1, const std::string& p2,
                                 const std::string& p3, const std::string& p4, const std::string& p5,
                                 const std::string& p6, const std::string& p7, const std::string& p8,
                                 const std::string& p9, const std::string& p10) {
    // Checked first, so a refused nested print changes no state.
    if (printing) throw std::runtime_error("The report " + nameIn + " cannot print while another report is printing");
    const ReportValueArray values = {p1, p2, p3, p4, p5, p6, p7, p8, p9, p10};

    std::string name = nameIn;
    // The base name must have a row even when a variant exists: on computer PC1, "Sales" becomes
    // "Sales--PC1" only when both rows exist.
    if (GetSQLData("select count(*) as cc from reporttemplate where name=" + QuotedSQL(name)).asInt() == 0)
        throw ReportNotFound(ReportNotFoundMessage(name));
    const std::string variant = name + "--" + GetComputerNameText();
    if (GetSQLData("select count(*) as cc from reporttemplate where name = " + QuotedSQL(variant)).asInt() > 0)
        name = variant;

    printing = true;
    // The form's and the data module's destructors clear ReportPrintForm and RBuilderDM.
    struct Guard {
        ~Guard() { printing = false; }
    } guard;

    const std::string folder = ReportWorkFolder();
    // The parameter file is written before the template is extracted and the script runs.
    WriteWorkFile(folder + kReportParamFile, ParamFileBytes(values));

    // Set before the form is built so its constructor gives it the borderless, off-screen look;
    // nothing in this function clears it again.
    SilentPrintMode = true;
    // Freed on every road; never shown.
    std::unique_ptr<TReportPrintForm> form(new TReportPrintForm());
    ReportPrintForm = form.get();
    form->setGeometry(1, 1, 50, 30);
    // When this throws, the unique_ptr frees the form and the guard clears printing.
    form->PrepareReport(name);

    // The files of the last print are reused only while they are still that report's: a print that
    // failed after its extraction, or the interactive print, left another report's files there.
    if (name != LastPrintedReport || name != ExtractedReportName() || !FileExists(folder + kReportTemplateFile))
        ExtractReportTemplate(name);

    // The report's script, before the query.
    RunReportScriptOrForm(name, form->ScriptForm(), folder + kReportScriptFile, form->ScriptProgram(), &values);

    // The bytes are decoded to CR LF text first, since spec offsets count each break as two
    // characters; the specs are the ones PrepareReport just filled.
    const SqlParts parts = SplitPrintSql(DecodeReportSql(ReadWorkFile(folder + kReportSqlFile)), ReportParamSpecs, values);
    form->SqlEdit()->setPlainText(QString::fromStdString(parts.text));

    // Replaced before any statement runs, so when a statement or the query throws, the previous
    // print's rows are already gone.
    ReportResultCDS = std::make_unique<jw::ClientDataSet>();
    // Statement lines run on the main session, before the query; a failing one is dropped.
    for (const std::string& statement : parts.statements) DSDM->ReportProviderDataRequest(jw::Value("EXEC " + statement));
    ReportResultCDS->SetData(GetDataSet(parts.query));
    // Written before the engine check, so even a print refused below leaves the result file and
    // sets LastPrintedReport.
    SavePacketToFile(ReportResultCDS->Data(), folder + kReportResultFile);
    LastPrintedReport = name;

    if (!UseBuiltInReportEngine)
        throw std::runtime_error("The external report previewer is not available on this system");
    std::unique_ptr<TRBuilderDM> dm(new TRBuilderDM());
    RBuilderDM = dm.get();
    dm->PrintRows(ReportResultCDS->Data(), folder + kReportTemplateFile);
}

void PrintReportToPrinterWithParam(const std::string&, const std::string&, const std::string&, const std::string&,
                                   const std::string&, const std::string&, const std::string&, const std::string&,
                                   const std::string&, const std::string&, const std::string&, const std::string&) {}

// ReportPrintForm is left as it is.
void ResetReportPrintU() {
    ReportParamSpecs.clear();
    ReportValues = {};
    PresetValues = {};
    LastPrintedReport.clear();
    SilentPrintMode = false;
    SkipDateRangeDialog = false;
    UseBuiltInReportEngine = true;
    ReportResultCDS.reset();
    printing = false;
    ReportHooks = TReportHooks{};
}

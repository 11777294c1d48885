#pragma once
// The report print road: PrintReportWithParam prints a stored report (a row of `reporttemplate`)
// with up to ten values p1..p10 through the report engine's modal preview, and the parameter form
// TReportPrintForm on which a print is prepared (hidden on this road; shown by the interactive
// print).
//
// A print, in order: the row (or this computer's own variant "name--COMPUTER"), "Plim-param.txt",
// the hidden form and PrepareReport, the work files (extracted unless the name was printed last),
// the report's script, the values cut into the SQL text, statement lines sent as "EXEC" requests
// on the main session, the query, "report.cds", LastPrintedReport, then TRBuilderDM's preview.
// Work files live in ReportWorkFolder() (connection/DSDMu_report.h). One print at a time: a print
// started while one runs (from its script or report code) is refused with an error.
#include <QDialog>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/data/clientdataset.h"
#include "reports/ReportPrintU_params.h"

class QTreeWidget;
class QListWidget;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QLabel;
namespace Ui { class TReportPrintForm; }

class TReportPrintForm : public QDialog {
    Q_OBJECT
public:
    explicit TReportPrintForm(QWidget* parent = nullptr);
    ~TReportPrintForm() override;

    // Loads the row: ReportParamSpecs, the parameter tree and the hidden list; the script as the
    // program text when it holds " main"; offers the date-range dialog when the first two defaults
    // have the date shape (unless SkipDateRangeDialog). Raises "Report Not Found <name>" when the
    // row does not exist.
    void PrepareReport(const std::string& ReportName);

    // The report script that runs before the query ("" when the report has none with " main").
    const std::string& ScriptProgram() const { return scriptProgram_; }
    void ClearScriptProgram() { scriptProgram_.clear(); }
    // The row's `script_dfm` ("" when the report has no script form).
    const std::string& ScriptForm() const { return scriptForm_; }

    QLineEdit* ReportNameEdit() const;
    QTreeWidget* cxTreeList1() const;
    QListWidget* ListBox1() const;
    QPlainTextEdit* SqlEdit() const;
    QPushButton* PrintBtn() const;
    QCheckBox* ExcelExportCheck() const;
    // Says on the form that the external previewer is not available (shown with
    // UseBuiltInReportEngine cleared).
    QLabel* PreviewerLabel() const { return previewerLabel_; }

    bool FGenerateMode = false;

public slots:
    // The interactive print with the values typed in the tree (ReportPrintU_form.cpp).
    void PrintBtnClick();
    void SeSkinButton1Click();   // "Close"

protected:
    // FormClose: clears SilentPrintMode and the ten PresetValues.
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void SetUpInteractive();
    std::unique_ptr<Ui::TReportPrintForm> ui;
    std::string scriptProgram_;
    std::string scriptForm_;
    QLabel* previewerLabel_ = nullptr;
};

// The parameter form of the print under way; null otherwise.
extern TReportPrintForm* ReportPrintForm;

// ---- the state of the current print (module variables) ------------------------------------------

// Specs of the report prepared last, ':' form, stored order.
extern std::vector<std::string> ReportParamSpecs;
// ReportValues and PresetValues: ReportPrintU_params.h.
// The name (after the workstation rule) of the last report whose result file was written.
extern std::string LastPrintedReport;
// Set by the print road before it makes its hidden form.
extern bool SilentPrintMode;
// When set, the next PrepareReport offers no date-range dialog (it clears the flag).
extern bool SkipDateRangeDialog;
// The print goes through TRBuilderDM. Set for the whole run: the external previewer library of the
// Windows workstations does not exist here, and a print with the flag cleared says so.
extern bool UseBuiltInReportEngine;
// The result rows of the last print (the main window's tempcds); replaced by every print.
extern std::unique_ptr<jw::ClientDataSet> ReportResultCDS;

// Prints the report with the ten values. A name without a row shows "Report <name> Not found !!!!"
// and "Please contact system administrator" and returns; every later failure (the template, the
// script, the query, the report engine) raises with its own text, after the hidden form and the
// report data module are freed.
void PrintReportWithParam(const std::string& name, const std::string& p1, const std::string& p2 = "",
                          const std::string& p3 = "", const std::string& p4 = "", const std::string& p5 = "",
                          const std::string& p6 = "", const std::string& p7 = "", const std::string& p8 = "",
                          const std::string& p9 = "", const std::string& p10 = "");
// A name without a template row, raised by PrintReportWithParamOrRaise; what() is the message
// PrintReportWithParam shows.
class ReportNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// As PrintReportWithParam, for a caller that says more around the failure: a name without a row
// raises ReportNotFound instead of showing its message.
void PrintReportWithParamOrRaise(const std::string& name, const std::string& p1, const std::string& p2 = "",
                                 const std::string& p3 = "", const std::string& p4 = "", const std::string& p5 = "",
                                 const std::string& p6 = "", const std::string& p7 = "", const std::string& p8 = "",
                                 const std::string& p9 = "", const std::string& p10 = "");
// Does nothing (the script word of that name reaches it).
void PrintReportToPrinterWithParam(const std::string& name, const std::string& p1, const std::string& p2,
                                   const std::string& p3, const std::string& p4, const std::string& p5,
                                   const std::string& p6, const std::string& p7, const std::string& p8,
                                   const std::string& p9, const std::string& p10, const std::string& p11);

// The message of a name without a row.
std::string ReportNotFoundMessage(const std::string& name);

// Resets the module's state (for tests).
void ResetReportPrintU();

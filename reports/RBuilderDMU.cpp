/*
 * Holds one print's report with its main and ten link datasets, and runs the print. Data and
 * template go in first; then Print generates the pages and passes them to the preview hook or the
 * built-in preview. The destructor clears RBuilderDM only while it points to this module.
 */
#include "reports/RBuilderDMU.h"

#include <stdexcept>

#include "platform/report/preview.h"
#include "reports/ReportHooks.h"
#include "reports/myRapFuncs.h"

TRBuilderDM* RBuilderDM = nullptr;

TRBuilderDM::TRBuilderDM() {
    (void)RapFunctionsRegistered();  // the report functions are in every program that prints
    ppReport.settings.deviceType = "Screen";
    ppReport.settings.allowPrintToFile = true;
    ppReport.settings.textFileName = jw::report::DefaultReportFile();
}

TRBuilderDM::~TRBuilderDM() {
    if (RBuilderDM == this) RBuilderDM = nullptr;
}

void TRBuilderDM::SetReportData(const jw::Packet& rows) {
    ReportCDS.Close();
    ReportCDS.SetData(rows);
    ppReport.Pipelines().Find("DBPipeline")->SetData(rows);
}

void TRBuilderDM::SetLinkData(int n, const jw::Packet& rows) {
    // n maps to slot n - 1 and to the pipeline named with n. For example, n = 3 fills
    // DBPipeLineLinkCDS[2] and "DBPipeLineLink3", while 0 or 11 throws before anything changes.
    if (n < 1 || n > 10) throw std::out_of_range("DBPipeLineLink" + std::to_string(n) + " does not exist");
    DBPipeLineLinkCDS[std::size_t(n - 1)].SetData(rows);
    ppReport.Pipelines().Find("DBPipeLineLink" + std::to_string(n))->SetData(rows);
}

void TRBuilderDM::LoadTemplate(const std::string& fileName) {
    TemplateFileName = fileName;
    ppReport.LoadFromFile(fileName);
}

void TRBuilderDM::PrintRows(const jw::Packet& rows, const std::string& templateFile) {
    SetReportData(rows);
    LoadTemplate(templateFile);
    ppReport.settings.showPrintDialog = true;
    ppReport.settings.modalPreview = true;
    Print();
}

void TRBuilderDM::Print() {
    // A missing hook, or a hook that returns null, leaves both the generation and the preview
    // without a parent window.
    QWidget* parent = ReportHooks.parentWindow ? ReportHooks.parentWindow() : nullptr;
    // A report whose code never ends can be cancelled from the busy window.
    const jw::report::Document doc = jw::report::GenerateWithCancel(ppReport, parent);
    // A preview hook, when set, takes the generated pages in place of the built-in preview.
    if (ReportHooks.preview) {
        ReportHooks.preview(doc, ppReport.settings);
        return;
    }
    jw::report::ShowPreview(doc, ppReport.settings, parent);
}

#pragma once
// The report data module of one print: the report with its pipelines ("DBPipeline" over the
// print's rows, "DBPipeLineLink1".."DBPipeLineLink10" empty until report code fills them) and the
// client datasets behind them. Made for one print and freed when it ends, also after a failure.
#include <array>
#include <memory>
#include <string>

#include "platform/data/clientdataset.h"
#include "platform/report/report.h"

class TRBuilderDM {
public:
    TRBuilderDM();   // the defaults of a print before a template is loaded
    ~TRBuilderDM();
    TRBuilderDM(const TRBuilderDM&) = delete;
    TRBuilderDM& operator=(const TRBuilderDM&) = delete;

    // The print's rows: ReportCDS gets a copy, the main pipeline reads it.
    void SetReportData(const jw::Packet& rows);
    // Refills DBPipeLineLink<n> (1..10) from rows, while the report generates too.
    void SetLinkData(int n, const jw::Packet& rows);

    // Loads the template file (jw::report::ReportError on an unknown class, a missing pipeline,
    // a damaged stream).
    void LoadTemplate(const std::string& fileName);
    // Generates the pages once (report code runs here) and hands them to the preview, which
    // returns when the user closes it.
    void Print();
    // One print of rows with the template: SetReportData, LoadTemplate, then the modal preview
    // with the print dialog.
    void PrintRows(const jw::Packet& rows, const std::string& templateFile);

    jw::report::Report ppReport;                         // its settings: DeviceType, print to file ...
    jw::ClientDataSet ReportCDS;                         // the data of "DBPipeline"
    std::array<jw::ClientDataSet, 10> DBPipeLineLinkCDS; // the data of "DBPipeLineLink1".."10"
    std::string TemplateFileName;
};

// The data module of the print under way (report functions reach its pipelines); null otherwise.
extern TRBuilderDM* RBuilderDM;

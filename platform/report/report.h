#pragma once
// The report engine: report templates (component streams of the report classes) filled from
// named data pipelines, with report code, generated once per print into pages that the preview,
// the printer and PDF all draw.
//
//   jw::report::Report r;                       // pipelines DBPipeline, DBPipeLineLink1..10
//   r.Pipelines().Find("DBPipeline")->SetData(packet);
//   r.LoadFromFile(tmp + "/Plim-Report.RTM");   // ReportError: unknown class, missing pipeline ...
//   jw::report::Document doc = r.Generate();    // report code runs here, once
//   jw::report::ShowPreview(doc, r.settings, parent);   // preview.h: modal; JW_PREVIEW_PDF
//   // or PreviewReport(r, parent); WritePdf(doc, path) and RenderDocument(doc, printer) in render.h
//
// Pages: the header at the top of every page, the title below it on the first page, group
// headers when the break field changes (again at the top of a page with ReprintOnSubsequentPage),
// details, group footers, the summary, the footer at the bottom of every page. A band that does
// not fit goes to the next page before its code runs; a band taller than a page (a long memo)
// continues on the next pages line by line. Page-number system variables are filled in after
// the last page, so "Page 3 of 7" is right on every page before anything is drawn.
//
// Supported classes and properties (anything else named here is read; a class not listed ends
// the load with an error naming it; a property not listed and not in the ignored list of
// loader.cpp is named once per load on the error output):
//
// | class | properties that print |
// |---|---|
// | TppReport, TppChildReport | DataPipeline, DataPipelineName, Units, PrinterSetup.PaperName, .mmPaperWidth, .mmPaperHeight, .Orientation (poPortrait/poLandscape), .mmMarginLeft/Top/Right/Bottom, .DocumentName |
// | TppTitleBand, TppHeaderBand, TppDetailBand, TppFooterBand, TppSummaryBand | mmHeight, Visible, PrintHeight (phStatic/phDynamic), NewPage (summary), PrintOnFirstPage (header, footer), PrintOnLastPage (footer), UserName |
// | TppGroup (children TppGroupHeaderBand, TppGroupFooterBand) | BreakName, DataPipeline(Name), NewPage, ReprintOnSubsequentPage, UserName; ResetPageNo = True and Columns > 1 (report) are named as not supported |
// | every component | mmLeft, mmTop, mmWidth, mmHeight, UserName, Visible, Font.Name/.Size/.Height/.Style/.Color, TextAlignment, Transparent, Color, AutoSize, WordWrap, CharWrap, mmLeading (Leading), Stretch, StretchWithParent, ShiftWithParent, ShiftRelativeTo |
// | TppLabel | Caption |
// | TppDBText | DataPipeline(Name), DataField, DisplayFormat, BlankWhenZero |
// | TppMemo, TppDBMemo | Lines, DataField (word wrap on; Stretch grows the band) |
// | TppLine | Position (lpTop/lpBottom/lpLeft/lpRight), Weight, Pen.Color, Pen.Width |
// | TppShape, TppRegion | Shape (stRectangle, stRoundRect, stEllipse, stCircle, stSquare, stRoundSquare), Pen.*, Brush.Color, Brush.Style; a region holds components |
// | TppImage, TppDBImage | Picture.Data (PNG, JPEG, BMP), DataField (blob), Stretch, Center, MaintainAspectRatio |
// | TppSystemVariable | VarType (vtPageNo, vtPageNoDesc "Page N of M", vtPageSet "N of M", vtPageCount, vtPrintDateTime, vtDate, vtTime, vtDateTime), DisplayFormat |
// | TppVariable | DataType, DisplayFormat, ResetGroup; value from report code (OnCalc) |
// | TppDBCalc | DataField, DBCalcType (dcSum, dcCount, dcMinimum, dcMaximum, dcAverage), ResetGroup, DisplayFormat |
// | TppSubReport (child TppChildReport) | DataPipeline(Name): the child's detail prints once per row of that pipeline as it is when the subreport prints |
// | TppBarCode, TppDBBarCode | BarColor, BarCodeType (bcCode128, bcCode39, bcCode93, bcCodabar, bcEAN_13, bcEAN_8, bcInt2of5, bcUPC_A, bcUPC_E, bcPostNet, bcMSI, bcGS1_128, bcCode11, bcQRCode, bcPDF417, bcDataMatrix), Data, DataField, PrintHumanReadable |
// | TraCodeModule | Source / Source.Strings (the code), ProgramStream: the designer's property list (items of TraEventHandler with ProgramName, ComponentName, EventName, Source; items without a component are module-wide code; other properties skipped by their type), or an older component stream whose objects carry Source texts, or the source text itself |
// | TppDesignLayers, TppDesignLayer, TppParameterList | designer-only: read and ignored |
//
// Text: each template font name is drawn with the installed face nearest in metrics (fonts.h);
// text that neither auto-sizes, wraps nor stretches is cut at its component's rectangle; word wrap
// breaks Thai at word boundaries, CharWrap at characters, never inside a Thai cluster.
//
// Report code (the code module, platform/script's Pascal): handlers the designer bound in the
// stored program (object and event: OnCalc, OnGetText, OnPrint, BeforePrint, AfterPrint of the
// report, bands and components) are bound as stored, whatever their names; a handler whose object
// does not exist is named on the warnings stream and left out. Other handlers are found by name:
// ReportBeforePrint/AfterPrint, <band>BeforePrint/AfterPrint (Title, Header, Detail, Footer,
// Summary, GroupHeaderBand1 ...), <component>OnPrint, <component>OnGetText(var Text: String),
// <variable>OnCalc(var Value: Variant), where <...> is the user name (the component name
// without "pp" when the stream has none). Components, bands and pipelines are reachable by
// name: Label1.Caption, .Visible, .Lines, .Font (Name, Size, Color, Style := [fsBold, ...], Bold, Italic, Underline; clRed ...),
// .Left/.Top/.Width/.Height in the report's Units; Variable1.Value; DBPipeline['hn'],
// DBPipeline.FieldByName('hn').AsString, .RecordCount; Report.PageNo. Functions of the
// registry (functions.h) are called by name, case-insensitively.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "platform/report/document.h"
#include "platform/report/functions.h"
#include "platform/report/model.h"
#include "platform/report/pipeline.h"

namespace jw {
class Interpreter;
}

namespace jw::report {

// The settings a print road sets before it prints.
struct PrintSettings {
    std::string deviceType = "Screen";
    bool allowPrintToFile = true;
    bool showPrintDialog = true;
    bool modalPreview = true;
    // Default file of "print to file"; "" = ~/Documents/Report.pdf.
    std::string textFileName;
};

// ~/Documents/Report.pdf (the user's documents folder).
std::string DefaultReportFile();

class Report {
public:
    Report();  // pipelines "DBPipeline" and "DBPipeLineLink1".."DBPipeLineLink10", empty
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    PipelineSet& Pipelines() { return pipelines_; }
    // Functions report code may call; the global registry unless set.
    void SetFunctions(const FunctionRegistry* registry) { functions_ = registry; }
    // Runs on the report code's interpreter before the code loads.
    void SetScriptSetup(std::function<void(Interpreter&)> setup) { setup_ = std::move(setup); }
    // Asked before every statement of report code (Interpreter::SetInterrupt): throwing
    // HostFatal from it stops the code and the generation. Unset: scripts are never limited.
    void SetInterrupt(std::function<void()> poll) { interrupt_ = std::move(poll); }
    // Where unknown properties are named (std::cerr unless set; nullptr: nowhere).
    void SetWarnings(std::ostream* out) { warnings_ = out; }

    // Either stream form. ReportError on a damaged stream, an unknown class, a pipeline that
    // does not exist; the previous template stays loaded then.
    void LoadFromStream(std::string_view data);
    void LoadFromFile(const std::string& path);
    bool Loaded() const { return template_.report != nullptr; }
    const ReportModel& Model() const;
    const std::vector<std::string>& UnknownProperties() const { return template_.unknownProperties; }

    // Runs the report once: report code, pipelines as they are now. measurer: nullptr = the
    // MakeDefaultMeasurer().
    Document Generate(TextMeasurer* measurer = nullptr);

    // The report generating now (report functions reach its pipelines through it), or nullptr.
    static Report* Current();

    PrintSettings settings;

private:
    PipelineSet pipelines_;
    const FunctionRegistry* functions_ = nullptr;
    std::function<void(Interpreter&)> setup_;
    std::function<void()> interrupt_;
    std::ostream* warnings_;
    Template template_;
};

// Real font metrics when a Qt GUI application exists (render.cpp), else FixedMeasurer.
std::unique_ptr<TextMeasurer> MakeDefaultMeasurer();

}  // namespace jw::report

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
// details, group footers, the summary, the footer at the bottom of every page; a column header
// above and a column footer below what each column holds. A record's
// OnCalc and DBCalc accumulation run before any band showing it prints (the first page's
// header, a break's group headers, headers a new page repeats). With Columns > 1, details and
// group bands fill the columns top to bottom, then left to right; title, summary, header and
// footer span the page. A band that does not fit goes to the next column or page before its code
// runs; a band taller than a page continues on the next ones line by line, or is cut at the foot
// when its PrintHeight is static. A group with KeepTogether that ran over a column or page a
// fresh one would hold is laid out again from the next one (its bands' code runs again).
// Components grow (Stretch), move below what they ShiftRelativeTo (a subreport: below its last
// row), move and stretch with their band or region (ShiftWithParent, StretchWithParent); a
// region with Stretch grows with its content and carries its children. Page-number system
// variables are filled in after the last page, so "Page 3 of 7" is right on every page before
// anything is drawn; ResetPageNo starts a numbering, and its count, of the group's own. A
// template whose paper has no printable area, or with sizes or positions beyond its paper, does
// not load; a print stops at MaxPages() pages (generator.h) with a message naming the template.
//
// Supported classes and properties (anything else named here is read; a class not listed ends
// the load with an error naming it; a property not listed and not in the ignored list of
// loader.cpp is named once per load on the error output, and so is a property of the
// default-only list there that carries another value than its default):
//
// | class | properties that print |
// |---|---|
// | TppReport, TppChildReport | DataPipeline, DataPipelineName, Units, Columns, mmColumnWidth (else the printable width shared), mmColumnSpacing (else the spare width shared between columns), ColumnPositions (left edge of each column from the left margin, thousandths of a mm), PrinterSetup.PaperName, .mmPaperWidth, .mmPaperHeight, .Orientation (poPortrait/poLandscape), .mmMarginLeft/Top/Right/Bottom, .DocumentName (a child report prints on its parent's paper and in its columns: its own columns are named as not supported) |
// | TppTitleBand, TppHeaderBand, TppDetailBand, TppFooterBand, TppSummaryBand, TppColumnHeaderBand, TppColumnFooterBand | mmHeight, Visible, PrintHeight (phStatic/phDynamic; the page footer is always static, phDynamic on it is named), NewPage (title, summary of the main report), PrintOnFirstPage (header, footer), PrintOnLastPage (footer), AlignToBottom (column footer), Background1/Background2.Brush.Color/.Style (a detail band alternates them record by record), KeepTogether (always), UserName |
// | TppGroup (children TppGroupHeaderBand, TppGroupFooterBand) | BreakName, DataPipeline(Name), NewPage, NewColumn, KeepTogether, ReprintOnSubsequentPage, ResetPageNo, UserName; the bands' PrintHeight |
// | every component | mmLeft, mmTop, mmWidth, mmHeight, UserName, Visible, Font.Name/.Size/.Height/.Style/.Color, TextAlignment, Transparent, Color, AutoSize, WordWrap, CharWrap, mmLeading (Leading), Stretch, StretchWithParent, ShiftWithParent, ShiftRelativeTo, ParentWidth, ParentHeight (band's width and final height), Border.Visible/.BorderPositions/.Weight/.Color/.Style |
// | TppLabel | Caption |
// | TppDBText | DataPipeline(Name), DataField, DisplayFormat, BlankWhenZero, SuppressRepeatedValues, ReprintOnSubsequent |
// | TppMemo, TppDBMemo | Lines, DataField (word wrap on; Stretch grows the band) |
// | TppRichText, TppDBRichText | RichText, DataField: the document's paragraphs in the component's font (rtf.h), as a memo |
// | TppLine | Position (lpTop/lpBottom/lpLeft/lpRight), Style (lsSingle/lsDouble: two lines a weight apart), Weight (points), Pen.Color, Pen.Width, Pen.Style |
// | TppShape, TppRegion | Shape (stRectangle, stRoundRect, stEllipse, stCircle, stSquare, stRoundSquare), Pen.Color/.Width/.Style (psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear), Brush.Color, Brush.Style; a region holds components, Stretch grows it, KeepTogether (always) |
// | TppImage, TppDBImage | Picture.Data (PNG, JPEG, BMP), DataField (blob), Stretch, MaintainAspectRatio, Center, AlignHorizontal (ahLeft/ahCenter/ahRight), AlignVertical (avTop/avCenter/avBottom) |
// | TppSystemVariable | VarType (vtPageNo, vtPageNoDesc "Page N of M", vtPageSet "N of M", vtPageCount, vtPrintDateTime, vtDate, vtTime, vtDateTime), DisplayFormat |
// | TppVariable | DataType, DisplayFormat, ResetGroup, CalcType and CalcComponent (when OnCalc runs: veTraversal per record, veGroupStart/End, vePageStart/End, veReportStart/End), ResetType and ResetComponent (when it starts again); value from report code (OnCalc) |
// | TppDBCalc | DataField, DBCalcType (dcSum, dcCount, dcMinimum, dcMaximum, dcAverage), ResetGroup, DisplayFormat, LookAhead (the group's or report's final value from the start; a variable's LookAhead is named as not supported) |
// | TppSubReport (child TppChildReport) | DataPipeline(Name), mmLeft (the child's left), PrintBehavior pbChild (others are named): the child's detail prints once per row of that pipeline as it is when the subreport prints |
// | TppBarCode, TppDBBarCode | BarColor, BarCodeType (bcCode128, bcCode39, bcCode93, bcCodabar, bcEAN_13, bcEAN_8, bcInt2of5, bcUPC_A, bcUPC_E, bcPostNet, bcMSI, bcGS1_128, bcCode11, bcQRCode, bcPDF417, bcDataMatrix), Data, DataField, PrintHumanReadable, mmBarWidth (narrowest bar; else the symbol fills its box), WideBarRatio (Code 39, 2 of 5, Codabar, Code 11, MSI), Alignment (of the symbol in its box) |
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
// Summary, ColumnHeader, ColumnFooter, GroupHeaderBand1 ...), <component>OnPrint, <component>OnGetText(var Text: String),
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

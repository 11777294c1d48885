#pragma once
// The template model: what a report template (a component stream of the report classes) says
// about paper, bands, groups and components, in thousandths of a millimetre. Built by
// LoadTemplate (loader.cpp); read by the generator. No Qt here.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jw::report {

// Distances are thousandths of a millimetre, as the stream's mm properties.
using Mm = std::int64_t;

// Colours as 0xRRGGBB.
using Rgb = std::uint32_t;

// The platform's colour numbers are $00BBGGRR: swapping red and blue goes either way.
constexpr std::uint32_t SwapRB(std::uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

struct NamedColor {
    const char* name;
    Rgb color;
};
// The platform's colour names clBlack..clWhite.
inline constexpr NamedColor kNamedColors[] = {
    {"clBlack", 0x000000},  {"clMaroon", 0x800000}, {"clGreen", 0x008000}, {"clOlive", 0x808000},
    {"clNavy", 0x000080},   {"clPurple", 0x800080}, {"clTeal", 0x008080},  {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0xFF0000},    {"clLime", 0x00FF00},  {"clYellow", 0xFFFF00},
    {"clBlue", 0x0000FF},   {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF}, {"clWhite", 0xFFFFFF},
};

struct FontSpec {
    std::string name = "Arial";
    double size = 10;  // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    Rgb color = 0x000000;
    bool operator==(const FontSpec&) const = default;
};

enum class Align { Left, Center, Right, Justify };

enum class Orientation { Portrait, Landscape };

struct PrinterSetup {
    std::string paperName = "A4";
    Mm paperWidth = 210079;   // as set up (portrait sizes; Landscape swaps them on the page)
    Mm paperHeight = 296863;
    Orientation orientation = Orientation::Portrait;
    Mm marginLeft = 6350, marginTop = 6350, marginRight = 6350, marginBottom = 6350;
    std::string documentName = "Report";
    // The page as printed (orientation applied).
    Mm pageWidth() const { return orientation == Orientation::Landscape ? paperHeight : paperWidth; }
    Mm pageHeight() const { return orientation == Orientation::Landscape ? paperWidth : paperHeight; }
};

enum class ComponentKind {
    Label, DBText, Memo, DBMemo, Line, Shape, Image, DBImage, SystemVariable, Variable, DBCalc,
    Region, SubReport, BarCode, DBBarCode,
};

enum class LinePosition { Top, Bottom, Left, Right };
enum class ShapeType { Rectangle, RoundRect, Ellipse, Circle, Square, RoundSquare };
enum class SysVarType { PageNo, PageNoDesc, PageCount, PageSet, PrintDateTime, Date, Time, DateTime };
enum class CalcType { Sum, Count, Minimum, Maximum, Average };

struct ReportModel;

struct Component {
    ComponentKind kind = ComponentKind::Label;
    std::string className;  // TppLabel ...
    std::string name;       // component name (ppLabel1)
    std::string userName;   // name report code uses (Label1); the name without "pp" when absent

    Mm left = 0, top = 0, width = 0, height = 0;  // relative to the band (or the region's band)
    FontSpec font;
    Align align = Align::Left;
    bool transparent = false;
    Rgb color = 0xFFFFFF;  // background when not transparent
    bool visible = true;
    bool autoSize = false;
    bool wordWrap = false;
    bool charWrap = false;          // wraps at characters, not words
    Mm leading = 0;                 // extra space between the lines of a wrapped text
    bool stretch = false;           // memos, regions, subreports grow with their content
    bool stretchWithParent = false;
    bool shiftWithParent = false;
    std::string shiftRelativeTo;    // component name (either name) below which this one moves

    // Texts.
    std::string caption;                 // label, system variable's own text
    std::vector<std::string> lines;      // memo
    std::string pipeline;                // DB components: pipeline user name ("" = report's)
    std::string field;
    std::string displayFormat;
    bool blankWhenZero = false;

    // Line and shape.
    LinePosition linePosition = LinePosition::Top;
    double penWidth = 1;   // points; lines: Weight
    Rgb penColor = 0x000000;
    bool penClear = false;
    ShapeType shapeType = ShapeType::Rectangle;
    Rgb brushColor = 0xFFFFFF;
    bool brushClear = false;

    // Image.
    std::string picture;    // encoded image bytes (PNG, JPEG, BMP) from the stream
    bool stretchImage = false;
    bool center = false;
    bool maintainAspect = true;

    // System variable, variable, DB calc.
    SysVarType varType = SysVarType::PageNo;
    std::string dataType;   // variable: dtString, dtInteger, dtDouble, dtDate ...
    CalcType calcType = CalcType::Sum;
    std::string resetGroup; // group (either name) whose start resets the value; "" = the report

    // Barcode.
    std::string barcodeType;  // bcCode128, bcCode39, bcEAN_13, bcQRCode ...
    std::string data;         // TppBarCode's fixed data
    bool printHumanReadable = true;

    // Region: components inside; subreport: the child report.
    std::vector<Component> children;
    std::shared_ptr<ReportModel> child;

    // Either name, case-insensitive.
    bool hasName(std::string_view n) const;
};

enum class BandKind { Title, Header, Detail, Footer, Summary, GroupHeader, GroupFooter };

struct Band {
    BandKind kind = BandKind::Detail;
    std::string name, userName;
    Mm height = 0;
    bool visible = true;
    bool staticHeight = false;      // PrintHeight = phStatic: never grows
    bool newPage = false;           // title / summary on a page of their own
    bool printOnFirstPage = true;   // header, footer
    bool printOnLastPage = true;    // footer
    std::vector<Component> components;
    bool hasName(std::string_view n) const;
};

struct Group {
    std::string name, userName;
    std::string pipeline;   // "" = the report's
    std::string breakName;  // the field whose change starts a new group
    bool newPage = false;
    bool reprintOnSubsequentPage = false;
    bool resetPageNo = false;
    std::unique_ptr<Band> header, footer;
    bool hasName(std::string_view n) const;
};

// A routine of the code module that the designer bound to an object's event.
struct CodeHandler {
    std::string program;    // the routine's name (ProgramName)
    std::string component;  // the object's name (ComponentName): a component, a band, the report
    std::string event;      // OnCalc, OnGetText, OnPrint, BeforePrint, AfterPrint ...
};

struct ReportModel {
    std::string name;         // component name of the report object
    std::string className;    // TppReport or TppChildReport
    PrinterSetup printer;
    std::string pipeline;     // user name of the report's main pipeline ("" = none: one pass)
    std::string units = "utInches";  // what Left/Top/Width/Height mean to report code
    std::unique_ptr<Band> title, header, detail, footer, summary;
    std::vector<Group> groups;
    // Source of the code module (declarations and event handlers), "" when none.
    std::string code;
    // Handlers bound by the designer (the code module's stored program); their routines are in
    // code. Handlers not listed here are found by their names (report.h).
    std::vector<CodeHandler> handlers;
};

// Everything a template load says: the model and the unknown properties it named.
struct Template {
    std::shared_ptr<ReportModel> report;
    std::vector<std::string> unknownProperties;  // "TppLabel.Foo", each once
};

}  // namespace jw::report

namespace jw::report {
// A deep copy: generation works on its own copy, which report code may change.
std::shared_ptr<ReportModel> CloneModel(const ReportModel& m);
}  // namespace jw::report

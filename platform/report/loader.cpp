/*
 * Turns a parsed report-template object tree into a ReportModel, checking it on the way.
 * LoadTemplateStream parses bytes into dfm objects, and LoadTemplate checks the root class and
 * hands it to a Loader, whose ReadReport walks bands, groups, components, subreports and code
 * modules depth first. Each property is matched by name through SameText. Properties that do not
 * change printing are dropped; those built only at their default are named when set otherwise; any
 * other unknown property is named once in Template::unknownProperties and on the warning stream,
 * while unknown classes and malformed values throw ReportError. Once the whole tree is read,
 * CheckPaper and Bounds reject sizes beyond the paper, and only then are stored event handlers
 * bound, because a handler may name a component of any subreport.
 */
#include "platform/report/loader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <functional>
#include <set>

#include "platform/core/codec.h"
#include "platform/core/strings.h"

namespace jw::report {

namespace {

using dfm::ValueKind;

// Properties that do not change what prints: designer, printer-driver, archive, export and
// preview settings. Whole names, or prefixes ending in '.'.
const char* const kIgnored[] = {
    "DesignLayer", "LayerName", "BandType", "GroupNumber", "Tag", "Version", "AutoStop",
    "mmMinHeight", "ParentDataPipeline", "ParentPrinterSetup", "SaveOrder", "Save",
    "SaveLength", "SaveAlign", "SavePrinterSetup", "Font.Charset", "Font.Pitch", "Font.Quality",
    "Anchors", "AllowPrintToFile", "ArchiveFileName", "DeviceType",
    "DefaultFileDeviceType", "TextFileName", "TextFileType", "LanguageID", "OpenFile",
    "CachePages", "ModalPreview", "ShowPrintDialog", "ShowCancelDialog", "ShowAutoSearchDialog",
    "Icon", "NoDataBehaviors", "PassSetting", "IniStorageType", "IniStorageName", "Collation",
    "NewFile", "OutlineText", "DesignState", "Index",
    "LayerType", "PreviewFormSettings",
    "ResetGroupType", "AutoEncode",
    "CalcOrder", "NoDataMessage",
    "ExpandAll",
    "ParentFooter", "ParentHeader", "AutoDisplay", "DirectDraw", "GraphicType",
    "RTFSettings",
    "AutoSearchSettings", "EmailSettings", "OutlineSettings", "PDFSettings", "TextSearchSettings",
    "ThumbnailSettings", "XLSSettings", "CloudDriveSettings", "Template",
    "TabStopPositions",
    "KeepTogetherMode", "Units", "UserName",
};
// Matched with StartsText, so every property whose name begins with one of these is dropped. For
// bands, the Background ones are first offered to BackgroundProp, so only the brush settings it
// does not read end up dropped here.
const char* const kIgnoredPrefixes[] = {
    "Background.", "Background1.", "Background2.", "EmailSettings.", "OutlineSettings.",
    "PDFSettings.", "PreviewFormSettings.", "RTFSettings.", "TextSearchSettings.",
    "ThumbnailSettings.", "XLSSettings.", "CloudDriveSettings.", "Template.", "GroupFileSettings.",
    "AutoSearchSettings.", "PrinterSetup.",
};

// Properties whose stored default is all the engine builds: any other value changes what
// prints and is named as not supported.
const std::pair<const char*, const char*> kBuiltOnlyAsDefault[] = {
    {"mmBottomOffset", "0"}, {"BottomOffset", "0"}, {"mmOverFlowOffset", "0"}, {"OverFlowOffset", "0"},
    {"mmStopPosition", "0"}, {"mmPrintPosition", "0"}, {"PrintPosition", "0"}, {"mmNewColumnThreshold", "0"},
    {"ReprintOnOverFlow", "False"}, {"SuppressRepeatedValues", "False"}, {"LookAhead", "False"},
    {"TraverseAllData", "False"}, {"HeaderForOrphanedFooter", "True"}, {"BreakType", "btDataField"},
    {"ColumnTraversal", "ctTopToBottom"}, {"ReprintOnSubsequentColumn", "False"}, {"PrintBehavior", "pbChild"},
    {"Transparency", "0"}, {"AddOnCode", ""}, {"MailMerge", "False"}, {"Pen.Mode", "pmCopy"},
};

// True when the property is one of those; named tells whether its value is not the default.
bool DefaultOnly(std::string_view name, const dfm::Value& v, bool& named) {
    // A "0" default is compared as a number, read with 1 when the value is not numeric so that
    // such a value counts as changed; the other defaults are compared as text. Example:
    // Transparency = 50 gives named = true, while ReprintOnOverFlow = False matches its default
    // and stays silent.
    for (auto& [n, def] : kBuiltOnlyAsDefault) {
        if (!SameText(n, name)) continue;
        named = SameText(def, "0") ? v.toDouble(1) != 0 : !SameText(v.toText(), def);
        return true;
    }
    return false;
}

// Reached through Skip only for properties that the readers' else-if chains did not consume first,
// which is why UserName and Units can sit in kIgnored and still be read by ReadComponent,
// ReadBand, ReadGroup and ReadReport.
bool IsIgnored(std::string_view name) {
    for (const char* n : kIgnored)
        if (SameText(n, name)) return true;
    for (const char* p : kIgnoredPrefixes)
        if (StartsText(p, name)) return true;
    return false;
}

// Colours of the platform: clBlack..clWhite and $00BBGGRR numbers.
Rgb ColorOf(const dfm::Value& v, Rgb def) {
    // Integer values are platform colour numbers; text values are names looked up in kNamedColors
    // first, then in the extra table, falling back to def for any unknown name.
    if (v.kind == ValueKind::Int) {
        auto n = std::uint32_t(v.intValue);
        if (n & 0xFF000000u) return def;  // system colours
        // SwapRB reorders the $00BBGGRR number for Rgb.
        return SwapRB(n);
    }
    // Names a template may carry beyond the plain colours, as a report draws them.
    static const std::pair<const char*, Rgb> extra[] = {
        {"clWindow", 0xFFFFFF}, {"clWindowText", 0x000000}, {"clBtnFace", 0xF0F0F0},
        {"clNone", 0xFFFFFF}, {"clDefault", 0xFFFFFF},
    };
    for (auto& [n, c] : kNamedColors)
        if (SameText(v.text, n)) return c;
    for (auto& [n, c] : extra)
        if (SameText(v.text, n)) return c;
    return def;
}

// Any style not in the table, including an empty or misspelt one, draws solid.
PenStyle PenStyleOf(const dfm::Value& v) {
    static const std::pair<const char*, PenStyle> styles[] = {
        {"psSolid", PenStyle::Solid}, {"psDash", PenStyle::Dash}, {"psDot", PenStyle::Dot},
        {"psDashDot", PenStyle::DashDot}, {"psDashDotDot", PenStyle::DashDotDot}, {"psClear", PenStyle::Clear},
        {"psInsideFrame", PenStyle::InsideFrame},
    };
    for (auto& [n, st] : styles)
        if (SameText(v.toText(), n)) return st;
    return PenStyle::Solid;
}

// Drops a leading "pp" only when a capital letter follows it: "ppLabel1" gives "Label1", while
// "pplabel" and "pp" are kept whole. The result is the default user name that hasName and
// BindPending match on.
std::string DefaultUserName(const std::string& name) {
    if (name.size() > 2 && name[0] == 'p' && name[1] == 'p' && std::isupper((unsigned char)name[2]))
        return name.substr(2);
    return name;
}

// TPicture's stored data: a short class name, for some classes a 4-byte size, then the file.
std::string PictureBytes(const std::string& raw) {
    // The first byte is the class name's length n; the data counts as class-prefixed only when n
    // is above 1, the name starts with 'T' and bytes remain after it, otherwise raw is returned
    // untouched.
    if (raw.size() > 2) {
        std::size_t n = (unsigned char)raw[0];
        if (n > 1 && n + 1 < raw.size() && raw[1] == 'T') {
            // Skips the length byte and the n bytes of the name.
            std::string rest = raw.substr(n + 1);
            if (rest.size() >= 4) {
                // A little-endian 32-bit count is dropped only when it equals exactly the bytes
                // after it: with 104 bytes left and a stored count of 100, the last 100 are
                // returned; any other first four bytes are taken as the start of the file itself.
                std::uint32_t sz = std::uint32_t((unsigned char)rest[0]) | std::uint32_t((unsigned char)rest[1]) << 8 |
                                   std::uint32_t((unsigned char)rest[2]) << 16 | std::uint32_t((unsigned char)rest[3]) << 24;
                if (sz == rest.size() - 4) return rest.substr(4);
            }
            return rest;
        }
    }
    return raw;
}

// Upper bound for a report's Columns, enforced in ReadReport.
constexpr std::int64_t kMaxColumns = 100;
// Paper up to 10 m (banner rolls); anything larger is a damaged or hostile template.
constexpr Mm kMaxPaper = 10'000'000;
// Line weights and font sizes in points; Bounds refuses anything outside 0 to 1000.
constexpr double kMaxPenPoints = 1000;
constexpr double kMaxFontPoints = 1000;

// Sizes and positions a template may give, against its paper: anything beyond is a load error,
// so that no layout arithmetic can overflow and no page loop can run without bound.
struct Bounds {
    // limit is the larger paper side. LoadTemplate builds it only after CheckPaper has bounded
    // both sides, so it is positive and at most kMaxPaper.
    Mm pageWidth, pageHeight, limit;

    [[noreturn]] static void Fail(const std::string& owner, const char* setting, Mm value, const std::string& why) {
        throw ReportError("Report template: " + owner + "." + setting + " = " + std::to_string(value) + " " + why);
    }
    // Positions may be negative but stay within one limit either side of zero: with paper 200000
    // by 300000, a top of -300000 passes and -300001 fails.
    void Position(const std::string& owner, const char* setting, Mm v) const {
        if (v < -limit || v > limit) Fail(owner, setting, v, "lies beyond the paper");
    }
    // Sizes run from 0 to limit, both included.
    void Size(const std::string& owner, const char* setting, Mm v) const {
        if (v < 0) Fail(owner, setting, v, "is negative");
        if (v > limit) Fail(owner, setting, v, "is larger than the paper");
    }
    static void Pen(const std::string& owner, const char* setting, double pt) {
        // Written as a negated range so that NaN, which fails every comparison, is refused as
        // well.
        if (!(pt >= 0 && pt <= kMaxPenPoints))
            throw ReportError("Report template: " + owner + "." + setting + " = " + std::to_string(pt) +
                              " is not a line weight (0 to 1000 points)");
    }

    // Checks a component, then its region children and the whole child report of a subreport, so
    // every nested level is bounded against the main report's paper.
    void Component(const jw::report::Component& c) const {
        Position(c.name, "mmLeft", c.left);
        Position(c.name, "mmTop", c.top);
        Size(c.name, "mmWidth", c.width);
        Size(c.name, "mmHeight", c.height);
        Size(c.name, "mmBarWidth", c.barWidth);
        // A line's Weight is stored in penWidth by ReadComponent, so the message names the setting
        // the template used.
        Pen(c.name, c.kind == ComponentKind::Line ? "Weight" : "Pen.Width", c.penWidth);
        Pen(c.name, "Border.Weight", c.border.weight);
        // Same negated form as Pen, so a NaN font size is refused too.
        if (!(c.font.size >= 0 && c.font.size <= kMaxFontPoints))
            throw ReportError("Report template: " + c.name + ".Font.Size = " + std::to_string(c.font.size) +
                              " is not a font size (0 to 1000 points)");
        for (const auto& ch : c.children) Component(ch);
        if (c.child) Report(*c.child);
    }
    void Band(const jw::report::Band* b) const {
        if (!b) return;
        Size(b->name, "mmHeight", b->height);
        for (const auto& c : b->components) Component(c);
    }
    // Every band slot may be empty; Band returns at once on null.
    void Report(const ReportModel& r) const {
        for (const auto* b : {r.title.get(), r.header.get(), r.detail.get(), r.footer.get(), r.summary.get(),
                              r.columnHeader.get(), r.columnFooter.get()})
            Band(b);
        for (const auto& g : r.groups) {
            Band(g.header.get());
            Band(g.footer.get());
        }
        Size(r.name, "mmColumnWidth", r.columnWidth);
        // -1 is left unchecked: ReadReport compares against it as the spacing not given.
        if (r.columnSpacing != -1) Size(r.name, "mmColumnSpacing", r.columnSpacing);
        for (Mm x : r.columnPositions) Position(r.name, "ColumnPositions", x);
    }
};

// The paper of the main report: positive sizes within reach, a printable area that is not empty.
void CheckPaper(const ReportModel& r) {
    // Runs only on the root report, from LoadTemplate, before Bounds.
    const auto& ps = r.printer;
    auto size = [&](const char* setting, Mm v) {
        if (v <= 0 || v > kMaxPaper)
            Bounds::Fail(r.name, setting, v, "is not a paper size (1 to " + std::to_string(kMaxPaper) + ")");
    };
    size("PrinterSetup.mmPaperWidth", ps.paperWidth);
    size("PrinterSetup.mmPaperHeight", ps.paperHeight);
    for (auto [setting, v] : {std::pair{"PrinterSetup.mmMarginLeft", ps.marginLeft}, {"PrinterSetup.mmMarginTop", ps.marginTop},
                              {"PrinterSetup.mmMarginRight", ps.marginRight}, {"PrinterSetup.mmMarginBottom", ps.marginBottom}})
        if (v < 0 || v > kMaxPaper) Bounds::Fail(r.name, setting, v, "is not a margin");
    // pageHeight and pageWidth follow the orientation, so each message names the paper setting
    // behind the failing side: in landscape the printable height comes from mmPaperWidth.
    const bool land = ps.orientation == Orientation::Landscape;
    // Example: a page height of 297000 with margins of 10000 at the top and 290000 at the bottom
    // leaves -3000, and the load stops here.
    if (ps.pageHeight() - ps.marginTop - ps.marginBottom <= 0)
        throw ReportError("Report template: the printable height of " + r.name + " is not positive (PrinterSetup." +
                          std::string(land ? "mmPaperWidth" : "mmPaperHeight") + " = " + std::to_string(ps.pageHeight()) +
                          ", mmMarginTop = " + std::to_string(ps.marginTop) + ", mmMarginBottom = " +
                          std::to_string(ps.marginBottom) + ")");
    if (ps.pageWidth() - ps.marginLeft - ps.marginRight <= 0)
        throw ReportError("Report template: the printable width of " + r.name + " is not positive (PrinterSetup." +
                          std::string(land ? "mmPaperHeight" : "mmPaperWidth") + " = " + std::to_string(ps.pageWidth()) +
                          ", mmMarginLeft = " + std::to_string(ps.marginLeft) + ", mmMarginRight = " +
                          std::to_string(ps.marginRight) + ")");
}

// State of one load: pipelines resolves pipeline names, warn may be null, out gathers the model
// and the named properties, and named holds the upper-cased "Class.Property" keys already
// reported.
struct Loader {
    const PipelineSet& pipelines;
    std::ostream* warn;
    Template out;
    std::set<std::string> named;

    void Unknown(const dfm::Object& o, const dfm::Property& p) {
        std::string key = o.className + "." + p.name;
        // Upper-cased so that two spellings of one key, or many objects of one class, give a
        // single entry and a single warning per load.
        if (!named.insert(UpperCase(key)).second) return;
        out.unknownProperties.push_back(key);
        if (warn) *warn << "report template: property " << key << " is not supported and was ignored\n";
    }

    // Read and dropped without a word, or named when it carries a value the engine does not build.
    bool Skip(const dfm::Object& o, const dfm::Property& p) {
        // Every default-only property returns true here, so it never reaches the caller's final
        // Unknown; only a non-default value is named, through DefaultOnly.
        bool named = false;
        if (DefaultOnly(p.name, p.value, named)) {
            if (named) Unknown(o, p);
            return true;
        }
        return IsIgnored(p.name);
    }

    // DataPipelineName is preferred to DataPipeline, and when it finds nothing DataPipeline is
    // tried as well. With neither set, the object takes the inherited pipeline; a name that finds
    // no pipeline throws.
    std::string PipelineName(const dfm::Object& o, const std::string& inherited) {
        std::string ident, user;
        if (auto v = o.value("DataPipeline")) ident = v->toText();
        if (auto v = o.value("DataPipelineName")) user = v->toText();
        std::string name = !user.empty() ? user : ident;
        if (name.empty()) return inherited;
        const Pipeline* p = pipelines.Find(name);
        if (!p && !ident.empty()) p = pipelines.Find(ident);
        if (!p) throw ReportError("Report template: pipeline " + name + " (used by " + o.name + ") does not exist");
        // The pipeline's own Name() is kept, so the model holds one spelling whatever the template
        // wrote.
        return p->Name();
    }

    bool FontProp(const dfm::Property& p, FontSpec& f) {
        const auto& v = p.value;
        // A negative Font.Height becomes points as -h * 72 / 96: -16 gives 12. Zero or positive
        // heights leave the size unchanged, and when both Size and Height appear the later one
        // wins.
        if (SameText(p.name, "Font.Name")) f.name = v.toText();
        else if (SameText(p.name, "Font.Size")) f.size = v.toDouble(10);
        else if (SameText(p.name, "Font.Height")) { double h = v.toDouble(0); if (h < 0) f.size = -h * 72.0 / 96.0; }
        else if (SameText(p.name, "Font.Color")) f.color = ColorOf(v, 0);
        else if (SameText(p.name, "Font.Style")) {
            // Font.Style sets all four flags at once, so a style without fsBold clears bold.
            f.bold = v.setContains("fsBold");
            f.italic = v.setContains("fsItalic");
            f.underline = v.setContains("fsUnderline");
            f.strikeOut = v.setContains("fsStrikeOut");
        } else return false;
        return true;
    }

    // An unknown class sets ok to false and returns Label only as a placeholder; ReadComponent
    // throws on it.
    static ComponentKind KindOf(std::string_view cls, bool& ok) {
        static const std::pair<const char*, ComponentKind> kinds[] = {
            {"TppLabel", ComponentKind::Label},       {"TppDBText", ComponentKind::DBText},
            {"TppMemo", ComponentKind::Memo},         {"TppDBMemo", ComponentKind::DBMemo},
            {"TppLine", ComponentKind::Line},         {"TppShape", ComponentKind::Shape},
            {"TppImage", ComponentKind::Image},       {"TppDBImage", ComponentKind::DBImage},
            {"TppSystemVariable", ComponentKind::SystemVariable}, {"TppVariable", ComponentKind::Variable},
            {"TppDBCalc", ComponentKind::DBCalc},     {"TppRegion", ComponentKind::Region},
            {"TppSubReport", ComponentKind::SubReport}, {"TppBarCode", ComponentKind::BarCode},
            {"TppDBBarCode", ComponentKind::DBBarCode}, {"TppRichText", ComponentKind::RichText},
            {"TppDBRichText", ComponentKind::DBRichText},
        };
        for (auto& [n, k] : kinds)
            if (SameText(cls, n)) { ok = true; return k; }
        ok = false;
        return ComponentKind::Label;
    }

    // A variable's CalcType or ResetType; a value the engine does not know is named and taken
    // as record by record (calculation) or never (reset).
    VarEvent VarEventOf(const dfm::Object& o, const dfm::Property& p) {
        // veDataPipelineTraversal is read as the same Traversal event as veTraversal.
        static const std::pair<const char*, VarEvent> events[] = {
            {"veTraversal", VarEvent::Traversal}, {"veDataPipelineTraversal", VarEvent::Traversal},
            {"veGroupStart", VarEvent::GroupStart}, {"veGroupEnd", VarEvent::GroupEnd},
            {"vePageStart", VarEvent::PageStart}, {"vePageEnd", VarEvent::PageEnd},
            {"veReportStart", VarEvent::ReportStart}, {"veReportEnd", VarEvent::ReportEnd},
        };
        for (auto& [n, e] : events)
            if (SameText(p.value.toText(), n)) return e;
        Unknown(o, p);
        // p.name tells which of the two properties was being read, and so which fallback applies.
        return SameText(p.name, "CalcType") ? VarEvent::Traversal : VarEvent::ReportStart;
    }

    [[noreturn]] void UnknownClass(const dfm::Object& o) {
        throw ReportError("Report template: class " + o.className + " (" + o.name + ") is not supported");
    }

    // Properties are read in stream order through one else-if chain where the first match wins;
    // kind-limited names such as LookAhead on a DBCalc or SuppressRepeatedValues on a DBText are
    // read here, while on other kinds they fall through to Skip as default-only settings.
    Component ReadComponent(const dfm::Object& o, const std::string& reportPipeline) {
        bool ok = false;
        Component c;
        c.kind = KindOf(o.className, ok);
        if (!ok) UnknownClass(o);
        c.className = o.className;
        c.name = o.name;
        c.userName = DefaultUserName(o.name);
        bool isDb = c.kind == ComponentKind::DBText || c.kind == ComponentKind::DBMemo ||
                    c.kind == ComponentKind::DBImage || c.kind == ComponentKind::DBCalc ||
                    c.kind == ComponentKind::DBBarCode || c.kind == ComponentKind::DBRichText;
        std::string resetComponent;
        // Memo and rich-text kinds start word-wrapped; a WordWrap property in the stream can still
        // turn it off.
        if (c.kind == ComponentKind::Memo || c.kind == ComponentKind::DBMemo || c.kind == ComponentKind::RichText ||
            c.kind == ComponentKind::DBRichText)
            c.wordWrap = true;
        for (const auto& p : o.props) {
            const auto& v = p.value;
            const std::string& n = p.name;
            if (SameText(n, "mmLeft")) c.left = v.toInt();
            else if (SameText(n, "mmTop")) c.top = v.toInt();
            else if (SameText(n, "mmWidth")) c.width = v.toInt();
            else if (SameText(n, "mmHeight")) c.height = v.toInt();
            else if (SameText(n, "UserName")) c.userName = v.toText();
            else if (FontProp(p, c.font)) {}
            else if (SameText(n, "TextAlignment") || SameText(n, "Alignment")) {
                std::string a = v.toText();
                // Unrecognised alignments give Left; alignGiven records that the template set one
                // at all.
                c.align = SameText(a, "taCentered") || SameText(a, "taCenter") ? Align::Center
                        : SameText(a, "taRightJustified") ? Align::Right
                        : SameText(a, "taFullJustified") ? Align::Justify : Align::Left;
                c.alignGiven = true;
            }
            else if (SameText(n, "Transparent")) c.transparent = v.boolValue;
            else if (SameText(n, "Color")) c.color = ColorOf(v, 0xFFFFFF);
            else if (SameText(n, "Visible")) c.visible = v.boolValue;
            else if (SameText(n, "AutoSize")) c.autoSize = v.boolValue;
            else if (SameText(n, "WordWrap")) c.wordWrap = v.boolValue;
            else if (SameText(n, "CharWrap")) c.charWrap = v.boolValue;
            else if (SameText(n, "mmLeading") || SameText(n, "Leading")) c.leading = std::max<Mm>(0, v.toInt());
            else if (SameText(n, "Stretch")) {
                // The same Stretch property sets stretchImage for images and stretch for every
                // other kind.
                if (c.kind == ComponentKind::Image || c.kind == ComponentKind::DBImage) c.stretchImage = v.boolValue;
                else c.stretch = v.boolValue;
            }
            else if (SameText(n, "StretchWithParent")) c.stretchWithParent = v.boolValue;
            else if (SameText(n, "ParentWidth")) c.parentWidth = v.boolValue;
            else if (SameText(n, "ParentHeight")) c.parentHeight = v.boolValue;
            // A region is part of its band, and a band that fits a page always prints whole.
            else if (SameText(n, "KeepTogether") && c.kind == ComponentKind::Region) {}
            else if (SameText(n, "ShiftWithParent")) c.shiftWithParent = v.boolValue;
            else if (SameText(n, "ShiftRelativeTo")) c.shiftRelativeTo = v.toText();
            else if (SameText(n, "Caption")) c.caption = v.toText();
            else if (SameText(n, "RichText") || SameText(n, "RichText.Strings"))
                c.caption = v.kind == ValueKind::Binary ? v.text : JoinStrings(v.toStrings(), "\r\n");
            else if (SameText(n, "Lines.Strings") || SameText(n, "Lines")) c.lines = v.toStrings();
            else if (SameText(n, "DataPipeline") || SameText(n, "DataPipelineName")) {}
            else if (SameText(n, "DataField")) c.field = v.toText();
            else if (SameText(n, "DisplayFormat")) c.displayFormat = v.toText();
            else if (SameText(n, "BlankWhenZero")) c.blankWhenZero = v.boolValue;
            else if (SameText(n, "SuppressRepeatedValues") && c.kind == ComponentKind::DBText) c.suppressRepeated = v.boolValue;
            else if (SameText(n, "ReprintOnSubsequent") && c.kind == ComponentKind::DBText) c.reprintOnSubsequent = v.boolValue;
            else if (SameText(n, "Pen.Color")) c.penColor = ColorOf(v, 0);
            else if (SameText(n, "Pen.Width")) c.penWidth = v.toDouble(1);
            else if (SameText(n, "Pen.Style")) {
                c.penStyle = PenStyleOf(v);
                // penClear is true exactly when the style is psClear.
                c.penClear = c.penStyle == PenStyle::Clear;
            }
            else if (SameText(n, "Style") && c.kind == ComponentKind::Line)
                c.lineStyle = SameText(v.toText(), "lsDouble") ? LineStyle::Double : LineStyle::Single;
            else if (SameText(n, "Border.Visible")) c.border.visible = v.boolValue;
            else if (SameText(n, "Border.BorderPositions")) {
                c.border.left = v.setContains("bpLeft");
                c.border.top = v.setContains("bpTop");
                c.border.right = v.setContains("bpRight");
                c.border.bottom = v.setContains("bpBottom");
            }
            else if (SameText(n, "Border.Color")) c.border.color = ColorOf(v, 0);
            else if (SameText(n, "Border.Weight")) c.border.weight = v.toDouble(1);
            else if (SameText(n, "Border.Style")) c.border.style = PenStyleOf(v);
            else if (SameText(n, "Brush.Color")) c.brushColor = ColorOf(v, 0xFFFFFF);
            else if (SameText(n, "Brush.Style")) c.brushClear = SameText(v.toText(), "bsClear");
            else if (SameText(n, "Weight")) c.penWidth = v.toDouble(1);
            else if (SameText(n, "Position")) {
                std::string s = v.toText();
                // Any other Position gives Top.
                c.linePosition = SameText(s, "lpBottom") ? LinePosition::Bottom
                               : SameText(s, "lpLeft") ? LinePosition::Left
                               : SameText(s, "lpRight") ? LinePosition::Right : LinePosition::Top;
            }
            else if (SameText(n, "Shape")) {
                std::string s = v.toText();
                // Any other Shape gives Rectangle.
                c.shapeType = SameText(s, "stRoundRect") ? ShapeType::RoundRect
                            : SameText(s, "stEllipse") ? ShapeType::Ellipse
                            : SameText(s, "stCircle") ? ShapeType::Circle
                            : SameText(s, "stSquare") ? ShapeType::Square
                            : SameText(s, "stRoundSquare") ? ShapeType::RoundSquare : ShapeType::Rectangle;
            }
            else if (SameText(n, "Picture.Data")) c.picture = PictureBytes(v.text);
            else if (SameText(n, "Center")) {
                // Center sets both axes at once; an AlignHorizontal or AlignVertical later in the
                // stream overrides one of them.
                c.imageAlign = v.boolValue ? Align::Center : Align::Left;
                c.imageVAlign = v.boolValue ? VAlign::Center : VAlign::Top;
            }
            else if (SameText(n, "AlignHorizontal")) {
                std::string a = v.toText();
                c.imageAlign = SameText(a, "ahCenter") ? Align::Center : SameText(a, "ahRight") ? Align::Right : Align::Left;
            }
            else if (SameText(n, "AlignVertical")) {
                std::string a = v.toText();
                c.imageVAlign = SameText(a, "avCenter") ? VAlign::Center : SameText(a, "avBottom") ? VAlign::Bottom : VAlign::Top;
            }
            else if (SameText(n, "MaintainAspectRatio")) c.maintainAspect = v.boolValue;
            else if (SameText(n, "VarType")) {
                // vtPageSetDesc is read as PageSet, the same as vtPageSet; a type not in the table
                // stops the load.
                static const std::pair<const char*, SysVarType> vt[] = {
                    {"vtPageNo", SysVarType::PageNo}, {"vtPageNoDesc", SysVarType::PageNoDesc},
                    {"vtPageCount", SysVarType::PageCount}, {"vtPageSet", SysVarType::PageSet},
                    {"vtPageSetDesc", SysVarType::PageSet}, {"vtPrintDateTime", SysVarType::PrintDateTime},
                    {"vtDate", SysVarType::Date}, {"vtTime", SysVarType::Time}, {"vtDateTime", SysVarType::DateTime},
                };
                bool found = false;
                for (auto& [name, t] : vt)
                    if (SameText(v.toText(), name)) { c.varType = t; found = true; }
                if (!found) throw ReportError("Report template: system variable type " + v.toText() + " (" + o.name + ") is not supported");
            }
            else if (SameText(n, "DataType")) c.dataType = v.toText();
            else if (SameText(n, "DBCalcType")) {
                std::string s = v.toText();
                // Any DBCalcType not listed here gives Sum.
                c.calcType = SameText(s, "dcCount") ? CalcType::Count
                           : SameText(s, "dcMinimum") ? CalcType::Minimum
                           : SameText(s, "dcMaximum") ? CalcType::Maximum
                           : SameText(s, "dcAverage") ? CalcType::Average : CalcType::Sum;
            }
            else if (SameText(n, "ResetGroup")) c.resetGroup = v.toText();
            else if (SameText(n, "LookAhead") && c.kind == ComponentKind::DBCalc) c.lookAhead = v.boolValue;
            else if (SameText(n, "CalcType") && c.kind == ComponentKind::Variable) c.calcOn = VarEventOf(o, p);
            else if (SameText(n, "CalcComponent") && c.kind == ComponentKind::Variable) c.calcComponent = v.toText();
            else if (SameText(n, "ResetType") && c.kind == ComponentKind::Variable) c.resetOn = VarEventOf(o, p);
            else if (SameText(n, "ResetComponent") && c.kind == ComponentKind::Variable) resetComponent = v.toText();
            else if (SameText(n, "BarCodeType")) c.barcodeType = v.toText();
            else if (SameText(n, "Data")) c.data = v.toText();
            else if (SameText(n, "PrintHumanReadable")) c.printHumanReadable = v.boolValue;
            else if (SameText(n, "BarColor")) c.penColor = ColorOf(v, 0);
            else if (SameText(n, "mmBarWidth")) c.barWidth = v.toInt();
            else if (SameText(n, "WideBarRatio")) c.wideBarRatio = v.toDouble(0);
            else if (Skip(o, p)) {}
            else Unknown(o, p);
        }
        // ResetComponent counts only for group resets, where it overrides ResetGroup. A ResetGroup
        // with resetOn still ReportStart becomes a reset at that group's start: ResetGroup
        // "Group1" with no ResetType gives GroupStart on Group1. Any other reset event drops the
        // group, so vePageStart with a ResetGroup keeps only the page reset.
        if (c.resetOn == VarEvent::GroupStart || c.resetOn == VarEvent::GroupEnd) {
            if (!resetComponent.empty()) c.resetGroup = resetComponent;
        } else if (!c.resetGroup.empty() && c.resetOn == VarEvent::ReportStart) {
            c.resetOn = VarEvent::GroupStart;
        } else if (c.resetOn != VarEvent::ReportStart) {
            c.resetGroup.clear();
        }
        // DB components and subreports take the pipeline they name or, lacking one, their
        // report's.
        if (isDb || c.kind == ComponentKind::SubReport) c.pipeline = PipelineName(o, reportPipeline);
        // Every DB kind except DBCalc must name a field, or the load stops.
        if (isDb && c.field.empty() && c.kind != ComponentKind::DBCalc)
            throw ReportError("Report template: " + o.name + " has no DataField");
        // Only regions and subreports may own children: a region owns components, read against the
        // same report pipeline; a subreport owns a TppChildReport, which inherits the subreport's
        // pipeline. Any other child class throws.
        for (const auto& child : o.children) {
            if (c.kind == ComponentKind::Region) {
                c.children.push_back(ReadComponent(child, reportPipeline));
                // Region children are stored relative to the band, as the designer saves them.
            } else if (c.kind == ComponentKind::SubReport && SameText(child.className, "TppChildReport")) {
                c.child = ReadReport(child, c.pipeline);
            } else {
                UnknownClass(child);
            }
        }
        // A subreport with no child report stops the load.
        if (c.kind == ComponentKind::SubReport && !c.child)
            throw ReportError("Report template: subreport " + o.name + " has no child report");
        return c;
    }

    // A band's Background1/Background2 (Background: the first) brush.
    static bool BackgroundProp(const dfm::Property& p, Band& b) {
        // Background1. and Background. both fill slot 0, so a template that gives both keeps
        // whichever comes later. Sub-properties other than Brush.Color and Brush.Style return
        // false and fall through to Skip, where the Background prefixes drop them.
        int which = -1;
        std::string_view rest;
        for (auto [prefix, i] : {std::pair{"Background1.", 0}, {"Background2.", 1}, {"Background.", 0}})
            if (StartsText(prefix, p.name)) { which = i; rest = std::string_view(p.name).substr(std::strlen(prefix)); break; }
        if (which < 0) return false;
        auto& f = b.background[which];
        if (SameText(rest, "Brush.Color")) f.color = ColorOf(p.value, 0xFFFFFF);
        else if (SameText(rest, "Brush.Style")) f.clear = SameText(p.value.toText(), "bsClear");
        else return false;
        // given is set only for a recognised brush setting.
        f.given = true;
        return true;
    }

    std::unique_ptr<Band> ReadBand(const dfm::Object& o, BandKind kind, const std::string& reportPipeline,
                                   bool root = false) {
        auto b = std::make_unique<Band>();
        b->kind = kind;
        b->name = o.name;
        b->userName = DefaultUserName(o.name);
        // The main report's bands answer to their kind's name unless the stream names them.
        static const char* const kindNames[] = {"Title", "Header", "Detail", "Footer", "Summary", "", "", "ColumnHeader", "ColumnFooter"};
        // kindNames is indexed by the BandKind value, so its order must follow BandKind's. In the
        // main report a band whose kind has a name here answers to it; a UserName property read
        // below still overrides it, and empty entries keep DefaultUserName's result.
        if (root && *kindNames[int(kind)]) b->userName = kindNames[int(kind)];
        for (const auto& p : o.props) {
            const auto& v = p.value;
            if (SameText(p.name, "mmHeight")) b->height = v.toInt();
            else if (SameText(p.name, "Visible")) b->visible = v.boolValue;
            else if (SameText(p.name, "UserName")) b->userName = v.toText();
            else if (SameText(p.name, "PrintHeight")) {
                // Any value but phStatic leaves the band dynamic, which a footer cannot be, so
                // there it is named.
                b->staticHeight = SameText(v.toText(), "phStatic");
                // The page footer's place is kept before the body prints: it cannot grow.
                if (kind == BandKind::Footer && !b->staticHeight) Unknown(o, p);
            }
            else if (SameText(p.name, "NewPage")) {
                b->newPage = v.boolValue;
                // A page break is supported only on the main report's title and summary; on any
                // other band it is still stored but named.
                if (b->newPage && (!root || (kind != BandKind::Title && kind != BandKind::Summary))) Unknown(o, p);
            }
            else if (SameText(p.name, "PrintOnFirstPage")) b->printOnFirstPage = v.boolValue;
            else if (SameText(p.name, "PrintOnLastPage")) b->printOnLastPage = v.boolValue;
            else if (SameText(p.name, "AlignToBottom") && kind == BandKind::ColumnFooter) b->alignToBottom = v.boolValue;
            else if (BackgroundProp(p, *b)) {}
            // A band that fits a page always prints whole.
            else if (SameText(p.name, "KeepTogether")) {}
            else if (Skip(o, p)) {}
            else Unknown(o, p);
        }
        // Set after the loop, so the main report's footer is static whatever PrintHeight said.
        if (root && kind == BandKind::Footer) b->staticHeight = true;
        // Components are read against the report's pipeline.
        for (const auto& child : o.children) b->components.push_back(ReadComponent(child, reportPipeline));
        return b;
    }

    // The group's own pipeline, from its properties or else the report's, goes to g.pipeline only;
    // its header and footer bands are read with the report's pipeline.
    void ReadGroup(const dfm::Object& o, ReportModel& r) {
        Group g;
        g.name = o.name;
        g.userName = DefaultUserName(o.name);
        for (const auto& p : o.props) {
            const auto& v = p.value;
            if (SameText(p.name, "BreakName")) g.breakName = v.toText();
            else if (SameText(p.name, "UserName")) g.userName = v.toText();
            else if (SameText(p.name, "NewPage")) g.newPage = v.boolValue;
            else if (SameText(p.name, "ReprintOnSubsequentPage")) g.reprintOnSubsequentPage = v.boolValue;
            else if (SameText(p.name, "ResetPageNo")) g.resetPageNo = v.boolValue;
            else if (SameText(p.name, "NewColumn")) g.newColumn = v.boolValue;
            else if (SameText(p.name, "KeepTogether")) g.keepTogether = v.boolValue;
            else if (SameText(p.name, "DataPipeline") || SameText(p.name, "DataPipelineName")) {}
            else if (Skip(o, p)) {}
            else Unknown(o, p);
        }
        g.pipeline = PipelineName(o, r.pipeline);
        // A group without BreakName is refused before its bands are read.
        if (g.breakName.empty()) throw ReportError("Report template: group " + o.name + " has no BreakName");
        for (const auto& child : o.children) {
            if (SameText(child.className, "TppGroupHeaderBand")) g.header = ReadBand(child, BandKind::GroupHeader, r.pipeline);
            else if (SameText(child.className, "TppGroupFooterBand")) g.footer = ReadBand(child, BandKind::GroupFooter, r.pipeline);
            else UnknownClass(child);
        }
        // Groups keep their stream order in r.groups.
        r.groups.push_back(std::move(g));
    }

    // Handlers of stored programs, bound once the whole tree is read (a handler may name a
    // component of a subreport).
    struct PendingHandler {
        // The report whose code and handlers receive the routine once it binds; it points into the
        // model tree held by out.report.
        ReportModel* owner;
        CodeHandler handler;
        std::string source;
    };
    std::vector<PendingHandler> pending;
    std::string templateName;

    // Source texts and ProgramStream routines are appended to r.code in property order; a code
    // module may not own child objects.
    void ReadCode(const dfm::Object& o, ReportModel& r) {
        for (const auto& p : o.props) {
            if (SameText(p.name, "Source") || SameText(p.name, "Source.Strings")) r.code += SourceText(p.value);
            else if (SameText(p.name, "ProgramStream")) ReadProgram(p.value.text, o.name, r);
            else if (Skip(o, p)) {}
            else Unknown(o, p);
        }
        for (const auto& child : o.children) UnknownClass(child);
    }

    // A routine's text with its CR LF line ends as single line ends, ending in one.
    static std::string SourceText(const dfm::Value& v) {
        // Each string of the list is copied with CR LF and lone CR turned into LF, then ended with
        // LF when it does not end so already: {"x\r\ny"} gives "x\ny\n".
        std::string src;
        for (const auto& line : v.toStrings()) {
            for (std::size_t i = 0; i < line.size(); ++i) {
                if (line[i] == '\r') {
                    if (i + 1 < line.size() && line[i + 1] == '\n') ++i;
                    src += '\n';
                } else {
                    src += line[i];
                }
            }
            if (src.empty() || src.back() != '\n') src += '\n';
        }
        return src;
    }

    // A code module's stored program: the designer's property list of routines (0x01 ... 0x00),
    // an older component stream whose objects carry Source texts, or the source text itself.
    void ReadProgram(const std::string& bytes, const std::string& owner, ReportModel& r) {
        // The three forms are told apart by how they begin: a first byte 0x01 means the property
        // list, a binary stream or text starting "object " within its first 32 bytes means a
        // component stream, and anything else is source text.
        std::string_view data(bytes);
        if (!data.empty() && static_cast<unsigned char>(data[0]) == 0x01) {
            ReadProgramList(data, owner, r);
            return;
        }
        bool isStream = dfm::IsBinaryStream(data) || StartsText("object ", Trim(data.substr(0, 32)));
        if (!isStream) {
            // Plain source holding a NUL byte is refused; otherwise it is kept when it is valid
            // UTF-8 and passed through Cp874ToUtf8 when it is not.
            if (data.find('\0') != std::string_view::npos)
                throw ReportError("Report template " + templateName + ": the program of " + owner + " cannot be read");
            r.code += IsValidUtf8(data) ? std::string(data) : Cp874ToUtf8(data);
            return;
        }
        dfm::Object prog;
        try {
            prog = dfm::ReadStream(data);
        } catch (const dfm::StreamError& e) {
            throw ReportError("Report template " + templateName + ": the program of " + owner + " cannot be read: " + e.what());
        }
        // Walks the stream depth first, appending every Source, Source.Strings and SourceText in
        // object order; routines found this way carry no handler binding.
        std::function<void(const dfm::Object&)> walk = [&](const dfm::Object& ob) {
            for (const auto& p : ob.props)
                if (SameText(p.name, "Source") || SameText(p.name, "Source.Strings") || SameText(p.name, "SourceText"))
                    r.code += SourceText(p.value);
            for (const auto& c : ob.children) walk(c);
        };
        walk(prog);
    }

    // Items of the list: event handlers (TraEventHandler: ProgramName, ProgramType, Source,
    // ComponentName, EventName, EventID) and, without a component, the module's declarations and
    // routines that every handler reaches. Properties not used here are skipped by their type.
    void ReadProgramList(std::string_view data, const std::string& owner, ReportModel& r) {
        // Damage in the list is reported with the byte offset where the reader stopped.
        std::vector<dfm::ListItem> items;
        try {
            items = dfm::ReadPropertyList(data);
        } catch (const dfm::StreamError& e) {
            throw ReportError("Report template " + templateName + ": the program of " + owner +
                              " is damaged at byte " + std::to_string(e.offset()) + " of its ProgramStream: " + e.detail());
        }
        for (const auto& item : items) {
            CodeHandler h;
            std::string source;
            for (const auto& p : item.props) {
                if (SameText(p.name, "ProgramName")) h.program = p.value.toText();
                else if (SameText(p.name, "ComponentName")) h.component = p.value.toText();
                else if (SameText(p.name, "EventName")) h.event = p.value.toText();
                else if (SameText(p.name, "Source")) source = SourceText(p.value);
            }
            // Items lacking a component or an event are shared declarations and routines, appended
            // at once; handlers wait in pending until BindPending knows every name in the tree, so
            // their source joins the code only if they bind.
            if (h.component.empty() || h.event.empty()) r.code += source;
            else pending.push_back({&r, std::move(h), std::move(source)});
        }
    }

    // Binds the stored handlers whose objects exist; the others are named and left out, their
    // routines too (they would name what is not there).
    void BindPending(ReportModel& root) {
        // "REPORT" lets handlers attach to the report itself. Each report, band, group and
        // component adds both its names upper-cased, recursing into region children and
        // subreports.
        std::set<std::string> names{"REPORT"};
        std::function<void(const ReportModel&)> collect = [&](const ReportModel& m) {
            names.insert(UpperCase(m.name));
            names.insert(UpperCase(DefaultUserName(m.name)));
            std::function<void(const std::vector<Component>&)> comps = [&](const std::vector<Component>& list) {
                for (const auto& c : list) {
                    names.insert(UpperCase(c.name));
                    names.insert(UpperCase(c.userName));
                    comps(c.children);
                    if (c.child) collect(*c.child);
                }
            };
            auto band = [&](const Band* b) {
                if (!b) return;
                names.insert(UpperCase(b->name));
                names.insert(UpperCase(b->userName));
                comps(b->components);
            };
            for (const Band* b : {m.title.get(), m.header.get(), m.detail.get(), m.footer.get(), m.summary.get()}) band(b);
            for (const auto& g : m.groups) {
                names.insert(UpperCase(g.name));
                names.insert(UpperCase(g.userName));
                band(g.header.get());
                band(g.footer.get());
            }
        };
        collect(root);
        for (auto& p : pending) {
            // Matching is by component name only; the event name is not checked here.
            if (!names.count(UpperCase(p.handler.component))) {
                if (warn)
                    *warn << "report template " << templateName << ": handler " << p.handler.program << " of "
                          << p.handler.component << "." << p.handler.event
                          << " names a component the report does not have and was skipped\n";
                continue;
            }
            // Bound sources are appended in the order the handlers were read, after the module
            // text already in code.
            p.owner->code += p.source;
            p.owner->handlers.push_back(std::move(p.handler));
        }
        // pending is emptied once every handler is bound or skipped.
        pending.clear();
    }

    // Reads a report or child report: its pipeline (inherited when unset), printer setup, columns,
    // bands, groups and code modules.
    std::shared_ptr<ReportModel> ReadReport(const dfm::Object& o, const std::string& inheritedPipeline) {
        auto r = std::make_shared<ReportModel>();
        r->name = o.name;
        r->className = o.className;
        r->pipeline = PipelineName(o, inheritedPipeline);
        auto& ps = r->printer;
        for (const auto& p : o.props) {
            const auto& v = p.value;
            const std::string& n = p.name;
            if (SameText(n, "PrinterSetup.PaperName")) ps.paperName = v.toText();
            else if (SameText(n, "PrinterSetup.mmPaperWidth")) ps.paperWidth = v.toInt();
            else if (SameText(n, "PrinterSetup.mmPaperHeight")) ps.paperHeight = v.toInt();
            else if (SameText(n, "PrinterSetup.mmMarginLeft")) ps.marginLeft = v.toInt();
            else if (SameText(n, "PrinterSetup.mmMarginTop")) ps.marginTop = v.toInt();
            else if (SameText(n, "PrinterSetup.mmMarginRight")) ps.marginRight = v.toInt();
            else if (SameText(n, "PrinterSetup.mmMarginBottom")) ps.marginBottom = v.toInt();
            else if (SameText(n, "PrinterSetup.DocumentName")) ps.documentName = v.toText();
            else if (SameText(n, "PrinterSetup.Orientation"))
                ps.orientation = SameText(v.toText(), "poLandscape") ? Orientation::Landscape : Orientation::Portrait;
            else if (SameText(n, "Units")) r->units = v.toText();
            else if (SameText(n, "Columns")) {
                // A Columns value outside 1 to 100 stops the load.
                std::int64_t cols = v.toInt(1);
                if (cols < 1 || cols > kMaxColumns)
                    throw ReportError("Report template: Columns = " + v.toText() + " (" + o.name + ") is not between 1 and " +
                                      std::to_string(kMaxColumns));
                r->columns = int(cols);
            }
            else if (SameText(n, "mmColumnWidth")) r->columnWidth = v.toInt();
            else if (SameText(n, "mmColumnSpacing")) r->columnSpacing = v.toInt();
            else if (SameText(n, "ColumnPositions") || SameText(n, "ColumnPositions.Strings")) {
                // A later ColumnPositions replaces an earlier one; each entry must read as an
                // integer or the load stops.
                r->columnPositions.clear();
                for (const auto& t : v.toStrings()) {
                    std::int64_t x = 0;
                    if (!TryStrToInt(t, x))
                        throw ReportError("Report template: ColumnPositions of " + o.name + " holds '" + t + "', not a position");
                    r->columnPositions.push_back(x);
                }
            }
            else if (SameText(n, "DataPipeline") || SameText(n, "DataPipelineName")) {}
            else if (Skip(o, p)) {}
            else Unknown(o, p);
        }
        // A child report prints in its parent's columns.
        if (!SameText(o.className, "TppReport") &&
            (r->columns > 1 || r->columnWidth != 0 || r->columnSpacing != -1 || !r->columnPositions.empty())) {
            // Column settings on a child report are named once, under "Columns", whichever of them
            // was set.
            dfm::Property p{"Columns", dfm::Value::Int(r->columns)};
            Unknown(o, p);
        }
        for (const auto& child : o.children) {
            const std::string& cls = child.className;
            auto band = [&](std::unique_ptr<Band>& slot, BandKind k) {
                // A second band of one kind in the same report throws rather than replacing the
                // first.
                if (slot) throw ReportError("Report template: " + o.name + " has two " + cls + " bands");
                // root is true only for the TppReport object, so child reports' bands keep their
                // own names and a footer there is not forced static.
                slot = ReadBand(child, k, r->pipeline, SameText(o.className, "TppReport"));
            };
            if (SameText(cls, "TppTitleBand")) band(r->title, BandKind::Title);
            else if (SameText(cls, "TppHeaderBand")) band(r->header, BandKind::Header);
            else if (SameText(cls, "TppDetailBand")) band(r->detail, BandKind::Detail);
            else if (SameText(cls, "TppFooterBand")) band(r->footer, BandKind::Footer);
            else if (SameText(cls, "TppSummaryBand")) band(r->summary, BandKind::Summary);
            else if (SameText(cls, "TppColumnHeaderBand")) band(r->columnHeader, BandKind::ColumnHeader);
            else if (SameText(cls, "TppColumnFooterBand")) band(r->columnFooter, BandKind::ColumnFooter);
            else if (SameText(cls, "TppGroup")) ReadGroup(child, *r);
            else if (SameText(cls, "TraCodeModule")) ReadCode(child, *r);
            // Designer layers and the parameter list hold nothing that prints.
            else if (SameText(cls, "TppDesignLayers") || SameText(cls, "TppParameterList")) {}
            else UnknownClass(child);
        }
        return r;
    }
};

}  // namespace

Template LoadTemplate(const dfm::Object& root, const PipelineSet& pipelines, std::ostream* warnings,
                      std::string_view templateName) {
    if (!SameText(root.className, "TppReport"))
        throw ReportError("Report template: the stream holds a " + root.className + ", not a report (TppReport)");
    // Members in declaration order: pipelines, warn, out, named, pending, templateName.
    Loader l{pipelines, warnings, {}, {}, {}, {}};
    // Messages use the given template name, or the root object's name when none is given.
    l.templateName = templateName.empty() ? root.name : std::string(templateName);
    l.out.report = l.ReadReport(root, "");
    const ReportModel& r = *l.out.report;
    // Paper first: Bounds takes its limit from the paper sides, which must already be positive and
    // bounded.
    CheckPaper(r);
    Bounds b{r.printer.pageWidth(), r.printer.pageHeight(), std::max(r.printer.pageWidth(), r.printer.pageHeight())};
    b.Report(r);
    // Handlers bind last, once every subreport has been read and checked.
    l.BindPending(*l.out.report);
    return std::move(l.out);
}

Template LoadTemplateStream(std::string_view data, const PipelineSet& pipelines, std::ostream* warnings,
                            std::string_view templateName) {
    dfm::Object root;
    try {
        root = dfm::ReadStream(data);
    } catch (const dfm::StreamError& e) {
        // Stream errors become ReportError, the type every other load failure uses.
        throw ReportError(std::string("Report template cannot be read: ") + e.what());
    }
    return LoadTemplate(root, pipelines, warnings, templateName);
}

// Matches either the object name or the user name, so "ppLabel1" and "Label1" both find the same
// label.
bool Component::hasName(std::string_view n) const { return SameText(n, name) || SameText(n, userName); }
bool Band::hasName(std::string_view n) const { return SameText(n, name) || SameText(n, userName); }
bool Group::hasName(std::string_view n) const { return SameText(n, name) || SameText(n, userName); }

}  // namespace jw::report

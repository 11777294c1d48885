#pragma once
// Generation: a report model and its pipelines become pages, once per print. Report code is
// reached through ReportCode (script_bridge.h implements it over platform/script).
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>

#include "platform/report/document.h"
#include "platform/report/model.h"
#include "platform/report/pipeline.h"
#include "platform/script/script_value.h"

namespace jw::report {

class Generator;

// Hooks of report code. Handler names follow the objects' user names: ReportBeforePrint,
// DetailAfterPrint, Label1OnPrint, Label1OnGetText, Variable1OnCalc.
class ReportCode {
public:
    virtual ~ReportCode() = default;
    virtual void Bind(ReportModel& runtime, Generator& gen) = 0;
    // objectName: "Report", a band's or a component's user name; event: BeforePrint,
    // AfterPrint, OnPrint.
    virtual void Event(std::string_view objectName, std::string_view event) = 0;
    virtual void GetText(const Component& c, std::string& text) = 0;
    virtual void Calc(const Component& c, ScriptValue& value) = 0;
};

class Generator {
public:
    // model: the runtime copy (report code may change it while the report generates).
    Generator(ReportModel& model, PipelineSet& pipelines, TextMeasurer& measurer, ReportCode* code);
    ~Generator();
    Document Run();

    // While generating: the number of the page being filled (1-based; a group with ResetPageNo
    // starts again at 1).
    int PageNo() const { return pageNo_.empty() ? 0 : pageNo_.back(); }
    // A variable's current value (report code reads and writes it as Variable1.Value).
    ScriptValue& VariableValue(const Component& c) { return values_[&c]; }
    // The most pages one print may make: JW_REPORT_MAX_PAGES when it is a positive number, else
    // 10,000.
    static int MaxPages();

private:
    struct Laid;
    struct Tail;
    struct Deferred { std::size_t page, item; const Component* comp; };
    struct CalcState { double sum = 0, min = 0, max = 0; std::int64_t count = 0; };
    // Where generation stood, to lay a group out again from there (KeepTogether).
    struct Mark;

    void RunReport(ReportModel& r, bool isRoot);
    void Traverse(ReportModel& r, bool isRoot, const std::function<void()>& begin);
    void StartPage(ReportModel& root);
    void FinishPage(bool last = false);
    bool FooterOnThisPage() const;
    // The next column, or a new page after the last column (or for a band across the page).
    void Advance(bool inColumn);
    // The column footer below what the column holds, when the column has begun.
    void EndColumn();
    bool AtColumnTop() const { return y_ <= colStart_; }
    // Starts a page numbering of its own on the page being filled, or on the next one.
    void RestartPageNumbers(bool onNextPage);
    bool FullWidth(const Band& band) const;
    void PrintBand(Band& band, bool allowBreak = true);
    Mm LayoutBand(Band& band, std::vector<PageItem>& items, std::vector<std::pair<std::size_t, const Component*>>& deferred,
                  std::vector<Tail>& subs);
    void EmitComponent(Component& c, const Laid& l, const Box& box, std::vector<PageItem>& items,
                       std::vector<std::pair<std::size_t, const Component*>>& deferred);
    std::string TextOf(Component& c, bool& deferred);
    std::string FormatValue(const Value& v, const Component& c) const;
    void Accumulate(ReportModel& r);
    static void Add(const Component& c, Pipeline* p, CalcState& s);
    // DB calcs that look ahead: their final values over the rows from row to where the group
    // they reset with (from group index on; all groups: the report) ends.
    void LookAhead(ReportModel& r, Pipeline& p, std::size_t row, std::size_t fromGroup, bool first);
    void ResetFrom(ReportModel& r, std::size_t groupIndex);
    // Variables that calculate, or start again, at an event (of the given group, when one).
    void CalcOn(ReportModel& r, VarEvent ev, const Group* g = nullptr);
    void ResetOn(ReportModel& r, VarEvent ev, const Group* g = nullptr);
    void ForEachComponent(ReportModel& r, const std::function<void(Component&)>& fn);
    Pipeline* PipelineOf(const std::string& name) const;
    std::string SysVarText(const Component& c, int page, int count) const;
    Mark Save() const;
    void Restore(const Mark& m);

    ReportModel& model_;
    PipelineSet& pipelines_;
    TextMeasurer& measurer_;
    ReportCode* code_;
    Document doc_;
    Mm y_ = 0;          // next free position in the column being filled
    Mm bodyTop_ = 0;    // below the page header
    Mm bottom_ = 0;     // above the footer
    bool pageOpen_ = false;
    // Columns: the left edge of each, the one being filled, where they start on this page
    // (below the page header and the title), where this column started (below reprinted group
    // headers), and the lowest point any column of this page reached.
    std::vector<Mm> columnX_;
    Mm columnWidth_ = 0;
    std::unordered_map<const Band*, std::size_t> printed_;  // prints of detail bands that alternate fills
    std::size_t col_ = 0;
    Mm colTop_ = 0, colStart_ = 0, colLow_ = 0;
    // The column header prints when the column's first band does; the footer when it has.
    bool columnHeaderDue_ = true, columnBegun_ = false;
    Mm xBase_ = 0;      // a subreport's left within its column
    Mm placed_ = 0;     // height of the body bands placed so far (group sizes for KeepTogether)
    int maxPages_ = 10000;
    bool varEvents_ = false;
    bool lookAhead_ = false;  // some DB calc looks ahead  // some variable calculates or resets at other events than records
    // Variables calculated per record that start again on each page: their values before the
    // record being placed calculated, while that record has not reached its page yet (a page
    // that ends before it shows them without it; the next page counts it).
    std::vector<Component*> pageReset_;
    std::vector<ScriptValue> beforeRecord_;
    bool recordPending_ = false;
    // Page numbers as printed: per page its number and its numbering run; pages per run.
    std::vector<int> pageNo_, pageRun_, runPages_;
    bool newRun_ = false;
    std::vector<Deferred> deferred_;
    std::unordered_map<const Component*, ScriptValue> values_;
    std::unordered_map<const Component*, CalcState> calcs_;
    std::unordered_map<const Component*, CalcState> ahead_;
    std::unordered_map<const Component*, std::pair<std::string, std::size_t>> lastShown_;  // text and page  // final values of look-ahead DB calcs
    std::vector<Group*> openGroups_;  // of the root report, for headers reprinted on new pages
    DateTime printTime_;
    // Working space of LayoutBand, kept from band to band.
    std::vector<Laid> laid_;
    std::vector<Mm> shift_, grow_;
};

}  // namespace jw::report

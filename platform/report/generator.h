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
    Document Run();

    // While generating: the page being filled (1-based).
    int PageNo() const { return int(doc_.pages.size()); }
    // A variable's current value (report code reads and writes it as Variable1.Value).
    ScriptValue& VariableValue(const Component& c) { return values_[&c]; }

private:
    struct Placed;
    struct Deferred { std::size_t page, item; const Component* comp; };
    struct CalcState { double sum = 0, min = 0, max = 0; std::int64_t count = 0; };

    void RunReport(ReportModel& r, bool isRoot);
    void Traverse(ReportModel& r, bool isRoot);
    void StartPage(ReportModel& root);
    void FinishPage(bool last = false);
    bool FooterOnThisPage() const;
    void PrintBand(Band& band, bool allowBreak = true);
    Mm LayoutBand(Band& band, std::vector<PageItem>& items, std::vector<std::pair<Component*, Mm>>& subs,
                  std::vector<std::pair<std::size_t, const Component*>>& deferred);
    std::string TextOf(Component& c, bool& deferred);
    std::string FormatValue(const Value& v, const Component& c) const;
    void Accumulate(ReportModel& r);
    void ResetFrom(ReportModel& r, std::size_t groupIndex);
    void ForEachComponent(ReportModel& r, const std::function<void(Component&)>& fn);
    Pipeline* PipelineOf(const std::string& name) const;
    std::string SysVarText(const Component& c, int page, int count) const;

    ReportModel& model_;
    PipelineSet& pipelines_;
    TextMeasurer& measurer_;
    ReportCode* code_;
    Document doc_;
    Mm y_ = 0;          // next free position on the page
    Mm bodyTop_ = 0;    // below the header
    Mm bottom_ = 0;     // above the footer
    bool pageOpen_ = false;
    std::vector<Deferred> deferred_;
    std::unordered_map<const Component*, ScriptValue> values_;
    std::unordered_map<const Component*, CalcState> calcs_;
    std::vector<Group*> openGroups_;  // of the root report, for headers reprinted on new pages
    DateTime printTime_;
};

}  // namespace jw::report

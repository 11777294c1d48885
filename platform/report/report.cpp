/*
 * Loads a report template into template_ and generates it into a Document. Generate wraps the
 * measurer in a cache, gives the script bridge this report's pipelines, functions, setup, warnings
 * and interrupt, and marks this report as current while the Generator runs.
 */
#include "platform/report/report.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/report/generator.h"
#include "platform/report/loader.h"
#include "platform/report/script_bridge.h"
#include "platform/report/text_layout.h"

namespace jw::report {

namespace {
Report* g_current = nullptr;

// Restores the previous current report when it goes out of scope, also when generation throws, so
// a nested Generate leaves the outer one current.
struct CurrentGuard {
    Report* prev;
    explicit CurrentGuard(Report* r) : prev(g_current) { g_current = r; }
    ~CurrentGuard() { g_current = prev; }
};
}  // namespace

std::string DefaultReportFile() {
    // An unset or empty HOME gives "./Documents/Report.pdf".
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/Documents/Report.pdf";
}

Report::Report() : pipelines_(PipelineSet::Standard()), warnings_(&std::cerr) {}
Report::~Report() = default;

Report* Report::Current() { return g_current; }

void Report::LoadFromStream(std::string_view data) {
    // template_ is assigned only after loading returns, so a throwing load leaves the previous
    // template in place.
    template_ = LoadTemplateStream(data, pipelines_, warnings_);
}

void Report::LoadFromFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw ReportError("Cannot open report template " + path);
    std::ostringstream ss;
    ss << f.rdbuf();
    template_ = LoadTemplateStream(ss.str(), pipelines_, warnings_, path);
}

const ReportModel& Report::Model() const {
    if (!template_.report) throw ReportError("No report template loaded");
    return *template_.report;
}

Document Report::Generate(TextMeasurer* measurer) {
    if (!template_.report) throw ReportError("No report template loaded");
    std::unique_ptr<TextMeasurer> own;
    // own keeps the default measurer alive until Generate returns.
    if (!measurer) {
        own = MakeDefaultMeasurer();
        measurer = own.get();
    }
    // Widths, break points and wrapped lines are worked out once per print.
    CachedMeasurer cached(*measurer);
    measurer = &cached;
    // The Generator works on the model CloneModel returns, not on template_.report itself.
    auto runtime = CloneModel(*template_.report);
    ScriptBridge bridge(pipelines_, functions_ ? *functions_ : FunctionRegistry::Global(), setup_);
    bridge.SetWarnings(warnings_);
    bridge.SetInterrupt(interrupt_);
    CurrentGuard guard(this);
    Generator gen(*runtime, pipelines_, *measurer, &bridge);
    return gen.Run();
}

}  // namespace jw::report

#pragma once
// Report code over platform/script: the template's code module runs in an interpreter of its
// own; components, bands, pipelines and "Report" are host objects by name; the functions of the
// registry are callable by name.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/report/functions.h"
#include "platform/report/generator.h"
#include "platform/script/interpreter.h"

namespace jw::report {

class ScriptBridge : public ReportCode {
public:
    // setup (optional) runs on the interpreter before the code loads: the program may add its
    // own identifiers (a get-value callback) there.
    ScriptBridge(PipelineSet& pipelines, const FunctionRegistry& functions,
                 std::function<void(Interpreter&)> setup = {});
    ~ScriptBridge() override;

    void Bind(ReportModel& runtime, Generator& gen) override;
    void Event(std::string_view objectName, std::string_view event) override;
    void GetText(const Component& c, std::string& text) override;
    void Calc(const Component& c, ScriptValue& value) override;

    bool HasCode() const { return loaded_; }
    // Where handlers that cannot be bound are named (nullptr: nowhere).
    void SetWarnings(std::ostream* out) { warnings_ = out; }
    // Asked before every statement of the code (Interpreter::SetInterrupt).
    void SetInterrupt(std::function<void()> poll) { interrupt_ = std::move(poll); }

private:
    bool Has(const std::string& routine);
    PipelineSet& pipelines_;
    const FunctionRegistry& functions_;
    std::function<void(Interpreter&)> setup_;
    std::unique_ptr<Interpreter> in_;
    bool loaded_ = false;
    std::unordered_map<std::string, bool> known_;
    std::unordered_map<const Component*, std::string> getText_, calc_;
    std::unordered_map<std::string, std::string> events_;  // "OBJECT|EVENT" -> routine
    std::unordered_set<std::string> componentNames_;      // upper-case user names of components
    std::ostream* warnings_ = nullptr;
    std::function<void()> interrupt_;
};

// Distances of report code in the report's units (utMillimeters, utInches, utMMThousandths,
// utScreenPixels, utPrinterPixels).
double MmToUnits(Mm v, const std::string& units);
Mm UnitsToMm(double v, const std::string& units);

}  // namespace jw::report

#pragma once
// The report-language function registry: functions the program adds to report code, each with
// its name, signature text (a Pascal header the designer shows), category and callable.
// Names are case-insensitive. A call passes its arguments by position 0..n-1 and the result
// sits at position n; a function may also write an argument position, and a variable the
// report code passed there receives the value.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/script_value.h"

namespace jw::report {

class ParamList {
public:
    ParamList(std::vector<ScriptValue> args, std::size_t argCount);
    std::size_t ArgCount() const { return argCount_; }
    // Position 0..ArgCount()-1: the arguments; ArgCount(): the result. Missing arguments are
    // Unassigned.
    ScriptValue GetParamValue(std::size_t index) const;
    void SetParamValue(std::size_t index, ScriptValue value);
    bool Written(std::size_t index) const;
    const ScriptValue& Result() const { return values_[argCount_]; }

private:
    std::size_t argCount_;
    std::vector<ScriptValue> values_;  // arguments then the result
    std::vector<bool> written_;
};

struct ReportFunction {
    std::string name;
    std::string signature;   // "function ThaiDay(x:string): string;"
    std::string category;    // "String", "DateTime", "Math" ...
    std::function<void(ParamList&)> execute;
    std::size_t argCount = 0;  // from the signature
    bool isFunction = true;    // "function" (has a result) or "procedure"
};

// Number of declared arguments of a signature text ("(a,b:string; var c: Integer)" gives 3).
std::size_t SignatureArgCount(std::string_view signature);

class FunctionRegistry {
public:
    // The process-wide registry the program registers its functions with at start-up.
    static FunctionRegistry& Global();

    // A second registration of a name replaces the first (keeping its place in the order).
    void Register(std::string name, std::string signature, std::string category,
                  std::function<void(ParamList&)> execute);
    bool Unregister(std::string_view name);
    const ReportFunction* Find(std::string_view name) const;
    // In registration order.
    const std::vector<ReportFunction>& Functions() const { return list_; }

private:
    std::vector<ReportFunction> list_;
};

}  // namespace jw::report

/*
 * Holds the report-language functions. ParamList carries one call's arguments plus a result slot
 * and notes which slots the function wrote. SignatureArgCount counts the arguments a signature
 * text declares. FunctionRegistry keeps the functions in registration order and looks names up
 * with SameText; Register derives each function's argument count and kind from its signature text.
 */
#include "platform/report/functions.h"

#include "platform/core/strings.h"
#include "platform/report/pipeline.h"

namespace jw::report {

ParamList::ParamList(std::vector<ScriptValue> args, std::size_t argCount)
    : argCount_(argCount), values_(std::move(args)) {
    // There are exactly argCount + 1 slots: extra arguments are dropped, missing ones keep
    // ScriptValue's default, and the last slot is the result.
    values_.resize(argCount_ + 1);
    written_.assign(values_.size(), false);
}

ScriptValue ParamList::GetParamValue(std::size_t index) const {
    // Index argCount addresses the result; any index past it raises ReportError instead of reading
    // out of range.
    if (index >= values_.size()) throw ReportError("Parameter index " + std::to_string(index) + " out of range");
    return values_[index];
}

void ParamList::SetParamValue(std::size_t index, ScriptValue value) {
    if (index >= values_.size()) throw ReportError("Parameter index " + std::to_string(index) + " out of range");
    values_[index] = std::move(value);
    // Written lets the caller copy back, to the variables passed there, only the argument slots
    // the function set.
    written_[index] = true;
}

bool ParamList::Written(std::size_t index) const { return index < written_.size() && written_[index]; }

// Counts the names between the first '(' and the next ')'. For "(a,b:string; var c: Integer)", the
// split at ';' gives "a,b:string" and " var c: Integer". The text before each ':' is "a,b" (2) and
// "var c", which counts 1 once its keyword is stripped: 3 in all. Missing or empty parentheses
// give 0.
std::size_t SignatureArgCount(std::string_view sig) {
    auto open = sig.find('(');
    if (open == std::string_view::npos) return 0;
    auto close = sig.find(')', open);
    if (close == std::string_view::npos) return 0;
    std::size_t count = 0;
    for (const auto& group : SplitString(sig.substr(open + 1, close - open - 1), ';')) {
        std::string names = Trim(group.substr(0, group.find(':')));
        if (names.empty()) continue;
        for (const char* kw : {"var ", "const ", "out "})
            if (StartsText(kw, names)) names = Trim(names.substr(std::string_view(kw).size()));
        for (const auto& n : SplitString(names, ','))
            if (!Trim(n).empty()) ++count;
    }
    return count;
}

FunctionRegistry& FunctionRegistry::Global() {
    static FunctionRegistry registry;
    return registry;
}

void FunctionRegistry::Register(std::string name, std::string signature, std::string category,
                                std::function<void(ParamList&)> execute) {
    ReportFunction f;
    f.argCount = SignatureArgCount(signature);
    // Any signature that does not begin with "function" once trimmed is taken as a procedure
    // without a result.
    f.isFunction = StartsText("function", Trim(signature));
    f.name = std::move(name);
    f.signature = std::move(signature);
    f.category = std::move(category);
    f.execute = std::move(execute);
    // A name already registered keeps its slot and takes the new definition.
    for (auto& existing : list_)
        if (SameText(existing.name, f.name)) { existing = std::move(f); return; }
    list_.push_back(std::move(f));
}

bool FunctionRegistry::Unregister(std::string_view name) {
    for (auto it = list_.begin(); it != list_.end(); ++it)
        if (SameText(it->name, name)) { list_.erase(it); return true; }
    return false;
}

// The pointer points into the registry's vector, so a later Register that appends can move it.
const ReportFunction* FunctionRegistry::Find(std::string_view name) const {
    for (const auto& f : list_)
        if (SameText(f.name, name)) return &f;
    return nullptr;
}

}  // namespace jw::report

/*
 * Gives host objects their defaults (class name or TObject, no members) and builds the
 * argument-count check and the text of script errors.
 */
#include "platform/script/host.h"

#include "platform/core/strings.h"

namespace jw {

// Only a shortfall fails; extra arguments pass.
void CallArgs::require(std::size_t n, std::string_view routine) const {
    if (values_.size() < n)
        throw HostFatal("Not enough actual parameters for '" + std::string(routine) + "'");
}

// Ancestors other than TObject need an override.
bool HostObject::InheritsFrom(std::string_view className) const {
    return SameText(className, ClassName()) || SameText(className, "TObject");
}
// Each default answers "no such member", so the interpreter reports it.
bool HostObject::GetProperty(std::string_view, ScriptValue&) { return false; }
bool HostObject::SetProperty(std::string_view, const ScriptValue&) { return false; }
bool HostObject::CallMethod(std::string_view, CallArgs&, ScriptValue&) { return false; }
bool HostObject::GetIndexed(std::string_view, const std::vector<ScriptValue>&, ScriptValue&) { return false; }
bool HostObject::SetIndexed(std::string_view, const std::vector<ScriptValue>&, const ScriptValue&) { return false; }

ScriptError::ScriptError(std::string unit, int line, std::string message, std::string className)
    : std::runtime_error(unit + "(" + std::to_string(line) + "): " + message),
      unit_(std::move(unit)), line_(line), message_(std::move(message)), className_(std::move(className)) {}

}  // namespace jw

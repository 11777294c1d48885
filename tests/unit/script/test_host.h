#pragma once
// The host the fixture scripts run against: emit(...) collects output, a test object reaches
// member chains, a few identifiers answer through the get-value callback.
#include <memory>
#include <string>

#include "platform/core/messages.h"
#include "platform/script/interpreter.h"

namespace jw::test {

class TestObject;

struct ScriptRun {
    std::string output;  // emitted lines, messages shown
    std::string error;   // ScriptError::what(), empty when the run ended normally
};

// Loads and runs source with the test host. Units named in "uses" come from unitDir.
ScriptRun RunScript(const std::string& source, const std::string& name, const std::string& unitDir);

// Text of a value as emit prints it: Null and Unassigned by name, arrays as [a, b].
std::string EmitText(const ScriptValue& v);

// Installs the test host on an interpreter; output collects into *out.
void InstallTestHost(Interpreter& in, std::string* out, const std::string& unitDir);

}  // namespace jw::test

#pragma once
// A method of a script object taken as a value: `Button1.OnClick := Button1Click` inside a method
// of TForm1 gives the host this object, which names the routine ("TForm1.Button1Click") and the
// Self it was taken with. The host runs it with Interpreter::CallMethod.
#include <string>

#include "platform/script/host.h"
#include "platform/script/script_value.h"

namespace jw {

class ScriptMethodValue final : public HostObject {
public:
    ScriptMethodValue(std::string qualifiedName, ScriptValue self)
        : qualifiedName(std::move(qualifiedName)), self(std::move(self)) {}
    std::string ClassName() const override { return "TMethod"; }

    std::string qualifiedName;
    ScriptValue self;
};

}  // namespace jw

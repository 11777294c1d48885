#pragma once
// Class objects of the runtime library: what "Exception.Create(...)" and "TStringList.Create"
// call.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/host.h"

namespace jw::script {

// The class and its ancestors, most derived first, for the runtime library's exception classes
// (EConvertError, EDivByZero ...); an unknown class descends directly from Exception.
std::vector<std::string> BuiltinExceptionChain(const std::string& cls);

// An exception class: Create(msg), CreateFmt(fmt, args), ClassName.
class ExceptionClass final : public HostObject {
public:
    ExceptionClass(std::string name, std::vector<std::string> chain)
        : name_(std::move(name)), chain_(std::move(chain)) {}
    std::string ClassName() const override { return name_; }
    bool InheritsFrom(std::string_view name) const override;
    bool CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) override;
    bool GetProperty(std::string_view name, ScriptValue& out) override;

private:
    std::string name_;
    std::vector<std::string> chain_;
};

// A class whose Create makes a new object through a factory.
class FactoryClass final : public HostObject {
public:
    using Factory = std::function<std::shared_ptr<HostObject>(CallArgs&)>;
    FactoryClass(std::string name, Factory f) : name_(std::move(name)), factory_(std::move(f)) {}
    std::string ClassName() const override { return name_; }
    bool CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) override;
    bool GetProperty(std::string_view name, ScriptValue& out) override;

private:
    std::string name_;
    Factory factory_;
};

}  // namespace jw::script

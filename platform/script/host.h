#pragma once
// The boundary between scripts and the program: host objects that scripts reach through member
// chains (obj.Prop, obj.Method(args), obj.Items[i], obj[i]), the argument list of host calls,
// and the errors that cross the boundary.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/script_value.h"

namespace jw {

// Arguments of a host call. A host may write an argument back (Set); when the script passed a
// variable there, the variable receives the new value after the call (var/out parameters).
class CallArgs {
public:
    CallArgs() = default;
    explicit CallArgs(std::vector<ScriptValue> values)
        : values_(std::move(values)), written_(values_.size(), false) {}
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    const ScriptValue& operator[](std::size_t i) const { return values_.at(i); }
    // The argument, or Unassigned when the call gave fewer arguments.
    ScriptValue get(std::size_t i) const { return i < values_.size() ? values_[i] : ScriptValue(); }
    void set(std::size_t i, ScriptValue v) { values_.at(i) = std::move(v); written_.at(i) = true; }
    bool written(std::size_t i) const { return i < written_.size() && written_[i]; }
    const std::vector<ScriptValue>& values() const { return values_; }
    // Raises "Not enough actual parameters" naming the routine when fewer than n were given.
    void require(std::size_t n, std::string_view routine) const;

private:
    std::vector<ScriptValue> values_;
    std::vector<bool> written_;
};

// An object of the program handed to scripts. Member names come as the script wrote them;
// compare them without regard to case (SameText). Each operation returns false when the object
// has no such member, and the interpreter reports that loudly. Errors are thrown as C++
// exceptions (HostError to choose the Pascal exception class).
class HostObject : public std::enable_shared_from_this<HostObject> {
public:
    virtual ~HostObject() = default;
    virtual std::string ClassName() const = 0;
    // For "is", "as" and "on E: EClass do": true for the own class and its ancestors.
    virtual bool InheritsFrom(std::string_view className) const;

    virtual bool GetProperty(std::string_view name, ScriptValue& out);
    virtual bool SetProperty(std::string_view name, const ScriptValue& value);
    virtual bool CallMethod(std::string_view name, CallArgs& args, ScriptValue& result);
    // Indexed properties obj.Name[i, j]; an empty name is the default property obj[i].
    virtual bool GetIndexed(std::string_view name, const std::vector<ScriptValue>& index, ScriptValue& out);
    virtual bool SetIndexed(std::string_view name, const std::vector<ScriptValue>& index,
                            const ScriptValue& value);
};

// A host or runtime error that becomes a Pascal exception of the given class inside the script.
class HostError : public std::runtime_error {
public:
    HostError(std::string className, const std::string& message)
        : std::runtime_error(message), className_(std::move(className)) {}
    explicit HostError(const std::string& message) : HostError("Exception", message) {}
    const std::string& className() const { return className_; }

private:
    std::string className_;
};

// An error no script handler may catch: a host's vocabulary used wrongly (for instance too few
// arguments). It ends the run like an unknown identifier.
class HostFatal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What reaches the caller of a run: a syntax error, or a Pascal exception nobody caught.
// what() is "<unit>(<line>): <message>".
class ScriptError : public std::runtime_error {
public:
    ScriptError(std::string unit, int line, std::string message, std::string className = "Exception");
    const std::string& unit() const { return unit_; }
    int line() const { return line_; }
    const std::string& message() const { return message_; }
    const std::string& className() const { return className_; }

private:
    std::string unit_;
    int line_;
    std::string message_;
    std::string className_;
};

}  // namespace jw

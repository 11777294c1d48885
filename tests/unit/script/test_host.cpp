/*
 * Builds the host that unit-test scripts run against. InstallTestHost puts a shared object named
 * Obj and the TTestObject class on an interpreter, adds a hostadd function, a get-value callback
 * that answers emit, emittype, report_value, getnull, dbvalue, swapargs and stored host variables,
 * a set-value callback that stores names beginning with "host", and a unit-source callback that
 * reads units from a directory. EmitText turns values into the text emit appends, one line per
 * call. RunScript resets the format settings, puts in a message handler that logs and answers each
 * box, runs one script, and then restores the previous handler.
 */
#include "test_host.h"

#include <fstream>
#include <map>
#include <sstream>

#include "platform/core/format_settings.h"
#include "platform/core/strings.h"

namespace jw::test {

// Types with a fixed spelling are named here, and every other type falls back to toStr. Arrays
// recurse, so an array holding [1, 2] and then 3 prints as [[1, 2], 3].
std::string EmitText(const ScriptValue& v) {
    switch (v.type()) {
    case ScriptType::Null: return "Null";
    case ScriptType::Unassigned: return "Unassigned";
    case ScriptType::Array: {
        std::string s = "[";
        for (std::size_t i = 0; i < v.arraySize(); ++i) {
            if (i) s += ", ";
            s += EmitText(v.arrayItem(i));
        }
        s += ']';
        return s;
    }
    case ScriptType::Object: {
        auto o = v.toObject();
        // An object value that holds no object prints as nil.
        if (!o) return "nil";
        std::string s(1, '<');
        s += o->ClassName();
        s += '>';
        return s;
    }
    case ScriptType::Record: return "<record>";
    case ScriptType::Set: return "<set>";
    default: return v.toStr();
    }
}

// A host object with a property, a read-only property, indexed properties, methods with var
// parameters, a failing method and a child object.
class TestObject : public HostObject {
public:
    explicit TestObject(std::string name) : name_(std::move(name)) {}
    std::string ClassName() const override { return "TTestObject"; }
    bool InheritsFrom(std::string_view c) const override {
        return SameText(c, "TTestObject") || SameText(c, "TComponent") || SameText(c, "TObject");
    }
    // Returning false tells the interpreter this object has no such property. Count is read-only
    // because SetProperty does not list it.
    bool GetProperty(std::string_view n, ScriptValue& out) override {
        if (SameText(n, "Name")) out = name_;
        else if (SameText(n, "Count")) out = static_cast<std::int64_t>(items_.size());
        else if (SameText(n, "Value")) out = value_;
        else if (SameText(n, "Child")) {
            // Child is created on its first read and then kept, so every later read of Child
            // returns that same object.
            if (!child_) child_ = std::make_shared<TestObject>(name_ + ".child");
            out = ScriptValue(std::shared_ptr<HostObject>(child_));
        } else return false;
        return true;
    }
    bool SetProperty(std::string_view n, const ScriptValue& v) override {
        if (SameText(n, "Name")) name_ = v.toStr();
        else if (SameText(n, "Value")) value_ = v;
        else return false;
        return true;
    }
    bool CallMethod(std::string_view n, CallArgs& a, ScriptValue& result) override {
        if (SameText(n, "Add")) {
            a.require(1, n);
            items_.push_back(a[0]);
            // Add returns the new item's index, so the first Add on an empty list gives 0.
            result = static_cast<std::int64_t>(items_.size()) - 1;
        } else if (SameText(n, "Clear")) {
            items_.clear();
        } else if (SameText(n, "Twice")) {
            a.require(1, n);
            // Twice writes its result back through the argument, so a script's variable holding 3
            // holds 6 afterwards.
            a.set(0, a[0].toInt() * 2);
        } else if (SameText(n, "Sum")) {
            std::int64_t s = 0;
            for (auto& v : a.values()) s += v.toInt();
            result = s;
        } else if (SameText(n, "Fail")) {
            // Fail raises a script-visible EDatabaseError whose message is the first argument, or
            // "failed" when there is none. FailPlain throws a standard exception that carries no
            // script class.
            throw HostError("EDatabaseError", a.empty() ? std::string("failed") : a[0].toStr());
        } else if (SameText(n, "FailPlain")) {
            throw std::runtime_error(a.empty() ? std::string("plain failure") : a[0].toStr());
        } else if (SameText(n, "Self")) {
            result = ScriptValue(shared_from_this());
        } else return false;
        return true;
    }
    bool GetIndexed(std::string_view n, const std::vector<ScriptValue>& idx, ScriptValue& out) override {
        // An empty name is the default indexed property, so Obj[0] and Obj.Items[0] reach the same
        // list. Only one index is accepted, and indices outside 0 to Count-1 raise ERangeError.
        if (!(n.empty() || SameText(n, "Items")) || idx.size() != 1) return false;
        std::int64_t i = idx[0].toInt();
        if (i < 0 || i >= static_cast<std::int64_t>(items_.size())) throw HostError("ERangeError", "Item index out of range");
        out = items_[static_cast<std::size_t>(i)];
        return true;
    }
    bool SetIndexed(std::string_view n, const std::vector<ScriptValue>& idx, const ScriptValue& v) override {
        if (!(n.empty() || SameText(n, "Items")) || idx.size() != 1) return false;
        std::int64_t i = idx[0].toInt();
        if (i < 0 || i >= static_cast<std::int64_t>(items_.size())) throw HostError("ERangeError", "Item index out of range");
        items_[static_cast<std::size_t>(i)] = v;
        return true;
    }

private:
    std::string name_;
    ScriptValue value_;
    std::vector<ScriptValue> items_;
    std::shared_ptr<TestObject> child_;
};

void InstallTestHost(Interpreter& in, std::string* out, const std::string& unitDir) {
    // The get and set callbacks share this map through the shared pointer, so both see the same
    // store and it outlives this call.
    auto vars = std::make_shared<std::map<std::string, ScriptValue>>();
    in.SetGlobal("Obj", ScriptValue(std::shared_ptr<HostObject>(std::make_shared<TestObject>("obj"))));
    in.RegisterClass("TTestObject", [](CallArgs& a) {
        return std::shared_ptr<HostObject>(std::make_shared<TestObject>(a.empty() ? std::string("new") : a[0].asText()));
    });
    in.RegisterFunction("hostadd", [](CallArgs& a) {
        a.require(2, "hostadd");
        return ScriptValue(a[0].toInt() + a[1].toInt());
    });
    // out is kept as a raw pointer, so the caller's string must outlive every run of the
    // interpreter.
    in.SetGetValue([out, vars](std::string_view name, CallArgs& args, ScriptValue& result) {
        if (SameText(name, "emit")) {
            std::string line;
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (i) line += ' ';
                line += EmitText(args[i]);
            }
            line += '\n';
            *out += line;
            return true;
        }
        if (SameText(name, "emittype")) {
            *out += std::string(args.get(0).typeName()) + "\n";
            return true;
        }
        if (SameText(name, "report_value")) {
            std::int64_t i = args.get(0).toInt();
            std::string v;
            // Arguments 1 to 10 map to "p1" to "p10", so 3 gives "p3". Anything else gives an
            // empty string.
            if (i >= 1 && i <= 10) {
                v = 'p';
                v += std::to_string(i);
            }
            result = v;
            return true;
        }
        if (SameText(name, "getnull")) {
            result = ScriptValue::Null();
            return true;
        }
        if (SameText(name, "dbvalue")) {
            // what a dataset hands out: jw::Value
            std::string kind = args.get(0).toStr();
            if (kind == "int") result = ScriptValue(Value(42));
            else if (kind == "decimal") result = ScriptValue(Value(Decimal{"12.50"}));
            else if (kind == "date") result = ScriptValue(Value(EncodeDate(2021, 9, 20)));
            else if (kind == "text") result = ScriptValue(Value("ข้อความ"));
            else result = ScriptValue(Value());
            return true;
        }
        if (SameText(name, "swapargs")) {
            // writes its two arguments back, swapped (var parameters of a host routine)
            ScriptValue a = args.get(0), b = args.get(1);
            args.set(0, b);
            args.set(1, a);
            result = true;
            return true;
        }
        // Stored host variables answer only when read with no arguments. Names are lowercased both
        // when stored and when looked up, so a script may write them in any case.
        auto it = vars->find(LowerCase(name));
        if (it != vars->end() && args.empty()) {
            result = it->second;
            return true;
        }
        return false;
    });
    in.SetSetValue([vars](std::string_view name, const ScriptValue& v) {
        // Any other name returns false, which leaves the assignment to the interpreter.
        if (!StartsText("host", name)) return false;
        (*vars)[LowerCase(name)] = v;
        return true;
    });
    in.SetUnitSource([unitDir](std::string_view unit, std::string& source) {
        // A unit named Formats is read from unitDir + "/formats.pas". A missing file returns
        // false.
        std::ifstream f(unitDir + "/" + LowerCase(unit) + ".pas", std::ios::binary);
        if (!f) return false;
        std::ostringstream ss;
        ss << f.rdbuf();
        source = ss.str();
        return true;
    });
}

ScriptRun RunScript(const std::string& source, const std::string& name, const std::string& unitDir) {
    ScriptRun r;
    // The reset comes first, so formats changed by an earlier test cannot alter this run's output.
    ResetFormatSettings();
    // Questions are answered Yes and every other box Ok. Each box is logged as "[ask]" or "[msg]"
    // in the same string emit writes to, so the output keeps the order of both.
    MessageHandler prev = SetMessageHandler([&r](const MessageRequest& m) {
        r.output += std::string(m.question ? "[ask] " : "[msg] ") + m.text + "\n";
        return m.question ? MsgResult::Yes : MsgResult::Ok;
    });
    try {
        Interpreter in;
        InstallTestHost(in, &r.output, unitDir);
        in.Load(source, name);
        in.Run();
    } catch (const ScriptError& e) {
        // r.error stays empty when the run ends normally, which callers use to tell success from a
        // script error.
        r.error = e.what();
    }
    // Putting the earlier handler back keeps this run's logger out of later tests.
    SetMessageHandler(prev);
    return r;
}

}  // namespace jw::test

/*
 * Implements the host-facing Interpreter on top of a Machine. Load parses the source into units,
 * links them and calls initUnit on each. Run enters the used units' blocks, then the main source's
 * block or its procedure main, then the finalizations in reverse order. Call and CallMethod find a
 * routine of the main source and call it with values. Every entry into the script goes through
 * Guarded, which builds an Entry (call depth and format settings) and a Nest (exceptions in
 * handling), and turns anything that escapes into ScriptError. Only the outermost entry swaps
 * format settings: beforeFormatWrite saves the process's copy once, and that Entry's destructor
 * keeps the script's copy and restores the saved one.
 */
#include "platform/script/interpreter.h"

#include "platform/core/strings.h"
#include "platform/core/value.h"
#include "platform/script/nodes.h"
#include "platform/script/parser.h"
#include "platform/script/rtl_classes.h"

namespace jw {

using namespace script;

namespace {

// One entry into the script from outside. The outermost one starts the call depth afresh and
// puts the script's own format settings in place for its run; an entry made while the script
// runs (an event the host raises from a script's call) leaves both as they are.
class Entry {
public:
    // outer_ is true only for an entry that found none running, because entries is read before it
    // is incremented. Only that entry resets the call depth and the exceptions in handling. When
    // the script kept settings from an earlier run, it saves the process's settings through
    // beforeFormatWrite and then installs the script's.
    explicit Entry(Machine& m) : m_(m), outer_(m.entries++ == 0) {
        if (!outer_) return;
        m_.depth = 0;
        m_.handling.clear();
        if (m_.ownFormat) {
            m_.beforeFormatWrite();
            formatSettings() = *m_.ownFormat;
        }
    }
    // Every entry decrements the count. Only the outermost one, and only after beforeFormatWrite
    // saved the process's settings, copies the current settings into ownFormat so the script finds
    // them at its next entry, then puts the saved settings back.
    ~Entry() {
        --m_.entries;
        if (!outer_ || !m_.formatSwapped) return;
        // what the script set stays its own; the process gets back what it had
        if (!m_.ownFormat) m_.ownFormat = std::make_unique<FormatSettings>();
        *m_.ownFormat = formatSettings();
        formatSettings() = *m_.savedFormat;
        m_.formatSwapped = false;
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

private:
    Machine& m_;
    bool outer_;
};

// Turns whatever escaped a run into the caller's ScriptError.
template <class Fn>
auto Guarded(Machine& m, Fn fn) -> decltype(fn()) {
    // Errors that carry no unit of their own are reported against the main source's name, or Main
    // before one is loaded.
    std::string unit = m.mainUnit ? m.mainUnit->name : std::string("Main");
    Entry entry(m);
    // A run may start inside another (an event handler run while a script waits in a dialog):
    // its exceptions in handling are put aside for it and come back after.
    struct Nest {
        Machine& m;
        std::vector<PascalError> outer;
        // The outer run's list is moved out so the inner run starts with none; the destructor
        // swaps it back on return and on throw alike.
        explicit Nest(Machine& mm) : m(mm) { outer.swap(m.handling); }
        ~Nest() { m.handling.swap(outer); }
    } nest(m);
    try {
        return fn();
    } catch (const PascalError& e) {
        std::string msg, cls = "Exception";
        // A raised object supplies the class name, but only an ExceptionObject supplies a message;
        // any other object reads as "Exception of class X". A raised value that is not an object
        // keeps class Exception with an empty message.
        if (e.exc.isObject() && ObjOf(e.exc)->obj) {
            HostObject* o = ObjOf(e.exc)->obj.get();
            cls = o->ClassName();
            if (auto* eo = dynamic_cast<ExceptionObject*>(o)) msg = eo->message();
            else msg = "Exception of class " + cls;
        }
        throw ScriptError(e.unit.empty() ? unit : e.unit, e.line, msg, cls);
    } catch (const FatalError& e) {
        // Errors no script handler may catch all report as EScriptError, keeping the unit and line
        // where they were raised.
        throw ScriptError(e.unit.empty() ? unit : e.unit, e.line, e.message, "EScriptError");
    } catch (const ScriptError&) {
        // Already in the caller's form, as from a nested run, so it passes through unchanged.
        throw;
    } catch (const HostFatal& e) {
        throw ScriptError(unit, 0, e.what(), "EScriptError");
    } catch (const HostError& e) {
        throw ScriptError(unit, 0, e.what(), e.className());
    } catch (const ConvertError& e) {
        throw ScriptError(unit, 0, e.what(), "EConvertError");
    } catch (const std::exception& e) {
        throw ScriptError(unit, 0, e.what(), "Exception");
    }
}

const Routine* FindRoutine(Unit* u, std::string_view name) {
    if (!u) return nullptr;
    // The whole name is lowered and looked up as one key, so a qualified name such as
    // TForm1.Button1Click must exist as a symbol in that form. A symbol of another kind, such as a
    // variable or type, gives null as if absent.
    auto it = u->symbols.find(Lower(name));
    if (it == u->symbols.end() || it->second.kind != Symbol::Proc) return nullptr;
    return it->second.routine;
}

}  // namespace

void script::Machine::beforeFormatWrite() {
    // Only the first write of an outermost run saves; later calls return at once, so savedFormat
    // stays the process's settings rather than ones the script has already changed. The outermost
    // Entry's destructor clears formatSwapped again.
    if (formatSwapped) return;
    if (!savedFormat) savedFormat = std::make_unique<FormatSettings>();
    *savedFormat = formatSettings();
    formatSwapped = true;
}

Interpreter::Interpreter() : m_(std::make_unique<Machine>()) {}
Interpreter::~Interpreter() = default;

void Interpreter::SetGetValue(GetValueHandler h) { m_->getValue = std::move(h); }
void Interpreter::SetSetValue(SetValueHandler h) { m_->setValue = std::move(h); }
void Interpreter::SetUnitSource(UnitSourceHandler h) { m_->unitSource = std::move(h); }
void Interpreter::SetAcceptUnknownUnits(bool accept) { m_->acceptUnknownUnits = accept; }
// Names are kept lower case so that lookups ignore case, as Pascal does.
void Interpreter::RegisterFunction(const std::string& name, HostFunction fn) { m_->hostFns[Lower(name)] = std::move(fn); }
void Interpreter::SetGlobal(const std::string& name, ScriptValue value) { m_->hostGlobals[Lower(name)] = std::move(value); }
void Interpreter::RegisterClass(const std::string& name, HostFactory create) {
    // The class becomes a global object value under its lower-case name, while the FactoryClass
    // keeps the name as written.
    m_->hostGlobals[Lower(name)] = ScriptValue(std::shared_ptr<HostObject>(std::make_shared<FactoryClass>(name, std::move(create))));
}
void Interpreter::SetMaxCallDepth(int depth) { m_->maxDepth = depth; }
void Interpreter::SetInterrupt(InterruptHandler handler) { m_->interrupt = std::move(handler); }
void Interpreter::RegisterTypeAlias(const std::string& name, const std::string& builtinType) {
    const TypeDesc* t = BuiltinType(Lower(builtinType));
    // An alias for a name that is not a built-in type falls back to Variant instead of failing.
    m_->hostTypes[Lower(name)] = t ? t : VariantType();
}

void Interpreter::Load(std::string_view source, const std::string& unitName) {
    // loaded_ becomes true only after both parsing and initialization succeed; until then Run and
    // Call refuse with "No script loaded".
    loaded_ = false;
    m_->pending.clear();
    m_->units.clear();
    m_->userExceptions.clear();
    m_->mainUnit = nullptr;
    m_->ownFormat.reset();  // a new script starts from the process's settings
    try {
        Unit* u = ParseUnit(*m_, std::string(source), unitName);
        m_->mainUnit = u;
        m_->linkAll();
    } catch (...) {
        m_->pending.clear();
        m_->units.clear();
        m_->mainUnit = nullptr;
        throw;
    }
    // Initialization runs script code, so its errors go through Guarded like a run's; if it
    // throws, loaded_ stays false.
    Guarded(*m_, [&] {
        for (auto& u : m_->units) m_->initUnit(u.get());
        return 0;
    });
    loaded_ = true;
}

bool Interpreter::IsLoaded() const { return loaded_; }

std::string Interpreter::UnitName() const { return m_->mainUnit ? m_->mainUnit->name : std::string(); }

bool Interpreter::HasRoutine(std::string_view name) const { return FindRoutine(m_->mainUnit, name) != nullptr; }

bool Interpreter::HasClass(std::string_view name) const {
    if (!m_->mainUnit) return false;
    auto it = m_->mainUnit->symbols.find(Lower(name));
    if (it == m_->mainUnit->symbols.end()) return false;
    // A declared class appears either as an Object type or, when its parent is unknown, as a
    // constant holding an object value.
    const Symbol& s = it->second;
    // a class of an unknown parent (TForm) is held as a class value
    return (s.kind == Symbol::Type && s.type && s.type->kind == TK::Object) || (s.kind == Symbol::Const && s.value.isObject());
}

void Interpreter::Run() {
    if (!loaded_) throw ScriptError("", 0, "No script loaded");
    Guarded(*m_, [&] {
        Unit* mainUnit = m_->mainUnit;
        // used units first (they were loaded before the main source), then the main source
        for (auto& u : m_->units) {
            // Each unit's block runs on fresh slots, each set to its type's default value. The
            // main source is skipped here so that it runs after every used unit.
            if (u.get() == mainUnit || !u->main) continue;
            std::vector<V> s(u->main->slotTypes.size());
            for (std::size_t k = 0; k < s.size(); ++k) s[k] = DefaultValue(u->main->slotTypes[k]);
            m_->enter(u->main.get(), nullptr, s.data());
        }
        if (mainUnit->main) {
            std::vector<V> s(mainUnit->main->slotTypes.size());
            for (std::size_t k = 0; k < s.size(); ++k) s[k] = DefaultValue(mainUnit->main->slotTypes[k]);
            m_->enter(mainUnit->main.get(), nullptr, s.data());
        }
        // procedure main is looked up only for a source without a main block. A source with
        // neither gives "Procedure main not found", while one with an initialization but no main
        // is not an error.
        if (!mainUnit->hasMainBlock) {
            const Routine* r = FindRoutine(mainUnit, "main");
            if (!r) {
                if (!mainUnit->main) throw ScriptError(mainUnit->name, 0, "Procedure main not found");
            } else {
                std::vector<V> none;
                m_->callWithValues(r, none);
            }
        }
        // Finalizations run in reverse load order: with units A then B loaded, B's runs before
        // A's.
        for (auto it = m_->units.rbegin(); it != m_->units.rend(); ++it) {
            Unit* u = it->get();
            if (!u->fin) continue;
            std::vector<V> s(u->fin->slotTypes.size());
            for (std::size_t k = 0; k < s.size(); ++k) s[k] = DefaultValue(u->fin->slotTypes[k]);
            m_->enter(u->fin.get(), nullptr, s.data());
        }
        return 0;
    });
}

ScriptValue Interpreter::Call(std::string_view routine, std::vector<ScriptValue> args) {
    if (!loaded_) throw ScriptError("", 0, "No script loaded");
    const Routine* r = FindRoutine(m_->mainUnit, routine);
    // Only the main source's routines are searched by name.
    if (!r) throw ScriptError(m_->mainUnit->name, 0, "Routine '" + std::string(routine) + "' not found");
    return Guarded(*m_, [&] { return m_->callWithValues(r, args); });
}

}  // namespace jw

namespace jw {

ScriptValue Interpreter::CallMethod(std::string_view qualifiedName, ScriptValue self, std::vector<ScriptValue> args) {
    // args is a local copy here, so values that var parameters write back are dropped;
    // CallMethodByRef keeps them.
    return CallMethodByRef(qualifiedName, std::move(self), args);
}

ScriptValue Interpreter::CallMethodByRef(std::string_view qualifiedName, ScriptValue self, std::vector<ScriptValue>& args) {
    if (!loaded_) throw ScriptError("", 0, "No script loaded");
    const script::Routine* r = FindRoutine(m_->mainUnit, qualifiedName);
    if (!r) throw ScriptError(m_->mainUnit->name, 0, "Method '" + std::string(qualifiedName) + "' not found");
    // Self is handed to callWithValues by address, as the routine's Self.
    return Guarded(*m_, [&] { return m_->callWithValues(r, args, &self); });
}

}  // namespace jw

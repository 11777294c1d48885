#pragma once
// The compiled form of a script: a tree of expression and statement nodes with variables
// resolved to slots, and the machine that runs it.
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/format_settings.h"
#include "platform/script/interpreter.h"
#include "platform/script/internal.h"

namespace jw::script {

struct Machine;
struct Routine;
struct Unit;

struct Frame {
    V* slots = nullptr;
    Frame* up = nullptr;  // frame of the enclosing routine (nested routines)
    Machine* m = nullptr;
    const Routine* routine = nullptr;
};

enum class Flow { Normal, Break, Continue, Exit };

struct Expr {
    int line = 0;
    virtual ~Expr() = default;
    virtual V eval(Frame& f) = 0;
    // As a statement: member names call methods first.
    virtual void execStmt(Frame& f) { eval(f); }
    // Address of the variable this designates, when it is one.
    virtual V* ref(Frame&) { return nullptr; }
    virtual void assign(Frame& f, V v);
    virtual bool isLValue() const { return false; }
    // obj.Name[i] and with-members: an indexed property read or write; false to fall back.
    virtual bool tryIndexedGet(Frame&, const std::vector<V>&, V&) { return false; }
    virtual bool tryIndexedSet(Frame&, const std::vector<V>&, const V&) { return false; }
};
using ExprP = std::unique_ptr<Expr>;
using ExprList = std::vector<ExprP>;

struct Stmt {
    int line = 0;
    virtual ~Stmt() = default;
    virtual Flow exec(Frame& f) = 0;
};
using StmtP = std::unique_ptr<Stmt>;

// Runs one statement and gives an escaping error the statement's line.
Flow Run(Stmt* s, Frame& f);

inline V& Deref(V& v) { return v.type() == ScriptType::Ref ? *v.payload().ref : v; }
inline V MakeRef(V* target) {
    V r;
    r.setType(ScriptType::Ref);
    r.payload().ref = target;
    return r;
}

struct Param {
    std::string name;
    int slot = 0;
    const TypeDesc* type = nullptr;
    bool byRef = false;
    ExprP def;
};

struct Routine {
    std::string name;
    std::string lname;
    Unit* unit = nullptr;
    int depth = 1;  // 1: unit level
    bool isFunction = false;
    const TypeDesc* resultType = nullptr;
    std::vector<Param> params;
    std::vector<const TypeDesc*> slotTypes;
    std::vector<ExprP> slotInits;  // typed constants of the routine (null: type default)
    StmtP body;
    int line = 0;
    int selfSlot = -1;  // methods (TForm1.Button1Click): the slot of Self
    std::size_t requiredParams() const;
};

struct Symbol {
    enum Kind { Var, Const, Type, Proc, UnitName } kind = Var;
    int slot = -1;
    int depth = 0;
    bool byRef = false;
    V* global = nullptr;
    const TypeDesc* type = nullptr;
    V value;
    Routine* routine = nullptr;
    Unit* unit = nullptr;
};

struct Unit {
    std::string name;
    std::string lname;
    bool isUnit = false;
    std::deque<V> globals;
    struct GlobalInit { V* var; const TypeDesc* type; ExprP init; };
    std::vector<GlobalInit> globalInits;
    std::unordered_map<std::string, Symbol> symbols;
    std::vector<Unit*> uses;
    std::vector<std::unique_ptr<Routine>> routines;
    std::vector<std::unique_ptr<TypeDesc>> types;
    std::unique_ptr<Routine> main;  // program block, or a unit's initialization
    std::unique_ptr<Routine> fin;   // a unit's finalization
    bool hasMainBlock = false;
};

// A name the parser could not resolve to a local: linked after the whole script is read.
struct NameExpr;

struct BuiltinCall;
struct Builtin {
    const char* name;
    int minArgs;
    int maxArgs;  // -1: any
    bool lazy;    // arguments handed over unevaluated (var parameters)
    V (*fn)(BuiltinCall& c);
};
const Builtin* FindBuiltin(const std::string& lname);
bool IsStandardUnit(const std::string& lname);
// ShortDateFormat, DecimalSeparator and the other format globals of the platform: a node that
// reads and writes the process's format settings; null for another name.
std::unique_ptr<Expr> MakeFormatGlobal(const std::string& lname);
// The runtime library's classes (TStringList, Exception and its descendants) by lower-case name.
V FindRtlClass(const std::string& lname, Machine& m);

struct BuiltinCall {
    Frame& f;
    ExprList& nodes;
    std::vector<V> v;  // evaluated arguments (not for lazy builtins)
    int line;
    std::size_t n() const { return nodes.size(); }
    V& ref(std::size_t i);  // the variable of argument i (raises when it is none)
    V val(std::size_t i) { return nodes[i]->eval(f); }
    void set(std::size_t i, V value) { nodes[i]->assign(f, std::move(value)); }
};

struct Machine {
    Interpreter::GetValueHandler getValue;
    Interpreter::SetValueHandler setValue;
    Interpreter::UnitSourceHandler unitSource;
    bool acceptUnknownUnits = false;
    std::unordered_map<std::string, Interpreter::HostFunction> hostFns;
    std::unordered_map<std::string, V> hostGlobals;
    std::unordered_map<std::string, const TypeDesc*> hostTypes;  // RegisterTypeAlias
    std::vector<std::unique_ptr<Unit>> units;
    Unit* mainUnit = nullptr;
    std::vector<NameExpr*> pending;
    std::unordered_map<std::string, std::vector<std::string>> userExceptions;  // lower name -> chain
    int depth = 0;
    int maxDepth = std::numeric_limits<int>::max();  // a host's own bound; the stack bounds it anyway
    Interpreter::InterruptHandler interrupt;  // asked before every statement when set
    bool constantsOnly = false;  // a constant expression is being evaluated while the unit loads
    std::vector<PascalError> handling;  // exceptions whose handlers run (for "raise;")
    // The format globals belong to the script: what it writes holds for its own conversions and
    // for every later entry into it (a form's events), and the process gets its settings back
    // whenever the script returns.
    int entries = 0;                         // nesting of Run/Call/CallMethod
    bool formatSwapped = false;              // the process settings are the script's now
    std::unique_ptr<FormatSettings> savedFormat;  // the process's, while swapped
    std::unique_ptr<FormatSettings> ownFormat;    // the script's, between entries
    void beforeFormatWrite();

    V callRoutine(const Routine* r, Frame& caller, ExprList& args, Expr* self = nullptr);
    V callWithValues(const Routine* r, std::vector<V>& args, const V* self = nullptr);
    // Runs a routine's body on slots already filled; moves to the script stack when the
    // thread's own runs low, and raises "Stack overflow" when that runs low too.
    V enter(const Routine* r, Frame* up, V* slots);
    bool enterLow(const Routine* r, Frame* up, V* slots, V& result);  // true: ran on the script stack
    Frame* staticLink(const Routine* r, Frame* caller);
    V hostCallback(const std::string& name, ExprList& args, Frame& f, bool& done);
    std::vector<std::string> exceptionChain(const std::string& cls) const;
    PascalError makeError(const std::string& cls, const std::string& msg, int line, const Frame& f) const;
    V makeException(const std::string& cls, const std::string& msg) const;
    void link(NameExpr* n);
    void linkAll();
    void initUnit(Unit* u);
};

std::string UnitNameOf(const Frame& f);
// Calls a member of a value: host methods, properties, record fields.
V GetMember(Frame& f, const V& base, const std::string& name, ExprList* args, bool asStatement);

}  // namespace jw::script

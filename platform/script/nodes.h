#pragma once
// Expression and statement nodes.
#include "platform/script/ast.h"

namespace jw::script {

// ---------- expressions ----------

struct ConstExpr final : Expr {
    V value;
    explicit ConstExpr(V v) : value(std::move(v)) {}
    V eval(Frame&) override { return value; }
};

// A local of the running routine (not a var parameter).
struct LocalExpr final : Expr {
    int slot;
    const TypeDesc* type;
    LocalExpr(int s, const TypeDesc* t) : slot(s), type(t) {}
    V eval(Frame& f) override { return f.slots[slot]; }
    V* ref(Frame& f) override { return &f.slots[slot]; }
    void assign(Frame& f, V v) override {
        if (CoerceIntFast(v, type)) f.slots[slot] = std::move(v);
        else f.slots[slot] = Coerce(std::move(v), type);
    }
    bool isLValue() const override { return true; }
};

// A local of an enclosing routine, or a var parameter.
struct UpLocalExpr final : Expr {
    int up, slot;
    bool byRef;
    const TypeDesc* type;
    UpLocalExpr(int u, int s, bool r, const TypeDesc* t) : up(u), slot(s), byRef(r), type(t) {}
    V& var(Frame& f) {
        Frame* p = &f;
        for (int i = 0; i < up; ++i) p = p->up;
        V& v = p->slots[slot];
        return byRef ? Deref(v) : v;
    }
    V eval(Frame& f) override { return var(f); }
    V* ref(Frame& f) override { return &var(f); }
    void assign(Frame& f, V v) override {
        if (CoerceIntFast(v, type)) var(f) = std::move(v);
        else var(f) = Coerce(std::move(v), type);
    }
    bool isLValue() const override { return true; }
};

struct GlobalExpr final : Expr {
    V* var;
    const TypeDesc* type;
    GlobalExpr(V* v, const TypeDesc* t) : var(v), type(t) {}
    V eval(Frame&) override { return *var; }
    V* ref(Frame&) override { return var; }
    void assign(Frame&, V v) override {
        if (CoerceIntFast(v, type)) *var = std::move(v);
        else *var = Coerce(std::move(v), type);
    }
    bool isLValue() const override { return true; }
};

// Where a with-statement keeps its object.
struct WithRef {
    int depth;  // scope depth of the slot
    int slot;
};

struct NameExpr final : Expr {
    std::string name, lname;
    ExprList args;
    bool parens = false;
    Unit* unit = nullptr;
    // inside a method: its class (lower case) and where Self is, for calls of sibling methods
    std::string methodClass;
    int selfUp = 0, selfSlot = -1;
    ExprP impl;
    V eval(Frame& f) override { return impl->eval(f); }
    void execStmt(Frame& f) override { impl->execStmt(f); }
    V* ref(Frame& f) override { return impl->ref(f); }
    void assign(Frame& f, V v) override { impl->assign(f, std::move(v)); }
    bool isLValue() const override { return impl ? impl->isLValue() : true; }
    bool tryIndexedGet(Frame& f, const std::vector<V>& i, V& o) override { return impl->tryIndexedGet(f, i, o); }
    bool tryIndexedSet(Frame& f, const std::vector<V>& i, const V& v) override { return impl->tryIndexedSet(f, i, v); }
};

// An identifier inside "with": the with-objects' members come first, innermost first.
struct WithNameExpr final : Expr {
    std::vector<std::pair<int, int>> withs;  // (frames up, slot), innermost first
    std::string name, lname;
    std::vector<Expr*> args;  // owned by the fallback
    bool parens = false;
    ExprP fallback;
    bool findObj(Frame& f, std::size_t i, V*& holder);
    V eval(Frame& f) override;
    void execStmt(Frame& f) override;
    V* ref(Frame& f) override;
    void assign(Frame& f, V v) override;
    bool isLValue() const override { return true; }
    bool tryIndexedGet(Frame& f, const std::vector<V>& idx, V& out) override;
    bool tryIndexedSet(Frame& f, const std::vector<V>& idx, const V& v) override;
};

struct BinExpr final : Expr {
    Op op;
    ExprP l, r;
    BinExpr(Op o, ExprP a, ExprP b) : op(o), l(std::move(a)), r(std::move(b)) {}
    V eval(Frame& f) override;
};

struct AndExpr final : Expr {
    ExprP l, r;
    bool isOr;
    AndExpr(bool o, ExprP a, ExprP b) : l(std::move(a)), r(std::move(b)), isOr(o) {}
    V eval(Frame& f) override;
};

struct UnExpr final : Expr {
    bool isNot;
    ExprP e;
    UnExpr(bool n, ExprP x) : isNot(n), e(std::move(x)) {}
    V eval(Frame& f) override { return isNot ? NotOp(e->eval(f)) : Negate(e->eval(f)); }
};

struct IsExpr final : Expr {
    ExprP e;
    std::string cls;
    bool isAs;
    IsExpr(ExprP x, std::string c, bool as) : e(std::move(x)), cls(std::move(c)), isAs(as) {}
    V eval(Frame& f) override;
};

// a is T / a as T
V IsCheck(V v, const std::string& cls, bool isAs);

// A left-associative chain of operators of one precedence level (a + b - c + ...), run in a
// loop: a chain of a million terms costs no native stack to read, run or free. Two-operand
// expressions stay BinExpr/AndExpr/IsExpr.
struct ChainExpr final : Expr {
    enum Kind : std::uint8_t { Bin, And, Or, Is, As };
    struct Link {
        Kind kind;
        Op op;          // Bin
        ExprP rhs;      // Bin, And, Or
        std::string cls;  // Is, As
    };
    ExprP first;
    std::vector<Link> links;
    V eval(Frame& f) override;
};

struct MemberExpr final : Expr {
    ExprP base;
    std::string name, lname;
    V eval(Frame& f) override;
    void execStmt(Frame& f) override;
    V* ref(Frame& f) override;
    void assign(Frame& f, V v) override;
    bool isLValue() const override { return true; }
    bool tryIndexedGet(Frame& f, const std::vector<V>& idx, V& out) override;
    bool tryIndexedSet(Frame& f, const std::vector<V>& idx, const V& v) override;
};

struct MemberCallExpr final : Expr {
    ExprP base;
    std::string name;
    ExprList args;
    V eval(Frame& f) override;
};

struct IndexExpr final : Expr {
    ExprP base;
    ExprList idx;
    V eval(Frame& f) override;
    V* ref(Frame& f) override;
    void assign(Frame& f, V v) override;
    bool isLValue() const override { return true; }
};

struct ListExpr final : Expr {
    struct Item { ExprP lo, hi; };
    std::vector<Item> items;
    V eval(Frame& f) override;
};

struct ScriptCallExpr final : Expr {
    const Routine* routine;
    ExprList args;
    ExprP self;  // a method called from a sibling method: the caller's Self
    V eval(Frame& f) override;
};

struct BuiltinExpr final : Expr {
    const Builtin* b;
    ExprList args;
    V eval(Frame& f) override;
};

struct HostFnExpr final : Expr {
    std::string name;
    const Interpreter::HostFunction* fn;
    ExprList args;
    V eval(Frame& f) override;
};

struct HostCallbackExpr final : Expr {
    std::string name;
    ExprList args;
    V eval(Frame& f) override;
    void assign(Frame& f, V v) override;
    bool isLValue() const override { return true; }
};

struct CastExpr final : Expr {
    const TypeDesc* type;
    ExprP arg;
    V eval(Frame& f) override;
};

// A problem found while linking, raised when the node runs.
struct ErrorExpr final : Expr {
    std::string message;
    ExprList keep;  // arguments kept alive for nodes that point at them
    explicit ErrorExpr(std::string m) : message(std::move(m)) {}
    V eval(Frame&) override { Fatal(message); }
    void assign(Frame&, V) override { Fatal(message); }
    bool isLValue() const override { return true; }
};

// The right side of `obj.OnClick := Handler`: a bare name that names a method of the running
// method's class gives that method as a value (with the current Self) when it is a procedure, or a
// function assigned to an On... member; anything else evaluates as usual.
struct MethodRefExpr final : Expr {
    ExprP inner;
    NameExpr* name = nullptr;  // inside inner
    bool eventTarget = false;  // the member assigned to starts with "On"
    bool looked = false;
    const Routine* routine = nullptr;
    V eval(Frame& f) override;
};

// ---------- statements ----------

struct BlockStmt final : Stmt {
    std::vector<StmtP> list;
    Flow exec(Frame& f) override;
};

struct ExprStmt final : Stmt {
    ExprP e;
    Flow exec(Frame& f) override { e->execStmt(f); return Flow::Normal; }
};

struct AssignStmt final : Stmt {
    ExprP target, value;
    // s := s + a + b: the right operands, appended in place when all are strings
    std::vector<Expr*> appendParts;
    Flow exec(Frame& f) override;
};

struct IfStmt final : Stmt {
    ExprP cond;
    StmtP then, els;
    Flow exec(Frame& f) override;
};

struct WhileStmt final : Stmt {
    ExprP cond;
    StmtP body;
    Flow exec(Frame& f) override;
};

struct RepeatStmt final : Stmt {
    std::vector<StmtP> body;
    ExprP cond;
    Flow exec(Frame& f) override;
};

struct ForStmt final : Stmt {
    ExprP var, from, to;
    bool down = false;
    StmtP body;
    Flow exec(Frame& f) override;
};

struct CaseStmt final : Stmt {
    struct Label { ExprP lo, hi; V vlo, vhi; };
    struct Branch { std::vector<Label> labels; StmtP body; };
    ExprP sel;
    std::vector<Branch> branches;
    std::vector<StmtP> els;
    bool hasElse = false;
    bool evaluated = false;
    bool constantLabels = false;
    Flow exec(Frame& f) override;
};

struct TryExceptStmt final : Stmt {
    struct Handler { std::string cls; int slot = -1; StmtP body; };
    std::vector<StmtP> body;
    std::vector<Handler> handlers;
    std::vector<StmtP> els;  // plain except part, or the else of on-handlers
    bool hasOn = false;
    bool hasElse = false;
    Flow exec(Frame& f) override;
};

struct TryFinallyStmt final : Stmt {
    std::vector<StmtP> body, fin;
    Flow exec(Frame& f) override;
};

struct RaiseStmt final : Stmt {
    ExprP e;
    Flow exec(Frame& f) override;
};

struct WithStmt final : Stmt {
    std::vector<std::pair<ExprP, int>> objs;  // expression and its slot in the running frame
    StmtP body;
    Flow exec(Frame& f) override;
};

struct FlowStmt final : Stmt {
    Flow flow;
    ExprP value;     // Exit(value)
    int resultSlot = 0;
    const TypeDesc* resultType = nullptr;
    explicit FlowStmt(Flow fl) : flow(fl) {}
    Flow exec(Frame& f) override;
};

struct EmptyStmt final : Stmt {
    Flow exec(Frame&) override { return Flow::Normal; }
};

Flow RunList(std::vector<StmtP>& list, Frame& f);

}  // namespace jw::script

// Parser: Object Pascal source to the node tree, with locals resolved to slots. Names that are
// not locals are linked once the whole script (and its units) is read.
#include "platform/script/parser.h"

#include <optional>

#include "platform/core/strings.h"
#include "platform/script/lexer.h"
#include "platform/script/nodes.h"
#include "platform/script/rtl_classes.h"
#include "platform/script/stack.h"

namespace jw::script {

namespace {

// Parsing state for one routine body. `names` holds the routine's parameters, locals, Result and
// Self. `parent` links to the scope of the enclosing routine, and `depth` equals the routine's
// depth. The difference in depth between two scopes is therefore how many frames up a local lives.
// For example, a depth-3 nested procedure that reads a name declared in its depth-1 outer routine
// gets up = 2.
struct Scope {
    Routine* r = nullptr;
    Scope* parent = nullptr;
    std::unordered_map<std::string, Symbol> names;
    int depth = 1;
};

// obj.Member := Name, Name bare, inside a method: Name may be a method taken as a value
// (obj.OnClick := Button1Click); which one is decided when it runs (MethodRefExpr).
ExprP MethodRefOrValue(Expr* target, ExprP value) {
    // Only an assignment into a member, either `obj.X` or a with/Self-resolved `X`, can take a
    // method as a value. `member` is the lower-case member name; any other target leaves the value
    // untouched.
    std::string member;
    if (auto* me = dynamic_cast<MemberExpr*>(target)) member = me->lname;
    else if (auto* we = dynamic_cast<WithNameExpr*>(target)) member = we->lname;
    else return value;
    // Inside a with-statement or a method, a bare name arrives wrapped in WithNameExpr, so its
    // fallback is unwrapped to reach the NameExpr. A local resolves to LocalExpr or UpLocalExpr
    // instead, fails the cast, and keeps its plain value.
    NameExpr* n = dynamic_cast<NameExpr*>(value.get());
    if (auto* w = dynamic_cast<WithNameExpr*>(value.get()); w && !w->parens) n = dynamic_cast<NameExpr*>(w->fallback.get());
    // Only an unlinked bare name without parentheses, written inside a method (methodClass is set
    // only there), qualifies. A call such as `Foo()` or any other expression is returned
    // unchanged.
    if (!n || n->parens || n->methodClass.empty()) return value;
    auto r = std::make_unique<MethodRefExpr>();
    r->line = value->line;
    r->name = n;
    // For example, "onclick" has 7 characters and starts with "on", so it counts as an event
    // target. A member named just "on" does not, because more than two characters are required.
    r->eventTarget = member.size() > 2 && member.compare(0, 2, "on") == 0;
    r->inner = std::move(value);
    return r;
}

// Reports whether two parsed expressions surely denote the same plain variable, for the `s := s +
// ...` in-place append. Both must be the same node kind with the same slot, or the same frames up
// and slot. Unit-level variables are still unlinked NameExpr here and match by lower-case name
// only when neither has arguments or parentheses. Every other kind, a WithNameExpr included, gives
// false.
bool SameVar(Expr* a, Expr* b) {
    if (auto* x = dynamic_cast<LocalExpr*>(a)) {
        auto* y = dynamic_cast<LocalExpr*>(b);
        return y && y->slot == x->slot;
    }
    if (auto* x = dynamic_cast<UpLocalExpr*>(a)) {
        auto* y = dynamic_cast<UpLocalExpr*>(b);
        return y && y->slot == x->slot && y->up == x->up;
    }
    if (auto* x = dynamic_cast<NameExpr*>(a)) {
        auto* y = dynamic_cast<NameExpr*>(b);
        return y && x->lname == y->lname && x->args.empty() && y->args.empty() && !x->parens && !y->parens;
    }
    return false;
}

// Recursive-descent parser for one unit's token vector. It walks `t_` with the cursor `p_` and
// writes declarations into the unit, or into the current routine Scope `sc_` when one is open.
// `sc_` is null at unit level. Names it cannot resolve locally are queued in Machine::pending for
// linking. `withs_`, `methodClass_` and the Self slot describe the enclosing with-statements and
// method, and `resolveIdent` uses them to wrap names.
class Parser {
public:
    Parser(Machine& m, Unit* u, std::vector<Token> toks) : m_(m), u_(u), t_(std::move(toks)) {}

    void parseFile();
    int line() const { return cur().line; }

private:
    Machine& m_;
    Unit* u_;
    std::vector<Token> t_;
    // next() never moves past the last token, so cur() always reads a valid token. At the end of
    // input it keeps returning the final one.
    std::size_t p_ = 0;
    Scope* sc_ = nullptr;
    // Scope depth is stored here rather than frames up, because frames up depends on where a name
    // is used. resolveIdent converts it as current depth minus this depth.
    std::vector<std::pair<int, int>> withs_;  // (scope depth, slot), outermost first
    // Counts the loops around the statement being parsed, within the current routine only.
    // parseRoutine saves it, resets it for a nested body and restores it afterwards, so
    // break/continue cannot refer to a loop of an outer routine.
    int loopDepth_ = 0;
    std::string methodClass_;  // the class of the method being parsed, lower case
    int selfSlot_ = -1, selfDepth_ = 0;
    // True while a constant expression is being parsed. A variable then raises "Constant
    // expression expected", and no with/Self wrapping is added, so the expression can be evaluated
    // at once.
    bool inConst_ = false;
    // Set while the interface part of a unit is parsed. Every routine header there is treated as
    // forward and gets its body later in the implementation part.
    bool interface_ = false;
    int nesting_ = 0;  // guards the parser's own stack against absurdly deep source
    struct Nest {
        Parser& p;
        // RAII depth counter placed in recursive parse methods. It fails past 400 nested levels,
        // and also when StackBelowGuard() holds and CheckStack on the current frame address
        // reports anything but Fine. Its destructor undoes the increment on normal return.
        explicit Nest(Parser& x) : p(x) {
            if (++p.nesting_ > 400 ||
                (StackBelowGuard() &&
                 CheckStack(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))) != StackCheck::Fine))
                p.error("Source nested too deeply");
        }
        ~Nest() { --p.nesting_; }
    };

    const Token& cur() const { return t_[p_]; }
    // Lookahead is clamped to the last token, so peeking beyond the end reads the final token
    // instead of going out of range.
    const Token& ahead(std::size_t k = 1) const { return t_[std::min(p_ + k, t_.size() - 1)]; }
    void next() { if (p_ + 1 < t_.size()) ++p_; }
    bool sym(const char* s) const { return cur().kind == Tok::Sym && cur().text == s; }
    bool kw(const char* w) const { return cur().kind == Tok::Ident && cur().lower == w; }
    bool kwAt(std::size_t k, const char* w) const { return ahead(k).kind == Tok::Ident && ahead(k).lower == w; }

    // Names a token for the "X expected but Y found" messages. For example, `end` gives 'END',
    // `foo` gives identifier 'foo', `;` gives ';', and any literal is named by its kind only.
    std::string describe(const Token& tk) const {
        switch (tk.kind) {
        case Tok::End: return "end of file";
        case Tok::Str: return "string constant";
        case Tok::Int:
        case Tok::Real: return "number";
        case Tok::Ident:
            // as the compiler words it: identifier 'emit', reserved words in capitals ('END')
            if (IsReservedWord(tk.lower)) return "'" + UpperCase(tk.text) + "'";
            return "identifier '" + tk.text + "'";
        default: return "'" + tk.text + "'";
        }
    }
    [[noreturn]] void error(const std::string& msg) const { throw ScriptError(u_->name, cur().line, msg); }
    [[noreturn]] void errorAt(int line, const std::string& msg) const { throw ScriptError(u_->name, line, msg); }
    [[noreturn]] void expected(const std::string& what) const {
        error(what + " expected but " + describe(cur()) + " found");
    }
    void expectSym(const char* s) {
        if (!sym(s)) expected(std::string("'") + s + "'");
        next();
    }
    void expectKw(const char* w) {
        if (!kw(w)) expected("'" + UpperCase(w) + "'");
        next();
    }
    bool acceptSym(const char* s) {
        if (sym(s)) { next(); return true; }
        return false;
    }
    // Reads one identifier, rejecting reserved words. A leading '&' is dropped from the lower-case
    // form only, so lookups ignore it while `text` keeps the name as written.
    Token identTok() {
        if (cur().kind != Tok::Ident || IsReservedWord(cur().lower)) expected("Identifier");
        Token tk = cur();
        if (!tk.lower.empty() && tk.lower[0] == '&') tk.lower.erase(0, 1);
        next();
        return tk;
    }
    [[noreturn]] void unsupported(const std::string& what) const {
        error(what + " is not supported by the script interpreter");
    }

    // ---- symbols ----
    std::unordered_map<std::string, Symbol>& table() { return sc_ ? sc_->names : u_->symbols; }

    // Searches from the innermost routine scope outwards. `up` is set to the number of frames
    // between the current routine and the one declaring the name. Unit-level symbols are never
    // found here; lookupUnit covers them.
    Symbol* lookupLocal(const std::string& ln, int& up) {
        for (Scope* s = sc_; s; s = s->parent) {
            auto it = s->names.find(ln);
            if (it != s->names.end()) {
                up = sc_->depth - s->depth;
                return &it->second;
            }
        }
        return nullptr;
    }
    // The unit's own symbols win over those of used units. Among used units, the first one in uses
    // order that has the name wins.
    Symbol* lookupUnit(const std::string& ln) {
        auto it = u_->symbols.find(ln);
        if (it != u_->symbols.end()) return &it->second;
        for (Unit* used : u_->uses) {
            auto jt = used->symbols.find(ln);
            if (jt != used->symbols.end()) return &jt->second;
        }
        return nullptr;
    }
    // Only the current table is checked, so a local may shadow an outer or unit-level name. A
    // second declaration in the same table is an error at the new name's line.
    void declare(const Token& tk, Symbol s) {
        auto& tab = table();
        if (tab.count(tk.lower)) errorAt(tk.line, "Identifier redeclared: '" + tk.text + "'");
        tab.emplace(tk.lower, std::move(s));
    }
    // Appends one slot to the routine being parsed, so the returned index is its position in
    // slotTypes. A null init means the slot starts from its type's default. This needs an open
    // scope (sc_ non-null).
    int addSlot(const TypeDesc* t) {
        sc_->r->slotTypes.push_back(t);
        sc_->r->slotInits.push_back(nullptr);
        return static_cast<int>(sc_->r->slotTypes.size()) - 1;
    }
    // Types are owned by the unit, so the returned pointer stays valid as long as the unit does.
    TypeDesc* newType(TK k, const std::string& name) {
        auto t = std::make_unique<TypeDesc>();
        t->kind = k;
        t->name = name;
        u_->types.push_back(std::move(t));
        return u_->types.back().get();
    }

    // ---- constants ----
    V constEval(ExprP& e, int line) {
        // The pending names queued since parseConstValue set the mark are linked first, so they
        // resolve to constants, builtins or routines before evaluation. The expression then runs
        // in a throwaway frame with one slot and a depth-0 routine of this unit.
        // Machine::constantsOnly stays set for the duration and is restored even when evaluation
        // throws. Every kind of failure becomes a ScriptError at the constant's line.
        std::size_t before = m_.pending.size();
        (void)before;
        linkPendingFrom(e.get());
        V dummySlot[1];
        Routine dummy;
        dummy.depth = 0;
        dummy.unit = u_;
        Frame f{dummySlot, nullptr, &m_, &dummy};
        struct ConstantsOnly {
            Machine& m;
            bool saved;
            explicit ConstantsOnly(Machine& mm) : m(mm), saved(mm.constantsOnly) { m.constantsOnly = true; }
            ~ConstantsOnly() { m.constantsOnly = saved; }
        } only(m_);
        try {
            return e->eval(f);
        } catch (const HostError& ex) {
            errorAt(line, ex.what());
        } catch (const FatalError& ex) {
            // a name nothing declares reads as the compiler's "Undeclared identifier: 'x'"
            static const std::string unknown = "Unknown identifier ";
            // For example, a FatalError "Unknown identifier 'x'" is reworded to "Undeclared
            // identifier: 'x'". Other fatal errors are wrapped as "Constant expression expected
            // (...)".
            if (ex.message.compare(0, unknown.size(), unknown) == 0)
                errorAt(line, "Undeclared identifier: " + ex.message.substr(unknown.size()));
            errorAt(line, "Constant expression expected (" + ex.message + ")");
        } catch (const PascalError&) {
            errorAt(line, "Constant expression expected");
        } catch (const std::exception& ex) {
            errorAt(line, ex.what());
        }
    }
    // Pops and links names from the back of the pending list until its size falls back to
    // pendingMark_. For example, with mark 5 and 8 pending names, entries 7, 6 and 5 are linked,
    // while the earlier ones stay queued for linkAll.
    void linkPendingFrom(Expr*) {
        // names inside a constant expression are linked at once (they can only be earlier
        // constants and runtime routines)
        while (!m_.pending.empty() && pendingMark_ < m_.pending.size()) {
            NameExpr* n = m_.pending.back();
            m_.pending.pop_back();
            m_.link(n);
        }
    }
    std::size_t pendingMark_ = 0;
    // Parses and immediately evaluates a constant. The mark records how many names were pending
    // before this expression, so only names from the expression itself are linked early. inConst_
    // is saved and restored around the expression.
    V parseConstValue() {
        bool saved = inConst_;
        inConst_ = true;
        pendingMark_ = m_.pending.size();
        int line = cur().line;
        ExprP e = parseExpr();
        inConst_ = saved;
        return constEval(e, line);
    }

    // ---- file structure ----
    void parseUses();
    void parseDecls(bool inRoutine);
    void parseVarSection(bool isThreadVar = false);
    void parseConstSection();
    void parseTypeSection();
    void parseClassBody(const Token& name);
    const TypeDesc* parseType(const std::string& declName = "");
    const TypeDesc* shortString();
    bool staticType(const Token& arg, const TypeDesc*& type, bool& isVar);
    ExprP typeIntrinsic(const Token& fn);
    void parseRange(std::int64_t& lo, std::int64_t& hi);
    void checkTypeSize(const TypeDesc* t, int line);
    void parseRoutine();
    void parseParams(std::vector<Param>& params);
    std::unique_ptr<Routine> parseMainBlock(const char* endKeyword, bool alsoFinal);

    // ---- statements ----
    StmtP parseStatement();
    std::vector<StmtP> parseStatementList(std::initializer_list<const char*> terminators);
    StmtP parseCompound();
    StmtP parseIf();
    StmtP parseCase();
    StmtP parseFor();
    StmtP parseWhile();
    StmtP parseRepeat();
    StmtP parseTry();
    StmtP parseRaise();
    StmtP parseWith();

    // ---- expressions ----
    ExprP parseExpr();
    ExprP parseSimple();
    ExprP parseTerm();
    ExprP parseFactor();
    ExprP parseDesignator();
    ExprList parseArgs();
    ExprP resolveIdent(const Token& tk, ExprList args, bool parens);
    std::string parseClassName() {
        Token tk = identTok();
        std::string name = tk.text;
        while (sym(".") && ahead().kind == Tok::Ident) {
            next();
            name = identTok().text;  // unit-qualified class names: keep the class
        }
        return name;
    }
};

// ================= file structure =================

void Parser::parseFile() {
    // `program Name(...)`: the parameter list is skipped token by token without interpretation.
    // The program must end with its main block and '.'.
    if (kw("program")) {
        next();
        u_->name = identTok().text;
        if (acceptSym("(")) {
            while (!sym(")") && cur().kind != Tok::End) next();
            expectSym(")");
        }
        expectSym(";");
        if (kw("uses")) parseUses();
        parseDecls(false);
        if (!kw("begin")) expected("'BEGIN'");
        u_->main = parseMainBlock("end", false);
        u_->hasMainBlock = true;
        expectSym(".");
        return;
    }
    // `unit A.B.C;`: the dotted parts are joined into the unit name. Interface declarations are
    // parsed with interface_ set, so their routine headers act as forward declarations for the
    // implementation part.
    if (kw("unit")) {
        next();
        Token name = identTok();
        while (acceptSym(".")) {
            name.text += '.';
            name.text += identTok().text;
        }
        u_->name = name.text;
        u_->isUnit = true;
        expectSym(";");
        expectKw("interface");
        if (kw("uses")) parseUses();
        interface_ = true;
        parseDecls(false);
        interface_ = false;
        expectKw("implementation");
        if (kw("uses")) parseUses();
        parseDecls(false);
        // A unit ends with an initialization section (which may carry finalization), with a begin
        // block, or with a bare `end`, followed by '.'.
        if (kw("initialization")) {
            u_->main = parseMainBlock("end", true);
        } else if (kw("begin")) {
            u_->main = parseMainBlock("end", false);
        } else {
            expectKw("end");
        }
        expectSym(".");
        return;
    }
    // a bare script: declarations and an optional block
    if (kw("uses")) parseUses();
    // A bare script has no header: optional uses, declarations, and an optional main block.
    parseDecls(false);
    if (kw("begin")) {
        u_->main = parseMainBlock("end", false);
        u_->hasMainBlock = true;
        // After the block's `end`, a '.' or a ';' is accepted but not required.
        if (!acceptSym(".")) acceptSym(";");
    }
    // Anything left over, including a second block or stray declarations, is reported as a missing
    // BEGIN.
    if (cur().kind != Tok::End) expected("'BEGIN'");
}

// Each listed unit is resolved in order. Already loaded units are matched by lower-case name.
// Standard units add nothing, because the runtime library provides their names. Otherwise
// Machine::unitSource may supply source, which is parsed recursively, and a missing unit is an
// error unless acceptUnknownUnits is set. An `in 'file'` clause is skipped.
void Parser::parseUses() {
    next();
    while (true) {
        Token tk = identTok();
        std::string name = tk.text;
        while (acceptSym(".")) {
            name += '.';
            name += identTok().text;
        }
        if (kw("in")) {
            next();
            if (cur().kind != Tok::Str) expected("String constant");
            next();
        }
        std::string ln = Lower(name);
        Unit* found = nullptr;
        for (auto& un : m_.units)
            if (un->lname == ln) found = un.get();
        if (found) {
            // A unit that lists itself is not added to its own uses, which keeps lookups from
            // visiting it twice.
            if (found != u_) u_->uses.push_back(found);
        } else if (IsStandardUnit(ln)) {
            // the runtime library stands in for the platform's units
        } else {
            std::string src;
            if (m_.unitSource && m_.unitSource(name, src)) {
                // ParseUnit registers the new unit in m_.units before parsing it, so a unit that
                // uses this one back finds it at the loaded-units search instead of loading it
                // again.
                Unit* used = ParseUnit(m_, src, name);
                if (used->lname != ln) {
                    // the source names itself otherwise: still reachable by the asked name
                    used->lname = ln;
                }
                u_->uses.push_back(used);
            } else if (!m_.acceptUnknownUnits) {
                errorAt(tk.line, "Unit '" + name + "' not found");
            }
        }
        if (acceptSym(",")) continue;
        expectSym(";");
        break;
    }
}

// Builds the depth-1 routine for a program's or unit's main block. A scope is opened because
// with-statements and exception handler variables inside the block need slots. It has no parent,
// so unit variables stay unresolved names and are linked later as globals. sc_ is cleared before
// return, because the Scope object lives on this function's stack.
std::unique_ptr<Routine> Parser::parseMainBlock(const char* endKeyword, bool alsoFinal) {
    auto r = std::make_unique<Routine>();
    r->name = alsoFinal ? "initialization" : "main block";
    r->lname = r->name;
    r->unit = u_;
    r->depth = 1;
    r->line = cur().line;
    Scope scope;
    scope.r = r.get();
    scope.depth = 1;
    sc_ = &scope;
    // Consumes `begin` or `initialization`, whichever opened the block.
    next();  // begin / initialization
    auto block = std::make_unique<BlockStmt>();
    block->line = r->line;
    if (alsoFinal) {
        // The initialization statements end at `finalization` or at the closing keyword, whichever
        // comes first.
        block->list = parseStatementList({"finalization", endKeyword});
        if (kw("finalization")) {
            // The finalization part becomes a separate depth-1 routine with its own scope and
            // slots, stored in the unit's `fin`. Both sections are closed by the single `end`
            // expected below.
            auto fin = std::make_unique<Routine>();
            fin->name = fin->lname = "finalization";
            fin->unit = u_;
            fin->depth = 1;
            fin->line = cur().line;
            Scope fs;
            fs.r = fin.get();
            sc_ = &fs;
            next();
            auto fb = std::make_unique<BlockStmt>();
            fb->line = fin->line;
            fb->list = parseStatementList({endKeyword});
            fin->body = std::move(fb);
            u_->fin = std::move(fin);
        }
    } else {
        block->list = parseStatementList({endKeyword});
    }
    expectKw(endKeyword);
    r->body = std::move(block);
    sc_ = nullptr;
    return r;
}

// Reads declaration sections in any order and any number, stopping at the first token that cannot
// start one, usually `begin` or `implementation`. Class methods, labels and exports are rejected
// here with a specific message.
void Parser::parseDecls(bool inRoutine) {
    while (true) {
        if (kw("var") || kw("threadvar")) parseVarSection();
        else if (kw("const") || kw("resourcestring")) parseConstSection();
        else if (kw("type")) parseTypeSection();
        else if (kw("procedure") || kw("function") || kw("constructor") || kw("destructor")) parseRoutine();
        else if (kw("class") && (kwAt(1, "procedure") || kwAt(1, "function"))) unsupported("A class method");
        else if (kw("label")) unsupported("Labels and goto");
        else if (kw("exports")) unsupported("exports");
        else break;
    }
    (void)inRoutine;
}

// Each name in `a, b: T` gets its own slot (inside a routine) or global. An initializer is allowed
// only for a single name, because its expression can be owned only once.
void Parser::parseVarSection(bool) {
    next();
    while (cur().kind == Tok::Ident && !IsReservedWord(cur().lower)) {
        std::vector<Token> names;
        names.push_back(identTok());
        while (acceptSym(",")) names.push_back(identTok());
        expectSym(":");
        const TypeDesc* type = parseType();
        ExprP init;
        if (kw("absolute")) unsupported("absolute");
        if (acceptSym("=")) {
            if (names.size() != 1) error("Only one variable can be initialized");
            init = parseExpr();
        }
        for (auto& tk : names) {
            Symbol s;
            s.kind = Symbol::Var;
            s.type = type;
            if (sc_) {
                s.slot = addSlot(type);
                s.depth = sc_->depth;
                if (init) sc_->r->slotInits[s.slot] = std::move(init);
            } else {
                // A global first holds its type's default value. The initializer, if any, is
                // recorded in globalInits to run later, in declaration order.
                u_->globals.push_back(DefaultValue(type));
                s.global = &u_->globals.back();
                u_->globalInits.push_back({s.global, type, std::move(init)});
            }
            declare(tk, std::move(s));
        }
        expectSym(";");
    }
}

// `Name = value` makes an untyped constant whose value is computed now and stored in the symbol,
// so every use becomes a ConstExpr. `Name: T = value` is a typed constant, stored like an
// initialized variable of type T.
void Parser::parseConstSection() {
    next();
    while (cur().kind == Tok::Ident && !IsReservedWord(cur().lower)) {
        Token name = identTok();
        if (acceptSym(":")) {
            // a typed constant is an initialised variable
            const TypeDesc* type = parseType();
            expectSym("=");
            V value;
            // For an array-typed constant, a parenthesized list gives the elements, each coerced
            // to the element type. A static array needs exactly high - low + 1 of them. For
            // example, `array[1..3] of Integer = (1, 2, 3)` gives three items with low bound 1,
            // while a dynamic array starts at 0.
            if (sym("(") && (type->kind == TK::Array || type->kind == TK::DynArray)) {
                next();
                std::vector<V> items;
                if (!sym(")")) {
                    do {
                        items.push_back(Coerce(parseConstValue(), type->elem));
                    } while (acceptSym(","));
                }
                expectSym(")");
                if (type->kind == TK::Array &&
                    static_cast<std::int64_t>(items.size()) != type->high - type->low + 1)
                    error("Number of elements differs from declaration");
                value = MakeArray(std::move(items), type->kind == TK::Array ? type->low : 0,
                                  type->kind == TK::DynArray, type->elem);
            } else if (sym("(") && type->kind == TK::Record) {
                unsupported("A record constant");
            } else {
                value = Coerce(parseConstValue(), type);
            }
            Symbol s;
            s.kind = Symbol::Var;
            s.type = type;
            if (sc_) {
                s.slot = addSlot(type);
                s.depth = sc_->depth;
                sc_->r->slotInits[s.slot] = std::make_unique<ConstExpr>(value);
            } else {
                u_->globals.push_back(value);
                s.global = &u_->globals.back();
                u_->globalInits.push_back({s.global, type, std::make_unique<ConstExpr>(value)});
            }
            declare(name, std::move(s));
        } else {
            expectSym("=");
            Symbol s;
            s.kind = Symbol::Const;
            s.value = parseConstValue();
            declare(name, std::move(s));
        }
        expectSym(";");
    }
}

// Each `Name = ...` declares a type. A leading `type` (distinct type) is skipped, and `packed
// class` is read as `class`. Class declarations are handled by parseClassBody and declare their
// own symbol.
void Parser::parseTypeSection() {
    next();
    while (cur().kind == Tok::Ident && !IsReservedWord(cur().lower)) {
        Token name = identTok();
        expectSym("=");
        if (kw("type")) next();
        if (kw("packed") && kwAt(1, "class")) next();
        if (kw("class")) {
            next();
            if (kw("of")) unsupported("A class reference type");
            parseClassBody(name);
            expectSym(";");
            continue;
        }
        if (kw("interface") || kw("dispinterface")) unsupported("An interface type");
        if (kw("object")) unsupported("An object type");
        const TypeDesc* t = parseType(name.text);
        Symbol s;
        s.kind = Symbol::Type;
        s.type = t;
        declare(name, std::move(s));
        expectSym(";");
    }
}

// type X = class(Parent) ... end. Exception classes become real classes; other classes (script
// forms) keep their fields and method headers only as declarations for now: variables of the
// type hold host objects.
void Parser::parseClassBody(const Token& name) {
    std::string parent = "TObject";
    if (acceptSym("(")) {
        parent = parseClassName();
        while (acceptSym(",")) parseClassName();
        expectSym(")");
    }
    bool empty = sym(";");
    if (!empty) {
        int depth = 1;
        while (depth > 0) {
            if (cur().kind == Tok::End) error("'END' expected but end of file found");
            if (kw("record") || (kw("class") && ahead().kind == Tok::Sym && ahead().text == "(")) ++depth;
            if (kw("end")) --depth;
            next();
        }
    }
    // An exception class is one whose parent chain contains Exception and does not start with
    // TObject. It gets its own name prepended to the chain and is recorded in userExceptions. It
    // is also declared as a constant holding an ExceptionClass object, so `on E: EMine` and `raise
    // EMine.Create(...)` can find it. Any other class becomes an object type.
    std::vector<std::string> chain = m_.exceptionChain(parent);
    bool isException = false;
    for (auto& c : chain)
        if (SameText(c, "Exception")) isException = true;
    if (isException && !SameText(chain.front(), "TObject")) {
        chain.insert(chain.begin(), name.text);
        m_.userExceptions[name.lower] = chain;
        Symbol s;
        s.kind = Symbol::Const;
        s.value = V(std::shared_ptr<HostObject>(std::make_shared<ExceptionClass>(name.text, chain)));
        declare(name, std::move(s));
        return;
    }
    TypeDesc* t = newType(TK::Object, name.text);
    Symbol s;
    s.kind = Symbol::Type;
    s.type = t;
    declare(name, std::move(s));
}

// An enumeration type name gives its bounds, and so do Char, Boolean or integer types of at most
// 16 bits. Otherwise two constants separated by `..` are read. An identifier followed by `..`
// takes the constant path, as in `First..Last`. For example, `1..10` gives lo 1 and hi 10, and
// equal bounds make a one-element range.
void Parser::parseRange(std::int64_t& lo, std::int64_t& hi) {
    // an ordinal type name, or lo..hi
    if (cur().kind == Tok::Ident && !(ahead().kind == Tok::Sym && ahead().text == "..")) {
        int up;
        Symbol* s = lookupLocal(cur().lower, up);
        if (!s) s = lookupUnit(cur().lower);
        if (s && s->kind == Symbol::Type && s->type->kind == TK::Enum) {
            lo = s->type->low;
            hi = s->type->high;
            next();
            return;
        }
        const TypeDesc* b = BuiltinType(cur().lower);
        if (b && (b->kind == TK::Char || b->kind == TK::Boolean || (b->kind == TK::Integer && b->intBits <= 16))) {
            OrdinalBounds(b, lo, hi);
            next();
            return;
        }
    }
    V a = parseConstValue();
    expectSym("..");
    V b = parseConstValue();
    lo = Ordinal(a);
    hi = Ordinal(b);
    if (hi < lo) error("Low bound exceeds high bound");
}

// A type whose values would take more than a script may allocate is refused where it is declared.
void Parser::checkTypeSize(const TypeDesc* t, int line) {
    // TypeHeapBytes reports UINT64_MAX when the size does not fit in 64 bits; it is shown as "more
    // than 2^64".
    std::uint64_t bytes = TypeHeapBytes(t);
    if (bytes > MaxScriptAlloc())
        errorAt(line, "Data type too large: " + (bytes == UINT64_MAX ? std::string("more than 2^64") : std::to_string(bytes)) +
                          " bytes exceed the script memory limit of " + std::to_string(MaxScriptAlloc()));
}

// Parses one type and returns a descriptor owned by this unit or a shared builtin. `declName`
// names the new descriptor when a type section declares it. The Nest guard bounds recursion
// through nested element and field types.
const TypeDesc* Parser::parseType(const std::string& declName) {
    Nest guard(*this);
    bool packed = false;
    if (kw("packed")) { next(); packed = true; }
    if (kw("array")) {
        next();
        if (acceptSym("[")) {
            int line = cur().line;
            std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
            do {
                std::int64_t lo, hi;
                parseRange(lo, hi);
                // Each dimension alone is limited to 100000000 elements. The total byte size of
                // the whole array is checked afterwards by checkTypeSize.
                if (RangeCount(lo, hi) > 100000000) error("Array too large");
                ranges.emplace_back(lo, hi);
            } while (acceptSym(","));
            expectSym("]");
            expectKw("of");
            const TypeDesc* elem = parseType();
            // Dimensions nest from the last one inwards. For example, `array[1..2, 0..9] of Byte`
            // first builds `array[0..9] of Byte`, then `array[1..2]` of that. The outermost type
            // is the one returned and size-checked.
            for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
                TypeDesc* t = newType(TK::Array, declName.empty() ? "array" : declName);
                t->low = it->first;
                t->high = it->second;
                t->elem = elem;
                elem = t;
            }
            checkTypeSize(elem, line);
            return elem;
        }
        expectKw("of");
        TypeDesc* t = newType(TK::DynArray, declName.empty() ? "array" : declName);
        // A null element type stands for untyped elements, from `array of const` or `array of
        // Variant`.
        if (kw("const")) { next(); t->elem = nullptr; }
        else {
            t->elem = parseType();
            if (t->elem->kind == TK::Variant) t->elem = nullptr;
        }
        return t;
    }
    if (kw("record")) {
        int line = cur().line;
        next();
        TypeDesc* t = newType(TK::Record, declName.empty() ? "record" : declName);
        t->packed = packed;
        // Field names are stored in lower case, and a repeated name is an error. The `;` after the
        // last field may be omitted, because the loop leaves when no `;` follows and `end` is then
        // required.
        while (!kw("end")) {
            if (kw("case")) unsupported("A variant record part");
            std::vector<Token> names;
            names.push_back(identTok());
            while (acceptSym(",")) names.push_back(identTok());
            expectSym(":");
            const TypeDesc* ft = parseType();
            for (auto& n : names) {
                if (t->FieldIndex(n.lower) >= 0) errorAt(n.line, "Duplicate field: '" + n.text + "'");
                t->fieldNames.push_back(n.lower);
                t->fieldTypes.push_back(ft);
            }
            if (!acceptSym(";")) break;
        }
        expectKw("end");
        checkTypeSize(t, line);
        return t;
    }
    if (kw("set")) {
        next();
        expectKw("of");
        std::int64_t lo = 0, hi = 255;
        // Elements come from an anonymous enumeration, whose names are declared as constants, or
        // from an ordinal range that must stay within 0..255.
        if (sym("(")) {
            const TypeDesc* e = parseType();  // an anonymous enumeration: its names still become constants
            lo = e->low;
            hi = e->high;
        } else {
            int line = cur().line;
            parseRange(lo, hi);
            if (lo < 0 || hi > 255) errorAt(line, "Sets may have at most 256 elements");
        }
        TypeDesc* t = newType(TK::Set, declName.empty() ? "set" : declName);
        t->low = lo;
        t->high = hi;
        return t;
    }
    if (sym("(")) {
        next();
        TypeDesc* t = newType(TK::Enum, declName.empty() ? "enum" : declName);
        // `n` is the next ordinal value, and an explicit `= value` moves it. For example, `(a, b =
        // 5, c)` gives a = 0, b = 5 and c = 6, with high 6. Each name is declared as an integer
        // constant in the current table.
        std::int64_t n = 0;
        do {
            Token tk = identTok();
            if (acceptSym("=")) n = Ordinal(parseConstValue());
            Symbol s;
            s.kind = Symbol::Const;
            s.value = V(n);
            declare(tk, std::move(s));
            t->enumNames.push_back(tk.text);
            ++n;
        } while (acceptSym(","));
        expectSym(")");
        t->low = 0;
        t->high = n - 1;
        return t;
    }
    if (sym("^")) unsupported("A pointer type");
    if (kw("procedure") || kw("function") || kw("reference")) unsupported("A procedural type");
    if (kw("file")) unsupported("A file type");
    if (kw("class")) unsupported("A nested class type");
    if (kw("string")) {
        next();
        if (acceptSym("[")) return shortString();
        return BuiltinType("string");
    }
    // A named type is searched in routine scopes, then in this unit and its used units, then in
    // host types, then in builtin types. A unit-qualified prefix is dropped and only the last name
    // is kept. Any name still unknown becomes a new object type named as written, so an unknown
    // type name is not an error here.
    if (cur().kind == Tok::Ident && !(ahead().kind == Tok::Sym && ahead().text == "..")) {
        Token tk = identTok();
        while (sym(".") && ahead().kind == Tok::Ident) {  // unit-qualified type
            next();
            tk = identTok();
        }
        int up;
        Symbol* s = lookupLocal(tk.lower, up);
        if (!s || s->kind != Symbol::Type) s = lookupUnit(tk.lower);
        if (s && s->kind == Symbol::Type) return s->type;
        if (auto h = m_.hostTypes.find(tk.lower); h != m_.hostTypes.end()) return h->second;
        if (const TypeDesc* b = BuiltinType(tk.lower)) {
            if (b->kind == TK::String && acceptSym("[")) return shortString();
            return b;
        }
        // a class of the platform or the program (TStringList, TButton ...): an object reference
        TypeDesc* t = newType(TK::Object, tk.text);
        return t;
    }
    // subrange
    V lo = parseConstValue();
    expectSym("..");
    parseConstValue();
    if (lo.isString()) return BuiltinType("char");
    return BuiltinType("integer");
}

// string[n] after its '[': a short string of at most n characters.
const TypeDesc* Parser::shortString() {
    int line = cur().line;
    std::int64_t n = Ordinal(parseConstValue());
    expectSym("]");
    if (n < 1 || n > 255) errorAt(line, "Constant expression violates subrange bounds");
    TypeDesc* t = newType(TK::String, "string[" + std::to_string(n) + "]");
    t->low = 0;
    t->high = n;
    return t;
}

// The type a name in High(x)/Low(x)/SizeOf(x) stands for: a type, or a variable or typed
// constant with its declared type.
bool Parser::staticType(const Token& arg, const TypeDesc*& type, bool& isVar) {
    int up;
    Symbol* s = lookupLocal(arg.lower, up);
    if (!s) s = lookupUnit(arg.lower);
    isVar = false;
    if (s) {
        if (s->kind == Symbol::Type) { type = s->type; return true; }
        if (s->kind == Symbol::Var && s->type) { type = s->type; isVar = true; return true; }
        return false;
    }
    if (arg.lower == "string") { type = BuiltinType("string"); return true; }
    type = BuiltinType(arg.lower);
    return type != nullptr;
}

// High(T), Low(T) and SizeOf(T) of a type, or of a variable whose type settles them, are
// constants, as the compiler makes them; the rest (dynamic arrays, strings, values) are
// answered when the script runs.
ExprP Parser::typeIntrinsic(const Token& fn) {
    // fn(name) with a single name: the token after '(' and its ')'
    if (!(sym("(") && ahead().kind == Tok::Ident && ahead(2).kind == Tok::Sym && ahead(2).text == ")")) return nullptr;
    Token arg = ahead();
    if (IsReservedWord(arg.lower) && arg.lower != "string") return nullptr;
    if (!arg.lower.empty() && arg.lower[0] == '&') arg.lower.erase(0, 1);
    const TypeDesc* t = nullptr;
    bool isVar = false;
    if (!staticType(arg, t, isVar)) return nullptr;
    V value;
    if (fn.lower == "sizeof") {
        std::int64_t n = SizeOfType(t);
        if (n < 0) errorAt(arg.line, "SizeOf is not supported for '" + arg.text + "'");
        value = V(n);
    } else {
        bool high = fn.lower == "high";
        std::int64_t lo, hi;
        if (OrdinalBounds(t, lo, hi)) {
            std::int64_t n = high ? hi : lo;
            if (t->kind == TK::Char) value = V(CharFromOrdinal(n));
            else if (t->kind == TK::Boolean) value = V(n != 0);
            else value = V(n);
        } else if (t->kind == TK::Array) {
            value = V(high ? t->high : t->low);
        } else if (t->kind == TK::String && t->high >= 0) {
            value = V(high ? t->high : t->low);
        } else if (isVar) {
            return nullptr;  // a dynamic array or a string: its length when the script runs
        } else {
            errorAt(arg.line, std::string(high ? "High" : "Low") + " is not supported for type '" + arg.text + "'");
        }
    }
    next();
    next();
    next();
    auto e = std::make_unique<ConstExpr>(value);
    e->line = fn.line;
    return e;
}

// Missing or empty parentheses give no parameters. `var` and `out` pass by reference, while
// `const` and `constref` are accepted and ignored. A parameter without a type is Variant. A
// default value is evaluated once and copied into a separate ConstExpr for each name in its group.
void Parser::parseParams(std::vector<Param>& params) {
    if (!acceptSym("(")) return;
    if (acceptSym(")")) return;
    while (true) {
        bool byRef = false;
        if (kw("var") || kw("out")) { byRef = true; next(); }
        else if (kw("const") || kw("constref")) next();
        std::vector<Token> names;
        names.push_back(identTok());
        while (acceptSym(",")) names.push_back(identTok());
        const TypeDesc* type = VariantType();
        if (acceptSym(":")) type = parseType();
        ExprP def;
        V defValue;
        bool hasDef = false;
        if (acceptSym("=")) {
            defValue = parseConstValue();
            hasDef = true;
        }
        for (auto& n : names) {
            Param p;
            p.name = n.text;
            p.type = type;
            p.byRef = byRef;
            if (hasDef) p.def = std::make_unique<ConstExpr>(defValue);
            params.push_back(std::move(p));
        }
        if (acceptSym(";")) continue;
        expectSym(")");
        break;
    }
}

// Reads a routine header, its directives and, unless it is forward, its body. A dotted name such
// as `TForm1.Button1Click` marks a method and is stored under the full lower-case name. A symbol
// with the same name is accepted only as a body-less earlier header, whose parameters and result
// type the new header may replace. Anything else is a redeclaration, since overloading is not
// supported.
void Parser::parseRoutine() {
    Nest guard(*this);
    bool isFunc = kw("function");
    int line = cur().line;
    next();
    Token nameTok = identTok();
    std::string display = nameTok.text;
    std::string lname = nameTok.lower;
    bool isMethod = false;
    while (sym(".")) {
        next();
        Token part = identTok();
        display += "." + part.text;
        lname += "." + part.lower;
        isMethod = true;
    }
    std::vector<Param> params;
    parseParams(params);
    const TypeDesc* rt = nullptr;
    if (isFunc && acceptSym(":")) rt = parseType();
    acceptSym(";");
    bool forward = interface_;
    static const char* directives[] = {"overload", "stdcall", "register", "cdecl", "pascal", "safecall",
                                       "inline", "static", "virtual", "override", "dynamic", "abstract",
                                       "reintroduce", "export", "far", "near", "assembler", "platform",
                                       "deprecated", "final", nullptr};
    while (cur().kind == Tok::Ident) {
        if (kw("forward")) { forward = true; next(); acceptSym(";"); continue; }
        if (kw("external")) unsupported("An external routine");
        bool found = false;
        for (int i = 0; directives[i]; ++i)
            if (kw(directives[i])) found = true;
        if (!found) break;
        next();
        if (cur().kind == Tok::Str) next();  // deprecated 'text'
        acceptSym(";");
    }

    auto& tab = table();
    Routine* r = nullptr;
    auto it = tab.find(lname);
    if (it != tab.end()) {
        if (it->second.kind == Symbol::Proc && !it->second.routine->body && !forward) {
            r = it->second.routine;
            // The earlier header's parameters are replaced when the new header lists some, or when
            // the earlier one had none. This lets an implementation omit a parameter list repeated
            // from the interface.
            if (!params.empty() || r->params.empty()) r->params = std::move(params);
            if (rt) r->resultType = rt;
        } else {
            errorAt(nameTok.line, "Identifier redeclared: '" + display + "' (overloaded routines are not supported)");
        }
    } else {
        auto owned = std::make_unique<Routine>();
        r = owned.get();
        r->name = display;
        r->lname = lname;
        r->unit = u_;
        r->isFunction = isFunc;
        r->resultType = rt ? rt : (isFunc ? VariantType() : nullptr);
        r->params = std::move(params);
        r->line = line;
        // A routine is one level deeper than the scope it is declared in; top-level routines have
        // depth 1.
        r->depth = sc_ ? sc_->depth + 1 : 1;
        u_->routines.push_back(std::move(owned));
        Symbol s;
        s.kind = Symbol::Proc;
        s.routine = r;
        tab.emplace(lname, std::move(s));
    }
    (void)isMethod;
    if (forward) return;

    // the body
    r->line = line;
    // The body gets a fresh scope chained to the enclosing one. The with-list and loop count are
    // set aside, because with-objects and loops of the outer routine do not reach into a nested
    // body. Slots are rebuilt from scratch, so a forward-declared routine is laid out only here.
    Scope scope;
    scope.r = r;
    scope.parent = sc_;
    scope.depth = r->depth;
    Scope* saved = sc_;
    auto savedWiths = std::move(withs_);
    withs_.clear();
    int savedLoops = loopDepth_;
    loopDepth_ = 0;
    sc_ = &scope;
    r->slotTypes.clear();
    r->slotInits.clear();
    // A function's Result always takes slot 0, which FlowStmt's default resultSlot assumes.
    // Parameters follow from slot 1 in a function and from slot 0 in a procedure.
    if (r->isFunction) {
        addSlot(r->resultType);
        Symbol s;
        s.kind = Symbol::Var;
        s.slot = 0;
        s.depth = scope.depth;
        s.type = r->resultType;
        scope.names.emplace("result", s);
    }
    for (auto& p : r->params) {
        p.slot = addSlot(p.type);
        Symbol s;
        s.kind = Symbol::Var;
        s.slot = p.slot;
        s.depth = scope.depth;
        s.byRef = p.byRef;
        s.type = p.type;
        if (!scope.names.emplace(Lower(p.name), s).second)
            errorAt(line, "Identifier redeclared: '" + p.name + "'");
    }
    std::string savedClass = methodClass_;
    int savedSelf = selfSlot_, savedSelfDepth = selfDepth_;
    // Self gets the slot after the parameters, and the class is the name before the last dot:
    // "tform1.button1click" gives "tform1". Routines nested in a method are not methods
    // themselves, so they keep this class and Self slot, and selfDepth_ lets them reach Self
    // frames up.
    if (isMethod) {
        // Self: its members come after the method's locals and before the unit's names
        r->selfSlot = addSlot(ObjectType());
        Symbol s;
        s.kind = Symbol::Var;
        s.slot = r->selfSlot;
        s.depth = scope.depth;
        s.type = ObjectType();
        scope.names.emplace("self", s);
        methodClass_ = lname.substr(0, lname.rfind('.'));
        selfSlot_ = r->selfSlot;
        selfDepth_ = scope.depth;
    }
    // Local declarations (and nested routines) come before the body. The body's `end` must be
    // followed by `;`, and the outer parser state is restored afterwards.
    parseDecls(true);
    if (kw("asm")) unsupported("asm");
    if (!kw("begin")) expected("'BEGIN'");
    r->body = parseCompound();
    expectSym(";");
    methodClass_ = savedClass;
    selfSlot_ = savedSelf;
    selfDepth_ = savedSelfDepth;
    sc_ = saved;
    withs_ = std::move(savedWiths);
    loopDepth_ = savedLoops;
}

// ================= statements =================

std::vector<StmtP> Parser::parseStatementList(std::initializer_list<const char*> terminators) {
    std::vector<StmtP> list;
    while (true) {
        bool atEnd = cur().kind == Tok::End;
        for (const char* t : terminators)
            if (kw(t)) atEnd = true;
        if (atEnd) break;
        StmtP s = parseStatement();
        if (s) list.push_back(std::move(s));
        if (acceptSym(";")) continue;
        bool term = false;
        for (const char* t : terminators)
            if (kw(t)) term = true;
        if (!term && kw("else") && p_ > 0 && t_[p_ - 1].kind == Tok::Sym && t_[p_ - 1].text == ";")
            error("';' not allowed before 'ELSE'");
        if (!term) expected("';'");
        break;
    }
    return list;
}

StmtP Parser::parseCompound() {
    int line = cur().line;
    expectKw("begin");
    auto b = std::make_unique<BlockStmt>();
    b->line = line;
    b->list = parseStatementList({"end"});
    expectKw("end");
    return b;
}

// Tokens that can follow an empty statement produce an EmptyStmt and are not consumed. Keywords
// dispatch to their own parsers. Anything else is a designator, which becomes either the target of
// `:=` or a statement on its own, such as a call.
StmtP Parser::parseStatement() {
    Nest guard(*this);
    int line = cur().line;
    if (sym(";") || kw("end") || kw("until") || kw("except") || kw("finally") || kw("else")) {
        auto e = std::make_unique<EmptyStmt>();
        e->line = line;
        return e;
    }
    if (cur().kind == Tok::Ident) {
        const std::string& w = cur().lower;
        if (w == "begin") return parseCompound();
        if (w == "if") return parseIf();
        if (w == "case") return parseCase();
        if (w == "for") return parseFor();
        if (w == "while") return parseWhile();
        if (w == "repeat") return parseRepeat();
        if (w == "try") return parseTry();
        if (w == "raise") return parseRaise();
        if (w == "with") return parseWith();
        if (w == "goto") unsupported("goto");
        if (w == "asm") unsupported("asm");
        if (w == "inherited") unsupported("inherited");
        // exit, break and continue are flow statements only while no script symbol takes their
        // name. `Exit(value)` is allowed only inside a function and stores the function's result
        // type, so the value can be coerced into Result.
        if (w == "exit" || w == "break" || w == "continue") {
            int up;
            if (!lookupLocal(w, up) && !lookupUnit(w)) {
                next();
                if (w == "exit") {
                    auto s = std::make_unique<FlowStmt>(Flow::Exit);
                    s->line = line;
                    if (acceptSym("(")) {
                        if (!sym(")")) {
                            if (!sc_ || !sc_->r->isFunction) errorAt(line, "Exit with a value outside a function");
                            s->value = parseExpr();
                            s->resultType = sc_->r->resultType;
                        }
                        expectSym(")");
                    }
                    return s;
                }
                if (loopDepth_ == 0) errorAt(line, "BREAK or CONTINUE outside of loop");
                auto s = std::make_unique<FlowStmt>(w == "break" ? Flow::Break : Flow::Continue);
                s->line = line;
                return s;
            }
        }
        if (IsReservedWord(w)) expected("Statement");
        // An identifier followed by `:` that is not part of `:=` starts a label, which is
        // rejected.
        if (ahead().kind == Tok::Sym && ahead().text == ":" && !(ahead(2).kind == Tok::Sym && ahead(2).text == "="))
            unsupported("A label");
    }
    ExprP target = parseDesignator();
    if (acceptSym(":=")) {
        auto a = std::make_unique<AssignStmt>();
        a->line = line;
        if (!target->isLValue()) errorAt(line, "Left side cannot be assigned to");
        a->value = parseExpr();
        // The value may become a method reference when the target is a member such as `OnClick`;
        // see MethodRefOrValue.
        a->value = MethodRefOrValue(target.get(), std::move(a->value));
        // s := s + a + b ...: the left spine of additions ends in the target itself
        std::vector<Expr*> parts;
        // Detects `s := s + a + b`: all operators must be additions and the leftmost operand must
        // be the target itself. For example, `s := s + a + b` gives a ChainExpr with first s and
        // links [+a, +b], so appendParts = [a, b]. `s := a + s` fails SameVar, and `s := s + a -
        // b` clears the parts at the `-`.
        Expr* e = a->value.get();
        if (auto* bin = dynamic_cast<BinExpr*>(e); bin && bin->op == Op::Add) {
            parts.push_back(bin->r.get());
            e = bin->l.get();
        } else if (auto* chain = dynamic_cast<ChainExpr*>(e)) {
            for (auto& k : chain->links) {
                if (k.kind != ChainExpr::Bin || k.op != Op::Add) {
                    parts.clear();
                    break;
                }
                parts.push_back(k.rhs.get());
            }
            e = chain->first.get();
        }
        if (!parts.empty() && SameVar(target.get(), e)) a->appendParts = std::move(parts);
        a->target = std::move(target);
        return a;
    }
    // A `=` in place of `:=` gets a specific message instead of the generic "';' expected".
    if (sym("=")) error("':=' expected but '=' found");
    auto s = std::make_unique<ExprStmt>();
    s->line = line;
    s->e = std::move(target);
    return s;
}

// The inner parseStatement consumes an `else` before the outer if sees it, so `else` binds to the
// nearest `if`.
StmtP Parser::parseIf() {
    auto s = std::make_unique<IfStmt>();
    s->line = cur().line;
    next();
    s->cond = parseExpr();
    expectKw("then");
    s->then = parseStatement();
    if (kw("else")) {
        next();
        s->els = parseStatement();
    }
    return s;
}

// Labels are kept as expressions, single values or `lo..hi`, and are evaluated elsewhere. The `;`
// after the last branch is optional. The else part is a statement list that runs up to `end`.
StmtP Parser::parseCase() {
    auto s = std::make_unique<CaseStmt>();
    s->line = cur().line;
    next();
    s->sel = parseExpr();
    expectKw("of");
    while (!kw("else") && !kw("end")) {
        CaseStmt::Branch b;
        do {
            CaseStmt::Label l;
            l.lo = parseExpr();
            if (acceptSym("..")) l.hi = parseExpr();
            b.labels.push_back(std::move(l));
        } while (acceptSym(","));
        expectSym(":");
        b.body = parseStatement();
        s->branches.push_back(std::move(b));
        if (!acceptSym(";")) break;
    }
    if (kw("else") || kw("otherwise")) {
        next();
        s->hasElse = true;
        s->els = parseStatementList({"end"});
    }
    expectKw("end");
    return s;
}

// The control variable may be any designator. The loop count covers only the body, so
// break/continue are accepted there and not in the bounds.
StmtP Parser::parseFor() {
    auto s = std::make_unique<ForStmt>();
    s->line = cur().line;
    next();
    if (kw("var")) unsupported("An inline variable");
    s->var = parseDesignator();
    if (kw("in")) unsupported("for-in");
    expectSym(":=");
    s->from = parseExpr();
    if (kw("downto")) s->down = true;
    else if (!kw("to")) expected("'TO'");
    next();
    s->to = parseExpr();
    expectKw("do");
    ++loopDepth_;
    s->body = parseStatement();
    --loopDepth_;
    return s;
}

StmtP Parser::parseWhile() {
    auto s = std::make_unique<WhileStmt>();
    s->line = cur().line;
    next();
    s->cond = parseExpr();
    expectKw("do");
    ++loopDepth_;
    s->body = parseStatement();
    --loopDepth_;
    return s;
}

// The body is a statement list ending at `until`. The condition after `until` is parsed outside
// the loop count.
StmtP Parser::parseRepeat() {
    auto s = std::make_unique<RepeatStmt>();
    s->line = cur().line;
    next();
    ++loopDepth_;
    s->body = parseStatementList({"until"});
    --loopDepth_;
    expectKw("until");
    s->cond = parseExpr();
    return s;
}

// The body runs up to `except` or `finally`. An except part is either a series of `on` handlers
// with an optional else, or plain statements, which are stored in `els` with hasOn false.
StmtP Parser::parseTry() {
    int line = cur().line;
    next();
    std::vector<StmtP> body = parseStatementList({"except", "finally"});
    if (kw("finally")) {
        next();
        auto s = std::make_unique<TryFinallyStmt>();
        s->line = line;
        s->body = std::move(body);
        s->fin = parseStatementList({"end"});
        expectKw("end");
        return s;
    }
    expectKw("except");
    auto s = std::make_unique<TryExceptStmt>();
    s->line = line;
    s->body = std::move(body);
    if (kw("on")) {
        s->hasOn = true;
        while (kw("on")) {
            next();
            TryExceptStmt::Handler h;
            Token first = identTok();
            std::string varName;
            Token varTok = first;
            if (acceptSym(":")) {
                varName = first.lower;
                h.cls = parseClassName();
            } else {
                h.cls = first.text;
                while (sym(".") && ahead().kind == Tok::Ident) {
                    next();
                    h.cls = identTok().text;
                }
            }
            expectKw("do");
            // `on E: EClass do`: E gets a new Variant slot and is bound in the current scope only
            // while its handler statement is parsed. Any existing symbol of that name is saved and
            // restored afterwards, so the name means the outer symbol again after the handler. A
            // unit-qualified class name keeps only its last part.
            if (!varName.empty()) {
                h.slot = addSlot(VariantType());
                auto& names = sc_->names;
                auto old = names.find(varName);
                std::optional<Symbol> saved;
                if (old != names.end()) {
                    saved = old->second;
                    names.erase(old);
                }
                Symbol sym;
                sym.kind = Symbol::Var;
                sym.slot = h.slot;
                sym.depth = sc_->depth;
                sym.type = VariantType();
                names.emplace(varName, sym);
                h.body = parseStatement();
                names.erase(varName);
                if (saved) names.emplace(varName, *saved);
            } else {
                h.body = parseStatement();
            }
            s->handlers.push_back(std::move(h));
            if (!acceptSym(";")) break;
        }
        if (kw("else")) {
            next();
            s->hasElse = true;
            s->els = parseStatementList({"end"});
        }
    } else {
        s->els = parseStatementList({"end"});
    }
    expectKw("end");
    return s;
}

// A `raise` followed by a statement end leaves `e` null.
StmtP Parser::parseRaise() {
    auto s = std::make_unique<RaiseStmt>();
    s->line = cur().line;
    next();
    if (!sym(";") && !kw("end") && !kw("else") && !kw("except") && !kw("finally") && !kw("until")) {
        s->e = parseExpr();
        if (kw("at")) unsupported("raise ... at");
    }
    return s;
}

// Each object expression gets a Variant slot in the current frame. The slots are added to withs_
// only after the whole list and `do` are read, so names inside the with-list are resolved without
// any of this statement's objects. Resizing after the body removes them again.
StmtP Parser::parseWith() {
    auto s = std::make_unique<WithStmt>();
    s->line = cur().line;
    next();
    std::size_t savedSize = withs_.size();
    std::vector<std::pair<int, int>> added;
    do {
        ExprP e = parseExpr();
        int slot = addSlot(VariantType());
        s->objs.emplace_back(std::move(e), slot);
        added.emplace_back(sc_->depth, slot);
    } while (acceptSym(","));
    expectKw("do");
    for (auto& a : added) withs_.push_back(a);
    s->body = parseStatement();
    withs_.resize(savedSize);
    return s;
}

// ================= expressions =================

namespace {

// Collects the operands of one precedence level; two operands make the plain node, more a
// ChainExpr.
class Chain {
public:
    explicit Chain(ExprP first) : first_(std::move(first)) {}
    void add(ChainExpr::Kind kind, Op op, ExprP rhs, std::string cls, int line) {
        if (links_.empty()) line_ = line;
        links_.push_back({kind, op, std::move(rhs), std::move(cls)});
    }
    ExprP finish() {
        if (links_.empty()) return std::move(first_);
        ExprP e;
        if (links_.size() == 1) {
            ChainExpr::Link& k = links_[0];
            switch (k.kind) {
            case ChainExpr::Bin: e = std::make_unique<BinExpr>(k.op, std::move(first_), std::move(k.rhs)); break;
            case ChainExpr::And:
            case ChainExpr::Or:
                e = std::make_unique<AndExpr>(k.kind == ChainExpr::Or, std::move(first_), std::move(k.rhs));
                break;
            case ChainExpr::Is:
            case ChainExpr::As:
                e = std::make_unique<IsExpr>(std::move(first_), std::move(k.cls), k.kind == ChainExpr::As);
                break;
            }
        } else {
            auto c = std::make_unique<ChainExpr>();
            c->first = std::move(first_);
            c->links = std::move(links_);
            e = std::move(c);
        }
        e->line = line_;
        return e;
    }

private:
    ExprP first_;
    std::vector<ChainExpr::Link> links_;
    int line_ = 0;
};

}  // namespace

// Relational level, left-associative, so `a = b = c` compares `(a = b)` with c. `is` takes a class
// name instead of an operand.
ExprP Parser::parseExpr() {
    Nest guard(*this);
    Chain c(parseSimple());
    while (true) {
        int line = cur().line;
        Op op;
        if (sym("=")) op = Op::Eq;
        else if (sym("<>")) op = Op::Ne;
        else if (sym("<")) op = Op::Lt;
        else if (sym("<=")) op = Op::Le;
        else if (sym(">")) op = Op::Gt;
        else if (sym(">=")) op = Op::Ge;
        else if (kw("in")) op = Op::In;
        else if (kw("is")) {
            next();
            c.add(ChainExpr::Is, Op::Is, nullptr, parseClassName(), line);
            continue;
        } else break;
        next();
        c.add(ChainExpr::Bin, op, parseSimple(), {}, line);
    }
    return c.finish();
}

// A leading minus applies to the whole first term: `-a * b` negates `a * b`, and `-a + b` adds b
// to `-a`. A leading plus is dropped. `or` becomes an And/Or link, while `xor` is an ordinary
// binary operator.
ExprP Parser::parseSimple() {
    ExprP l;
    int line = cur().line;
    if (sym("-")) {
        next();
        l = std::make_unique<UnExpr>(false, parseTerm());
        l->line = line;
    } else if (sym("+")) {
        next();
        l = parseTerm();
    } else {
        l = parseTerm();
    }
    Chain c(std::move(l));
    while (true) {
        line = cur().line;
        if (sym("+") || sym("-")) {
            Op op = sym("+") ? Op::Add : Op::Sub;
            next();
            c.add(ChainExpr::Bin, op, parseTerm(), {}, line);
        } else if (kw("or")) {
            next();
            c.add(ChainExpr::Or, Op::Or, parseTerm(), {}, line);
        } else if (kw("xor")) {
            next();
            c.add(ChainExpr::Bin, Op::Xor, parseTerm(), {}, line);
        } else break;
    }
    return c.finish();
}

// `and` and `as` bind at the multiplicative level, as in Pascal, so `a = 1 and b` groups `1 and b`
// first. `as` takes a class name and shares Op::Is with `is`, while the link kind tells them
// apart.
ExprP Parser::parseTerm() {
    Chain c(parseFactor());
    while (true) {
        int line = cur().line;
        if (sym("*") || sym("/") || kw("div") || kw("mod") || kw("shl") || kw("shr")) {
            Op op = sym("*") ? Op::Mul : sym("/") ? Op::Div : kw("div") ? Op::IntDiv : kw("mod") ? Op::Mod
                  : kw("shl") ? Op::Shl : Op::Shr;
            next();
            c.add(ChainExpr::Bin, op, parseFactor(), {}, line);
        } else if (kw("and")) {
            next();
            c.add(ChainExpr::And, Op::And, parseFactor(), {}, line);
        } else if (kw("as")) {
            next();
            c.add(ChainExpr::As, Op::Is, nullptr, parseClassName(), line);
        } else break;
    }
    return c.finish();
}

// Literals, parenthesized expressions, set constructors, unary signs and `not`, `nil`, or a
// designator. `expected` never returns, so the End and leftover symbol cases do not fall through.
// Paths that return directly set no line here, because their node already has one.
ExprP Parser::parseFactor() {
    Nest guard(*this);
    int line = cur().line;
    ExprP e;
    switch (cur().kind) {
    case Tok::Int:
        e = std::make_unique<ConstExpr>(V(cur().ival));
        next();
        break;
    case Tok::Real:
        e = std::make_unique<ConstExpr>(V(cur().dval));
        next();
        break;
    case Tok::Str:
        e = std::make_unique<ConstExpr>(V(cur().text));
        next();
        break;
    case Tok::End: expected("Expression");
    case Tok::Sym:
        if (sym("(")) {
            next();
            e = parseExpr();
            expectSym(")");
            // (expr).member / (expr)[i]
            while (sym(".") || sym("[")) {
                if (acceptSym(".")) {
                    Token m = identTok();
                    if (sym("(")) {
                        auto mc = std::make_unique<MemberCallExpr>();
                        mc->base = std::move(e);
                        mc->name = m.text;
                        mc->args = parseArgs();
                        e = std::move(mc);
                    } else {
                        auto me = std::make_unique<MemberExpr>();
                        me->base = std::move(e);
                        me->name = m.text;
                        me->lname = m.lower;
                        e = std::move(me);
                    }
                } else {
                    next();
                    auto ie = std::make_unique<IndexExpr>();
                    ie->base = std::move(e);
                    do ie->idx.push_back(parseExpr());
                    while (acceptSym(","));
                    expectSym("]");
                    e = std::move(ie);
                }
                e->line = line;
            }
            break;
        }
        if (sym("[")) {
            next();
            auto le = std::make_unique<ListExpr>();
            if (!sym("]")) {
                do {
                    ListExpr::Item it;
                    it.lo = parseExpr();
                    if (acceptSym("..")) it.hi = parseExpr();
                    le->items.push_back(std::move(it));
                } while (acceptSym(","));
            }
            expectSym("]");
            e = std::move(le);
            break;
        }
        if (sym("-")) {
            next();
            e = std::make_unique<UnExpr>(false, parseFactor());
            break;
        }
        if (sym("+")) {
            next();
            return parseFactor();
        }
        if (sym("@")) unsupported("The @ operator");
        if (sym("^")) unsupported("A pointer");
        expected("Expression");
    case Tok::Ident:
        if (kw("not")) {
            next();
            e = std::make_unique<UnExpr>(true, parseFactor());
            break;
        }
        if (kw("nil")) {
            next();
            e = std::make_unique<ConstExpr>(V::Nil());
            break;
        }
        if (kw("inherited")) unsupported("inherited");
        if (kw("function") || kw("procedure")) unsupported("An anonymous method");
        if (IsReservedWord(cur().lower)) expected("Expression");
        return parseDesignator();
    }
    e->line = line;
    return e;
}

// Arguments are full expressions separated by commas. A Write-style `x:n` width is rejected.
ExprList Parser::parseArgs() {
    ExprList args;
    expectSym("(");
    if (!sym(")")) {
        do {
            args.push_back(parseExpr());
            if (sym(":")) unsupported("A width specifier (x:n)");
        } while (acceptSym(","));
    }
    expectSym(")");
    return args;
}

// Turns a name and its arguments into a node. Raw argument pointers are taken first, because a
// WithNameExpr reaches the arguments through its fallback, which owns them. Inside a function, its
// own name without parentheses before `:=` means Result. The name is compared with the text after
// the last dot. For example, "tform1.getx" compares with "getx", while for "getx" rfind gives
// npos, and npos + 1 wraps to 0, so the whole name is used.
ExprP Parser::resolveIdent(const Token& tk, ExprList args, bool parens) {
    int up = 0;
    std::vector<Expr*> raw;
    for (auto& a : args) raw.push_back(a.get());
    ExprP e;
    Symbol* s = nullptr;
    // inside a function, its own name on the left of := is its result (a method's name without
    // its class); checked first, as a nested function's name is also a symbol of the routine
    // around it
    if (sc_ && sc_->r->isFunction && sym(":=") && !parens &&
        tk.lower == std::string_view(sc_->r->lname).substr(sc_->r->lname.rfind('.') + 1))
        s = &sc_->names.at("result");
    else
        s = lookupLocal(tk.lower, up);
    if (s) {
        switch (s->kind) {
        case Symbol::Var:
            if (inConst_) errorAt(tk.line, "Constant expression expected");
            if (parens) errorAt(tk.line, "'" + tk.text + "' is not a routine");
            // A local of the running routine that is not passed by reference reads its slot
            // directly. Outer locals and var parameters need UpLocalExpr to walk frames or
            // dereference.
            if (up == 0 && !s->byRef) e = std::make_unique<LocalExpr>(s->slot, s->type);
            else e = std::make_unique<UpLocalExpr>(up, s->slot, s->byRef, s->type);
            break;
        case Symbol::Const:
            if (parens) errorAt(tk.line, "'" + tk.text + "' is not a routine");
            e = std::make_unique<ConstExpr>(s->value);
            break;
        case Symbol::Type: {
            if (args.size() != 1) errorAt(tk.line, "Type '" + tk.text + "' used as a value");
            auto c = std::make_unique<CastExpr>();
            c->type = s->type;
            c->arg = std::move(args[0]);
            e = std::move(c);
            break;
        }
        // Routines found in routine scopes, such as nested or sibling-nested routines, are bound
        // now. A wrong argument count becomes an ErrorExpr, which fails only when it runs, and
        // `keep` holds the arguments.
        case Symbol::Proc: {
            std::size_t req = s->routine->requiredParams();
            if (args.size() < req || args.size() > s->routine->params.size()) {
                auto err = std::make_unique<ErrorExpr>(
                    std::string(args.size() < req ? "Not enough" : "Too many") + " actual parameters for '" +
                    s->routine->name + "'");
                err->keep = std::move(args);
                e = std::move(err);
            } else {
                auto c = std::make_unique<ScriptCallExpr>();
                c->routine = s->routine;
                c->args = std::move(args);
                e = std::move(c);
            }
            break;
        }
        case Symbol::UnitName: errorAt(tk.line, "Unit name used as a value");
        }
    } else {
        auto n = std::make_unique<NameExpr>();
        n->name = tk.text;
        n->lname = tk.lower;
        n->args = std::move(args);
        n->parens = parens;
        n->unit = u_;
        if (selfSlot_ >= 0) {
            n->methodClass = methodClass_;
            n->selfUp = sc_->depth - selfDepth_;
            n->selfSlot = selfSlot_;
        }
        m_.pending.push_back(n.get());
        e = std::move(n);
    }
    e->line = tk.line;
    // A name is wrapped when with-objects are active, or when it is not a local inside a method,
    // where Self's members come first. The wrapper lists the with-objects innermost first and Self
    // last, and falls back to the normal resolution only if none of them has the member. Constant
    // expressions are never wrapped.
    bool implicitSelf = !s && selfSlot_ >= 0 && !inConst_;
    if ((!withs_.empty() || implicitSelf) && !inConst_) {
        auto w = std::make_unique<WithNameExpr>();
        for (auto it = withs_.rbegin(); it != withs_.rend(); ++it) w->withs.emplace_back(sc_->depth - it->first, it->second);
        if (implicitSelf) w->withs.emplace_back(sc_->depth - selfDepth_, selfSlot_);
        w->name = tk.text;
        w->lname = tk.lower;
        w->args = std::move(raw);
        w->parens = parens;
        w->fallback = std::move(e);
        w->line = tk.line;
        return w;
    }
    return e;
}

// A `Unit.Name` prefix is dropped when it names a standard unit, a used unit or this unit and is
// not a local. For example, `Unit2.Foo` with Unit2 in uses reads as `Foo`. High, Low and SizeOf
// are folded when possible, unless the script declares a name of its own.
ExprP Parser::parseDesignator() {
    Token tk = identTok();
    int up;
    // unit-qualified names: SysUtils.IntToStr, Unit2.Foo
    while (sym(".") && ahead().kind == Tok::Ident && !lookupLocal(tk.lower, up)) {
        bool isUnit = IsStandardUnit(tk.lower);
        for (Unit* used : u_->uses)
            if (used->lname == tk.lower) isUnit = true;
        if (tk.lower == u_->lname) isUnit = true;
        if (!isUnit) break;
        next();
        tk = identTok();
    }
    ExprP e;
    if ((tk.lower == "high" || tk.lower == "low" || tk.lower == "sizeof") && !lookupLocal(tk.lower, up) &&
        !lookupUnit(tk.lower))
        e = typeIntrinsic(tk);
    if (!e) {
        bool parens = sym("(");
        ExprList args;
        if (parens) args = parseArgs();
        e = resolveIdent(tk, std::move(args), parens);
    }
    // Postfix chain: `.Member`, `.Method(args)` and `[i, j]` in any order. Each new node takes the
    // line of its operator. Pointer dereference and calling a call's result are rejected.
    while (true) {
        int line = cur().line;
        if (sym(".")) {
            next();
            Token m = identTok();
            if (sym("(")) {
                auto mc = std::make_unique<MemberCallExpr>();
                mc->base = std::move(e);
                mc->name = m.text;
                mc->args = parseArgs();
                e = std::move(mc);
            } else {
                auto me = std::make_unique<MemberExpr>();
                me->base = std::move(e);
                me->name = m.text;
                me->lname = m.lower;
                e = std::move(me);
            }
        } else if (sym("[")) {
            next();
            auto ie = std::make_unique<IndexExpr>();
            ie->base = std::move(e);
            do ie->idx.push_back(parseExpr());
            while (acceptSym(","));
            expectSym("]");
            e = std::move(ie);
        } else if (sym("^")) {
            unsupported("A pointer dereference");
        } else if (sym("(")) {
            unsupported("Calling the result of a call");
        } else {
            break;
        }
        e->line = line;
    }
    return e;
}

}  // namespace

// Counts parameters without a default. For example, `(a: Integer; b: Integer = 1)` requires 1, so
// calls with 1 or 2 arguments are valid.
std::size_t Routine::requiredParams() const {
    std::size_t n = 0;
    for (auto& p : params)
        if (!p.def) ++n;
    return n;
}

// Converts the source to UTF-8, registers the unit in the machine, then tokenizes and parses it.
// The name from a `unit`/`program` header is set before parsing, so uses cycles find the unit by
// its real name. Every error becomes a ScriptError naming the unit and the current token's line.
// HostError keeps its class name, and a FatalError is reported as EScriptError. The lower-case
// name is set again afterwards, because parseFile may have rewritten the name.
Unit* ParseUnit(Machine& m, const std::string& source, const std::string& defaultName) {
    std::string text = SourceToUtf8(source);
    auto unit = std::make_unique<Unit>();
    unit->name = defaultName.empty() ? "Main" : defaultName;
    Unit* u = unit.get();
    m.units.push_back(std::move(unit));
    std::vector<Token> toks = Tokenize(text, u->name);
    // the unit's name is known before its uses are loaded (circular uses find it)
    if (toks.size() > 1 && (toks[0].lower == "unit" || toks[0].lower == "program") && toks[1].kind == Tok::Ident)
        u->name = toks[1].text;
    u->lname = Lower(u->name);
    Parser p(m, u, std::move(toks));
    // conversions inside declarations (typed constants, bounds) fail as load errors
    try {
        p.parseFile();
    } catch (const ScriptError&) {
        throw;
    } catch (const HostError& e) {
        throw ScriptError(u->name, p.line(), e.what(), e.className());
    } catch (const FatalError& e) {
        throw ScriptError(u->name, p.line(), e.message, "EScriptError");
    } catch (const PascalError&) {
        throw ScriptError(u->name, p.line(), "Constant expression expected");
    } catch (const std::exception& e) {
        throw ScriptError(u->name, p.line(), e.what());
    }
    u->lname = Lower(u->name);
    return u;
}

// ================= linking =================

namespace {

// Same rule as for a local routine: the call is bound when the argument count fits between the
// required and the total parameters. Otherwise it becomes an ErrorExpr that keeps the arguments
// and fails when run.
ExprP CallOrError(const Routine* r, ExprList args, int line) {
    std::size_t req = r->requiredParams();
    if (args.size() < req || args.size() > r->params.size()) {
        auto err = std::make_unique<ErrorExpr>(std::string(args.size() < req ? "Not enough" : "Too many") +
                                               " actual parameters for '" + r->name + "'");
        err->keep = std::move(args);
        err->line = line;
        return err;
    }
    auto c = std::make_unique<ScriptCallExpr>();
    c->routine = r;
    c->args = std::move(args);
    c->line = line;
    return c;
}

}  // namespace

// Resolves one queued name; the `impl` check makes repeated calls harmless. Order: a method of the
// enclosing class called with the caller's Self, this unit's symbols, used units, host functions,
// host globals, builtins, format globals, RTL constants, RTL classes, builtin types as casts. Any
// name still unknown becomes a HostCallbackExpr, so no undeclared-name error is raised here.
void Machine::link(NameExpr* n) {
    if (n->impl) return;
    Unit* u = n->unit;
    // For example, inside TForm1.Button1Click, a bare `DoIt` first looks for "tform1.doit". When
    // found, the call receives Self from the caller's slot: read directly when selfUp is 0,
    // otherwise through UpLocalExpr with selfUp frames up.
    if (!n->methodClass.empty()) {
        auto mt = u->symbols.find(n->methodClass + "." + n->lname);
        if (mt != u->symbols.end() && mt->second.kind == Symbol::Proc) {
            ExprP call = CallOrError(mt->second.routine, std::move(n->args), n->line);
            if (auto* sc = dynamic_cast<ScriptCallExpr*>(call.get())) {
                if (n->selfUp == 0) sc->self = std::make_unique<LocalExpr>(n->selfSlot, ObjectType());
                else sc->self = std::make_unique<UpLocalExpr>(n->selfUp, n->selfSlot, false, ObjectType());
            }
            n->impl = std::move(call);
            n->impl->line = n->line;
            return;
        }
    }
    const Symbol* s = nullptr;
    auto it = u->symbols.find(n->lname);
    if (it != u->symbols.end()) s = &it->second;
    for (std::size_t i = 0; !s && i < u->uses.size(); ++i) {
        auto jt = u->uses[i]->symbols.find(n->lname);
        if (jt != u->uses[i]->symbols.end()) s = &jt->second;
    }
    // Used when a name with parentheses names something that cannot be called. The arguments move
    // into the error node, so nodes that still point at them stay valid.
    auto notRoutine = [&]() {
        auto err = std::make_unique<ErrorExpr>("'" + n->name + "' is not a routine");
        err->keep = std::move(n->args);
        n->impl = std::move(err);
    };
    if (s) {
        switch (s->kind) {
        case Symbol::Var:
            if (n->parens) return notRoutine();
            n->impl = std::make_unique<GlobalExpr>(s->global, s->type);
            break;
        case Symbol::Const:
            // A constant can be "called" only when it holds an object, such as an exception class,
            // and only with one argument. That typecast links to the argument itself, so nothing
            // but the argument runs.
            if (n->parens && !s->value.isObject()) return notRoutine();
            if (n->parens) {
                // a class used as a typecast: ExceptionClass(x)
                if (n->args.size() != 1) return notRoutine();
                n->impl = std::move(n->args[0]);
                break;
            }
            n->impl = std::make_unique<ConstExpr>(s->value);
            break;
        case Symbol::Type: {
            if (n->args.size() != 1) {
                auto err = std::make_unique<ErrorExpr>("Type '" + n->name + "' used as a value");
                err->keep = std::move(n->args);
                n->impl = std::move(err);
                break;
            }
            auto c = std::make_unique<CastExpr>();
            c->type = s->type;
            c->arg = std::move(n->args[0]);
            n->impl = std::move(c);
            break;
        }
        case Symbol::Proc: n->impl = CallOrError(s->routine, std::move(n->args), n->line); break;
        case Symbol::UnitName: n->impl = std::make_unique<ErrorExpr>("Unit name used as a value"); break;
        }
    } else if (auto f = hostFns.find(n->lname); f != hostFns.end()) {
        auto h = std::make_unique<HostFnExpr>();
        h->name = n->name;
        h->fn = &f->second;
        h->args = std::move(n->args);
        n->impl = std::move(h);
    } else if (auto g = hostGlobals.find(n->lname); g != hostGlobals.end()) {
        if (n->parens) {
            // A host object global with one argument is a typecast that yields the argument. Other
            // parenthesized uses of a host global are errors.
            if (g->second.isObject() && n->args.size() == 1) n->impl = std::move(n->args[0]);  // typecast
            else return notRoutine();
        } else {
            n->impl = std::make_unique<ConstExpr>(g->second);
        }
    } else if (const Builtin* b = FindBuiltin(n->lname)) {
        // A builtin's argument count must lie within minArgs..maxArgs, where a negative maxArgs
        // means no upper limit.
        int na = static_cast<int>(n->args.size());
        if (na < b->minArgs || (b->maxArgs >= 0 && na > b->maxArgs)) {
            auto err = std::make_unique<ErrorExpr>(std::string(na < b->minArgs ? "Not enough" : "Too many") +
                                                   " actual parameters for '" + b->name + "'");
            err->keep = std::move(n->args);
            n->impl = std::move(err);
        } else {
            auto be = std::make_unique<BuiltinExpr>();
            be->b = b;
            be->args = std::move(n->args);
            n->impl = std::move(be);
        }
    } else if (ExprP g = MakeFormatGlobal(n->lname)) {
        if (n->parens) return notRoutine();
        n->impl = std::move(g);
    } else if (V c; FindRtlConstant(n->lname, c)) {
        if (n->parens) return notRoutine();
        n->impl = std::make_unique<ConstExpr>(c);
    } else if (V cls = FindRtlClass(n->lname, *this); !cls.isUnassigned()) {
        if (n->parens) {
            if (n->args.size() == 1) n->impl = std::move(n->args[0]);  // typecast
            else return notRoutine();
        } else {
            n->impl = std::make_unique<ConstExpr>(cls);
        }
    } else if (const TypeDesc* t = BuiltinType(n->lname)) {
        if (n->args.size() == 1) {
            auto c = std::make_unique<CastExpr>();
            c->type = t;
            c->arg = std::move(n->args[0]);
            n->impl = std::move(c);
        } else {
            auto err = std::make_unique<ErrorExpr>("Type '" + n->name + "' used as a value");
            err->keep = std::move(n->args);
            n->impl = std::move(err);
        }
    } else {
        auto h = std::make_unique<HostCallbackExpr>();
        h->name = n->name;
        h->args = std::move(n->args);
        n->impl = std::move(h);
    }
    // The linked node reports errors at the name's line.
    if (n->impl) n->impl->line = n->line;
}

// Links every name still queued, then empties the queue. Names already linked during constant
// evaluation were popped earlier, and link skips any that are already set. The queue holds raw
// pointers into the node trees, so this must run while those trees exist.
void Machine::linkAll() {
    for (NameExpr* n : pending) link(n);
    pending.clear();
}

}  // namespace jw::script

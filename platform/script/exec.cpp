// Running the node tree.
#include <cmath>

#include "platform/core/strings.h"
#include "platform/core/value.h"
#include "platform/script/method_value.h"
#include "platform/script/nodes.h"
#include "platform/script/rtl_classes.h"
#include "platform/script/stack.h"

namespace jw::script {

// Gives the unit name that errors are tagged with. It returns an empty string when the frame has
// no routine or the routine has no unit, as with the dummy frames built by callWithValues and
// initUnit.
std::string UnitNameOf(const Frame& f) {
    return f.routine && f.routine->unit ? f.routine->unit->name : std::string();
}

// Every expression that cannot stand on the left of := ends here. MemberExpr, IndexExpr,
// WithNameExpr and HostCallbackExpr override it to accept assignment.
void Expr::assign(Frame&, V) { Fatal("Left side cannot be assigned to"); }

// Runs one statement and turns whatever escapes it into one of two things. A PascalError is a
// script exception that TryExceptStmt can catch. A FatalError is never caught by a script handler.
// The interrupt hook runs before each statement so the host can stop a running script; anything it
// throws is converted below like any other error.
Flow Run(Stmt* s, Frame& f) {
    try {
        if (f.m->interrupt) [[unlikely]] f.m->interrupt();
        return s->exec(f);
    } catch (PascalError& e) {
        // Only an error that has no line yet is stamped. As the error passes outward through
        // nested Run calls, the innermost statement's line and unit are kept.
        if (!e.line) { e.line = s->line; e.unit = UnitNameOf(f); }
        throw;
    } catch (FatalError& e) {
        if (!e.line) { e.line = s->line; e.unit = UnitNameOf(f); }
        throw;
    } catch (const ScriptError& e) {
        // a script the host ran for us failed (an event calling back into the script): its
        // error goes on as it was, not wrapped in another "unit(line): " at every level
        if (e.className() == "EScriptError") throw FatalError{e.message(), s->line, UnitNameOf(f)};
        // Any other host-reported script error becomes a script exception with the same class
        // name, so `on E: ...` handlers can match it.
        throw f.m->makeError(e.className(), e.message(), s->line, f);
    } catch (const HostFatal& e) {
        throw FatalError{e.what(), s->line, UnitNameOf(f)};
    } catch (const HostError& e) {
        throw f.m->makeError(e.className(), e.what(), s->line, f);
    } catch (const ConvertError& e) {
        throw f.m->makeError("EConvertError", e.what(), s->line, f);
    } catch (const std::bad_alloc&) {
        // Catch clauses are tried in order, so the more specific standard types must stay above
        // the std::exception catch-all.
        throw f.m->makeError("EOutOfMemory", "Out of memory", s->line, f);
    } catch (const std::out_of_range& e) {
        throw f.m->makeError("ERangeError", e.what(), s->line, f);
    } catch (const std::exception& e) {
        throw f.m->makeError("Exception", e.what(), s->line, f);
    }
}

// Stops at the first statement whose flow is not Normal and hands that flow up, so the enclosing
// loop, case or routine decides what Break or Exit means.
Flow RunList(std::vector<StmtP>& list, Frame& f) {
    for (auto& s : list) {
        Flow fl = Run(s.get(), f);
        if (fl != Flow::Normal) return fl;
    }
    return Flow::Normal;
}

// ---------- machine ----------

std::vector<std::string> Machine::exceptionChain(const std::string& cls) const {
    // Exception classes declared by the script are looked up by lower-cased name first. A script
    // class therefore takes precedence over a builtin of the same name.
    auto it = userExceptions.find(Lower(cls));
    if (it != userExceptions.end()) return it->second;
    return BuiltinExceptionChain(cls);
}

// The exception value is a host object carrying its class, the chain computed above and the
// message. IsCheck and TryExceptStmt test it through InheritsFrom.
V Machine::makeException(const std::string& cls, const std::string& msg) const {
    return V(std::shared_ptr<HostObject>(std::make_shared<ExceptionObject>(cls, exceptionChain(cls), msg)));
}

// Pairs a fresh exception object with the line and the unit of the frame, ready to throw.
PascalError Machine::makeError(const std::string& cls, const std::string& msg, int line, const Frame& f) const {
    return PascalError{makeException(cls, msg), line, UnitNameOf(f)};
}

// Finds the frame of the routine lexically enclosing r, for access to outer locals. Depth 1 or
// less means top level, which has no outer frame. Otherwise it follows `up` links until it reaches
// a frame at depth r->depth-1 or shallower. Example: r at depth 3 calling itself starts at a
// depth-3 frame, moves up once to the depth-2 frame and returns it.
Frame* Machine::staticLink(const Routine* r, Frame* caller) {
    if (r->depth <= 1) return nullptr;
    // The walk also stops on a frame without a routine or at the end of the chain, and returns
    // that frame or null.
    Frame* c = caller;
    while (c && c->routine && c->routine->depth > r->depth - 1) c = c->up;
    return c;
}

namespace {

// Slots of one call: a few inline, more on the heap.
class Slots {
public:
    // Up to kInline values live inside the object itself. Only a larger routine pays for a heap
    // array.
    explicit Slots(std::size_t n) : n_(n) {
        if (n > kInline) heap_ = std::make_unique<V[]>(n);
    }
    // Callers use only this pointer. It refers to the heap array when one was allocated, otherwise
    // to the inline values.
    V* data() { return heap_ ? heap_.get() : inline_; }

private:
    static constexpr std::size_t kInline = 8;
    std::size_t n_;
    V inline_[kInline];
    std::unique_ptr<V[]> heap_;
};

// Counts nested routine entries against maxDepth. The destructor undoes the count even when an
// exception unwinds through enter.
struct DepthGuard {
    int& d;
    explicit DepthGuard(int& x, int max) : d(x) {
        if (++d > max) {
            // The count is undone here by hand because a constructor that throws never gets its
            // destructor run.
            --d;
            Raise("EStackOverflow", "Stack overflow");
        }
    }
    ~DepthGuard() { --d; }
};

// Gives slots that have an initializer expression their coerced initial value. It runs after the
// caller has filled parameters and defaults. Slots holding a Ref are skipped, so var parameters
// keep pointing at the caller's variable.
void InitLocals(const Routine* r, V* s, Frame& f, std::size_t from) {
    (void)from;
    for (std::size_t k = 0; k < r->slotTypes.size(); ++k) {
        if (s[k].type() == ScriptType::Ref) continue;
        if (r->slotInits[k]) s[k] = Coerce(r->slotInits[k]->eval(f), r->slotTypes[k]);
    }
}

}  // namespace

// Called when the native stack is below its guard. Fine returns false, and enter goes on normally.
// Exhausted raises EStackOverflow. Move reruns enter on the separate script stack and returns true
// with `result` already set.
bool Machine::enterLow(const Routine* r, Frame* up, V* slots, V& result) {
    // The address of this function's own frame stands for the current stack position.
    switch (CheckStack(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)))) {
    case StackCheck::Fine: return false;
    case StackCheck::Exhausted: Raise("EStackOverflow", "Stack overflow");
    case StackCheck::Move: break;
    }
    // Everything enter needs is packed into one struct because only a single void* reaches the
    // callback.
    struct Call { Machine* m; const Routine* r; Frame* up; V* slots; V& result; } c{this, r, up, slots, result};
    RunOnScriptStack([](void* p) {
        auto* k = static_cast<Call*>(p);
        // The nested enter sees a fresh stack, so its own stack test does not send it back here.
        k->result = k->m->enter(k->r, k->up, k->slots);  // the script stack is fresh: runs at once
    }, &c);
    return true;
}

// Runs a routine's body over slots the caller has prepared. The steps are: move stacks if needed,
// check the body exists, refuse while constants are being evaluated, count the depth, build the
// frame and initialise locals. A function's value is slot 0; a procedure gives an empty value.
V Machine::enter(const Routine* r, Frame* up, V* slots) {
    if (StackBelowGuard()) [[unlikely]] {
        V moved;
        if (enterLow(r, up, slots, moved)) return moved;
    }
    if (!r->body) Fatal("Routine '" + r->name + "' is declared but has no body");
    // The unit is not linked yet while its constants are read: no routine of it can run then.
    if (constantsOnly) [[unlikely]] Fatal("a routine of the script gives no constant");
    DepthGuard g(depth, maxDepth);
    Frame f{slots, up, this, r};
    InitLocals(r, slots, f, 0);
    // The flow returned by the body is dropped because Exit and any other early flow simply end
    // the routine here.
    Flow fl = Run(r->body.get(), f);
    (void)fl;
    if (r->isFunction) return slots[0];
    return V();
}

// Builds the callee's slots from argument expressions evaluated in the caller's frame, then calls
// enter with the static link. A var argument with an address is bound by Ref. An assignable one
// without an address, such as an object property, is copied in and written back after the call.
// Missing trailing arguments take their default expression.
V Machine::callRoutine(const Routine* r, Frame& caller, ExprList& args, Expr* self) {
    std::size_t n = r->slotTypes.size();
    Slots buf(n);
    V* s = buf.data();
    std::size_t np = r->params.size();
    std::vector<std::size_t> writeBack;
    // Every slot starts at its type's default, so locals and Result have a defined value before
    // InitLocals runs.
    for (std::size_t k = 0; k < n; ++k) s[k] = DefaultValue(r->slotTypes[k]);
    for (std::size_t i = 0; i < np; ++i) {
        const Param& p = r->params[i];
        if (i < args.size()) {
            if (p.byRef) {
                if (V* ref = args[i]->ref(caller)) {
                    s[p.slot] = MakeRef(ref);
                } else if (args[i]->isLValue()) {
                    s[p.slot] = args[i]->eval(caller);
                    writeBack.push_back(i);
                } else {
                    Fatal("Variable required for var parameter '" + p.name + "' of '" + r->name + "'");
                }
            } else {
                s[p.slot] = Coerce(args[i]->eval(caller), p.type);
            }
        } else {
            s[p.slot] = Coerce(p.def->eval(caller), p.type);
        }
    }
    // Self is filled only when the routine has a Self slot and a self expression was given.
    if (r->selfSlot >= 0 && self) s[r->selfSlot] = self->eval(caller);
    V result = enter(r, staticLink(r, &caller), s);
    // The copy back happens only after a normal return. If the routine raises, properties passed
    // as var keep their old value.
    for (std::size_t i : writeBack) args[i]->assign(caller, s[r->params[i].slot]);
    return result;
}

// Calls a routine with values that are already computed rather than with expressions. The count
// must lie between the required and the declared parameter count, or the call is fatal.
V Machine::callWithValues(const Routine* r, std::vector<V>& args, const V* self) {
    std::size_t n = r->slotTypes.size();
    Slots buf(n);
    V* s = buf.data();
    std::size_t np = r->params.size();
    if (args.size() < r->requiredParams() || args.size() > np)
        Fatal(std::string(args.size() < np ? "Not enough" : "Too many") + " actual parameters for '" + r->name + "'");
    for (std::size_t k = 0; k < n; ++k) s[k] = DefaultValue(r->slotTypes[k]);
    // A depth-0 dummy routine in r's unit, with one empty slot, gives the default-parameter
    // expressions a frame to run in, and errors name r's unit.
    Routine dummy;
    dummy.depth = 0;
    dummy.unit = r->unit;
    V none[1];
    Frame caller{none, nullptr, this, &dummy};
    for (std::size_t i = 0; i < np; ++i) {
        const Param& p = r->params[i];
        if (i < args.size()) {
            // A var parameter points straight into the args vector, so the routine's writes show
            // there afterwards. The vector must therefore not be resized during the call.
            if (p.byRef) s[p.slot] = MakeRef(&args[i]);
            else s[p.slot] = Coerce(args[i], p.type);
        } else {
            s[p.slot] = Coerce(p.def->eval(caller), p.type);
        }
    }
    if (r->selfSlot >= 0 && self) s[r->selfSlot] = *self;
    // The null static link means the routine runs as if it were at top level.
    return enter(r, nullptr, s);
}

// Passes an unresolved name and its evaluated arguments to the host's getValue hook. `done` is
// false when there is no hook or the hook declines.
V Machine::hostCallback(const std::string& name, ExprList& args, Frame& f, bool& done) {
    std::vector<V> vals;
    vals.reserve(args.size());
    for (auto& a : args) vals.push_back(a->eval(f));
    CallArgs ca(std::move(vals));
    V result;
    done = getValue && getValue(name, ca, result);
    // Arguments the host marked as written are assigned back only when the call was handled and
    // the argument expression is assignable.
    if (done)
        for (std::size_t i = 0; i < args.size(); ++i)
            if (ca.written(i) && args[i]->isLValue()) args[i]->assign(f, ca[i]);
    return result;
}

// Sets each global in list order, either to its coerced initializer or to its type's default. An
// initializer therefore already sees the globals listed before it.
void Machine::initUnit(Unit* u) {
    Routine dummy;
    dummy.depth = 0;
    dummy.unit = u;
    V none[1];
    Frame f{none, nullptr, this, &dummy};
    for (auto& g : u->globalInits) {
        if (g.init) *g.var = Coerce(g.init->eval(f), g.type);
        else *g.var = DefaultValue(g.type);
    }
}

// ---------- member access ----------

namespace {

// Picks the error for a member that was not found. A nil object raises EAccessViolation, which a
// script can catch. An unknown member of a live object, an unknown record field and a value that
// has no members at all are fatal.
[[noreturn]] void NoMember(const V& base, const std::string& name) {
    if (base.isObject()) {
        auto& o = ObjOf(base)->obj;
        if (!o) Raise("EAccessViolation", "Access violation: '" + name + "' of a nil object");
        Fatal("Unknown member '" + name + "' of class " + o->ClassName());
    }
    if (base.type() == ScriptType::Record) Fatal("Unknown record field '" + name + "'");
    Fatal("'" + name + "' needs an object or a record, not a value of type " + std::string(base.typeName()));
}

// Evaluates the arguments left to right into a vector, in the same order the calls below pass them
// on.
std::vector<V> EvalAll(ExprList& args, Frame& f) {
    std::vector<V> v;
    v.reserve(args.size());
    for (auto& a : args) v.push_back(a->eval(f));
    return v;
}

// The caller must already know that base holds an object. A nil reference raises EAccessViolation
// naming the member that was wanted.
HostObject* ObjectOf(const V& base, const std::string& name) {
    auto& o = ObjOf(base)->obj;
    if (!o) Raise("EAccessViolation", "Access violation: '" + name + "' of a nil object");
    return o.get();
}

// All arguments are evaluated before the object is asked. `found` tells the caller whether the
// object knew the method, so it can try a property next.
V CallHostMethod(Frame& f, HostObject* o, const std::string& name, ExprList& args, bool& found) {
    CallArgs ca(EvalAll(args, f));
    V result;
    found = o->CallMethod(name, ca, result);
    if (found)
        for (std::size_t i = 0; i < args.size(); ++i)
            if (ca.written(i) && args[i]->isLValue()) args[i]->assign(f, ca[i]);
    return result;
}

// Index a value: arrays, strings (1-based, by character), objects' default property.
V IndexValue(const V& base, const std::vector<V>& idx) {
    // Applies the indexes one at a time, so a[i, j] and a[i][j] walk the same way. Arrays and
    // strings use up one index each. An object takes all the remaining indexes at once through its
    // default indexed property, the one with an empty name.
    V cur = base;
    std::size_t i = 0;
    while (i < idx.size()) {
        if (cur.isArray()) {
            ArrData* a = ArrOf(cur);
            // A character index uses its ordinal. For an array with low bound 1 and 3 items, index
            // 3 gives pos 2; index 0 wraps to 2^64-1 and fails the size test.
            std::int64_t k = idx[i].isString() ? Ordinal(idx[i]) : idx[i].toInt();
            // below the low bound wraps to a huge position: one test covers both ends
            std::uint64_t pos = static_cast<std::uint64_t>(k) - static_cast<std::uint64_t>(a->low);
            if (pos >= a->items.size()) Raise("ERangeError", "Array index out of bounds (" + std::to_string(k) + ")");
            V next = a->items[static_cast<std::size_t>(pos)];
            cur = std::move(next);
            ++i;
        } else if (cur.isString()) {
            const std::string& s = cur.strValue();
            std::int64_t k = idx[i].toInt();
            // In an ASCII string each byte is one character, so the index is checked and used
            // directly. Otherwise it counts code points: CpOffset gives where character k starts
            // and where k+1 starts, and the bytes in between are returned as a one-character
            // string.
            if (IsAscii(s)) {
                if (k < 1 || k > static_cast<std::int64_t>(s.size()))
                    Raise("ERangeError", "String index out of bounds (" + std::to_string(k) + ")");
                cur = V(std::string(1, s[static_cast<std::size_t>(k - 1)]));
            } else {
                if (k < 1) Raise("ERangeError", "String index out of bounds (" + std::to_string(k) + ")");
                std::size_t b = CpOffset(s, static_cast<std::size_t>(k - 1));
                // Character k starting at or past the end of the string means the index lies
                // beyond the last character.
                if (b >= s.size()) Raise("ERangeError", "String index out of bounds (" + std::to_string(k) + ")");
                std::size_t e = CpOffset(s, static_cast<std::size_t>(k));
                cur = V(s.substr(b, e - b));
            }
            ++i;
        } else if (cur.isObject()) {
            HostObject* o = ObjectOf(cur, "[]");
            // The index currently being applied and all the ones after it go to the object
            // together.
            std::vector<V> rest(idx.begin() + static_cast<std::ptrdiff_t>(i), idx.end());
            V out;
            if (!o->GetIndexed("", rest, out)) Fatal("Class " + o->ClassName() + " has no default indexed property");
            return out;
        } else {
            Fatal(std::string("A value of type ") + cur.typeName() + " cannot be indexed");
        }
    }
    return cur;
}

// Gives the writable address of one array element, or null for any non-array so callers can try
// another route. The value is made unique first, as before every in-place write in this file, so
// the write lands in data this value alone holds.
V* ElementRef(V& container, const V& index) {
    if (!container.isArray()) return nullptr;
    MakeUnique(container);
    ArrData* a = ArrOf(container);
    std::int64_t k = index.isString() ? Ordinal(index) : index.toInt();
    std::uint64_t pos = static_cast<std::uint64_t>(k) - static_cast<std::uint64_t>(a->low);
    if (pos >= a->items.size()) Raise("ERangeError", "Array index out of bounds (" + std::to_string(k) + ")");
    return &a->items[static_cast<std::size_t>(pos)];
}

// Writes into a value held at *p, index by index.
void AssignIndexed(V* p, const std::vector<V>& idx, std::size_t i, V v) {
    // Walks down through element addresses until the last index. Example: a[2][3] := x takes the
    // address of a[2] and then stores x, coerced to the inner element type, into its element 3.
    while (true) {
        if (p->isArray()) {
            V* e = ElementRef(*p, idx[i]);
            const TypeDesc* elem = ArrOf(*p)->elem;
            if (i + 1 == idx.size()) {
                *e = Coerce(std::move(v), elem);
                return;
            }
            p = e;
            ++i;
        } else if (p->isString()) {
            // A string can only take the final index. Its character is replaced in place by code
            // point, so the string's byte length may change.
            if (i + 1 != idx.size()) Fatal("Too many indexes for a string");
            MakeUnique(*p);
            std::string& s = StrOf(*p)->s;
            std::int64_t k = idx[i].toInt();
            // An integer is taken as a character code. Any other value is inserted as its text
            // form, whatever its length.
            std::string ch = v.type() == ScriptType::Integer ? CharFromOrdinal(v.intValue()) : v.toStr();
            if (k < 1) Raise("ERangeError", "String index out of bounds (" + std::to_string(k) + ")");
            std::size_t b = CpOffset(s, static_cast<std::size_t>(k - 1));
            if (b >= s.size()) Raise("ERangeError", "String index out of bounds (" + std::to_string(k) + ")");
            std::size_t e = CpOffset(s, static_cast<std::size_t>(k));
            s.replace(b, e - b, ch);
            return;
        } else if (p->isObject()) {
            // An object receives the rest of the indexes through its default indexed property, as
            // in IndexValue.
            HostObject* o = ObjectOf(*p, "[]");
            std::vector<V> rest(idx.begin() + static_cast<std::ptrdiff_t>(i), idx.end());
            if (!o->SetIndexed("", rest, v)) Fatal("Class " + o->ClassName() + " has no default indexed property");
            return;
        } else {
            Fatal(std::string("A value of type ") + p->typeName() + " cannot be indexed");
        }
    }
}

}  // namespace

// Resolves obj.name for reading or calling. For an object used as an expression with no argument
// list, a property wins over a method. Used as a statement, a method is tried first, so a bare
// `obj.Refresh;` calls it. Records give their field by lower-cased name. Anything else ends in
// NoMember.
V GetMember(Frame& f, const V& base, const std::string& name, ExprList* args, bool asStatement) {
    if (base.isObject()) {
        HostObject* o = ObjectOf(base, name);
        bool found = false;
        ExprList none;
        ExprList& a = args ? *args : none;
        if (!args && !asStatement) {
            V out;
            if (o->GetProperty(name, out)) return out;
        }
        V r = CallHostMethod(f, o, name, a, found);
        if (found) return r;
        // Reached as the second choice when the member stood alone as a statement and no method of
        // that name exists.
        if (!args) {
            V out;
            if (o->GetProperty(name, out)) return out;
        }
        // what every object has (TObject)
        if (SameText(name, "ClassName")) return V(o->ClassName());
        if (SameText(name, "Free") || SameText(name, "Destroy")) return V();  // lifetime is reference-counted
        NoMember(base, name);
    }
    // A record field cannot take an argument list, so `rec.f(...)` falls through to NoMember.
    if (base.type() == ScriptType::Record && !args) {
        RecData* rd = RecOf(base);
        int k = rd->type->FieldIndex(Lower(name));
        if (k >= 0) return rd->fields[static_cast<std::size_t>(k)];
    }
    if (base.isArray() && !args) {
        // Length-like members that scripts written for other dialects use: none
    }
    NoMember(base, name);
}

// ---------- expressions ----------

V BinExpr::eval(Frame& f) {
    // Both operands are evaluated, left then right, before any operator is chosen.
    V a = l->eval(f);
    V b = r->eval(f);
    if (a.type() == ScriptType::Integer && b.type() == ScriptType::Integer) {
        std::int64_t x = a.intValue(), y = b.intValue();
        switch (op) {
        // Add, Sub and Mul are done in unsigned arithmetic, so overflow wraps instead of being
        // undefined. Example: the largest int64 plus 1 gives the smallest int64.
        case Op::Add: return V(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(y)));
        case Op::Sub: return V(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(y)));
        case Op::Mul: return V(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y)));
        case Op::Eq: return V(x == y);
        case Op::Ne: return V(x != y);
        case Op::Lt: return V(x < y);
        case Op::Le: return V(x <= y);
        case Op::Gt: return V(x > y);
        case Op::Ge: return V(x >= y);
        default: break;
        }
    }
    // Mixed types, and operators the fast path does not cover, go to the general BinaryOp.
    return BinaryOp(op, a, b);
}

V AndExpr::eval(Frame& f) {
    V a = l->eval(f);
    // Only a Boolean left side can end the test early: `False and X` and `True or X` return the
    // left value without evaluating X. A non-Boolean left side always evaluates the right side.
    if (a.type() == ScriptType::Boolean) {
        if (isOr && a.boolValue()) return a;
        if (!isOr && !a.boolValue()) return a;
    }
    V b = r->eval(f);
    return BinaryOp(isOr ? Op::Or : Op::And, a, b);
}

V IsExpr::eval(Frame& f) { return IsCheck(e->eval(f), cls, isAs); }

// Applies a flat chain of operators left to right to one accumulator. This avoids a deep tree for
// long expressions such as s + a + b + c.
V ChainExpr::eval(Frame& f) {
    V acc = first->eval(f);
    for (Link& k : links) {
        switch (k.kind) {
        case Bin: {
            V b = k.rhs->eval(f);
            // Appending in place keeps a chain of n pieces linear. CheckAlloc tests the new total
            // size before the string grows.
            if (k.op == Op::Add && acc.isString() && b.isString()) {
                // s + 'a' + 'b' ...: grow one string instead of copying it at every term
                CheckAlloc(acc.strValue().size() + b.strValue().size(), "A string");
                MakeUnique(acc);
                StrOf(acc)->s += b.strValue();
            } else {
                acc = BinaryOp(k.op, acc, b);
            }
            break;
        }
        case And:
        case Or:
            // The same early exit as AndExpr, with the accumulator as the left side.
            if (acc.type() == ScriptType::Boolean && acc.boolValue() == (k.kind == Or)) break;
            acc = BinaryOp(k.kind == Or ? Op::Or : Op::And, acc, k.rhs->eval(f));
            break;
        case Is:
        case As: acc = IsCheck(std::move(acc), k.cls, k.kind == As); break;
        }
    }
    return acc;
}

// A value that is neither an object nor Unassigned fails `is` and makes `as` raise EInvalidCast.
// Unassigned and nil objects pass `as` unchanged, but `is` on them is false.
V IsCheck(V v, const std::string& cls, bool isAs) {
    if (!v.isObject() && !v.isUnassigned()) {
        if (isAs) Raise("EInvalidCast", "Invalid class typecast");
        return V(false);
    }
    HostObject* o = v.isObject() ? ObjOf(v)->obj.get() : nullptr;
    if (!isAs) return V(o && o->InheritsFrom(cls));
    // Inside `as`, a live object that does not inherit from cls raises; every other case returns v
    // itself.
    if (o && !o->InheritsFrom(cls)) Raise("EInvalidCast", "Invalid class typecast");
    return v;
}

V MemberExpr::eval(Frame& f) { return GetMember(f, base->eval(f), name, nullptr, false); }

// Used as a statement, the same member access prefers a method, through the asStatement flag.
void MemberExpr::execStmt(Frame& f) { GetMember(f, base->eval(f), name, nullptr, true); }

// Only a record field of an addressable base has an address, and that record is made unique before
// the field is returned. Object properties give null, which sends callers such as callRoutine to
// assign or write-back instead.
V* MemberExpr::ref(Frame& f) {
    V* p = base->ref(f);
    if (!p || p->type() != ScriptType::Record) return nullptr;
    MakeUnique(*p);
    RecData* rd = RecOf(*p);
    int k = rd->type->FieldIndex(lname);
    if (k < 0) Fatal("Unknown record field '" + name + "'");
    return &rd->fields[static_cast<std::size_t>(k)];
}

void MemberExpr::assign(Frame& f, V v) {
    V* p = base->ref(f);
    if (p && p->type() == ScriptType::Record) {
        MakeUnique(*p);
        RecData* rd = RecOf(*p);
        int k = rd->type->FieldIndex(lname);
        if (k < 0) Fatal("Unknown record field '" + name + "'");
        rd->fields[static_cast<std::size_t>(k)] = Coerce(std::move(v), rd->type->fieldTypes[static_cast<std::size_t>(k)]);
        return;
    }
    // A base with an address that is not a record is read through that address; otherwise it is
    // evaluated.
    V b = p ? *p : base->eval(f);
    if (b.isObject()) {
        HostObject* o = ObjectOf(b, name);
        if (!o->SetProperty(name, v)) {
            Fatal("Cannot assign to '" + name + "' of class " + o->ClassName() + ": no such writable property");
        }
        return;
    }
    // A record without an address, such as a function result, is refused because the write would
    // only change a copy.
    if (b.type() == ScriptType::Record) Fatal("Left side cannot be assigned to");
    NoMember(b, name);
}

// Lets obj.Name[i] reach a named indexed property. Any non-object gives false, so IndexExpr falls
// back to indexing the member's value.
bool MemberExpr::tryIndexedGet(Frame& f, const std::vector<V>& idx, V& out) {
    V b = base->eval(f);
    if (!b.isObject()) return false;
    return ObjectOf(b, name)->GetIndexed(name, idx, out);
}

bool MemberExpr::tryIndexedSet(Frame& f, const std::vector<V>& idx, const V& v) {
    V b = base->eval(f);
    if (!b.isObject()) return false;
    return ObjectOf(b, name)->SetIndexed(name, idx, v);
}

V MemberCallExpr::eval(Frame& f) { return GetMember(f, base->eval(f), name, &args, false); }

// The indexes are evaluated once. A named indexed property is tried first, then plain indexing of
// the base's value.
V IndexExpr::eval(Frame& f) {
    std::vector<V> iv = EvalAll(idx, f);
    V out;
    if (base->tryIndexedGet(f, iv, out)) return out;
    return IndexValue(base->eval(f), iv);
}

// Only a chain of arrays has an address. A string character or an object property along the way
// gives null.
V* IndexExpr::ref(Frame& f) {
    V* p = base->ref(f);
    if (!p) return nullptr;
    for (auto& e : idx) {
        if (!p->isArray()) return nullptr;
        p = ElementRef(*p, e->eval(f));
    }
    return p;
}

// Tries, in turn, a named indexed property, an in-place write through the base's address, and
// finally a write through a copy of the base. The copy is used only for an object or a dynamic
// array; any other value is refused.
void IndexExpr::assign(Frame& f, V v) {
    std::vector<V> iv = EvalAll(idx, f);
    if (base->tryIndexedSet(f, iv, v)) return;
    if (V* p = base->ref(f)) {
        AssignIndexed(p, iv, 0, std::move(v));
        return;
    }
    V b = base->eval(f);
    if (b.isObject() || (b.isArray() && ArrOf(b)->dynamic)) {
        AssignIndexed(&b, iv, 0, std::move(v));
        return;
    }
    Fatal("Left side cannot be assigned to");
}

// Builds an array literal or set such as [1, 3..5, 'a'..'c'], expanding each range into its
// members by ordinal. A range with hi below lo adds nothing.
V ListExpr::eval(Frame& f) {
    std::vector<V> out;
    out.reserve(items.size());
    for (auto& it : items) {
        V lo = it.lo->eval(f);
        if (!it.hi) {
            out.push_back(std::move(lo));
            continue;
        }
        V hi = it.hi->eval(f);
        std::int64_t a = Ordinal(lo), b = Ordinal(hi);
        // The range span is capped: [0..65536] gives 65537 items, while one step more raises
        // ERangeError.
        if (b - a > 65536) Raise("ERangeError", "Set range too large");
        // The type of the lower bound decides whether the members are rebuilt as characters or as
        // integers.
        bool chars = lo.isString();
        for (std::int64_t k = a; k <= b; ++k) out.push_back(chars ? V(CharFromOrdinal(k)) : V(k));
    }
    return MakeArray(std::move(out), 0, true, nullptr);
}

V ScriptCallExpr::eval(Frame& f) { return f.m->callRoutine(routine, f, args, self.get()); }

// A lazy builtin gets the unevaluated argument nodes and evaluates them itself or takes their
// addresses. Other builtins get the values, evaluated left to right.
V BuiltinExpr::eval(Frame& f) {
    BuiltinCall c{f, args, {}, line};
    if (!b->lazy) {
        c.v.reserve(args.size());
        for (auto& a : args) c.v.push_back(a->eval(f));
    }
    return b->fn(c);
}

// Gives a builtin the address of argument i, counted from 0, for builtins that change a variable.
// An argument with no address is fatal, and the message counts from 1.
V& BuiltinCall::ref(std::size_t i) {
    V* p = nodes[i]->ref(f);
    if (!p) Fatal("Variable required as argument " + std::to_string(i + 1));
    return *p;
}

// Calls a host function, then assigns the arguments it marked as written back to those that are
// assignable.
V HostFnExpr::eval(Frame& f) {
    CallArgs ca(EvalAll(args, f));
    V r = (*fn)(ca);
    for (std::size_t i = 0; i < args.size(); ++i)
        if (ca.written(i) && args[i]->isLValue()) args[i]->assign(f, ca[i]);
    return r;
}

// A name the parser could not resolve is asked of the host on every evaluation. It is an unknown
// identifier only if the host declines.
V HostCallbackExpr::eval(Frame& f) {
    bool done = false;
    V r = f.m->hostCallback(name, args, f, done);
    if (!done) Fatal("Unknown identifier '" + name + "'");
    return r;
}

// Assigning to such a name works only without arguments and only if the host's setValue hook
// accepts it.
void HostCallbackExpr::assign(Frame& f, V v) {
    if (f.m->setValue && args.empty() && f.m->setValue(name, v)) return;
    Fatal("Unknown identifier '" + name + "'");
}

// Type casts. Integer('A') and enum casts of a one-character string give its ordinal, where
// CpLength counts a multi-byte character as one. Booleans give 0 or 1, Char(65) builds a
// character, and Boolean(n) is n <> 0. Everything else goes to Coerce.
V CastExpr::eval(Frame& f) {
    V v = arg->eval(f);
    switch (type->kind) {
    case TK::Integer:
    case TK::Enum:
        if (v.isString() && CpLength(v.strValue()) == 1) return V(Ordinal(v));
        if (v.type() == ScriptType::Boolean) return V(static_cast<std::int64_t>(v.boolValue() ? 1 : 0));
        return Coerce(std::move(v), type);
    case TK::Char:
        if (v.type() == ScriptType::Integer) return V(CharFromOrdinal(v.intValue()));
        return Coerce(std::move(v), type);
    case TK::Boolean:
        if (v.type() == ScriptType::Integer) return V(v.intValue() != 0);
        return Coerce(std::move(v), type);
    default: return Coerce(std::move(v), type);
    }
}

// ---------- with ----------

bool WithNameExpr::findObj(Frame& f, std::size_t i, V*& holder) {
    // Each withs entry is a pair: how many `up` links to follow and which slot to read. Deref
    // follows a Ref stored by WithStmt to the real variable.
    Frame* p = &f;
    for (int k = 0; k < withs[i].first; ++k) p = p->up;
    holder = &Deref(p->slots[withs[i].second]);
    return true;
}

// Resolves a bare name inside with blocks by trying each with target in list order. For a live
// object it tries a property, unless the name was written with parentheses, and then a method. For
// a record it tries the field. Otherwise the name resolves as it would outside the with, through
// fallback.
V WithNameExpr::eval(Frame& f) {
    for (std::size_t i = 0; i < withs.size(); ++i) {
        V* h;
        findObj(f, i, h);
        if (h->isObject() && ObjOf(*h)->obj) {
            HostObject* o = ObjOf(*h)->obj.get();
            V out;
            if (!parens && o->GetProperty(name, out)) return out;
            std::vector<V> vals;
            for (Expr* a : args) vals.push_back(a->eval(f));
            CallArgs ca(std::move(vals));
            if (o->CallMethod(name, ca, out)) {
                for (std::size_t k = 0; k < args.size(); ++k)
                    if (ca.written(k) && args[k]->isLValue()) args[k]->assign(f, ca[k]);
                return out;
            }
        } else if (h->type() == ScriptType::Record && !parens) {
            RecData* rd = RecOf(*h);
            int k = rd->type->FieldIndex(lname);
            if (k >= 0) return rd->fields[static_cast<std::size_t>(k)];
        }
    }
    // Nil objects and targets that lack the name are skipped. Only when none of them answers does
    // the outer meaning apply.
    return fallback->eval(f);
}

// As a statement a method wins over a property. A property that is found is only read, and its
// value is discarded.
void WithNameExpr::execStmt(Frame& f) {
    for (std::size_t i = 0; i < withs.size(); ++i) {
        V* h;
        findObj(f, i, h);
        if (h->isObject() && ObjOf(*h)->obj) {
            HostObject* o = ObjOf(*h)->obj.get();
            V out;
            std::vector<V> vals;
            for (Expr* a : args) vals.push_back(a->eval(f));
            CallArgs ca(std::move(vals));
            if (o->CallMethod(name, ca, out)) {
                for (std::size_t k = 0; k < args.size(); ++k)
                    if (ca.written(k) && args[k]->isLValue()) args[k]->assign(f, ca[k]);
                return;
            }
            if (!parens && o->GetProperty(name, out)) return;
        }
    }
    fallback->execStmt(f);
}

V* WithNameExpr::ref(Frame& f) {
    for (std::size_t i = 0; i < withs.size(); ++i) {
        V* h;
        findObj(f, i, h);
        if (h->type() == ScriptType::Record && !parens) {
            MakeUnique(*h);
            RecData* rd = RecOf(*h);
            int k = rd->type->FieldIndex(lname);
            if (k >= 0) return &rd->fields[static_cast<std::size_t>(k)];
        } else if (h->isObject() && ObjOf(*h)->obj) {
            V out;
            // A target that has the name as a property ends the search with no address, so the
            // caller assigns through SetProperty instead of using an outer variable.
            if (ObjOf(*h)->obj->GetProperty(name, out)) return nullptr;  // a property: no address
        }
    }
    return fallback->ref(f);
}

// An object target takes the value only if it has a writable property of that name. A record
// target matches by field name even when the name was written with parentheses.
void WithNameExpr::assign(Frame& f, V v) {
    for (std::size_t i = 0; i < withs.size(); ++i) {
        V* h;
        findObj(f, i, h);
        if (h->isObject() && ObjOf(*h)->obj) {
            if (ObjOf(*h)->obj->SetProperty(name, v)) return;
        } else if (h->type() == ScriptType::Record) {
            MakeUnique(*h);
            RecData* rd = RecOf(*h);
            int k = rd->type->FieldIndex(lname);
            if (k >= 0) {
                rd->fields[static_cast<std::size_t>(k)] = Coerce(std::move(v), rd->type->fieldTypes[static_cast<std::size_t>(k)]);
                return;
            }
        }
    }
    fallback->assign(f, std::move(v));
}

bool WithNameExpr::tryIndexedGet(Frame& f, const std::vector<V>& idx, V& out) {
    for (std::size_t i = 0; i < withs.size(); ++i) {
        V* h;
        findObj(f, i, h);
        if (h->isObject() && ObjOf(*h)->obj && ObjOf(*h)->obj->GetIndexed(name, idx, out)) return true;
    }
    return fallback->tryIndexedGet(f, idx, out);
}

bool WithNameExpr::tryIndexedSet(Frame& f, const std::vector<V>& idx, const V& v) {
    for (std::size_t i = 0; i < withs.size(); ++i) {
        V* h;
        findObj(f, i, h);
        if (h->isObject() && ObjOf(*h)->obj && ObjOf(*h)->obj->SetIndexed(name, idx, v)) return true;
    }
    return fallback->tryIndexedSet(f, idx, v);
}

// The first run looks up "Class.name" among the unit's symbols and caches the result, so a failed
// lookup is never retried. A function is accepted only when eventTarget is set. When a routine is
// found, the value pairs its name with the Self taken selfUp frames up.
V MethodRefExpr::eval(Frame& f) {
    if (!looked) {
        looked = true;
        auto it = name->unit->symbols.find(name->methodClass + "." + name->lname);
        if (it != name->unit->symbols.end() && it->second.kind == Symbol::Proc &&
            (!it->second.routine->isFunction || eventTarget))
            routine = it->second.routine;
    }
    // With no matching routine the expression means whatever the inner node computes.
    if (!routine) return inner->eval(f);
    Frame* p = &f;
    for (int i = 0; i < name->selfUp; ++i) p = p->up;
    return V(std::shared_ptr<HostObject>(std::make_shared<ScriptMethodValue>(routine->name, p->slots[name->selfSlot])));
}

// ---------- statements ----------

Flow BlockStmt::exec(Frame& f) { return RunList(list, f); }

// s := s + a + b on a string s: the parts appended to s itself. Out of line, so that the
// assignments of numbers keep a small frame.
[[gnu::noinline]] static void AppendToString(AssignStmt& a, Frame& f) {
    // a few parts (s := s + x + ',') on the C++ stack, a long chain on the heap
    const std::size_t n = a.appendParts.size();
    // Up to four parts stay on the stack; a longer chain uses the vector.
    V few[4];
    std::vector<V> many(n > 4 ? n : 0);
    V* vals = n > 4 ? many.data() : few;
    bool allStrings = true;
    for (std::size_t i = 0; i < n; ++i) {
        vals[i] = a.appendParts[i]->eval(f);
        allStrings = allStrings && vals[i].isString();
    }
    V* p = a.target->ref(f);  // the operands may have moved or changed the variable
    // When the target and every part are strings, the final size is checked once and each part is
    // appended in place. Otherwise the parts are folded with Add from the current value. Example:
    // s + 1 + 'x' goes through BinaryOp and is assigned normally.
    if (allStrings && p && p->isString()) {
        std::size_t total = p->strValue().size();
        for (std::size_t i = 0; i < n; ++i) total += vals[i].strValue().size();
        CheckAlloc(total, "A string");
        MakeUnique(*p);
        std::string& str = StrOf(*p)->s;
        for (std::size_t i = 0; i < n; ++i) str += vals[i].strValue();
        return;
    }
    V acc = p ? *p : a.target->eval(f);
    for (std::size_t i = 0; i < n; ++i) acc = BinaryOp(Op::Add, acc, vals[i]);
    a.target->assign(f, std::move(acc));
}

Flow AssignStmt::exec(Frame& f) {
    // The parser gives appendParts only for the s := s + ... form. The fast path is used only
    // while the target currently holds a string at an address; otherwise the full expression is
    // evaluated.
    if (!appendParts.empty()) {
        V* p = target->ref(f);
        if (p && p->isString()) {
            AppendToString(*this, f);
            return Flow::Normal;
        }
    }
    target->assign(f, value->eval(f));
    return Flow::Normal;
}

Flow IfStmt::exec(Frame& f) {
    V c = cond->eval(f);
    if (Truth(c)) return then ? Run(then.get(), f) : Flow::Normal;
    return els ? Run(els.get(), f) : Flow::Normal;
}

// Only Break and Exit change the loop. Any other flow from the body goes on to test the condition
// again.
Flow WhileStmt::exec(Frame& f) {
    while (Truth(cond->eval(f))) {
        Flow fl = Run(body.get(), f);
        if (fl == Flow::Break) break;
        if (fl == Flow::Exit) return fl;
    }
    return Flow::Normal;
}

Flow RepeatStmt::exec(Frame& f) {
    while (true) {
        // An empty body never reaches Run, so the interrupt is called here. A tight `repeat until
        // X` can then still be stopped, with HostFatal converted as Run does.
        if (body.empty() && f.m->interrupt) [[unlikely]] {
            try {
                f.m->interrupt();
            } catch (const HostFatal& e) {
                throw FatalError{e.what(), line, UnitNameOf(f)};
            }
        }
        Flow fl = RunList(body, f);
        if (fl == Flow::Break) break;
        if (fl == Flow::Exit) return fl;
        // The condition is tested after the body, so the body always runs at least once.
        if (Truth(cond->eval(f))) break;
    }
    return Flow::Normal;
}

// Both bounds are evaluated once, before the first pass. Characters and Booleans are mapped to
// ordinals, and the type of the lower bound decides the type of the value stored in the variable.
// Example: 'a' to 'c' runs with ordinals 97 to 99 and stores 'a', 'b', 'c'.
Flow ForStmt::exec(Frame& f) {
    V a = from->eval(f);
    V b = to->eval(f);
    bool chars = a.isString();
    bool bools = a.type() == ScriptType::Boolean;
    std::int64_t lo = chars ? Ordinal(a) : (a.type() == ScriptType::Boolean ? Ordinal(a) : a.toInt());
    std::int64_t hi = b.isString() || b.type() == ScriptType::Boolean ? Ordinal(b) : b.toInt();
    V* p = var->ref(f);
    if (!p) Fatal("For loop control variable must be a simple variable");
    if (!down) {
        if (lo > hi) return Flow::Normal;
        for (std::int64_t i = lo;; ++i) {
            // The variable's address is fetched again on each pass because the body may have moved
            // or replaced what the old address pointed into.
            p = var->ref(f);
            if (chars) *p = V(CharFromOrdinal(i));
            else if (bools) *p = V(i != 0);
            else *p = V(i);
            Flow fl = Run(body.get(), f);
            if (fl == Flow::Break) break;
            if (fl == Flow::Exit) return fl;
            // The loop ends on i == hi after the body, not on i > hi. A bound at the largest int64
            // therefore never overflows the counter, and the variable keeps the last value
            // assigned.
            if (i == hi) break;
        }
    } else {
        // A downward loop whose start is below its end runs no passes at all.
        if (lo < hi) return Flow::Normal;
        for (std::int64_t i = lo;; --i) {
            p = var->ref(f);
            if (chars) *p = V(CharFromOrdinal(i));
            else if (bools) *p = V(i != 0);
            else *p = V(i);
            Flow fl = Run(body.get(), f);
            if (fl == Flow::Break) break;
            if (fl == Flow::Exit) return fl;
            if (i == hi) break;
        }
    }
    return Flow::Normal;
}

namespace {

// A label the compiler could fold: literals, declared constants and operators over them.
bool IsConstantLabel(Expr* e) {
    // A label counts as constant if it is a literal, a name with a constant expression behind it,
    // or operators over such labels. A chain qualifies only if every link is a binary operator.
    if (dynamic_cast<ConstExpr*>(e)) return true;
    if (auto* n = dynamic_cast<NameExpr*>(e)) return n->impl && IsConstantLabel(n->impl.get());
    if (auto* u = dynamic_cast<UnExpr*>(e)) return IsConstantLabel(u->e.get());
    if (auto* b = dynamic_cast<BinExpr*>(e)) return IsConstantLabel(b->l.get()) && IsConstantLabel(b->r.get());
    if (auto* c = dynamic_cast<ChainExpr*>(e)) {
        if (!IsConstantLabel(c->first.get())) return false;
        for (auto& k : c->links)
            if (k.kind != ChainExpr::Bin || !IsConstantLabel(k.rhs.get())) return false;
        return true;
    }
    return false;
}

}  // namespace

// Labels are evaluated on the first run. If all of them are constant, the stored values are reused
// on later runs; otherwise every label is evaluated again each time.
Flow CaseStmt::exec(Frame& f) {
    // constant labels are taken once; others (a name that a with-object or Self may answer)
    // each time the statement runs
    if (!evaluated || !constantLabels) {
        bool allConstant = true;
        for (auto& b : branches)
            for (auto& l : b.labels) {
                l.vlo = l.lo->eval(f);
                if (l.hi) l.vhi = l.hi->eval(f);
                if (!evaluated)
                    allConstant = allConstant && IsConstantLabel(l.lo.get()) && (!l.hi || IsConstantLabel(l.hi.get()));
            }
        if (!evaluated) constantLabels = allConstant;
        evaluated = true;
    }
    V s = sel->eval(f);
    for (auto& b : branches)
        for (auto& l : b.labels) {
            // A range label matches inclusively at both ends; a single label uses VarEquals. The
            // first match in source order wins.
            bool hit = l.hi ? (VarCompare(s, l.vlo) >= 0 && VarCompare(s, l.vhi) <= 0) : VarEquals(s, l.vlo);
            if (hit) return Run(b.body.get(), f);
        }
    if (hasElse) return RunList(els, f);
    return Flow::Normal;
}

// Only PascalError is caught; fatal errors pass through. The exception is copied out of the C++
// catch block so that the handler runs after the catch block has ended.
Flow TryExceptStmt::exec(Frame& f) {
    PascalError caught;
    try {
        return RunList(body, f);
    } catch (PascalError& e) {
        caught = e;
    }
    HostObject* o = caught.exc.isObject() ? ObjOf(caught.exc)->obj.get() : nullptr;
    Machine* m = f.m;
    // Pushes the exception being handled so a bare `raise` can find it. The destructor pops it
    // even when the handler itself throws.
    struct Handling {
        Machine* m;
        Handling(Machine* mm, const PascalError& e) : m(mm) { m->handling.push_back(e); }
        ~Handling() { m->handling.pop_back(); }
    };
    if (hasOn) {
        for (auto& h : handlers) {
            // `on` handlers are tried in order, and the first one whose class the exception
            // inherits from runs. A nil exception object matches none of them.
            if (o && o->InheritsFrom(h.cls)) {
                Handling guard(m, caught);
                if (h.slot >= 0) f.slots[h.slot] = caught.exc;
                return Run(h.body.get(), f);
            }
        }
        // With `on` handlers and no `else`, an unmatched exception is thrown again with its
        // original line.
        if (!hasElse) throw caught;
    }
    // Reached by a plain except block, or by the else part of a block with `on` handlers.
    Handling guard(m, caught);
    return RunList(els, f);
}

Flow TryFinallyStmt::exec(Frame& f) {
    Flow fl;
    try {
        fl = RunList(body, f);
    } catch (...) {
        // The finally part runs before the exception goes on. If the finally part raises, its
        // exception replaces the original one.
        RunList(fin, f);
        throw;
    }
    // A flow such as Exit raised in the finally part overrides the flow the body returned.
    Flow f2 = RunList(fin, f);
    if (f2 != Flow::Normal) return f2;
    return fl;
}

Flow RaiseStmt::exec(Frame& f) {
    // A bare `raise` throws again the innermost exception being handled. Outside any handler it
    // raises EScriptError.
    if (!e) {
        if (f.m->handling.empty()) Raise("EScriptError", "Re-raising an exception is only allowed in an exception handler");
        throw f.m->handling.back();
    }
    V v = e->eval(f);
    if (!v.isObject() || !ObjOf(v)->obj) Fatal("raise needs an exception object");
    // The line is stamped here, so Run leaves it as it is.
    throw PascalError{v, line, UnitNameOf(f)};
}

Flow WithStmt::exec(Frame& f) {
    for (auto& [e, slot] : objs) {
        // An addressable target is stored as a Ref so that writes to record fields reach the
        // variable itself. A target without an address is stored as a copy of its value.
        if (V* p = e->ref(f)) f.slots[slot] = MakeRef(p);
        else f.slots[slot] = e->eval(f);
    }
    Flow fl = Run(body.get(), f);
    for (auto& o : objs) f.slots[o.second] = V();
    return fl;
}

// Exit(value) and similar statements store the coerced value in the result slot, then return their
// flow to be handled by the enclosing statements.
Flow FlowStmt::exec(Frame& f) {
    if (value) f.slots[resultSlot] = Coerce(value->eval(f), resultType);
    return flow;
}

}  // namespace jw::script

#pragma once
// Internals of the interpreter shared by its source files: heap parts of values, types,
// Delphi's variant operators and the UTF-8 helpers.
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/host.h"
#include "platform/script/script_value.h"

namespace jw::script {

using V = ScriptValue;

struct RcBase {
    int refs = 1;
    virtual ~RcBase() = default;
};
struct StrData final : RcBase {
    std::string s;
    explicit StrData(std::string v) : s(std::move(v)) {}
};
struct ObjData final : RcBase {
    std::shared_ptr<HostObject> obj;
};
struct ArrData final : RcBase {
    std::vector<V> items;
    std::int64_t low = 0;
    bool dynamic = true;
    const TypeDesc* elem = nullptr;  // null: Variant items
};
struct RecData final : RcBase {
    const TypeDesc* type = nullptr;
    std::vector<V> fields;
};
struct SetData final : RcBase {
    std::bitset<256> bits;
};

inline StrData* StrOf(const V& v) { return static_cast<StrData*>(v.heap()); }
inline ArrData* ArrOf(const V& v) { return static_cast<ArrData*>(v.heap()); }
inline RecData* RecOf(const V& v) { return static_cast<RecData*>(v.heap()); }
inline SetData* SetOf(const V& v) { return static_cast<SetData*>(v.heap()); }
inline ObjData* ObjOf(const V& v) { return static_cast<ObjData*>(v.heap()); }

// Makes the heap part of v its own before a change (copy-on-write for strings, records and
// static arrays). Dynamic arrays are shared by reference and are never copied here.
void MakeUnique(V& v);
V MakeSet(const std::bitset<256>& bits);
V MakeArray(std::vector<V> items, std::int64_t low, bool dynamic, const TypeDesc* elem);

// ---- types ----
enum class TK { Variant, Integer, Double, String, Char, Boolean, Date, Object, Array, DynArray, Record, Enum, Set };

struct TypeDesc {
    TK kind = TK::Variant;
    std::string name;
    std::int64_t low = 0, high = -1;        // static arrays, enums, sets; short strings: 0..length
    // Integer kinds: the width a variable keeps (Integer 32, Int64 64, Byte 8 ...), as the
    // platform's variables wrap
    std::uint8_t intBits = 64;
    bool intUnsigned = false;
    // the same as a branch-free wrap: shift left and back (sign), then mask (unsigned)
    std::uint8_t wrapShift = 0;
    std::uint64_t wrapMask = ~std::uint64_t{0};
    bool packed = false;                    // records
    int size = 0;                           // SizeOf of the built-in types; 0: by kind
    bool isCurrency = false, isSingle = false;  // Double kinds that round or report their own VarType
    const TypeDesc* elem = nullptr;         // arrays
    std::vector<std::string> fieldNames;    // records, lower case
    std::vector<const TypeDesc*> fieldTypes;
    std::vector<std::string> enumNames;
    int FieldIndex(std::string_view lowerName) const;
};

// Integer, string, Double ... by lower-case name; null when the name is not a built-in type.
const TypeDesc* BuiltinType(std::string_view lowerName);
const TypeDesc* VariantType();
const TypeDesc* ObjectType();
V DefaultValue(const TypeDesc* t);
// mrOk, MaxInt, varString ... of the runtime library by lower-case name.
bool FindRtlConstant(const std::string& lname, V& out);
// An integer as a variable of integer type t keeps it (wrapped to its width).
inline std::int64_t WrapInt(std::int64_t v, const TypeDesc* t) {
    return static_cast<std::int64_t>(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << t->wrapShift) >> t->wrapShift) &
        t->wrapMask);
}
// Coerce for the common case, inline: an integer into an integer variable.
inline bool CoerceIntFast(V& v, const TypeDesc* t) {
    if (v.type() != ScriptType::Integer || !t || t->kind != TK::Integer) return false;
    v.payload().i = WrapInt(v.intValue(), t);
    return true;
}
// Bounds of an ordinal type (High/Low); false when t is none.
bool OrdinalBounds(const TypeDesc* t, std::int64_t& low, std::int64_t& high);
// SizeOf a type as a Delphi 2007 Win32 program has it; -1 when it has none.
std::int64_t SizeOfType(const TypeDesc* t);
// The conversion an assignment to a variable of type t makes.
V Coerce(V v, const TypeDesc* t);

// Int64 + - * wrap in two's complement, as the platform's code compiled without overflow checks.
inline std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t WrapSub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int64_t WrapMul(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// ---- memory ----
// The allocation limit (ScriptAllocLimit): a script that asks for more gets EOutOfMemory at its
// line instead of taking the machine's memory.
extern std::uint64_t gMaxScriptAlloc;
inline std::uint64_t MaxScriptAlloc() { return gMaxScriptAlloc; }
// Reads a limit as JW_SCRIPT_MAX_ALLOC writes it; 0 when the text is no limit.
std::uint64_t ParseAllocLimit(std::string_view text);
// Raises EOutOfMemory: what asks for bytes, above the limit.
[[noreturn]] void AllocTooLarge(std::uint64_t bytes, std::string_view what);
// Raises EOutOfMemory when bytes is above the limit; what names the allocation.
inline void CheckAlloc(std::uint64_t bytes, std::string_view what) {
    if (bytes > MaxScriptAlloc()) [[unlikely]] AllocTooLarge(bytes, what);
}
// a * b, or UINT64_MAX when the product does not fit.
inline std::uint64_t SatMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
// Bytes the heap parts of a new value of type t take (arrays and records in it included).
std::uint64_t TypeHeapBytes(const TypeDesc* t);
// Items of a lo..hi range; UINT64_MAX when it holds every Int64. hi >= lo.
inline std::uint64_t RangeCount(std::int64_t lo, std::int64_t hi) {
    std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    return span == UINT64_MAX ? UINT64_MAX : span + 1;
}

// ---- errors ----
// A Pascal exception in flight: the exception object and where it was raised.
struct PascalError {
    V exc;
    int line = 0;
    std::string unit;
};
// An error no script handler may catch: unknown identifiers and what the language does not
// support. finally blocks still run.
struct FatalError {
    std::string message;
    int line = 0;
    std::string unit;
};

[[noreturn]] void Raise(const std::string& cls, const std::string& message);
[[noreturn]] void Fatal(const std::string& message);
[[noreturn]] void CastError(const V& v, const char* target);

// The exception object scripts see (E.Message, E.ClassName).
class ExceptionObject final : public HostObject {
public:
    ExceptionObject(std::string cls, std::vector<std::string> chain, std::string message)
        : cls_(std::move(cls)), chain_(std::move(chain)), message_(std::move(message)) {}
    std::string ClassName() const override { return cls_; }
    bool InheritsFrom(std::string_view name) const override;
    bool GetProperty(std::string_view name, ScriptValue& out) override;
    bool SetProperty(std::string_view name, const ScriptValue& value) override;
    bool CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) override;
    const std::string& message() const { return message_; }

private:
    std::string cls_;
    std::vector<std::string> chain_;
    std::string message_;
};

// ---- operators (Delphi's variant rules) ----
enum class Op { Add, Sub, Mul, Div, IntDiv, Mod, And, Or, Xor, Shl, Shr, Eq, Ne, Lt, Le, Gt, Ge, In, Is };
V BinaryOp(Op op, const V& a, const V& b);
V Negate(const V& a);
V NotOp(const V& a);
// Variant equality with Null = Null true (as case labels and "in" over lists use it).
bool VarEquals(const V& a, const V& b);
// -1, 0, 1 with Delphi's ordering; Null before everything.
int VarCompare(const V& a, const V& b);
// Ordinal of an integer, Boolean or one-character string.
std::int64_t Ordinal(const V& v);
// Set of the ordinals of a list or set value.
std::bitset<256> ToSet(const V& v);
bool Truth(const V& v);  // the condition of if/while; raises on Null

// ---- UTF-8 text, counted in code points ----
bool IsAscii(std::string_view s);
std::size_t CpLength(std::string_view s);
// Byte offset of code point index cp (0-based); s.size() when past the end.
std::size_t CpOffset(std::string_view s, std::size_t cp);
// Chr: 0..127 ASCII, 128..255 the Thai code page (as the scripts' Windows world had it),
// 256 and above a Unicode code point.
std::string CharFromOrdinal(std::int64_t n);
std::int64_t OrdinalOfChar(std::string_view ch);
// Source texts that are not UTF-8 are taken as code page 874.
std::string SourceToUtf8(std::string_view text);

std::string Lower(std::string_view s);

}  // namespace jw::script

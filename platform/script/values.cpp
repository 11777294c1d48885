// ScriptValue and Delphi's variant operators.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/core/codec.h"
#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/script/internal.h"
#include "platform/script/interpreter.h"

namespace jw {

using namespace script;

// u_ is zeroed so that the copy of the whole payload in assignment never reads an unset union.
ScriptValue::ScriptValue(std::string v) : t_(ScriptType::String) {
    u_.i = 0;
    p_ = new StrData(std::move(v));
}

// A null shared_ptr gives an Object value holding nil, which VarCompare and Coerce treat as nil.
ScriptValue::ScriptValue(std::shared_ptr<HostObject> obj) : t_(ScriptType::Object) {
    u_.i = 0;
    auto* d = new ObjData;
    d->obj = std::move(obj);
    p_ = d;
}

// Maps a host Value to a script value. A null Value becomes Null, not Unassigned. Int32 and Int64
// both become Integer. Decimal goes through asFloat into a Double. Bytes become a String holding
// the raw bytes.
ScriptValue::ScriptValue(const Value& v) : t_(ScriptType::Null) {
    u_.i = 0;
    switch (v.type()) {
    case ValueType::Null: break;
    case ValueType::Boolean: *this = ScriptValue(v.asBool()); break;
    case ValueType::Int32:
    case ValueType::Int64: *this = ScriptValue(v.asInt()); break;
    case ValueType::Double:
    case ValueType::Decimal: *this = ScriptValue(v.asFloat()); break;
    case ValueType::Text: *this = ScriptValue(v.text()); break;
    case ValueType::DateTime: *this = ScriptValue(v.asDateTime()); break;
    case ValueType::Bytes: *this = ScriptValue(v.bytes().data); break;
    }
}

// A dynamic array with low bound 0 and no element type.
ScriptValue ScriptValue::Array(std::vector<ScriptValue> items) {
    return MakeArray(std::move(items), 0, true, nullptr);
}

// o is retained before this value releases its own payload. When both share one payload, its count
// therefore never drops to zero in between.
ScriptValue& ScriptValue::operator=(const ScriptValue& o) noexcept {
    if (this != &o) {
        o.retain();
        if (p_) release();
        t_ = o.t_;
        u_ = o.u_;
        p_ = o.p_;
    }
    return *this;
}

// Takes o's payload without touching the count and leaves o Unassigned with no payload, so o's
// destruction releases nothing.
ScriptValue& ScriptValue::operator=(ScriptValue&& o) noexcept {
    if (this != &o) {
        if (p_) release();
        t_ = o.t_;
        u_ = o.u_;
        p_ = o.p_;
        o.p_ = nullptr;
        o.t_ = ScriptType::Unassigned;
    }
    return *this;
}

void ScriptValue::retain() const {
    if (p_) ++p_->refs;
}

// Precondition: p_ is set. The payload is deleted when the last holder lets go.
void ScriptValue::release() {
    if (--p_->refs == 0) delete p_;
    p_ = nullptr;
}

// p is adopted as it is, without a retain. Its count must already stand for this value, as
// MakeUnique ensures by setting it to 1.
void ScriptValue::setHeap(ScriptType t, RcBase* p) {
    if (p_) release();
    t_ = t;
    u_.i = 0;
    p_ = p;
}

// Only for String values; the payload is read as string data.
const std::string& ScriptValue::strValue() const { return StrOf(*this)->s; }

// Gives 0 for any value that is not an array.
std::size_t ScriptValue::arraySize() const { return t_ == ScriptType::Array ? ArrOf(*this)->items.size() : 0; }

// at() throws std::out_of_range for an index past the items.
const ScriptValue& ScriptValue::arrayItem(std::size_t i) const { return ArrOf(*this)->items.at(i); }

// These are the variant type names used in cast and operator error messages.
const char* ScriptValue::typeName() const {
    switch (t_) {
    case ScriptType::Unassigned: return "Empty";
    case ScriptType::Null: return "Null";
    case ScriptType::Boolean: return "Boolean";
    case ScriptType::Integer: return "Integer";
    case ScriptType::Double: return "Double";
    case ScriptType::Date: return "Date";
    case ScriptType::String: return "String";
    case ScriptType::Object: return "Object";
    case ScriptType::Array: return "Array";
    case ScriptType::Record: return "Record";
    case ScriptType::Set: return "Set";
    case ScriptType::Ref: return "Reference";
    }
    return "Unknown";
}

// NaN and anything outside ±2^63 raise a cast error, so the conversion to int64 is always in
// range. nearbyint rounds in the current mode, half to even by default: 2.5 gives 2 and 3.5 gives
// 4.
static std::int64_t RoundBankers(double d, const ScriptValue& src, const char* target) {
    if (std::isnan(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) CastError(src, target);
    return static_cast<std::int64_t>(std::nearbyint(d));
}

// True converts to -1. A string is tried as an integer first, then as a trimmed float that is
// rounded, so "2.5" gives 2 and "abc" raises. Null, objects, arrays, records and sets raise.
std::int64_t ScriptValue::toInt() const {
    switch (t_) {
    case ScriptType::Integer: return u_.i;
    case ScriptType::Boolean: return u_.b ? -1 : 0;
    case ScriptType::Unassigned: return 0;
    case ScriptType::Double:
    case ScriptType::Date: return RoundBankers(u_.d, *this, "Integer");
    case ScriptType::String: {
        std::int64_t i;
        if (TryStrToInt(strValue(), i)) return i;
        double d;
        if (TryStrToFloat(Trim(strValue()), d)) return RoundBankers(d, *this, "Integer");
        CastError(*this, "Integer");
    }
    default: CastError(*this, "Integer");
    }
}

// Same order as toInt: strings as integers first, then as trimmed floats. True gives -1.0.
double ScriptValue::toFloat() const {
    switch (t_) {
    case ScriptType::Integer: return static_cast<double>(u_.i);
    case ScriptType::Double:
    case ScriptType::Date: return u_.d;
    case ScriptType::Boolean: return u_.b ? -1.0 : 0.0;
    case ScriptType::Unassigned: return 0.0;
    case ScriptType::String: {
        std::int64_t i;
        if (TryStrToInt(strValue(), i)) return static_cast<double>(i);
        double d;
        if (TryStrToFloat(Trim(strValue()), d)) return d;
        CastError(*this, "Double");
    }
    default: CastError(*this, "Double");
    }
}

// Unassigned gives "". Null and every composite type raise a cast error to String.
std::string ScriptValue::toStr() const {
    switch (t_) {
    case ScriptType::String: return strValue();
    case ScriptType::Integer: return std::to_string(u_.i);
    case ScriptType::Double: return FloatToStr(u_.d);
    case ScriptType::Date: return DateTimeToStr(DateTime(u_.d));
    case ScriptType::Boolean: return u_.b ? "True" : "False";
    case ScriptType::Unassigned: return std::string();
    default: CastError(*this, "String");
    }
}

// A string may be "true" or "false" in any case, or a number where any nonzero is true: "0" gives
// false, "2" gives true, "yes" raises.
bool ScriptValue::toBool() const {
    switch (t_) {
    case ScriptType::Boolean: return u_.b;
    case ScriptType::Integer: return u_.i != 0;
    case ScriptType::Double:
    case ScriptType::Date: return u_.d != 0;
    case ScriptType::Unassigned: return false;
    case ScriptType::String: {
        const std::string& s = strValue();
        if (SameText(s, "true")) return true;
        if (SameText(s, "false")) return false;
        double d;
        if (TryStrToFloat(Trim(s), d)) return d != 0;
        CastError(*this, "Boolean");
    }
    default: CastError(*this, "Boolean");
    }
}

// Integers and Doubles are taken as day counts. A string is parsed as a date first and as a number
// second.
DateTime ScriptValue::toDate() const {
    switch (t_) {
    case ScriptType::Date:
    case ScriptType::Double: return DateTime(u_.d);
    case ScriptType::Integer: return DateTime(static_cast<double>(u_.i));
    case ScriptType::Unassigned: return DateTime(0);
    case ScriptType::String: {
        DateTime dt;
        if (TryStrToDateTime(strValue(), dt)) return dt;
        double d;
        if (TryStrToFloat(Trim(strValue()), d)) return DateTime(d);
        CastError(*this, "Date");
    }
    default: CastError(*this, "Date");
    }
}

// An Object value may still hand back a null pointer for nil. Any other type raises EInvalidCast.
std::shared_ptr<HostObject> ScriptValue::toObject() const {
    if (t_ == ScriptType::Object) return ObjOf(*this)->obj;
    Raise("EInvalidCast", std::string("Invalid class typecast: a value of type ") + typeName() +
                              " is not an object");
}

// Integers that fit 32 bits become Int32 Values and others Int64, so 3000000000 becomes Int64.
// Both Unassigned and Null become a null Value.
Value ScriptValue::toValue() const {
    switch (t_) {
    case ScriptType::Unassigned:
    case ScriptType::Null: return Value();
    case ScriptType::Boolean: return Value(u_.b);
    case ScriptType::Integer:
        if (u_.i >= std::numeric_limits<std::int32_t>::min() && u_.i <= std::numeric_limits<std::int32_t>::max())
            return Value(static_cast<int>(u_.i));
        return Value(u_.i);
    case ScriptType::Double: return Value(u_.d);
    case ScriptType::Date: return Value(DateTime(u_.d));
    case ScriptType::String: return Value(strValue());
    default: CastError(*this, "Value");
    }
}

namespace script {

std::string Lower(std::string_view s) { return LowerCase(s); }

// Script-visible errors carry a class name that the script's except blocks can match. Fatal throws
// a separate FatalError type.
[[noreturn]] void Raise(const std::string& cls, const std::string& message) { throw HostError(cls, message); }
[[noreturn]] void Fatal(const std::string& message) { throw FatalError{message, 0, {}}; }
// Produces messages such as "Could not convert variant of type (String) into type (Integer)".
[[noreturn]] void CastError(const V& v, const char* target) {
    Raise("EVariantTypeCastError",
          std::string("Could not convert variant of type (") + v.typeName() + ") into type (" + target + ")");
}

// TObject always matches. Other names match against chain_ case-insensitively.
bool ExceptionObject::InheritsFrom(std::string_view name) const {
    if (SameText(name, "TObject")) return true;
    for (const auto& c : chain_)
        if (SameText(c, name)) return true;
    return false;
}

// HelpContext always reads 0; ClassName gives the stored class name.
bool ExceptionObject::GetProperty(std::string_view name, ScriptValue& out) {
    if (SameText(name, "Message")) { out = message_; return true; }
    if (SameText(name, "ClassName")) { out = cls_; return true; }
    if (SameText(name, "HelpContext")) { out = 0; return true; }
    return false;
}

// Only Message can be written; any other name returns false.
bool ExceptionObject::SetProperty(std::string_view name, const ScriptValue& value) {
    if (SameText(name, "Message")) { message_ = value.toStr(); return true; }
    return false;
}

// Free is accepted and does nothing.
bool ExceptionObject::CallMethod(std::string_view name, CallArgs&, ScriptValue& result) {
    if (SameText(name, "ClassName")) { result = cls_; return true; }
    if (SameText(name, "Free")) return true;
    return false;
}

// Copy-on-write. A payload shared with other holders (refs above 1) is cloned, so a write through
// v does not show in them. Dynamic arrays are left shared, which gives them reference semantics
// while static arrays, records and sets copy. Each clone's count is set to 1, and setHeap drops
// v's hold on the shared original.
void MakeUnique(V& v) {
    RcBase* p = v.heap();
    if (!p || p->refs == 1) return;
    switch (v.type()) {
    case ScriptType::String: v = V(StrOf(v)->s); break;
    case ScriptType::Record: {
        auto* n = new RecData(*RecOf(v));
        n->refs = 1;
        v.setHeap(ScriptType::Record, n);
        break;
    }
    case ScriptType::Array: {
        if (ArrOf(v)->dynamic) break;
        auto* n = new ArrData(*ArrOf(v));
        n->refs = 1;
        v.setHeap(ScriptType::Array, n);
        break;
    }
    case ScriptType::Set: {
        auto* n = new SetData(*SetOf(v));
        n->refs = 1;
        v.setHeap(ScriptType::Set, n);
        break;
    }
    default: break;
    }
}

// One bit per ordinal 0..255.
V MakeSet(const std::bitset<256>& bits) {
    V v;
    auto* d = new SetData;
    d->bits = bits;
    v.setHeap(ScriptType::Set, d);
    return v;
}

// low is the index of the first item. dynamic decides whether MakeUnique shares or clones. A null
// elem marks an untyped array whose items Coerce converts on first assignment to a typed array.
V MakeArray(std::vector<V> items, std::int64_t low, bool dynamic, const TypeDesc* elem) {
    V v;
    auto* d = new ArrData;
    d->items = std::move(items);
    d->low = low;
    d->dynamic = dynamic;
    d->elem = elem;
    v.setHeap(ScriptType::Array, d);
    return v;
}

// ---- types ----

int TypeDesc::FieldIndex(std::string_view lowerName) const {
    // Expects a lowercased name and compares exactly. It returns -1 when no field matches.
    for (std::size_t i = 0; i < fieldNames.size(); ++i)
        if (fieldNames[i] == lowerName) return static_cast<int>(i);
    return -1;
}

// For widths below 64, wrapShift is 64 - bits and unsigned types get a low-bits mask: Byte gets
// shift 56 and mask 0xFF. Signed types and 64-bit types keep the all-ones mask. UInt64 is not
// flagged unsigned, so OrdinalBounds gives it the Int64 range.
static TypeDesc MakeBuiltin(TK k, const char* name, int size, int bits = 64, bool isUnsigned = false) {
    TypeDesc t;
    t.kind = k;
    t.name = name;
    t.size = size;
    t.intBits = static_cast<std::uint8_t>(bits);
    t.intUnsigned = isUnsigned;
    t.wrapShift = static_cast<std::uint8_t>(64 - bits);
    t.wrapMask = isUnsigned && bits < 64 ? (std::uint64_t{1} << bits) - 1 : ~std::uint64_t{0};
    t.isCurrency = t.name == "Currency";
    t.isSingle = t.name == "Single";
    return t;
}

// The name must already be lowercased, since the comparison is exact. The returned pointers refer
// to function-local statics built once on first call, so they stay valid for the program's life.
// An unknown name gives nullptr.
const TypeDesc* BuiltinType(std::string_view n) {
    struct Entry {
        const char* lname;
        TypeDesc t;
    };
    static const Entry types[] = {
        {"integer", MakeBuiltin(TK::Integer, "Integer", 4, 32)},
        {"longint", MakeBuiltin(TK::Integer, "LongInt", 4, 32)},
        {"int64", MakeBuiltin(TK::Integer, "Int64", 8)},
        {"uint64", MakeBuiltin(TK::Integer, "UInt64", 8)},
        {"cardinal", MakeBuiltin(TK::Integer, "Cardinal", 4, 32, true)},
        {"longword", MakeBuiltin(TK::Integer, "LongWord", 4, 32, true)},
        {"word", MakeBuiltin(TK::Integer, "Word", 2, 16, true)},
        {"byte", MakeBuiltin(TK::Integer, "Byte", 1, 8, true)},
        {"smallint", MakeBuiltin(TK::Integer, "SmallInt", 2, 16)},
        {"shortint", MakeBuiltin(TK::Integer, "ShortInt", 1, 8)},
        {"nativeint", MakeBuiltin(TK::Integer, "NativeInt", 4, 32)},
        {"nativeuint", MakeBuiltin(TK::Integer, "NativeUInt", 4, 32, true)},
        {"double", MakeBuiltin(TK::Double, "Double", 8)},
        {"extended", MakeBuiltin(TK::Double, "Extended", 10)},
        {"real", MakeBuiltin(TK::Double, "Real", 8)},
        {"single", MakeBuiltin(TK::Double, "Single", 4)},
        {"real48", MakeBuiltin(TK::Double, "Real48", 6)},
        {"comp", MakeBuiltin(TK::Double, "Comp", 8)},
        {"currency", MakeBuiltin(TK::Double, "Currency", 8)},
        {"string", MakeBuiltin(TK::String, "string", 4)},
        {"ansistring", MakeBuiltin(TK::String, "AnsiString", 4)},
        {"widestring", MakeBuiltin(TK::String, "WideString", 4)},
        {"unicodestring", MakeBuiltin(TK::String, "UnicodeString", 4)},
        {"utf8string", MakeBuiltin(TK::String, "UTF8String", 4)},
        {"rawbytestring", MakeBuiltin(TK::String, "RawByteString", 4)},
        {"char", MakeBuiltin(TK::Char, "Char", 1)},
        {"ansichar", MakeBuiltin(TK::Char, "AnsiChar", 1)},
        {"widechar", MakeBuiltin(TK::Char, "WideChar", 2)},
        {"boolean", MakeBuiltin(TK::Boolean, "Boolean", 1)},
        {"bytebool", MakeBuiltin(TK::Boolean, "ByteBool", 1)},
        {"wordbool", MakeBuiltin(TK::Boolean, "WordBool", 2)},
        {"longbool", MakeBuiltin(TK::Boolean, "LongBool", 4)},
        {"bool", MakeBuiltin(TK::Boolean, "BOOL", 4)},
        {"tdatetime", MakeBuiltin(TK::Date, "TDateTime", 8)},
        {"tdate", MakeBuiltin(TK::Date, "TDate", 8)},
        {"ttime", MakeBuiltin(TK::Date, "TTime", 8)},
        {"variant", MakeBuiltin(TK::Variant, "Variant", 16)},
        {"olevariant", MakeBuiltin(TK::Variant, "OleVariant", 16)},
        {"tobject", MakeBuiltin(TK::Object, "TObject", 4)},
    };
    // ShortString is string[255]: a non-negative high marks a fixed-length string, which Coerce
    // truncates and AlignOf byte-aligns.
    static const TypeDesc shortString = [] {
        TypeDesc t = MakeBuiltin(TK::String, "ShortString", 256);
        t.low = 0;
        t.high = 255;
        return t;
    }();
    // Checked first because ShortString is not in the table.
    if (n == "shortstring") return &shortString;
    for (const Entry& e : types)
        if (n == e.lname) return &e.t;
    return nullptr;
}

// Signed widths run from -2^(bits-1) to 2^(bits-1)-1, so SmallInt gives -32768..32767 and Word
// gives 0..65535. WideChar gives 0..65535 and other chars 0..255. Null and non-ordinal kinds
// return false and leave low and high unset.
bool OrdinalBounds(const TypeDesc* t, std::int64_t& low, std::int64_t& high) {
    if (!t) return false;
    switch (t->kind) {
    case TK::Integer:
        if (t->intBits >= 64) {
            low = std::numeric_limits<std::int64_t>::min();
            high = std::numeric_limits<std::int64_t>::max();
        } else if (t->intUnsigned) {
            low = 0;
            high = (std::int64_t{1} << t->intBits) - 1;
        } else {
            low = -(std::int64_t{1} << (t->intBits - 1));
            high = (std::int64_t{1} << (t->intBits - 1)) - 1;
        }
        return true;
    case TK::Char:
        low = 0;
        high = t->size == 2 ? 65535 : 255;
        return true;
    case TK::Boolean:
        low = 0;
        high = 1;
        return true;
    case TK::Enum:
        low = t->low;
        high = t->high;
        return true;
    default: return false;
    }
}

// Where a field of type t starts in an unpacked record ({$A8}): its natural alignment up to 8.
static std::int64_t AlignOf(const TypeDesc* t) {
    while (t && t->kind == TK::Array) t = t->elem;
    // Arrays align as their element type. A missing type aligns at 1.
    if (!t) return 1;
    if (t->kind == TK::Record) {
        // A packed record is byte-aligned. Otherwise it takes its most strictly aligned field.
        if (t->packed) return 1;
        std::int64_t a = 1;
        for (const TypeDesc* ft : t->fieldTypes) a = std::max(a, AlignOf(ft));
        return a;
    }
    if (t->kind == TK::String && t->high >= 0) return 1;
    // Alignment buckets by size: Extended (10 bytes) aligns at 8, Real48 (6 bytes) at 4.
    std::int64_t sz = SizeOfType(t);
    if (sz >= 8) return 8;
    if (sz >= 4) return 4;
    return sz >= 2 ? 2 : 1;
}

// An explicit size wins. -1 means the size cannot be known, and it propagates through arrays and
// records.
std::int64_t SizeOfType(const TypeDesc* t) {
    if (!t) return -1;
    if (t->size > 0) return t->size;
    switch (t->kind) {
    // string[n] takes n + 1 bytes: the length byte and n characters.
    case TK::String: return t->high >= 0 ? t->high + 1 : 4;  // string[n]: the length byte and n
    // An enum takes 1 byte while its highest value is below 256, 2 below 65536, and 4 beyond that.
    case TK::Enum: return t->high < 256 ? 1 : (t->high < 65536 ? 2 : 4);
    case TK::Set: {
        if (t->high < t->low) return -1;
        // Counts the bytes from the one holding low to the one holding high: 10..20 gives 20/8 -
        // 10/8 + 1 = 2, and 0..255 gives 32. Three bytes are rounded up to 4. An empty range gives
        // -1.
        std::int64_t bytes = t->high / 8 - t->low / 8 + 1;
        return bytes == 3 ? 4 : bytes;
    }
    case TK::Object:
    case TK::DynArray: return 4;
    case TK::Array: {
        std::int64_t e = SizeOfType(t->elem);
        // Element size times count: array[1..10] of Word gives 2 * 10 = 20.
        return e < 0 ? -1 : e * (t->high - t->low + 1);
    }
    case TK::Record: {
        // fields on their natural alignment up to 8 bytes ({$A8}), the whole to its largest
        std::int64_t off = 0, maxAlign = 1;
        for (const TypeDesc* ft : t->fieldTypes) {
            std::int64_t sz = SizeOfType(ft);
            if (sz < 0) return -1;
            std::int64_t align = t->packed ? 1 : AlignOf(ft);
            // Each field starts at the next multiple of its alignment. Example: Byte then Double
            // gives the Byte at 0, the Double at (1 + 7) / 8 * 8 = 8, so the fields end at 16;
            // padding to maxAlign 8 keeps it 16. Packed, the same record takes 9.
            off = (off + align - 1) / align * align + sz;
            maxAlign = std::max(maxAlign, align);
        }
        return (off + maxAlign - 1) / maxAlign * maxAlign;
    }
    default: return -1;
    }
}

const TypeDesc* VariantType() { return BuiltinType("variant"); }
const TypeDesc* ObjectType() { return BuiltinType("tobject"); }

// Accepts digits with one optional k, m or g suffix (powers of 1024), and nothing else, combined
// through SatMul and SatAdd. "512m" gives 536870912. An empty text, "k", "12x" or "1kb" gives 0.
std::uint64_t ParseAllocLimit(std::string_view text) {
    std::uint64_t n = 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        n = SatAdd(SatMul(n, 10), static_cast<std::uint64_t>(text[i] - '0'));
        ++i;
    }
    if (i == 0) return 0;
    if (i < text.size()) {
        switch (text[i]) {
        case 'k': case 'K': n = SatMul(n, 1024); break;
        case 'm': case 'M': n = SatMul(n, 1024 * 1024); break;
        case 'g': case 'G': n = SatMul(n, 1024 * 1024 * 1024); break;
        default: return 0;
        }
        ++i;
    }
    return i == text.size() ? n : 0;
}

// Read once at static initialisation. A missing, malformed or zero setting gives 1 GiB (2^30).
std::uint64_t gMaxScriptAlloc = [] {
    const char* env = std::getenv("JW_SCRIPT_MAX_ALLOC");
    std::uint64_t n = env ? ParseAllocLimit(env) : 0;
    return n ? n : std::uint64_t{1} << 30;
}();

void AllocTooLarge(std::uint64_t bytes, std::string_view what) {
    // UINT64_MAX is written as "more than 2^64" instead of its digits.
    std::string need = bytes == UINT64_MAX ? std::string("more than 2^64") : std::to_string(bytes);
    Raise("EOutOfMemory", "Out of memory: " + std::string(what) + " needs " + need + " bytes, above the script limit of " +
                              std::to_string(MaxScriptAlloc()));
}

// The heap bytes a value of type t takes once built by DefaultValue: the payload structure, one
// value slot per element or field, and nested payloads. Example: array[1..10] of Integer gives
// sizeof(ArrData) + 10 * sizeof(V). Dynamic arrays count as empty, and strings and scalars count
// 0.
std::uint64_t TypeHeapBytes(const TypeDesc* t) {
    if (!t) return 0;
    switch (t->kind) {
    case TK::Array: {
        if (t->high < t->low) return sizeof(ArrData);
        std::uint64_t item = SatAdd(sizeof(V), TypeHeapBytes(t->elem));
        return SatAdd(sizeof(ArrData), SatMul(RangeCount(t->low, t->high), item));
    }
    case TK::Record: {
        std::uint64_t n = sizeof(RecData);
        for (auto* ft : t->fieldTypes) n = SatAdd(n, SatAdd(sizeof(V), TypeHeapBytes(ft)));
        return n;
    }
    case TK::Set: return sizeof(SetData);
    case TK::DynArray: return sizeof(ArrData);
    default: return 0;
    }
}

// Each static array element and record field gets its own default value, so nested records or
// arrays share no payload. Char defaults to an empty string, not #0. Object defaults to nil.
V DefaultValue(const TypeDesc* t) {
    if (!t) return V();
    switch (t->kind) {
    case TK::Variant: return V();
    case TK::Integer:
    case TK::Enum: return V(0);
    case TK::Double: return V(0.0);
    case TK::String:
    case TK::Char: return V(std::string());
    case TK::Boolean: return V(false);
    case TK::Date: return V(DateTime(0));
    case TK::Object: return V::Nil();
    case TK::Set: return MakeSet({});
    case TK::DynArray: return MakeArray({}, 0, true, t->elem);
    case TK::Array: {
        std::vector<V> items;
        // the declaration was checked against the limit; the count fits
        std::size_t n = t->high < t->low ? 0 : static_cast<std::size_t>(RangeCount(t->low, t->high));
        items.reserve(n);
        for (std::size_t i = 0; i < n; ++i) items.push_back(DefaultValue(t->elem));
        return MakeArray(std::move(items), t->low, false, t->elem);
    }
    case TK::Record: {
        V v;
        auto* d = new RecData;
        d->type = t;
        for (auto* ft : t->fieldTypes) d->fields.push_back(DefaultValue(ft));
        v.setHeap(ScriptType::Record, d);
        return v;
    }
    }
    // Kinds no case handles default to Unassigned.
    return V();
}

// A value of another type for an integer variable: the variant conversion, which refuses a
// number the variable cannot hold ("Overflow while converting variant of type (Double) into
// type (Integer)") instead of wrapping it.
[[gnu::noinline]] static V CoerceToInteger(const V& v, const TypeDesc* t) {
    std::int64_t i;
    // A single non-ASCII character converts to its ordinal, so a Thai character gives its code
    // page byte. Any other value goes through toInt.
    if (v.isString() && CpLength(v.strValue()) == 1 && !IsAscii(v.strValue())) i = OrdinalOfChar(v.strValue());
    else i = v.toInt();
    // Booleans skip the range check and are wrapped to the variable's width through WrapInt.
    if (v.type() == ScriptType::Boolean) return V(WrapInt(i, t));
    std::int64_t lo, hi;
    // A value outside the type's bounds raises: 300.0 into a Byte gives 300 > 255 and
    // EVariantOverflowError. A value inside the bounds needs no wrapping.
    if (OrdinalBounds(t, lo, hi) && (i < lo || i > hi))
        Raise("EVariantOverflowError", std::string("Overflow while converting variant of type (") + v.typeName() +
                                           ") into type (" + t->name + ")");
    return V(i);
}

// string[n]: the first n characters.
[[gnu::noinline]] static V ToShortString(const V& v, const TypeDesc* t) {
    // Truncates to n code points, not bytes, so multibyte characters are never split: string[3]
    // with "abcdef" gives "abc".
    std::string s = v.toStr();
    std::size_t n = static_cast<std::size_t>(t->high);
    if (CpLength(s) > n) s.resize(CpOffset(s, n));
    return V(std::move(s));
}

// Converts v to the type of the variable it is assigned to; a null type leaves v as it is. v is
// taken by value so the Integer and Array cases can change it in place and return it.
V Coerce(V v, const TypeDesc* t) {
    if (!t) return v;
    switch (t->kind) {
    case TK::Variant: return v;
    case TK::Integer:
        if (v.type() == ScriptType::Integer) {
            // An Integer already is silently wrapped to the variable's width. Values of other
            // types raise on overflow instead, through CoerceToInteger.
            v.payload().i = WrapInt(v.intValue(), t);
            return v;
        }
        return CoerceToInteger(v, t);
    case TK::Enum:
        // Integers pass into enums unchecked. Other values go through Ordinal.
        if (v.type() == ScriptType::Integer) return v;
        return V(Ordinal(v));
    case TK::Double:
        if (t->isCurrency) {
            // Currency keeps four decimals, so sums of money compare equal as they do in Delphi
            double d = v.toFloat();
            // The bound is int64's range scaled by 10^4. The value is rounded to four decimals, so
            // 1.23456 becomes 1.2346.
            if (std::isnan(d) || std::fabs(d) >= 922337203685477.5808) CastError(v, "Currency");
            return V(std::nearbyint(d * 10000.0) / 10000.0);
        }
        if (v.type() == ScriptType::Double) return v;
        return V(v.toFloat());
    case TK::String:
        // Fixed-length strings are truncated even when v is already a string.
        if (t->high >= 0) return ToShortString(v, t);
        if (v.isString()) return v;
        return V(v.toStr());
    case TK::Char:
        // An integer becomes the character with that ordinal. A string is kept even when it is
        // longer than one character.
        if (v.type() == ScriptType::Integer) return V(CharFromOrdinal(v.intValue()));
        if (v.isString()) return v;
        return V(v.toStr());
    case TK::Boolean:
        if (v.type() == ScriptType::Boolean) return v;
        return V(v.toBool());
    case TK::Date:
        if (v.type() == ScriptType::Date) return v;
        return V(v.toDate());
    case TK::Object:
        if (v.isObject()) return v;
        // Unassigned becomes nil. Any other non-object raises EInvalidCast.
        if (v.isUnassigned()) return V::Nil();
        Raise("EInvalidCast", std::string("Incompatible types: ") + v.typeName() + " is not an object of class " + t->name);
    case TK::Set:
        if (v.type() == ScriptType::Set) return v;
        // Array values, which set literals are, convert through ToSet.
        return MakeSet(ToSet(v));
    case TK::Array:
    case TK::DynArray:
        if (v.isArray()) {
            // A static array clones a shared payload so the variable gets its own items. An
            // untyped dynamic array has its items coerced to the element type and is tagged, in
            // place on the payload it shares with any other holder, so this happens once.
            if (t->kind == TK::Array) {
                // a static array takes the items by value
                MakeUnique(v);
            } else if (!ArrOf(v)->elem && t->elem) {
                auto* a = ArrOf(v);
                for (auto& it : a->items) it = Coerce(std::move(it), t->elem);
                a->elem = t->elem;
            }
            return v;
        }
        // Unassigned becomes the type's default value. Any other non-array raises.
        if (v.isUnassigned()) return DefaultValue(t);
        Raise("EInvalidCast", std::string("Incompatible types: ") + v.typeName() + " is not an array");
    case TK::Record:
        // Any record passes; its type is not compared with t.
        if (v.type() == ScriptType::Record) return v;
        Raise("EInvalidCast", std::string("Incompatible types: ") + v.typeName() + " is not a record of type " + t->name);
    }
    return v;
}

// ---- UTF-8 ----

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Counts bytes that are not continuation bytes (10xxxxxx), without validating. "aé" (61 C3 A9)
// gives 2.
std::size_t CpLength(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The byte offset where code point cp starts, or s.size() when cp is at or past the end. "aé!"
// with cp 2 gives 3.
std::size_t CpOffset(std::string_view s, std::size_t cp) {
    std::size_t i = 0, n = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == cp) return i;
            ++n;
        }
        ++i;
    }
    return s.size();
}

constexpr char32_t kUndefinedCp874Base = 0xF700;

// Codes outside 0..0x10FFFF raise ERangeError. Codes 128..255 are read as Thai code page bytes,
// and every other code is encoded as that code point. Example: 0xDB gives U+F7DB through 0xF700 +
// 0xDB.
std::string CharFromOrdinal(std::int64_t n) {
    if (n < 0 || n > 0x10FFFF) Raise("ERangeError", "Character code " + std::to_string(n) + " out of range");
    if (n >= 128 && n <= 255) {
        std::string b(1, static_cast<char>(n));
        std::string ch = Cp874ToUtf8(b);
        // a code the Thai code page leaves undefined (#$DB, #$FF ...) becomes a private-use
        // character that Ord gives back, so High(Char) is #255 both ways
        if (ch == "\xEF\xBF\xBD") {
            ch.clear();
            AppendUtf8(ch, static_cast<char32_t>(kUndefinedCp874Base + n));
        }
        return ch;
    }
    std::string out;
    AppendUtf8(out, static_cast<char32_t>(n));
    return out;
}

// Inverse of CharFromOrdinal. ASCII gives its byte. U+F780..U+F7FF give back 128..255. A character
// in the Thai block U+0E01..U+0E5B gives its code page byte when it has one. Anything else gives
// its code point. An empty string gives 0, and an undecodable lead byte gives that byte.
std::int64_t OrdinalOfChar(std::string_view ch) {
    if (ch.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(ch[0]);
    if (c < 0x80) return c;
    std::u32string u = Utf8ToU32(ch.substr(0, CpOffset(ch, 1)));
    if (u.empty()) return c;
    char32_t cp = u[0];
    if (cp >= kUndefinedCp874Base + 128 && cp <= kUndefinedCp874Base + 255) return cp - kUndefinedCp874Base;
    if (cp >= 0x0E01 && cp <= 0x0E5B) {
        std::string b = Utf8ToCp874(ch.substr(0, CpOffset(ch, 1)));
        if (b.size() == 1) return static_cast<unsigned char>(b[0]);
    }
    return static_cast<std::int64_t>(cp);
}

// Drops a UTF-8 byte order mark. Valid UTF-8 is kept as is; anything else is read as the Thai code
// page as a whole.
std::string SourceToUtf8(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    if (IsValidUtf8(text)) return std::string(text);
    return Cp874ToUtf8(text);
}

// ---- operators ----

std::int64_t Ordinal(const V& v) {
    // True gives 1 here, not -1 as in toInt. Only one-character strings are ordinals, so '' and
    // 'ab' raise EConvertError. Doubles and Dates round through toInt.
    switch (v.type()) {
    case ScriptType::Integer: return v.intValue();
    case ScriptType::Boolean: return v.boolValue() ? 1 : 0;
    case ScriptType::String:
        if (CpLength(v.strValue()) == 1) return OrdinalOfChar(v.strValue());
        Raise("EConvertError", "'" + v.strValue() + "' is not an ordinal value");
    case ScriptType::Double:
    case ScriptType::Date: return v.toInt();
    default: CastError(v, "Integer");
    }
}

// Set values give their bits and Unassigned gives the empty set. An array, which a set literal is,
// must hold ordinals 0..255, or the call raises ERangeError. Other types raise EInvalidCast.
std::bitset<256> ToSet(const V& v) {
    if (v.type() == ScriptType::Set) return SetOf(v)->bits;
    std::bitset<256> bits;
    if (v.isUnassigned()) return bits;
    if (!v.isArray()) Raise("EInvalidCast", std::string("Incompatible types: ") + v.typeName() + " is not a set");
    for (const V& it : ArrOf(v)->items) {
        std::int64_t o = Ordinal(it);
        if (o < 0 || o > 255) Raise("ERangeError", "Set element " + std::to_string(o) + " out of range 0..255");
        bits.set(static_cast<std::size_t>(o));
    }
    return bits;
}

// Saves a call for the common Boolean case.
bool Truth(const V& v) {
    if (v.type() == ScriptType::Boolean) return v.boolValue();
    return v.toBool();
}

namespace {


// A string operand meets a number: the string becomes a number (integer when it is one).
V StrToNum(const V& s) {
    // "3" gives Integer 3 and "3.5" gives Double 3.5, so integer arithmetic stays exact when a
    // string holds an integer.
    std::int64_t i;
    if (TryStrToInt(s.strValue(), i)) return V(i);
    double d;
    if (TryStrToFloat(Trim(s.strValue()), d)) return V(d);
    CastError(s, "Double");
}

// Turns an operand into Integer or Double. True gives -1, Unassigned 0, and a Date its day count
// as a Double. Null and composite types raise.
V NumOf(const V& v) {
    switch (v.type()) {
    case ScriptType::Integer:
    case ScriptType::Double: return v;
    case ScriptType::Boolean: return V(static_cast<std::int64_t>(v.boolValue() ? -1 : 0));
    case ScriptType::Unassigned: return V(0);
    case ScriptType::String: return StrToNum(v);
    case ScriptType::Date: return V(v.doubleValue());
    default: CastError(v, "Double");
    }
}


// No infinities reach scripts: 0/0 and NaN/0 raise EInvalidOp, and any other x/0 raises
// EZeroDivide. The test b == 0 also catches -0.0.
double FloatDiv(double a, double b) {
    if (b == 0) {
        if (a == 0 || std::isnan(a)) Raise("EInvalidOp", "Invalid floating point operation");
        Raise("EZeroDivide", "Floating point division by zero");
    }
    return a / b;
}

V Arith(Op op, const V& a0, const V& b0) {
    V a = NumOf(a0), b = NumOf(b0);
    bool dateResult = false;
    if (op == Op::Add || op == Op::Sub) {
        bool da = a0.type() == ScriptType::Date, db = b0.type() == ScriptType::Date;
        // Exactly one operand must be a Date, and "number - date" is excluded. So date + number,
        // number + date and date - number give Dates, while date - date and number - date give
        // plain Doubles.
        dateResult = (da != db) && !(op == Op::Sub && db);
    }
    if (op == Op::IntDiv || op == Op::Mod) {
        std::int64_t x = a.toInt(), y = b.toInt();
        if (y == 0) Raise("EDivByZero", "Division by zero");
        // x / -1 would overflow in C++ for the lowest int64, so it is negated with WrapSub
        // instead; x mod -1 is always 0.
        if (y == -1) return V(op == Op::IntDiv ? WrapSub(0, x) : std::int64_t(0));
        // C++ truncates toward zero: -7 div 2 gives -3 and -7 mod 2 gives -1.
        return V(op == Op::IntDiv ? x / y : x % y);
    }
    // "/" is always float division: 7 / 2 gives 3.5.
    if (op == Op::Div) return V(FloatDiv(a.toFloat(), b.toFloat()));
    // Two Integers add, subtract and multiply with wraparound through WrapAdd and its kin. Any
    // Double operand sends the operation to floating point.
    if (a.type() == ScriptType::Integer && b.type() == ScriptType::Integer) {
        std::int64_t x = a.intValue(), y = b.intValue();
        switch (op) {
        case Op::Add: return V(WrapAdd(x, y));
        case Op::Sub: return V(WrapSub(x, y));
        case Op::Mul: return V(WrapMul(x, y));
        default: break;
        }
    }
    double x = a.toFloat(), y = b.toFloat(), r = 0;
    switch (op) {
    case Op::Add: r = x + y; break;
    case Op::Sub: r = x - y; break;
    case Op::Mul: r = x * y; break;
    default: break;
    }
    if (dateResult) return V(DateTime(r));
    return V(r);
}

V Logic(Op op, const V& a, const V& b) {
    bool ba = a.type() == ScriptType::Boolean, bb = b.type() == ScriptType::Boolean;
    // Logical only when at least one side is Boolean and the other is Boolean, String or
    // Unassigned. True and 'false' gives False. Anything else is bitwise on integers: 6 and 3
    // gives 2, and True and 1 gives -1 & 1 = 1.
    if ((ba || a.isString() || a.isUnassigned()) && (bb || b.isString() || b.isUnassigned()) && (ba || bb)) {
        bool x = a.toBool(), y = b.toBool();
        switch (op) {
        case Op::And: return V(x && y);
        case Op::Or: return V(x || y);
        default: return V(x != y);
        }
    }
    std::int64_t x = NumOf(a).toInt(), y = NumOf(b).toInt();
    switch (op) {
    case Op::And: return V(x & y);
    case Op::Or: return V(x | y);
    default: return V(x ^ y);
    }
}

// NaN is neither less nor greater, so it compares as 0 against anything.
int Cmp3(double x, double y) { return x < y ? -1 : (x > y ? 1 : 0); }

}  // namespace

// The order of the tests is the rule. Null sorts below everything. Strings compare byte-wise and
// case-sensitively. Unassigned equals '' and sorts below other strings. Objects compare by
// address, and nil equals Unassigned. Sets only compare equal or unequal. Arrays compare by
// length, then item by item. Records raise. False sorts below True. A Date against a string parses
// the string as a date. The rest compare as numbers: '10' against 9 gives 1.
int VarCompare(const V& a, const V& b) {
    ScriptType ta = a.type(), tb = b.type();
    if (ta == ScriptType::Null || tb == ScriptType::Null) {
        if (ta == tb) return 0;
        return ta == ScriptType::Null ? -1 : 1;
    }
    if (ta == ScriptType::Integer && tb == ScriptType::Integer)
        return a.intValue() < b.intValue() ? -1 : (a.intValue() > b.intValue() ? 1 : 0);
    if (ta == ScriptType::String && tb == ScriptType::String) {
        int c = a.strValue().compare(b.strValue());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (ta == ScriptType::Unassigned && tb == ScriptType::Unassigned) return 0;
    if (ta == ScriptType::Unassigned && tb == ScriptType::String) return b.strValue().empty() ? 0 : -1;
    if (tb == ScriptType::Unassigned && ta == ScriptType::String) return a.strValue().empty() ? 0 : 1;
    if (ta == ScriptType::Object || tb == ScriptType::Object) {
        if (ta == tb) {
            // Both values are Objects here, so ObjOf is valid on each.
            auto* x = ObjOf(a)->obj.get();
            auto* y = ObjOf(b)->obj.get();
            return x == y ? 0 : (x < y ? -1 : 1);
        }
        if (ta == ScriptType::Unassigned || tb == ScriptType::Unassigned) {
            const V& o = ta == ScriptType::Object ? a : b;
            bool nil = !ObjOf(o)->obj;
            return nil ? 0 : (ta == ScriptType::Object ? 1 : -1);
        }
        Raise("EVariantInvalidOpError", "Invalid variant operation: comparing an object with a " +
                                            std::string(ta == ScriptType::Object ? b.typeName() : a.typeName()));
    }
    // A set against an array, as in s = [1, 2], compares as two sets. Any difference gives 1, so
    // there is no ordering.
    if ((ta == ScriptType::Set || tb == ScriptType::Set) &&
        (ta == ScriptType::Set || ta == ScriptType::Array) && (tb == ScriptType::Set || tb == ScriptType::Array))
        return ToSet(a) == ToSet(b) ? 0 : 1;
    if (ta == ScriptType::Array || tb == ScriptType::Array || ta == ScriptType::Record || tb == ScriptType::Record ||
        ta == ScriptType::Set || tb == ScriptType::Set) {
        if (ta == ScriptType::Array && tb == ScriptType::Array) {
            auto& x = ArrOf(a)->items;
            auto& y = ArrOf(b)->items;
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (int c = VarCompare(x[i], y[i])) return c;
            return 0;
        }
        Raise("EVariantInvalidOpError", std::string("Invalid variant operation: comparing ") + a.typeName() +
                                            " with " + b.typeName());
    }
    if (ta == ScriptType::Boolean && tb == ScriptType::Boolean)
        return a.boolValue() == b.boolValue() ? 0 : (a.boolValue() ? 1 : -1);
    // a string meets a date: read the string as a date
    if (ta == ScriptType::Date && tb == ScriptType::String) return Cmp3(a.doubleValue(), b.toDate().value);
    if (tb == ScriptType::Date && ta == ScriptType::String) return Cmp3(a.toDate().value, b.doubleValue());
    if (ta == ScriptType::Boolean && tb == ScriptType::String) {
        bool y = b.toBool();
        return a.boolValue() == y ? 0 : (a.boolValue() ? 1 : -1);
    }
    if (tb == ScriptType::Boolean && ta == ScriptType::String) {
        bool x = a.toBool();
        return x == b.boolValue() ? 0 : (x ? 1 : -1);
    }
    // Integers compare exactly. Any Double operand moves the comparison to doubles.
    V x = NumOf(a), y = NumOf(b);
    if (x.type() == ScriptType::Integer && y.type() == ScriptType::Integer)
        return x.intValue() < y.intValue() ? -1 : (x.intValue() > y.intValue() ? 1 : 0);
    return Cmp3(x.toFloat(), y.toFloat());
}

// Null equals only Null. Two strings are compared for byte equality directly; everything else goes
// through VarCompare.
bool VarEquals(const V& a, const V& b) {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    if (a.isString() && b.isString()) return a.strValue() == b.strValue();
    return VarCompare(a, b) == 0;
}

V BinaryOp(Op op, const V& a, const V& b) {
    ScriptType ta = a.type(), tb = b.type();
    switch (op) {
    case Op::Add:
        if (ta == ScriptType::Integer && tb == ScriptType::Integer) return V(WrapAdd(a.intValue(), b.intValue()));
        if (ta == ScriptType::String && tb == ScriptType::String) {
            // Concatenation checks the combined size through CheckAlloc before building the
            // string.
            CheckAlloc(a.strValue().size() + b.strValue().size(), "A string");
            return V(a.strValue() + b.strValue());
        }
        // An Add that neither fast path handles continues through the Sub and Mul path below.
        [[fallthrough]];
    case Op::Sub:
    case Op::Mul:
        // Null in arithmetic gives Null. Comparisons below handle Null themselves.
        if (ta == ScriptType::Null || tb == ScriptType::Null) return V::Null();
        if ((ta == ScriptType::Set || ta == ScriptType::Array) && (tb == ScriptType::Set || tb == ScriptType::Array)) {
            auto x = ToSet(a), y = ToSet(b);
            // For sets, + is union, - is difference and * is intersection. Arrays take part as set
            // literals.
            if (op == Op::Add) return MakeSet(x | y);
            if (op == Op::Sub) return MakeSet(x & ~y);
            return MakeSet(x & y);
        }
        // A string plus Unassigned concatenates, so 'a' + Unassigned gives 'a'.
        if (op == Op::Add && ((ta == ScriptType::String && tb == ScriptType::Unassigned) ||
                              (tb == ScriptType::String && ta == ScriptType::Unassigned)))
            return V(a.toStr() + b.toStr());
        if (op == Op::Add && (ta == ScriptType::String || tb == ScriptType::String) &&
            (ta == ScriptType::Date || tb == ScriptType::Date)) {
            // the string is read as a date (and fails when it is not one)
            DateTime x = a.toDate(), y = b.toDate();
            return V(DateTime(x.value + y.value));
        }
        // Anything else is numeric: '2' + 3 gives Integer 5. Two strings were already concatenated
        // above.
        return Arith(op, a, b);
    case Op::Div:
    case Op::IntDiv:
    case Op::Mod:
        if (ta == ScriptType::Null || tb == ScriptType::Null) return V::Null();
        return Arith(op, a, b);
    case Op::And:
    case Op::Or:
    case Op::Xor:
        if (ta == ScriptType::Null || tb == ScriptType::Null) return V::Null();
        return Logic(op, a, b);
    case Op::Shl:
    case Op::Shr: {
        if (ta == ScriptType::Null || tb == ScriptType::Null) return V::Null();
        // Only the low six bits of the shift count are used, so 1 shl 65 gives 2. Shr is logical,
        // so -1 shr 60 gives 15.
        std::int64_t x = NumOf(a).toInt(), y = NumOf(b).toInt() & 63;
        if (op == Op::Shl) return V(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << y));
        return V(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) >> y));
    }
    case Op::Eq: return V(VarEquals(a, b));
    case Op::Ne: return V(!VarEquals(a, b));
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge: {
        // With a set operand, <= tests subset and >= superset; < and > raise.
        if (ta == ScriptType::Set || tb == ScriptType::Set) {
            // subset tests
            if (op == Op::Lt || op == Op::Gt) Raise("EVariantInvalidOpError", "Invalid operation on sets");
            auto x = ToSet(a), y = ToSet(b);
            // x <= y holds when x has no element outside y.
            return op == Op::Le ? V((x & ~y).none()) : V((y & ~x).none());
        }
        int c = VarCompare(a, b);
        switch (op) {
        case Op::Lt: return V(c < 0);
        case Op::Le: return V(c <= 0);
        case Op::Gt: return V(c > 0);
        default: return V(c >= 0);
        }
    }
    case Op::In: {
        // An ordinal outside 0..255 is simply not a member, and Null is never one. Ordinal still
        // raises for values that are not ordinals.
        if (tb == ScriptType::Set) {
            if (ta == ScriptType::Null) return V(false);
            std::int64_t o = Ordinal(a);
            return V(o >= 0 && o < 256 && SetOf(b)->bits.test(static_cast<std::size_t>(o)));
        }
        // An array on the right is searched with VarEquals, so 2 in [1, 2] holds.
        if (tb == ScriptType::Array) {
            for (const V& it : ArrOf(b)->items)
                if (VarEquals(a, it)) return V(true);
            return V(false);
        }
        if (tb == ScriptType::Unassigned) return V(false);
        Raise("EVariantInvalidOpError", std::string("Invalid variant operation: 'in' needs a set, not ") + b.typeName());
    }
    // Op::Is is not handled here and reaches Fatal.
    case Op::Is: break;
    }
    Fatal("Operator not supported");
}

// Null stays Null and a Date stays a Date. Integers negate with wraparound through WrapSub. Other
// types go through NumOf, so -'3' gives Integer -3.
V Negate(const V& a) {
    switch (a.type()) {
    case ScriptType::Null: return a;
    case ScriptType::Integer: return V(WrapSub(0, a.intValue()));
    case ScriptType::Double: return V(-a.doubleValue());
    case ScriptType::Date: return V(DateTime(-a.doubleValue()));
    default: {
        V n = NumOf(a);
        if (n.type() == ScriptType::Integer) return V(WrapSub(0, n.intValue()));
        return V(-n.toFloat());
    }
    }
}

// Booleans negate logically and Integers bitwise: not 5 gives -6. A string reading "true" or
// "false" negates logically, and any other string bitwise as a number. Unassigned becomes 0 and
// gives -1.
V NotOp(const V& a) {
    switch (a.type()) {
    case ScriptType::Null: return a;
    case ScriptType::Boolean: return V(!a.boolValue());
    case ScriptType::Integer: return V(~a.intValue());
    case ScriptType::String: {
        const std::string& s = a.strValue();
        if (SameText(s, "true") || SameText(s, "false")) return V(!a.toBool());
        return V(~NumOf(a).toInt());
    }
    default: return V(~NumOf(a).toInt());
    }
}

}  // namespace script

// Reads the limit set at startup or by SetScriptAllocLimit.
std::uint64_t ScriptAllocLimit() { return script::gMaxScriptAlloc; }
// Returns the previous limit, so a caller can put it back after a run.
std::uint64_t SetScriptAllocLimit(std::uint64_t bytes) {
    std::uint64_t before = script::gMaxScriptAlloc;
    script::gMaxScriptAlloc = bytes;
    return before;
}

}  // namespace jw

#pragma once
// The script interpreter's value: a variant with Delphi's rules (Unassigned, Null, Boolean,
// Integer, Double, Date, String, object references, arrays, records and sets).
// Strings are UTF-8. Integers are 64-bit (typed variables wrap them to their width). Currency
// is kept as Double.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/core/value.h"

namespace jw {

class HostObject;

namespace script {
struct RcBase;     // ref-counted heap part of a value
struct ArrData;
struct RecData;
struct SetData;
struct ObjData;
struct StrData;
struct TypeDesc;
}  // namespace script

enum class ScriptType : std::uint8_t {
    Unassigned, Null, Boolean, Integer, Double, Date, String, Object, Array, Record, Set,
    Ref  // internal: an alias of another value (var parameters)
};

class ScriptValue {
public:
    ScriptValue() noexcept : t_(ScriptType::Unassigned) { u_.i = 0; }
    ScriptValue(bool v) noexcept : t_(ScriptType::Boolean) { u_.i = 0; u_.b = v; }
    ScriptValue(int v) noexcept : t_(ScriptType::Integer) { u_.i = v; }
    ScriptValue(std::int64_t v) noexcept : t_(ScriptType::Integer) { u_.i = v; }
    ScriptValue(long long v) noexcept : t_(ScriptType::Integer) { u_.i = static_cast<std::int64_t>(v); }
    ScriptValue(double v) noexcept : t_(ScriptType::Double) { u_.d = v; }
    ScriptValue(DateTime v) noexcept : t_(ScriptType::Date) { u_.d = v.value; }
    ScriptValue(std::string v);
    ScriptValue(std::string_view v) : ScriptValue(std::string(v)) {}
    ScriptValue(const char* v) : ScriptValue(std::string(v)) {}
    ScriptValue(std::shared_ptr<HostObject> obj);
    // From a database or host value: Null stays Null, Decimal becomes Double, Bytes a string.
    explicit ScriptValue(const Value& v);

    static ScriptValue Null() { ScriptValue r; r.t_ = ScriptType::Null; return r; }
    static ScriptValue Nil() { return ScriptValue(std::shared_ptr<HostObject>()); }
    // A dynamic array of the given items (what [a, b, c] builds).
    static ScriptValue Array(std::vector<ScriptValue> items);

    ScriptValue(const ScriptValue& o) noexcept : t_(o.t_), u_(o.u_), p_(o.p_) { retain(); }
    ScriptValue(ScriptValue&& o) noexcept : t_(o.t_), u_(o.u_), p_(o.p_) { o.p_ = nullptr; o.t_ = ScriptType::Unassigned; }
    ScriptValue& operator=(const ScriptValue& o) noexcept;
    ScriptValue& operator=(ScriptValue&& o) noexcept;
    ~ScriptValue() { if (p_) release(); }

    ScriptType type() const { return t_; }
    bool isUnassigned() const { return t_ == ScriptType::Unassigned; }
    bool isNull() const { return t_ == ScriptType::Null; }
    bool isString() const { return t_ == ScriptType::String; }
    bool isObject() const { return t_ == ScriptType::Object; }
    bool isArray() const { return t_ == ScriptType::Array; }
    bool isNumber() const { return t_ == ScriptType::Integer || t_ == ScriptType::Double; }

    // Delphi's variant conversions. Failures raise the script exception
    // EVariantTypeCastError ("Could not convert variant of type (Null) into type (Integer)").
    std::int64_t toInt() const;
    double toFloat() const;
    std::string toStr() const;
    bool toBool() const;
    DateTime toDate() const;
    // nil for nil; raises for anything but an object.
    std::shared_ptr<HostObject> toObject() const;
    // To a database/host value: Unassigned and Null give Null; objects, arrays, records and
    // sets cannot be converted and raise.
    Value toValue() const;
    // VarToStr: Null and Unassigned give "".
    std::string asText() const { return (isNull() || isUnassigned()) ? std::string() : toStr(); }

    // Unchecked access when the type is known.
    std::int64_t intValue() const { return u_.i; }
    double doubleValue() const { return u_.d; }
    bool boolValue() const { return u_.b; }
    const std::string& strValue() const;
    // Arrays: number of items, the low bound and the item by position (0-based).
    std::size_t arraySize() const;
    const ScriptValue& arrayItem(std::size_t i) const;

    // Delphi's name of the variant type, as its conversion errors print it.
    const char* typeName() const;

    // Internal representation (used by the interpreter).
    struct Raw;
    script::RcBase* heap() const { return p_; }
    void setHeap(ScriptType t, script::RcBase* p);  // takes one reference
    union U { bool b; std::int64_t i; double d; ScriptValue* ref; };
    U& payload() { return u_; }
    const U& payload() const { return u_; }
    void setType(ScriptType t) { t_ = t; }

private:
    void retain() const;
    void release();
    ScriptType t_;
    U u_;
    script::RcBase* p_ = nullptr;
};

}  // namespace jw

#pragma once
// A database or script value: Null apart from every other value, and the platform's
// conversions between kinds.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

#include "datetime.h"

namespace jw {

// A conversion that the platform refuses ("'abc' is not a valid integer value").
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ValueType { Null, Boolean, Int32, Int64, Double, Decimal, Text, DateTime, Bytes };

// Exact decimal kept as its canonical text ("-12.50"): what DECIMAL columns carry.
struct Decimal {
    std::string text;
    bool operator==(const Decimal&) const = default;
};

// Binary data: never converted between encodings.
struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
};

class Value {
public:
    Value() = default;  // Null
    Value(bool v) : v_(v) {}
    Value(int v) : v_(static_cast<std::int32_t>(v)) {}
    Value(std::int64_t v) : v_(v) {}
    Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(double v) : v_(v) {}
    Value(Decimal v) : v_(std::move(v)) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(DateTime v) : v_(v) {}
    Value(Bytes v) : v_(std::move(v)) {}

    static Value Null() { return Value(); }

    ValueType type() const { return static_cast<ValueType>(v_.index()); }
    bool isNull() const { return v_.index() == 0; }
    bool isNumeric() const;   // Int32, Int64, Double, Decimal
    bool isText() const { return type() == ValueType::Text; }

    // Null is ""; numbers and dates through the process FormatSettings.
    std::string asText() const;
    // Raise ConvertError on Null and on text that is not a number / date.
    std::int64_t asInt() const;
    double asFloat() const;
    DateTime asDateTime() const;
    bool asBool() const;

    // Direct access when the kind is known.
    const std::string& text() const { return std::get<std::string>(v_); }
    const Bytes& bytes() const { return std::get<Bytes>(v_); }
    const Decimal& decimal() const { return std::get<Decimal>(v_); }

    // Same kind and same value (Null equals Null). Int32 1 and Int64 1 are equal, as are numbers
    // that compare equal numerically; a number never equals a text.
    bool operator==(const Value& o) const;

private:
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, Decimal, std::string, DateTime, Bytes> v_;
};

const char* ValueTypeName(ValueType t);

}  // namespace jw

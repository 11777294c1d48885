/*
 * Converts Value between its variant types by the platform's rules: reals round half to even into
 * integers, True is -1, and Decimal keeps its number as text and reads it independently of locale.
 * Conversions not handled throw ConvertError with the platform's message. Text conversions go
 * through the strings and format-settings parsers. Equality treats Null as equal only to Null and
 * compares numbers across their types; other types must match exactly.
 */
#include "value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "format_settings.h"
#include "strings.h"

namespace jw {
namespace {

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. Infinities fail the
// range test below and throw.
std::int64_t RoundHalfEven(double v) {
    double r = std::nearbyint(v);  // default rounding mode: to nearest, ties to even
    // -2^63 is an Int64, 2^63 is not; NaN is none.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) throw ConvertError("Integer overflow");
    return static_cast<std::int64_t>(r);
}

// from_chars does not accept a leading '+', so it is skipped. On a parse failure v keeps 0, so an
// unreadable text reads as 0.
double DecimalValue(const Decimal& d) {
    double v = 0;
    const char* first = d.text.data();
    const char* last = first + d.text.size();
    if (first != last && *first == '+') ++first;
    std::from_chars(first, last, v);  // locale-independent, unlike strtod
    return v;
}

// Uses the current decimal separator: "1.50" shows as "1,50" when the separator is ','.
std::string DecimalText(const Decimal& d) {
    std::string s = d.text;
    char sep = formatSettings().DecimalSeparator;
    if (sep != '.')
        for (char& c : s) if (c == '.') c = sep;
    return s;
}

// Produces, for example, "Could not convert variant of type (Null) into type (Integer)".
[[noreturn]] void CannotConvert(ValueType from, const char* to) {
    throw ConvertError(std::string("Could not convert variant of type (") + ValueTypeName(from) +
                       ") into type (" + to + ")");
}

}  // namespace

// These names appear in CannotConvert's messages.
const char* ValueTypeName(ValueType t) {
    switch (t) {
    case ValueType::Null: return "Null";
    case ValueType::Boolean: return "Boolean";
    case ValueType::Int32: return "Integer";
    case ValueType::Int64: return "Int64";
    case ValueType::Double: return "Double";
    case ValueType::Decimal: return "Decimal";
    case ValueType::Text: return "String";
    case ValueType::DateTime: return "Date";
    case ValueType::Bytes: return "Array Byte";
    }
    return "Unknown";
}

bool Value::isNumeric() const {
    switch (type()) {
    case ValueType::Int32: case ValueType::Int64: case ValueType::Double: case ValueType::Decimal: return true;
    default: return false;
    }
}

// Null gives "", and Bytes gives its raw bytes as a string.
std::string Value::asText() const {
    switch (type()) {
    case ValueType::Null: return {};
    case ValueType::Boolean: return std::get<bool>(v_) ? "True" : "False";
    case ValueType::Int32: return IntToStr(std::get<std::int32_t>(v_));
    case ValueType::Int64: return IntToStr(std::get<std::int64_t>(v_));
    case ValueType::Double: return FloatToStr(std::get<double>(v_));
    case ValueType::Decimal: return DecimalText(std::get<Decimal>(v_));
    case ValueType::Text: return std::get<std::string>(v_);
    case ValueType::DateTime: return DateTimeToStr(std::get<DateTime>(v_));
    case ValueType::Bytes: return std::get<Bytes>(v_).data;
    }
    return {};
}

std::int64_t Value::asInt() const {
    switch (type()) {
    case ValueType::Boolean: return std::get<bool>(v_) ? -1 : 0;  // the platform's True is -1
    case ValueType::Int32: return std::get<std::int32_t>(v_);
    case ValueType::Int64: return std::get<std::int64_t>(v_);
    case ValueType::Double: return RoundHalfEven(std::get<double>(v_));
    case ValueType::Decimal: return RoundHalfEven(DecimalValue(std::get<Decimal>(v_)));
    case ValueType::DateTime: return RoundHalfEven(std::get<DateTime>(v_).value);
    // The integer parse comes first, so "$10" gives 16 and long decimals stay exact. Otherwise a
    // real is parsed and rounded half to even: "2.5" gives 2.
    case ValueType::Text: {
        const std::string& s = std::get<std::string>(v_);
        std::int64_t i;
        if (TryStrToInt(s, i)) return i;
        double d;
        if (TryStrToFloat(s, d)) return RoundHalfEven(d);
        throw ConvertError("'" + s + "' is not a valid integer value");
    }
    // CannotConvert never returns, so no return is needed after the switch; Null and Bytes end
    // here.
    default: CannotConvert(type(), "Integer");
    }
}

double Value::asFloat() const {
    switch (type()) {
    case ValueType::Boolean: return std::get<bool>(v_) ? -1.0 : 0.0;
    case ValueType::Int32: return std::get<std::int32_t>(v_);
    case ValueType::Int64: return double(std::get<std::int64_t>(v_));
    case ValueType::Double: return std::get<double>(v_);
    case ValueType::Decimal: return DecimalValue(std::get<Decimal>(v_));
    case ValueType::DateTime: return std::get<DateTime>(v_).value;
    case ValueType::Text: {
        const std::string& s = std::get<std::string>(v_);
        double d;
        if (TryStrToFloat(s, d)) return d;
        throw ConvertError("'" + s + "' is not a valid floating point value");
    }
    default: CannotConvert(type(), "Double");
    }
}

DateTime Value::asDateTime() const {
    switch (type()) {
    case ValueType::DateTime: return std::get<DateTime>(v_);
    case ValueType::Int32: case ValueType::Int64: case ValueType::Double: case ValueType::Decimal:
        // Numbers become the DateTime's value through asFloat.
        return DateTime(asFloat());
    case ValueType::Text: {
        const std::string& s = std::get<std::string>(v_);
        DateTime dt;
        // The locale's date format is tried first, then ISO form.
        if (TryStrToDateTime(s, dt) || TryParseIsoDateTime(s, dt)) return dt;
        throw ConvertError("'" + s + "' is not a valid date");
    }
    default: CannotConvert(type(), "Date");
    }
}

bool Value::asBool() const {
    switch (type()) {
    case ValueType::Boolean: return std::get<bool>(v_);
    case ValueType::Int32: case ValueType::Int64: case ValueType::Double: case ValueType::Decimal:
        return asFloat() != 0.0;
    case ValueType::Text: {
        const std::string& s = std::get<std::string>(v_);
        // "true" and "false" match in any case and with surrounding blanks. Other text must parse
        // as a number, where any non-zero value is true, so "0.0" gives false.
        if (SameText(Trim(s), "true")) return true;
        if (SameText(Trim(s), "false")) return false;
        double d;
        if (TryStrToFloat(s, d)) return d != 0.0;
        throw ConvertError("'" + s + "' is not a valid boolean value");
    }
    default: CannotConvert(type(), "Boolean");
    }
}

bool Value::operator==(const Value& o) const {
    // Null equals only Null, so Null and 0 differ.
    if (isNull() || o.isNull()) return isNull() && o.isNull();
    if (isNumeric() && o.isNumeric()) {
        if (type() == ValueType::Decimal && o.type() == ValueType::Decimal)
            return std::get<Decimal>(v_) == std::get<Decimal>(o.v_) || asFloat() == o.asFloat();
        bool intA = type() == ValueType::Int32 || type() == ValueType::Int64;
        bool intB = o.type() == ValueType::Int32 || o.type() == ValueType::Int64;
        // Two integers compare exactly as Int64, so Int32 5 equals Int64 5, and large values never
        // pass through double.
        if (intA && intB) return asInt() == o.asInt();
        // Mixed numeric types compare as doubles: Int32 1 equals Double 1.0.
        return asFloat() == o.asFloat();
    }
    // Non-numeric values of different types never match: Text "1" differs from Int32 1, and
    // Boolean True differs from -1.
    if (type() != o.type()) return false;
    return v_ == o.v_;
}

}  // namespace jw

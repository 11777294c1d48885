/*
 * Implements the value and tree model of a component stream, plus helpers shared by its readers
 * and writers. Value is a tagged record: each factory sets kind and one payload field, and the
 * converters and equality read only the field that kind selects. Objects hold properties and
 * nested children, and both are searched by name with SameText, the first match winning.
 * ReadStream picks the binary or text reader from the leading bytes, and ReadStreamFile loads a
 * whole file into memory first. The detail helpers format numbers, repair UTF-8 and convert
 * between double and the 10-byte extended real used in binary streams.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/core/codec.h"
#include "platform/core/strings.h"
#include "platform/dfm/dfm.h"
#include "platform/dfm/internal.h"

namespace jw::dfm {

namespace {

std::string Located(const std::string& detail, std::size_t offset, int line, int column) {
    if (line > 0) return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + detail;
    return "offset " + std::to_string(offset) + ": " + detail;
}

// Counts two NaNs as equal, so a Value holding NaN compares equal to itself and to a copy. Other
// values use plain ==, under which 0.0 and -0.0 are equal.
bool SameReal(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return a == b;
}

// Linear scan shared by Object and CollectionItem. When names are duplicated, the first property
// in order wins; null means no match.
template <typename Props>
const Property* FindIn(const Props& props, std::string_view name) {
    for (const auto& p : props)
        if (SameText(p.name, name)) return &p;
    return nullptr;
}

}  // namespace

// The message carries the location, while detail_ keeps the bare text so callers can report it
// without the prefix.
StreamError::StreamError(const std::string& detail, std::size_t offset, int line, int column)
    : std::runtime_error(Located(detail, offset, line, column)),
      offset_(offset), line_(line), column_(column), detail_(detail) {}

const char* ValueKindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::Null: return "Null";
        case ValueKind::Int: return "Int";
        case ValueKind::Real: return "Real";
        case ValueKind::Single: return "Single";
        case ValueKind::Currency: return "Currency";
        case ValueKind::Date: return "Date";
        case ValueKind::String: return "String";
        case ValueKind::Ident: return "Ident";
        case ValueKind::Bool: return "Bool";
        case ValueKind::Nil: return "Nil";
        case ValueKind::Set: return "Set";
        case ValueKind::Binary: return "Binary";
        case ValueKind::List: return "List";
        case ValueKind::Collection: return "Collection";
    }
    // Reached only for a kind value outside the enumerators.
    return "?";
}

// Each factory sets kind and only the payload field that kind uses; the other fields keep their
// defaults. Single and Date share realValue with Real, Currency shares intValue with Int, and
// Binary keeps raw bytes in text.
Value Value::Int(std::int64_t v) { Value r; r.kind = ValueKind::Int; r.intValue = v; return r; }
Value Value::Real(double v) { Value r; r.kind = ValueKind::Real; r.realValue = v; return r; }
Value Value::Single(float v) { Value r; r.kind = ValueKind::Single; r.realValue = v; return r; }
Value Value::Currency(std::int64_t scaled) { Value r; r.kind = ValueKind::Currency; r.intValue = scaled; return r; }
Value Value::Date(double days) { Value r; r.kind = ValueKind::Date; r.realValue = days; return r; }
Value Value::String(std::string utf8) { Value r; r.kind = ValueKind::String; r.text = std::move(utf8); return r; }
Value Value::Ident(std::string name) { Value r; r.kind = ValueKind::Ident; r.text = std::move(name); return r; }
Value Value::Bool(bool v) { Value r; r.kind = ValueKind::Bool; r.boolValue = v; return r; }
Value Value::Nil() { Value r; r.kind = ValueKind::Nil; return r; }
Value Value::Set(std::vector<std::string> elements) { Value r; r.kind = ValueKind::Set; r.set = std::move(elements); return r; }
Value Value::Binary(std::string bytes) { Value r; r.kind = ValueKind::Binary; r.text = std::move(bytes); return r; }
Value Value::List(std::vector<Value> values) { Value r; r.kind = ValueKind::List; r.list = std::move(values); return r; }
Value Value::Collection(std::vector<CollectionItem> items) { Value r; r.kind = ValueKind::Collection; r.items = std::move(items); return r; }

bool Value::isNumber() const {
    switch (kind) {
        case ValueKind::Int: case ValueKind::Real: case ValueKind::Single:
        case ValueKind::Currency: case ValueKind::Date:
            return true;
        default:
            return false;
    }
}

// Converts numbers and Bool. Every other kind gives def, as do reals that are NaN, infinite or too
// large for int64.
std::int64_t Value::toInt(std::int64_t def) const {
    switch (kind) {
        case ValueKind::Int: return intValue;
        case ValueKind::Bool: return boolValue ? 1 : 0;
        case ValueKind::Currency: {
            // Round half away from zero on the scaled amount.
            std::int64_t q = intValue / 10000, r = intValue % 10000;
            if (r >= 5000) ++q;
            else if (r <= -5000) --q;
            return q;
        }
        case ValueKind::Real: case ValueKind::Single: case ValueKind::Date: {
            // The 9.2e18 bound stays below the int64 limit, so llround cannot overflow. llround
            // rounds halves away from zero: 2.5 gives 3.
            if (!std::isfinite(realValue) || std::fabs(realValue) >= 9.2e18) return def;
            return std::llround(realValue);
        }
        default: return def;
    }
}

double Value::toDouble(double def) const {
    switch (kind) {
        case ValueKind::Int: return double(intValue);
        // Undoes the 10000 scale, so 12345 gives 1.2345.
        case ValueKind::Currency: return double(intValue) / 10000.0;
        case ValueKind::Real: case ValueKind::Single: case ValueKind::Date: return realValue;
        default: return def;
    }
}

// Handles scalars only: Null, Nil, Set, Binary, List and Collection all give an empty string.
std::string Value::toText() const {
    switch (kind) {
        case ValueKind::String: case ValueKind::Ident: return text;
        case ValueKind::Int: return std::to_string(intValue);
        case ValueKind::Real: case ValueKind::Date: return detail::ShortestDouble(realValue);
        // Narrowed to float first so the digits are the shortest for the float: a Single holding
        // 0.1f prints as 0.1, not the longer double digits.
        case ValueKind::Single: return detail::ShortestFloat(float(realValue));
        case ValueKind::Currency: return detail::CurrencyText(intValue);
        case ValueKind::Bool: return boolValue ? "True" : "False";
        default: return "";
    }
}

// A String gives one entry and a List gives each item's toText, which is empty for non-scalar
// items. Any other kind gives an empty vector.
std::vector<std::string> Value::toStrings() const {
    std::vector<std::string> out;
    if (kind == ValueKind::String) {
        out.push_back(text);
    } else if (kind == ValueKind::List) {
        for (const auto& v : list) out.push_back(v.toText());
    }
    return out;
}

// Membership uses SameText, unlike operator==, which compares set elements by exact string
// equality and in order.
bool Value::setContains(std::string_view element) const {
    if (kind != ValueKind::Set) return false;
    for (const auto& e : set)
        if (SameText(e, element)) return true;
    return false;
}

// Null and Nil never equal each other because their kinds differ. Lists and collections compare
// element by element, recursing through Value and CollectionItem equality.
bool Value::operator==(const Value& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
        case ValueKind::Null: case ValueKind::Nil: return true;
        case ValueKind::Int: case ValueKind::Currency: return intValue == o.intValue;
        case ValueKind::Real: case ValueKind::Single: case ValueKind::Date: return SameReal(realValue, o.realValue);
        case ValueKind::Bool: return boolValue == o.boolValue;
        case ValueKind::String: case ValueKind::Ident: case ValueKind::Binary: return text == o.text;
        case ValueKind::Set: return set == o.set;
        case ValueKind::List: return list == o.list;
        case ValueKind::Collection: return items == o.items;
    }
    return false;
}

const Property* CollectionItem::findProperty(std::string_view name) const { return FindIn(props, name); }

const Value* CollectionItem::value(std::string_view name) const {
    const Property* p = findProperty(name);
    return p ? &p->value : nullptr;
}

bool CollectionItem::operator==(const CollectionItem& o) const {
    return index == o.index && props == o.props;
}

const Property* Object::findProperty(std::string_view name) const { return FindIn(props, name); }

const Value* Object::value(std::string_view name) const {
    const Property* p = findProperty(name);
    return p ? &p->value : nullptr;
}

// Searches depth-first: each child is tested, then its whole subtree, before the next sibling. A
// match deep in an earlier child therefore wins over a direct child listed later.
const Object* Object::findChild(std::string_view name) const {
    for (const auto& c : children) {
        if (SameText(c.name, name)) return &c;
        if (const Object* found = c.findChild(name)) return found;
    }
    return nullptr;
}

Object* Object::findChild(std::string_view name) {
    // Reuses the const search; the result points into this non-const object.
    return const_cast<Object*>(static_cast<const Object&>(*this).findChild(name));
}

// Any other input, including empty data, goes to the text reader in ReadStream.
bool IsBinaryStream(std::string_view data) {
    if (data.size() >= 4 && data.substr(0, 4) == "TPF0") return true;
    // Binary form files carry a 16-bit resource header: $FF, type 10 (RCDATA), name, flags, size.
    return data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF && data[1] == 0x0A && data[2] == 0x00;
}

Object ReadStream(std::string_view data, const ReadOptions& options) {
    return IsBinaryStream(data) ? ReadBinaryStream(data, options) : ReadTextStream(data, options);
}

Object ReadStreamFile(const std::string& path, const ReadOptions& options) {
    // Binary mode passes the bytes, including CR LF pairs, to the readers unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw StreamError("cannot open file \"" + path + "\"", 0);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw StreamError("cannot read file \"" + path + "\"", 0);
    return ReadStream(data, options);
}

namespace detail {

// std::to_chars without a format gives the shortest text that reads back to the same value.
std::string ShortestDouble(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string ShortestFloat(float v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string CurrencyText(std::int64_t scaled) {
    bool neg = scaled < 0;
    // Negating in unsigned arithmetic keeps the most negative int64 representable.
    std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    // -12345 gives mag 12345, whole part "1", frac 2345 and "-1.2345". 100 gives frac "100",
    // padded to "0100" and trimmed to "01", so "0.01"; 15000 gives "1.5", and whole amounts get no
    // point.
    std::string s = std::to_string(mag / 10000);
    std::uint64_t frac = mag % 10000;
    if (frac != 0) {
        std::string f = std::to_string(frac);
        f.insert(0, 4 - f.size(), '0');
        while (f.back() == '0') f.pop_back();
        s += "." + f;
    }
    return neg ? "-" + s : s;
}

// Decodes the code point at i and advances i past it. A malformed sequence yields U+FFFD and
// advances one byte only, so decoding resumes at the next byte. Requires i < s.size().
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; return c; }
    int len = 0;
    char32_t cp = 0;
    // Lead bytes 0xC0 and 0xC1 fall outside the 2-byte range, which excludes overlong 2-byte
    // forms; 0xF5 and above are rejected as leads.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else { ++i; return 0xFFFD; }
    if (i + len > s.size()) { ++i; return 0xFFFD; }
    for (int k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

std::string SanitizeUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    // Each bad byte becomes U+FFFD, which takes three bytes, so the output can outgrow the input.
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) AppendUtf8(out, NextCodePoint(bytes, i));
    return out;
}

// Input with no byte of 0x80 or above is returned as is. With utf8 set, valid UTF-8 is kept too;
// everything else goes through Cp874ToUtf8.
std::string DecodeLegacy(std::string_view bytes, bool utf8) {
    bool ascii = true;
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
    if (ascii) return std::string(bytes);
    if (utf8 && IsValidUtf8(bytes)) return std::string(bytes);
    return Cp874ToUtf8(bytes);
}

// Reads 10 little-endian bytes: a 64-bit mantissa with an explicit integer bit, then 15 exponent
// bits biased by 16383, with the sign in the top bit.
double ExtendedToDouble(const unsigned char* p) {
    std::uint64_t mant = 0;
    for (int i = 7; i >= 0; --i) mant = (mant << 8) | p[i];
    int se = p[8] | (p[9] << 8);
    bool neg = (se & 0x8000) != 0;
    int exp = se & 0x7FFF;
    double v;
    if (exp == 0x7FFF) {
        // With the top exponent, a mantissa holding only the integer bit, or nothing, is infinity;
        // any other fraction bit makes NaN.
        v = (mant << 1) == 0 ? HUGE_VAL : std::nan("");
    } else if (mant == 0) {
        v = 0.0;
    } else {
        // The integer bit is explicit; denormals use the smallest exponent.
        int e = (exp == 0 ? 1 : exp) - 16383 - 63;
        // The value is mant times 2 to the e. For 1.0, exponent 16383 and mant 2^63 give 2^63
        // times 2^-63.
        v = std::ldexp(static_cast<double>(mant), e);
    }
    return neg ? -v : v;
}

// Writes the layout ExtendedToDouble reads, so finite doubles, infinities and the sign of zero
// survive a round trip. Zero leaves mant and exponent at 0.
void DoubleToExtended(double v, unsigned char* out) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    bool neg = (bits >> 63) != 0;
    int exp = int((bits >> 52) & 0x7FF);
    std::uint64_t frac = bits & ((std::uint64_t(1) << 52) - 1);
    std::uint64_t mant = 0;
    int e80 = 0;
    if (exp == 0x7FF) {
        e80 = 0x7FFF;
        // The double's 52 fraction bits move to the top, just below the explicit integer bit.
        mant = (std::uint64_t(1) << 63) | (frac << 11);
        if (frac != 0) mant |= std::uint64_t(1) << 62;  // quiet NaN
    } else if (exp == 0) {
        if (frac != 0) {
            // Double denormal: normalise, the extended range holds it as a normal number.
            int shift = 0;
            // For the smallest denormal, frac 1 shifts 52 times and e80 becomes 1 - 1023 - 52 +
            // 16383 = 15309, which reads back as 2^-1074.
            while ((frac & (std::uint64_t(1) << 52)) == 0) { frac <<= 1; ++shift; }
            e80 = 1 - 1023 - shift + 16383;
            mant = frac << 11;
        }
    } else {
        e80 = exp - 1023 + 16383;
        mant = (std::uint64_t(1) << 63) | (frac << 11);
    }
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(mant >> (8 * i));
    int se = e80 | (neg ? 0x8000 : 0);
    out[8] = static_cast<unsigned char>(se & 0xFF);
    out[9] = static_cast<unsigned char>(se >> 8);
}

}  // namespace detail
}  // namespace jw::dfm

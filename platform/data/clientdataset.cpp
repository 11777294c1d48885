/*
 * Holds a result set in memory as compactly encoded rows and lets a caller browse, edit, filter,
 * sort and search it while keeping a log of the edits. Rows arrive through SetData or
 * SetDataFromQuery and are encoded cell by cell by store into chunks of the RowStore. They are
 * then reached through recs_ (one Rec per record id), order_ (the natural order of ids) and view_
 * (the ids the filter passes, in index order, with cursor_ as a position in it). Reads go through
 * currentCell and readValue, which decode from the stored row or, for an edited or inserted
 * record, from its Change's values; writes collect in buf_ until Post moves them into changes_ and
 * places the record in view_. Delta, MergeChangeLog and CancelUpdates consume the log, and changes
 * to order_, the filter or the index end in rebuildView or placePosted so that view_ matches them.
 * fields_ must be set before any row is stored, since a row's layout depends on the field count.
 */
#include "platform/data/clientdataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/db/session.h"

namespace jw {
namespace {

// Marks "no record" where a record id is expected: bufBefore_ for an append or an insert into an
// empty view, and the record to keep in rebuildView.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A shared Null handed out by reference for fields a row lacks or indexes out of range, so callers
// holding a const Value& get an object that outlives the call.
const Value& NullValue() {
    static const Value null;
    return null;
}

// Field types grouped as the conversions and comparisons treat them; Blob counts as text, so a
// Null Blob read as a number raises ConvertError just as a Null String does.
bool IsIntType(FieldType t) {
    return t == FieldType::SmallInt || t == FieldType::Integer || t == FieldType::LargeInt;
}
bool IsNumType(FieldType t) { return IsIntType(t) || t == FieldType::Float || t == FieldType::Decimal; }
bool IsDateType(FieldType t) { return t == FieldType::Date || t == FieldType::Time || t == FieldType::DateTime; }
bool IsTextType(FieldType t) { return t == FieldType::String || t == FieldType::Memo || t == FieldType::Blob; }

// Folds only ASCII A to Z; bytes of multibyte UTF-8 pass unchanged, so case-insensitive
// comparisons ignore case in ASCII letters alone.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }


// Maps a field name to one of the 64 slots of the name cache: an FNV-1a hash over the case-folded
// bytes, its high bits mixed down, then the low six bits kept. Names that differ only in ASCII
// case land in the same slot, as the SameText lookups need.
unsigned NameSlot(std::string_view name) {
    std::uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ std::uint8_t(Fold(c))) * 16777619u;
    return (h ^ (h >> 7)) & 63u;
}

// Cut a UTF-8 text to `size` code points.
void CutToSize(std::string& s, int size) {
    // A size of zero or less sets no limit, and a text of at most `size` bytes cannot hold more
    // than `size` code points. Example: "héllo" (six bytes) cut to 3: lead bytes at 0, 1 and 3 are
    // counted, the lead byte at 4 finds the count at 3, and the text becomes "hél".
    if (size <= 0 || s.size() <= size_t(size)) return;
    int count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Continuation bytes have the form 10xxxxxx; every other byte begins a code point.
        if ((std::uint8_t(s[i]) & 0xC0) != 0x80) {
            if (count == size) { s.resize(i); return; }
            ++count;
        }
    }
}

// Text whose first ten characters are "0000-00-00", with or without a time after them, is a zero
// date, which loads and converts as Null.
bool IsZeroDateText(std::string_view s) { return s.size() >= 10 && s.substr(0, 10) == "0000-00-00"; }

// Chooses the narrowest integer kind: 5 becomes Int32 and 3000000000 becomes Int64, whatever the
// kind of the source.
Value IntValue(std::int64_t v) {
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
        return Value(int(v));
    return Value(v);
}

// Fixed notation keeps small numbers free of exponents, 0.00001 rather than 1e-05; a magnitude
// whose fixed form does not fit the 64 bytes falls back to the shortest round-trip form, which may
// use an exponent. Without a precision, to_chars writes the shortest text that reads back to the
// same double.
std::string ShortestDouble(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (r.ec != std::errc()) r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Canonical decimal text of a number written with '.' or the format's separator; false if not one.
bool DecimalFromText(std::string_view text, std::string& out) {
    // Accepts an optional sign, digits and at most one separator, either '.' or the format's own;
    // the separator is always written back as '.'.
    std::string s = Trim(text);
    if (s.empty()) return false;
    char sep = formatSettings().DecimalSeparator;
    size_t i = 0;
    bool neg = false;
    if (s[i] == '+' || s[i] == '-') { neg = s[i] == '-'; ++i; }
    std::string intPart, frac;
    bool dot = false, digits = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') { (dot ? frac : intPart) += c; digits = true; }
        else if ((c == '.' || c == sep) && !dot) dot = true;
        else break;
    }
    // Characters left over, as in "1e3" or a second separator, send the whole text through the
    // float parser instead; "1e3" thus becomes "1000". Infinite and NaN results are refused.
    if (i != s.size()) {
        double d;  // exponent forms and the like
        if (!TryStrToFloat(s, d) || !std::isfinite(d)) return false;
        out = ShortestDouble(d);
        return true;
    }
    // A sign or a separator alone holds no digits and is not a number.
    if (!digits) return false;
    // Leading zeros go and a missing integer part becomes "0", while trailing fraction zeros stay.
    // Examples: "-007.50" gives "-7.50", ",5" (with ',' as separator) gives "0.5", and "-0.00"
    // drops its sign to give "0.00".
    size_t nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    bool zero = intPart == "0" && frac.find_first_not_of('0') == std::string::npos;
    out = (neg && !zero) ? "-" : "";
    out += intPart;
    if (!frac.empty()) { out += '.'; out += frac; }
    return true;
}

// Raises the conversion message, such as 'abc' is not a valid integer value; marked noreturn, so
// callers need no return after it.
[[noreturn]] void NotValid(std::string_view s, const char* what) {
    throw ConvertError("'" + std::string(s) + "' is not a valid " + what);
}

// Converts text to the kind the field stores. Empty text is Null for number, date and boolean
// fields, but an empty string for String and Memo fields and empty Bytes for Blob.
Value FromText(const FieldDef& f, std::string_view s, bool cut) {
    switch (f.type) {
    case FieldType::String: {
        std::string t(s);
        if (cut) CutToSize(t, f.size);
        return Value(std::move(t));
    }
    // Memo fields take the text whole, with no size applied.
    case FieldType::Memo: return Value(s);
    // Blob fields keep the text's bytes as Bytes, not as Text.
    case FieldType::Blob: return Value(Bytes{std::string(s)});
    case FieldType::SmallInt: case FieldType::Integer: case FieldType::LargeInt: {
        if (s.empty()) return Value();
        std::int64_t v;
        // A parse failure raises ConvertError; a value outside Int32 becomes Int64 whatever the
        // field's declared width.
        if (!TryStrToInt(s, v)) NotValid(s, "integer value");
        return IntValue(v);
    }
    case FieldType::Float: {
        if (s.empty()) return Value();
        double d;
        if (!TryStrToFloat(s, d)) NotValid(s, "floating point value");
        return Value(d);
    }
    case FieldType::Decimal: {
        if (s.empty()) return Value();
        std::string t;
        // An invalid decimal reports the same message as an invalid float.
        if (!DecimalFromText(s, t)) NotValid(s, "floating point value");
        return Value(Decimal{std::move(t)});
    }
    case FieldType::Date: case FieldType::Time: case FieldType::DateTime: {
        // Zero dates and empty text both give Null.
        if (s.empty() || IsZeroDateText(s)) return Value();
        DateTime dt;
        // Time fields parse as a time, the others as a date and time; either falls back to
        // TryParseIsoDateTime.
        bool ok = f.type == FieldType::Time ? TryStrToTime(s, dt) : TryStrToDateTime(s, dt);
        if (!ok && !TryParseIsoDateTime(s, dt)) {
            // NotValid never returns, so a Time failure does not reach the date message.
            if (f.type == FieldType::Time) NotValid(s, "time");
            NotValid(s, f.type == FieldType::Date ? "date" : "date and time");
        }
        // A Date field keeps only the day and a Time field only the time of day, whatever the text
        // held.
        if (f.type == FieldType::Date) dt = DateOf(dt);
        if (f.type == FieldType::Time) dt = TimeOf(dt);
        return Value(dt);
    }
    case FieldType::Boolean: {
        if (s.empty()) return Value();
        std::string t = Trim(s);
        if (SameText(t, "true") || t == "1") return Value(true);
        if (SameText(t, "false") || t == "0") return Value(false);
        // NotValid never returns, so this case does not fall out of the switch.
        NotValid(s, "boolean value");
    }
    }
    // Reached only for a field type the switch does not list: the text is kept as it is.
    return Value(s);
}

Value FromInt(const FieldDef& f, std::int64_t v, bool cut) {
    switch (f.type) {
    case FieldType::SmallInt: case FieldType::Integer: case FieldType::LargeInt: return IntValue(v);
    case FieldType::Float: return Value(double(v));
    case FieldType::Decimal: return Value(Decimal{IntToStr(v)});
    // Date and DateTime fields read the integer as a day number; a Time field gets 0, the time of
    // day of any whole day.
    case FieldType::Date: case FieldType::DateTime: return Value(DateTime(double(v)));
    case FieldType::Time: return Value(DateTime(0.0));
    case FieldType::Boolean: return Value(v != 0);
    // String, Memo and Blob fields take the decimal digits, cut like any assigned text.
    default: return FromText(f, IntToStr(v), cut);
    }
}

Value FromFloat(const FieldDef& f, double v, bool cut) {
    switch (f.type) {
    case FieldType::SmallInt: case FieldType::Integer: case FieldType::LargeInt:
        // Through IntValue the rounded value takes the narrowest integer kind; for example 2.5
        // gives 2 and 3.5 gives 4.
        return IntValue(Value(v).asInt());   // rounds half to even, as the platform does
    case FieldType::Float: return Value(v);
    case FieldType::Decimal:
        // Infinities and NaN have no decimal text, so they raise the invalid-operation error
        // instead.
        if (!std::isfinite(v)) throw ConvertError("Invalid floating point operation");
        return Value(Decimal{ShortestDouble(v)});
    // Date and Time fields keep the day part or the time-of-day part of the double read as a
    // DateTime.
    case FieldType::Date: return Value(DateOf(DateTime(v)));
    case FieldType::Time: return Value(TimeOf(DateTime(v)));
    case FieldType::DateTime: return Value(DateTime(v));
    case FieldType::Boolean: return Value(v != 0.0);
    // Text fields take FloatToStr's rendering.
    default: return FromText(f, FloatToStr(v), cut);
    }
}

Value FromDateTime(const FieldDef& f, DateTime v, bool cut) {
    switch (f.type) {
    case FieldType::Date: return Value(DateOf(v));
    case FieldType::Time: return Value(TimeOf(v));
    case FieldType::DateTime: return Value(v);
    case FieldType::String: case FieldType::Memo: case FieldType::Blob:
        // Text fields take DateTimeToStr's rendering.
        return FromText(f, DateTimeToStr(v), cut);
    // Number and boolean fields take the DateTime's double, days plus a fraction for the time; an
    // Integer field thus gets the day number rounded by FromFloat, and a Boolean is true unless
    // the value is exactly 0.
    default: return FromFloat(f, v.value, cut);
    }
}

Value FromBool(const FieldDef& f, bool v, bool cut) {
    switch (f.type) {
    case FieldType::Boolean: return Value(v);
    case FieldType::String: case FieldType::Memo: case FieldType::Blob:
        // Text fields get "True" or "False"; every other kind converts 1 or 0 as an integer, so a
        // Float field gets 1.0 and a Decimal field "1".
        return FromText(f, v ? "True" : "False", cut);
    default: return FromInt(f, v ? 1 : 0, cut);
    }
}

// A value as the field stores it, with the platform's conversions. `cut` applies the size of
// String fields (assignments); search keys are compared uncut.
Value Coerce(const FieldDef& f, const Value& v, bool cut) {
    // Dispatches on the source kind to the From* helpers; Null stays Null for every field.
    switch (v.type()) {
    case ValueType::Null: return Value();
    case ValueType::Text: return FromText(f, v.text(), cut);
    case ValueType::Boolean: return FromBool(f, v.asBool(), cut);
    case ValueType::Int32: case ValueType::Int64: return FromInt(f, v.asInt(), cut);
    case ValueType::Double: return FromFloat(f, v.asFloat(), cut);
    case ValueType::Decimal:
        // A Decimal assigned to a Decimal field keeps its canonical text, with no trip through
        // double.
        if (f.type == FieldType::Decimal) return v;
        // Number, date and boolean fields take the decimal through Value::asFloat, that is as a
        // double.
        if (IsIntType(f.type) || f.type == FieldType::Float || IsDateType(f.type) || f.type == FieldType::Boolean)
            return FromFloat(f, v.asFloat(), cut);
        // Text fields take Value::asText, which writes the format's decimal separator.
        return FromText(f, v.asText(), cut);
    case ValueType::DateTime: return FromDateTime(f, v.asDateTime(), cut);
    case ValueType::Bytes:
        // Bytes reach a Blob field unchanged; any other field reads the raw bytes as text.
        if (f.type == FieldType::Blob) return v;
        return FromText(f, v.bytes().data, cut);
    }
    return v;
}

// Compares unsigned bytes, folding ASCII case when ci is set; a text that is a prefix of the other
// sorts first, so "ab" comes before "abc", and "AB" equals "ab" only with ci.
int CompareText(std::string_view a, std::string_view b, bool ci) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = std::uint8_t(ci ? Fold(a[i]) : a[i]);
        unsigned char y = std::uint8_t(ci ? Fold(b[i]) : b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Row encoding
//
// A row is a byte giving the width W (1 or 2 bytes; 0: none) of its offset table, the table (where
// each field after the first starts, counted from the first), then its cells one after the other,
// each a tag byte (kind in the low four bits, a small
// count in the high four) and its payload:
//   Null, False, True           nothing
//   Int32, Int64, Days          the count is the number of little-endian bytes of the zigzagged value
//   Double, DateTime            8 bytes, the double as it is
//   Decimal, Text, Bytes        the count is the length when below 15; else 15, then the rest of
//                               the length as a varint; then the bytes
// Days holds a date without time (a whole number of days) in the bytes it needs. Every Value comes
// back exactly as it went in: kind, bits of doubles, bytes of texts.

enum CellKind : std::uint8_t { kNull, kFalse, kTrue, kInt32, kInt64, kDouble, kDays, kDateTime, kDecimal, kText, kBytes };

namespace detail {
// One cell decoded without copying: i or d holds the number according to kind, and s points into
// the row store or into a Value's string, so a Cell stays usable only while its source is
// unchanged.
struct Cell {
    CellKind kind = kNull;
    union {
        std::int64_t i = 0;  // Int32, Int64
        double d;            // Double, DateTime, Days
    };
    std::string_view s;      // Decimal (canonical text), Text, Bytes
};
}  // namespace detail

namespace {

using detail::Cell;

// Zigzag maps small magnitudes of either sign to small unsigned numbers, 0→0, -1→1, 1→2, -2→3, so
// PutInt needs few bytes near zero; UnZigZag is its inverse.
std::uint64_t ZigZag(std::int64_t v) { return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63); }
std::int64_t UnZigZag(std::uint64_t u) { return std::int64_t(u >> 1) ^ -std::int64_t(u & 1); }

// Writes only the bytes up to the highest nonzero one, low byte first, with their count (0 to 8)
// in the tag's high four bits. Example: -200 zigzags to 399 = 0x18F, written as tag kind|0x20 then
// 0x8F 0x01; zero takes the tag alone.
void PutInt(std::string& out, CellKind kind, std::int64_t v) {
    std::uint64_t u = ZigZag(v);
    unsigned n = 0;
    for (std::uint64_t t = u; t; t >>= 8) ++n;
    out.push_back(char(kind | n << 4));
    for (unsigned b = 0; b < n; ++b) out.push_back(char(u >> (8 * b)));
}

// The double's eight bytes are copied as they lie in memory, so -0, NaN payloads and every other
// bit pattern come back unchanged; the tag's count stays 0.
void PutDouble(std::string& out, CellKind kind, double d) {
    char raw[sizeof d];
    std::memcpy(raw, &d, sizeof d);
    out.push_back(char(kind));
    out.append(raw, sizeof raw);
}

// Lengths up to 14 go in the tag; longer ones put 15 there and write length minus 15 as a varint,
// seven bits a byte, low group first, with the top bit set on all but the last. Example: 200 bytes
// give tag kind|0xF0, then 185 as 0xB9 0x01.
void PutBytes(std::string& out, CellKind kind, std::string_view s) {
    if (s.size() < 15) {
        out.push_back(char(kind | s.size() << 4));
    } else {
        out.push_back(char(kind | 0xF0));
        for (size_t rest = s.size() - 15;; rest >>= 7) {
            if (rest < 0x80) { out.push_back(char(rest)); break; }
            out.push_back(char(0x80 | (rest & 0x7F)));
        }
    }
    out.append(s);
}

void EncodeCell(std::string& out, const Value& v) {
    switch (v.type()) {
    case ValueType::Null: out.push_back(char(kNull)); return;
    case ValueType::Boolean: out.push_back(char(v.asBool() ? kTrue : kFalse)); return;
    case ValueType::Int32: PutInt(out, kInt32, v.asInt()); return;
    case ValueType::Int64: PutInt(out, kInt64, v.asInt()); return;
    case ValueType::Double: PutDouble(out, kDouble, v.asFloat()); return;
    case ValueType::DateTime: {
        double d = v.asDateTime().value;
        // A whole DateTime below 2^31 days in magnitude and not -0 holds no time and is stored as
        // Days; -0 stays a double so its sign bit survives. Example: 45000.0 zigzags to 90000,
        // three payload bytes instead of eight.
        if (d == std::floor(d) && std::fabs(d) < 2147483648.0 && !(d == 0 && std::signbit(d)))
            PutInt(out, kDays, std::int64_t(d));
        else
            PutDouble(out, kDateTime, d);
        return;
    }
    case ValueType::Decimal: PutBytes(out, kDecimal, v.decimal().text); return;
    case ValueType::Text: PutBytes(out, kText, v.text()); return;
    case ValueType::Bytes: PutBytes(out, kBytes, v.bytes().data); return;
    }
}

// Reads the varint of a long length, leaving p past it, and adds back the 15 that PutBytes took
// off.
inline size_t LongLength(const std::uint8_t*& p) {
    size_t rest = 0;
    for (unsigned shift = 0;; shift += 7) {
        std::uint8_t b = *p++;
        rest |= size_t(b & 0x7F) << shift;
        if (b < 0x80) return 15 + rest;
    }
}

// The cell at p into c; returns where the next cell starts.
[[gnu::always_inline]] inline const std::uint8_t* ReadCell(const std::uint8_t* p, Cell& c) {
    // The tag's low four bits give the kind and the high four the count that PutInt or PutBytes
    // stored.
    std::uint8_t tag = *p++;
    CellKind kind = CellKind(tag & 0x0F);
    unsigned n = tag >> 4;
    c.kind = kind;
    // Relies on Decimal, Text and Bytes being the last three kinds of CellKind.
    if (kind >= kDecimal) {   // Decimal, Text, Bytes
        size_t len = n == 15 ? LongLength(p) : n;
        c.s = std::string_view(reinterpret_cast<const char*>(p), len);
        return p + len;
    }
    // The payload bytes rebuild the zigzagged number low byte first; a Days cell becomes a double
    // so that it reads like a DateTime cell.
    if (kind == kInt32 || kind == kInt64 || kind == kDays) {
        std::uint64_t u = 0;
        for (unsigned b = 0; b < n; ++b) u |= std::uint64_t(p[b]) << (8 * b);
        if (kind == kDays) c.d = double(UnZigZag(u));
        else c.i = UnZigZag(u);
        return p + n;
    }
    if (kind == kDouble || kind == kDateTime) {
        std::memcpy(&c.d, p, sizeof c.d);
        return p + sizeof c.d;
    }
    // Null, False and True have no payload: the next cell starts right after the tag.
    return p;
}

// Size of a cell by its tag byte; 0 for a text whose length follows as a varint.
struct CellSizes {
    // Indexed by the whole tag byte; sizes include the tag itself, so a three-byte integer has
    // size 4, a double 9 and a five-byte text 6.
    std::uint8_t size[256];
    // Filled at compile time; tags of Null, False, True and of unused kind values get 1.
    constexpr CellSizes() : size() {
        for (unsigned tag = 0; tag < 256; ++tag) {
            unsigned n = tag >> 4;
            switch (CellKind(tag & 0x0F)) {
            case kInt32: case kInt64: case kDays: size[tag] = std::uint8_t(1 + n); break;
            case kDouble: case kDateTime: size[tag] = 1 + sizeof(double); break;
            case kDecimal: case kText: case kBytes: size[tag] = n == 15 ? 0 : std::uint8_t(1 + n); break;
            default: size[tag] = 1; break;
            }
        }
    }
};
constexpr CellSizes kCellSizes;

// Where the cell after the one at p starts (a table look-up: walking a row stays branch-light).
inline const std::uint8_t* SkipCell(const std::uint8_t* p) {
    // A nonzero size is the whole cell; zero means the tag holds 15, so the varint length must be
    // read.
    unsigned size = kCellSizes.size[*p];
    if (size) return p + size;
    ++p;
    size_t len = LongLength(p);   // moves p past the length's varint
    return p + len;
}

// Where a field's cell starts in a row of `fields` cells.
inline const std::uint8_t* CellPtr(const std::uint8_t* row, size_t fields, size_t field) {
    // row[0] is the table width; the first cell follows the width byte and fields minus 1 table
    // entries, field 0 having none as it starts at offset 0.
    unsigned width = row[0];
    const std::uint8_t* first = row + 1 + (fields > 1 ? width * (fields - 1) : 0);
    if (field == 0) return first;
    switch (width) {
    // With one-byte entries, field i's offset sits at row[i], which is row + 1 + (i - 1).
    case 1: return first + row[field];
    case 2: {
        std::uint16_t offset;
        // Two-byte entries are read with memcpy, as the table has no alignment; FrameRow writes
        // them low byte first.
        std::memcpy(&offset, row + 1 + 2 * (field - 1), sizeof offset);
        return first + offset;
    }
    // Width 0 leaves no table, so first is row + 1 and the cells are walked; the cost grows with
    // the field's position.
    default:   // a row too long for a table: walk it
        for (size_t i = 0; i < field; ++i) first = SkipCell(first);
        return first;
    }
}

Cell CellAt(const std::uint8_t* row, size_t fields, size_t field) {
    Cell c;
    ReadCell(CellPtr(row, fields, field), c);
    return c;
}

// The end of the last cell minus the row's start; a row of no fields is the width byte alone.
size_t RowBytes(const std::uint8_t* row, size_t fields) {
    if (fields == 0) return 1;
    return size_t(SkipCell(CellPtr(row, fields, fields - 1)) - row);
}

// Fills in the head of a row built as [width][room for a one-byte table][cells]; a row whose
// last cell starts past 255 gets a two-byte table, or none past 65535.
void FrameRow(std::string& row, const std::vector<std::uint32_t>& starts) {
    // starts holds each cell's offset from the first cell, as store recorded them.
    size_t n = starts.size();
    size_t room = n > 1 ? n - 1 : 0;
    std::uint32_t last = n ? starts[n - 1] : 0;
    // When the last start is below 256 every start fits a byte, and store already reserved exactly
    // the one-byte table, so it is written in place.
    if (last < 0x100) {
        row[0] = char(1);
        for (size_t i = 1; i < n; ++i) row[i] = char(starts[i]);
        return;
    }
    // Otherwise the head is rebuilt: width 2 with two bytes for each field after the first, or
    // width 0 and no entries once the last start reaches 65536 (the loop stops at once as head[0]
    // is 0). Example: starts 0, 10, 300 give the head 02 0A 00 2C 01.
    std::string head(1, char(last < 0x10000 ? 2 : 0));
    for (size_t i = 1; i < n && head[0]; ++i) {
        head.push_back(char(starts[i] & 0xFF));
        head.push_back(char(starts[i] >> 8));
    }
    // Replacing the reserved head moves the cells, but their offsets count from the first cell and
    // stay right.
    row.replace(0, 1 + room, head);
}

// Builds an owning Value from a cell; Days and DateTime both become DateTime, and texts are copied
// out of the store.
Value ToValue(const Cell& c) {
    switch (c.kind) {
    case kNull: return Value();
    case kFalse: return Value(false);
    case kTrue: return Value(true);
    case kInt32: return Value(int(c.i));
    case kInt64: return Value(std::int64_t(c.i));
    case kDouble: return Value(c.d);
    case kDays: case kDateTime: return Value(DateTime(c.d));
    case kDecimal: return Value(Decimal{std::string(c.s)});
    case kText: return Value(c.s);
    case kBytes: return Value(Bytes{std::string(c.s)});
    }
    return Value();
}

// A view of a Value as a cell, for comparisons; valid while the Value lives unchanged.
Cell CellOf(const Value& v) {
    // A DateTime Value becomes a kDateTime cell, never kDays; comparisons read both kinds through
    // d alike.
    Cell c;
    switch (v.type()) {
    case ValueType::Null: break;
    case ValueType::Boolean: c.kind = v.asBool() ? kTrue : kFalse; break;
    case ValueType::Int32: c.kind = kInt32; c.i = v.asInt(); break;
    case ValueType::Int64: c.kind = kInt64; c.i = v.asInt(); break;
    case ValueType::Double: c.kind = kDouble; c.d = v.asFloat(); break;
    case ValueType::DateTime: c.kind = kDateTime; c.d = v.asDateTime().value; break;
    case ValueType::Decimal: c.kind = kDecimal; c.s = v.decimal().text; break;
    case ValueType::Text: c.kind = kText; c.s = v.text(); break;
    case ValueType::Bytes: c.kind = kBytes; c.s = v.bytes().data; break;
    }
    return c;
}

// Two integers compare exactly as int64 before any double is involved.
bool IsIntCell(const Cell& c) { return c.kind == kInt32 || c.kind == kInt64; }
// Booleans, dates and decimals count as numbers when compared, so False sorts before True and a
// date compares with a number by its day value.
bool IsNumberLike(const Cell& c) {
    return c.kind == kFalse || c.kind == kTrue || IsIntCell(c) || c.kind == kDouble || c.kind == kDays ||
           c.kind == kDateTime || c.kind == kDecimal;
}
// As Value::asFloat, but True counts 1 (orders after False).
double NumberOf(const Cell& c) {
    switch (c.kind) {
    case kFalse: return 0.0;
    case kTrue: return 1.0;
    case kInt32: case kInt64: return double(c.i);
    // Decimal cells hold canonical text with '.', parsed by from_chars, which takes no leading
    // '+'; text it cannot read leaves 0.
    case kDecimal: {
        double v = 0;
        const char* first = c.s.data();
        const char* last = first + c.s.size();
        if (first != last && *first == '+') ++first;
        std::from_chars(first, last, v);
        return v;
    }
    default: return c.d;
    }
}

// Text and Bytes are viewed as they are; any other kind is rendered by asText into scratch, whose
// lifetime then bounds the returned view.
std::string_view TextOf(const Cell& c, std::string& scratch) {
    if (c.kind == kText || c.kind == kBytes) return c.s;
    scratch = ToValue(c).asText();
    return scratch;
}

// Order of two stored values: Null first, numbers and dates by value, texts byte-wise.
int CompareCells(const Cell& a, const Cell& b, bool ci = false) {
    // Null sorts before everything and equals only Null.
    if (a.kind == kNull || b.kind == kNull) return a.kind == kNull ? (b.kind == kNull ? 0 : -1) : 1;
    if (IsIntCell(a) && IsIntCell(b)) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    if (IsNumberLike(a) && IsNumberLike(b)) {
        double x = NumberOf(a), y = NumberOf(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // A number meeting a text compares by its text form, so Int 10 sorts before Text "9" because
    // '1' is below '9'.
    std::string sa, sb;
    return CompareText(TextOf(a, sa), TextOf(b, sb), ci);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field

const FieldDef& Field::Def() const {
    // Throws for a Field that names no field; otherwise the dataset's definition at index_.
    if (!valid()) throw DataSetError("Field not found");
    return ds_->fields_[size_t(index_)];
}

// The current record's cell of a field: the hot path of every field read.
[[gnu::always_inline]] inline Cell ClientDataSet::currentCell(int field) const {
    // A default Cell is Null, the result for an empty view or a field index out of range.
    Cell c;
    if (state_ == DataSetState::Browse) {
        if (!view_.empty() && unsigned(field) < fields_.size()) {
            const Rec& r = recs_[currentRec()];
            // A stored record is read from its row; an edited or inserted one, whose cur is null,
            // from its change's values.
            if (r.cur) ReadCell(CellPtr(r.cur, fields_.size(), size_t(field)), c);
            else c = CellOf(changes_[r.change].values[size_t(field)]);
        }
    } else if (state_ == DataSetState::Inactive) {
        checkActive();
    } else if (unsigned(field) < buf_.size()) {
        // Any other state reads the edit buffer, where Edit and Insert keep assignments not yet
        // posted.
        c = CellOf(buf_[size_t(field)]);
    }
    return c;
}

// True only for a Null cell; an empty text is not Null.
bool Field::IsNull() const { return ds_->currentCell(index_).kind == kNull; }

// Returns a reference into readValue's cache, the log or the edit buffer, whose value may change
// once another row is read or the record is edited.
const Value& Field::AsVariant() const { return ds_->readValue(index_); }

// Texts and bytes come back raw; numbers and dates are rendered straight from the cell without the
// decode cache.
std::string Field::AsString() const {
    Cell c = ds_->currentCell(index_);
    if (c.kind == kText || c.kind == kBytes) return std::string(c.s);
    if (c.kind == kNull) return {};
    if (c.kind == kDecimal) {   // as Value::asText: the canonical text with the format's separator
        std::string t(c.s);
        char sep = formatSettings().DecimalSeparator;
        if (sep != '.') std::replace(t.begin(), t.end(), '.', sep);
        return t;
    }
    Value v = ToValue(c);
    // Date and Time fields show just the date or the time; a DateTime field goes through asText.
    if (v.type() == ValueType::DateTime) {
        switch (Def().type) {
        case FieldType::Date: return DateToStr(v.asDateTime());
        case FieldType::Time: return TimeToStr(v.asDateTime());
        default: break;
        }
    }
    return v.asText();
}

std::int64_t Field::AsInteger() const {
    Cell c = ds_->currentCell(index_);
    // A Null reads as 0, except on String, Memo and Blob fields, where it raises ConvertError for
    // the empty text.
    if (c.kind == kNull) {
        if (IsTextType(Def().type)) NotValid("", "integer value");
        return 0;
    }
    // Integer cells return directly; others go through Value::asInt, which rounds doubles and
    // parses text.
    if (IsIntCell(c)) return c.i;
    return ToValue(c).asInt();
}

double Field::AsFloat() const {
    Cell c = ds_->currentCell(index_);
    // Same Null rule as AsInteger, reading 0.0.
    if (c.kind == kNull) {
        if (IsTextType(Def().type)) NotValid("", "floating point value");
        return 0.0;
    }
    switch (c.kind) {
    // Numbers, dates and decimals read through NumberOf; booleans and texts go through
    // Value::asFloat.
    case kInt32: case kInt64: case kDouble: case kDays: case kDateTime: case kDecimal: return NumberOf(c);
    default: return ToValue(c).asFloat();
    }
}

DateTime Field::AsDateTime() const {
    Cell c = ds_->currentCell(index_);
    // Same Null rule, reading DateTime 0.0; Days and DateTime cells return their double directly.
    if (c.kind == kNull) {
        if (IsTextType(Def().type)) NotValid("", "date");
        return DateTime(0.0);
    }
    if (c.kind == kDays || c.kind == kDateTime) return DateTime(c.d);
    return ToValue(c).asDateTime();
}

bool Field::AsBoolean() const {
    Cell c = ds_->currentCell(index_);
    // Same Null rule, reading false; every other cell goes through Value::asBool.
    if (c.kind == kNull) {
        if (IsTextType(Def().type)) NotValid("", "boolean value");
        return false;
    }
    return ToValue(c).asBool();
}

// Null needs no conversion for any field kind.
void Field::Clear() { ds_->writeValue(index_, Value()); }
// Each setter converts to the field's kind, cutting String values to size, before writeValue, so a
// conversion error leaves the edit buffer unchanged; Def raises for an invalid Field.
void Field::SetAsString(std::string_view v) { ds_->writeValue(index_, FromText(Def(), v, true)); }
void Field::SetAsInteger(std::int64_t v) { ds_->writeValue(index_, FromInt(Def(), v, true)); }
void Field::SetAsFloat(double v) { ds_->writeValue(index_, FromFloat(Def(), v, true)); }
void Field::SetAsDateTime(DateTime v) { ds_->writeValue(index_, FromDateTime(Def(), v, true)); }
void Field::SetAsBoolean(bool v) { ds_->writeValue(index_, FromBool(Def(), v, true)); }
void Field::SetAsVariant(const jw::Value& v) { ds_->writeValue(index_, Coerce(Def(), v, true)); }

// ---------------------------------------------------------------------------------------------
// Open and close

void ClientDataSet::SetData(const Packet& p) {
    // Close drops the previous data first; the fields must be in place before loadRows, since
    // store lays rows out by field count.
    Close();
    fields_ = p.fields;
    loadRows(p.rows, nullptr);
    afterLoad();
}

void ClientDataSet::SetData(Packet&& p) {
    Close();
    fields_ = std::move(p.fields);
    // The rows are moved into a local so that loadRows can free each one once stored.
    std::vector<Row> rows = std::move(p.rows);
    loadRows(rows, &rows);
    afterLoad();
}

// ---------------------------------------------------------------------------------------------
// Row store

std::uint8_t* ClientDataSet::RowStore::alloc(size_t n) {
    // A bump allocator: pos_ and left_ track the open chunk, held_ counts bytes of all chunks and
    // used_ the bytes handed out.
    if (n > left_) {
        // Chunks grow with what is stored (a small result stays small) up to 256 KiB; a large
        // row gets a chunk of its own and the current chunk stays open.
        size_t size = std::clamp<size_t>(held_, 1024, 256 * 1024);
        // New chunks are as large as everything held so far, so chunk sizes run 1024, 1024, 2048,
        // 4096 bytes and so on up to 256 KiB. A request above a quarter of that size gets an
        // exact-size chunk and leaves pos_ and left_ untouched.
        if (n > size / 4) {
            chunks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(n));
            held_ += n;
            used_ += n;
            return chunks_.back().get();
        }
        // The rest of the old chunk is abandoned; chunk memory is left uninitialised, as every
        // caller overwrites what it takes.
        chunks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(size));
        held_ += size;
        pos_ = chunks_.back().get();
        left_ = size;
    }
    std::uint8_t* p = pos_;
    pos_ += n;
    left_ -= n;
    used_ += n;
    return p;
}

void ClientDataSet::RowStore::clear() {
    // Rewinding the small chunk means rows stored before are overwritten by the next ones, so
    // every pointer into the store must be dropped first, as Close does.
    if (chunks_.size() == 1 && held_ <= 4096) {   // a small result: its chunk serves the next one
        pos_ = chunks_[0].get();
        left_ = held_;
        used_ = 0;
        return;
    }
    chunks_.clear();
    chunks_.shrink_to_fit();
    pos_ = nullptr;
    left_ = used_ = held_ = 0;
}

void ClientDataSet::RowStore::swap(RowStore& o) noexcept {
    // Used by compactStore to put a freshly filled store in place; the old chunks move to the
    // other object and are freed with it.
    chunks_.swap(o.chunks_);
    std::swap(pos_, o.pos_);
    std::swap(left_, o.left_);
    std::swap(used_, o.used_);
    std::swap(held_, o.held_);
}

// Encodes a row and copies it into store_, returning a pointer that stays valid until store_ is
// cleared or swapped. The thread_local buffers keep their capacity from row to row, so encoding
// allocates only when a row outgrows them.
const std::uint8_t* ClientDataSet::store(const Row& values, bool loading) {
    thread_local std::string row;
    thread_local std::vector<std::uint32_t> starts;
    size_t n = fields_.size();
    // Head room for the width byte and a one-byte entry for each field after the first; FrameRow
    // widens it when needed.
    size_t head = 1 + (n > 1 ? n - 1 : 0);
    row.assign(head, '\0');
    starts.clear();
    for (size_t i = 0; i < n; ++i) {
        starts.push_back(std::uint32_t(row.size() - head));
        // Values missing at the end of a short row are stored as Null; values past the field count
        // are ignored.
        const Value& v = i < values.size() ? values[i] : NullValue();
        // Dates that arrive as text (zero dates above all) become dates or Null on loading.
        if (loading && v.type() == ValueType::Text && IsDateType(fields_[i].type)) {
            DateTime dt;
            if (IsZeroDateText(v.text()) || v.text().empty()) EncodeCell(row, Value());
            else if (TryParseIsoDateTime(v.text(), dt)) EncodeCell(row, Value(dt));
            else EncodeCell(row, v);
            continue;
        }
        EncodeCell(row, v);
    }
    FrameRow(row, starts);
    std::uint8_t* p = store_.alloc(row.size());
    std::memcpy(p, row.data(), row.size());
    return p;
}

Row ClientDataSet::decode(const std::uint8_t* row) const {
    Row out;
    out.reserve(fields_.size());
    Cell c;
    // The cells lie one after another, so only the first is found through the table and the rest
    // are read in sequence.
    row = CellPtr(row, fields_.size(), 0);
    for (size_t i = 0; i < fields_.size(); ++i) {
        row = ReadCell(row, c);
        switch (c.kind) {   // each Value made in its place
        case kNull: out.emplace_back(); break;
        case kInt32: out.emplace_back(int(c.i)); break;
        case kText: out.emplace_back(c.s); break;
        default: out.push_back(ToValue(c)); break;
        }
    }
    return out;
}

// Copies the rows still referenced into a fresh store when edits left much behind.
void ClientDataSet::compactStore() {
    // MergeChangeLog and CancelUpdates give every record a stored row before calling this, so live
    // is the bytes still referenced and the rest of used() is garbage.
    size_t live = 0;
    for (const Rec& r : recs_) live += RowBytes(r.cur, fields_.size());
    size_t garbage = store_.used() - live;
    // Compacts only when the garbage is at least 64 KiB and at least a quarter of the store.
    // Example: 400 KiB used with 280 KiB live leaves 120 KiB, and 480 is not below 400, so the
    // rows are copied.
    if (garbage < 64 * 1024 || garbage * 4 < store_.used()) return;   // little to win
    RowStore fresh;
    for (Rec& r : recs_) {
        size_t n = RowBytes(r.cur, fields_.size());
        std::uint8_t* p = fresh.alloc(n);
        std::memcpy(p, r.cur, n);
        r.cur = p;
    }
    store_.swap(fresh);
    // The decode cache is keyed by row address; after the copy the old address means nothing and a
    // new row could take it.
    decodedRow_ = nullptr;
}

// Opens a log entry; seq records when the record first changed, and Delta sorts by it.
std::uint32_t ClientDataSet::newChange(std::vector<bool> assigned, const std::uint8_t* original) {
    Change c;
    c.original = original;
    c.assigned = std::move(assigned);
    c.seq = nextSeq_++;
    changes_.push_back(std::move(c));
    return std::uint32_t(changes_.size() - 1);
}

// Resets what depends on the rows and fields: the name cache, the decode cache sized to the fields
// with every stamp at 0 (never decoded), and the record lists; ranksIdentity_ goes back to true
// with rank_ emptied, as loaded ids run in natural order.
void ClientDataSet::beginLoad(size_t rows) {
    nameCacheValid_ = false;
    decodedRow_ = nullptr;
    decoded_.assign(fields_.size(), Value());
    decodedStamp_.assign(fields_.size(), 0);
    recs_.clear();
    recs_.reserve(rows);
    order_.clear();
    order_.reserve(rows);
    ranksIdentity_ = true;
    rank_ = {};
}

void ClientDataSet::loadRow(const Row& row) {
    Rec rec;
    // Each loaded row gets the next id and goes to the end of natural order.
    rec.cur = store(row, true);
    order_.push_back(std::uint32_t(recs_.size()));
    recs_.push_back(rec);
}

// `owned`, when given, is `rows` itself: each row is freed once stored, so that a large result is
// not held twice.
void ClientDataSet::loadRows(const std::vector<Row>& rows, std::vector<Row>* owned) {
    beginLoad(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        loadRow(rows[r]);
        // Swapping with an empty Row releases the source row's memory right after it is encoded.
        if (owned) Row().swap((*owned)[r]);
    }
}

void ClientDataSet::SetDataFromQuery(Session& session, std::string_view sql, bool allowNoResult) {
    Close();
    bool rows = false;
    try {
        // The field callback sets the fields and resets the lists before any row arrives, and each
        // row is encoded as it comes instead of being collected first.
        rows = session.queryEach(
            sql,
            [this](std::vector<FieldDef>& fields) {
                fields_ = std::move(fields);
                beginLoad(0);
            },
            [this](Row& row) { loadRow(row); });
    } catch (...) {
        Close();   // drops what was stored
        throw;
    }
    // A statement without a result set is an error unless allowNoResult, in which case the dataset
    // opens with no fields and no rows.
    if (!rows) {
        if (!allowNoResult) throw DbError(0, "HY000", "Can not open a Resultset");
        fields_.clear();
        beginLoad(0);
    }
    afterLoad();
}

void ClientDataSet::afterLoad() {
    state_ = DataSetState::Browse;
    // Index names or filter text that match no field of the new data close the dataset again and
    // rethrow; otherwise the view starts at its first record.
    try {
        resolveIndex();
        filterCompiled_ = false;
        if (filtered_) compileFilter();
    } catch (...) {
        Close();
        throw;
    }
    rebuildView(kNone, 0);
    cursor_ = 0;
    bof_ = true;
    eof_ = view_.empty();
}

void ClientDataSet::Open() {
    if (Active()) return;
    // Opens an empty dataset on field definitions set beforehand; without them there is nothing to
    // open.
    if (fields_.empty()) throw DataSetError("Missing data provider or data packet");
    loadRows({}, nullptr);
    afterLoad();
}

void ClientDataSet::Close() {
    // wasActive decides whether afterClose_ runs, so closing a closed dataset raises no event.
    bool wasActive = Active();
    state_ = DataSetState::Inactive;
    // The next packet reuses the room of a small one; a large one gives its memory back.
    auto drop = [](auto& v) {
        // Vectors grown past 1024 entries are replaced to release memory; smaller ones keep their
        // capacity.
        if (v.capacity() > 1024) v = {};
        else v.clear();
    };
    drop(recs_);
    drop(changes_);
    drop(order_);
    drop(view_);
    store_.clear();
    decodedRow_ = nullptr;
    buf_.clear();
    bufAssigned_.clear();
    bufModified_ = false;
    cursor_ = 0;
    bof_ = eof_ = true;
    // The next change log numbers its entries from 1 again.
    nextSeq_ = 1;
    filterCompiled_ = false;
    if (wasActive && afterClose_) afterClose_(*this);
}

void ClientDataSet::SetFieldDefs(std::vector<FieldDef> defs) {
    // Only a closed dataset takes new definitions; the name cache is invalidated because its slots
    // hold indexes into the old list.
    if (Active()) throw DataSetError("Cannot perform this operation on an open dataset");
    fields_ = std::move(defs);
    nameCacheValid_ = false;
}

// Current rows in natural order, ignoring filter and index; deleted records are left out and
// edited or inserted ones come from their log values.
Packet ClientDataSet::Data() const {
    Packet p;
    p.fields = fields_;
    p.rows.reserve(order_.size());
    for (std::uint32_t id : order_) {
        const Rec& r = recs_[id];
        if (r.status == Del || r.status == Gone) continue;
        p.rows.push_back(r.cur ? decode(r.cur) : changes_[r.change].values);
    }
    return p;
}

void ClientDataSet::checkActive() const {
    if (!Active()) throw DataSetError("Cannot perform this operation on a closed dataset");
}

// ---------------------------------------------------------------------------------------------
// Fields

int ClientDataSet::FieldIndex(std::string_view name) const {
    // Finds a field by case-insensitive name through a 64-slot cache of the last index found per
    // slot; a hit is checked against the name, so two names sharing a slot cost only a linear
    // scan. The first field with the name wins; -1 when none has it.
    if (!nameCacheValid_) {
        std::fill(std::begin(nameCache_), std::end(nameCache_), std::int16_t(-1));
        nameCacheValid_ = true;
    }
    unsigned slot = NameSlot(name);
    int cached = nameCache_[slot];
    // A cached index is checked against the field count as well as the name before use.
    if (cached >= 0 && size_t(cached) < fields_.size() && SameText(fields_[size_t(cached)].name, name))
        return cached;
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (SameText(fields_[i].name, name)) {
            // The cache holds int16, so fields past 32767 are found but not cached.
            if (i <= size_t(std::numeric_limits<std::int16_t>::max())) nameCache_[slot] = std::int16_t(i);
            return int(i);
        }
    }
    return -1;
}

Field ClientDataSet::FieldByName(std::string_view name) {
    int i = FieldIndex(name);
    // FieldByName throws for an unknown name, where FindField returns an invalid Field.
    if (i < 0) throw DataSetError("Field '" + std::string(name) + "' not found");
    return Field(this, i);
}

Field ClientDataSet::FindField(std::string_view name) {
    int i = FieldIndex(name);
    return i < 0 ? Field() : Field(this, i);
}

Field ClientDataSet::Fields(int index) {
    if (index < 0 || size_t(index) >= fields_.size()) throw DataSetError("List index out of bounds (" + IntToStr(index) + ")");
    return Field(this, index);
}

const ClientDataSet::Rec* ClientDataSet::currentRecord() const {
    // Only Browse with a visible record has one; Edit and Insert read the buffer instead.
    if (state_ == DataSetState::Browse && !view_.empty()) return &recs_[currentRec()];
    return nullptr;
}

Cell ClientDataSet::recCell(const Rec& r, size_t field) const {
    // A record's cell from its stored row or, when it has none, from its log values.
    if (r.cur) return CellAt(r.cur, fields_.size(), field);
    return CellOf(changes_[r.change].values[field]);
}

const Row* ClientDataSet::CurrentRow() const {
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return &buf_;
    const Rec* r = currentRecord();
    if (!r) return nullptr;
    if (!r->cur) return &changes_[r->change].values;
    // In Browse the stored row is fully decoded into decoded_, a shared cache that the next read
    // of another row refills, so what the pointer shows changes with the cursor.
    for (size_t i = 0; i < fields_.size(); ++i) readValue(int(i));
    return &decoded_;
}

const Value& ClientDataSet::readValue(int field) const {
    // Decodes only the fields asked for and keeps them for repeated reads of the same row:
    // decodedRow_ names the cached row and decodedStamp_ marks which fields hold its values.
    // Moving to another row bumps rowStamp_, making every cached field stale without clearing it.
    // Example: field 2 read on row A under stamp 5; on row B the stamp is 6, so field 2 is decoded
    // again.
    checkActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert)
        return field >= 0 && size_t(field) < buf_.size() ? buf_[size_t(field)] : NullValue();
    const Rec* r = currentRecord();
    if (!r || field < 0 || size_t(field) >= fields_.size()) return NullValue();
    size_t f = size_t(field);
    // Edited and inserted records return their log values directly, uncached.
    if (!r->cur) return changes_[r->change].values[f];
    const std::uint8_t* row = r->cur;
    if (row != decodedRow_) {
        decodedRow_ = row;
        // Stamp 0 means never decoded, so after the counter wraps every stamp is reset and
        // counting restarts at 1.
        if (++rowStamp_ == 0) {   // wrapped: no stamp may match a row read long ago
            std::fill(decodedStamp_.begin(), decodedStamp_.end(), 0);
            rowStamp_ = 1;
        }
    }
    if (decodedStamp_[f] != rowStamp_) {
        Cell c;
        ReadCell(CellPtr(row, fields_.size(), f), c);
        decoded_[f] = ToValue(c);
        decodedStamp_[f] = rowStamp_;
    }
    return decoded_[f];
}

void ClientDataSet::writeValue(int field, Value v) {
    // Stores a value already converted to the field's kind and marks it assigned and modified;
    // Post logs the assigned flags, and checkBrowseMode posts only when something was modified.
    checkActive();
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert)
        throw DataSetError("Dataset not in edit or insert mode");
    buf_[size_t(field)] = std::move(v);
    bufAssigned_[size_t(field)] = true;
    bufModified_ = true;
}

// ---------------------------------------------------------------------------------------------
// Cursor

void ClientDataSet::checkBrowseMode() {
    // Leaving Edit or Insert by moving, searching or refiltering posts a modified buffer and drops
    // an untouched one.
    checkActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
        if (bufModified_) Post();
        else Cancel();
    }
}

void ClientDataSet::First() {
    checkBrowseMode();
    cursor_ = 0;
    bof_ = true;
    // bof_ is set even when the view has records; eof_ only when it is empty.
    eof_ = view_.empty();
}

void ClientDataSet::Last() {
    checkBrowseMode();
    cursor_ = view_.empty() ? 0 : int(view_.size()) - 1;
    // eof_ is set on the last record; bof_ only when the view is empty.
    eof_ = true;
    bof_ = view_.empty();
}

void ClientDataSet::Next() { MoveBy(1); }
void ClientDataSet::Prior() { MoveBy(-1); }

int ClientDataSet::MoveBy(int distance) {
    // Moves within the view, clamping at either end and returning the distance actually moved.
    // Example: five records, cursor 3, MoveBy(4) stops at 4 with eof_ set and returns 1.
    checkBrowseMode();
    int n = int(view_.size());
    if (n == 0) { bof_ = eof_ = true; return 0; }
    // A step toward an end already reached does nothing, so a loop calling Next ends once eof_ is
    // set.
    if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
    bof_ = eof_ = false;
    long target = long(cursor_) + distance;
    int old = cursor_;
    if (target >= n) { cursor_ = n - 1; eof_ = true; }
    else if (target < 0) { cursor_ = 0; bof_ = true; }
    else cursor_ = int(target);
    return cursor_ - old;
}

int ClientDataSet::RecNo() const {
    // One-based position in the view; -1 while inserting, 0 when closed or empty.
    if (state_ == DataSetState::Insert) return -1;
    if (!Active() || view_.empty()) return 0;
    return cursor_ + 1;
}

void ClientDataSet::SetRecNo(int recNo) {
    checkBrowseMode();
    // Positions outside 1 to the view's size are ignored.
    if (recNo < 1 || recNo > int(view_.size())) return;
    cursor_ = recNo - 1;
    bof_ = eof_ = false;
}

// ---------------------------------------------------------------------------------------------
// Editing

void ClientDataSet::beginEditBuffer(bool insert) {
    // Insert starts from all Nulls; Edit copies the current record, decoded from its row or from
    // its log values. No field starts assigned.
    if (insert) buf_.assign(fields_.size(), Value());
    else {
        const Rec& r = recs_[currentRec()];
        buf_ = r.cur ? decode(r.cur) : changes_[r.change].values;
    }
    bufAssigned_.assign(fields_.size(), false);
    bufModified_ = false;
}

void ClientDataSet::Edit() {
    checkActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return;
    // Editing an empty view starts an insert instead.
    if (view_.empty()) { Insert(); return; }
    beginEditBuffer(false);
    state_ = DataSetState::Edit;
}

void ClientDataSet::Insert() {
    checkBrowseMode();
    beginEditBuffer(true);
    bufAppend_ = false;
    // The current record is the one the new row will precede in natural order; cursor and flags
    // are saved for Cancel and for placing the row.
    bufBefore_ = view_.empty() ? kNone : currentRec();
    savedCursor_ = cursor_;
    savedBof_ = bof_;
    savedEof_ = eof_;
    state_ = DataSetState::Insert;
    bof_ = eof_ = false;
}

void ClientDataSet::Append() {
    checkBrowseMode();
    beginEditBuffer(true);
    bufAppend_ = true;
    // The new row goes to the end of natural order and, with no index or filter, to the end of the
    // view.
    bufBefore_ = kNone;
    savedCursor_ = cursor_;
    savedBof_ = bof_;
    savedEof_ = eof_;
    state_ = DataSetState::Insert;
    bof_ = eof_ = false;
}

void ClientDataSet::Cancel() {
    checkActive();
    // Only an insert changed the cursor flags, so only it restores them; the buffer is left as it
    // is and reads go back to the record.
    if (state_ == DataSetState::Insert) {
        cursor_ = savedCursor_;
        bof_ = savedBof_;
        eof_ = savedEof_;
    }
    state_ = DataSetState::Browse;
    bufModified_ = false;
}

void ClientDataSet::Post() {
    checkActive();
    if (state_ == DataSetState::Edit) {
        state_ = DataSetState::Browse;
        // An edit that assigned nothing logs nothing.
        if (!bufModified_) return;
        bufModified_ = false;
        std::uint32_t id = currentRec();
        Rec& r = recs_[id];
        switch (r.status) {
        // The first edit of a loaded record opens a change that keeps the loaded row as original;
        // cur becomes null so reads now come from the change's values.
        case Unchanged:
            r.change = newChange(bufAssigned_, r.cur);
            r.status = Mod;
            r.cur = nullptr;
            break;
        default: {  // Ins, Mod: collect what was assigned
            std::vector<bool>& assigned = changes_[r.change].assigned;
            // Assigned flags accumulate across edits, so Delta sees every field assigned since the
            // load or the last merge.
            for (size_t i = 0; i < bufAssigned_.size(); ++i)
                if (bufAssigned_[i]) assigned[i] = true;
            break;
        }
        }
        // The swap moves the buffer into the log; the old log values land in buf_, which is
        // rebuilt before the next edit.
        changes_[r.change].values.swap(buf_);
        bof_ = eof_ = false;
        // With an index or filter the edited record may move or drop out of the view; otherwise it
        // stays at the cursor.
        if (!indexFields_.empty() || filtered_) placePosted(id, true, cursor_);
        return;
    }
    if (state_ != DataSetState::Insert) throw DataSetError("Dataset not in edit or insert mode");
    state_ = DataSetState::Browse;
    bufModified_ = false;
    // The new record takes the next id and has no stored row.
    std::uint32_t id = std::uint32_t(recs_.size());
    Rec rec;
    rec.change = newChange(bufAssigned_, nullptr);
    changes_[rec.change].values.swap(buf_);
    rec.status = Ins;
    recs_.push_back(rec);
    if (bufBefore_ == kNone) {
        order_.push_back(id);
        // While ranksIdentity_ holds, rank_ is left alone; otherwise the new record ranks one past
        // the record before it in natural order, e.g. 8 after a record ranked 7.
        if (!ranksIdentity_) {
            rank_.resize(recs_.size());
            rank_[id] = order_.size() > 1 ? rank_[order_[order_.size() - 2]] + 1 : 0;
        }
    } else {
        // An insert before a record shifts every rank after it, so all ranks are renumbered.
        auto it = std::find(order_.begin(), order_.end(), bufBefore_);
        order_.insert(it, id);
        renumberRanks();
    }
    bof_ = eof_ = false;
    if (!indexFields_.empty() || filtered_) {
        // savedCursor_ is where the cursor goes if the new row fails the filter.
        placePosted(id, false, savedCursor_);
        return;
    }
    // Without index or filter, Append and an insert into an empty view add at the end, while
    // Insert puts the row at the saved cursor, before the record that was current.
    int pos = (bufAppend_ || view_.empty()) ? int(view_.size()) : savedCursor_;
    view_.insert(view_.begin() + pos, id);
    cursor_ = pos;
}

void ClientDataSet::Delete() {
    checkActive();
    // Deleting an unposted insert discards it.
    if (state_ == DataSetState::Insert) { Cancel(); return; }
    if (state_ == DataSetState::Edit) Cancel();
    if (view_.empty()) throw DataSetError("Cannot perform this operation on an empty dataset");
    std::uint32_t id = currentRec();
    Rec& r = recs_[id];
    switch (r.status) {
    // A loaded record gets a change with no assigned fields; its row stays as both cur and
    // original.
    case Unchanged:
        r.change = newChange({}, r.cur);
        r.status = Del;
        break;
    // A modified record goes back to its loaded row and drops its edits; Delta reports that loaded
    // row as the old values.
    case Mod:
        r.status = Del;
        r.cur = changes_[r.change].original;
        Row().swap(changes_[r.change].values);
        break;
    // An inserted record leaves natural order and becomes Gone, which Delta and ChangeCount skip.
    case Ins:
        r.status = Gone;
        Row().swap(changes_[r.change].values);
        order_.erase(std::find(order_.begin(), order_.end(), id));
        break;
    default: break;
    }
    // The cursor keeps its position, now on the next record, or moves to the last with eof_ set
    // when the deleted record was last.
    view_.erase(view_.begin() + cursor_);
    bof_ = false;
    eof_ = false;
    if (view_.empty()) { cursor_ = 0; bof_ = eof_ = true; }
    else if (cursor_ >= int(view_.size())) { cursor_ = int(view_.size()) - 1; eof_ = true; }
}

UpdateStatus ClientDataSet::RecordUpdateStatus() const {
    // The pending insert reports Inserted; otherwise the current record's status decides.
    if (state_ == DataSetState::Insert) return UpdateStatus::Inserted;
    if (!Active() || view_.empty()) return UpdateStatus::Unmodified;
    switch (recs_[currentRec()].status) {
    case Ins: return UpdateStatus::Inserted;
    case Mod: return UpdateStatus::Modified;
    case Del: case Gone: return UpdateStatus::Deleted;
    default: return UpdateStatus::Unmodified;
    }
}

// ---------------------------------------------------------------------------------------------
// Change log

int ClientDataSet::ChangeCount() const {
    int n = 0;
    for (const Rec& r : recs_)
        if (r.status == Ins || r.status == Mod || r.status == Del) ++n;
    return n;
}

jw::Delta ClientDataSet::Delta(bool effectiveOnly) const {
    jw::Delta d;
    d.fields = fields_;
    // A modified row that changes nothing: each assigned field as it was loaded.
    auto unchanged = [&](const Change& c) {
        // Value equality counts Int32 and Int64 of the same number as equal, so assigning such a
        // value over the loaded one is no change.
        for (size_t i = 0; i < fields_.size(); ++i)
            if (c.assigned[i] && !(c.values[i] == ToValue(CellAt(c.original, fields_.size(), i)))) return false;
        return true;
    };
    std::vector<const Rec*> changed;
    for (const Rec& r : recs_) {
        if (r.status != Ins && r.status != Mod && r.status != Del) continue;
        // effectiveOnly drops such modifications; inserts and deletions always stay.
        if (effectiveOnly && r.status == Mod && unchanged(changes_[r.change])) continue;
        changed.push_back(&r);
    }
    // Rows come in the order their records first changed, seq being set when a change opens.
    std::sort(changed.begin(), changed.end(),
              [this](const Rec* a, const Rec* b) { return changes_[a->change].seq < changes_[b->change].seq; });
    d.rows.reserve(changed.size());
    for (const Rec* r : changed) {
        const Change& c = changes_[r->change];
        DeltaRow row;
        switch (r->status) {
        // Inserts have Null old values; deletions repeat the old values as new ones with nothing
        // assigned.
        case Ins:
            row.kind = DeltaRow::Inserted;
            row.oldValues.assign(fields_.size(), Value());
            row.newValues = c.values;
            row.assigned = c.assigned;
            break;
        case Mod:
            row.kind = DeltaRow::Modified;
            // Old values are the row as loaded, decoded from the kept original.
            row.oldValues = decode(c.original);
            row.newValues = c.values;
            row.assigned = c.assigned;
            break;
        default:
            row.kind = DeltaRow::Deleted;
            row.oldValues = decode(c.original);
            row.newValues = row.oldValues;
            row.assigned.assign(fields_.size(), false);
            break;
        }
        d.rows.push_back(std::move(row));
    }
    return d;
}

void ClientDataSet::MergeChangeLog() {
    // Makes the current state the new base: deleted and Gone records are dropped, the rest
    // renumbered in natural order and given stored rows, and the log emptied.
    checkBrowseMode();
    // The current record's id is remembered to find it again under its new id.
    std::uint32_t keep = view_.empty() ? kNone : currentRec();
    std::uint32_t newKeep = kNone;
    std::vector<Rec> recs;
    recs.reserve(order_.size());
    std::vector<std::uint32_t> order;
    order.reserve(order_.size());
    for (std::uint32_t id : order_) {
        const Rec& r = recs_[id];
        if (r.status == Del || r.status == Gone) continue;
        if (id == keep) newKeep = std::uint32_t(recs.size());
        Rec n;
        // Edited and inserted records are encoded anew; loaded ones keep their rows.
        n.cur = r.cur ? r.cur : store(changes_[r.change].values);
        order.push_back(std::uint32_t(recs.size()));
        recs.push_back(n);
    }
    recs_ = std::move(recs);
    order_ = std::move(order);
    ranksIdentity_ = true;
    rank_ = {};
    changes_ = {};
    nextSeq_ = 1;
    // Rows left behind by the merge may now be reclaimed.
    compactStore();
    bool wasBof = bof_, wasEof = eof_;
    // The cursor follows the same record, or stays at the same position if the filter now hides
    // it.
    rebuildView(newKeep, cursor_);
    // bof_ and eof_ survive only if the cursor is still at that end.
    bof_ = wasBof && cursor_ == 0;
    eof_ = view_.empty() || (wasEof && cursor_ == int(view_.size()) - 1);
}

void ClientDataSet::CancelUpdates() {
    // Restores the loaded state: inserts vanish, edits and deletions go back to their original
    // rows, and the cursor returns to the first record.
    checkActive();
    if (state_ != DataSetState::Browse) Cancel();
    std::vector<Rec> recs;
    recs.reserve(order_.size());
    std::vector<std::uint32_t> order;
    order.reserve(order_.size());
    for (std::uint32_t id : order_) {
        const Rec& r = recs_[id];
        if (r.status == Ins || r.status == Gone) continue;
        Rec n;
        n.cur = (r.status == Mod || r.status == Del) ? changes_[r.change].original : r.cur;
        order.push_back(std::uint32_t(recs.size()));
        recs.push_back(n);
    }
    recs_ = std::move(recs);
    order_ = std::move(order);
    ranksIdentity_ = true;
    rank_ = {};
    changes_ = {};
    nextSeq_ = 1;
    compactStore();
    rebuildView(kNone, 0);
    cursor_ = 0;
    bof_ = true;
    eof_ = view_.empty();
}

// ---------------------------------------------------------------------------------------------
// View: filter and index

void ClientDataSet::rebuildView(std::uint32_t keepRec, int fallbackPos) {
    // Drops deleted records and those the filter rejects, then sorts by the index. The cursor goes
    // to keepRec if it is still visible, else to fallbackPos clamped into range.
    view_.clear();
    view_.reserve(order_.size());
    for (std::uint32_t id : order_) {
        const Rec& r = recs_[id];
        if (r.status == Del || r.status == Gone) continue;
        if (filtered_ && !matchesFilter(r)) continue;
        view_.push_back(id);
    }
    if (!indexFields_.empty()) sortView();
    if (view_.empty()) { cursor_ = 0; return; }
    if (keepRec != kNone) {
        auto it = std::find(view_.begin(), view_.end(), keepRec);
        if (it != view_.end()) { cursor_ = int(it - view_.begin()); return; }
    }
    cursor_ = std::clamp(fallbackPos, 0, int(view_.size()) - 1);
}

namespace {

// How an index field's values sort when each row's key is read once: by a 64-bit image whose
// unsigned order is the comparison's order (numbers), or sixteen bytes at a time (texts).
enum class KeyClass { Ints, Numbers, Texts, Mixed };

KeyClass Widen(KeyClass have, KeyClass cell) {
    // Ints and Numbers together compare as Numbers; Texts met with any number kind give Mixed,
    // which the key sort cannot order.
    if (have == cell) return have;
    if ((have == KeyClass::Ints && cell == KeyClass::Numbers) || (have == KeyClass::Numbers && cell == KeyClass::Ints))
        return KeyClass::Numbers;
    return KeyClass::Mixed;
}

std::uint64_t DoubleImage(double d) {
    if (d == 0) d = 0;   // -0 equals 0
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return (u & (std::uint64_t(1) << 63)) ? ~u : (u | (std::uint64_t(1) << 63));
}

// Bytes [16*chunk, 16*chunk+16) of a text as two big-endian words, zero-padded, and how many of
// them the text has (17: more follow). Texts compare byte-wise, so (hi, lo, count) order is their
// order. Sixteen bytes a pass: most names differ within them, so few rows need another pass.
std::uint64_t TextImage(std::string_view s, size_t chunk, std::uint64_t& lo, std::uint32_t& count) {
    // Example: a 20-byte text gives count 17 in chunk 0 and count 4 in chunk 1; "ab" and "ab\0"
    // tie on the words, but counts 2 and 3 separate them.
    const size_t from = chunk * 16;
    const size_t left = s.size() > from ? s.size() - from : 0;
    count = std::uint32_t(std::min<size_t>(left, 17));
    const size_t n = std::min<size_t>(left, 16);
    std::uint64_t hi = 0;
    lo = 0;
    for (size_t i = 0; i < 8; ++i) hi = (hi << 8) | (i < n ? std::uint8_t(s[from + i]) : 0u);
    for (size_t i = 8; i < 16; ++i) lo = (lo << 8) | (i < n ? std::uint8_t(s[from + i]) : 0u);
    return hi;
}

// Appends a text's sort key: each code point as one token whose bytes order as the code points do
// (Thai letters one byte each, where UTF-8 takes three), so that keys compare byte-wise as the
// texts do. False, with nothing useful appended, for a text that is no well-formed UTF-8 (whose
// bytes are then the key).
bool AppendTextKey(std::string_view s, std::string& out) {
    // Tokens: code points up to U+007E as one byte, U+007F to U+0DFF as 0x7F and two bytes, U+0E00
    // to U+0E7E as one byte 0x80 to 0xFE, and the rest as 0xFF and three bytes. The leading bytes
    // 0x7F, 0x80 to 0xFE and 0xFF keep the ranges in order. Example: "é" (U+00E9) gives 7F 00 E9.
    for (size_t i = 0; i < s.size();) {
        const std::uint8_t c = std::uint8_t(s[i]);
        std::uint32_t cp;
        size_t len;
        // Lead bytes 0xC0 and 0xC1, continuation bytes and bytes past 0xF4 cannot start a code
        // point.
        if (c < 0x80) { cp = c; len = 1; }
        else if (c >= 0xC2 && c <= 0xDF) { cp = c & 0x1Fu; len = 2; }
        else if (c >= 0xE0 && c <= 0xEF) { cp = c & 0x0Fu; len = 3; }
        else if (c >= 0xF0 && c <= 0xF4) { cp = c & 0x07u; len = 4; }
        else return false;
        // A sequence cut off by the end of the text is refused.
        if (i + len > s.size()) return false;
        for (size_t t = 1; t < len; ++t) {
            const std::uint8_t cc = std::uint8_t(s[i + t]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
        if (cp <= 0x7E) {
            out.push_back(char(cp));
        } else if (cp < 0x0E00) {
            out.push_back('\x7F');
            out.push_back(char(cp >> 8));
            out.push_back(char(cp & 0xFF));
        } else if (cp <= 0x0E7E) {
            out.push_back(char(0x80 + (cp - 0x0E00)));
        } else {
            out.push_back('\xFF');
            out.push_back(char(cp >> 16));
            out.push_back(char((cp >> 8) & 0xFF));
            out.push_back(char(cp & 0xFF));
        }
    }
    return true;
}

// Ordered by key, key2, aux, then pos; a Null has key 0 and aux 0, so it sorts before any value,
// even one whose key is also 0.
struct SortEntry {
    std::uint64_t key;
    std::uint64_t key2;  // texts: the chunk's second eight bytes; else 0
    std::uint32_t aux;   // 0: Null (first); else 1 + bytes in this chunk for texts, 1 for numbers
    std::uint32_t pos;   // position in natural order: ties keep it
    bool operator<(const SortEntry& o) const {
        if (key != o.key) return key < o.key;
        if (key2 != o.key2) return key2 < o.key2;
        if (aux != o.aux) return aux < o.aux;
        return pos < o.pos;
    }
};

}  // namespace

// Sorts view_ (in natural order on entry) by the index fields, equal keys in natural order.
void ClientDataSet::sortView() {
    // The key sort is tried first and returns false for fields whose kinds its images cannot
    // order, which then fall to this comparison sort; a view of fewer than two records needs no
    // sorting.
    if (view_.size() < 2 || sortViewByKeys()) return;
    // Fields holding values of different kinds: the comparison itself, on keys read once.
    size_t k = indexFields_.size();
    // Each record's index cells are read once into a flat array, k per record, and positions are
    // sorted; the cells' text views point into the store or the log, which the sort leaves alone.
    std::vector<Cell> keys(view_.size() * k);
    for (size_t i = 0; i < view_.size(); ++i)
        for (size_t j = 0; j < k; ++j) keys[i * k + j] = recCell(recs_[view_[i]], size_t(indexFields_[j]));
    std::vector<std::uint32_t> pos(view_.size());
    for (size_t i = 0; i < pos.size(); ++i) pos[i] = std::uint32_t(i);
    // stable_sort keeps records of equal keys in their natural-order positions.
    std::stable_sort(pos.begin(), pos.end(), [&](std::uint32_t a, std::uint32_t b) {
        for (size_t j = 0; j < k; ++j) {
            int c = CompareCells(keys[a * k + j], keys[b * k + j]);
            if (c) return c < 0;
        }
        return false;
    });
    std::vector<std::uint32_t> sorted(view_.size());
    for (size_t i = 0; i < pos.size(); ++i) sorted[i] = view_[pos[i]];
    view_ = std::move(sorted);
}

// Each row's key is computed once per field and index build, into flat arrays; the rows are then
// sorted by integer images, a text sixteen key bytes at a time, and rows whose keys tie are sorted
// again by the next sixteen bytes or the next field. False when a field mixes kinds whose order the
// images cannot give.
bool ClientDataSet::sortViewByKeys() {
    // Gives up before touching view_, so a false return leaves it as it was for sortView.
    const size_t k = indexFields_.size();
    const size_t n = view_.size();
    // Per-field keys by row position in view_: isNull, and either image for numbers or the arena
    // slice from start[i] to start[i + 1] for texts.
    struct FieldKeys {
        KeyClass cls = KeyClass::Ints;
        std::vector<std::uint8_t> isNull;
        std::vector<std::uint64_t> image;   // numbers
        std::string arena;                  // texts: their keys one after the other
        std::vector<size_t> start;          // texts: where each row's key starts (n + 1 entries)
    };
    std::vector<FieldKeys> keys(k);
    for (size_t j = 0; j < k; ++j) {
        FieldKeys& f = keys[j];
        f.isNull.assign(n, 0);
        bool any = false, bigInts = false, utf8 = true;
        std::vector<std::int64_t> ints;
        std::vector<double> reals;
        std::vector<std::uint8_t> isInt;
        for (size_t i = 0; i < n; ++i) {
            Cell c = recCell(recs_[view_[i]], size_t(indexFields_[j]));
            if (c.kind == kNull) {
                f.isNull[i] = 1;
                continue;
            }
            KeyClass here;
            if (IsIntCell(c)) here = KeyClass::Ints;
            else if (c.kind == kText || c.kind == kBytes) here = KeyClass::Texts;
            else if (IsNumberLike(c) && !std::isnan(NumberOf(c))) here = KeyClass::Numbers;
            else return false;
            f.cls = any ? Widen(f.cls, here) : here;
            if (f.cls == KeyClass::Mixed) return false;
            any = true;
            if (here == KeyClass::Texts) {
                if (f.start.empty()) {
                    f.start.assign(n + 1, 0);
                    f.arena.reserve(n * 16);
                }
                f.start[i] = f.arena.size();
                // Once a text proves not to be UTF-8, later texts are appended raw and the whole
                // arena is rebuilt raw below, so one field never mixes the two key forms.
                if (utf8) utf8 = AppendTextKey(c.s, f.arena);
                if (!utf8) f.arena.append(c.s);   // raw bytes from here; redone below
                f.start[i + 1] = f.arena.size();
            } else {
                if (ints.empty()) {
                    ints.assign(n, 0);
                    reals.assign(n, 0);
                    isInt.assign(n, 0);
                }
                if (IsIntCell(c)) {
                    ints[i] = c.i;
                    isInt[i] = 1;
                    // Doubles hold integers exactly only up to 2^53, so larger ints cannot share
                    // exact images with reals.
                    bigInts = bigInts || c.i > (std::int64_t(1) << 53) || c.i < -(std::int64_t(1) << 53);
                } else {
                    reals[i] = NumberOf(c);
                }
            }
        }
        if (f.cls == KeyClass::Texts) {
            // Nulls leave their key empty; a start must still follow the one before.
            for (size_t i = 1; i <= n; ++i) f.start[i] = std::max(f.start[i], f.start[i - 1]);
            if (!utf8) {   // texts that are no well-formed UTF-8 sort by their bytes as they are
                f.arena.clear();
                for (size_t i = 0; i < n; ++i) {
                    f.start[i] = f.arena.size();
                    if (!f.isNull[i]) f.arena.append(recCell(recs_[view_[i]], size_t(indexFields_[j])).s);
                }
                f.start[n] = f.arena.size();
            }
        } else if (!ints.empty()) {
            if (f.cls == KeyClass::Numbers && bigInts) return false;   // exact only among ints
            f.image.resize(n);
            for (size_t i = 0; i < n; ++i)
                f.image[i] = f.cls == KeyClass::Ints ? std::uint64_t(ints[i]) ^ (std::uint64_t(1) << 63)
                                                     : DoubleImage(isInt[i] ? double(ints[i]) : reals[i]);
        }
    }

    std::vector<SortEntry> e(n);
    for (size_t i = 0; i < n; ++i) e[i].pos = std::uint32_t(i);
    // Loads the keys of entries b to end for field j and text chunk `chunk`; entries are already
    // permuted, so each row is found through pos.
    auto fill = [&](size_t b, size_t end, size_t j, size_t chunk) {
        const FieldKeys& f = keys[j];
        for (size_t i = b; i < end; ++i) {
            SortEntry& x = e[i];
            x.key2 = 0;
            if (f.isNull[x.pos]) { x.key = 0; x.aux = 0; continue; }
            if (f.cls != KeyClass::Texts) { x.key = f.image[x.pos]; x.aux = 1; continue; }
            std::uint32_t count = 0;
            x.key = TextImage(std::string_view(f.arena).substr(f.start[x.pos], f.start[x.pos + 1] - f.start[x.pos]),
                              chunk, x.key2, count);
            x.aux = 1 + count;
        }
    };
    struct Range { size_t b, e, field, chunk; };
    // A stack of ranges still to sort, starting with every entry under field 0 from the first
    // chunk.
    std::vector<Range> work{{0, n, 0, 0}};
    while (!work.empty()) {
        Range r = work.back();
        work.pop_back();
        fill(r.b, r.e, r.field, r.chunk);
        std::sort(e.begin() + std::ptrdiff_t(r.b), e.begin() + std::ptrdiff_t(r.e));
        for (size_t i = r.b; i < r.e;) {
            size_t j = i + 1;
            while (j < r.e && e[j].key == e[i].key && e[j].key2 == e[i].key2 && e[j].aux == e[i].aux) ++j;
            if (j - i > 1) {
                // Texts tied with count 17 (aux 18) continue past this chunk and are sorted again
                // by their next sixteen bytes; other ties move on to the next field. Ties after
                // the last field stay in natural order, as pos ends the comparison.
                if (keys[r.field].cls == KeyClass::Texts && e[i].aux == 18) work.push_back({i, j, r.field, r.chunk + 1});
                else if (r.field + 1 < k) work.push_back({i, j, r.field + 1, 0});
            }
            i = j;
        }
    }
    // e[i].pos is a position in the unsorted view, so the view is copied before being rewritten.
    const std::vector<std::uint32_t> natural = view_;
    for (size_t i = 0; i < n; ++i) view_[i] = natural[e[i].pos];
    return true;
}

// Order of two records in the view: by the index fields, then in natural order.
int ClientDataSet::compareForView(std::uint32_t a, std::uint32_t b) const {
    // Used by the binary searches of placePosted; ties on every index field fall to rankOf, so
    // with no index fields the order is natural order alone.
    for (int f : indexFields_) {
        int c = CompareCells(recCell(recs_[a], size_t(f)), recCell(recs_[b], size_t(f)));
        if (c) return c;
    }
    std::uint32_t x = rankOf(a), y = rankOf(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// A posted row takes its place in the view by binary search (or leaves it when the filter no
// longer passes it); no other row moves. `wasVisible`: the row is at the cursor (an edit).
void ClientDataSet::placePosted(std::uint32_t id, bool wasVisible, int fallbackPos) {
    // less is true for records that sort before the posted one.
    auto less = [&](std::uint32_t other) { return compareForView(other, id) < 0; };
    if (wasVisible && (!filtered_ || matchesFilter(recs_[id]))) {
        // An edited row moves only as far as its new key takes it; mostly it stays.
        const auto at = view_.begin() + cursor_;
        // The rest of view_ is still sorted, so only a neighbour out of order means a move; binary
        // search finds the new place on that side and rotate shifts the records between by one.
        // Example: keys 1, 3, 5, 7 with 5 edited to 2: 3 is greater, the search over 1 and 3 stops
        // at index 1, and the view becomes 1, 2, 3, 7 with cursor 1.
        if (at != view_.begin() && compareForView(*(at - 1), id) > 0) {
            auto to = std::partition_point(view_.begin(), at, less);
            std::rotate(to, at, at + 1);
            cursor_ = int(to - view_.begin());
        } else if (at + 1 != view_.end() && compareForView(id, *(at + 1)) > 0) {
            auto to = std::partition_point(at + 1, view_.end(), less);
            std::rotate(at, at + 1, to);
            cursor_ = int(to - view_.begin()) - 1;
        }
        return;
    }
    // An edited record the filter now rejects leaves the view.
    if (wasVisible) view_.erase(view_.begin() + cursor_);
    // A rejected record stays out, and the cursor goes to fallbackPos clamped into the view; for
    // an edit that lands on the record after it.
    if (filtered_ && !matchesFilter(recs_[id])) {
        if (view_.empty()) { cursor_ = 0; bof_ = eof_ = true; return; }
        cursor_ = std::clamp(fallbackPos, 0, int(view_.size()) - 1);
        return;
    }
    // Otherwise the record is placed by binary search and becomes current; with no index fields
    // that is its natural-order place.
    auto it = std::partition_point(view_.begin(), view_.end(), less);
    cursor_ = int(it - view_.begin());
    view_.insert(it, id);
}

void ClientDataSet::renumberRanks() {
    // Each record's rank becomes its position in natural order; records outside order_ rank 0.
    rank_.assign(recs_.size(), 0);
    for (size_t i = 0; i < order_.size(); ++i) rank_[order_[i]] = std::uint32_t(i);
    ranksIdentity_ = false;
}

void ClientDataSet::resolveIndex() {
    // Names are separated by ';', trimmed, with blanks skipped; an unknown name throws before
    // indexFields_ changes.
    std::vector<int> idx;
    for (const std::string& part : SplitString(indexNames_, ';')) {
        std::string name = Trim(part);
        if (name.empty()) continue;
        int i = FieldIndex(name);
        if (i < 0) throw DataSetError("Field '" + name + "' not found");
        idx.push_back(i);
    }
    indexFields_ = std::move(idx);
}

void ClientDataSet::SetIndexFieldNames(std::string names) {
    // While closed the names are only kept and resolved on the next load; when open, an unknown
    // name restores the old names and leaves the view as it was, and the current record stays
    // current where it is still visible.
    if (!Active()) { indexNames_ = std::move(names); indexFields_.clear(); return; }
    checkBrowseMode();
    std::string old = std::move(indexNames_);
    indexNames_ = std::move(names);
    try {
        resolveIndex();
    } catch (...) {
        indexNames_ = std::move(old);
        throw;
    }
    rebuildView(view_.empty() ? kNone : currentRec(), cursor_);
}

void ClientDataSet::SetFilter(std::string text) {
    // While closed or unfiltered the text is only kept, to compile once the filter is on; when
    // active, bad text throws after the old text is compiled again, since compileFilter empties
    // filter_ first.
    if (!Active() || !filtered_) { filterText_ = std::move(text); filterCompiled_ = false; return; }
    checkBrowseMode();
    std::string old = std::move(filterText_);
    filterText_ = std::move(text);
    try {
        compileFilter();
    } catch (...) {
        filterText_ = std::move(old);
        compileFilter();
        throw;
    }
    rebuildView(kNone, 0);
    // A changed filter returns the cursor to the first record.
    First();
}

void ClientDataSet::SetFiltered(bool on) {
    if (!Active()) { filtered_ = on; return; }
    checkBrowseMode();
    // A compile error throws before filtered_ changes.
    if (on && !filterCompiled_) compileFilter();
    filtered_ = on;
    rebuildView(kNone, 0);
    First();
}

// Filter text: tokens, then a recursive-descent parse into postfix steps.
namespace {

struct Token {
    // text holds a name, an unquoted literal, a number's characters or an operator.
    enum Kind { End, Name, Str, Num, Op, LParen, RParen, And, Or, Not, Is, Null } kind = End;
    std::string text;
};

// Splits filter text into tokens on demand; every error raises DataSetError with the filter-format
// message.
class FilterLexer {
public:
    explicit FilterLexer(std::string_view s) : s_(s) {}
    Token next() {
        while (i_ < s_.size() && std::uint8_t(s_[i_]) <= ' ') ++i_;
        Token t;
        if (i_ >= s_.size()) return t;
        char c = s_[i_];
        if (c == '(') { ++i_; t.kind = Token::LParen; return t; }
        if (c == ')') { ++i_; t.kind = Token::RParen; return t; }
        // A doubled quote inside quoted text stands for one: 'it''s' reads as it's.
        if (c == '\'') {
            ++i_;
            for (;;) {
                if (i_ >= s_.size()) fail("unterminated text");
                if (s_[i_] == '\'') {
                    if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') { t.text += '\''; i_ += 2; continue; }
                    ++i_;
                    break;
                }
                t.text += s_[i_++];
            }
            t.kind = Token::Str;
            return t;
        }
        // Bracketed names may hold spaces and any character but ']'.
        if (c == '[') {
            size_t e = s_.find(']', i_);
            if (e == std::string_view::npos) fail("missing ]");
            t.kind = Token::Name;
            t.text = std::string(s_.substr(i_ + 1, e - i_ - 1));
            i_ = e + 1;
            return t;
        }
        if (c == '=' || c == '<' || c == '>' || c == '!') {
            t.kind = Token::Op;
            t.text = c;
            ++i_;
            // A following '=' joins any operator character, and '>' joins '<', so "==" and "!="
            // lex too; opCode later refuses "==".
            if (i_ < s_.size() && (s_[i_] == '=' || (c == '<' && s_[i_] == '>'))) t.text += s_[i_++];
            if (t.text == "!") fail("unexpected !");
            return t;
        }
        // A sign counts as part of a number only before a digit or '.', so "-5" and "+.5" are
        // numbers; a number may carry an exponent with its own sign, as in 1.5e-3.
        bool numStart = (c >= '0' && c <= '9') || c == '.' ||
                        ((c == '-' || c == '+') && i_ + 1 < s_.size() && ((s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') || s_[i_ + 1] == '.'));
        if (numStart) {
            size_t b = i_++;
            while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E' ||
                                      ((s_[i_] == '-' || s_[i_] == '+') && (s_[i_ - 1] == 'e' || s_[i_ - 1] == 'E'))))
                ++i_;
            t.kind = Token::Num;
            t.text = std::string(s_.substr(b, i_ - b));
            return t;
        }
        // Names start with a letter, '_' or any byte from 0x80 up, then may contain digits; AND,
        // OR, NOT, IS and NULL are keywords in any case.
        if (IsNameChar(c)) {
            size_t b = i_;
            while (i_ < s_.size() && (IsNameChar(s_[i_]) || (s_[i_] >= '0' && s_[i_] <= '9'))) ++i_;
            t.text = std::string(s_.substr(b, i_ - b));
            if (SameText(t.text, "and")) t.kind = Token::And;
            else if (SameText(t.text, "or")) t.kind = Token::Or;
            else if (SameText(t.text, "not")) t.kind = Token::Not;
            else if (SameText(t.text, "is")) t.kind = Token::Is;
            else if (SameText(t.text, "null")) t.kind = Token::Null;
            else t.kind = Token::Name;
            return t;
        }
        fail(std::string("unexpected character '") + c + "'");
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw DataSetError("Filter expression incorrectly formatted: " + what);
    }

private:
    static bool IsNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || std::uint8_t(c) >= 0x80;
    }
    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

// Parses the filter into postfix steps in out, NOT binding tighter than AND and AND tighter than
// OR. Example: A = 1 or not B is null and C > 2 gives A=1, B IsNull, Not, C>2, And, Or.
struct ClientDataSet::FilterParser {
    ClientDataSet& ds;
    FilterLexer lex;
    Token tok;
    std::vector<FilterNode> out;

    void advance() { tok = lex.next(); }
    void expr() {
        andExpr();
        while (tok.kind == Token::Or) { advance(); andExpr(); out.push_back({FilterNode::Or, 0, -1, {}}); }
    }
    void andExpr() {
        unary();
        while (tok.kind == Token::And) { advance(); unary(); out.push_back({FilterNode::And, 0, -1, {}}); }
    }
    void unary() {
        if (tok.kind == Token::Not) { advance(); unary(); out.push_back({FilterNode::Not, 0, -1, {}}); return; }
        if (tok.kind == Token::LParen) {
            advance();
            expr();
            // A parenthesised expression adds no step of its own.
            if (tok.kind != Token::RParen) lex.fail("missing )");
            advance();
            return;
        }
        comparison();
    }
    int fieldOf(const Token& t) {
        int f = ds.FieldIndex(t.text);
        if (f < 0) throw DataSetError("Field '" + t.text + "' not found");
        return f;
    }
    static int opCode(const std::string& op) {
        if (op == "=") return 0;
        if (op == "<>" || op == "!=") return 1;
        if (op == "<") return 2;
        if (op == ">") return 3;
        if (op == "<=") return 4;
        if (op == ">=") return 5;
        return -1;
    }
    void comparison() {
        Token left = tok;
        advance();
        // Field IS [NOT] NULL becomes one IsNull or NotNull step.
        if (left.kind == Token::Name && tok.kind == Token::Is) {
            advance();
            bool negate = false;
            if (tok.kind == Token::Not) { negate = true; advance(); }
            if (tok.kind != Token::Null) lex.fail("NULL expected after IS");
            advance();
            out.push_back({negate ? FilterNode::NotNull : FilterNode::IsNull, 0, fieldOf(left), {}});
            return;
        }
        if (tok.kind != Token::Op) lex.fail("comparison expected");
        int op = opCode(tok.text);
        if (op < 0) lex.fail("unknown operator " + tok.text);
        advance();
        Token right = tok;
        advance();
        // A literal on the left is swapped to the right and the operator mirrored by flip, so 5 <
        // Qty becomes Qty > 5.
        if (left.kind != Token::Name) {
            std::swap(left, right);
            static const int flip[] = {0, 1, 3, 2, 5, 4};
            op = flip[op];
        }
        if (left.kind != Token::Name) lex.fail("field name expected");
        int f = fieldOf(left);
        // = NULL and <> NULL act as IS NULL and IS NOT NULL; ordering against NULL is refused.
        if (right.kind == Token::Null) {
            if (op == 0) { out.push_back({FilterNode::IsNull, 0, f, {}}); return; }
            if (op == 1) { out.push_back({FilterNode::NotNull, 0, f, {}}); return; }
            lex.fail("NULL compared with an order operator");
        }
        if (right.kind != Token::Str && right.kind != Token::Num) lex.fail("value expected");
        FilterNode n{FilterNode::Compare, std::uint8_t(op), f, {}};
        const FieldDef& def = ds.fields_[size_t(f)];
        // Number literals on number or boolean fields become Int64 when they parse as integers,
        // else Double.
        if (right.kind == Token::Num && (IsNumType(def.type) || def.type == FieldType::Boolean)) {
            std::int64_t i;
            double d;
            if (TryStrToInt(right.text, i)) n.literal = Value(i);
            else if (TryStrToFloat(right.text, d)) n.literal = Value(d);
            else lex.fail("bad number " + right.text);
        } else {
            // Other literals are converted uncut to the field's kind, so a quoted date compares as
            // a date on a date field; text that does not convert raises ConvertError.
            n.literal = Coerce(def, Value(right.text), false);
        }
        out.push_back(std::move(n));
    }
};

void ClientDataSet::compileFilter() {
    filter_.clear();
    filterCompiled_ = true;
    // Empty or blank text compiles to no steps, which matches every record.
    if (Trim(filterText_).empty()) return;
    FilterParser p{*this, FilterLexer(filterText_), {}, {}};
    p.advance();
    p.expr();
    // Text left after a complete expression is an error.
    if (p.tok.kind != Token::End) p.lex.fail("unexpected text after the expression");
    filter_ = std::move(p.out);
}

bool ClientDataSet::matchesFilter(const Rec& r) const {
    // Runs the postfix steps on a stack of up to 64 results: tests push, Not flips the top, And
    // and Or combine the top two.
    if (filter_.empty()) return true;
    bool stack[64];
    int sp = 0;
    for (const FilterNode& n : filter_) {
        bool v = false;
        switch (n.op) {
        case FilterNode::Compare: {
            Cell x = recCell(r, size_t(n.field));
            // Null on either side makes every comparison false, so Field <> 5 does not match a
            // Null field.
            if (x.kind == kNull || n.literal.isNull()) { v = false; break; }
            int c = CompareCells(x, CellOf(n.literal));
            switch (n.cmp) {
            case 0: v = c == 0; break;
            case 1: v = c != 0; break;
            case 2: v = c < 0; break;
            case 3: v = c > 0; break;
            case 4: v = c <= 0; break;
            default: v = c >= 0; break;
            }
            break;
        }
        case FilterNode::IsNull: v = recCell(r, size_t(n.field)).kind == kNull; break;
        case FilterNode::NotNull: v = recCell(r, size_t(n.field)).kind != kNull; break;
        case FilterNode::Not: stack[sp - 1] = !stack[sp - 1]; continue;
        case FilterNode::And: --sp; stack[sp - 1] = stack[sp - 1] && stack[sp]; continue;
        case FilterNode::Or: --sp; stack[sp - 1] = stack[sp - 1] || stack[sp]; continue;
        }
        if (sp == 64) throw DataSetError("Filter expression too complex");
        stack[sp++] = v;
    }
    return sp > 0 && stack[sp - 1];
}

// ---------------------------------------------------------------------------------------------
// Search

bool ClientDataSet::FindKey(const std::vector<Value>& values) {
    // Binary search on the view, which the index keeps sorted: the values are converted uncut to
    // the kinds of the leading index fields, and fewer values than index fields match on a prefix
    // of the index.
    checkBrowseMode();
    if (indexFields_.empty()) throw DataSetError("No index currently active");
    if (values.empty() || values.size() > indexFields_.size())
        throw DataSetError("FindKey: " + IntToStr(std::int64_t(values.size())) + " values for " +
                           IntToStr(std::int64_t(indexFields_.size())) + " index fields");
    std::vector<Value> key;
    key.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        key.push_back(Coerce(fields_[size_t(indexFields_[i])], values[i], false));
    Cell few[8];   // keys are short: no allocation for them
    std::vector<Cell> many(key.size() > 8 ? key.size() : 0);
    Cell* keyCells = many.empty() ? few : many.data();
    for (size_t i = 0; i < key.size(); ++i) keyCells[i] = CellOf(key[i]);
    auto cmpKey = [&](std::uint32_t id) {
        const Rec& row = recs_[id];
        for (size_t i = 0; i < key.size(); ++i) {
            int c = CompareCells(recCell(row, size_t(indexFields_[i])), keyCells[i]);
            if (c) return c;
        }
        return 0;
    };
    // partition_point gives the first record not below the key, so among equal keys the earliest
    // in view order becomes current.
    auto it = std::partition_point(view_.begin(), view_.end(), [&](std::uint32_t id) { return cmpKey(id) < 0; });
    if (it == view_.end() || cmpKey(*it) != 0) return false;
    cursor_ = int(it - view_.begin());
    bof_ = eof_ = false;
    return true;
}

bool ClientDataSet::Locate(std::string_view fieldNames, const std::vector<Value>& values, LocateOptions options) {
    // Scans the view from the start for the first record whose named fields equal the values; no
    // index is needed.
    checkBrowseMode();
    std::vector<int> fields;
    for (const std::string& part : SplitString(fieldNames, ';')) {
        std::string name = Trim(part);
        if (name.empty()) continue;
        int i = FieldIndex(name);
        if (i < 0) throw DataSetError("Field '" + name + "' not found");
        fields.push_back(i);
    }
    if (fields.empty() || fields.size() != values.size())
        throw DataSetError("Locate: " + IntToStr(std::int64_t(values.size())) + " values for " +
                           IntToStr(std::int64_t(fields.size())) + " fields");
    std::vector<Value> key;
    key.reserve(values.size());
    // Values are converted uncut to the fields' kinds, so a number given for a text field compares
    // as its text.
    for (size_t i = 0; i < values.size(); ++i) key.push_back(Coerce(fields_[size_t(fields[i])], values[i], false));
    std::vector<Cell> keyCells;
    keyCells.reserve(key.size());
    for (const Value& v : key) keyCells.push_back(CellOf(v));
    std::string scratchA, scratchB;
    for (size_t pos = 0; pos < view_.size(); ++pos) {
        const Rec& row = recs_[view_[pos]];
        bool match = true;
        for (size_t i = 0; i < fields.size() && match; ++i) {
            Cell v = recCell(row, size_t(fields[i]));
            const Cell& k = keyCells[i];
            // Null matches only Null.
            if (k.kind == kNull || v.kind == kNull) { match = k.kind == kNull && v.kind == kNull; continue; }
            // partialKey matches a text field on its start, so 'Ab' finds "Abbott";
            // caseInsensitive folds ASCII case in both kinds of match.
            if (options.partialKey && IsTextType(fields_[size_t(fields[i])].type)) {
                std::string_view a = TextOf(v, scratchA), b = TextOf(k, scratchB);
                match = a.size() >= b.size() && CompareText(a.substr(0, b.size()), b, options.caseInsensitive) == 0;
            } else {
                match = CompareCells(v, k, options.caseInsensitive) == 0;
            }
        }
        if (match) {
            cursor_ = int(pos);
            bof_ = eof_ = false;
            return true;
        }
    }
    return false;
}

}  // namespace jw

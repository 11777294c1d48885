#include "platform/data/clientdataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/core/format_settings.h"
#include "platform/core/strings.h"

namespace jw {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

const Value& NullValue() {
    static const Value null;
    return null;
}

bool IsIntType(FieldType t) {
    return t == FieldType::SmallInt || t == FieldType::Integer || t == FieldType::LargeInt;
}
bool IsNumType(FieldType t) { return IsIntType(t) || t == FieldType::Float || t == FieldType::Decimal; }
bool IsDateType(FieldType t) { return t == FieldType::Date || t == FieldType::Time || t == FieldType::DateTime; }
bool IsTextType(FieldType t) { return t == FieldType::String || t == FieldType::Memo || t == FieldType::Blob; }

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) { return SameText(a, b); }

unsigned NameSlot(std::string_view name) {
    std::uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ std::uint8_t(Fold(c))) * 16777619u;
    return (h ^ (h >> 7)) & 63u;
}

// Cut a UTF-8 text to `size` code points.
void CutToSize(std::string& s, int size) {
    if (size <= 0 || s.size() <= size_t(size)) return;
    int count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((std::uint8_t(s[i]) & 0xC0) != 0x80) {
            if (count == size) { s.resize(i); return; }
            ++count;
        }
    }
}

bool IsZeroDateText(std::string_view s) { return s.size() >= 10 && s.substr(0, 10) == "0000-00-00"; }

Value IntValue(std::int64_t v) {
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
        return Value(int(v));
    return Value(v);
}

std::string ShortestDouble(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (r.ec != std::errc()) r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Canonical decimal text of a number written with '.' or the format's separator; false if not one.
bool DecimalFromText(std::string_view text, std::string& out) {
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
    if (i != s.size()) {
        double d;  // exponent forms and the like
        if (!TryStrToFloat(s, d) || !std::isfinite(d)) return false;
        out = ShortestDouble(d);
        return true;
    }
    if (!digits) return false;
    size_t nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    bool zero = intPart == "0" && frac.find_first_not_of('0') == std::string::npos;
    out = (neg && !zero) ? "-" : "";
    out += intPart;
    if (!frac.empty()) { out += '.'; out += frac; }
    return true;
}

[[noreturn]] void NotValid(std::string_view s, const char* what) {
    throw ConvertError("'" + std::string(s) + "' is not a valid " + what);
}

Value FromText(const FieldDef& f, std::string_view s, bool cut) {
    switch (f.type) {
    case FieldType::String: {
        std::string t(s);
        if (cut) CutToSize(t, f.size);
        return Value(std::move(t));
    }
    case FieldType::Memo: return Value(s);
    case FieldType::Blob: return Value(Bytes{std::string(s)});
    case FieldType::SmallInt: case FieldType::Integer: case FieldType::LargeInt: {
        if (s.empty()) return Value();
        std::int64_t v;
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
        if (!DecimalFromText(s, t)) NotValid(s, "floating point value");
        return Value(Decimal{std::move(t)});
    }
    case FieldType::Date: case FieldType::Time: case FieldType::DateTime: {
        if (s.empty() || IsZeroDateText(s)) return Value();
        DateTime dt;
        bool ok = f.type == FieldType::Time ? TryStrToTime(s, dt) : TryStrToDateTime(s, dt);
        if (!ok && !TryParseIsoDateTime(s, dt)) {
            if (f.type == FieldType::Time) NotValid(s, "time");
            NotValid(s, f.type == FieldType::Date ? "date" : "date and time");
        }
        if (f.type == FieldType::Date) dt = DateOf(dt);
        if (f.type == FieldType::Time) dt = TimeOf(dt);
        return Value(dt);
    }
    case FieldType::Boolean: {
        if (s.empty()) return Value();
        std::string t = Trim(s);
        if (SameText(t, "true") || t == "1") return Value(true);
        if (SameText(t, "false") || t == "0") return Value(false);
        NotValid(s, "boolean value");
    }
    }
    return Value(s);
}

Value FromInt(const FieldDef& f, std::int64_t v, bool cut) {
    switch (f.type) {
    case FieldType::SmallInt: case FieldType::Integer: case FieldType::LargeInt: return IntValue(v);
    case FieldType::Float: return Value(double(v));
    case FieldType::Decimal: return Value(Decimal{IntToStr(v)});
    case FieldType::Date: case FieldType::DateTime: return Value(DateTime(double(v)));
    case FieldType::Time: return Value(DateTime(0.0));
    case FieldType::Boolean: return Value(v != 0);
    default: return FromText(f, IntToStr(v), cut);
    }
}

Value FromFloat(const FieldDef& f, double v, bool cut) {
    switch (f.type) {
    case FieldType::SmallInt: case FieldType::Integer: case FieldType::LargeInt:
        return IntValue(Value(v).asInt());   // rounds half to even, as the platform does
    case FieldType::Float: return Value(v);
    case FieldType::Decimal:
        if (!std::isfinite(v)) throw ConvertError("Invalid floating point operation");
        return Value(Decimal{ShortestDouble(v)});
    case FieldType::Date: return Value(DateOf(DateTime(v)));
    case FieldType::Time: return Value(TimeOf(DateTime(v)));
    case FieldType::DateTime: return Value(DateTime(v));
    case FieldType::Boolean: return Value(v != 0.0);
    default: return FromText(f, FloatToStr(v), cut);
    }
}

Value FromDateTime(const FieldDef& f, DateTime v, bool cut) {
    switch (f.type) {
    case FieldType::Date: return Value(DateOf(v));
    case FieldType::Time: return Value(TimeOf(v));
    case FieldType::DateTime: return Value(v);
    case FieldType::String: case FieldType::Memo: case FieldType::Blob:
        return FromText(f, DateTimeToStr(v), cut);
    default: return FromFloat(f, v.value, cut);
    }
}

Value FromBool(const FieldDef& f, bool v, bool cut) {
    switch (f.type) {
    case FieldType::Boolean: return Value(v);
    case FieldType::String: case FieldType::Memo: case FieldType::Blob:
        return FromText(f, v ? "True" : "False", cut);
    default: return FromInt(f, v ? 1 : 0, cut);
    }
}

// A value as the field stores it, with the platform's conversions. `cut` applies the size of
// String fields (assignments); search keys are compared uncut.
Value Coerce(const FieldDef& f, const Value& v, bool cut) {
    switch (v.type()) {
    case ValueType::Null: return Value();
    case ValueType::Text: return FromText(f, v.text(), cut);
    case ValueType::Boolean: return FromBool(f, v.asBool(), cut);
    case ValueType::Int32: case ValueType::Int64: return FromInt(f, v.asInt(), cut);
    case ValueType::Double: return FromFloat(f, v.asFloat(), cut);
    case ValueType::Decimal:
        if (f.type == FieldType::Decimal) return v;
        if (IsIntType(f.type) || f.type == FieldType::Float || IsDateType(f.type) || f.type == FieldType::Boolean)
            return FromFloat(f, v.asFloat(), cut);
        return FromText(f, v.asText(), cut);
    case ValueType::DateTime: return FromDateTime(f, v.asDateTime(), cut);
    case ValueType::Bytes:
        if (f.type == FieldType::Blob) return v;
        return FromText(f, v.bytes().data, cut);
    }
    return v;
}

std::string_view TextOf(const Value& v, std::string& scratch) {
    if (v.type() == ValueType::Text) return v.text();
    if (v.type() == ValueType::Bytes) return v.bytes().data;
    scratch = v.asText();
    return scratch;
}

int CompareText(std::string_view a, std::string_view b, bool ci) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = std::uint8_t(ci ? Fold(a[i]) : a[i]);
        unsigned char y = std::uint8_t(ci ? Fold(b[i]) : b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool IsIntValue(const Value& v) { return v.type() == ValueType::Int32 || v.type() == ValueType::Int64; }
bool IsNumberLike(const Value& v) {
    return v.isNumeric() || v.type() == ValueType::Boolean || v.type() == ValueType::DateTime;
}
double NumberOf(const Value& v) {
    if (v.type() == ValueType::Boolean) return v.asBool() ? 1.0 : 0.0;
    return v.asFloat();
}

// Order of two stored values: Null first, numbers and dates by value, texts byte-wise.
int CompareValues(const Value& a, const Value& b, bool ci = false) {
    if (a.isNull() || b.isNull()) return a.isNull() ? (b.isNull() ? 0 : -1) : 1;
    if (IsIntValue(a) && IsIntValue(b)) {
        std::int64_t x = a.asInt(), y = b.asInt();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (IsNumberLike(a) && IsNumberLike(b)) {
        double x = NumberOf(a), y = NumberOf(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    std::string sa, sb;
    return CompareText(TextOf(a, sa), TextOf(b, sb), ci);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field

const FieldDef& Field::Def() const {
    if (!valid()) throw DataSetError("Field not found");
    return ds_->fields_[size_t(index_)];
}

bool Field::IsNull() const { return ds_->readValue(index_).isNull(); }

const Value& Field::AsVariant() const { return ds_->readValue(index_); }

std::string Field::AsString() const {
    const Value& v = ds_->readValue(index_);
    if (v.isNull()) return {};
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
    const Value& v = ds_->readValue(index_);
    if (v.isNull()) {
        if (IsTextType(Def().type)) NotValid("", "integer value");
        return 0;
    }
    return v.asInt();
}

double Field::AsFloat() const {
    const Value& v = ds_->readValue(index_);
    if (v.isNull()) {
        if (IsTextType(Def().type)) NotValid("", "floating point value");
        return 0.0;
    }
    return v.asFloat();
}

DateTime Field::AsDateTime() const {
    const Value& v = ds_->readValue(index_);
    if (v.isNull()) {
        if (IsTextType(Def().type)) NotValid("", "date");
        return DateTime(0.0);
    }
    return v.asDateTime();
}

bool Field::AsBoolean() const {
    const Value& v = ds_->readValue(index_);
    if (v.isNull()) {
        if (IsTextType(Def().type)) NotValid("", "boolean value");
        return false;
    }
    return v.asBool();
}

void Field::Clear() { ds_->writeValue(index_, Value()); }
void Field::SetAsString(std::string_view v) { ds_->writeValue(index_, FromText(Def(), v, true)); }
void Field::SetAsInteger(std::int64_t v) { ds_->writeValue(index_, FromInt(Def(), v, true)); }
void Field::SetAsFloat(double v) { ds_->writeValue(index_, FromFloat(Def(), v, true)); }
void Field::SetAsDateTime(DateTime v) { ds_->writeValue(index_, FromDateTime(Def(), v, true)); }
void Field::SetAsBoolean(bool v) { ds_->writeValue(index_, FromBool(Def(), v, true)); }
void Field::SetAsVariant(const jw::Value& v) { ds_->writeValue(index_, Coerce(Def(), v, true)); }

// ---------------------------------------------------------------------------------------------
// Open and close

void ClientDataSet::SetData(const Packet& p) {
    Close();
    fields_ = p.fields;
    std::vector<Row> rows = p.rows;
    loadRows(std::move(rows));
    afterLoad();
}

void ClientDataSet::SetData(Packet&& p) {
    Close();
    fields_ = std::move(p.fields);
    loadRows(std::move(p.rows));
    afterLoad();
}

void ClientDataSet::loadRows(std::vector<Row>&& rows) {
    nameCacheValid_ = false;
    std::vector<int> dateFields;
    for (size_t i = 0; i < fields_.size(); ++i)
        if (IsDateType(fields_[i].type)) dateFields.push_back(int(i));
    recs_.clear();
    recs_.resize(rows.size());
    order_.resize(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        Row& row = recs_[r].values;
        row = std::move(rows[r]);
        if (row.size() != fields_.size()) row.resize(fields_.size());
        // Dates that arrive as text (zero dates above all) become dates or Null here.
        for (int f : dateFields) {
            Value& v = row[size_t(f)];
            if (v.type() != ValueType::Text) continue;
            DateTime dt;
            if (IsZeroDateText(v.text()) || v.text().empty()) v = Value();
            else if (TryParseIsoDateTime(v.text(), dt)) v = Value(dt);
        }
        order_[r] = std::uint32_t(r);
    }
}

void ClientDataSet::afterLoad() {
    state_ = DataSetState::Browse;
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
    if (fields_.empty()) throw DataSetError("Missing data provider or data packet");
    loadRows({});
    afterLoad();
}

void ClientDataSet::Close() {
    bool wasActive = Active();
    state_ = DataSetState::Inactive;
    recs_.clear();
    order_.clear();
    view_.clear();
    buf_.clear();
    bufAssigned_.clear();
    bufModified_ = false;
    cursor_ = 0;
    bof_ = eof_ = true;
    nextSeq_ = 1;
    filterCompiled_ = false;
    if (wasActive && afterClose_) afterClose_(*this);
}

void ClientDataSet::SetFieldDefs(std::vector<FieldDef> defs) {
    if (Active()) throw DataSetError("Cannot perform this operation on an open dataset");
    fields_ = std::move(defs);
    nameCacheValid_ = false;
}

Packet ClientDataSet::Data() const {
    Packet p;
    p.fields = fields_;
    p.rows.reserve(order_.size());
    for (std::uint32_t id : order_) {
        const Rec& r = recs_[id];
        if (r.status == Del || r.status == Gone) continue;
        p.rows.push_back(r.values);
    }
    return p;
}

void ClientDataSet::checkActive() const {
    if (!Active()) throw DataSetError("Cannot perform this operation on a closed dataset");
}

// ---------------------------------------------------------------------------------------------
// Fields

int ClientDataSet::FieldIndex(std::string_view name) const {
    if (!nameCacheValid_) {
        std::fill(std::begin(nameCache_), std::end(nameCache_), std::int16_t(-1));
        nameCacheValid_ = true;
    }
    unsigned slot = NameSlot(name);
    int cached = nameCache_[slot];
    if (cached >= 0 && size_t(cached) < fields_.size() && SameName(fields_[size_t(cached)].name, name))
        return cached;
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (SameName(fields_[i].name, name)) {
            if (i <= size_t(std::numeric_limits<std::int16_t>::max())) nameCache_[slot] = std::int16_t(i);
            return int(i);
        }
    }
    return -1;
}

Field ClientDataSet::FieldByName(std::string_view name) {
    int i = FieldIndex(name);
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

const Row* ClientDataSet::CurrentRow() const {
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return &buf_;
    if (state_ == DataSetState::Browse && !view_.empty()) return &recs_[currentRec()].values;
    return nullptr;
}

const Value& ClientDataSet::readValue(int field) const {
    checkActive();
    const Row* row = CurrentRow();
    if (!row || field < 0 || size_t(field) >= row->size()) return NullValue();
    return (*row)[size_t(field)];
}

void ClientDataSet::writeValue(int field, Value v) {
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
    eof_ = view_.empty();
}

void ClientDataSet::Last() {
    checkBrowseMode();
    cursor_ = view_.empty() ? 0 : int(view_.size()) - 1;
    eof_ = true;
    bof_ = view_.empty();
}

void ClientDataSet::Next() { MoveBy(1); }
void ClientDataSet::Prior() { MoveBy(-1); }

int ClientDataSet::MoveBy(int distance) {
    checkBrowseMode();
    int n = int(view_.size());
    if (n == 0) { bof_ = eof_ = true; return 0; }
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
    if (state_ == DataSetState::Insert) return -1;
    if (!Active() || view_.empty()) return 0;
    return cursor_ + 1;
}

void ClientDataSet::SetRecNo(int recNo) {
    checkBrowseMode();
    if (recNo < 1 || recNo > int(view_.size())) return;
    cursor_ = recNo - 1;
    bof_ = eof_ = false;
}

// ---------------------------------------------------------------------------------------------
// Editing

void ClientDataSet::beginEditBuffer(bool insert) {
    if (insert) buf_.assign(fields_.size(), Value());
    else buf_ = recs_[currentRec()].values;
    bufAssigned_.assign(fields_.size(), false);
    bufModified_ = false;
}

void ClientDataSet::Edit() {
    checkActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return;
    if (view_.empty()) { Insert(); return; }
    beginEditBuffer(false);
    state_ = DataSetState::Edit;
}

void ClientDataSet::Insert() {
    checkBrowseMode();
    beginEditBuffer(true);
    bufAppend_ = false;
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
    bufBefore_ = kNone;
    savedCursor_ = cursor_;
    savedBof_ = bof_;
    savedEof_ = eof_;
    state_ = DataSetState::Insert;
    bof_ = eof_ = false;
}

void ClientDataSet::Cancel() {
    checkActive();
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
        if (!bufModified_) return;
        bufModified_ = false;
        std::uint32_t id = currentRec();
        Rec& r = recs_[id];
        switch (r.status) {
        case Unchanged:
            r.original = std::move(r.values);
            r.status = Mod;
            r.assigned = bufAssigned_;
            r.seq = nextSeq_++;
            break;
        default:  // Ins, Mod: collect what was assigned
            for (size_t i = 0; i < bufAssigned_.size(); ++i)
                if (bufAssigned_[i]) r.assigned[i] = true;
            break;
        }
        r.values.swap(buf_);
        bof_ = eof_ = false;
        if (!indexFields_.empty() || filtered_) {
            rebuildView(id, cursor_);
            if (view_.empty()) bof_ = eof_ = true;
        }
        return;
    }
    if (state_ != DataSetState::Insert) throw DataSetError("Dataset not in edit or insert mode");
    state_ = DataSetState::Browse;
    bufModified_ = false;
    std::uint32_t id = std::uint32_t(recs_.size());
    Rec rec;
    rec.values.swap(buf_);
    rec.assigned = bufAssigned_;
    rec.status = Ins;
    rec.seq = nextSeq_++;
    recs_.push_back(std::move(rec));
    if (bufBefore_ == kNone) {
        order_.push_back(id);
    } else {
        auto it = std::find(order_.begin(), order_.end(), bufBefore_);
        order_.insert(it, id);
    }
    bof_ = eof_ = false;
    if (!indexFields_.empty() || filtered_) {
        rebuildView(id, savedCursor_);
        if (view_.empty()) bof_ = eof_ = true;
        return;
    }
    int pos = (bufAppend_ || view_.empty()) ? int(view_.size()) : savedCursor_;
    view_.insert(view_.begin() + pos, id);
    cursor_ = pos;
}

void ClientDataSet::Delete() {
    checkActive();
    if (state_ == DataSetState::Insert) { Cancel(); return; }
    if (state_ == DataSetState::Edit) Cancel();
    if (view_.empty()) throw DataSetError("Cannot perform this operation on an empty dataset");
    std::uint32_t id = currentRec();
    Rec& r = recs_[id];
    switch (r.status) {
    case Unchanged:
        r.original.swap(r.values);
        r.status = Del;
        r.seq = nextSeq_++;
        break;
    case Mod:
        r.status = Del;
        break;
    case Ins:
        r.status = Gone;
        order_.erase(std::find(order_.begin(), order_.end(), id));
        break;
    default: break;
    }
    view_.erase(view_.begin() + cursor_);
    bof_ = false;
    eof_ = false;
    if (view_.empty()) { cursor_ = 0; bof_ = eof_ = true; }
    else if (cursor_ >= int(view_.size())) { cursor_ = int(view_.size()) - 1; eof_ = true; }
}

UpdateStatus ClientDataSet::RecordUpdateStatus() const {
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

jw::Delta ClientDataSet::Delta() const {
    jw::Delta d;
    d.fields = fields_;
    std::vector<const Rec*> changed;
    for (const Rec& r : recs_)
        if (r.status == Ins || r.status == Mod || r.status == Del) changed.push_back(&r);
    std::sort(changed.begin(), changed.end(), [](const Rec* a, const Rec* b) { return a->seq < b->seq; });
    d.rows.reserve(changed.size());
    for (const Rec* r : changed) {
        DeltaRow row;
        switch (r->status) {
        case Ins:
            row.kind = DeltaRow::Inserted;
            row.oldValues.assign(fields_.size(), Value());
            row.newValues = r->values;
            row.assigned = r->assigned;
            break;
        case Mod:
            row.kind = DeltaRow::Modified;
            row.oldValues = r->original;
            row.newValues = r->values;
            row.assigned = r->assigned;
            break;
        default:
            row.kind = DeltaRow::Deleted;
            row.oldValues = r->original;
            row.newValues = r->original;
            row.assigned.assign(fields_.size(), false);
            break;
        }
        d.rows.push_back(std::move(row));
    }
    return d;
}

void ClientDataSet::MergeChangeLog() {
    checkBrowseMode();
    std::uint32_t keep = view_.empty() ? kNone : currentRec();
    std::uint32_t newKeep = kNone;
    std::vector<Rec> recs;
    recs.reserve(order_.size());
    std::vector<std::uint32_t> order;
    order.reserve(order_.size());
    for (std::uint32_t id : order_) {
        Rec& r = recs_[id];
        if (r.status == Del || r.status == Gone) continue;
        if (id == keep) newKeep = std::uint32_t(recs.size());
        Rec n;
        n.values = std::move(r.values);
        order.push_back(std::uint32_t(recs.size()));
        recs.push_back(std::move(n));
    }
    recs_ = std::move(recs);
    order_ = std::move(order);
    nextSeq_ = 1;
    bool wasBof = bof_, wasEof = eof_;
    rebuildView(newKeep, cursor_);
    bof_ = wasBof && cursor_ == 0;
    eof_ = view_.empty() || (wasEof && cursor_ == int(view_.size()) - 1);
}

void ClientDataSet::CancelUpdates() {
    checkActive();
    if (state_ != DataSetState::Browse) Cancel();
    std::vector<Rec> recs;
    recs.reserve(order_.size());
    std::vector<std::uint32_t> order;
    order.reserve(order_.size());
    for (std::uint32_t id : order_) {
        Rec& r = recs_[id];
        if (r.status == Ins || r.status == Gone) continue;
        Rec n;
        n.values = (r.status == Mod || r.status == Del) ? std::move(r.original) : std::move(r.values);
        order.push_back(std::uint32_t(recs.size()));
        recs.push_back(std::move(n));
    }
    recs_ = std::move(recs);
    order_ = std::move(order);
    nextSeq_ = 1;
    rebuildView(kNone, 0);
    cursor_ = 0;
    bof_ = true;
    eof_ = view_.empty();
}

// ---------------------------------------------------------------------------------------------
// View: filter and index

int ClientDataSet::compareRecs(std::uint32_t a, std::uint32_t b) const {
    const Row& x = recs_[a].values;
    const Row& y = recs_[b].values;
    for (int f : indexFields_) {
        int c = CompareValues(x[size_t(f)], y[size_t(f)]);
        if (c) return c;
    }
    return 0;
}

void ClientDataSet::rebuildView(std::uint32_t keepRec, int fallbackPos) {
    view_.clear();
    view_.reserve(order_.size());
    for (std::uint32_t id : order_) {
        const Rec& r = recs_[id];
        if (r.status == Del || r.status == Gone) continue;
        if (filtered_ && !matchesFilter(r.values)) continue;
        view_.push_back(id);
    }
    if (!indexFields_.empty())
        std::stable_sort(view_.begin(), view_.end(),
                         [this](std::uint32_t a, std::uint32_t b) { return compareRecs(a, b) < 0; });
    if (view_.empty()) { cursor_ = 0; return; }
    if (keepRec != kNone) {
        auto it = std::find(view_.begin(), view_.end(), keepRec);
        if (it != view_.end()) { cursor_ = int(it - view_.begin()); return; }
    }
    cursor_ = std::clamp(fallbackPos, 0, int(view_.size()) - 1);
}

void ClientDataSet::resolveIndex() {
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
    First();
}

void ClientDataSet::SetFiltered(bool on) {
    if (!Active()) { filtered_ = on; return; }
    checkBrowseMode();
    if (on && !filterCompiled_) compileFilter();
    filtered_ = on;
    rebuildView(kNone, 0);
    First();
}

// Filter text: tokens, then a recursive-descent parse into postfix steps.
namespace {

struct Token {
    enum Kind { End, Name, Str, Num, Op, LParen, RParen, And, Or, Not, Is, Null } kind = End;
    std::string text;
};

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
            if (i_ < s_.size() && (s_[i_] == '=' || (c == '<' && s_[i_] == '>'))) t.text += s_[i_++];
            if (t.text == "!") fail("unexpected !");
            return t;
        }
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
        if (left.kind != Token::Name) {
            std::swap(left, right);
            static const int flip[] = {0, 1, 3, 2, 5, 4};
            op = flip[op];
        }
        if (left.kind != Token::Name) lex.fail("field name expected");
        int f = fieldOf(left);
        if (right.kind == Token::Null) {
            if (op == 0) { out.push_back({FilterNode::IsNull, 0, f, {}}); return; }
            if (op == 1) { out.push_back({FilterNode::NotNull, 0, f, {}}); return; }
            lex.fail("NULL compared with an order operator");
        }
        if (right.kind != Token::Str && right.kind != Token::Num) lex.fail("value expected");
        FilterNode n{FilterNode::Compare, std::uint8_t(op), f, {}};
        const FieldDef& def = ds.fields_[size_t(f)];
        if (right.kind == Token::Num && (IsNumType(def.type) || def.type == FieldType::Boolean)) {
            std::int64_t i;
            double d;
            if (TryStrToInt(right.text, i)) n.literal = Value(i);
            else if (TryStrToFloat(right.text, d)) n.literal = Value(d);
            else lex.fail("bad number " + right.text);
        } else {
            n.literal = Coerce(def, Value(right.text), false);
        }
        out.push_back(std::move(n));
    }
};

void ClientDataSet::compileFilter() {
    filter_.clear();
    filterCompiled_ = true;
    if (Trim(filterText_).empty()) return;
    FilterParser p{*this, FilterLexer(filterText_), {}, {}};
    p.advance();
    p.expr();
    if (p.tok.kind != Token::End) p.lex.fail("unexpected text after the expression");
    filter_ = std::move(p.out);
}

bool ClientDataSet::matchesFilter(const Row& r) const {
    if (filter_.empty()) return true;
    bool stack[64];
    int sp = 0;
    for (const FilterNode& n : filter_) {
        bool v = false;
        switch (n.op) {
        case FilterNode::Compare: {
            const Value& x = r[size_t(n.field)];
            if (x.isNull() || n.literal.isNull()) { v = false; break; }
            int c = CompareValues(x, n.literal);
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
        case FilterNode::IsNull: v = r[size_t(n.field)].isNull(); break;
        case FilterNode::NotNull: v = !r[size_t(n.field)].isNull(); break;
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
    checkBrowseMode();
    if (indexFields_.empty()) throw DataSetError("No index currently active");
    if (values.empty() || values.size() > indexFields_.size())
        throw DataSetError("FindKey: " + IntToStr(std::int64_t(values.size())) + " values for " +
                           IntToStr(std::int64_t(indexFields_.size())) + " index fields");
    std::vector<Value> key;
    key.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        key.push_back(Coerce(fields_[size_t(indexFields_[i])], values[i], false));
    auto cmpKey = [&](std::uint32_t id) {
        const Row& row = recs_[id].values;
        for (size_t i = 0; i < key.size(); ++i) {
            int c = CompareValues(row[size_t(indexFields_[i])], key[i]);
            if (c) return c;
        }
        return 0;
    };
    auto it = std::partition_point(view_.begin(), view_.end(), [&](std::uint32_t id) { return cmpKey(id) < 0; });
    if (it == view_.end() || cmpKey(*it) != 0) return false;
    cursor_ = int(it - view_.begin());
    bof_ = eof_ = false;
    return true;
}

bool ClientDataSet::Locate(std::string_view fieldNames, const std::vector<Value>& values, LocateOptions options) {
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
    for (size_t i = 0; i < values.size(); ++i) key.push_back(Coerce(fields_[size_t(fields[i])], values[i], false));
    std::string scratchA, scratchB;
    for (size_t pos = 0; pos < view_.size(); ++pos) {
        const Row& row = recs_[view_[pos]].values;
        bool match = true;
        for (size_t i = 0; i < fields.size() && match; ++i) {
            const Value& v = row[size_t(fields[i])];
            const Value& k = key[i];
            if (k.isNull() || v.isNull()) { match = k.isNull() && v.isNull(); continue; }
            if (options.partialKey && IsTextType(fields_[size_t(fields[i])].type)) {
                std::string_view a = TextOf(v, scratchA), b = TextOf(k, scratchB);
                match = a.size() >= b.size() && CompareText(a.substr(0, b.size()), b, options.caseInsensitive) == 0;
            } else {
                match = CompareValues(v, k, options.caseInsensitive) == 0;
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

/*
 * Wraps the program's data objects as host objects that report scripts can use: client datasets,
 * queries, dBase tables, their fields, and the data packets and change logs a dataset hands out.
 * Each member name a script uses is turned into one id by MemberOf. Every object's GetProperty,
 * SetProperty, CallMethod, GetIndexed and SetIndexed then switches on that id and returns false
 * for names it does not serve, which leaves them to the interpreter. Most of these bodies run
 * inside Guard, so a failure in the data layer reaches the script as an EDatabaseError.
 * TScriptQuery is a TScriptDataSet over a dataset of its own: it loads its SQL text through the
 * session and writes each Post or Delete at once. RegisterDataConstants publishes the ordinals
 * that DataType, FieldDefs.Add, State and Locate use.
 */
#include "entry/start_u_script_objects.h"

#include <unordered_map>

#include "connection/DSDMu.h"
#include "platform/core/strings.h"
#include "platform/data/resolver.h"
#include "platform/db/session.h"

using jw::CallArgs;
using jw::ScriptValue;

namespace {

// ---- member names -------------------------------------------------------------------------------

// Members of every class, one id each; looked up lower-cased in one table (scripts walk rows in
// tight loops, so no chain of comparisons per access).
enum M : int {
    // The id for any name missing from the table; every switch sends it to its default branch,
    // which returns false.
    mNone,
    // datasets and tables
    mActive, mState, mEof, mBof, mRecordCount, mRecNo, mIsEmpty, mFieldCount, mIndexFieldNames, mFilter,
    mFiltered, mChangeCount, mData, mDelta, mCommandText, mModified,
    mOpen, mClose, mFirst, mNext, mPrior, mLast, mMoveBy, mEdit, mInsert, mAppend, mPost, mCancel, mDelete,
    mLocate, mFieldByName, mFindField, mFields, mFieldValues, mMergeChangeLog, mCancelUpdates, mFindKey,
    mDisableControls, mEnableControls, mRefresh,
    // queries
    mSQL, mExecSQL, mRowsAffected,
    // fields
    mAsString, mAsInteger, mAsFloat, mAsCurrency, mAsDateTime, mAsBoolean, mAsVariant, mValue, mText,
    mDisplayText, mIsNull, mClear, mFieldName, mDataType, mSize, mIndex,
    // packets and change logs
    mRowCount,
    // dBase tables
    mFilePath, mTableName, mFieldDefs, mCreateTable, mTableLevel, mExclusive, mAdd, mCount,
};

// The table is built once, on the first call, and then only read. Keys are lower-case and the name
// is lowered before the lookup, so "FieldByName", "FIELDBYNAME" and "fieldbyname" all give
// mFieldByName. Some ids have more than one name: "aslargeint" gives the same mAsInteger as
// "asinteger".
M MemberOf(std::string_view name) {
    static const std::unordered_map<std::string, M> table = [] {
        std::unordered_map<std::string, M> t;
        const std::pair<const char*, M> items[] = {
            {"active", mActive}, {"state", mState}, {"eof", mEof}, {"bof", mBof}, {"recordcount", mRecordCount},
            {"recno", mRecNo}, {"isempty", mIsEmpty}, {"fieldcount", mFieldCount},
            {"indexfieldnames", mIndexFieldNames}, {"filter", mFilter}, {"filtered", mFiltered},
            {"changecount", mChangeCount}, {"data", mData}, {"delta", mDelta}, {"commandtext", mCommandText},
            {"modified", mModified}, {"open", mOpen}, {"close", mClose}, {"first", mFirst}, {"next", mNext},
            {"prior", mPrior}, {"last", mLast}, {"moveby", mMoveBy}, {"edit", mEdit}, {"insert", mInsert},
            {"append", mAppend}, {"post", mPost}, {"cancel", mCancel}, {"delete", mDelete}, {"locate", mLocate},
            {"fieldbyname", mFieldByName}, {"findfield", mFindField}, {"fields", mFields},
            {"fieldvalues", mFieldValues}, {"mergechangelog", mMergeChangeLog},
            {"cancelupdates", mCancelUpdates}, {"findkey", mFindKey}, {"disablecontrols", mDisableControls},
            {"enablecontrols", mEnableControls}, {"refresh", mRefresh}, {"sql", mSQL}, {"execsql", mExecSQL},
            {"rowsaffected", mRowsAffected}, {"asstring", mAsString}, {"asinteger", mAsInteger},
            {"aslargeint", mAsInteger}, {"asfloat", mAsFloat}, {"ascurrency", mAsCurrency},
            {"asdatetime", mAsDateTime}, {"asboolean", mAsBoolean}, {"asvariant", mAsVariant},
            {"value", mValue}, {"text", mText}, {"displaytext", mDisplayText}, {"isnull", mIsNull},
            {"clear", mClear}, {"fieldname", mFieldName}, {"datatype", mDataType}, {"size", mSize},
            {"index", mIndex}, {"rowcount", mRowCount}, {"filepath", mFilePath}, {"tablename", mTableName},
            {"fielddefs", mFieldDefs}, {"createtable", mCreateTable}, {"tablelevel", mTableLevel},
            {"exclusive", mExclusive}, {"add", mAdd}, {"count", mCount},
        };
        for (auto& [n, m] : items) t.emplace(n, m);
        return t;
    }();
    // LowerCase builds a new string on every member access; a key written with capitals in the
    // list above would never match.
    auto it = table.find(jw::LowerCase(name));
    return it == table.end() ? mNone : it->second;
}

// ---- errors -------------------------------------------------------------------------------------

// Errors of the data layer become the platform's database exception inside the script.
template <class F>
auto Guard(F&& f) -> decltype(f()) {
    // HostError and HostFatal are rethrown unchanged, so errors that are already in script form
    // keep their class, for example ReadOnly's HostFatal or a missing-argument error. The three
    // data-layer errors become HostError("EDatabaseError") with the same message. Any other
    // exception passes through untouched. The return type is that of f: bool for the member
    // tables, void for ExecSQL.
    try {
        return f();
    } catch (const jw::HostError&) {
        throw;
    } catch (const jw::HostFatal&) {
        throw;
    } catch (const jw::DataSetError& e) {
        throw jw::HostError("EDatabaseError", e.what());
    } catch (const jw::DbfError& e) {
        throw jw::HostError("EDatabaseError", e.what());
    } catch (const jw::DbError& e) {
        throw jw::HostError("EDatabaseError", e.what());
    }
}

// Marked noreturn, so the switch cases that call it never fall through to their default branch.
// The error is a HostFatal, which Guard passes on unchanged.
[[noreturn]] void ReadOnly(std::string_view cls, std::string_view name) {
    throw jw::HostFatal("Property " + std::string(name) + " of " + std::string(cls) + " is read-only");
}

// Wraps a host object in a script value; the object is shared and not copied.
ScriptValue Obj(std::shared_ptr<jw::HostObject> o) { return ScriptValue(std::move(o)); }

// The platform's field type ordinals (TFieldType).
enum FT : int {
    // These are the ordinals scripts see in DataType and pass to FieldDefs.Add. The gaps, 17 to 22
    // and 26 to 35, have no names here; passing one of them to FieldDefs.Add is refused.
    ftUnknown = 0, ftString = 1, ftSmallint = 2, ftInteger = 3, ftWord = 4, ftBoolean = 5, ftFloat = 6,
    ftCurrency = 7, ftBCD = 8, ftDate = 9, ftTime = 10, ftDateTime = 11, ftBytes = 12, ftVarBytes = 13,
    ftAutoInc = 14, ftBlob = 15, ftMemo = 16, ftFixedChar = 23, ftWideString = 24, ftLargeint = 25,
    ftTimeStamp = 36, ftFMTBcd = 37,
};

// Decimal reports ftBCD. A type not listed in the switch gives ftUnknown (0).
int TypeOrdinal(jw::FieldType t) {
    switch (t) {
    case jw::FieldType::SmallInt: return ftSmallint;
    case jw::FieldType::Integer: return ftInteger;
    case jw::FieldType::LargeInt: return ftLargeint;
    case jw::FieldType::Float: return ftFloat;
    case jw::FieldType::Decimal: return ftBCD;
    case jw::FieldType::Date: return ftDate;
    case jw::FieldType::Time: return ftTime;
    case jw::FieldType::DateTime: return ftDateTime;
    case jw::FieldType::String: return ftString;
    case jw::FieldType::Memo: return ftMemo;
    case jw::FieldType::Blob: return ftBlob;
    case jw::FieldType::Boolean: return ftBoolean;
    }
    return ftUnknown;
}

// Numeric and Float both report ftFloat. So a field defined with FieldDefs.Add(..., ftInteger) is
// stored as Numeric and reads back as DataType 6, not 3.
int TypeOrdinal(jw::DbfFieldType t) {
    switch (t) {
    case jw::DbfFieldType::Character: return ftString;
    case jw::DbfFieldType::Numeric: return ftFloat;
    case jw::DbfFieldType::Float: return ftFloat;
    case jw::DbfFieldType::Date: return ftDate;
    case jw::DbfFieldType::Logical: return ftBoolean;
    }
    return ftUnknown;
}

// The values of Locate/FindKey: one value or an array of them.
std::vector<jw::Value> ValuesOf(const ScriptValue& v) {
    // An array argument gives one value per item, in order; any other value gives a list of one.
    // So Locate('A;B', VarArrayOf([1, 'x'])) passes two values, and Locate('A', 1) passes one.
    std::vector<jw::Value> out;
    if (v.isArray()) {
        for (size_t i = 0; i < v.arraySize(); ++i) out.push_back(v.arrayItem(i).toValue());
    } else {
        out.push_back(v.toValue());
    }
    return out;
}

// Locate options: a set/list of loCaseInsensitive (0) and loPartialKey (1).
jw::LocateOptions LocateOptionsOf(const ScriptValue& v) {
    // A value that is not an array gives the default options. This includes the unassigned value
    // of an omitted third argument. Items other than 0 and 1 are ignored, and a repeated item
    // changes nothing.
    jw::LocateOptions o;
    if (!v.isArray()) return o;
    for (size_t i = 0; i < v.arraySize(); ++i) {
        std::int64_t k = v.arrayItem(i).toInt();
        if (k == 0) o.caseInsensitive = true;
        if (k == 1) o.partialKey = true;
    }
    return o;
}

// ---- dBase fields and field definitions -------------------------------------------------------

// The members of a field, the same for a dataset's jw::Field and a dBase table's jw::DbfField.
template <class F>
bool GetFieldMember(F& f, std::string_view name, ScriptValue& out) {
    // One table serves both field kinds. Text and DisplayText read AsString, AsCurrency reads
    // AsFloat, and Value reads AsVariant. Size comes from the field's definition. Any other name
    // returns false, so the interpreter reports it.
    return Guard([&] {
        switch (MemberOf(name)) {
        case mAsString: case mText: case mDisplayText: out = f.AsString(); return true;
        case mAsInteger: out = f.AsInteger(); return true;
        case mAsFloat: case mAsCurrency: out = f.AsFloat(); return true;
        case mAsDateTime: out = f.AsDateTime(); return true;
        case mAsBoolean: out = f.AsBoolean(); return true;
        case mAsVariant: case mValue: out = ScriptValue(f.AsVariant()); return true;
        case mIsNull: out = f.IsNull(); return true;
        case mFieldName: out = f.FieldName(); return true;
        case mDataType: out = TypeOrdinal(f.DataType()); return true;
        case mSize: out = f.Def().size; return true;
        case mIndex: out = f.Index(); return true;
        default: return false;
        }
    });
}

template <class F>
bool SetFieldMember(F& f, std::string_view name, const ScriptValue& v) {
    // Text writes through SetAsString and AsCurrency through SetAsFloat. DisplayText can be read
    // but not written. The read-only names throw through ReadOnly, so control never reaches the
    // default branch for them.
    return Guard([&] {
        switch (MemberOf(name)) {
        case mAsString: case mText: f.SetAsString(v.asText()); return true;
        case mAsInteger: f.SetAsInteger(v.toInt()); return true;
        case mAsFloat: case mAsCurrency: f.SetAsFloat(v.toFloat()); return true;
        case mAsDateTime: f.SetAsDateTime(v.toDate()); return true;
        case mAsBoolean: f.SetAsBoolean(v.toBool()); return true;
        case mAsVariant: case mValue: f.SetAsVariant(v.toValue()); return true;
        case mFieldName: case mIsNull: case mDataType: case mSize: case mIndex: case mDisplayText:
            ReadOnly("TField", name);
        default: return false;
        }
    });
}

template <class F>
bool CallFieldMember(F& f, std::string_view name) {
    // Clear is the only method a field has. Its arguments are ignored and the result is left
    // unassigned.
    return Guard([&] {
        if (MemberOf(name) != mClear) return false;
        f.Clear();
        return true;
    });
}

// Holds the DbfField by value. A new wrapper is made at each FieldByName or Fields access, unlike
// dataset fields, which are cached per index.
class TScriptDbfField : public jw::HostObject {
public:
    explicit TScriptDbfField(jw::DbfField f) : f_(f) {}
    std::string ClassName() const override { return "TField"; }
    bool GetProperty(std::string_view name, ScriptValue& out) override { return GetFieldMember(f_, name, out); }
    bool SetProperty(std::string_view name, const ScriptValue& v) override { return SetFieldMember(f_, name, v); }
    bool CallMethod(std::string_view name, CallArgs&, ScriptValue&) override { return CallFieldMember(f_, name); }

private:
    jw::DbfField f_;
};

class TScriptDbfFieldDefs : public jw::HostObject {
public:
    // Reaches the table only through the pointer it is given; TScriptDbf passes the address of its
    // own table.
    explicit TScriptDbfFieldDefs(jw::DbfTable* t) : t_(t) {}
    std::string ClassName() const override { return "TFieldDefs"; }
    // Count is the only readable member. It is read outside Guard.
    bool GetProperty(std::string_view name, ScriptValue& out) override {
        if (MemberOf(name) != mCount) return false;
        out = t_->FieldDefs().Count();
        return true;
    }
    bool CallMethod(std::string_view name, CallArgs& args, ScriptValue&) override {
        return Guard([&] {
            switch (MemberOf(name)) {
            case mClear: t_->FieldDefs().Clear(); return true;
            case mAdd: add(args); return true;
            default: return false;
            }
        });
    }

private:
    // Arguments are name, type ordinal, size and decimals, with the decimals taken from argument
    // five (index 4). Fewer than two arguments raise HostFatal naming the first missing one: a
    // call with one argument gives "argument 2 is missing". Size and decimals default to 0 when
    // left out.
    void add(CallArgs& args) {
        if (args.size() < 2)
            throw jw::HostFatal("FieldDefs.Add: argument " + std::to_string(args.size() + 1) + " is missing");
        const std::string fieldName = args[0].asText();
        const int ft = int(args[1].toInt());
        int size = args.size() > 2 ? int(args[2].toInt()) : 0;
        const bool decimalsGiven = args.size() > 4;
        int decimals = decimalsGiven ? int(args[4].toInt()) : 0;
        jw::DbfFieldType type;
        // The platform ordinal picks the dBase type and can fill in size and decimals. Example:
        // Add('NAME', ftString) gives Character with size 20; Add('QTY', ftInteger, 5) gives
        // Numeric with size 5 and 0 decimals.
        switch (ft) {
        case ftString: case ftFixedChar: case ftWideString: case ftMemo:
            type = jw::DbfFieldType::Character;
            if (size == 0) size = 20;
            break;
        case ftSmallint: case ftInteger: case ftWord: case ftLargeint: case ftAutoInc:
            type = jw::DbfFieldType::Numeric;
            break;
        case ftFloat: case ftCurrency:
            type = jw::DbfFieldType::Float;
            // Defaults apply only when no fifth argument is given. Add('PRICE', ftCurrency, 10)
            // gives Float with size 10 and 2 decimals; ftFloat would give 4 decimals.
            if (!decimalsGiven) decimals = ft == ftCurrency ? 2 : 4;
            break;
        case ftBCD: case ftFMTBcd:
            // The platform's BCD definitions give the scale as their size.
            type = jw::DbfFieldType::Numeric;
            // Example: Add('AMT', ftBCD, 2) gives Numeric with size 0 and 2 decimals, because the
            // given size moves to the decimals.
            if (!decimalsGiven) decimals = size;
            size = 0;
            break;
        case ftDate: case ftDateTime: case ftTimeStamp:
            type = jw::DbfFieldType::Date;
            break;
        case ftBoolean:
            type = jw::DbfFieldType::Logical;
            break;
        // Ordinals such as ftTime (10), ftBlob, ftBytes and ftAutoInc... no: ftTime (10), ftBlob
        // and ftBytes are refused. Example: ftTime gives "Field X: a dBase table has no field of
        // type 10".
        default:
            throw jw::HostError("EDatabaseError", "Field " + fieldName + ": a dBase table has no field of type " +
                                                      std::to_string(ft));
        }
        // Receives the size and decimals as worked out above; what the table does with a size of 0
        // is left to DbfTable.
        t_->FieldDefs().Add(fieldName, type, size, decimals);
    }
    jw::DbfTable* t_;
};

}  // namespace

// ---- packets and change logs --------------------------------------------------------------------

bool TScriptDataPacket::GetProperty(std::string_view name, ScriptValue& out) {
    // RowCount and RecordCount are the same count: the rows the packet holds. FieldCount is its
    // column count.
    switch (MemberOf(name)) {
    case mRowCount: case mRecordCount: out = int(packet.rows.size()); return true;
    case mFieldCount: out = int(packet.fields.size()); return true;
    default: return false;
    }
}

bool TScriptDelta::GetProperty(std::string_view name, ScriptValue& out) {
    // All three names give the number of rows in the change log.
    switch (MemberOf(name)) {
    case mRowCount: case mRecordCount: case mChangeCount: out = int(delta.rows.size()); return true;
    default: return false;
    }
}

// ---- fields -------------------------------------------------------------------------------------

bool TScriptField::GetProperty(std::string_view name, ScriptValue& out) { return GetFieldMember(field_, name, out); }

bool TScriptField::SetProperty(std::string_view name, const ScriptValue& v) { return SetFieldMember(field_, name, v); }

bool TScriptField::CallMethod(std::string_view name, CallArgs&, ScriptValue&) { return CallFieldMember(field_, name); }

// ---- client datasets ----------------------------------------------------------------------------

TScriptDataSet::TScriptDataSet(std::string className, jw::ClientDataSet* ds, jw::Session* session)
    : ds_(ds), session_(session), className_(std::move(className)) {}

// The class name is compared without regard to case, followed by a fixed ancestor chain.
// TCustomClientDataSet is added only when className_ is exactly "TClientDataSet". So a query
// ("TZQuery") answers true for TDataSet but false for TCustomClientDataSet.
bool TScriptDataSet::InheritsFrom(std::string_view name) const {
    return jw::SameText(name, className_) || jw::SameText(name, "TDataSet") ||
           jw::SameText(name, "TComponent") || jw::SameText(name, "TPersistent") ||
           jw::SameText(name, "TObject") ||
           (className_ == "TClientDataSet" && jw::SameText(name, "TCustomClientDataSet"));
}

// A missing session raises EDatabaseError. Only the data module's main connection is reopened when
// it has been lost; any other session is returned as it is, connected or not.
jw::Session& TScriptDataSet::session() {
    if (!session_) throw jw::HostError("EDatabaseError", "Not connected to the database server");
    // The main session lost while the window waited is opened again before a statement.
    if (!session_->connected() && DSDM && session_ == &DSDM->DSDBConnection) ReopenLostMainSession();
    return *session_;
}

// Replaces the dataset's rows with the packet and remembers the SELECT it came from. Data and
// Delta later hand that SELECT on with the packets and change logs they create.
void TScriptDataSet::load(jw::Packet packet, std::string select) {
    ds_->SetData(std::move(packet));
    select_ = std::move(select);
}

// Runs before Delta is taken. An insert with nothing typed is cancelled, so no empty row enters
// the change log. A pending edit, or an insert with changes, is posted so that it shows up in the
// delta.
void TScriptDataSet::checkBrowseMode() {
    const jw::DataSetState s = ds_->State();
    if (s == jw::DataSetState::Insert && !ds_->Modified()) ds_->Cancel();
    else if (s == jw::DataSetState::Edit || s == jw::DataSetState::Insert) ds_->Post();
}

// Does nothing when the dataset is already open. A non-empty CommandText is queried through the
// session and becomes the remembered SELECT. Otherwise the dataset opens its own data and select_
// keeps its earlier value.
void TScriptDataSet::open() {
    if (ds_->Active()) return;
    // A client dataset with a command text reads it through the provider, as the script wrote it.
    if (!commandText_.empty()) {
        load(session().query(commandText_), commandText_);
        return;
    }
    ds_->Open();
}

// One TScriptField is cached per index, so FieldByName('X') returns the same script object every
// time. The cache grows to index + 1, and the new slots stay unassigned until first use. A
// negative index gives Nil instead of a field object.
ScriptValue TScriptDataSet::fieldValue(int index) {
    if (index < 0) return ScriptValue::Nil();
    if (size_t(index) >= fields_.size()) fields_.resize(size_t(index) + 1);
    ScriptValue& v = fields_[size_t(index)];
    if (v.isUnassigned()) v = Obj(std::make_shared<TScriptField>(ds_, index));
    return v;
}

// A number is checked against FieldCount: with two fields, FieldValues[2] raises "Field index out
// of range". Any other value is taken as a field name and resolved through FieldByName.
int TScriptDataSet::fieldIndex(const ScriptValue& key) {
    if (key.isNumber()) {
        const std::int64_t i = key.toInt();
        if (i < 0 || i >= ds_->FieldCount()) throw jw::HostError("EDatabaseError", "Field index out of range");
        return int(i);
    }
    return ds_->FieldByName(key.asText()).Index();
}

// Data gives Null while the dataset is closed. When it is open, Data gives a new packet holding a
// copy of the current data and the remembered SELECT.
bool TScriptDataSet::GetProperty(std::string_view name, ScriptValue& out) {
    return Guard([&] {
        switch (MemberOf(name)) {
        case mActive: out = ds_->Active(); return true;
        case mState: out = int(ds_->State()); return true;
        case mEof: out = ds_->Eof(); return true;
        case mBof: out = ds_->Bof(); return true;
        case mRecordCount: out = ds_->RecordCount(); return true;
        case mRecNo: out = ds_->RecNo(); return true;
        case mIsEmpty: out = ds_->IsEmpty(); return true;
        case mFieldCount: out = ds_->FieldCount(); return true;
        case mIndexFieldNames: out = ds_->IndexFieldNames(); return true;
        case mFilter: out = ds_->Filter(); return true;
        case mFiltered: out = ds_->Filtered(); return true;
        case mChangeCount: out = ds_->ChangeCount(); return true;
        case mModified: out = ds_->Modified(); return true;
        case mCommandText: out = commandText_; return true;
        case mData:
            if (!ds_->Active()) out = ScriptValue::Null();
            else out = Obj(std::make_shared<TScriptDataPacket>(ds_->Data(), select_));
            return true;
        case mDelta:
            // This DataSetError is thrown inside Guard, so the script sees it as EDatabaseError.
            if (!ds_->Active()) throw jw::DataSetError("Cannot perform this operation on a closed dataset");
            // Without this step, a row still in edit or insert would be missing from the delta, or
            // an empty insert would be counted in it.
            checkBrowseMode();
            out = Obj(std::make_shared<TScriptDelta>(ds_->Delta(), select_));
            return true;
        default: return false;
        }
    });
}

bool TScriptDataSet::SetProperty(std::string_view name, const ScriptValue& v) {
    return Guard([&] {
        switch (MemberOf(name)) {
        // Setting Active to True runs the same open() as the Open method, so CommandText is
        // honoured either way.
        case mActive:
            if (v.toBool()) open();
            else ds_->Close();
            return true;
        case mIndexFieldNames: ds_->SetIndexFieldNames(v.asText()); return true;
        case mFilter: ds_->SetFilter(v.asText()); return true;
        case mFiltered: ds_->SetFiltered(v.toBool()); return true;
        case mRecNo: ds_->SetRecNo(int(v.toInt())); return true;
        case mCommandText: commandText_ = v.asText(); return true;
        case mData: {
            // Null or Unassigned closes the dataset instead of loading anything.
            if (v.isNull() || v.isUnassigned()) {
                ds_->Close();
                return true;
            }
            // Only a packet object produced by Data is accepted. Its rows and SELECT are loaded
            // together, so copying Data from one dataset to another also carries the SELECT. Any
            // other value raises an error naming its type.
            auto* p = v.isObject() ? dynamic_cast<TScriptDataPacket*>(v.toObject().get()) : nullptr;
            if (!p) throw jw::HostError("EDatabaseError", "Data needs a data packet, not a value of type " +
                                                              std::string(v.typeName()));
            load(p->packet, p->select);
            return true;
        }
        case mState: case mEof: case mBof: case mRecordCount: case mIsEmpty: case mFieldCount:
        case mChangeCount: case mDelta: case mModified:
            ReadOnly(className_, name);
        default: return false;
        }
    });
}

// need(n) raises HostFatal naming the first missing argument, using the name as the script wrote
// it: MoveBy() gives "MoveBy: argument 1 is missing". Refresh, DisableControls and EnableControls
// are accepted and do nothing.
bool TScriptDataSet::CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) {
    auto need = [&](size_t n) {
        if (args.size() < n)
            throw jw::HostFatal(std::string(name) + ": argument " + std::to_string(args.size() + 1) + " is missing");
    };
    return Guard([&] {
        switch (MemberOf(name)) {
        case mOpen: open(); return true;
        case mClose: ds_->Close(); return true;
        case mFirst: ds_->First(); return true;
        case mNext: ds_->Next(); return true;
        case mPrior: ds_->Prior(); return true;
        case mLast: ds_->Last(); return true;
        case mMoveBy: need(1); result = ds_->MoveBy(int(args[0].toInt())); return true;
        case mEdit: ds_->Edit(); return true;
        case mInsert: ds_->Insert(); return true;
        case mAppend: ds_->Append(); return true;
        // afterPost runs only when Post returned. If Post throws, nothing is written.
        case mPost: ds_->Post(); afterPost(); return true;
        case mCancel: ds_->Cancel(); return true;
        case mDelete: ds_->Delete(); afterDelete(); return true;
        case mRefresh: return true;
        case mDisableControls: case mEnableControls: return true;
        case mMergeChangeLog: ds_->MergeChangeLog(); return true;
        case mCancelUpdates: ds_->CancelUpdates(); return true;
        case mLocate:
            need(2);
            // The third argument, the options, is optional; args.get(2) gives the value of an
            // omitted argument, which LocateOptionsOf turns into default options.
            result = ds_->Locate(args[0].asText(), ValuesOf(args[1]), LocateOptionsOf(args.get(2)));
            return true;
        case mFindKey: need(1); result = ds_->FindKey(ValuesOf(args[0])); return true;
        // An unknown name raises through FieldByName and reaches the script as EDatabaseError.
        // FindField instead goes through FieldIndex and the cached field object.
        case mFieldByName: need(1); result = fieldValue(ds_->FieldByName(args[0].asText()).Index()); return true;
        case mFindField: need(1); result = fieldValue(ds_->FieldIndex(args[0].asText())); return true;
        default: return false;
        }
    });
}

// An empty name is the default indexed property, so ds['X'] reads FieldValues['X']. Fields[i]
// gives the cached field object for a number. FieldValues[key] takes a number or a name and gives
// the field's value. Any count of indices other than one returns false.
bool TScriptDataSet::GetIndexed(std::string_view name, const std::vector<ScriptValue>& index, ScriptValue& out) {
    return Guard([&] {
        const M m = name.empty() ? mFieldValues : MemberOf(name);
        if (index.size() != 1 || (m != mFields && m != mFieldValues)) return false;
        if (m == mFields) {
            out = fieldValue(ds_->Fields(int(index[0].toInt())).Index());
            return true;
        }
        out = ScriptValue(ds_->Fields(fieldIndex(index[0])).AsVariant());
        return true;
    });
}

// Only FieldValues, or the default index, can be assigned; an assignment to Fields[i] returns
// false.
bool TScriptDataSet::SetIndexed(std::string_view name, const std::vector<ScriptValue>& index, const ScriptValue& v) {
    return Guard([&] {
        const M m = name.empty() ? mFieldValues : MemberOf(name);
        if (index.size() != 1 || m != mFieldValues) return false;
        ds_->Fields(fieldIndex(index[0])).SetAsVariant(v.toValue());
        return true;
    });
}

// ---- queries ------------------------------------------------------------------------------------

TScriptQuery::TScriptQuery(jw::Session* session)
    : TScriptDataSet("TZQuery", &own_, session), sql_(std::make_shared<jw::StringList>()) {
    // The SQL list is wrapped once, so the SQL property always hands out the same object, and a
    // script that edits it changes this query's text. Every change closes the query, so the next
    // Open runs the new text.
    sqlValue_ = Obj(sql_);
    // A query whose text changes closes, as the platform's queries do.
    sql_->SetOnChange([this] { own_.Close(); });
}

// Opens the SQL text, not CommandText, and remembers that text as the SELECT. Text that is only
// blanks raises before the session is asked.
void TScriptQuery::open() {
    if (own_.Active()) return;
    const std::string sql = text();
    if (jw::Trim(sql).empty()) throw jw::HostError("EDatabaseError", "SQL statement is empty");
    load(session().query(sql), sql);
}

// The statement is run through execute. The affected-row count is kept for RowsAffected, and the
// query's rows are left as they were.
void TScriptQuery::ExecSQL() {
    const std::string sql = text();
    if (jw::Trim(sql).empty()) throw jw::HostError("EDatabaseError", "SQL statement is empty");
    rowsAffected_ = std::int64_t(session().execute(sql).affectedRows);
}

// Nothing is written when the change log is empty. The target table is what TableAfterFrom finds
// in the SQL text: "select * from visits where ..." gives visits, quoted. Rows are matched by key,
// or by all fields when the table has no key. On success the change log is merged away. On failure
// every pending change is dropped and the first error message is raised.
void TScriptQuery::writeNow() {
    if (own_.ChangeCount() == 0) return;
    jw::ResolveOptions options;
    const jw::TableName table = jw::TableAfterFrom(text());
    if (!table.table.empty()) options.table = table.quoted();
    options.where = jw::ResolveOptions::KeyOnly;
    options.keylessUsesAllFields = true;
    const jw::ResolveResult r = jw::ResolveDelta(session(), own_.Delta(), options);
    if (r.failed == 0) {
        own_.MergeChangeLog();
        return;
    }
    // The row was not written: the query shows again what the table holds.
    own_.CancelUpdates();
    throw jw::HostError("EDatabaseError",
                        "The row could not be written" + (r.errors.empty() ? std::string() : ": " + r.errors.front()));
}

// Every successful Post or Delete on a query is written at once, so the query's change log is
// empty again afterwards.
void TScriptQuery::afterPost() { writeNow(); }
void TScriptQuery::afterDelete() { writeNow(); }

// SQL and RowsAffected are answered here, outside Guard; every other name goes to the dataset
// table.
bool TScriptQuery::GetProperty(std::string_view name, ScriptValue& out) {
    switch (MemberOf(name)) {
    case mSQL: out = sqlValue_; return true;
    case mRowsAffected: out = rowsAffected_; return true;
    default: return TScriptDataSet::GetProperty(name, out);
    }
}

// Assigning another string list copies its text. Any other value is taken as text. Either way the
// list changes, and that closes the query.
bool TScriptQuery::SetProperty(std::string_view name, const ScriptValue& v) {
    switch (MemberOf(name)) {
    case mSQL: {
        // SQL := other list: its lines are copied.
        auto* other = v.isObject() ? dynamic_cast<jw::StringList*>(v.toObject().get()) : nullptr;
        if (other) sql_->SetText(other->Text());
        else sql_->SetText(v.asText());
        return true;
    }
    // ReadOnly never returns, so this case does not reach the default branch.
    case mRowsAffected: ReadOnly("TZQuery", name);
    default: return TScriptDataSet::SetProperty(name, v);
    }
}

// ExecSQL runs inside Guard and leaves the result unassigned. Every other method falls back to the
// dataset's.
bool TScriptQuery::CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) {
    if (MemberOf(name) == mExecSQL) {
        Guard([&] { ExecSQL(); });
        return true;
    }
    return TScriptDataSet::CallMethod(name, args, result);
}

// ---- dBase tables -------------------------------------------------------------------------------

TScriptDbf::TScriptDbf() { fieldDefs_ = Obj(std::make_shared<TScriptDbfFieldDefs>(&table_)); }

// The same fixed ancestor chain as a dataset, with TDbf as the class, compared without regard to
// case.
bool TScriptDbf::InheritsFrom(std::string_view name) const {
    return jw::SameText(name, "TDbf") || jw::SameText(name, "TDataSet") || jw::SameText(name, "TComponent") ||
           jw::SameText(name, "TPersistent") || jw::SameText(name, "TObject");
}

// A number selects by position and a name through FieldByName. No range check is made here; the
// table's Fields accessor decides what happens with a bad position.
int TScriptDbf::fieldIndex(const ScriptValue& key) {
    if (key.isNumber()) return table_.Fields(int(key.toInt())).Index();
    return table_.FieldByName(key.asText()).Index();
}

// TableLevel always reads 4 and Exclusive always reads False, whatever was assigned to them.
bool TScriptDbf::GetProperty(std::string_view name, ScriptValue& out) {
    return Guard([&] {
        switch (MemberOf(name)) {
        case mFilePath: out = table_.FilePath(); return true;
        case mTableName: out = table_.TableName(); return true;
        case mFieldDefs: out = fieldDefs_; return true;
        case mActive: out = table_.Active(); return true;
        case mState: out = int(table_.GetState()); return true;
        case mEof: out = table_.Eof(); return true;
        case mBof: out = table_.Bof(); return true;
        case mRecordCount: out = table_.RecordCount(); return true;
        case mRecNo: out = table_.RecNo(); return true;
        case mIsEmpty: out = table_.IsEmpty(); return true;
        case mFieldCount: out = table_.FieldCount(); return true;
        case mModified: out = table_.Modified(); return true;
        case mTableLevel: out = 4; return true;
        case mExclusive: out = false; return true;
        default: return false;
        }
    });
}

// Unlike a client dataset, RecNo is read-only here. Active opens or closes the table file
// directly.
bool TScriptDbf::SetProperty(std::string_view name, const ScriptValue& v) {
    return Guard([&] {
        switch (MemberOf(name)) {
        case mFilePath: table_.SetFilePath(v.asText()); return true;
        case mTableName: table_.SetTableName(v.asText()); return true;
        case mActive:
            if (v.toBool()) table_.Open();
            else table_.Close();
            return true;
        // Files we write are dBase tables of one level; the settings are taken and have no effect.
        case mTableLevel: case mExclusive: return true;
        case mState: case mEof: case mBof: case mRecordCount: case mRecNo: case mIsEmpty: case mFieldCount:
        case mFieldDefs: case mModified:
            ReadOnly("TDbf", name);
        default: return false;
        }
    });
}

// Post and Delete go straight to the table, with no change log and no write hook. There is no
// MoveBy, Locate or FindKey here. FindField gives Nil for a missing name, while FieldByName
// raises.
bool TScriptDbf::CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) {
    auto need = [&](size_t n) {
        if (args.size() < n)
            throw jw::HostFatal(std::string(name) + ": argument " + std::to_string(args.size() + 1) + " is missing");
    };
    return Guard([&] {
        switch (MemberOf(name)) {
        case mCreateTable: table_.CreateTable(); return true;
        case mOpen: table_.Open(); return true;
        case mClose: table_.Close(); return true;
        case mFirst: table_.First(); return true;
        case mNext: table_.Next(); return true;
        case mPrior: table_.Prior(); return true;
        case mLast: table_.Last(); return true;
        case mAppend: table_.Append(); return true;
        case mInsert: table_.Insert(); return true;
        case mEdit: table_.Edit(); return true;
        case mPost: table_.Post(); return true;
        case mCancel: table_.Cancel(); return true;
        case mDelete: table_.Delete(); return true;
        case mDisableControls: case mEnableControls: case mRefresh: return true;
        case mFieldByName:
            need(1);
            result = Obj(std::make_shared<TScriptDbfField>(table_.FieldByName(args[0].asText())));
            return true;
        case mFindField: {
            need(1);
            jw::DbfField f = table_.FindField(args[0].asText());
            result = f.valid() ? Obj(std::make_shared<TScriptDbfField>(f)) : ScriptValue::Nil();
            return true;
        }
        default: return false;
        }
    });
}

// Fields[i] wraps a new field object on every read, so two reads give two distinct objects for the
// same field.
bool TScriptDbf::GetIndexed(std::string_view name, const std::vector<ScriptValue>& index, ScriptValue& out) {
    return Guard([&] {
        const M m = name.empty() ? mFieldValues : MemberOf(name);
        if (index.size() != 1 || (m != mFields && m != mFieldValues)) return false;
        if (m == mFields) {
            out = Obj(std::make_shared<TScriptDbfField>(table_.Fields(int(index[0].toInt()))));
            return true;
        }
        out = ScriptValue(table_.Fields(fieldIndex(index[0])).AsVariant());
        return true;
    });
}

// As for datasets, only FieldValues and the default index can be assigned.
bool TScriptDbf::SetIndexed(std::string_view name, const std::vector<ScriptValue>& index, const ScriptValue& v) {
    return Guard([&] {
        const M m = name.empty() ? mFieldValues : MemberOf(name);
        if (index.size() != 1 || m != mFieldValues) return false;
        table_.Fields(fieldIndex(index[0])).SetAsVariant(v.toValue());
        return true;
    });
}

// ---- constants ----------------------------------------------------------------------------------

void RegisterDataConstants(jw::Interpreter& in) {
    // The ft names carry the FT ordinals above. dsInactive to dsInsert are 0 to 3.
    // loCaseInsensitive (0) and loPartialKey (1) are the values LocateOptionsOf looks for.
    const std::pair<const char*, int> constants[] = {
        {"ftUnknown", ftUnknown}, {"ftString", ftString}, {"ftSmallint", ftSmallint}, {"ftInteger", ftInteger},
        {"ftWord", ftWord}, {"ftBoolean", ftBoolean}, {"ftFloat", ftFloat}, {"ftCurrency", ftCurrency},
        {"ftBCD", ftBCD}, {"ftDate", ftDate}, {"ftTime", ftTime}, {"ftDateTime", ftDateTime},
        {"ftBytes", ftBytes}, {"ftVarBytes", ftVarBytes}, {"ftAutoInc", ftAutoInc}, {"ftBlob", ftBlob},
        {"ftMemo", ftMemo}, {"ftFixedChar", ftFixedChar}, {"ftWideString", ftWideString},
        {"ftLargeint", ftLargeint}, {"ftTimeStamp", ftTimeStamp}, {"ftFMTBcd", ftFMTBcd},
        {"dsInactive", 0}, {"dsBrowse", 1}, {"dsEdit", 2}, {"dsInsert", 3},
        {"loCaseInsensitive", 0}, {"loPartialKey", 1},
    };
    // Each constant becomes a global of the interpreter passed in.
    for (auto& [name, value] : constants) in.SetGlobal(name, ScriptValue(value));
}

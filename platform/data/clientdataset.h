#pragma once
// An in-memory client dataset: rows taken from a Packet, a cursor over them, edits with a change
// log, an optional sort (IndexFieldNames) and a small filter.
//
// Field values follow the platform's field conversions:
//  - assigning "" to a numeric, date or boolean field stores Null;
//  - a text longer than a String field's size is cut to that many characters (code points);
//  - zero dates ("0000-00-00...") read as Null;
//  - reading Null: AsString gives ""; AsInteger/AsFloat give 0, AsDateTime gives DateTime(0) and
//    AsBoolean false on fields of those kinds (the field's own reading of Null); a text field
//    read as a number or date converts its text, so Null or "" there raises ConvertError;
//  - AsVariant gives the stored Value (Null stays Null; converting that Value raises).
// Errors of dataset use (field not found, not in edit mode, empty dataset, bad filter) raise
// DataSetError; refused conversions raise ConvertError.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/value.h"
#include "platform/db/packet.h"

namespace jw {

class Session;

namespace detail {
struct Cell;   // a field's value as stored in a dataset row
}

class DataSetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The pending changes of a client dataset: the field metadata of its packet and one entry per
// changed row, in the order the rows were first changed.
struct DeltaRow {
    enum Kind { Inserted, Modified, Deleted };
    Kind kind = Modified;
    Row oldValues;               // Modified, Deleted: the row as loaded (or last merged); Inserted: all Null
    Row newValues;               // Inserted, Modified: the current row; Deleted: same as oldValues
    std::vector<bool> assigned;  // fields written by the user (Inserted, Modified); all false for Deleted
    // A field the user wrote whose value now differs from the old one (Modified rows).
    bool changed(size_t field) const { return assigned[field] && !(newValues[field] == oldValues[field]); }
};

struct Delta {
    std::vector<FieldDef> fields;
    std::vector<DeltaRow> rows;
    bool empty() const { return rows.empty(); }
    size_t size() const { return rows.size(); }
};

enum class DataSetState { Inactive, Browse, Edit, Insert };
enum class UpdateStatus { Unmodified, Modified, Inserted, Deleted };

struct LocateOptions {
    bool caseInsensitive = false;
    bool partialKey = false;   // text fields: the field starts with the value
};

class ClientDataSet;

// A light handle to one field of a dataset (dataset pointer + index); cheap to copy, valid while
// the dataset keeps the same fields. Reads and writes act on the current record.
class Field {
public:
    Field() = default;
    Field(ClientDataSet* ds, int index) : ds_(ds), index_(index) {}

    bool valid() const { return ds_ != nullptr && index_ >= 0; }
    int Index() const { return index_; }
    const FieldDef& Def() const;
    const std::string& FieldName() const { return Def().name; }
    FieldType DataType() const { return Def().type; }
    int Size() const { return Def().size; }

    bool IsNull() const;
    std::string AsString() const;
    std::int64_t AsInteger() const;
    double AsFloat() const;
    DateTime AsDateTime() const;
    bool AsBoolean() const;
    const jw::Value& AsVariant() const;     // valid until the cursor moves or the data changes

    void Clear();                          // Null
    void SetAsString(std::string_view v);
    void SetAsInteger(std::int64_t v);
    void SetAsFloat(double v);
    void SetAsDateTime(DateTime v);
    void SetAsBoolean(bool v);
    void SetAsVariant(const jw::Value& v);  // by the Value's kind, with the conversions above

private:
    ClientDataSet* ds_ = nullptr;
    int index_ = -1;
};

class ClientDataSet {
public:
    ClientDataSet() = default;
    explicit ClientDataSet(const Packet& p) { SetData(p); }
    explicit ClientDataSet(Packet&& p) { SetData(std::move(p)); }
    ClientDataSet(const ClientDataSet&) = delete;
    ClientDataSet& operator=(const ClientDataSet&) = delete;

    // --- data ---------------------------------------------------------------------------------
    // Closes, then opens on the packet's fields and rows (server order), cursor on the first row,
    // empty change log. Index and filter settings stay and apply to the new rows.
    void SetData(const Packet& p);
    void SetData(Packet&& p);
    // As SetData with the result of a SELECT run on the session, each row stored compactly as it
    // arrives: a large result is never held whole in any other form. Raises DbError as
    // Session::query does (the dataset is then closed); a statement the server ran without a
    // result set raises "Can not open a Resultset", unless `allowNoResult`: then the dataset
    // opens as SetData does on an empty packet.
    void SetDataFromQuery(Session& session, std::string_view sql, bool allowNoResult = false);
    // The current rows (deleted rows gone, posted edits in place) in natural order, whatever the
    // index and filter; a pending edit that is not posted is not included.
    Packet Data() const;
    // Opens an empty dataset on the field defs (those of the last packet, or SetFieldDefs).
    void Open();
    void CreateDataSet() { Open(); }
    // Drops rows, change log and pending edit; field defs, index and filter settings stay.
    void Close();
    bool Active() const { return state_ != DataSetState::Inactive; }
    void SetActive(bool on) { on ? Open() : Close(); }
    // Called after an open dataset closes (also when SetData replaces its rows); may change the
    // index and filter settings.
    void SetAfterClose(std::function<void(ClientDataSet&)> handler) { afterClose_ = std::move(handler); }
    DataSetState State() const { return state_; }

    void SetFieldDefs(std::vector<FieldDef> defs);   // only while closed
    const std::vector<FieldDef>& FieldDefs() const { return fields_; }
    int FieldCount() const { return int(fields_.size()); }
    Field Fields(int index);                         // raises DataSetError when out of range
    Field FieldByName(std::string_view name);        // raises DataSetError "Field 'x' not found"
    Field FindField(std::string_view name);          // invalid handle when absent
    int FieldIndex(std::string_view name) const;     // -1 when absent; case-insensitive

    // --- cursor -------------------------------------------------------------------------------
    // Moving first posts a pending edit (or cancels an insert nothing was written to).
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);       // returns the distance moved
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const { return view_.empty() && state_ != DataSetState::Insert; }
    int RecordCount() const { return int(view_.size()); }   // visible rows (filter applied)
    int RecNo() const;             // 1-based position in the view; -1 while inserting; 0 when empty
    void SetRecNo(int recNo);

    // --- editing ------------------------------------------------------------------------------
    void Edit();                   // on an empty dataset: Insert
    void Insert();                 // new row before the current one
    void Append();                 // new row at the end
    void Post();
    void Cancel();
    void Delete();                 // the current row; the cursor goes to the row after it
    bool Modified() const { return bufModified_; }
    UpdateStatus RecordUpdateStatus() const;   // of the current row

    // --- change log ---------------------------------------------------------------------------
    int ChangeCount() const;       // changed rows (an inserted row deleted again counts none)
    // The change log with the packet's field metadata (what the resolver writes). `effectiveOnly`
    // leaves out modified rows whose assigned fields all hold their old values: rows for which
    // the resolver sends nothing and that it counts as written.
    jw::Delta Delta(bool effectiveOnly = false) const;
    void MergeChangeLog();         // changes become plain rows (pending edit posted first)
    void CancelUpdates();          // back to the rows as loaded / last merged; cursor first

    // --- order and search ---------------------------------------------------------------------
    // Sort by ';'-separated fields, ascending, stable, Null first, texts byte-wise. "" = natural.
    void SetIndexFieldNames(std::string names);
    const std::string& IndexFieldNames() const { return indexNames_; }
    // Filter: comparisons `field op literal` with op = <> != < > <= >=, `field IS [NOT] NULL`,
    // joined by AND / OR / NOT with parentheses. Literals: 'text' ('' inside for a quote),
    // numbers, NULL. Field names plain or in [brackets]. Text compares case-sensitively; a Null
    // field fails every comparison but IS NULL. Nothing else (no LIKE, no functions, no
    // arithmetic, no field-to-field comparisons). A bad filter raises DataSetError when applied.
    void SetFilter(std::string text);
    const std::string& Filter() const { return filterText_; }
    void SetFiltered(bool on);
    bool Filtered() const { return filtered_; }
    // The first row (in index order) whose leading index fields equal the values; raises
    // DataSetError without IndexFieldNames. The cursor moves only when found.
    bool FindKey(const std::vector<jw::Value>& values);
    // The first row (in view order) whose fields (';'-separated) match the values.
    bool Locate(std::string_view fields, const std::vector<jw::Value>& values, LocateOptions options = {});
    bool Locate(std::string_view field, const jw::Value& value, LocateOptions options = {}) {
        return Locate(field, std::vector<jw::Value>{value}, options);
    }

    // The current record's values (the edit buffer while editing); nullptr when there is none.
    // Valid until the cursor moves or the data changes.
    const Row* CurrentRow() const;

private:
    friend class Field;
    enum RecStatus : std::uint8_t { Unchanged, Ins, Mod, Del, Gone };
    // Rows are kept encoded (see clientdataset.cpp) in a RowStore and decoded when read: a loaded
    // row costs its bytes and a few words, not a Value per field. Rows the user inserted or changed
    // keep their values as written until the change log is merged.
    struct Rec {
        const std::uint8_t* cur = nullptr;   // the current values, encoded; nullptr for Ins / Mod
        std::uint32_t change = 0;            // Ins / Mod / Del / Gone: index into changes_
        RecStatus status = Unchanged;
    };
    struct Change {
        Row values;                               // Ins / Mod: the current values, as written
        const std::uint8_t* original = nullptr;   // Mod / Del: the row as loaded (or last merged)
        std::vector<bool> assigned;               // Ins / Mod
        std::uint32_t seq = 0;                    // order of the first change
    };
    // Append-only chunks for encoded rows; freed all at once.
    class RowStore {
    public:
        std::uint8_t* alloc(size_t n);
        void clear();
        size_t used() const { return used_; }
        void swap(RowStore& o) noexcept;
    private:
        std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
        std::uint8_t* pos_ = nullptr;
        size_t left_ = 0;
        size_t used_ = 0;    // bytes handed out
        size_t held_ = 0;    // bytes in chunks
    };
    struct FilterNode {            // one step of the compiled filter, in postfix order
        enum Op : std::uint8_t { Compare, IsNull, NotNull, And, Or, Not } op = Compare;
        std::uint8_t cmp = 0;      // Compare: 0 '=', 1 '<>', 2 '<', 3 '>', 4 '<=', 5 '>='
        int field = -1;
        jw::Value literal;
    };

    struct FilterParser;

    void loadRows(const std::vector<Row>& rows, std::vector<Row>* owned);
    void beginLoad(size_t rows);
    void loadRow(const Row& row);
    void afterLoad();
    void checkActive() const;
    void checkBrowseMode();
    void beginEditBuffer(bool insert);
    void rebuildView(std::uint32_t keepRec, int fallbackPos);
    void sortView();
    bool sortViewByKeys();
    int compareForView(std::uint32_t a, std::uint32_t b) const;
    void placePosted(std::uint32_t id, bool wasVisible, int fallbackPos);
    std::uint32_t rankOf(std::uint32_t id) const { return ranksIdentity_ ? id : rank_[id]; }
    void renumberRanks();
    void resolveIndex();
    void compileFilter();
    bool matchesFilter(const Rec& r) const;
    detail::Cell recCell(const Rec& r, size_t field) const;
    void setEof(bool atEnd);
    const jw::Value& readValue(int field) const;
    detail::Cell currentCell(int field) const;
    const Rec* currentRecord() const;   // in browse mode, else nullptr
    void writeValue(int field, jw::Value v);
    const std::uint8_t* store(const Row& values, bool loading = false);
    Row decode(const std::uint8_t* row) const;
    void compactStore();
    std::uint32_t newChange(std::vector<bool> assigned, const std::uint8_t* original);
    std::uint32_t currentRec() const { return view_[size_t(cursor_)]; }

    std::vector<FieldDef> fields_;
    std::vector<Rec> recs_;
    std::vector<Change> changes_;
    RowStore store_;
    std::vector<std::uint32_t> order_;   // natural order of record ids (deleted ones kept)
    std::vector<std::uint32_t> view_;    // visible record ids in view order
    // Position of each record in natural order, for placing a posted row among equal keys; while
    // ranksIdentity_ holds, a record's id is its rank (rows loaded, then only appended).
    std::vector<std::uint32_t> rank_;
    bool ranksIdentity_ = true;
    DataSetState state_ = DataSetState::Inactive;
    int cursor_ = 0;
    bool bof_ = true, eof_ = true;
    std::uint32_t nextSeq_ = 1;

    // AsVariant / CurrentRow in browse mode: the values of the last row read, as decoded (those
    // whose stamp is the row's).
    mutable const std::uint8_t* decodedRow_ = nullptr;
    mutable std::uint32_t rowStamp_ = 0;
    mutable Row decoded_;
    mutable std::vector<std::uint32_t> decodedStamp_;

    Row buf_;
    std::vector<bool> bufAssigned_;
    bool bufModified_ = false;
    bool bufAppend_ = false;
    std::uint32_t bufBefore_ = 0;        // Insert: record the new one goes before (UINT32_MAX = end)
    int savedCursor_ = 0;
    bool savedBof_ = true, savedEof_ = true;

    std::string indexNames_;
    std::vector<int> indexFields_;
    std::string filterText_;
    bool filtered_ = false;
    std::vector<FilterNode> filter_;     // compiled, postfix
    bool filterCompiled_ = false;

    std::function<void(ClientDataSet&)> afterClose_;
    mutable std::int16_t nameCache_[64];
    mutable bool nameCacheValid_ = false;
};

}  // namespace jw

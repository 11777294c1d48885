#pragma once
// dBase tables as scripts make them for export files: field definitions and CreateTable, a cursor
// over the records, and Append/Edit/Post/Cancel/Delete, over shapelib's DBF routines.
//
// Files we create are dBase III tables marked as Thai Windows (language driver 0x7C): character
// fields hold code page 874 bytes and read back as UTF-8. A table whose .cpg file names UTF-8 is
// read and written as UTF-8.
//
// Field values follow the dataset conventions of platform/data:
//  - character fields read without their trailing blanks; a text longer than the field is cut to
//    its size (characters); leading blanks are kept;
//  - a blank numeric, date or logical field is Null; assigning "" to one stores Null; reading
//    Null gives "", 0, DateTime(0) or false;
//  - a number that does not fit its field's width raises DbfError instead of being cut.
// Deleted records (the record's deletion mark) are skipped by the cursor and RecordCount; Delete
// sets the mark. Write failures (disk full, read-only file) raise DbfError.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/value.h"

namespace jw {

class DbfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class DbfFieldType {
    Character,   // C: text, size 1..254
    Numeric,     // N: number, width 1..20 (default 10), decimals 0..15
    Float,       // F: number, width 1..20 (default 20), decimals 0..15
    Date,        // D: yyyymmdd, width 8
    Logical,     // L: T/F, width 1
};

struct DbfFieldDef {
    std::string name;   // 1..10 letters, digits or '_', starting with a letter
    DbfFieldType type = DbfFieldType::Character;
    int size = 0;       // 0: the type's default width
    int decimals = 0;
};

class DbfFieldDefs {
public:
    // Checks the name and sizes (DbfError); the size of Date and Logical is fixed.
    void Add(std::string name, DbfFieldType type, int size = 0, int decimals = 0);
    void Clear() { defs_.clear(); }
    int Count() const { return int(defs_.size()); }
    const DbfFieldDef& operator[](int i) const { return defs_.at(size_t(i)); }
    const std::vector<DbfFieldDef>& Items() const { return defs_; }
    int IndexOf(std::string_view name) const;   // case-insensitive; -1 when absent

private:
    friend class DbfTable;
    std::vector<DbfFieldDef> defs_;
};

class DbfTable;

// A light handle to one field of an open table; reads and writes act on the current record.
class DbfField {
public:
    DbfField() = default;
    DbfField(DbfTable* t, int index) : t_(t), index_(index) {}
    bool valid() const { return t_ != nullptr && index_ >= 0; }
    int Index() const { return index_; }
    const DbfFieldDef& Def() const;
    const std::string& FieldName() const { return Def().name; }
    DbfFieldType DataType() const { return Def().type; }

    bool IsNull() const;
    std::string AsString() const;
    std::int64_t AsInteger() const;
    double AsFloat() const;
    DateTime AsDateTime() const;
    bool AsBoolean() const;
    // Null, Int64 (numbers without decimals), Double, Text, DateTime or Boolean.
    Value AsVariant() const;

    void Clear();
    void SetAsString(std::string_view v);
    void SetAsInteger(std::int64_t v);
    void SetAsFloat(double v);
    void SetAsDateTime(DateTime v);
    void SetAsBoolean(bool v);
    void SetAsVariant(const Value& v);

private:
    DbfTable* t_ = nullptr;
    int index_ = -1;
};

class DbfTable {
public:
    enum class State { Inactive, Browse, Edit, Insert };

    DbfTable();
    ~DbfTable();
    DbfTable(const DbfTable&) = delete;
    DbfTable& operator=(const DbfTable&) = delete;

    // Folder of the table ('\' counts as a separator; "" = the current folder) and its file name
    // (".dbf" is added when it has no extension).
    void SetFilePath(std::string path) { filePath_ = std::move(path); }
    const std::string& FilePath() const { return filePath_; }
    void SetTableName(std::string name) { tableName_ = std::move(name); }
    const std::string& TableName() const { return tableName_; }
    std::string FullPath() const;

    // The definitions CreateTable writes; after Open, those of the file.
    DbfFieldDefs& FieldDefs() { return defs_; }
    const DbfFieldDefs& FieldDefs() const { return defs_; }
    // Closes the table, then writes a new empty file (replacing one of that name) with FieldDefs.
    void CreateTable();

    // Opens the file (read-only when it cannot be written; writes then raise); cursor on the first
    // record. Raises DbfError when the file cannot be opened.
    void Open();
    // An unposted edit is dropped, as the platform's datasets do.
    void Close();
    bool Active() const { return state_ != State::Inactive; }
    State GetState() const { return state_; }
    bool ReadOnly() const { return readOnly_; }

    // Moving posts a pending edit first.
    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    int RecordCount();          // records without the deletion mark
    bool IsEmpty();
    int RecNo() const;          // 1-based record number in the file; 0 without a current record

    void Append();              // Insert is the same: a dBase table only grows at its end
    void Insert() { Append(); }
    void Edit();                // on an empty table: Append
    void Post();                // writes the record and the header's record count
    void Cancel();
    void Delete();              // marks the current record deleted; the cursor goes to the next
    bool Modified() const { return modified_; }

    int FieldCount() const { return defs_.Count(); }
    DbfField Fields(int index);
    DbfField FieldByName(std::string_view name);   // DbfError "Field 'x' not found"
    DbfField FindField(std::string_view name);     // invalid handle when absent

private:
    friend class DbfField;
    struct Handle;

    void checkActive() const;
    void checkEditing() const;
    void checkBrowse();
    void loadCurrent();
    bool seekLive(int from, int step);   // moves to the nearest record without the deletion mark
    std::string_view raw(int field) const;
    void setRaw(int field, std::string_view bytes);   // exact field width
    std::string encode(std::string_view utf8) const;
    std::string decode(std::string_view bytes) const;
    void checkWrite(const char* what);
    std::int64_t wholeRecords();   // records the file's size has room for

    std::string filePath_, tableName_;
    DbfFieldDefs defs_;
    std::unique_ptr<Handle> h_;
    std::vector<int> offsets_;
    int recordLength_ = 0;
    State state_ = State::Inactive;
    bool readOnly_ = false;
    bool utf8_ = false;
    int cursor_ = -1;          // physical record index; -1 when none
    bool bof_ = true, eof_ = true;
    int liveCount_ = -1;       // -1 until counted
    std::string record_;       // current record (edit buffer while editing), deletion byte first
    bool modified_ = false;
    int savedCursor_ = -1;
    bool savedBof_ = true, savedEof_ = true;
};

}  // namespace jw

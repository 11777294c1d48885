#pragma once
// The objects the script vocabulary hands to scripts: the data module's client datasets
// (fcds, fcds2, fcds3), the two queries (zquery, zquery2) with their SQL lists, their fields,
// data packets and change logs as script values, and the two dBase tables (dbf1, dbf2).
//
// Errors of the data layer (a missing field, a dataset not in edit mode, a refused statement)
// reach the script as EDatabaseError with the layer's own text, so `except on E: EDatabaseError`
// catches them. No Qt here.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/clientdataset.h"
#include "platform/data/dbf_table.h"
#include "platform/db/packet.h"
#include "platform/script/host.h"
#include "platform/script/interpreter.h"
#include "platform/script/script_value.h"
#include "platform/script/stringlist.h"

namespace jw { class Session; }

// A data packet as a script value (what `ds.Data` and "Kalvex_GetDataSet" give): the rows with
// their fields, and the SELECT they were read with, so that a dataset loaded from it knows the
// statement its change log belongs to.
class TScriptDataPacket : public jw::HostObject {
public:
    TScriptDataPacket(jw::Packet packet, std::string select)
        : packet(std::move(packet)), select(std::move(select)) {}
    std::string ClassName() const override { return "TDataPacket"; }
    bool GetProperty(std::string_view name, jw::ScriptValue& out) override;

    jw::Packet packet;
    std::string select;
};

// A change log as a script value (what `ds.Delta` gives), with the SELECT its dataset was loaded with.
class TScriptDelta : public jw::HostObject {
public:
    TScriptDelta(jw::Delta delta, std::string select) : delta(std::move(delta)), select(std::move(select)) {}
    std::string ClassName() const override { return "TDelta"; }
    bool GetProperty(std::string_view name, jw::ScriptValue& out) override;

    jw::Delta delta;
    std::string select;
};

// One field of a client dataset: AsString, AsInteger, AsFloat, AsDateTime, AsBoolean, AsCurrency,
// AsVariant, Value, Text, DisplayText (read and written on the current record), IsNull, Clear,
// FieldName, DataType, Size, Index.
class TScriptField : public jw::HostObject {
public:
    TScriptField(jw::ClientDataSet* ds, int index) : field_(ds, index) {}
    std::string ClassName() const override { return "TField"; }
    bool GetProperty(std::string_view name, jw::ScriptValue& out) override;
    bool SetProperty(std::string_view name, const jw::ScriptValue& value) override;
    bool CallMethod(std::string_view name, jw::CallArgs& args, jw::ScriptValue& result) override;

private:
    jw::Field field_;
};

// A client dataset for scripts. Members: Open/Close/Active, First/Next/Prior/Last/MoveBy, Eof/Bof,
// RecordCount, RecNo, IsEmpty, Edit/Insert/Append/Post/Cancel/Delete, Locate, FieldByName,
// FindField, Fields[i], FieldCount, FieldValues['x'] and ds['x'], State, IndexFieldNames,
// Filter/Filtered, FindKey, ChangeCount, MergeChangeLog, CancelUpdates, Data, Delta, CommandText,
// DisableControls/EnableControls.
//
// The dataset remembers the SELECT its rows came from (`select()`): the data request that loaded
// it, the packet assigned to its Data, or its CommandText; the apply entries resolve against it.
class TScriptDataSet : public jw::HostObject {
public:
    // `ds` is not owned; `session` runs a CommandText (as the script wrote it).
    TScriptDataSet(std::string className, jw::ClientDataSet* ds, jw::Session* session);
    std::string ClassName() const override { return className_; }
    bool InheritsFrom(std::string_view name) const override;
    bool GetProperty(std::string_view name, jw::ScriptValue& out) override;
    bool SetProperty(std::string_view name, const jw::ScriptValue& value) override;
    bool CallMethod(std::string_view name, jw::CallArgs& args, jw::ScriptValue& result) override;
    bool GetIndexed(std::string_view name, const std::vector<jw::ScriptValue>& index, jw::ScriptValue& out) override;
    bool SetIndexed(std::string_view name, const std::vector<jw::ScriptValue>& index,
                    const jw::ScriptValue& value) override;

    jw::ClientDataSet& dataset() { return *ds_; }
    const std::string& select() const { return select_; }
    void setSelect(std::string sql) { select_ = std::move(sql); }
    // Loads a packet read with `select`.
    void load(jw::Packet packet, std::string select);
    // Posts a pending edit (an insert nothing was written to is dropped), as reading the change
    // log does.
    void checkBrowseMode();

protected:
    // Hooks of a query: an open that runs its SQL, and edits written at once.
    virtual void open();
    virtual void afterPost() {}
    virtual void afterDelete() {}
    jw::Session& session();

    jw::ClientDataSet* ds_;
    jw::Session* session_;

private:
    jw::ScriptValue fieldValue(int index);
    int fieldIndex(const jw::ScriptValue& key);

    std::string className_;
    std::string select_;
    std::string commandText_;
    std::vector<jw::ScriptValue> fields_;   // field objects by index, made on first use
};

// A query of the data module (ZMySqlQuery3 "zquery", ZMySqlQuery2 "zquery2"): its SQL list is
// sent as the script wrote it, Open reads its rows and ExecSQL runs it without rows (RowsAffected
// tells how many it changed). Edits are written at once: Post and Delete send the row's statement
// against the table of its SQL; a row that cannot be written raises and the row returns to what
// the table holds.
class TScriptQuery : public TScriptDataSet {
public:
    explicit TScriptQuery(jw::Session* session);
    bool GetProperty(std::string_view name, jw::ScriptValue& out) override;
    bool SetProperty(std::string_view name, const jw::ScriptValue& value) override;
    bool CallMethod(std::string_view name, jw::CallArgs& args, jw::ScriptValue& result) override;

    void ExecSQL();
    std::string text() const { return sql_->Text(); }
    jw::StringList& sql() { return *sql_; }
    void rebind(jw::Session* session) { session_ = session; }

protected:
    void open() override;
    void afterPost() override;
    void afterDelete() override;

private:
    void writeNow();
    jw::ClientDataSet own_;
    std::shared_ptr<jw::StringList> sql_;
    jw::ScriptValue sqlValue_;
    std::int64_t rowsAffected_ = 0;
};

// A dBase table for scripts (dbf1, dbf2): FilePath, TableName, FieldDefs (Add, Clear, Count),
// CreateTable, Open/Close/Active, First/Next/Prior/Last, Eof/Bof, RecordCount, RecNo, IsEmpty,
// Append/Insert/Edit/Post/Cancel/Delete, FieldByName/FindField/Fields[i]/FieldCount, dbf['x'],
// State. FieldDefs.Add(name, type, size, required[, decimals]) takes the field types ftString
// (character), ftSmallint/ftInteger/ftWord/ftLargeint (numeric), ftFloat/ftCurrency (float, two
// or four decimals unless given), ftBCD (numeric, size = decimals), ftDate/ftDateTime (date),
// ftBoolean (logical).
class TScriptDbf : public jw::HostObject {
public:
    TScriptDbf();
    std::string ClassName() const override { return "TDbf"; }
    bool InheritsFrom(std::string_view name) const override;
    bool GetProperty(std::string_view name, jw::ScriptValue& out) override;
    bool SetProperty(std::string_view name, const jw::ScriptValue& value) override;
    bool CallMethod(std::string_view name, jw::CallArgs& args, jw::ScriptValue& result) override;
    bool GetIndexed(std::string_view name, const std::vector<jw::ScriptValue>& index, jw::ScriptValue& out) override;
    bool SetIndexed(std::string_view name, const std::vector<jw::ScriptValue>& index,
                    const jw::ScriptValue& value) override;

    jw::DbfTable& table() { return table_; }

private:
    int fieldIndex(const jw::ScriptValue& key);
    jw::DbfTable table_;
    jw::ScriptValue fieldDefs_;
};

// The constants scripts write with these objects: field types (ftString ...), dataset states
// (dsInactive, dsBrowse, dsEdit, dsInsert) and Locate options (loCaseInsensitive, loPartialKey),
// with the platform's ordinals.
void RegisterDataConstants(jw::Interpreter& in);

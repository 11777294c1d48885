#pragma once
// Writes a client dataset's change log (Delta) into one table through a Session, one generated
// statement per changed row. Statements are full texts with escaped literals (Session::escape),
// never bound parameters, so the statement hook sees exactly what ran.
//
//  - Inserted row: INSERT INTO `t` (assigned fields) VALUES (their new values).
//  - Modified row: UPDATE `t` SET (fields assigned and different from the old value) WHERE ...;
//    a row with no such field needs no statement and counts as written.
//  - Deleted row:  DELETE FROM `t` WHERE ...
//  - WHERE, KeyOnly: the old values of the key fields. A packet without key fields of the table
//    cannot locate a row this way: the row fails without a statement (as the platform's provider
//    did), unless keylessUsesAllFields is set, which takes the AllFields WHERE instead.
//  - A Null old value of a Date or DateTime field also matches a stored zero date (zero dates read
//    as Null).
//  - WHERE, AllFields: every old value of the table's fields, `IS NULL` for Null, except Float,
//    Memo and Blob fields (FLOAT columns do not compare exactly with the value read back; TEXT and
//    BLOB values make huge statements); Blob fields of size 1..255 (BINARY/VARBINARY) are
//    compared. Such a WHERE may match identical duplicate rows of a
//    table without key, so these statements carry LIMIT 1: a change log row changes one row at
//    most. A row left with no comparable field fails without a statement (never an unbounded
//    UPDATE/DELETE).
//  - Success: INSERT affected exactly 1 row; UPDATE/DELETE matched exactly 1 row (the session's
//    CLIENT_FOUND_ROWS makes an UPDATE writing identical values match 1). A row whose statement
//    raises DbError or matches another count is recorded as failed and skipped; nothing is raised
//    for it.
//  - Only fields of the target table are written or compared: originTable equal to the table
//    (case-insensitive), or empty originTable when no field of the packet names an origin table
//    (hand-made packets). In a packet with origin information an empty originTable is an
//    expression column and is left out. The column name is originColumn, else the field name.
//  - No row can be written, and each fails without a statement, when no table is given or when
//    the packet names origin tables and none of its fields comes from the target table (a SELECT
//    naming another table than the rows came from): nothing is ever reported as written unsent.
//  - Literals: NULL; numbers with '.'; Decimal text as is; booleans 1/0; dates
//    'yyyy-mm-dd hh:nn:ss' ('yyyy-mm-dd' for Date fields, 'hh:nn:ss' for Time fields); texts
//    quoted and escaped; Bytes as X'hex'. Names back-quoted.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/clientdataset.h"

namespace jw {

class Session;

struct ResolveOptions {
    std::string table;                      // target table, optionally "db.table"
    enum WhereMode { KeyOnly, AllFields } where = KeyOnly;
    std::vector<size_t> onlyRows;           // indexes into Delta::rows; empty = all rows
    bool keylessUsesAllFields = false;      // KeyOnly without key fields: AllFields WHERE instead of failing
    // Inside a transaction, inserted rows that follow each other in the change log go as one
    // multi-row INSERT of the fields any of them assigned, DEFAULT where a row did not (a
    // statement that fails leaves nothing of itself there). When it fails, its rows go again one statement each, so that every failed row is
    // still counted and named. Outside a transaction every row has its own statement.
    bool batchInserts = false;
};

struct ResolveResult {
    size_t failed = 0;
    std::vector<size_t> failedRows;         // indexes into Delta::rows, ascending
    std::vector<std::string> errors;        // one per failed row: the server's text or the reason
    size_t statements = 0;                  // statements sent
};

// Applies the delta's rows (or onlyRows) in order. Raises only for errors that are not DbError.
ResolveResult ResolveDelta(Session& session, const Delta& delta, const ResolveOptions& options);

// --- table names -------------------------------------------------------------------------------
// A table name as statements write it: x, `x`, db.x, `db`.`x` (back-quotes removed, `` undoubled).
struct TableName {
    std::string database;   // "" when not qualified
    std::string table;      // "" when none was read
    // Back-quoted and joined again: `db`.`x`, or `x`.
    std::string quoted() const;
};
// Reads a name at `pos` of `text` (blanks before it skipped), advancing `pos` past it.
TableName ReadTableName(std::string_view text, size_t& pos);
// The whole text as a table name ("db.table", "`a.b`", ...).
TableName ParseTableName(std::string_view text);
// The first table named after the word FROM outside quoted parts; an empty name when there is
// none (no FROM, or a subquery after it).
TableName TableAfterFrom(std::string_view sql);

// --- statement building (no database) -------------------------------------------------------
using EscapeFn = std::function<std::string(std::string_view)>;

struct RowStatement {
    std::string sql;     // empty: nothing to send
    std::string error;   // set when the row cannot be written (then sql is empty)
};

// The statement for one delta row. Empty sql and empty error: nothing to write (counts as written).
RowStatement BuildRowStatement(const Delta& delta, size_t row, const ResolveOptions& options,
                               const EscapeFn& escape);
// `name` with backquotes doubled; "db.table" gives `db`.`table` when splitDot is set.
std::string QuoteName(std::string_view name, bool splitDot = false);
// A SQL literal for a value written into a field of the given type.
std::string SqlLiteral(const Value& v, FieldType type, const EscapeFn& escape, char quote = '\'');

}  // namespace jw

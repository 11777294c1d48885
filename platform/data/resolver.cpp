/*
 * Turns a Delta of changed rows into INSERT, UPDATE and DELETE statements against one table and
 * runs them through a Session. TargetOf parses options.table and marks which delta fields belong
 * to that table. WhereOf locates a row from its old values, and SqlLiteral renders each value as
 * SQL text. BuildWith picks the statement for each row kind. ResolveDelta executes the statements
 * and records as failed any row whose statement affects other than exactly one row. Inside a
 * transaction it can fold runs of inserted rows into one multi-row INSERT, re-running them one by
 * one if the server raises an error. The name helpers ReadTableName, TableAfterFrom and QuoteName
 * parse and quote names, including a `database`.`table` pair.
 */
#include "platform/data/resolver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/core/format_settings.h"

#include "platform/core/strings.h"
#include "platform/db/session.h"

namespace jw {
namespace {

// Any byte up to 0x20 counts as blank, control characters included.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Bytes of 0x80 and above count as name characters, so a UTF-8 name is read as a single run.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// One part of a name: `...` (with `` for a back-quote) or a run of name characters.
bool ReadNamePart(std::string_view s, size_t& i, std::string& out) {
    // Appends the part to out and leaves i just past it. It returns false only for an unquoted
    // part with no name character at i. For example, "`a``b`.t" yields a`b and stops at the '.'.
    // An empty quoted part returns true with nothing appended.
    const size_t n = s.size();
    if (i < n && s[i] == '`') {
        for (++i; i < n; ++i) {
            if (s[i] == '`') {
                if (i + 1 < n && s[i + 1] == '`') {
                    out += '`';
                    ++i;
                } else {
                    ++i;
                    return true;
                }
            } else {
                out += s[i];
            }
        }
        return true;   // an unclosed quote ends the text
    }
    const size_t b = i;
    while (i < n && IsNameChar(s[i])) out += s[i++];
    return i > b;
}

// Short binary columns (BINARY/VARBINARY) compare exactly as X'..'; BLOBs are left out.
bool ComparesExactly(const FieldDef& f) {
    // Only binary columns sized 1..255 can join an all-fields WHERE. Float and Memo columns never
    // do.
    if (f.type == FieldType::Blob) return f.size > 0 && f.size <= 255;
    return f.type != FieldType::Float && f.type != FieldType::Memo;
}

// [sign] digits [. digits] [e [sign] digits], at least one digit before the exponent.
bool IsDecimalText(const std::string& s) {
    // For example, "-1.5e3", ".5" and "1." pass, while "e5", "1e", "-" and "" fail. Trailing text
    // of any kind fails because i must reach n.
    size_t i = 0, n = s.size();
    auto digits = [&] { size_t b = i; while (i < n && s[i] >= '0' && s[i] <= '9') ++i; return i - b; };
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    size_t d = digits();
    if (i < n && s[i] == '.') { ++i; d += digits(); }
    if (d == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
        if (digits() == 0) return false;
    }
    return i == n;
}

// qtable is the quoted form of the table name, with the database part when one was given.
struct Target {
    std::string table;
    std::string qtable;
    std::vector<bool> member;   // field belongs to the target table
    std::string error;          // no row can be written against this target
};

// When no field names an origin table, every field counts as a member. Otherwise only fields whose
// originTable matches the table under SameText count, and any database part is not compared. The
// error is set here once and then reported for every row.
Target TargetOf(const Delta& delta, const ResolveOptions& options) {
    Target t;
    const TableName name = ParseTableName(options.table);
    t.table = name.table;
    t.qtable = name.quoted();
    bool anyOrigin = false;
    for (const FieldDef& f : delta.fields)
        if (!f.originTable.empty()) { anyOrigin = true; break; }
    t.member.resize(delta.fields.size());
    bool anyMember = false;
    for (size_t i = 0; i < delta.fields.size(); ++i) {
        const FieldDef& f = delta.fields[i];
        t.member[i] = anyOrigin ? SameText(f.originTable, t.table) : true;
        anyMember = anyMember || t.member[i];
    }
    if (t.table.empty())
        t.error = "No table to write to: the statement names none after FROM";
    else if (anyOrigin && !anyMember)
        t.error = "The rows do not come from table " + t.table;
    return t;
}

// Uses the origin column when the field has one, so a result alias still writes to the real
// column.
std::string Column(const FieldDef& f) { return QuoteName(f.originColumn.empty() ? f.name : f.originColumn); }

// WHERE text for the row's old values; empty with `error` set when the row cannot be located.
std::string WhereOf(const Delta& delta, const DeltaRow& r, const Target& t, const ResolveOptions& options,
                    const EscapeFn& escape, bool& limited, std::string& error) {
    // Key mode uses only member key fields. With none, it either fails or, if keylessUsesAllFields
    // is set, falls back to every comparable member field. For example, key id with old value 5
    // gives "`id`=5".
    std::vector<size_t> cols;
    bool allFields = options.where == ResolveOptions::AllFields;
    if (!allFields) {
        for (size_t i = 0; i < delta.fields.size(); ++i)
            if (t.member[i] && delta.fields[i].key) cols.push_back(i);
        if (cols.empty()) {
            if (!options.keylessUsesAllFields) {
                error = "Unable to find record. No key specified.";
                return {};
            }
            allFields = true;
        }
    }
    if (allFields) {
        for (size_t i = 0; i < delta.fields.size(); ++i)
            if (t.member[i] && ComparesExactly(delta.fields[i])) cols.push_back(i);
        if (cols.empty()) {
            error = "Unable to find record. No field to compare.";
            return {};
        }
    }
    // An all-fields match can hit duplicate rows, so BuildWith adds LIMIT 1 whenever limited is
    // true.
    limited = allFields;
    std::string w;
    for (size_t i : cols) {
        if (!w.empty()) w += " AND ";
        const FieldDef& f = delta.fields[i];
        const std::string col = Column(f);
        const Value& v = r.oldValues[i];
        if (!v.isNull()) w += col + '=' + SqlLiteral(v, f.type, escape);
        // A stored zero date reads as Null: the row may hold either.
        else if (f.type == FieldType::Date) w += "(" + col + " IS NULL OR " + col + "='0000-00-00')";
        else if (f.type == FieldType::DateTime) w += "(" + col + " IS NULL OR " + col + "='0000-00-00 00:00:00')";
        else w += col + " IS NULL";
    }
    return w;
}

}  // namespace

// Skips leading blanks first. "db.tbl" fills database and table. If nothing readable follows the
// dot, only the first part is taken and pos stays on the dot. When no part can be read, the name
// is empty and pos sits after the blanks.
TableName ReadTableName(std::string_view text, size_t& pos) {
    TableName name;
    const size_t n = text.size();
    while (pos < n && IsBlank(text[pos])) ++pos;
    std::string part;
    if (!ReadNamePart(text, pos, part)) return name;
    if (pos < n && text[pos] == '.') {
        size_t after = pos + 1;
        std::string second;
        if (ReadNamePart(text, after, second)) {
            pos = after;
            name.database = std::move(part);
            name.table = std::move(second);
            return name;
        }
    }
    name.table = std::move(part);
    return name;
}

TableName ParseTableName(std::string_view text) {
    size_t pos = 0;
    return ReadTableName(text, pos);
}

std::string TableName::quoted() const {
    return database.empty() ? QuoteName(table) : QuoteName(database) + "." + QuoteName(table);
}

// Returns the name after the first whole word "from", matched case-insensitively and found outside
// quotes. A word such as "fromx" does not match. Inside ' and ", a backslash skips the next
// character; inside a back-quoted name it does not. An unclosed quote ends the scan with an empty
// name.
TableName TableAfterFrom(std::string_view sql) {
    size_t i = 0;
    const size_t n = sql.size();
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {  // skip a quoted part
            size_t j = i + 1;
            while (j < n && sql[j] != c) j += (sql[j] == '\\' && c != '`') ? 2 : 1;
            i = j + 1;
            continue;
        }
        if (IsNameChar(c)) {
            size_t j = i;
            while (j < n && IsNameChar(sql[j])) ++j;
            const std::string_view word = sql.substr(i, j - i);
            i = j;
            if (word.size() == 4 && SameText(word, "from")) return ReadTableName(sql, i);
            continue;
        }
        ++i;
    }
    return {};
}

// Back-quotes are doubled, so a`b becomes `a``b`. With splitDot set, the text is parsed as
// db.table first and each part is quoted on its own.
std::string QuoteName(std::string_view name, bool splitDot) {
    if (splitDot) return ParseTableName(name).quoted();
    std::string q = "`";
    for (char c : name) {
        if (c == '`') q += '`';
        q += c;
    }
    q += '`';
    return q;
}

// Non-finite doubles become NULL. Other doubles use to_chars's shortest form that reads back to
// the same value. Decimals are written bare only when they look like plain numbers; otherwise they
// are quoted and escaped. DateTime values are shaped by the column type.
std::string SqlLiteral(const Value& v, FieldType type, const EscapeFn& escape, char quote) {
    const std::string q(1, quote);
    switch (v.type()) {
    case ValueType::Null: return "NULL";
    case ValueType::Boolean: return v.asBool() ? "1" : "0";
    case ValueType::Int32: case ValueType::Int64: return IntToStr(v.asInt());
    case ValueType::Double: {
        double d = v.asFloat();
        if (!std::isfinite(d)) return "NULL";
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        return std::string(buf, r.ptr);
    }
    case ValueType::Decimal: {
        std::string s = v.asText();
        // asText writes the display separator; the statement needs '.'.
        char sep = formatSettings().DecimalSeparator;
        if (sep != '.') std::replace(s.begin(), s.end(), sep, '.');
        if (IsDecimalText(s)) return s;
        return q + escape(s) + q;
    }
    case ValueType::Text: return q + escape(v.text()) + q;
    case ValueType::DateTime: {
        DateTime dt = v.asDateTime();
        if (type == FieldType::Date) return q + ToIsoDate(dt) + q;
        if (type == FieldType::Time) {
            TimeParts p = DecodeTime(dt);
            char buf[16];
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
            return q + buf + q;
        }
        return q + ToIsoDateTime(dt) + q;
    }
    case ValueType::Bytes: return "X" + q + HexText(v.bytes().data) + q;
    }
    return "NULL";
}

namespace {

// The column list of an inserted row and its parenthesised values.
void InsertParts(const Delta& delta, const DeltaRow& r, const Target& t, const EscapeFn& escape, std::string& cols,
                 std::string& vals) {
    // Takes only member fields the row assigned. If the row assigned none, cols stays empty and
    // vals is "()". The caller must pass cols empty, because its emptiness decides where commas
    // go.
    vals = "(";
    for (size_t i = 0; i < delta.fields.size(); ++i) {
        if (!t.member[i] || !r.assigned[i]) continue;
        if (!cols.empty()) { cols += ','; vals += ','; }
        cols += Column(delta.fields[i]);
        vals += SqlLiteral(r.newValues[i], delta.fields[i].type, escape);
    }
    vals += ')';
}

// A multi-row INSERT stays well below the server's smallest max_allowed_packet.
constexpr size_t kBatchBytes = 512 * 1024;

// A target error becomes this row's error. A Modified row with no changed member field returns
// empty sql and no error, so the caller skips it without counting a statement. An empty WHERE
// returns the error WhereOf set.
RowStatement BuildWith(const Delta& delta, size_t row, const Target& t, const ResolveOptions& options,
                       const EscapeFn& escape) {
    const DeltaRow& r = delta.rows.at(row);
    RowStatement st;
    if (!t.error.empty()) {
        st.error = t.error;
        return st;
    }
    switch (r.kind) {
    case DeltaRow::Inserted: {
        std::string cols, vals;
        InsertParts(delta, r, t, escape, cols, vals);
        st.sql = "INSERT INTO " + t.qtable + " (" + cols + ") VALUES " + vals;
        return st;
    }
    case DeltaRow::Modified: {
        std::string set;
        for (size_t i = 0; i < delta.fields.size(); ++i) {
            if (!t.member[i] || !r.changed(i)) continue;
            if (!set.empty()) set += ',';
            set += Column(delta.fields[i]);
            set += '=';
            set += SqlLiteral(r.newValues[i], delta.fields[i].type, escape);
        }
        if (set.empty()) return st;   // nothing of this table changed
        bool limited = false;
        std::string where = WhereOf(delta, r, t, options, escape, limited, st.error);
        if (where.empty()) return st;
        st.sql = "UPDATE " + t.qtable + " SET " + set + " WHERE " + where;
        if (limited) st.sql += " LIMIT 1";
        return st;
    }
    case DeltaRow::Deleted: {
        bool limited = false;
        std::string where = WhereOf(delta, r, t, options, escape, limited, st.error);
        if (where.empty()) return st;
        st.sql = "DELETE FROM " + t.qtable + " WHERE " + where;
        if (limited) st.sql += " LIMIT 1";
        return st;
    }
    }
    return st;
}

}  // namespace

RowStatement BuildRowStatement(const Delta& delta, size_t row, const ResolveOptions& options, const EscapeFn& escape) {
    return BuildWith(delta, row, TargetOf(delta, options), options, escape);
}

// Failures are counted per row. The statements count includes executions that raised or affected
// the wrong number of rows.
ResolveResult ResolveDelta(Session& session, const Delta& delta, const ResolveOptions& options) {
    ResolveResult result;
    const Target target = TargetOf(delta, options);
    EscapeFn escape = [&session](std::string_view s) { return session.escape(s); };
    auto fail = [&](size_t row, std::string why) {
        ++result.failed;
        result.failedRows.push_back(row);
        result.errors.push_back(std::move(why));
    };
    // Row indexes past the end are ignored. Each statement is built with the same Target, so
    // TargetOf runs once per call.
    auto one = [&](size_t row) {
        if (row >= delta.rows.size()) return;
        RowStatement st = BuildWith(delta, row, target, options, escape);
        if (!st.error.empty()) { fail(row, st.error); return; }
        if (st.sql.empty()) return;
        try {
            ++result.statements;
            ExecResult er = session.execute(st.sql);
            if (er.affectedRows != 1)
                fail(row, er.affectedRows == 0 ? "Record not found or changed by another user"
                                               : "Too many records matched (" + IntToStr(std::int64_t(er.affectedRows)) + ")");
        } catch (const DbError& e) {
            fail(row, e.what());
        }
    };
    // onlyRows is sorted, de-duplicated and trimmed to valid indexes, so rows always run in
    // ascending order. For example, {5,2,2,99} over 6 rows gives {2,5}.
    std::vector<size_t> rows;
    if (options.onlyRows.empty()) {
        rows.resize(delta.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    } else {
        rows = options.onlyRows;
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        while (!rows.empty() && rows.back() >= delta.rows.size()) rows.pop_back();
    }
    // Batching needs a usable target and an open transaction on the session.
    const bool batching = options.batchInserts && target.error.empty() && session.inTransaction();
    auto inserted = [&](size_t row) { return delta.rows[row].kind == DeltaRow::Inserted; };
    for (size_t at = 0; at < rows.size();) {
        if (!batching || !inserted(rows[at])) { one(rows[at++]); continue; }
        // A run of inserted rows, their columns the union of what each assigned; a column a row
        // did not assign takes its DEFAULT, as it would have left out of the row's own INSERT.
        size_t end = at, bytes = 0;
        // used collects every member column assigned by any row in the run.
        std::vector<bool> used(delta.fields.size(), false);
        // The size estimate allows 4 bytes per value, plus twice the length of text for escaping,
        // or 24 for any other type. The limit is checked before each row is added, so a run can
        // pass kBatchBytes by one row. For example, two 10-byte texts add 48.
        for (; end < rows.size() && inserted(rows[end]) && bytes < kBatchBytes; ++end) {
            const DeltaRow& r = delta.rows[rows[end]];
            for (size_t i = 0; i < used.size(); ++i) {
                if (!target.member[i] || !r.assigned[i]) continue;
                used[i] = true;
                const Value& v = r.newValues[i];
                bytes += 4 + (v.type() == ValueType::Text ? v.text().size() * 2 : 24);
            }
        }
        // A run of one row gets its ordinary single INSERT.
        if (end - at == 1) { one(rows[at++]); continue; }
        std::string sql = "INSERT INTO " + target.qtable + " (";
        bool firstCol = true;
        for (size_t i = 0; i < used.size(); ++i) {
            if (!used[i]) continue;
            if (!firstCol) sql += ',';
            sql += Column(delta.fields[i]);
            firstCol = false;
        }
        sql += ") VALUES ";
        for (size_t k = at; k < end; ++k) {
            const DeltaRow& r = delta.rows[rows[k]];
            sql += k == at ? "(" : ",(";
            firstCol = true;
            for (size_t i = 0; i < used.size(); ++i) {
                if (!used[i]) continue;
                if (!firstCol) sql += ',';
                // A column the row did not assign gets the DEFAULT keyword.
                sql += r.assigned[i] ? SqlLiteral(r.newValues[i], delta.fields[i].type, escape) : std::string("DEFAULT");
                firstCol = false;
            }
            sql += ')';
        }
        bool retry = false;
        try {
            ++result.statements;
            ExecResult er = session.execute(sql);
            // If no error is raised but the affected count differs, every row in the run is marked
            // failed and none is retried.
            if (er.affectedRows != end - at) {
                // Not one row each, without an error: nothing says which rows stand.
                for (size_t i = at; i < end; ++i)
                    fail(rows[i], "Inserted " + IntToStr(std::int64_t(er.affectedRows)) + " rows for " +
                                      IntToStr(std::int64_t(end - at)));
            }
        } catch (const DbError&) {
            // On a DbError, the whole run is re-executed row by row so each row gets its own
            // outcome. The failed batch still counts as one statement.
            retry = true;
        }
        if (retry)
            for (size_t i = at; i < end; ++i) one(rows[i]);
        at = end;
    }
    return result;
}

}  // namespace jw

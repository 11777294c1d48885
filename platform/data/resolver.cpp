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

std::string Unquote(std::string_view s) {
    std::string t = Trim(s);
    if (t.size() >= 2 && t.front() == '`' && t.back() == '`') t = StringReplaceAll(t.substr(1, t.size() - 2), "``", "`");
    return t;
}

// The table part of "db.table" (back-quotes removed).
std::string TableOf(std::string_view qualified) {
    std::string t = Trim(qualified);
    size_t dot = std::string::npos;
    bool inQuote = false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '`') inQuote = !inQuote;
        else if (t[i] == '.' && !inQuote) dot = i;
    }
    return Unquote(dot == std::string::npos ? std::string_view(t) : std::string_view(t).substr(dot + 1));
}

// Short binary columns (BINARY/VARBINARY) compare exactly as X'..'; BLOBs are left out.
bool ComparesExactly(const FieldDef& f) {
    if (f.type == FieldType::Blob) return f.size > 0 && f.size <= 255;
    return f.type != FieldType::Float && f.type != FieldType::Memo;
}

// [sign] digits [. digits] [e [sign] digits], at least one digit before the exponent.
bool IsDecimalText(const std::string& s) {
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

struct Target {
    std::string qtable;
    std::vector<bool> member;   // field belongs to the target table
};

Target TargetOf(const Delta& delta, const ResolveOptions& options) {
    Target t;
    t.qtable = QuoteName(options.table, true);
    std::string table = TableOf(options.table);
    bool anyOrigin = false;
    for (const FieldDef& f : delta.fields)
        if (!f.originTable.empty()) { anyOrigin = true; break; }
    t.member.resize(delta.fields.size());
    for (size_t i = 0; i < delta.fields.size(); ++i) {
        const FieldDef& f = delta.fields[i];
        t.member[i] = anyOrigin ? SameText(f.originTable, table) : true;
    }
    return t;
}

std::string Column(const FieldDef& f) { return QuoteName(f.originColumn.empty() ? f.name : f.originColumn); }

// WHERE text for the row's old values; empty with `error` set when the row cannot be located.
std::string WhereOf(const Delta& delta, const DeltaRow& r, const Target& t, const ResolveOptions& options,
                    const EscapeFn& escape, bool& limited, std::string& error) {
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
    limited = allFields;
    std::string w;
    for (size_t i : cols) {
        if (!w.empty()) w += " AND ";
        const FieldDef& f = delta.fields[i];
        w += Column(f);
        const Value& v = r.oldValues[i];
        if (v.isNull()) w += " IS NULL";
        else { w += '='; w += SqlLiteral(v, f.type, escape); }
    }
    return w;
}

}  // namespace

std::string QuoteName(std::string_view name, bool splitDot) {
    if (splitDot) {
        std::string t = Trim(name);
        bool inQuote = false;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '`') inQuote = !inQuote;
            else if (t[i] == '.' && !inQuote)
                return QuoteName(Unquote(std::string_view(t).substr(0, i))) + "." +
                       QuoteName(Unquote(std::string_view(t).substr(i + 1)));
        }
        return QuoteName(Unquote(t));
    }
    std::string q = "`";
    for (char c : name) {
        if (c == '`') q += '`';
        q += c;
    }
    q += '`';
    return q;
}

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

RowStatement BuildWith(const Delta& delta, size_t row, const Target& t, const ResolveOptions& options,
                       const EscapeFn& escape) {
    const DeltaRow& r = delta.rows.at(row);
    RowStatement st;
    switch (r.kind) {
    case DeltaRow::Inserted: {
        std::string cols, vals;
        for (size_t i = 0; i < delta.fields.size(); ++i) {
            if (!t.member[i] || !r.assigned[i]) continue;
            if (!cols.empty()) { cols += ','; vals += ','; }
            cols += Column(delta.fields[i]);
            vals += SqlLiteral(r.newValues[i], delta.fields[i].type, escape);
        }
        st.sql = "INSERT INTO " + t.qtable + " (" + cols + ") VALUES (" + vals + ")";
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

ResolveResult ResolveDelta(Session& session, const Delta& delta, const ResolveOptions& options) {
    ResolveResult result;
    const Target target = TargetOf(delta, options);
    EscapeFn escape = [&session](std::string_view s) { return session.escape(s); };
    auto fail = [&](size_t row, std::string why) {
        ++result.failed;
        result.failedRows.push_back(row);
        result.errors.push_back(std::move(why));
    };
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
    if (options.onlyRows.empty()) {
        for (size_t i = 0; i < delta.rows.size(); ++i) one(i);
    } else {
        std::vector<size_t> rows = options.onlyRows;
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (size_t i : rows) one(i);
    }
    return result;
}

}  // namespace jw

#include "platform/db/session.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <errmsg.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/codec.h"
#include "platform/core/datetime.h"
#include "platform/core/strings.h"

namespace jw {

namespace {

constexpr unsigned kBinaryCharset = 63;

bool IsUtf8Name(std::string_view cs) { return cs.substr(0, 4) == "utf8"; }

// Errors after which the connection is gone for good (we never reconnect). A cluster node that is
// not ready for clients (1047, "WSREP has not yet prepared node for application use", while it
// rejoins) is left the same way: the next connection may reach a node that is.
bool IsConnectionLost(unsigned code) {
    return code == CR_SERVER_LOST || code == CR_SERVER_GONE_ERROR || code == CR_CONNECTION_ERROR ||
           code == CR_CONN_HOST_ERROR || code == ER_CONNECTION_KILLED || code == ER_SERVER_SHUTDOWN ||
           code == CR_COMMANDS_OUT_OF_SYNC || code == ER_UNKNOWN_COM_ERROR;
}

struct HostPort {
    std::string host;
    unsigned port;
};

// The servers of a host text: "host1,host2:3307,[::1]:3308"; an entry without a port takes
// `port`. A text without a comma is one host, taken as it stands.
std::vector<HostPort> SplitHosts(const std::string& text, unsigned port) {
    if (text.find(',') == std::string::npos) return {{text, port}};
    std::vector<HostPort> out;
    for (const std::string& raw : SplitString(text, ',')) {
        std::string h = Trim(raw);
        if (h.empty()) continue;
        unsigned p = port;
        const size_t colon = h.rfind(':');
        const bool bracketed = !h.empty() && h[0] == '[';
        // A colon names a port after "[v6]" or in a name with one colon only (not a bare IPv6).
        if (colon != std::string::npos && (bracketed ? colon > 0 && h[colon - 1] == ']' : h.find(':') == colon)) {
            unsigned v = 0;
            const auto [ptr, ec] = std::from_chars(h.data() + colon + 1, h.data() + h.size(), v);
            if (ec == std::errc() && ptr == h.data() + h.size() && v > 0 && v < 65536) {
                p = v;
                h.resize(colon);
            }
        }
        if (bracketed && h.size() >= 2 && h.back() == ']') h = h.substr(1, h.size() - 2);
        out.push_back({h, p});
    }
    if (out.empty()) out.push_back({text, port});
    return out;
}

// The host of each host list that answered last, for every session of the process: a session
// opened again starts there.
std::mutex lastHostMutex;
std::map<std::string, size_t>& LastHosts() {
    static std::map<std::string, size_t> m;
    return m;
}

std::int64_t ParseInt(const char* p, unsigned long n) {
    std::int64_t v = 0;
    std::from_chars(p, p + n, v);
    return v;
}

int Digits(const char*& p, const char* end, int max) {
    int v = 0, k = 0;
    while (p < end && k < max && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        ++p;
        ++k;
    }
    return v;
}

// "yyyy-mm-dd[ hh:mm:ss[.ffffff]]"; zero and other invalid dates give Null.
Value ParseDateTime(const char* s, unsigned long n) {
    const char* p = s;
    const char* end = s + n;
    int y = Digits(p, end, 4);
    if (p < end) ++p;
    int mo = Digits(p, end, 2);
    if (p < end) ++p;
    int d = Digits(p, end, 2);
    int h = 0, mi = 0, sec = 0, ms = 0;
    if (p < end && (*p == ' ' || *p == 'T')) {
        ++p;
        h = Digits(p, end, 2);
        if (p < end) ++p;
        mi = Digits(p, end, 2);
        if (p < end) ++p;
        sec = Digits(p, end, 2);
        if (p < end && *p == '.') {
            ++p;
            const char* f = p;
            ms = Digits(p, end, 3);
            for (int k = int(p - f); k < 3; ++k) ms *= 10;
        }
    }
    DateTime date, time;
    if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, sec, ms, time)) return Value();
    return Value(DateTime(date.value >= 0 ? date.value + time.value : date.value - time.value));
}

// TIME may be negative or beyond 24 hours: kept as a day fraction of that length.
Value ParseTime(const char* s, unsigned long n) {
    const char* p = s;
    const char* end = s + n;
    bool neg = p < end && *p == '-';
    if (neg) ++p;
    int h = Digits(p, end, 4);
    if (p < end) ++p;
    int mi = Digits(p, end, 2);
    if (p < end) ++p;
    int sec = Digits(p, end, 2);
    double frac = 0;
    if (p < end && *p == '.') {
        ++p;
        double scale = 0.1;
        while (p < end && *p >= '0' && *p <= '9') {
            frac += (*p - '0') * scale;
            scale /= 10;
            ++p;
        }
    }
    double days = (h * 3600.0 + mi * 60.0 + sec + frac) / 86400.0;
    return Value(DateTime(neg ? -days : days));
}

// Errors with which the server rolls back the whole transaction (a deadlock, a lock wait that
// timed out under innodb_rollback_on_timeout, a full lock table). Any other failing statement after
// which no transaction is open was one that commits implicitly: the server committed the
// transaction before running it (a failing CREATE, ALTER, DROP ...).
bool RollsBackTransaction(unsigned code) {
    return code == ER_LOCK_DEADLOCK || code == ER_LOCK_WAIT_TIMEOUT || code == ER_LOCK_TABLE_FULL;
}

// ROLLBACK sent as a statement of its own ends a transaction the server has rolled back already.
bool IsRollbackText(std::string_view sql) { return StartsText("ROLLBACK", TrimLeft(sql)); }

}  // namespace

struct Session::Impl {
    MYSQL* m = nullptr;
    const Session* owner = nullptr;
    ConnectParams params;
    std::string charset;
    bool utf8 = true;
    unsigned mbmaxlen = 1;
    Hook hook;
    BeforeCommit beforeCommit;
    // A transaction begun with begin() and not yet ended by commit() or rollback().
    bool txnOpen = false;
    // Set when the server rolled that transaction back by itself (a deadlock, for one): every
    // statement up to rollback() or begin() is refused, so that nothing runs on in autocommit and
    // a commit() cannot report the lost writes as saved.
    bool txnLost = false;
    bool txnLostCommitted = false;   // ended by an implicit commit, not rolled back
    // The connection was lost after the latest COMMIT was sent, before its answer.
    bool commitAnswerLost = false;
    // Decides which statements, sent outside a transaction, run in one of their own.
    std::function<bool(std::string_view)> ownTransaction;
    unsigned txnLostCode = 0;
    std::string txnLostState;
    std::string txnLostText;

    void notify(std::string_view text, StatementKind kind, bool accepted) {
        if (!hook) return;
        try {
            std::string t(text);
            hook(StatementEvent{t, kind, accepted, owner});
        } catch (...) {
        }
    }

    std::string fromWire(const char* p, size_t n) const {
        return utf8 ? std::string(p, n) : Cp874ToUtf8(std::string_view(p, n));
    }

    // The connection's last error; a lost connection leaves the session closed.
    DbError lastError() {
        unsigned code = mysql_errno(m);
        std::string state = mysql_sqlstate(m);
        const char* msg = mysql_error(m);
        std::string text = fromWire(msg, std::strlen(msg));
        if (IsConnectionLost(code)) {
            mysql_close(m);
            m = nullptr;
        }
        return DbError(code, std::move(state), text);
    }

    [[noreturn]] void fail() { throw lastError(); }

    // A statement failed inside our transaction. An error packet carries no server status, so a
    // transaction that the server rolled back with the statement (deadlock) only shows after
    // another round trip; ask for it before anyone hears of the failure.
    void checkTransactionAfter(const DbError& e) {
        if (!txnOpen || txnLost || !m) return;
        static const char kProbe[] = "DO 0";
        if (mysql_real_query(m, kProbe, sizeof kProbe - 1) != 0) {
            (void)lastError();   // closes a lost connection; the statement's own error is raised
            return;
        }
        unsigned status = 0;
        if (mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0 && !(status & SERVER_STATUS_IN_TRANS)) {
            txnLost = true;
            txnLostCommitted = !RollsBackTransaction(e.code());
            txnLostCode = e.code();
            txnLostState = e.sqlState();
            txnLostText = e.what();
        }
    }

    // Raises the statement's error, after settling what it did to our transaction.
    [[noreturn]] void failStatement(std::string_view sql, StatementKind kind) {
        DbError e = lastError();
        checkTransactionAfter(e);
        notify(sql, kind, false);
        throw e;
    }

    DbError lostTransactionError() const {
        if (txnLostCommitted)
            return DbError(txnLostCode, txnLostState,
                           "The transaction was committed by the server before a statement that failed: the "
                           "statements before it were saved, the failed one and those after it were not: " +
                               txnLostText);
        return DbError(txnLostCode, txnLostState,
                       "The transaction was rolled back by the server, nothing of it was saved: " + txnLostText);
    }

    // A transaction ended by the server refuses statements until rollback() or begin().
    void refuseAfterLostTransaction(std::string_view sql, StatementKind kind) {
        if (!txnLost) return;
        notify(sql, kind, false);
        throw lostTransactionError();
    }

    // Reads and drops the further results of a statement (a CALL sends its status after its
    // rows); left unread they would make every later statement fail.
    void drainResults(std::string_view sql, StatementKind kind) {
        while (mysql_more_results(m)) {
            int rc = mysql_next_result(m);
            if (rc > 0) failStatement(sql, kind);
            if (rc < 0) break;
            if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
            else if (mysql_field_count(m) != 0) failStatement(sql, kind);
        }
    }

    // After a statement the server accepted: one that ended our transaction (an implicit commit,
    // a ROLLBACK or COMMIT sent as a statement) leaves no transaction open.
    void settleTransaction() {
        if (!txnOpen || !m) return;
        unsigned status = 0;
        if (mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0 && !(status & SERVER_STATUS_IN_TRANS))
            txnOpen = false;
    }

    void endTransaction() {
        txnOpen = false;
        txnLost = false;
        txnLostCommitted = false;
        txnLostCode = 0;
        txnLostState.clear();
        txnLostText.clear();
    }

    [[noreturn]] static void notConnected() {
        throw DbError(CR_SERVER_GONE_ERROR, "HY000", "Not connected to the database server");
    }

    // Sends one statement; on failure the hook hears of it before the error is raised.
    void send(std::string_view sql, StatementKind kind) {
        if (!m) {
            notify(sql, kind, false);
            notConnected();
        }
        int rc;
        if (utf8) {
            rc = mysql_real_query(m, sql.data(), sql.size());
        } else {
            std::string wire = Utf8ToCp874(sql);
            rc = mysql_real_query(m, wire.data(), wire.size());
        }
        if (rc != 0) failStatement(sql, kind);
    }

    Packet runQuery(std::string_view sql, bool& hadResult);
    bool streamQuery(std::string_view sql, const FieldsFn& onFields, const RowFn& onRow);

    void transaction(std::string_view sql) {
        send(sql, StatementKind::Transaction);
        notify(sql, StatementKind::Transaction, true);
    }

    FieldDef fieldDef(const MYSQL_FIELD& f) const {
        FieldDef d;
        d.name = fromWire(f.name, f.name_length);
        d.originTable = fromWire(f.org_table, f.org_table_length);
        d.originColumn = fromWire(f.org_name, f.org_name_length);
        d.key = (f.flags & PRI_KEY_FLAG) != 0;
        d.nullable = (f.flags & NOT_NULL_FLAG) == 0;
        d.autoIncrement = (f.flags & AUTO_INCREMENT_FLAG) != 0;
        bool isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
        bool binary = f.charsetnr == kBinaryCharset;
        auto chars = [&](unsigned long len) {
            unsigned long c = binary ? len : len / (mbmaxlen ? mbmaxlen : 1);
            return c > unsigned(INT_MAX) ? INT_MAX : int(c);
        };
        switch (f.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_YEAR:
            d.type = FieldType::SmallInt;
            break;
        case MYSQL_TYPE_INT24:
            d.type = FieldType::Integer;
            break;
        case MYSQL_TYPE_LONG:
            d.type = isUnsigned ? FieldType::LargeInt : FieldType::Integer;
            break;
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_BIT:
            d.type = FieldType::LargeInt;
            break;
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
            d.type = FieldType::Float;
            d.decimals = f.decimals < 31 ? int(f.decimals) : 0;
            break;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
            d.type = FieldType::Decimal;
            d.decimals = int(f.decimals);
            break;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            d.type = FieldType::Date;
            break;
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_DATETIME2:
        case MYSQL_TYPE_TIMESTAMP2:
            d.type = FieldType::DateTime;
            break;
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_TIME2:
            d.type = FieldType::Time;
            break;
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
            d.type = binary ? FieldType::Blob : FieldType::Memo;
            d.size = binary ? chars(f.length) : 0;  // memos are never cut
            break;
        case MYSQL_TYPE_GEOMETRY:
            d.type = FieldType::Blob;
            d.size = chars(f.length);
            break;
        default:  // CHAR, VARCHAR, ENUM, SET, JSON, NULL
            d.type = binary && f.type != MYSQL_TYPE_NULL ? FieldType::Blob : FieldType::String;
            d.size = chars(f.length);
            break;
        }
        return d;
    }

    Value cell(const FieldDef& d, enum_field_types type, const char* p, unsigned long n) const {
        if (!p) return Value();
        switch (d.type) {
        case FieldType::SmallInt:
        case FieldType::Integer:
            return Value(int(ParseInt(p, n)));
        case FieldType::LargeInt:
            if (type == MYSQL_TYPE_BIT) {
                std::int64_t v = 0;
                for (unsigned long i = 0; i < n; ++i) v = (v << 8) | (unsigned char)p[i];
                return Value(v);
            }
            if (n && p[0] != '-') {  // BIGINT UNSIGNED above the signed range wraps, as the platform did
                std::uint64_t u = 0;
                std::from_chars(p, p + n, u);
                return Value(std::int64_t(u));
            }
            return Value(ParseInt(p, n));
        case FieldType::Float: {
            double v = 0;   // the server's text, whatever the process locale says a decimal point is
            std::from_chars(p, p + n, v);
            return Value(v);
        }
        case FieldType::Decimal:
            return Value(Decimal{std::string(p, n)});
        case FieldType::Date:
        case FieldType::DateTime:
            return ParseDateTime(p, n);
        case FieldType::Time:
            return ParseTime(p, n);
        case FieldType::Blob:
            return Value(Bytes{std::string(p, n)});
        default:
            return Value(fromWire(p, n));
        }
    }
};

Session::Session() : d_(std::make_unique<Impl>()) { d_->owner = this; }

Session::~Session() { close(); }

namespace detail {
int ZlibStreamsLinked();
}

void Session::connect(const ConnectParams& params) {
    static const int zlibStreams = detail::ZlibStreamsLinked();   // keeps zlib_streams.cpp linked in
    (void)zlibStreams;
    close();
    d_->params = params;
    const std::vector<HostPort> hosts = SplitHosts(params.host, params.port);
    size_t start = 0;
    if (hosts.size() > 1) {
        std::lock_guard<std::mutex> lock(lastHostMutex);
        start = LastHosts()[params.host] % hosts.size();
    }
    MYSQL* m = nullptr;
    std::string errors;
    unsigned code = 0;
    std::string state;
    for (size_t k = 0; k < hosts.size() && !m; ++k) {
        const size_t i = (start + k) % hosts.size();
        m = mysql_init(nullptr);
        if (!m) throw DbError(CR_OUT_OF_MEMORY, "HY000", "Cannot create a database connection");
        my_bool off = 0;
        mysql_options(m, MYSQL_OPT_RECONNECT, &off);
        mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &params.connectTimeoutSec);
        if (params.compress) mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
        if (!params.charset.empty()) mysql_options(m, MYSQL_SET_CHARSET_NAME, params.charset.c_str());
        unsigned long flags = params.foundRows ? CLIENT_FOUND_ROWS : 0;
        if (mysql_real_connect(m, hosts[i].host.c_str(), params.user.c_str(), params.password.c_str(),
                               params.database.empty() ? nullptr : params.database.c_str(), hosts[i].port,
                               nullptr, flags)) {
            if (hosts.size() > 1) {
                std::lock_guard<std::mutex> lock(lastHostMutex);
                LastHosts()[params.host] = i;
            }
            break;
        }
        code = mysql_errno(m);
        state = mysql_sqlstate(m);
        const std::string text = mysql_error(m);
        mysql_close(m);
        m = nullptr;
        // One host says its own error, as always; several say each one's.
        if (hosts.size() == 1) throw DbError(code, std::move(state), text);
        if (!errors.empty()) errors += "; ";
        errors += hosts[i].host + ":" + std::to_string(hosts[i].port) + ": " + text;
    }
    if (!m) throw DbError(code, std::move(state), errors);
    d_->m = m;
    // What the server really uses for statement texts decides the encoding on the wire.
    static const char kAsk[] = "SELECT @@character_set_connection";
    if (mysql_real_query(m, kAsk, sizeof kAsk - 1) != 0) d_->fail();
    MYSQL_RES* r = mysql_store_result(m);
    if (!r) d_->fail();
    MYSQL_ROW row = mysql_fetch_row(r);
    d_->charset = row && row[0] ? row[0] : "";
    mysql_free_result(r);
    d_->utf8 = IsUtf8Name(d_->charset);
    // Field lengths come in bytes of the set in effect, which a server that ignores the client's
    // wish (skip-character-set-client-handshake) chooses itself.
    const MARIADB_CHARSET_INFO* inEffect = mariadb_get_charset_by_name(d_->charset.c_str());
    MY_CHARSET_INFO cs{};
    mysql_get_character_set_info(m, &cs);
    d_->mbmaxlen = inEffect && inEffect->char_maxlen ? inEffect->char_maxlen : (cs.mbmaxlen ? cs.mbmaxlen : 1);
}

void Session::close() {
    if (d_) d_->endTransaction();
    if (d_ && d_->m) {
        mysql_close(d_->m);
        d_->m = nullptr;
    }
}

bool Session::connected() const { return d_->m != nullptr; }

const ConnectParams& Session::params() const { return d_->params; }

const std::string& Session::charset() const { return d_->charset; }

bool Session::wireIsUtf8() const { return d_->utf8; }

std::string Session::ChooseCharset(std::string_view databaseCharset) {
    if (databaseCharset == "tis620" || databaseCharset == "latin1") return std::string(databaseCharset);
    return "utf8mb4";
}

unsigned long Session::threadId() const { return d_->m ? mysql_thread_id(d_->m) : 0; }

// Runs `run` in a transaction of its own when the session wants it for `sql`: outside a
// transaction, so that the before-commit step stores what goes with the statement in the same
// commit.
template <class Run>
auto Session::inOwnTransaction(std::string_view sql, Run run) -> decltype(run()) {
    if (!d_->ownTransaction || transactionBegun() || !d_->m || inTransaction() || !d_->ownTransaction(sql)) return run();
    begin();
    try {
        auto result = run();
        commit();
        return result;
    } catch (...) {
        if (d_->txnOpen) {
            try {
                rollback();
            } catch (...) {
                // a lost connection has rolled it back on the server already
            }
        }
        throw;
    }
}

ExecResult Session::execute(std::string_view sql) {
    return inOwnTransaction(sql, [&] { return executeOne(sql); });
}

ExecResult Session::executeOne(std::string_view sql) {
    if (d_->txnLost && IsRollbackText(sql)) d_->endTransaction();
    d_->refuseAfterLostTransaction(sql, StatementKind::Execute);
    d_->send(sql, StatementKind::Execute);
    ExecResult res;
    MYSQL* m = d_->m;
    if (MYSQL_RES* r = mysql_store_result(m)) {
        mysql_free_result(r);
    } else if (mysql_field_count(m) != 0) {
        d_->failStatement(sql, StatementKind::Execute);
    }
    my_ulonglong affected = mysql_affected_rows(m);
    res.affectedRows = affected == (my_ulonglong)-1 ? 0 : affected;
    res.insertId = mysql_insert_id(m);
    d_->drainResults(sql, StatementKind::Execute);
    d_->settleTransaction();
    d_->notify(sql, StatementKind::Execute, true);
    return res;
}

Packet Session::query(std::string_view sql) {
    bool hadResult = false;
    Packet p = inOwnTransaction(sql, [&] { return d_->runQuery(sql, hadResult); });
    if (!hadResult) throw DbError(0, "HY000", "Can not open a Resultset");
    return p;
}

Packet Session::queryOrRun(std::string_view sql) {
    bool hadResult = false;
    return inOwnTransaction(sql, [&] { return d_->runQuery(sql, hadResult); });
}

Packet Session::Impl::runQuery(std::string_view sql, bool& hadResult) {
    hadResult = false;
    refuseAfterLostTransaction(sql, StatementKind::Query);
    send(sql, StatementKind::Query);
    MYSQL_RES* r = mysql_store_result(m);
    if (!r) {
        if (mysql_field_count(m) == 0) {  // the server ran it, but it gives no rows
            drainResults(sql, StatementKind::Query);
            settleTransaction();
            notify(sql, StatementKind::Query, true);
            return Packet();
        }
        failStatement(sql, StatementKind::Query);
    }
    hadResult = true;
    Packet p;
    unsigned n = mysql_num_fields(r);
    MYSQL_FIELD* fs = mysql_fetch_fields(r);
    p.fields.reserve(n);
    for (unsigned i = 0; i < n; ++i) p.fields.push_back(fieldDef(fs[i]));
    p.rows.reserve(size_t(mysql_num_rows(r)));
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        unsigned long* len = mysql_fetch_lengths(r);
        Row out;
        out.reserve(n);
        for (unsigned i = 0; i < n; ++i) out.push_back(cell(p.fields[i], fs[i].type, row[i], len[i]));
        p.rows.push_back(std::move(out));
    }
    mysql_free_result(r);
    drainResults(sql, StatementKind::Query);
    settleTransaction();
    notify(sql, StatementKind::Query, true);
    return p;
}

bool Session::queryEach(std::string_view sql, const FieldsFn& onFields, const RowFn& onRow) {
    return d_->streamQuery(sql, onFields, onRow);
}

// Rows straight from the wire (mysql_use_result): the client library holds one row at a time.
bool Session::Impl::streamQuery(std::string_view sql, const FieldsFn& onFields, const RowFn& onRow) {
    refuseAfterLostTransaction(sql, StatementKind::Query);
    send(sql, StatementKind::Query);
    MYSQL_RES* r = mysql_use_result(m);
    if (!r) {
        if (mysql_field_count(m) == 0) {
            drainResults(sql, StatementKind::Query);
            settleTransaction();
            notify(sql, StatementKind::Query, true);
            return false;
        }
        failStatement(sql, StatementKind::Query);
    }
    // Freeing an unfinished result reads its remaining rows, so the connection stays usable.
    std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> result(r, mysql_free_result);
    try {
        unsigned n = mysql_num_fields(r);
        MYSQL_FIELD* fs = mysql_fetch_fields(r);
        std::vector<FieldDef> fields;
        fields.reserve(n);
        for (unsigned i = 0; i < n; ++i) fields.push_back(fieldDef(fs[i]));
        std::vector<FieldDef> given = fields;
        onFields(given);
        Row out;
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
            unsigned long* len = mysql_fetch_lengths(r);
            out.clear();
            out.reserve(n);
            for (unsigned i = 0; i < n; ++i) out.push_back(cell(fields[i], fs[i].type, row[i], len[i]));
            onRow(out);
        }
    } catch (...) {
        result.reset();
        try {
            drainResults(sql, StatementKind::Query);
            settleTransaction();
        } catch (...) {
        }
        notify(sql, StatementKind::Query, true);
        throw;
    }
    if (mysql_errno(m) != 0) {   // the result broke off (a lost connection, a killed query)
        unsigned code = mysql_errno(m);
        std::string state = mysql_sqlstate(m);
        const char* msg = mysql_error(m);
        DbError e(code, std::move(state), fromWire(msg, std::strlen(msg)));
        result.reset();
        if (IsConnectionLost(code)) {
            mysql_close(m);
            m = nullptr;
        }
        checkTransactionAfter(e);
        notify(sql, StatementKind::Query, false);
        throw e;
    }
    result.reset();
    drainResults(sql, StatementKind::Query);
    settleTransaction();
    notify(sql, StatementKind::Query, true);
    return true;
}

void Session::begin() {
    // A new transaction ends a lost one: the statement that lost it has reported that already.
    d_->endTransaction();
    d_->commitAnswerLost = false;
    d_->transaction("START TRANSACTION");
    d_->txnOpen = true;
}

void Session::commit() {
    // The transaction is over whatever happens now; one the server ended cannot commit.
    if (d_->txnLost) {
        DbError lost = d_->lostTransactionError();
        d_->endTransaction();
        d_->notify("COMMIT", StatementKind::Transaction, false);
        throw lost;
    }
    if (d_->beforeCommit && d_->txnOpen) {
        try {
            d_->beforeCommit(*this);
            if (d_->txnLost) throw d_->lostTransactionError();
        } catch (...) {
            try {
                rollback();
            } catch (...) {
                // a lost connection has rolled it back on the server already
            }
            throw;
        }
    }
    d_->endTransaction();
    try {
        d_->transaction("COMMIT");
    } catch (const DbError&) {
        // Sent, and the connection went before its answer: the server may have committed.
        if (!d_->m) d_->commitAnswerLost = true;
        throw;
    }
}

bool Session::transactionBegun() const { return d_->txnOpen || d_->txnLost; }

bool Session::commitAnswerLost() const { return d_->commitAnswerLost; }

void Session::rollback() {
    d_->endTransaction();
    d_->transaction("ROLLBACK");
}

bool Session::inTransaction() const {
    if (!d_->m) return false;
    unsigned status = 0;
    if (mariadb_get_infov(d_->m, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
}

std::string Session::escape(std::string_view text) const {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\0': out += "\\0"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\x1a': out += "\\Z"; break;
        default: out += c;
        }
    }
    return out;
}

void Session::setHook(Hook hook) { d_->hook = std::move(hook); }

void Session::setBeforeCommit(BeforeCommit step) { d_->beforeCommit = std::move(step); }

void Session::setOwnTransaction(std::function<bool(std::string_view)> wants) { d_->ownTransaction = std::move(wants); }

}  // namespace jw

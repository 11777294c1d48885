#include "connection/DSDMu.h"
#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/core/datetime.h"
#include "platform/core/format_settings.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "platform/data/resolver.h"
#include "platform/db/transaction.h"

TDSDM* DSDM = nullptr;
std::recursive_mutex SQLLock;
std::vector<std::string> SQLResultList;
std::uint32_t QueryStartTick = 0;
bool UseServerSerial = false;
std::vector<std::string> UpdateDeltaErrors;

namespace {

// Whether jabwell_commit is there: 0 not asked yet in this data module, 1 yes, -1 no.
int commitTableState = 0;

// The SELECT a change log is resolved against, quotes converted twice (a "^^" ends as ').
std::string DeltaSelectText(std::string_view selectText) { return ConvertQuotes(ConvertQuotes(selectText)); }

[[noreturn]] void NoDataModule() {
    throw jw::DbError(2006, "HY000", "The data module does not exist");
}

TDSDM& Module() {
    if (!DSDM) NoDataModule();
    return *DSDM;
}

// The value of column "Value" of a "show variables" row, "" when there is none.
std::string ShowVariable(jw::Session& s, const char* sql) {
    jw::Packet p = s.query(sql);
    int col = p.fieldIndex("Value");
    if (col < 0 || p.rows.empty()) return "";
    return p.rows[0][size_t(col)].asText();
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// GetSerialNumber's session: connected on first use with the main session's parameters, and
// opened again between draws when the server closed it.
jw::Session& SerialSession() {
    TDSDM& dm = Module();
    if (!dm.SerialConnection.connected()) {
        if (!dm.DSDBConnection.connected() && dm.DSDBConnection.params().database.empty())
            throw jw::DbError(2006, "HY000", "Not connected to the database server");
        dm.SerialConnection.connect(dm.DSDBConnection.params());
    }
    return dm.SerialConnection;
}

std::int64_t FirstInt(const jw::Packet& p) {
    if (p.rows.empty() || p.rows[0].empty())
        throw jw::DbError(0, "HY000", "No row returned");
    return p.rows[0][0].asInt();
}

// The server's deadlock error (ER_LOCK_DEADLOCK; a cluster's failed certification too): the
// transaction was rolled back and may run again. A lock wait that timed out (ER_LOCK_WAIT_TIMEOUT).
constexpr unsigned kDeadlock = 1213;
constexpr unsigned kLockWaitTimeout = 1205;

// The character-set family: utf8, utf8mb3 and utf8mb4 are all UTF-8.
std::string_view CharsetFamily(std::string_view cs) { return cs.substr(0, 4) == "utf8" ? "utf8" : cs; }

// The table a SELECT's change log is written to, back-quoted (`db`.`x` or `x`; "" when none).
std::string TargetTable(std::string_view select) {
    const jw::TableName t = jw::TableAfterFrom(select);
    return t.table.empty() ? std::string() : t.quoted();
}

}  // namespace

// ---- data module --------------------------------------------------------------------------------

TDSDM::TDSDM() {
    auto hook = [this](const jw::StatementEvent& e) { DSDBMonitor(e); };
    DSDBConnection.setHook(hook);
    SerialConnection.setHook(hook);
    DSDBConnection.setBeforeCommit([this](jw::Session& s) { WriteTransactionCopies(s); });
    SerialConnection.setBeforeCommit([this](jw::Session& s) { WriteTransactionCopies(s); });
    // A write sent outside a transaction is stored with its copy or not at all (ALTER and
    // TRUNCATE commit by themselves: their copies go the replication session's way).
    DSDBConnection.setOwnTransaction([](std::string_view sql) {
        if (!CopiesStatements() || !IsReplicatedStatement(sql)) return false;
        const std::string t = jw::TrimLeft(sql);
        return !jw::StartsText("ALTER", t) && !jw::StartsText("TRUNCATE", t);
    });
    commitTableState = 0;
    ReplicationFeed = DSDBMonitor.add([this](const jw::StatementEvent& e) { ZSQLMonitorTrace(e); });
    ResetStatementTrace();
    ReplicationEnabled = true;
}

TDSDM::~TDSDM() {
    if (DSDM == this) DSDM = nullptr;
    ResetStatementTrace();
}

void TDSDM::CheckConnection() {
    DSDBConnection.close();
    SerialConnection.close();
    MyConnection1.close();
    jw::ConnectParams p;
    p.host = ConnectValues.host_value;
    p.port = ConnectValues.port;
    p.database = ConnectValues.db_value;
    p.user = ConnectValues.user_value;
    p.password = ConnectValues.password_value;
    try {
        DSDBConnection.connect(p);
        charset_kalvex1 = ShowVariable(DSDBConnection, "show variables like \"character_set_database\" ");
        charset_kalvex2 = ShowVariable(DSDBConnection, "show variables like \"character_set_server\" ");
        // The connection runs in the character set that keeps the database's Thai text intact.
        DSDBConnection.close();
        p.charset = jw::Session::ChooseCharset(charset_kalvex1);
        DSDBConnection.connect(p);
        charset_kalvex3 = ShowVariable(DSDBConnection, "show variables like \"character_set_connection\" ");
    } catch (const std::exception& e) {
        DSDBConnection.close();
        // Where the settings came from: a missing INI file gives defaults that the server refuses
        // with a text of its own ("Access denied for user 'user'").
        const std::string where = (ConnectValues.source.empty() ? std::string() : ConnectValues.source + "; ") +
                                  "server " + (p.host.empty() ? std::string("(empty)") : p.host) + ", port " +
                                  std::to_string(p.port);
        jw::ShowMessage("Connect Error " + p.database + " !!!" + "\r" + e.what() + "\r" + where);
        return;
    }
    DSDBConnection.close();

    jw::ConnectParams repl = p;
    const CharsetRule rule = CheckCharsets(charset_kalvex1, charset_kalvex2, charset_kalvex3);
    if (!rule.message.empty()) jw::ShowMessage(rule.message);
    MyConnection1Unicode = rule.unicode;
    // The copies travel in the main session's character set: a copy must reach replicate_log as
    // its statement reached its table. UTF-8 would turn the Thai bytes of a latin1 database into
    // text that its columns cannot hold, and the copy would be lost.
    MyConnection1.connect(repl);
    DSDBConnection.connect(p);
}

jw::Value TDSDM::ReportProviderDataRequest(const jw::Value& input) {
    if (input.isNull()) return jw::Value();
    std::string sql = ConvertQuotes(input.asText());
    if (sql.compare(0, 4, "EXEC") == 0) {
        std::string command = ReplaceAll(std::string_view(sql).substr(4), "\"", "'");
        try {
            DSDBConnection.execute(command);
        } catch (const std::exception&) {
            // a command request reports nothing: the caller goes on either way
        }
    }
    return jw::Value();
}

void TDSDM::BCDS1AfterClose() {
    try {
        BCDS1.SetIndexFieldNames("");
        BCDS1.SetFiltered(false);
    } catch (const std::exception&) {
    }
}

void TDSDM::CloseBCDS1() {
    BCDS1.Close();
    BCDS1AfterClose();
}

static bool SameCharsetFamily(std::string_view a, std::string_view b) { return CharsetFamily(a) == CharsetFamily(b); }

CharsetRule CheckCharsets(const std::string& database, const std::string& server, const std::string& connection) {
    CharsetRule rule;
    if (!SameCharsetFamily(database, server)) {
        rule.unicode = true;
    } else if (!SameCharsetFamily(database, connection)) {
        rule.message = database + " | " + server + " | " + connection;
        rule.unicode = true;
    }
    return rule;
}

void ResetDSDM() {
    delete DSDM;
    DSDM = nullptr;
    SQLResultList.clear();
    QueryStartTick = 0;
    UseServerSerial = false;
    UpdateDeltaErrors.clear();
    commitTableState = 0;
}

// ---- quoting ------------------------------------------------------------------------------------

std::string ConvertQuotes(std::string_view text) {
    // One pass doing both replacements: after the first, no double quote is left that could
    // take part in a "^^".
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '"') {
            out += '\'';
        } else if (c == '^' && i + 1 < n && text[i + 1] == '^') {
            out += '"';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement) {
    return jw::StringReplaceAll(text, search, replacement);
}

std::string EscapeSQL(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\^^"; break;   // ConvertQuotes makes it \" : a double quote
        case '^': out += "\\^"; break;    // never part of a "^^" pair; the server drops the backslash
        case '\0': out += "\\0"; break;
        default: out += c;
        }
    }
    return out;
}

std::string QuotedSQL(std::string_view text) { return "\"" + EscapeSQL(text) + "\""; }

std::string SQLLiteral(const jw::Value& value) {
    // Double quotes: the literal belongs to a convention text and is turned by ConvertQuotes.
    return jw::SqlLiteral(value, jw::FieldType::DateTime, EscapeSQL, '"');
}

// ---- statements ---------------------------------------------------------------------------------

bool IsCommandText(std::string_view sql) {
    size_t i = 0;
    while (i < sql.size() && IsBlank(sql[i])) ++i;
    std::string_view rest = sql.substr(i);
    for (std::string_view word : {"UPDATE", "DROP", "CREATE", "ALTER", "DELETE", "INSERT"})
        if (jw::StartsText(word, rest)) return true;
    return false;
}

jw::Packet GetDataSet(std::string_view sql) {
    std::lock_guard<std::recursive_mutex> lock(SQLLock);
    QueryStartTick = jw::TickCount();
    TDSDM& dm = Module();
    std::string text = ConvertQuotes(sql);
    if (IsCommandText(sql)) {
        dm.DSDBConnection.execute(text);
        return jw::Packet();
    }
    // A REPLACE, SET or CALL sent as a query has run once the server answers: it is not an error,
    // so that no caller runs it again.
    return dm.DSDBConnection.queryOrRun(text);
}

void GetDataSetInto(jw::ClientDataSet& cds, std::string_view sql) {
    std::lock_guard<std::recursive_mutex> lock(SQLLock);
    QueryStartTick = jw::TickCount();
    TDSDM& dm = Module();
    std::string text = ConvertQuotes(sql);
    if (IsCommandText(sql)) {
        dm.DSDBConnection.execute(text);
        cds.SetData(jw::Packet());
        return;
    }
    cds.SetDataFromQuery(dm.DSDBConnection, text, true);
}

static int UpdateDeltaPasses(TDSDM& dm, const jw::Delta& delta, std::string_view selectText, bool batchInserts);

int UpdateDelta(const jw::Delta& delta, std::string_view selectText, bool batchInserts) {
    QueryStartTick = jw::TickCount();
    TDSDM& dm = Module();
    // Outside a transaction the rows are written in one of their own, so that their copies are
    // stored with them.
    jw::Session& s = dm.DSDBConnection;
    if (!CopiesStatements() || s.transactionBegun() || s.inTransaction())
        return UpdateDeltaPasses(dm, delta, selectText, batchInserts);
    jw::Transaction t(dm.DSDBConnection);
    const int failed = UpdateDeltaPasses(dm, delta, selectText, batchInserts);
    t.commit();
    return failed;
}

static int UpdateDeltaPasses(TDSDM& dm, const jw::Delta& delta, std::string_view selectText, bool batchInserts) {
    // Converted twice: a "^^" ends as a single quote here.
    std::string select = DeltaSelectText(selectText);
    jw::ResolveOptions options;
    options.table = TargetTable(select);
    options.where = jw::ResolveOptions::KeyOnly;
    options.batchInserts = batchInserts;
    UpdateDeltaErrors.clear();
    jw::ResolveResult first = jw::ResolveDelta(dm.DSDBConnection, delta, options);
    if (first.failed == 0) return 0;
    // Pass two: the SELECT runs again, then only the failed rows are retried, each located by
    // all its old values.
    dm.DSDBConnection.query(select);
    options.where = jw::ResolveOptions::AllFields;
    options.onlyRows = first.failedRows;
    jw::ResolveResult second = jw::ResolveDelta(dm.DSDBConnection, delta, options);
    UpdateDeltaErrors = std::move(second.errors);
    return int(second.failed);
}

bool IsLostMainConnection(const std::exception& e) {
    return dynamic_cast<const jw::DbError*>(&e) && DSDM && !DSDM->DSDBConnection.connected();
}

bool ReopenSession(jw::Session& s) {
    // Only a session that was connected once: before that there is nothing to open again.
    if (s.connected() || s.params().database.empty()) return false;
    s.connect(s.params());
    return true;
}

bool ReopenLostMainSession() { return DSDM && ReopenSession(DSDM->DSDBConnection); }

// ---- transactions of the main session ------------------------------------------------------------

namespace {

constexpr char kCommitTable[] =
    "create table if not exists jabwell_commit (commit_key varchar(150) not null, token varchar(40) not null, "
    "client varchar(100) null, commit_time datetime null, primary key (commit_key))";

std::string NewToken() {
    static thread_local std::mt19937_64 random{std::random_device{}() ^
                                               std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())};
    static const char digits[] = "0123456789abcdef";
    std::string t;
    for (int i = 0; i < 2; ++i) {
        std::uint64_t v = random();
        for (int k = 0; k < 16; ++k, v >>= 4) t += digits[v & 15];
    }
    return t;
}

enum class Outcome { Stored, NotStored, Unknown };

// Asks the server, on the main session opened again, whether the transaction whose COMMIT lost its
// answer was stored: its jabwell_commit row with its token, else the first of its copy rows.
Outcome FindCommitOutcome(const std::string& key, const std::string& token, const CopyProof& proof) {
    TDSDM& dm = Module();
    jw::Session& s = dm.DSDBConnection;
    if (token.empty() && proof.id == 0) return Outcome::Unknown;
    // A server that restarts takes a moment to answer again.
    for (int attempt = 0; attempt < CommitCheckAttempts && !s.connected(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        try {
            ReopenLostMainSession();
        } catch (const std::exception&) {
        }
    }
    if (!s.connected()) return Outcome::Unknown;
    try {
        // A cluster node answers only after it applied what the cluster committed before the question.
        try {
            s.execute("set session wsrep_sync_wait=1");
        } catch (const jw::DbError&) {
            if (!s.connected()) return Outcome::Unknown;
        }
        Outcome outcome;
        if (!token.empty()) {
            const jw::Packet p = s.query("select token from jabwell_commit where commit_key='" + s.escape(key) + "'");
            outcome = !p.rows.empty() && p.rows[0][0].asText() == token ? Outcome::Stored : Outcome::NotStored;
        } else {
            const jw::Packet p = s.query("select count(*) from replicate_log where id=" + std::to_string(proof.id) +
                                         " and `sql`='" + s.escape(proof.sql) + "'");
            outcome = FirstInt(p) > 0 ? Outcome::Stored : Outcome::NotStored;
        }
        try {
            s.execute("set session wsrep_sync_wait=0");
        } catch (const jw::DbError&) {
        }
        return outcome;
    } catch (const std::exception&) {
        return Outcome::Unknown;
    }
}

}  // namespace

int CommitCheckAttempts = 6;

bool CommitTableAvailable() {
    if (commitTableState == 0) {
        TDSDM& dm = Module();
        if (dm.DSDBConnection.inTransaction()) return false;   // a CREATE would commit it
        try {
            dm.DSDBConnection.execute(kCommitTable);
            commitTableState = 1;
        } catch (const jw::DbError& e) {
            if (!dm.DSDBConnection.connected()) throw;
            std::fprintf(stderr, "table jabwell_commit could not be created, saves go on without it: %s\n", e.what());
            commitTableState = -1;
        }
    }
    return commitTableState > 0;
}

void WriteCommitKey(std::string_view key, std::string_view token) {
    if (commitTableState <= 0) return;
    TDSDM& dm = Module();
    jw::Session& s = dm.DSDBConnection;
    const std::string t = token.empty() ? NewToken() : std::string(token);
    s.execute("insert into jabwell_commit (commit_key,token,client,commit_time) values ('" + s.escape(key) + "','" +
              s.escape(t) + "','" + s.escape(LocalHostName) +
              "',now()) on duplicate key update token=values(token),client=values(client),commit_time=values(commit_time)");
}

bool IsTransactionConflict(const std::exception& e) {
    const auto* db = dynamic_cast<const jw::DbError*>(&e);
    // 1180: a COMMIT the server could not complete and rolled back (a cluster node that lost its
    // primary component for a moment); it may run again like a conflict.
    return db && (db->code() == kDeadlock || db->code() == 1180);
}

MainTransactionResult RunInMainTransaction(const MainTransactionOptions& o, const std::function<void()>& body) {
    TDSDM& dm = Module();
    jw::Session& s = dm.DSDBConnection;
    MainTransactionResult result;
    bool rerunLost = o.rerunAfterLostConnection;
    static thread_local std::mt19937 random{std::random_device{}()};
    for (double step = 20;; step *= 2) {
        ReopenLostMainSession();
        const bool keyed = !o.key.empty() && CommitTableAvailable();
        const std::string token = keyed ? NewToken() : std::string();
        TakeCopyProof();
        try {
            jw::Transaction t(s);
            if (keyed) WriteCommitKey(o.key, token);
            body();
            t.commit();
            return result;
        } catch (const std::exception& e) {
            bool lost = !s.connected();
            if (s.commitAnswerLost()) {
                switch (FindCommitOutcome(o.key, token, TakeCopyProof())) {
                case Outcome::Stored:
                    result.commitAnswerLost = true;
                    return result;
                case Outcome::Unknown:
                    throw CommitOutcomeUnknown(
                        std::string("The connection to the server was lost while the changes were being committed, and "
                                    "the server could not be asked afterwards whether they were stored (") +
                        e.what() + ")");
                case Outcome::NotStored:
                    lost = true;
                    break;
                }
            }
            if (lost && rerunLost) {
                rerunLost = false;
            } else if (!lost && IsTransactionConflict(e) && result.runs < o.runs) {
                const double pause = std::uniform_real_distribution<double>(0.5, 1.5)(random) * step;
                std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(pause * 1000)));
            } else {
                throw;
            }
            ++result.runs;
        }
    }
}

ChangeLogError::ChangeLogError(std::string table, int failed, const std::string& reason)
    : std::runtime_error(std::to_string(failed) + (failed == 1 ? " row" : " rows") + " of table " + table +
                         " could not be written" + (reason.empty() ? std::string() : ": " + reason)),
      table_(std::move(table)),
      failed_(failed) {}

void ResolveChangeLog(const jw::ClientDataSet& cds, std::string_view selectText, bool batchInserts) {
    if (cds.ChangeCount() == 0) return;
    // Rows that change nothing send nothing and cannot fail: they need not be built.
    int failed = UpdateDelta(cds.Delta(true), selectText, batchInserts);
    if (failed != 0)
        throw ChangeLogError(jw::TableAfterFrom(DeltaSelectText(selectText)).table, failed,
                             UpdateDeltaErrors.empty() ? "" : UpdateDeltaErrors.front());
}

jw::Value GetSQLData(std::string_view sql) {
    jw::Packet p = GetDataSet(sql);
    if (p.rows.empty() || p.fields.empty()) return jw::Value();
    return std::move(p.rows[0][0]);
}

std::string GetSQLSubQueryData(std::string_view sql) {
    jw::Packet p = GetDataSet(sql);
    const bool numeric = !p.fields.empty() && (p.fields[0].type == jw::FieldType::SmallInt ||
                                                p.fields[0].type == jw::FieldType::Integer);
    std::string result;
    bool first = true;
    for (const jw::Row& row : p.rows) {
        std::string v = row[0].asText();
        if (!first) result += ',';
        if (numeric) {
            if (jw::Trim(v).empty()) v = "-1";
            result += v;
        } else {
            // Escaped for the convention text the list goes into: a backslash, a quote or a caret
            // of a value cannot end its literal or turn into another character.
            result += '\'';
            result += EscapeSQL(v);
            result += '\'';
        }
        first = false;
    }
    if (result.empty()) result = numeric ? "-999" : "\"\"";
    return jw::Trim(result);
}

std::vector<std::string>& GetListFromQuery(std::string_view sql) {
    SQLResultList.clear();
    jw::Packet p = GetDataSet(sql);
    SQLResultList.reserve(p.rows.size());
    for (const jw::Row& row : p.rows) SQLResultList.push_back(row.empty() ? std::string() : row[0].asText());
    return SQLResultList;
}

std::int64_t GetSerialNumber(std::string_view name) { return GetSerialNumbers(name, 1); }

std::int64_t GetSerialNumbers(std::string_view name, int count) {
    if (count < 1) throw std::invalid_argument("GetSerialNumbers: the count must be at least 1");
    jw::Session& s = SerialSession();
    const bool own = CopiesStatements();
    try {
        return DrawSerialNumbers(s, name, count, UseServerSerial, own);
    } catch (const jw::DbError&) {
        // A session the server closed (idle, or during the draw) has no transaction left: the draw
        // runs again on a new one.
        if (s.connected()) throw;
    }
    ReopenSession(s);
    return DrawSerialNumbers(s, name, count, UseServerSerial, own);
}

namespace {

// Conflicts with another workstation's draw: the statement (or the draw's transaction) was rolled
// back and may run again.
bool IsDrawConflict(unsigned code) { return code == kDeadlock || code == kLockWaitTimeout; }

std::int64_t DrawOnce(jw::Session& s, std::string_view name, int count, bool useServerSerial) {
    const std::string n = s.escape(name);
    if (useServerSerial && count == 1) {
        const std::int64_t id = FirstInt(s.query("select get_serialnumber('" + n + "') as cc "));
        // The function's draw is a SELECT, which the trace does not copy: the replicas get the
        // statements that do what it did, in its transaction.
        if (DSDM && &s == &DSDM->SerialConnection && s.transactionBegun()) {
            AddTransactionCopy(s, "insert into serial (name,serial_no) values ('" + n +
                                      "',0) on duplicate key update serial_no=ifnull(serial_no,0)");
            AddTransactionCopy(s, "update serial set serial_no=LAST_INSERT_ID(serial_no+1) where name='" + n + "'");
        }
        return id;
    }
    // One atomic statement; its LAST_INSERT_ID(expr) comes back with the statement's result.
    const std::string next =
        "update serial set serial_no=LAST_INSERT_ID(serial_no+" + std::to_string(count) + ") where name='" + n + "'";
    // The id the statement set: its result carries it, except on a table with a trigger, whose
    // result says 0; the connection's LAST_INSERT_ID() then tells (0 as well for a NULL row).
    const auto drawn = [&](const jw::ExecResult& r) -> std::int64_t {
        if (r.affectedRows != 1) return 0;
        if (r.insertId != 0) return std::int64_t(r.insertId);
        return FirstInt(s.query("select LAST_INSERT_ID()"));
    };
    if (const std::int64_t last = drawn(s.execute(next))) return last - (count - 1);
    // A missing counter row is created, a NULL one reset to 0, in one statement and without a
    // table lock: two workstations creating it at once meet on the row's key, and both draw after.
    s.execute("insert into serial (name,serial_no) values ('" + n +
              "',0) on duplicate key update serial_no=ifnull(serial_no,0)");
    const std::int64_t last = drawn(s.execute(next));
    if (last == 0) throw jw::DbError(0, "HY000", "Counter " + std::string(name) + " could not be drawn");
    return last - (count - 1);
}

}  // namespace

std::int64_t DrawSerialNumbers(jw::Session& s, std::string_view name, int count, bool useServerSerial,
                               bool ownTransaction) {
    if (count < 1) throw std::invalid_argument("DrawSerialNumbers: the count must be at least 1");
    // Growing pauses, each drawn at random around its step, so that workstations that met once do
    // not meet again; about two seconds of pauses in all.
    static thread_local std::mt19937 random{std::random_device{}()};
    constexpr double kFirstPauseMs = 5, kPausesMs = 2000;
    double paused = 0, step = kFirstPauseMs;
    for (;;) {
        try {
            if (!ownTransaction) return DrawOnce(s, name, count, useServerSerial);
            jw::Transaction t(s);
            const std::int64_t first = DrawOnce(s, name, count, useServerSerial);
            t.commit();
            return first;
        } catch (const jw::DbError& e) {
            if (!IsDrawConflict(e.code()) || !s.connected()) throw;
            if (paused >= kPausesMs) throw;
            const double pause =
                std::min(std::uniform_real_distribution<double>(0.5, 1.5)(random) * step, kPausesMs - paused);
            std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(pause * 1000)));
            paused += pause;
            step *= 2;
        }
    }
}

std::int64_t DrawSerialNumber(jw::Session& s, std::string_view name, bool useServerSerial) {
    return DrawSerialNumbers(s, name, 1, useServerSerial, false);
}

#pragma once
// The data module: the program's database sessions and shared client datasets, and the SQL access
// layer every subsystem reads and writes the hospital database through.
//
// Statement texts follow the program's quoting convention: string literals are written in double
// quotes and `ConvertQuotes` turns them into single quotes before a text is sent ("^^" sends a
// real double quote). Every value put into such a text goes through `EscapeSQL` (or `QuotedSQL`,
// `SQLLiteral`), so that it reaches the server unchanged whatever quotes, carets or backslashes it
// holds. Statements are complete texts; nothing is bound as a parameter.
//
// Nothing here runs an event loop: a statement returns before any timer or window event is handled.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/value.h"
#include "platform/data/clientdataset.h"
#include "platform/db/packet.h"
#include "platform/db/session.h"
#include "platform/db/statement_stream.h"

// The connection values that the main form reads from the INI files before `CheckConnection`.
struct TConnectValues {
    std::string host_value;
    std::string db_value;
    std::string user_value;
    std::string password_value;
    unsigned port = 3306;   // the program always uses 3306; tests point it at their own server
    // Where the values came from (the INI files read, or not found), for the connect error.
    std::string source;
};

class TDSDM {
public:
    TDSDM();    // DataModuleCreate: builds the sessions and datasets; connects nothing
    ~TDSDM();
    TDSDM(const TDSDM&) = delete;
    TDSDM& operator=(const TDSDM&) = delete;

    // Connects the main session with `ConnectValues`, reads the three character sets and connects
    // the replication session. A failure of the main session or of a character-set read shows
    // "Connect Error <db> !!!\r<error>\r<source>; server <host>, port <port>" and leaves every
    // session closed; a failure of the replication session or of the main session's second
    // connect raises DbError.
    void CheckConnection();

    // Serves a client dataset's data request: "EXEC <statement>" runs the statement (its error is
    // dropped); any other text runs nothing. Always returns Null.
    jw::Value ReportProviderDataRequest(const jw::Value& input);

    // Closing BCDS1 leaves it unsorted and unfiltered: CloseBCDS1 closes it and runs
    // BCDS1AfterClose (the dataset has no close event of its own).
    void BCDS1AfterClose();
    void CloseBCDS1();

    // Main form values read by CheckConnection.
    TConnectValues ConnectValues;

    // The statement stream of DSDBConnection and SerialConnection: every listener hears each
    // statement after it ran, with its final text, kind and whether the server accepted it.
    // The constructor adds the replication trace (ReplicationFeed); the SQL trace window and
    // tests add their own: `auto s = DSDM->DSDBMonitor.add(listener);` keeps it while `s` lives.
    jw::StatementStream DSDBMonitor;
    jw::StatementStream::Subscription ReplicationFeed;

    // The main session: every statement of the SQL access layer goes here and passes the monitor.
    jw::Session DSDBConnection;
    // Replication copies of statements that commit by themselves (ALTER, TRUNCATE) and of a
    // transaction ended by one (DSDMu_trace.h); never traced itself.
    jw::Session MyConnection1;
    // GetSerialNumber's own session: an id draw commits at once with its copy, whatever becomes of
    // a transaction open on DSDBConnection. Connected on first use with DSDBConnection's
    // parameters, opened again when the server closed it; traced like it.
    jw::Session SerialConnection;
    // The optional image server of the start-up configuration.
    jw::Session ImageServerConnection;

    // The statement trace: copies data-changing statements into replicate_log (DSDMu_trace.h).
    void ZSQLMonitorTrace(const jw::StatementEvent& e);
    // DSDBConnection's before-commit step: the copies of the transaction's statements, as one
    // multi-row INSERT into replicate_log inside the transaction. Raises when it cannot write them
    // (the commit then fails and the transaction rolls back).
    void WriteTransactionCopies(jw::Session& s);

    // The character-set rule of CheckConnection: the database's character set differs from the
    // server's or the connection's. MyConnection1 itself runs in the main session's character set.
    bool MyConnection1Unicode = false;

    // Client datasets: the scratch result set, the ones scripts reach, the report's data and the
    // treatment-plan writer's two schedule datasets.
    jw::ClientDataSet fcds;
    jw::ClientDataSet BCDS1;
    jw::ClientDataSet BCDS2;
    jw::ClientDataSet FCDS3;
    jw::ClientDataSet reportcds;
    jw::ClientDataSet treatment_plan_type_schedule_cds;
    jw::ClientDataSet ovst_treatment_plan_schedule_cds;

    // Path of "AppLogin.INI", set by the main form.
    std::string applogin_ini_file;

    // The database's, the server's and the connection's character set as CheckConnection read them.
    const std::string& charsetDatabase() const { return charset_kalvex1; }
    const std::string& charsetServer() const { return charset_kalvex2; }
    const std::string& charsetConnection() const { return charset_kalvex3; }

private:
    std::string charset_kalvex1;
    std::string charset_kalvex2;
    std::string charset_kalvex3;
};

// The character-set rule of CheckConnection, on the database's, the server's and the connection's
// character set. Sets compare by family: utf8, utf8mb3 and utf8mb4 are one (UTF-8 all three).
struct CharsetRule {
    bool unicode = false;    // MyConnection1Unicode
    std::string message;     // shown when not empty
};
CharsetRule CheckCharsets(const std::string& database, const std::string& server, const std::string& connection);

// The one data module of the run; created by the main form, null before.
extern TDSDM* DSDM;
// Deletes the data module and resets the module's variables (for tests).
void ResetDSDM();

// ---- SQL access layer ---------------------------------------------------------------------------

// Held by GetDataSet while it runs one statement; re-entrant.
extern std::recursive_mutex SQLLock;
// The one list GetListFromQuery fills and returns.
extern std::vector<std::string> SQLResultList;
// Tick count at the start of the latest GetDataSet or UpdateDelta (read by the trace).
extern std::uint32_t QueryStartTick;
// GetSerialNumber draws from the stored function get_serialnumber instead of table serial.
extern bool UseServerSerial;
// Why the rows that the latest UpdateDelta could not write failed (the server's text or the
// reason), one text per failed row of its last pass; empty when every row was written.
extern std::vector<std::string> UpdateDeltaErrors;

// Every double quote becomes a single quote, then every "^^" a double quote.
std::string ConvertQuotes(std::string_view text);
// Case-sensitive replacement of every occurrence; the replacement is not searched again. An empty
// search text returns the text unchanged.
std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement);
// Escapes a value for a literal of a convention text (one that passes ConvertQuotes): a backslash
// is doubled, a single quote becomes \', a double quote \^^ and a caret \^, so that after
// ConvertQuotes the server reads the value back exactly; a NUL byte becomes \0.
std::string EscapeSQL(std::string_view text);
// A convention-text literal of a value: "..." with the value escaped by EscapeSQL.
std::string QuotedSQL(std::string_view text);
// A literal of any value for a convention text: NULL, a plain number, a quoted date-time
// ("yyyy-mm-dd hh:nn:ss"), or a quoted text.
std::string SQLLiteral(const jw::Value& value);

// Whether GetDataSet takes the text as a command: trimmed and upper-cased, it begins with UPDATE,
// DROP, CREATE, ALTER, DELETE or INSERT (a prefix test, no word boundary).
bool IsCommandText(std::string_view sql);

// Runs a convention text on DSDBConnection: a command is executed and gives an empty packet, a
// query gives its whole result. A query that the server ran without a result set (REPLACE, SET,
// CALL ...) has been executed: it gives an empty packet as well. Raises DbError with the
// server's text.
jw::Packet GetDataSet(std::string_view sql);
// GetDataSet straight into a client dataset: a query's rows are stored as they arrive (never held
// whole as a packet); a command, or a query without a result set, leaves it open on an empty
// packet.
void GetDataSetInto(jw::ClientDataSet& cds, std::string_view sql);

// ---- a lost main connection ----------------------------------------------------------------------
// The one policy for a session the server dropped (a restart, a cut, an idle timeout, a KILL, a
// cluster node answering 1047): the session layer never reconnects by itself; these open it again
// (the main, the copy and the counter session alike), and only between statements, never inside a
// transaction (a closed session has none).

// Opens a session again that the server closed, when it was connected once. Returns whether it did.
bool ReopenSession(jw::Session& s);
// Whether `e` is a database error after which the main session is closed.
bool IsLostMainConnection(const std::exception& e);
// Opens the main session again when it is closed but the start-up had connected it. Returns
// whether it did.
bool ReopenLostMainSession();
// Runs `body` with the main session open; when `body` fails because the connection was lost, the
// session is opened again and `body` runs once more. For reads and for work whose transaction
// the lost connection has rolled back as a whole.
template <class Body>
decltype(auto) WithMainSessionReopened(Body&& body) {
    ReopenLostMainSession();
    try {
        return body();
    } catch (const std::exception& e) {
        if (!IsLostMainConnection(e)) throw;
    }
    ReopenLostMainSession();
    return body();
}

// ---- transactions of the main session ------------------------------------------------------------
// The one policy for a unit of work written in one transaction on the main session (the save, the
// resync, a script's apply): run it, run it again from its start when the server rolled it back
// for a conflict, and when the answer to its COMMIT was lost, ask the server again whether it was
// stored before saying anything.

// The outcome of a transaction whose COMMIT was sent and whose answer was lost, when the server
// could not be asked afterwards: it may be stored or not. what() says so.
class CommitOutcomeUnknown : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MainTransactionOptions {
    // A row of the program's own table jabwell_commit, keyed by this text ("vn:<VN>" for the save
    // and the resync of a visit), is written first in the transaction with a token of its own. Two
    // transactions with one key meet on that row: one after the other on one server, and on a
    // cluster the second fails certification (1213) and runs again. The token in the row proves
    // a commit whose answer was lost. "" writes none (the copy rows still prove it).
    std::string key;
    // Run again once, on the session opened again, when the connection was lost before the
    // commit (or the commit was found not stored): for work that does the same when repeated.
    bool rerunAfterLostConnection = false;
    // Runs in all for a transaction the server rolled back for a conflict (1213: a deadlock, a
    // cluster's failed certification, at COMMIT or before).
    int runs = 3;
};

struct MainTransactionResult {
    int runs = 1;                   // runs of the body
    bool commitAnswerLost = false;  // stored, found out after the COMMIT's answer was lost
};

// Runs `body` inside one transaction of the main session (opened again first when the server
// closed it) and commits it, under the policy above. Raises the last error when it is not stored:
// the error of a lost connection (the transaction is known not stored), a conflict still failing
// after `runs` runs, or the body's own error; CommitOutcomeUnknown when the COMMIT's answer was
// lost and the server could not be asked.
MainTransactionResult RunInMainTransaction(const MainTransactionOptions& options, const std::function<void()>& body);

// Inside a transaction of the main session: writes the jabwell_commit row of `key`, so that another
// transaction writing the same key waits for this one (one server) or fails certification
// (cluster). Writes nothing when the table is not available. `token` "" draws one.
void WriteCommitKey(std::string_view key, std::string_view token = "");
// Whether jabwell_commit exists or could be created (once per data module; a failure is reported
// on the error output once and the program goes on without the rows).
bool CommitTableAvailable();
// How often the server is asked again (half a second apart) after a COMMIT whose answer was lost.
extern int CommitCheckAttempts;
// Whether `e` is a conflict after which the server rolled the whole transaction back (1213), or a
// COMMIT it rolled back for a passing fault (1180): the work may run again.
bool IsTransactionConflict(const std::exception& e);

// Resolves a change log against the table that the SELECT text reads (the first table after
// FROM). Pass one: key-only WHERE, a row counts as written when exactly one row matched. Pass two,
// only when pass one failed rows, and only for those rows: WHERE on all old values. Returns the
// failed count of the last pass. Quotes of the SELECT text are converted twice ("^^" ends as ').
// Rows that cannot be written against that table (no table after FROM, or one that none of the
// rows' fields comes from) fail, each with its reason in UpdateDeltaErrors.
// `batchInserts`: inside a transaction, inserted rows in a row go as multi-row INSERTs (see
// jw::ResolveOptions); the failed count and reasons stay those of single rows.
int UpdateDelta(const jw::Delta& delta, std::string_view selectText, bool batchInserts = false);
// Rows of a change log that UpdateDelta reported as not written.
class ChangeLogError : public std::runtime_error {
public:
    ChangeLogError(std::string table, int failed, const std::string& reason = "");
    const std::string& table() const { return table_; }
    int failed() const { return failed_; }

private:
    std::string table_;
    int failed_;
};

// The one way a writer resolves a change log: UpdateDelta against the SELECT text when the
// dataset holds changes, raising ChangeLogError (with the server's reason for the first failed
// row) when rows could not be written.
void ResolveChangeLog(const jw::ClientDataSet& cds, std::string_view selectText, bool batchInserts = false);

// The first field of the first row; Null when there is no row or the field is NULL.
jw::Value GetSQLData(std::string_view sql);
// The first column of all rows as an IN-list for a convention text: numbers as they are (NULL as
// -1) for 16/32-bit integer columns, otherwise every value in single quotes and escaped with
// EscapeSQL, so that the list matches exactly the values it was read from whatever they hold;
// "-999" or "\"\"" when empty.
std::string GetSQLSubQueryData(std::string_view sql);
// Fills SQLResultList with the first column of all rows and returns it.
std::vector<std::string>& GetListFromQuery(std::string_view sql);
// The next number of a counter, drawn on SerialConnection with DrawSerialNumbers.
std::int64_t GetSerialNumber(std::string_view name);
// Reserves `count` (>= 1) consecutive numbers of a counter and returns the first of them: the
// counter rises by `count` in one atomic statement on SerialConnection
// ("update serial set serial_no=LAST_INSERT_ID(serial_no+<count>) where name=..."), so the numbers
// first .. first+count-1 are this caller's alone, whatever other workstations draw meanwhile.
// The draw commits at once, together with its replication copy: while copies are made, the
// statement and its copy run in one short transaction of the counter session, so a draw never
// stands committed without its copy (the caller's own transaction may still fail). With
// UseServerSerial a single number comes from get_serialnumber; several come from the table, which
// the function keeps too. A missing or NULL counter row is created first (the first number is
// then 1). A conflict with another workstation (1213, 1205) is retried with growing random pauses
// for about two seconds; a counter session that the server closed (while idle or during the draw)
// is opened again and the draw runs once more: a number lost that way is a gap, never a duplicate.
// Raises DbError when the draw cannot be made; std::invalid_argument for a count below 1.
std::int64_t GetSerialNumbers(std::string_view name, int count);
// One draw of `count` numbers on a session of its own: from get_serialnumber when
// `useServerSerial` and `count` is 1, otherwise from table serial with one atomic statement
// (workstations that still lock the table serialise with it). A missing or NULL counter row is
// created with one statement, no table lock ("insert into serial ... on duplicate key update ..."),
// then the atomic statement runs again. With `ownTransaction` the draw runs in a transaction of its
// own (its before-commit step writes the copies). Conflicts (1213, 1205) are retried as
// GetSerialNumbers says; other errors are raised. Returns the first number.
std::int64_t DrawSerialNumbers(jw::Session& s, std::string_view name, int count, bool useServerSerial,
                               bool ownTransaction = false);
// DrawSerialNumbers of one number, outside a transaction.
std::int64_t DrawSerialNumber(jw::Session& s, std::string_view name, bool useServerSerial);

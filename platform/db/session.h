#pragma once
// One connection to a MySQL/MariaDB server over MariaDB Connector/C.
// Statements are full texts (literals escaped by the caller); every statement passes the
// statement hook after it ran, with its final text, its kind and whether the server accepted it.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/packet.h"

namespace jw {

// An error of the server or the client library, carrying its own text.
class DbError : public std::runtime_error {
public:
    DbError(unsigned code, std::string sqlState, const std::string& message)
        : std::runtime_error(message), code_(code), sqlState_(std::move(sqlState)) {}
    unsigned code() const { return code_; }                 // server/client error number, 0 if none
    const std::string& sqlState() const { return sqlState_; }
private:
    unsigned code_;
    std::string sqlState_;
};

struct ConnectParams {
    std::string host = "127.0.0.1";
    unsigned port = 3306;
    std::string database;
    std::string user;
    std::string password;
    bool compress = true;        // the client protocol's compression
    bool foundRows = true;       // CLIENT_FOUND_ROWS: an UPDATE counts matched rows, not changed ones
    // Character set asked for on connect ("" = the server's default). The encoding on the wire is
    // decided from what the server reports back, see Session::wireIsUtf8().
    std::string charset;
    unsigned connectTimeoutSec = 10;
};

class Session;

enum class StatementKind { Execute, Query, Transaction };

struct StatementEvent {
    const std::string& text;     // final text as sent (UTF-8)
    StatementKind kind;
    bool accepted;               // false when the server rejected it
    const Session* session = nullptr;   // the session that sent it
};

struct ExecResult {
    std::uint64_t affectedRows = 0;   // matched rows for UPDATE (foundRows)
    std::uint64_t insertId = 0;
};

class Session {
public:
    using Hook = std::function<void(const StatementEvent&)>;

    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Throws DbError. No automatic reconnect, no multi-statements. The read-back of the character
    // set after connecting is the session's own and does not pass the hook. After a lost
    // connection the session is closed (connected() false) and stays so until connect().
    // `params.host` may name several servers, "host1,host2:3307" (an entry without a port takes
    // `params.port`; an IPv6 address with a port is written "[addr]:port"): connect() tries them
    // in order, starting from the one of the same list that answered last in this process, and
    // raises, with each one's error, when none answers. A host without a comma is used as it stands.
    void connect(const ConnectParams& params);
    void close();
    bool connected() const;
    const ConnectParams& params() const;

    // The character set in effect after connecting (character_set_connection).
    const std::string& charset() const;
    // utf8/utf8mb4/utf8mb3 mean UTF-8 on the wire; anything else means code page 874 there, converted
    // at the boundary (text columns and statement texts; blobs never).
    bool wireIsUtf8() const;
    // The character set to ask for on a database whose default character set is `databaseCharset`:
    // tis620 and latin1 (Thai bytes kept as they are stored, code page 874 on the wire) are asked
    // for as themselves, anything else as utf8mb4 (the server converts to each column's set).
    static std::string ChooseCharset(std::string_view databaseCharset);
    // The server's id of this connection (for KILL); 0 when not connected.
    unsigned long threadId() const;

    // A statement without a result set. Throws DbError.
    ExecResult execute(std::string_view sql);
    // A statement with a result set; the whole result is fetched, with field metadata
    // (origin table/column, type, size, decimals, key flags). Throws DbError; a statement
    // that returns no result set throws DbError("Can not open a Resultset") after the server
    // ran it. Further results of a statement (the status a CALL sends after its rows) are read and
    // dropped.
    Packet query(std::string_view sql);
    // The same, but a statement the server ran without a result set (REPLACE, SET, CALL) gives an
    // empty packet (no fields) instead of raising.
    Packet queryOrRun(std::string_view sql);
    // A statement with a result set whose rows are handed over one at a time as the server sends
    // them, never held as a whole by the client library nor here: `onFields` once with the field
    // metadata, then `onRow` per row (the row is the callee's to keep or to move from). Errors as
    // query(), but a statement the server ran without a result set (REPLACE, SET, CALL) returns
    // false, no callback called. An exception from a callback reads the rest of the result and
    // goes on. No other statement may run on the session from inside the callbacks.
    using FieldsFn = std::function<void(std::vector<FieldDef>&)>;
    using RowFn = std::function<void(Row&)>;
    bool queryEach(std::string_view sql, const FieldsFn& onFields, const RowFn& onRow);

    // START TRANSACTION / COMMIT / ROLLBACK. When the server ends a transaction begun here by
    // itself, the statement that failed raises its own error, and every later statement and
    // commit() raise DbError until rollback() or begin(): nothing runs on in autocommit, and no
    // commit reports the writes as saved. The text says what the server did, as its status after
    // the failure and the error tell: "The transaction was rolled back by the server, ..." after a
    // deadlock or a lock that timed out, "The transaction was committed by the server before a
    // statement that failed: ..." after a failing statement that commits implicitly (CREATE,
    // ALTER, DROP ...: the server commits before running it, so the statements before it are stored).
    void begin();
    // Runs the before-commit step first; when it raises, the transaction is rolled back and its
    // error raised, nothing committed. When the connection is lost after COMMIT was sent and
    // before its answer, the server may or may not have committed: commitAnswerLost() says so
    // until the next begin(), also after the session was connected again.
    void commit();
    bool commitAnswerLost() const;
    void rollback();
    bool inTransaction() const;
    // A transaction begun here and not ended by commit() or rollback(), also one the server has
    // ended by itself meanwhile (whose statements are refused until then).
    bool transactionBegun() const;

    // A step run by commit() inside the transaction, just before COMMIT is sent (the replication
    // copies of the transaction go in this way, stored with its data or not at all).
    using BeforeCommit = std::function<void(Session&)>;
    void setBeforeCommit(BeforeCommit step);
    // A statement sent outside a transaction for which `wants` says true runs in a transaction of
    // its own: START TRANSACTION, the statement, the before-commit step, COMMIT (a failure rolls it
    // back and raises). So a write made in autocommit is stored with what the before-commit step
    // adds (its replication copy), or not at all. Empty (the default): every statement as sent.
    void setOwnTransaction(std::function<bool(std::string_view)> wants);

    // Escape a text for use inside a quoted literal on this connection (mysql_real_escape_string
    // semantics, in UTF-8).
    std::string escape(std::string_view text) const;

    // One hook, called after every statement this session sends (also for failed ones and for
    // transaction statements, kind Transaction). Exceptions from the hook are swallowed.
    void setHook(Hook hook);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    ExecResult executeOne(std::string_view sql);
    template <class Run>
    auto inOwnTransaction(std::string_view sql, Run run) -> decltype(run());
};

}  // namespace jw

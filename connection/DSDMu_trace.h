#pragma once
// The statement trace, TDSDM::ZSQLMonitorTrace: the replication listener of the statement stream.
// Data-changing statements of the main sessions are copied into replicate_log, for the replicas
// that replicate_slave lists.
//
// Only statements the server accepted are copied. Copies made inside a transaction are written
// by the transaction itself, on its session, as one multi-row INSERT just before its COMMIT
// (TDSDM::WriteTransactionCopies, the before-commit step of the main and the counter session):
// the data and its copies are stored together or not at all, and dropped when it rolls back. An id
// draw runs in a short transaction of the counter session for that reason, and a write sent on
// the main session outside a transaction runs in one of its own (the session's own-transaction
// rule that TDSDM sets). Copies waiting when a statement commits the transaction implicitly
// (ALTER, START TRANSACTION inside it ...) and copies of statements that commit by themselves
// (ALTER, TRUNCATE) go through the replication session MyConnection1, which is opened again when
// it is found closed. A copy that cannot be written there is reported in one line on the error
// output: the traced statement is never affected.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/session.h"

// Copies are made while this is set (True from the data module's creation until the start-up
// configuration counts replicate_slave) and DatabaseKind is "MySQL".
extern bool ReplicationEnabled;
// "MySQL" once the login step has mapped the connection's protocol; "" before.
extern std::string DatabaseKind;

// Whether data-changing statements are copied now: ReplicationEnabled and DatabaseKind "MySQL".
bool CopiesStatements();

// Whether a statement's text goes into replicate_log: trimmed and upper-cased it begins with INSERT,
// UPDATE, DELETE, ALTER or TRUNCATE, and (but for TRUNCATE) none of " TEMPREPORT ",
// " REPLICATE_SLAVE ", " VN_LOCK ", " PRINTSERVER ", " REPLICATE_LOG ", " DOCTOR_ORDER_PRINT "
// (and the program's own " JABWELL_COMMIT ") first occurs before its twentieth character (characters, not bytes: Thai names count one each).
bool IsReplicatedStatement(std::string_view sql);

// A copy made by hand for a statement whose effect the trace cannot see (the stored function's id
// draw): written with the copies of the transaction open on `s`, when copies are made.
void AddTransactionCopy(const jw::Session& s, std::string sql);

// The first row of the last copy INSERT that a transaction of the main session wrote just before
// its COMMIT: its replicate_log id and its statement. Found in replicate_log after a COMMIT whose
// answer was lost, it proves that the transaction was stored (the copies are part of it).
struct CopyProof {
    std::uint64_t id = 0;   // 0: the transaction wrote no copy
    std::string sql;
};
// Takes the proof of the latest transaction, leaving none.
CopyProof TakeCopyProof();

// Drops the copies waiting for a commit (for tests and a new data module).
void ResetStatementTrace();

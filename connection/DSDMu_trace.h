#pragma once
// The statement trace, TDSDM::ZSQLMonitorTrace: the replication listener of the statement stream.
// Data-changing statements of the main sessions are copied into replicate_log, for the replicas
// that replicate_slave lists.
//
// Only statements the server accepted are copied. Copies made inside a transaction are written
// by the transaction itself, on the main session, as one multi-row INSERT just before its COMMIT
// (TDSDM::WriteTransactionCopies, the session's before-commit step): the data and its copies are
// stored together or not at all, and dropped when it rolls back. Copies waiting when a statement
// commits the transaction implicitly (ALTER, START TRANSACTION inside it ...) and copies of
// statements outside a transaction go through the replication session MyConnection1, which is
// opened again when it is found closed. A copy that cannot be written there is reported in one
// line on the error output: the traced statement is never affected.
#include <string>
#include <string_view>

#include "platform/db/session.h"

// Copies are made while this is set (True from the data module's creation until the start-up
// configuration counts replicate_slave) and DatabaseKind is "MySQL".
extern bool ReplicationEnabled;
// "MySQL" once the login step has mapped the connection's protocol; "" before.
extern std::string DatabaseKind;

// Whether a statement's text goes into replicate_log: trimmed and upper-cased it begins with INSERT,
// UPDATE, DELETE, ALTER or TRUNCATE, and (but for TRUNCATE) none of " TEMPREPORT ",
// " REPLICATE_SLAVE ", " VN_LOCK ", " PRINTSERVER ", " REPLICATE_LOG ", " DOCTOR_ORDER_PRINT "
// first occurs before its twentieth character (characters, not bytes: Thai names count one each).
bool IsReplicatedStatement(std::string_view sql);

// Drops the copies waiting for a commit (for tests and a new data module).
void ResetStatementTrace();

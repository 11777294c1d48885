#pragma once
// The statement trace, TDSDM::ZSQLMonitorTrace: data-changing statements of the main sessions are
// copied into replicate_log through the replication session, for the replicas that replicate_slave
// lists.
//
// Only statements the server accepted are copied. A copy made inside a transaction waits for its
// commit (an explicit COMMIT or a statement that commits implicitly) and is dropped when the
// transaction rolls back. A copy whose connection the server dropped is written again on a new
// one; a copy that fails otherwise is dropped without a word: the traced statement is never
// affected.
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
// first occurs before its twentieth character.
bool IsReplicatedStatement(std::string_view sql);

// Drops the copies waiting for a commit (for tests and a new data module).
void ResetStatementTrace();

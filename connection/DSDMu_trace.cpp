#include "connection/DSDMu_trace.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "platform/core/strings.h"

bool ReplicationEnabled = true;
std::string DatabaseKind;

namespace {

// A copy waiting for the commit of the transaction it was made in. The server's connection id
// tells a transaction lost with its connection from one that is still open.
struct PendingCopy {
    const jw::Session* session;
    unsigned long threadId;
    std::string sql;
};
std::vector<PendingCopy> pendingCopies;

// The first row of the copy INSERT that the main session's latest transaction wrote.
CopyProof lastCopyProof;

// Set while the trace sends its own copy statement on a traced session: it is not copied again.
bool writingOwnCopies = false;

const char kCopyInsert[] = "insert into `replicate_log` (`event_time`,`client`,`sql`) values ";

// The one line the error output gets for a copy that could not be written.
void ReportLostCopy(std::string_view sql, std::string_view why) {
    std::string line = "replication copy not written (" + std::string(why) + "): " + std::string(sql);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    if (line.size() > 400) line = line.substr(0, 400) + "...";
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string CopyRow(const jw::Session& s, std::string_view sql) {
    return "(current_timestamp,'" + s.escape(LocalHostName) + "','" + s.escape(sql) + "')";
}

// A copy outside a transaction, on the replication session.
void WriteCopy(TDSDM& dm, std::string_view sql) {
    jw::Session& r = dm.MyConnection1;
    try {
        // A session closed by a lost server is opened again (CheckConnection left its parameters).
        if (!r.connected() && !ReopenSession(r))
            throw jw::DbError(0, "HY000", "the replication session was never connected");
        auto write = [&] { r.execute(kCopyInsert + CopyRow(r, sql)); };
        try {
            write();
        } catch (const jw::DbError&) {
            // The server dropped the connection while it waited (a restart, an idle timeout): the
            // copy goes once more on a new one rather than leaving the replicas without the row.
            if (!ReopenSession(r)) throw;
            write();
        }
    } catch (const std::exception& e) {
        ReportLostCopy(sql, e.what());
    } catch (...) {
        ReportLostCopy(sql, "unknown error");
    }
}

bool HasPending(const jw::Session* s) {
    for (const PendingCopy& p : pendingCopies)
        if (p.session == s) return true;
    return false;
}

// Takes the copies waiting on `s` out of the list; those of a transaction lost with an earlier
// connection are dropped.
std::vector<std::string> TakePending(const jw::Session* s) {
    std::vector<std::string> mine;
    const unsigned long thread = s->threadId();
    std::erase_if(pendingCopies, [&](PendingCopy& p) {
        if (p.session != s) return false;
        if (p.threadId == thread) mine.push_back(std::move(p.sql));
        return true;
    });
    return mine;
}

// The transaction of `s` has ended without our before-commit step (an implicit commit, a
// rollback): its copies are written on the replication session when it committed, dropped
// otherwise.
void Settle(TDSDM& dm, const jw::Session* s, bool committed) {
    std::vector<std::string> mine = TakePending(s);
    if (!committed) return;
    for (const std::string& sql : mine) WriteCopy(dm, sql);
}

// Above this size a transaction's copies are split into several INSERTs (max_allowed_packet);
// a save's copies are far below it.
constexpr size_t kCopyStatementBytes = 4u << 20;

}  // namespace

bool IsReplicatedStatement(std::string_view sql) {
    const std::string u = jw::UpperCase(jw::Trim(sql));
    if (jw::StartsStr("TRUNCATE", u)) return true;
    bool changesData = false;
    for (std::string_view w : {"INSERT", "UPDATE", "DELETE", "ALTER"})
        if (jw::StartsStr(w, u)) changesData = true;
    if (!changesData) return false;
    // The program's own commit rows (jabwell_commit) are this database's bookkeeping, not data the
    // replicas hold.
    for (std::string_view w : {" TEMPREPORT ", " REPLICATE_SLAVE ", " VN_LOCK ", " PRINTSERVER ", " REPLICATE_LOG ",
                               " DOCTOR_ORDER_PRINT ", " JABWELL_COMMIT "}) {
        const size_t at = u.find(w);
        if (at == std::string::npos) continue;
        // The position in characters, not bytes.
        if (CharCount(std::string_view(u).substr(0, at)) < 19) return false;
    }
    return true;
}

void AddTransactionCopy(const jw::Session& s, std::string sql) {
    if (CopiesStatements() && s.inTransaction()) pendingCopies.push_back({&s, s.threadId(), std::move(sql)});
}

CopyProof TakeCopyProof() { return std::exchange(lastCopyProof, {}); }

bool CopiesStatements() { return ReplicationEnabled && DatabaseKind == "MySQL"; }

void TDSDM::WriteTransactionCopies(jw::Session& s) {
    std::vector<std::string> copies = TakePending(&s);
    if (copies.empty()) return;
    struct Own {
        Own() { writingOwnCopies = true; }
        ~Own() { writingOwnCopies = false; }
    } own;
    std::string sql = kCopyInsert;
    size_t first = 0;   // the copy of the statement's first row
    for (size_t i = 0; i < copies.size(); ++i) {
        std::string row = CopyRow(s, copies[i]);
        if (i > first && sql.size() + row.size() > kCopyStatementBytes) {
            s.execute(sql);
            sql = kCopyInsert;
            first = i;
        }
        if (i > first) sql += ',';
        sql += row;
    }
    const jw::ExecResult last = s.execute(sql);
    // The last INSERT's first row proves the commit when its answer is lost.
    if (&s == &DSDBConnection) lastCopyProof = {last.insertId, copies[first]};
}

void TDSDM::ZSQLMonitorTrace(const jw::StatementEvent& e) {
    TDSDM& dm = *this;
    try {
        if (writingOwnCopies) return;
        const jw::Session* s = e.session;
        const bool inTransaction = s && s->inTransaction();
        // Beginning a transaction commits the one still open on the session.
        if (s && e.accepted && e.kind == jw::StatementKind::Transaction &&
            jw::StartsText("START TRANSACTION", jw::TrimLeft(e.text)) && HasPending(s))
            Settle(dm, s, true);
        // A statement that ended a transaction (ROLLBACK, one that commits implicitly, an error
        // that rolled it back) settles the copies made inside it. A COMMIT of ours finds none
        // left: the before-commit step wrote them.
        if (s && !inTransaction && HasPending(s)) {
            const bool rolledBack = !e.accepted || jw::StartsText("ROLLBACK", jw::TrimLeft(e.text));
            Settle(dm, s, !rolledBack);
        }
        if (!ReplicationEnabled || DatabaseKind != "MySQL") return;
        // A statement sent as a query (a TRUNCATE through GetDataSet) ran all the same.
        if (e.kind == jw::StatementKind::Transaction || !e.accepted) return;
        if (!IsReplicatedStatement(e.text)) return;
        std::string sql = jw::Trim(e.text);
        if (inTransaction)
            pendingCopies.push_back({s, s->threadId(), std::move(sql)});
        else
            WriteCopy(dm, sql);
    } catch (...) {
        // the trace never disturbs the statement it reports
    }
}

void ResetStatementTrace() {
    pendingCopies.clear();
    lastCopyProof = {};
    writingOwnCopies = false;
}

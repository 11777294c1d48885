#include "connection/DSDMu_trace.h"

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

void WriteCopy(TDSDM& dm, std::string_view sql) {
    try {
        jw::Session& r = dm.MyConnection1;
        if (!r.connected()) return;
        auto write = [&] {
            r.execute("insert into `replicate_log` (`event_time`,`client`,`sql`) values (current_timestamp,'" +
                      r.escape(LocalHostName) + "','" + r.escape(sql) + "')");
        };
        try {
            write();
        } catch (const jw::DbError&) {
            // The server dropped the connection while it waited (a restart, an idle timeout): the
            // copy goes once more on a new one rather than leaving the replicas without the row.
            if (r.connected()) throw;
            r.connect(r.params());
            write();
        }
    } catch (...) {
        // the copy is lost; the traced statement stands
    }
}

bool HasPending(const jw::Session* s) {
    for (const PendingCopy& p : pendingCopies)
        if (p.session == s) return true;
    return false;
}

// The transaction of `s` has ended: its copies are written when it committed, dropped otherwise.
void Settle(TDSDM& dm, const jw::Session* s, bool committed) {
    std::vector<PendingCopy> mine;
    std::erase_if(pendingCopies, [&](PendingCopy& p) {
        if (p.session != s) return false;
        mine.push_back(std::move(p));
        return true;
    });
    if (!committed) return;
    const unsigned long thread = s->threadId();
    for (const PendingCopy& p : mine)
        if (p.threadId == thread) WriteCopy(dm, p.sql);
}

}  // namespace

bool IsReplicatedStatement(std::string_view sql) {
    const std::string u = jw::UpperCase(jw::Trim(sql));
    if (jw::StartsStr("TRUNCATE", u)) return true;
    bool changesData = false;
    for (std::string_view w : {"INSERT", "UPDATE", "DELETE", "ALTER"})
        if (jw::StartsStr(w, u)) changesData = true;
    if (!changesData) return false;
    for (std::string_view w : {" TEMPREPORT ", " REPLICATE_SLAVE ", " VN_LOCK ", " PRINTSERVER ", " REPLICATE_LOG ",
                               " DOCTOR_ORDER_PRINT "}) {
        const size_t at = u.find(w);
        if (at != std::string::npos && at < 19) return false;
    }
    return true;
}

void TDSDM::ZSQLMonitorTrace(const jw::StatementEvent& e) {
    TDSDM& dm = *this;
    try {
        const jw::Session* s = e.session;
        const bool inTransaction = s && s->inTransaction();
        // Beginning a transaction commits the one still open on the session.
        if (s && e.accepted && e.kind == jw::StatementKind::Transaction &&
            jw::StartsText("START TRANSACTION", jw::TrimLeft(e.text)) && HasPending(s))
            Settle(dm, s, true);
        // A statement that ended a transaction (COMMIT, ROLLBACK, one that commits implicitly, an
        // error that rolled it back) settles the copies made inside it.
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

void ResetStatementTrace() { pendingCopies.clear(); }

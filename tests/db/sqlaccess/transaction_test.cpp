// The one policy for the main session's transactions: conflicts run the work again, a COMMIT whose
// answer was lost is looked up, a node that is not ready and a list of servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "connection/DSDMu_trace.h"
#include "connection/DSDMu_writers.h"
#include "connection/MiscUtil.h"
#include "tests/db/session/deadlock.h"
#include "tests/support/testdb/cut_proxy.h"
#include "tests/support/testdb/module.h"

using jw::test::CutProxy;

namespace {

// A data module connected through a proxy that can cut its connections.
struct ProxiedModule {
    jw::test::TestDatabase db;
    CutProxy proxy{db.params().host, db.params().port};
    explicit ProxiedModule(bool copies = true) {
        ResetDSDM();
        DSDM = new TDSDM();
        jw::ConnectParams p = db.params();
        p.port = proxy.port();
        DSDM->ConnectValues = jw::test::ConnectValuesOf(p);
        DSDM->CheckConnection();
        LocalHostName = "WARD-5";
        DatabaseKind = copies ? "MySQL" : "";
        db.exec("create table x (id int primary key, a int)");
        CommitCheckAttempts = 2;
    }
    ~ProxiedModule() {
        ResetDSDM();
        DatabaseKind = "";
        CommitCheckAttempts = 6;
    }
};

}  // namespace

// The connection goes while COMMIT is on its way: before the server saw it, or after the server
// committed and before its answer came back. The server is asked again on a new connection and
// the truth is told: stored (as a commit that answered), not stored (the caller's error, or one
// more run where the work allows it), or unknown when the server cannot be asked or nothing
// proves it.
TEST(MainTransaction, ACommitWhoseAnswerWasLostIsLookedUp) {
    enum Says { Stored, NotStored, StoredOnTheRerun, Unknown };
    struct Case {
        const char* name;
        CutProxy::AtCommit cut;
        bool keyed;        // the transaction writes its jabwell_commit row
        bool copies;       // replication copies are made (their rows prove it too)
        bool rerun;        // rerunAfterLostConnection
        bool unreachable;  // the server cannot be reached after the cut
        Says says;
    };
    const Case cases[] = {
        {"committed, its key row proves it", CutProxy::AtCommit::AfterAnswer, true, false, false, false, Stored},
        {"committed, its copy rows prove it", CutProxy::AtCommit::AfterAnswer, false, true, false, false, Stored},
        {"committed, nothing proves it", CutProxy::AtCommit::AfterAnswer, false, false, false, false, Unknown},
        {"committed, the server is gone", CutProxy::AtCommit::AfterAnswer, true, true, false, true, Unknown},
        {"never reached the server", CutProxy::AtCommit::Before, true, true, false, false, NotStored},
        {"never reached the server, copies only", CutProxy::AtCommit::Before, false, true, false, false, NotStored},
        {"never reached the server, run again", CutProxy::AtCommit::Before, true, false, true, false, StoredOnTheRerun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxiedModule m(c.copies);
        MainTransactionOptions o;
        o.key = c.keyed ? "vn:1" : "";
        o.rerunAfterLostConnection = c.rerun;
        int runs = 0;
        std::optional<MainTransactionResult> r;
        std::string error;
        try {
            r = RunInMainTransaction(o, [&] {
                GetDataSet("insert into x (id,a) values (1," + std::to_string(++runs) + ")");
                if (runs == 1) m.proxy.cutAtNextCommit(c.cut);
                if (runs == 1 && c.unreachable) m.proxy.refuseConnections(true);
            });
        } catch (const CommitOutcomeUnknown& e) {
            error = std::string("unknown: ") + e.what();
        } catch (const jw::DbError& e) {
            error = std::string("db: ") + e.what();
        }
        EXPECT_TRUE(m.proxy.commitCut());
        m.proxy.refuseConnections(false);
        const std::int64_t stored = m.db.count("select count(*) from x");
        switch (c.says) {
        case Stored:
            ASSERT_TRUE(r) << error;
            EXPECT_TRUE(r->commitAnswerLost);
            EXPECT_EQ(stored, 1);
            break;
        case StoredOnTheRerun:
            ASSERT_TRUE(r) << error;
            EXPECT_FALSE(r->commitAnswerLost);
            EXPECT_EQ(r->runs, 2);
            EXPECT_EQ(m.db.value("select a from x"), "2");
            break;
        case NotStored:
            EXPECT_EQ(error.rfind("db: ", 0), 0u) << error;
            EXPECT_EQ(stored, 0);
            break;
        case Unknown:
            EXPECT_EQ(error.rfind("unknown: ", 0), 0u) << error;
            EXPECT_NE(error.find("could not be asked"), std::string::npos) << error;
            EXPECT_EQ(stored, 1);
            break;
        }
        // Stored means stored with its copies: every statement once, nothing of a lost run.
        if (c.copies && stored) {
            EXPECT_EQ(m.db.count("select count(*) from replicate_log where `sql` like 'insert into x %'"), 1);
        }
        if (!stored) {
            EXPECT_EQ(m.db.count("select count(*) from replicate_log"), 0);
        }
    }
}

// A transaction the server rolled back for a conflict (a deadlock here; a failed certification
// on a cluster) runs again from its start, up to three runs; the conflict reaches the caller
// only when all of them failed.
TEST(MainTransaction, AConflictRunsTheWorkAgainFromItsStart) {
    for (int failing : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(failing) + " failing runs");
        jw::test::ConnectedModule m;
        DatabaseKind = "MySQL";
        m.db.exec("create table x (id int primary key, a int)");
        MainTransactionOptions o;
        o.key = "vn:7";
        int runs = 0;
        std::string error;
        try {
            const MainTransactionResult r = RunInMainTransaction(o, [&] {
                ++runs;
                GetDataSet("insert into x (id,a) values (" + std::to_string(runs) + ",1)");
                if (runs <= failing) throw jw::test::ForceDeadlock(m.db, [](const std::string& sql) { GetDataSet(sql); });
            });
            EXPECT_EQ(r.runs, failing + 1);
        } catch (const jw::DbError& e) {
            EXPECT_EQ(e.code(), 1213u);
            error = e.what();
        }
        EXPECT_EQ(runs, std::min(failing + 1, 3));
        EXPECT_EQ(error.empty(), failing < 3) << error;
        // Only the run that committed left its row and its copy.
        EXPECT_EQ(m.db.count("select count(*) from x"), failing < 3 ? 1 : 0);
        EXPECT_EQ(m.db.count("select count(*) from replicate_log where `sql` like 'insert into x %'"), failing < 3 ? 1 : 0);
        DatabaseKind = "";
    }
    // A COMMIT the server could not complete (1180, a cluster node without its primary component)
    // runs again the same way; any other error is the caller's at once.
    jw::test::ConnectedModule m;
    for (unsigned code : {1180u, 1062u}) {
        int runs = 0;
        try {
            RunInMainTransaction({}, [&] {
                if (++runs == 1) throw jw::DbError(code, "HY000", "Got error during COMMIT");
            });
        } catch (const jw::DbError&) {
        }
        EXPECT_EQ(runs, code == 1180 ? 2 : 1) << code;
    }
}

// The visit's commit row is the transaction's first write, and two transactions with one key
// meet on it: the second waits for the first on one server.
TEST(MainTransaction, TheCommitKeyIsWrittenFirstAndSerialisesOneKey) {
    jw::test::ConnectedModule m;
    std::vector<std::string> sent;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        if (e.session == &DSDM->DSDBConnection) sent.push_back(e.text);
    });
    MainTransactionOptions o;
    o.key = "vn:64";
    RunInMainTransaction(o, [] { GetDataSet("select 1"); });
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0], std::string("create table if not exists jabwell_commit (commit_key varchar(150) not null, token "
                                   "varchar(40) not null, client varchar(100) null, commit_time datetime null, primary "
                                   "key (commit_key))"));
    EXPECT_EQ(sent[1], "START TRANSACTION");
    EXPECT_EQ(sent[2].rfind("insert into jabwell_commit (commit_key,token,client,commit_time) values ('vn:64','", 0), 0u)
        << sent[2];
    // Another workstation holding the key makes this one wait until it ends.
    jw::Session other;
    other.connect(m.db.params());
    other.begin();
    other.execute("update jabwell_commit set token='other' where commit_key='vn:64'");
    m.db.exec("set global innodb_lock_wait_timeout=1");
    DSDM->DSDBConnection.execute("set session innodb_lock_wait_timeout=1");
    EXPECT_THROW(RunInMainTransaction(o, [] {}), jw::DbError);
    other.rollback();
    m.db.exec("set global innodb_lock_wait_timeout=50");
    EXPECT_NO_THROW(RunInMainTransaction(o, [] {}));
    // Its writes are not copied: the replicas do not have the table.
    EXPECT_FALSE(IsReplicatedStatement(sent[2]));
}

// The label's take-over writes the label's commit row before it reads the label's row: two saves
// giving one label away on two cluster nodes meet on it.
TEST(MainTransaction, TheLabelsCommitRowComesBeforeItsCheck) {
    jw::test::ConnectedModule m;
    m.db.exec("insert into vaccine_inventory_label (vaccine_inventory_label_id, label_code, recipient_vn) values "
              "(1, 'L-9', '650000000002')");
    std::vector<std::string> sent;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) { sent.push_back(e.text); });
    RunInMainTransaction({"vn:650000000001"}, [] { MarkLabelUsedLocked("650000000001", "L-9", "650000000002"); });
    const auto at = [&](const std::string& start) {
        return std::find_if(sent.begin(), sent.end(), [&](const std::string& t) { return t.rfind(start, 0) == 0; }) -
               sent.begin();
    };
    EXPECT_LT(at("insert into jabwell_commit (commit_key,token,client,commit_time) values ('label:L-9',"),
              at("select * from vaccine_inventory_label"));
    EXPECT_EQ(m.db.value("select recipient_vn from vaccine_inventory_label"), "650000000001");
    EXPECT_EQ(m.db.count("select count(*) from jabwell_commit"), 2);
}

// A cluster node that is not ready (1047, while it rejoins) is left like a lost connection: the
// session is closed, and the one policy opens it again outside a transaction.
TEST(MainTransaction, ANodeThatIsNotReadyIsLeftLikeALostConnection) {
    jw::test::ConnectedModule m;
    const unsigned long first = DSDM->DSDBConnection.threadId();
    m.db.exec("create function node_ready() returns int begin if connection_id() = " + std::to_string(first) +
              " then signal sqlstate '08S01' set mysql_errno = 1047, message_text = 'WSREP has not yet prepared node "
              "for application use'; end if; return 1; end");
    EXPECT_EQ(WithMainSessionReopened([] { return GetSQLData("select node_ready()"); }).asInt(), 1);
    EXPECT_NE(DSDM->DSDBConnection.threadId(), first);
}

// DB_SERVER may name several servers. A session opened again tries them in order from the one
// that answered last; one that is down is passed over. Here two proxies stand for two nodes.
TEST(MainTransaction, ASessionOpenedAgainTriesTheListedServersFromTheLastThatAnswered) {
    jw::test::TestDatabase db;
    CutProxy a(db.params().host, db.params().port), b(db.params().host, db.params().port);
    ResetDSDM();
    DSDM = new TDSDM();
    jw::ConnectParams p = db.params();
    p.host = "127.0.0.1:" + std::to_string(a.port()) + ", 127.0.0.1:" + std::to_string(b.port());
    DSDM->ConnectValues = jw::test::ConnectValuesOf(p);
    DSDM->CheckConnection();
    ASSERT_TRUE(DSDM->DSDBConnection.connected());
    EXPECT_EQ(b.connections(), 0);
    const int onA = a.connections();
    // Node A goes down: the next statement finds the session lost, it is opened on B.
    a.refuseConnections(true);
    a.cutAll();
    EXPECT_EQ(WithMainSessionReopened([] { return GetSQLData("select 7"); }).asInt(), 7);
    EXPECT_EQ(b.connections(), 1);
    // A is back, but B answered last: the counter session starts there too.
    a.refuseConnections(false);
    EXPECT_EQ(GetSerialNumber("n"), 1);
    EXPECT_EQ(b.connections(), 2);
    EXPECT_EQ(a.connections(), onA);
    // B goes down: A again.
    b.refuseConnections(true);
    b.cutAll();
    EXPECT_EQ(WithMainSessionReopened([] { return GetSQLData("select 8"); }).asInt(), 8);
    EXPECT_EQ(a.connections(), onA + 1);
    // None answers: the error names each.
    a.refuseConnections(true);
    a.cutAll();
    EXPECT_THROW(GetSQLData("select 9"), jw::DbError);
    try {
        ReopenLostMainSession();
        ADD_FAILURE() << "no error";
    } catch (const jw::DbError& e) {
        const std::string t = e.what();
        EXPECT_NE(t.find(std::to_string(a.port())), std::string::npos) << t;
        EXPECT_NE(t.find(std::to_string(b.port())), std::string::npos) << t;
    }
    ResetDSDM();
}

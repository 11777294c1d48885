// The replication feed: which statements of the main session reach replicate_log, and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "connection/DSDMu_config.h"
#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "platform/core/codec.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "platform/db/transaction.h"
#include "tests/db/session/deadlock.h"
#include "tests/support/testdb/module.h"

using jw::test::ConnectedModule;

namespace {

struct FeedCase {
    std::string expect;   // copied, skipped, rejected
    std::string sql;
    int line;
};

std::vector<FeedCase> LoadCases() {
    std::ifstream in(jw::test::FixturePath("config/replication_cases.tsv"));
    EXPECT_TRUE(in.good());
    std::vector<FeedCase> cases;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        cases.push_back({line.substr(0, tab), line.substr(tab + 1), n});
    }
    return cases;
}

// A connected data module with the feed switched on, as after the login step.
struct Feed : ConnectedModule {
    explicit Feed(std::string charset = "utf8mb4") : ConnectedModule(std::move(charset)) {
        ResetConfig();
        LocalHostName = "WARD-3";
        DatabaseKind = "MySQL";
        db.execScript(
            "create table x (id int primary key, a int, no varchar(20), note varchar(40));\n"
            "insert into x (id, a) values (1, 0);\n"
            "create table tempreport (a int);\n"
            "create table vn_lock (a int);\n");
    }
    ~Feed() {
        ResetConfig();
        ResetMiscUtil();
    }
    std::vector<std::string> log() {
        std::vector<std::string> out;
        for (auto& r : db.rows("select `sql` from replicate_log order by id")) out.push_back(r[0].value_or("<NULL>"));
        return out;
    }
};

}  // namespace

TEST(ReplicationFeed, CopiesByFirstWordAndEarlyTableWords) {
    Feed f;
    for (const FeedCase& c : LoadCases()) {
        SCOPED_TRACE("replication_cases.tsv line " + std::to_string(c.line) + ": " + c.sql);
        f.db.exec("delete from replicate_log");
        bool raised = false;
        try {
            GetDataSet(c.sql);
        } catch (const jw::DbError&) {
            raised = true;
        }
        if (c.expect == "rejected") {
            EXPECT_TRUE(raised);
        }
        if (c.expect == "copied") {
            EXPECT_EQ(f.log(), std::vector<std::string>{jw::Trim(c.sql)});
        } else {
            EXPECT_EQ(f.log(), std::vector<std::string>{});
        }
    }
    // Every copy names this computer and the server's time.
    GetDataSet("update x set a=7 where id=1");
    auto rows = f.db.rows("select client, event_time is not null from replicate_log");
    ASSERT_FALSE(rows.empty());
    for (auto& r : rows) {
        EXPECT_EQ(r[0], "WARD-3");
        EXPECT_EQ(r[1], "1");
    }
}

TEST(ReplicationFeed, NeedsTheDatabaseKindAndTheSwitch) {
    Feed f;
    DatabaseKind = "";
    GetDataSet("update x set a=1 where id=1");
    DatabaseKind = "MySQL";
    ReplicationEnabled = false;
    GetDataSet("update x set a=2 where id=1");
    ReplicationEnabled = true;
    GetDataSet("update x set a=3 where id=1");
    EXPECT_EQ(f.log(), std::vector<std::string>{"update x set a=3 where id=1"});
}

TEST(ReplicationFeed, CopiesOfATransactionWaitForItsCommit) {
    Feed f;
    jw::Session& s = DSDM->DSDBConnection;

    s.begin();
    GetDataSet("update x set a=1 where id=1");
    GetDataSet("insert into x (id,a) values (5,5)");
    EXPECT_EQ(f.log(), std::vector<std::string>{}) << "nothing before the commit";
    s.commit();
    EXPECT_EQ(f.log(), (std::vector<std::string>{"update x set a=1 where id=1", "insert into x (id,a) values (5,5)"}));

    f.db.exec("delete from replicate_log");
    s.begin();
    GetDataSet("update x set a=2 where id=1");
    GetDataSet("delete from x where id=5");
    s.rollback();
    EXPECT_EQ(f.log(), std::vector<std::string>{}) << "a rolled-back transaction leaves no copy";
    EXPECT_EQ(f.db.count("select a from x where id=1"), 1);
    // The next transaction starts clean.
    s.begin();
    GetDataSet("update x set a=3 where id=1");
    s.commit();
    EXPECT_EQ(f.log(), std::vector<std::string>{"update x set a=3 where id=1"});

    // A statement the server refuses inside a transaction is not copied; the transaction goes on.
    f.db.exec("delete from replicate_log");
    s.begin();
    EXPECT_THROW(GetDataSet("insert into x (id,a) values (1,9)"), jw::DbError);
    GetDataSet("update x set a=4 where id=1");
    s.commit();
    EXPECT_EQ(f.log(), std::vector<std::string>{"update x set a=4 where id=1"});

    // A statement that commits implicitly writes the copies before its own.
    f.db.exec("delete from replicate_log");
    s.begin();
    GetDataSet("update x set a=5 where id=1");
    GetDataSet("alter table x add column c int");
    EXPECT_EQ(f.log(), (std::vector<std::string>{"update x set a=5 where id=1", "alter table x add column c int"}));

    // "rollback" sent as a statement of its own counts as well.
    f.db.exec("delete from replicate_log");
    s.begin();
    GetDataSet("update x set a=6 where id=1");
    s.execute("ROLLBACK");
    GetDataSet("select 1");
    EXPECT_EQ(f.log(), std::vector<std::string>{});

    // A transaction lost with its connection leaves no copy behind for the next one.
    s.begin();
    GetDataSet("update x set a=7 where id=1");
    s.close();
    s.connect(s.params());
    GetDataSet("update x set a=8 where id=1");
    EXPECT_EQ(f.log(), std::vector<std::string>{"update x set a=8 where id=1"});
    EXPECT_EQ(f.db.count("select a from x where id=1"), 8);

    // A transaction begun inside another commits that one: its copies are written.
    f.db.exec("delete from replicate_log");
    s.begin();
    GetDataSet("update x set a=9 where id=1");
    s.begin();
    s.rollback();
    EXPECT_EQ(f.db.count("select a from x where id=1"), 9);
    EXPECT_EQ(f.log(), std::vector<std::string>{"update x set a=9 where id=1"});
}

// An account of the feed's database whose logins can be refused: a server that is away for the
// replication session while the main session still works, or after a save's COMMIT.
struct AwayableAccount {
    jw::test::TestDatabase& db;
    std::string user;
    explicit AwayableAccount(jw::test::TestDatabase& d) : db(d), user("r" + d.name()) {
        db.exec("create user '" + user + "'@'%' identified by 'pw-" + user + "'");
        db.exec("grant all on `" + db.name() + "`.* to '" + user + "'@'%'");
    }
    ~AwayableAccount() {
        try {
            db.exec("drop user '" + user + "'@'%'");
        } catch (...) {
        }
    }
    void connectModule() {
        DSDM->ConnectValues.user_value = user;
        DSDM->ConnectValues.password_value = "pw-" + user;
        DSDM->CheckConnection();
        ASSERT_TRUE(DSDM->DSDBConnection.connected());
        ASSERT_TRUE(DSDM->MyConnection1.connected());
    }
    // Cuts the session and refuses new logins until back().
    void away(const jw::Session& s) {
        db.exec("alter user '" + user + "'@'%' account lock");
        db.exec("KILL " + std::to_string(s.threadId()));
    }
    void back() { db.exec("alter user '" + user + "'@'%' account unlock"); }
};

// The lines a block writes on the error output.
template <class F>
std::vector<std::string> StderrLinesOf(F f) {
    testing::internal::CaptureStderr();
    f();
    std::vector<std::string> lines;
    std::string text = testing::internal::GetCapturedStderr();
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// A write outside a transaction runs in one of its own with its copy: both are stored, or neither
// (the write is refused when its copy cannot be written). The replication session plays no part,
// so a server lost between the write and a copy sent apart from it can no longer leave the write
// without its copy.
TEST(ReplicationFeed, AWriteOutsideATransactionIsStoredWithItsCopyOrNotAtAll) {
    Feed f;
    AwayableAccount account(f.db);
    account.connectModule();
    jw::MessageCapture messages;
    std::vector<std::string> sent;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        if (e.session == &DSDM->DSDBConnection) sent.push_back(e.text);
    });
    // The replication session is gone and cannot come back: the copy does not need it.
    account.away(DSDM->MyConnection1);
    auto lines = StderrLinesOf([] { EXPECT_NO_THROW(GetDataSet("update x set a=11 where id=1")); });
    account.back();
    EXPECT_EQ(lines, std::vector<std::string>{});
    EXPECT_EQ(f.db.count("select a from x where id=1"), 11);
    EXPECT_EQ(f.log(), std::vector<std::string>{"update x set a=11 where id=1"});
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent.front(), "START TRANSACTION");
    EXPECT_EQ(sent.back(), "COMMIT");
    // A change log resolved outside a transaction: its rows and their copies in one transaction.
    const std::string select = "select * from x";
    jw::ClientDataSet cds(GetDataSet(select));
    cds.Append();
    cds.FieldByName("id").SetAsInteger(7);
    cds.Post();
    cds.First();
    cds.Edit();
    cds.FieldByName("a").SetAsInteger(12);
    cds.Post();
    sent.clear();
    EXPECT_EQ(UpdateDelta(cds.Delta(), select), 0);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "START TRANSACTION"), 1);
    EXPECT_EQ(f.log().size(), 3u);

    // The copy cannot be written: the write is refused and nothing of it stays.
    f.db.exec("drop table replicate_log");
    EXPECT_THROW(GetDataSet("update x set a=13 where id=1"), jw::DbError);
    EXPECT_EQ(f.db.count("select a from x where id=1"), 12);
    EXPECT_FALSE(DSDM->DSDBConnection.inTransaction());
    // Without replication nothing is wrapped.
    ReplicationEnabled = false;
    sent.clear();
    GetDataSet("update x set a=14 where id=1");
    EXPECT_EQ(sent, std::vector<std::string>{"update x set a=14 where id=1"});
    ReplicationEnabled = true;
    EXPECT_TRUE(messages.texts().empty());
}

// A statement that commits by itself (TRUNCATE, ALTER) has its copy written on the replication
// session. Lost while the server is away: the copy is reported, the statement stands; once the
// server is back, the next copy opens the session again.
TEST(ReplicationFeed, TheReplicationSessionComesBackWithTheServer) {
    Feed f;
    AwayableAccount account(f.db);
    account.connectModule();
    account.away(DSDM->MyConnection1);
    auto lines = StderrLinesOf([] { EXPECT_NO_THROW(GetDataSet("truncate table x")); });
    EXPECT_EQ(f.db.count("select count(*) from x"), 0);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(f.log(), std::vector<std::string>{});
    account.back();
    lines = StderrLinesOf([] { GetDataSet("alter table x comment 'kept'"); });
    EXPECT_EQ(lines, std::vector<std::string>{});
    EXPECT_EQ(f.log(), std::vector<std::string>{"alter table x comment 'kept'"});
}

// The copies of a transaction are written by it, on the main session, in one statement just
// before its COMMIT: stored with its data or not at all.
TEST(ReplicationFeed, ATransactionStoresItsCopiesWithItsData) {
    Feed f;
    AwayableAccount account(f.db);
    account.connectModule();
    jw::Session& s = DSDM->DSDBConnection;
    std::vector<std::string> sent;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        if (e.session == &s) sent.push_back(e.text);
    });
    const auto copyStatements = [&] {
        return std::count_if(sent.begin(), sent.end(),
                             [](const std::string& t) { return t.find("`replicate_log`") != std::string::npos; });
    };

    // A save-like transaction: statements, a change log, one copy statement before the COMMIT.
    const std::string select = "select * from x where id=1";
    jw::ClientDataSet cds(GetDataSet(select));
    cds.Edit();
    cds.FieldByName("note").SetAsString("it's \\ \"noted\"");
    cds.Post();
    sent.clear();
    {
        jw::Transaction t(s);
        GetDataSet("insert into x (id,a) values (2,2)");
        GetDataSet("update x set a=3 where id=2");
        ResolveChangeLog(cds, select);
        GetDataSet("insert into tempreport (a) values (1)");   // not replicated
        t.commit();
    }
    ASSERT_EQ(copyStatements(), 1);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.back(), "COMMIT");
    EXPECT_NE(sent[sent.size() - 2].find("`replicate_log`"), std::string::npos) << "written just before the COMMIT";
    const std::vector<std::string> copies{"insert into x (id,a) values (2,2)", "update x set a=3 where id=2",
                                          "UPDATE `x` SET `note`='it\\'s \\\\ \\\"noted\\\"' WHERE `id`=1"};
    EXPECT_EQ(f.log(), copies);
    EXPECT_EQ(f.db.value("select note from x where id=1"), "it's \\ \"noted\"");
    for (auto& r : f.db.rows("select client, event_time is not null from replicate_log")) {
        EXPECT_EQ(r[0], "WARD-3");
        EXPECT_EQ(r[1], "1");
    }

    // A rollback leaves neither data nor copies, and sends no copy statement.
    f.db.exec("delete from replicate_log");
    sent.clear();
    {
        jw::Transaction t(s);
        GetDataSet("insert into x (id,a) values (3,3)");
        GetDataSet("update x set a=4 where id=2");
    }
    EXPECT_EQ(copyStatements(), 0);
    EXPECT_EQ(f.log(), std::vector<std::string>{});
    EXPECT_EQ(f.db.count("select count(*) from x where id=3"), 0);

    // The server goes away right after the COMMIT: the replication session is gone and cannot come
    // back, the main session dies before its next statement. The copies are stored all the same.
    {
        jw::Transaction t(s);
        GetDataSet("insert into x (id,a) values (4,4)");
        GetDataSet("delete from x where id=2");
        account.away(DSDM->MyConnection1);
        t.commit();
    }
    f.db.exec("KILL " + std::to_string(s.threadId()));
    EXPECT_THROW(GetDataSet("select 1"), jw::DbError);
    account.back();
    EXPECT_EQ(f.db.count("select count(*) from x where id=4"), 1);
    EXPECT_EQ(f.log(), (std::vector<std::string>{"insert into x (id,a) values (4,4)", "delete from x where id=2"}));

    // Copies that cannot be written fail the commit: the transaction's data goes with them.
    ASSERT_TRUE(ReopenLostMainSession());
    f.db.exec("drop table replicate_log");
    {
        jw::Transaction t(s);
        GetDataSet("insert into x (id,a) values (5,5)");
        EXPECT_THROW(t.commit(), jw::DbError);
    }
    EXPECT_EQ(f.db.count("select count(*) from x where id=5"), 0);
    EXPECT_FALSE(s.inTransaction());
}

// An id draw commits at once on the counter session, and its copy with it, whatever becomes of the
// transaction it was drawn for: here the main session's connection dies after the transaction's
// copy statement, while its COMMIT is on the way. Nothing of the transaction is stored; every
// draw is, with its copy.
TEST(ReplicationFeed, AnIdDrawIsStoredWithItsCopyWhateverBecomesOfTheTransaction) {
    Feed f;
    jw::Session& s = DSDM->DSDBConnection;
    GetSerialNumber("x_id");   // the counter row exists from here on
    f.db.exec("delete from replicate_log");
    bool killed = false;
    auto killer = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        if (!killed && e.session == &s && e.accepted && e.text.find("`replicate_log`") != std::string::npos) {
            killed = true;
            f.db.exec("KILL " + std::to_string(s.threadId()));
        }
    });
    {
        jw::Transaction t(s);
        GetDataSet("insert into x (id,a) values (" + std::to_string(GetSerialNumber("x_id") + 10) + ",1)");
        const std::int64_t first = GetSerialNumbers("x_id", 3);
        EXPECT_EQ(first, 3);
        // Stored already, before the transaction ends.
        EXPECT_EQ(f.db.count("select count(*) from replicate_log where `sql` like 'update serial %'"), 2);
        EXPECT_THROW(t.commit(), jw::DbError);
    }
    ASSERT_TRUE(killed);
    EXPECT_EQ(f.db.count("select count(*) from x where id=12"), 0);
    EXPECT_EQ(f.db.count("select serial_no from serial where name='x_id'"), 5);
    EXPECT_EQ(f.log(), (std::vector<std::string>{"update serial set serial_no=LAST_INSERT_ID(serial_no+1) where name='x_id'",
                                                 "update serial set serial_no=LAST_INSERT_ID(serial_no+3) where name='x_id'"}));
}

// "Before its twentieth character" counts characters: Thai names take one each, not three bytes.
TEST(ReplicationFeed, TheExclusionCountsCharacters) {
    struct Case { const char* sql; bool copied; };
    const Case cases[] = {
        {"update ทดสอบ set ' vn_lock '", false},     // the word at character 19
        {"update ทดสอบ set a' vn_lock '", true},     // at character 20
        {"update x set no=' tempreport ' where id=1", false},
        {"update x set note=' tempreport ' where id=1", true},
        {"insert into ไทย select * from tempreport", true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsReplicatedStatement(c.sql), c.copied) << c.sql;
}

// The copy holds the statement as its table received it, in the database's own bytes: a latin1
// database keeps Thai text as code page 874 bytes, whatever the server's default.
TEST(ReplicationFeed, KeepsTheTextAndTheHostNameAsTheyAre) {
    for (const char* charset : {"utf8mb4", "tis620", "latin1"}) {
        SCOPED_TRACE(charset);
        Feed f(charset);
        const auto stored = [&](const std::string& text) {
            return jw::test::Hex(std::string(charset) == "utf8mb4" ? text : jw::Utf8ToCp874(text));
        };
        LocalHostName = "O'BRIEN\\PC";
        const std::string note = jw::test::kThai + " 'q\" \\ ^^";
        const std::string sql = "update x set note=" + QuotedSQL(note) + " where id=1";
        GetDataSet(sql);
        // The same statement in a transaction: its copy goes through the main session.
        {
            jw::Transaction t(DSDM->DSDBConnection);
            GetDataSet(sql);
            t.commit();
        }
        auto rows = f.db.rows("select client, hex(`sql`) from replicate_log");
        ASSERT_EQ(rows.size(), 2u);
        for (auto& r : rows) {
            EXPECT_EQ(r[0], "O'BRIEN\\PC");
            EXPECT_EQ(r[1], stored(ConvertQuotes(sql)));
        }
        EXPECT_EQ(f.db.value("select hex(note) from x where id=1"), stored(note));
    }
}

// A deadlock that rolls back the transaction of a save: the change log resolved after it is not
// written in autocommit, the commit fails, and no copy of the lost statements reaches the feed.
TEST(ReplicationFeed, ATransactionTheServerRollsBackLeavesNothing) {
    Feed f;
    jw::Session& s = DSDM->DSDBConnection;
    const std::string select = "select * from x where id=1";
    jw::ClientDataSet cds(GetDataSet(select));
    cds.Edit();
    cds.FieldByName("a").SetAsInteger(42);
    cds.Post();

    s.begin();
    GetDataSet("insert into x (id,a) values (2,2)");
    jw::DbError deadlock = jw::test::ForceDeadlock(f.db, [](const std::string& sql) { GetDataSet(sql); });
    EXPECT_EQ(deadlock.code(), 1213u) << deadlock.what();
    EXPECT_THROW(UpdateDelta(cds.Delta(), select), jw::DbError);
    EXPECT_THROW(s.commit(), jw::DbError);
    EXPECT_EQ(f.db.count("select a from x where id=1"), 0);
    EXPECT_EQ(f.db.count("select count(*) from x"), 1);
    EXPECT_EQ(f.log(), std::vector<std::string>{});
    // The next transaction is fed as usual.
    s.begin();
    GetDataSet("update x set a=3 where id=1");
    s.commit();
    EXPECT_EQ(f.log(), std::vector<std::string>{"update x set a=3 where id=1"});
}

// The replication feed: which statements of the main session reach replicate_log, and when.
#include <gtest/gtest.h>

#include <fstream>

#include "connection/DSDMu_config.h"
#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "platform/core/codec.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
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

TEST(ReplicationFeed, AFailingCopyLeavesTheStatementAloneAndShowsNothing) {
    Feed f;
    jw::MessageCapture messages;
    f.db.exec("drop table replicate_log");
    EXPECT_NO_THROW(GetDataSet("update x set a=11 where id=1"));
    EXPECT_EQ(f.db.count("select a from x where id=1"), 11);

    DSDM->MyConnection1.close();
    f.db.exec("create table replicate_log (id int auto_increment primary key, event_time datetime, client "
              "varchar(100), `sql` longtext)");
    EXPECT_NO_THROW(GetDataSet("update x set a=12 where id=1"));
    EXPECT_EQ(f.db.count("select a from x where id=1"), 12);
    EXPECT_EQ(f.db.count("select count(*) from replicate_log"), 0);
    EXPECT_TRUE(messages.texts().empty());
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
        auto rows = f.db.rows("select client, hex(`sql`) from replicate_log");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], "O'BRIEN\\PC");
        EXPECT_EQ(rows[0][1], stored(ConvertQuotes(sql)));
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

// The server killed (SIGKILL) in the middle of the data path, then started again on its data: no
// write and no id draw survives the crash without its replication copy.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "platform/db/transaction.h"
#include "tests/support/testdb/module.h"
#include "tests/support/testdb/private_server.h"

namespace {

// at() throws on an empty result instead of reading past it.
std::int64_t Count(jw::Session& s, const std::string& sql) { return s.query(sql).rows.at(0).at(0).asInt(); }

}  // namespace

TEST(ServerKilled, NoWriteAndNoDrawSurvivesWithoutItsCopy) {
    jw::test::PrivateServer server;
    server.sql("use crash; create table serial (name varchar(150) not null primary key, serial_no int null); "
               "create table replicate_log (id bigint not null auto_increment primary key, event_time datetime, "
               "client varchar(100), \\`sql\\` longtext); create table x (id int primary key, a int); "
               "insert into x values (1, 0), (2, 0); insert into serial values ('x_id', 10);");
    struct Case {
        const char* name;
        bool counter;       // the statement killed after is on the counter session
        const char* after;  // the server is killed right after the statement holding this
        // Runs the data-path calls; it is expected to throw DbError once the server dies.
        std::function<void()> work;
    };
    const Case cases[] = {
        {"a draw, after its copy, before its COMMIT", true, "`replicate_log`", [] { GetSerialNumber("x_id"); }},
        {"a write outside a transaction, before its copy", false, "delete from x",
         [] { GetDataSet("delete from x where id=1"); }},
        {"a transaction with draws, after its copies, before its COMMIT", false, "`replicate_log`",
         [] {
             jw::Transaction t(DSDM->DSDBConnection);
             GetDataSet("insert into x values (" + std::to_string(GetSerialNumber("x_id")) + ", 1)");
             GetDataSet("update x set a=" + std::to_string(GetSerialNumbers("x_id", 3)) + " where id=2");
             t.commit();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh module, since the previous case's connections died with the
        // server.
        ResetDSDM();
        DSDM = new TDSDM();
        DSDM->ConnectValues = jw::test::ConnectValuesOf(server.params());
        DSDM->CheckConnection();
        ASSERT_TRUE(DSDM->DSDBConnection.connected());
        // With DatabaseKind set to MySQL the data path writes its copies into replicate_log, which
        // the checks below count.
        DatabaseKind = "MySQL";
        LocalHostName = "WARD-9";
        GetSerialNumber("x_id");   // the counter session is open
        bool killed = false;
        // Fires once, on the first accepted statement of the victim session whose text holds
        // c.after. It kills the server before the next statement can run.
        auto killer = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
            const jw::Session* victim = c.counter ? &DSDM->SerialConnection : &DSDM->DSDBConnection;
            if (killed || e.session != victim || !e.accepted || e.text.find(c.after) == std::string::npos) return;
            killed = true;
            server.kill9();
        });
        EXPECT_THROW(c.work(), jw::DbError);
        // Removed here so the listener does not outlive the case and the flag it captures by
        // reference.
        killer.remove();
        ASSERT_TRUE(killed);
        ResetDSDM();
        // The server restarts on the same data, so only what it had made durable before the kill
        // remains.
        server.start();
        jw::Session s;
        s.connect(server.params());
        // Every id the counter handed out has its copy, and every change of x has its copy.
        std::int64_t copied = 10;
        for (const jw::Row& r : s.query("select `sql` from replicate_log where `sql` like 'update serial %'").rows) {
            const std::string t = r[0].asText();
            const size_t plus = t.find("serial_no+");
            copied += std::stoll(t.substr(plus + 10));
        }
        // The counter equals 10 plus every logged increment, so each surviving draw has its copy
        // and no copy lacks a draw.
        EXPECT_EQ(Count(s, "select serial_no from serial where name='x_id'"), copied);
        // Row 1 is gone exactly when its delete was logged.
        EXPECT_EQ(Count(s, "select count(*) from x where id=1") == 0,
                  Count(s, "select count(*) from replicate_log where `sql` = 'delete from x where id=1'") == 1);
        // Rows inserted with new ids must match the logged inserts one for one.
        EXPECT_EQ(Count(s, "select count(*) from x where id > 2"),
                  Count(s, "select count(*) from replicate_log where `sql` like 'insert into x %'"));
        EXPECT_EQ(Count(s, "select count(*) from x where id=2 and a <> 0"),
                  Count(s, "select count(*) from replicate_log where `sql` like 'update x %'"));
    }
    // Cleared so later tests make no copies.
    DatabaseKind = "";
}

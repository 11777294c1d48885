// The visit summary resync on a real server: the end-to-end fixture, a second run, failures,
// unknown and hostile visit numbers, re-entry, a lost connection and the message boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "connection/DSDMu_trace.h"
#include "platform/core/messages.h"
#include "tests/db/resync/fixture.h"

using jw::test::DumpTables;
using jw::test::kVisitA;
using jw::test::kVisitB;
using jw::test::ReadExpectedRows;
using jw::test::ResyncModule;

namespace {

// Collects what goes to the debug text window.
struct DebugLines {
    std::vector<std::string> lines;
    FormHooks previous;
    DebugLines() {
        FormHooks h;
        h.appendDebugText = [this](std::string_view t) { lines.emplace_back(t); };
        previous = SetFormHooks(h);
    }
    ~DebugLines() { SetFormHooks(previous); }
};

// Compares the rows every block of the file names; with JW_RESYNC_WRITE set, writes the actual
// rows to that path instead (to review a changed fixture by hand).
void ExpectRows(ResyncModule& m, const std::string& fixture) {
    const char* write = std::getenv("JW_RESYNC_WRITE");
    std::ofstream out;
    if (write) out.open(write);
    for (const auto& block : ReadExpectedRows(fixture)) {
        const std::string actual = m.rows(block.query);
        if (write) out << "> " << block.query << "\n" << actual << "\n\n";
        EXPECT_EQ(actual, block.rows) << block.query;
    }
}

}  // namespace

TEST(ResyncVN, VisitFixtureEndsWithTheExpectedRowsAndASecondRunChangesNothing) {
    // A Thai database keeps its text in code page 874 on the wire.
    for (const char* charset : {"utf8mb4", "tis620"}) {
        SCOPED_TRACE(charset);
        ResyncModule m(charset);
        jw::MessageCapture boxes;
        DebugLines debug;
        ResyncVN(kVisitA);
        ResyncVN(kVisitB);
        ExpectRows(m, "resync/expected.txt");
        EXPECT_TRUE(boxes.texts().empty());
        // The patient's title fits his sex and age.
        EXPECT_TRUE(debug.lines.empty());
        EXPECT_FALSE(ResyncRunning());

        const auto before = DumpTables(m.db);
        ResyncVN(kVisitA);
        ResyncVN(kVisitB);
        const auto after = DumpTables(m.db);
        for (const auto& [table, rows] : before) EXPECT_EQ(after.at(table), rows) << table;

        // A title that does not fit reaches the debug output in Thai.
        m.db.exec("update patient set pname = 'นาง'");
        ResyncVN(kVisitB);
        EXPECT_EQ(debug.lines, std::vector<std::string>{"คำนำหน้าชื่อไม่ตรงกับเพศ HN : 0000123 ชื่อ : นางทดสอบ ระบบ อายุ 30 ปี"});
    }
}

TEST(ResyncVN, AFailureLateInTheRunLeavesEveryTableAsItWas) {
    ResyncModule m;
    DatabaseKind = "MySQL";   // replication copies are made, and must go with the rollback
    ReplicationEnabled = true;
    jw::MessageCapture boxes;
    auto before = DumpTables(m.db, false);
    // The income groups are read by the last step before the commit.
    m.db.exec("rename table income_group to income_group_away");
    try {
        ResyncVN(kVisitB);
        FAIL() << "the resync reported success";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("Resync of VN 640305080001 failed, nothing of it was saved"), std::string::npos) << text;
        EXPECT_NE(text.find("income_group"), std::string::npos) << text;
    }
    m.db.exec("rename table income_group_away to income_group");
    EXPECT_FALSE(ResyncRunning());
    auto after = DumpTables(m.db, false);
    // The counter moved on its own session, and its copies went to the log: the ids drawn are
    // spent. Nothing else of the run was copied.
    for (auto* dump : {&before, &after}) dump->erase("replicate_log");
    for (const auto& [table, rows] : before) EXPECT_EQ(after.at(table), rows) << table;
    EXPECT_EQ(m.db.count("select count(*) from replicate_log where `sql` not like 'update serial %'"), 0);

    // The lock is free again: the next resync runs and its copies reach the log.
    ResyncVN(kVisitB);
    EXPECT_EQ(m.db.count("select count(*) from vn_stat where vn = '640305080001'"), 1);
    EXPECT_GT(m.db.count("select count(*) from replicate_log where `sql` like 'INSERT INTO `vn_stat`%'"), 0);
}

TEST(ResyncVN, UnknownVisitWritesNothingDrawsNoIdAndRaisesNothing) {
    ResyncModule m;
    const auto before = DumpTables(m.db);
    for (const std::string vn : {"999999999999", "", "x' or '1'='1"}) {
        SCOPED_TRACE(vn);
        EXPECT_NO_THROW(ResyncVN(vn));
    }
    const auto after = DumpTables(m.db);
    for (const auto& [table, rows] : before) EXPECT_EQ(after.at(table), rows) << table;
}

TEST(ResyncVN, HostileVisitNumberIsData) {
    ResyncModule m;
    // Quotes, a backslash, carets and LIKE wildcards in the visit number; the two earlier visits
    // of the patient differ in what an unescaped LIKE prefix would match.
    const std::string vn = "6%_'\"\\^^x";
    m.db.exec("insert into ovst (vn, hn, vstdate, vsttime, pttype, spclty) values "
              "('6%_''\"\\\\^^x', '0000123', '2021-03-06', '09:00:00', '30', '01'), "
              "('6%_''!0', '0000123', '2021-01-06', '09:00:00', '30', '01'), "
              "('6$$''0', '0000123', '2021-01-07', '09:00:00', '30', '01')");
    m.db.exec("insert into ovstdiag (ovst_diag_id, vn, hn, vstdate, icd10, diagtype) values "
              "(90, '6%_''\"\\\\^^x', '0000123', '2021-03-06', 'J00', '1')");
    m.db.exec("insert into opitemrece (kalvex_guid, vn, hn, icode, qty, unitprice, paidst, vstdate) values "
              "('{H1}', '6%_''\"\\\\^^x', '0000123', '3''\"\\\\x', 2, 10.25, '01', '2021-03-06')");
    ResyncVN(vn);
    EXPECT_EQ(m.rows("select vn, pdx, count_in_month, count_in_year, count_in_day, item_money, inc_nondrug "
                     "from vn_stat where hn = '0000123' and vn like '6\\%%'"),
              "6%_'\"\\^^x|J00|1|1|0|21.00|21.00");
    EXPECT_EQ(m.rows("select vn, icode, income, sum_price from opitemrece where kalvex_guid = '{H1}'"),
              "6%_'\"\\^^x|3'\"\\x|08|21.00");
    EXPECT_EQ(m.rows("select vn, icode, qty, sum_price from opitemrece_summary where kalvex_guid = '{H1}'"),
              "6%_'\"\\^^x|3'\"\\x|2|21.00");
    EXPECT_EQ(m.rows("select vn, paidst, income, rcptamt from incoth where vn like '6\\%%'"), "6%_'\"\\^^x|01|08|21.00");
    EXPECT_EQ(m.rows("select vn, result_count from opd_monitor where monitor_criteria_id = 1"), "6%_'\"\\^^x|1");
}

TEST(ResyncVN, AResyncWhileOneRunsIsRefusedAtOnce) {
    ResyncModule m;
    std::string nested;
    int statements = 0;
    auto monitorListener1 = DSDM->DSDBMonitor.add([&](const jw::StatementEvent&) {
        if (++statements != 5) return;
        try {
            ResyncVN(kVisitA);
            nested = "ran";
        } catch (const std::exception& e) {
            nested = e.what();
        }
    });
    ResyncVN(kVisitB);
    monitorListener1.remove();
    EXPECT_EQ(nested, "Resync of VN 640210080002 refused: another resync is running, try again when it has ended");
    EXPECT_EQ(m.db.count("select count(*) from vn_stat where vn = '640210080002' and ym is null"), 1);
    EXPECT_FALSE(ResyncRunning());
    ResyncVN(kVisitA);
    EXPECT_EQ(m.rows("select ym from vn_stat where vn = '640210080002'"), "2021-02");
}

TEST(ResyncVN, AConnectionLostInTheMiddleIsOpenedAgainAndTheResyncRunsWhole) {
    // The rows a resync without incident leaves.
    std::map<std::string, std::string> clean;
    {
        ResyncModule m;
        ResyncVN(kVisitB);
        clean = DumpTables(m.db, false);
    }
    ResyncModule m;
    bool killed = false;
    auto monitorListener2 = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        if (killed || e.text.rfind("delete from incoth", 0) != 0) return;
        killed = true;
        m.db.exec("KILL " + std::to_string(DSDM->DSDBConnection.threadId()));
    });
    ResyncVN(kVisitB);
    monitorListener2.remove();
    EXPECT_TRUE(killed);
    auto after = DumpTables(m.db, false);
    // The surcharge item's GUID is new in each database; the attempt that was cut off spent ids.
    for (auto* dump : {&clean, &after})
        for (const char* t : {"opitemrece", "opitemrece_summary", "opitemrece_charge", "ovst_seq"}) dump->erase(t);
    for (const auto& [table, rows] : clean) EXPECT_EQ(after.at(table), rows) << table;
    EXPECT_EQ(m.db.count("select count(*) from opitemrece where vn = '640305080001'"), 8);
    EXPECT_EQ(m.db.count("select count(*) from opitemrece_summary where vn = '640305080001'"), 8);
    EXPECT_EQ(m.db.count("select count(*) from opitemrece_charge where vn = '640305080001'"), 1);
    EXPECT_EQ(m.db.count("select count(*) from ovst_seq where vn = '640305080001'"), 1);
}

TEST(ResyncVN, MessageBoxesComeAfterTheCommitInTheirOrder) {
    ResyncModule m;
    m.db.exec("insert into pttype (pttype, paidst) values ('40', '04')");
    m.db.exec("update ovst set pttype = '40' where vn = '640305080001'");
    // The region step cannot write its flag: its error is shown, the run goes on.
    m.db.exec("alter table vn_stat drop column pttype_in_chwpart");
    struct Shown {
        std::string text;
        std::int64_t committedRows;
    };
    std::vector<Shown> shown;
    auto previous = jw::SetMessageHandler([&](const jw::MessageRequest& r) {
        shown.push_back({r.text, m.db.count("select count(*) from vn_stat where vn = '640305080001'")});
        return jw::MsgResult::Ok;
    });
    ResyncVN(kVisitB);
    jw::SetMessageHandler(previous);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Field 'pttype_in_chwpart' not found");
    EXPECT_EQ(shown[1].text, "Invalid Paidst 04 pttype=40");
    for (const Shown& s : shown) EXPECT_EQ(s.committedRows, 1) << s.text;
    EXPECT_EQ(m.rows("select paidst from opitemrece where kalvex_guid = '{B0000007-0000-0000-0000-000000000000}'"), "04");
}

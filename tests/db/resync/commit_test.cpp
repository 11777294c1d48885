// A resync whose COMMIT loses its answer: the server is asked again, and the resync is reported as
// it turned out, its copies once, every id drawn copied.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "tests/db/resync/fixture.h"
#include "tests/support/testdb/cut_proxy.h"
#include "tests/support/testdb/draws.h"

using jw::test::CutProxy;
using jw::test::DumpTables;
using jw::test::kVisitB;
using jw::test::ResyncModule;

namespace {

// The resync's module, connected through a proxy, with copies made.
struct ProxiedResync : ResyncModule {
    CutProxy proxy{db.params().host, db.params().port};
    ProxiedResync() {
        DSDM->ConnectValues.port = proxy.port();
        DSDM->CheckConnection();
        DatabaseKind = "MySQL";
        ReplicationEnabled = true;
        CommitCheckAttempts = 2;
    }
    ~ProxiedResync() { CommitCheckAttempts = 6; }
    // The copies of the summary's own statements (the monitor hits' apart), as text, a multi-row
    // INSERT as one line per row (where a run of new rows breaks depends on the new GUID's place).
    // The surcharge item's GUID is new each run, and a run that was cut off spent ids.
    std::string summaryCopies() {
        static const std::regex guid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
        static const std::regex id(R"((`opitemrece_id`\) VALUES .*,|`service_cost`\) VALUES \(|`incoth_id`=)\d+)");
        std::vector<std::string> lines;
        for (const jw::test::RawRow& r : db.rows("select `sql` from replicate_log where `sql` not like 'update serial %' "
                                                 "and `sql` not like 'insert into serial %' and `sql` not like '%opd_monitor%'")) {
            const std::string& text = *r[0];
            const size_t values = text.find(") VALUES (");
            size_t at = values == std::string::npos ? std::string::npos : values + 9;
            if (at == std::string::npos || text.find("),(", at) == std::string::npos) {
                lines.push_back(std::regex_replace(std::regex_replace(text, guid, "{guid}"), id, "$1#"));
                continue;
            }
            const std::string head = text.substr(0, at);
            for (;;) {
                const size_t next = text.find("),(", at);
                const std::string row = text.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
                lines.push_back(std::regex_replace(std::regex_replace(head + row, guid, "{guid}"), id, "$1#"));
                if (next == std::string::npos) break;
                at = next + 2;
            }
        }
        std::sort(lines.begin(), lines.end());
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    }
};

// Tables without the columns and rows that differ between two databases by design.
std::map<std::string, std::string> Comparable(jw::test::TestDatabase& db) {
    auto d = DumpTables(db, false);
    for (const char* t : {"opitemrece", "opitemrece_summary", "opitemrece_charge", "ovst_seq", "replicate_log"}) d.erase(t);
    return d;
}

}  // namespace

TEST(ResyncCommit, ACommitWhoseAnswerWasLostIsReportedAsItTurnedOut) {
    // What a resync without incident leaves, and the copies it makes.
    std::map<std::string, std::string> clean;
    std::string cleanCopies;
    {
        ProxiedResync m;
        ResyncVN(kVisitB);
        clean = Comparable(m.db);
        cleanCopies = m.summaryCopies();
    }
    ASSERT_FALSE(cleanCopies.empty());
    struct Case {
        const char* name;
        CutProxy::AtCommit cut;
        bool unreachable;
    };
    for (const Case& c : {Case{"committed", CutProxy::AtCommit::AfterAnswer, false},
                          Case{"not committed: run again", CutProxy::AtCommit::Before, false},
                          Case{"the server is gone", CutProxy::AtCommit::AfterAnswer, true}}) {
        SCOPED_TRACE(c.name);
        ProxiedResync m;
        const auto counters = jw::test::Counters(m.db);
        bool armed = false;
        auto arm = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
            // The transaction's copy statement comes just before its COMMIT.
            if (armed || e.session != &DSDM->DSDBConnection || e.text.find("`replicate_log`") == std::string::npos) return;
            armed = true;
            // The session is KILLed while its COMMIT is on the way, and its connection cut there.
            const unsigned long thread = DSDM->DSDBConnection.threadId();
            m.proxy.cutAtNextCommit(c.cut, [&m, thread] { m.db.exec("KILL " + std::to_string(thread)); });
            m.proxy.refuseConnections(c.unreachable);
        });
        std::string error;
        try {
            ResyncVN(kVisitB);
        } catch (const std::exception& e) {
            error = e.what();
        }
        arm.remove();
        m.proxy.refuseConnections(false);
        EXPECT_TRUE(m.proxy.commitCut());
        if (c.unreachable) {
            EXPECT_NE(error.find("unknown"), std::string::npos) << error;
            EXPECT_NE(error.find("run the resync of VN " + kVisitB + " again"), std::string::npos) << error;
            EXPECT_EQ(error.find("nothing of it was saved"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
        // Stored once: the rows of a clean run, its copies once. The monitor hits come after the
        // commit: they wait for a run that knows it.
        const auto after = Comparable(m.db);
        for (const auto& [table, rows] : clean)
            if (!c.unreachable || table != "opd_monitor") {
                EXPECT_EQ(after.at(table), rows) << table;
            }
        EXPECT_EQ(m.summaryCopies(), cleanCopies);
        jw::test::ExpectEveryDrawCopied(m.db, counters);
    }
}

// One visit summary resync against a real server (JW_DB_* from ./dev bench): a visit of 50 charge
// items, 5 diagnoses and 3 receipts, beside the floor it is measured against: the number of
// statements it sends (main and counter session) times the loopback round trip of one
// "select 1" on the main session, measured in the same loop. Counters:
//   statements  N, the statements of one resync
//   of_them_ids the part of N on the counter session (ids for new rows)
//   writes      the part of N that changes rows (INSERT, UPDATE, DELETE)
//   resync_us   one ResyncVN
//   rtt_us      one "select 1" round trip
//   floor_us    N x rtt_us
//   ratio       resync_us / floor_us (target: at most 1.5)
// fresh 1: the visit's summary rows are gone and its items unnormalised before each run (a first
// resync); fresh 0: the resync runs again over unchanged data (the usual repeat).
// Each figure is the median over the iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "connection/DSDMu.h"
#include "connection/DSDMu_trace.h"
#include "platform/core/strings.h"
#include "resync/DataResyncVNU.h"
#include "tests/db/resync/fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kVN = "640306080003";

std::unique_ptr<jw::test::ResyncModule> world;

void SeedVisit(jw::test::TestDatabase& db) {
    db.exec("insert into ovst (vn, hn, vstdate, vsttime, doctor, hospmain, hospsub, pttype, pttypeno, spclty, pt_subtype) "
            "values ('" + kVN + "', '0000123', '2021-03-06', '09:15:00', 'D01', '10670', '10670', '10', 'P123', '01', 0)");
    const char* codes[] = {"J00", "R05", "J019", "9921", "E119"};
    for (int i = 0; i < 5; ++i)
        db.exec("insert into ovstdiag (ovst_diag_id, vn, hn, vstdate, icd10, diagtype, doctor) values (" +
                std::to_string(100 + i) + ", '" + kVN + "', '0000123', '2021-03-06', '" + codes[i] + "', '" +
                (i == 0 ? "1" : "2") + "', 'D01')");
    const char* icodes[] = {"1000001", "1000003", "3000001", "3000003", "3000004"};
    const char* paidst[] = {"01", "02", "03"};
    std::string items;
    for (int i = 0; i < 50; ++i) {
        if (!items.empty()) items += ",";
        const std::string guid = "{C" + jw::StringReplaceAll(std::to_string(1000000 + i), "1", "0") + "-0000-0000-0000-" +
                                 std::to_string(100000000000 + i) + "}";
        const std::string fn = i % 10 < 3 ? "'F10" + std::to_string(i % 10 + 1) + "'" : "''";
        items += "('" + guid + "', '" + kVN + "', '0000123', '" + icodes[i % 5] + "', " + std::to_string(i + 1) +
                 ", '2021-03-06', '2021-03-06', '10', '3', '010', '" + paidst[i % 3] + "', NULL, " +
                 std::to_string(i % 4 + 1) + ", " + std::to_string(10 + i) + ".25, 0, NULL, 0, " + fn + ", NULL)";
    }
    db.exec("insert into opitemrece (kalvex_guid, vn, hn, icode, item_no, vstdate, rxdate, pttype, sub_type, dep_code, "
            "paidst, income, qty, unitprice, sum_price, cost, discount, finance_number, node_id) values " + items);
    for (int r = 1; r <= 3; ++r) {
        const std::string n = std::to_string(r);
        db.exec("insert into rcpt_print (rcpno, vn, pttype, finance_number, department, total_amount, discount) values "
                "('R10" + n + "', '" + kVN + "', '10', 'F10" + n + "', 'OPD', 100, 0)");
        db.exec("insert into rcpt_print_detail (rcpt_print_detail_id, finance_number, income, paidst, rcptamt) values (" +
                std::to_string(100 + r) + ", 'F10" + n + "', '03', '01', 100)");
    }
}

jw::test::ResyncModule& World() {
    if (!world) {
        world = std::make_unique<jw::test::ResyncModule>("tis620");
        SeedVisit(world->db);
    }
    return *world;
}

// Back to a visit that was never resynced.
void Unresync(jw::test::TestDatabase& db) {
    for (const char* t : {"vn_stat", "inc_opd_stat", "incoth", "ovst_seq", "fbshistory", "opitemrece_summary", "opd_monitor"})
        db.exec(std::string("delete from ") + t + " where vn = '" + kVN + "'");
    db.exec("update opitemrece set income = NULL, sum_price = 0, cost = NULL, node_id = NULL where vn = '" + kVN + "'");
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

bool IsWrite(const std::string& t) {
    return jw::StartsText("insert", t) || jw::StartsText("update", t) || jw::StartsText("delete", t);
}

void BM_ResyncBesideFloor(benchmark::State& state) {
    auto& w = World();
    const bool fresh = state.range(0) != 0;
    DatabaseKind = state.range(1) != 0 ? "MySQL" : "";
    std::uint64_t count = 0, counter = 0, writes = 0;
    auto monitorListener1 = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& ev) {
        ++count;
        if (ev.session == &DSDM->SerialConnection) ++counter;
        else if (IsWrite(ev.text)) ++writes;
    });
    ResyncVN(kVN);   // the price cache is loaded once per process, not in the measured runs
    std::vector<double> runs, rtts;
    std::uint64_t statements = 0, ids = 0, writing = 0;
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            Unresync(w.db);
            state.ResumeTiming();
        }
        count = counter = writes = 0;
        auto t0 = Clock::now();
        ResyncVN(kVN);
        auto t1 = Clock::now();
        statements = count;
        ids = counter;
        writing = writes;
        jw::Session& s = DSDM->DSDBConnection;
        for (std::uint64_t i = 0; i < statements; ++i) benchmark::DoNotOptimize(s.query("select 1"));
        auto t2 = Clock::now();
        runs.push_back(Micros(t1 - t0));
        rtts.push_back(Micros(t2 - t1) / double(statements));
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    monitorListener1.remove();
    const double run = Median(runs), rtt = Median(rtts);
    state.counters["statements"] = double(statements);
    state.counters["of_them_ids"] = double(ids);
    state.counters["writes"] = double(writing);
    state.counters["resync_us"] = run;
    state.counters["rtt_us"] = rtt;
    state.counters["floor_us"] = rtt * double(statements);
    state.counters["ratio"] = run / (rtt * double(statements));
}
// replication 1: copies are made (a replicate_slave row), so every id draw commits with its copy in a
// short transaction of its own (4 statements instead of 1).
BENCHMARK(BM_ResyncBesideFloor)->ArgNames({"fresh", "replication"})->Args({0, 0})->Args({1, 0})->Args({1, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    world.reset();   // drops the bench's database
    return 0;
}

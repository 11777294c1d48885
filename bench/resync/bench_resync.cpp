// The visit summary resync against a real server (JW_DB_* from ./dev bench), for visits of 10,
// 100, 1,000 and 10,000 charge items, beside its floors (bench/support/floors.h), each timed on
// the sessions the resync runs on, interleaved with it. Per size and kind, printed and as counters:
//   statements, per_item   the statements of one resync (main and counter session), per item
//   resync_us              one ResyncVN: min and median
//   cpu_us, cpu_per_item   the client's CPU time in it (median), per item
//   select1_us, replay_us  the floors: N x "select 1", the same statements replayed on a scratch copy
//   ratio_select1, ratio_replay  median resync over median floor (target against the replay: 1.3)
// fresh 1: the visit's summary rows are gone and its items unnormalised before each run (a first
// resync); fresh 0: the resync runs again over unchanged data (the usual repeat). compress 0: the
// same without the protocol's compression, for its cost. replication 1: copies are made, so every
// id draw commits with its copy in a short transaction of its own (4 statements instead of 1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection/DSDMu.h"
#include "connection/DSDMu_trace.h"
#include "platform/core/strings.h"
#include "resync/DataResyncVNU.h"
#include "bench/support/floors.h"
#include "tests/db/resync/fixture.h"

namespace {

using namespace jw::bench;

std::unique_ptr<jw::test::ResyncModule> world;
const std::string kScratch = "jw_bench_resync_scratch";

std::string VisitOf(int items) {
    char vn[16];
    std::snprintf(vn, sizeof vn, "640306%06d", items);
    return vn;
}

void SeedVisit(jw::test::TestDatabase& db, int n) {
    const std::string vn = VisitOf(n);
    db.exec("insert into ovst (vn, hn, vstdate, vsttime, doctor, hospmain, hospsub, pttype, pttypeno, spclty, pt_subtype) "
            "values ('" + vn + "', '0000123', '2021-03-06', '09:15:00', 'D01', '10670', '10670', '10', 'P123', '01', 0)");
    const char* codes[] = {"J00", "R05", "J019", "9921", "E119"};
    for (int i = 0; i < 5; ++i)
        db.exec("insert into ovstdiag (ovst_diag_id, vn, hn, vstdate, icd10, diagtype, doctor) values (" +
                std::to_string(n * 10 + i) + ", '" + vn + "', '0000123', '2021-03-06', '" + codes[i] + "', '" +
                (i == 0 ? "1" : "2") + "', 'D01')");
    const char* icodes[] = {"1000001", "1000003", "3000001", "3000003", "3000004"};
    const char* paidst[] = {"01", "02", "03"};
    const std::string tag = std::to_string(n);
    std::string items;
    for (int i = 0; i < n; ++i) {
        if (!items.empty()) items += ",";
        char guid[64];
        std::snprintf(guid, sizeof guid, "{C%07d-%04d-0000-0000-%012d}", n, i % 10000, i);
        const std::string fn = i % 10 < 3 ? "'F" + tag + "-" + std::to_string(i % 10 + 1) + "'" : "''";
        items += "('" + std::string(guid) + "', '" + vn + "', '0000123', '" + icodes[i % 5] + "', " + std::to_string(i + 1) +
                 ", '2021-03-06', '2021-03-06', '10', '3', '010', '" + paidst[i % 3] + "', NULL, " +
                 std::to_string(i % 4 + 1) + ", " + std::to_string(10 + i % 90) + ".25, 0, NULL, 0, " + fn + ", NULL)";
    }
    db.exec("insert into opitemrece (kalvex_guid, vn, hn, icode, item_no, vstdate, rxdate, pttype, sub_type, dep_code, "
            "paidst, income, qty, unitprice, sum_price, cost, discount, finance_number, node_id) values " + items);
    for (int r = 1; r <= 3; ++r) {
        const std::string f = "F" + tag + "-" + std::to_string(r);
        db.exec("insert into rcpt_print (rcpno, vn, pttype, finance_number, department, total_amount, discount) values "
                "('R" + tag + "-" + std::to_string(r) + "', '" + vn + "', '10', '" + f + "', 'OPD', 100, 0)");
        db.exec("insert into rcpt_print_detail (rcpt_print_detail_id, finance_number, income, paidst, rcptamt) values (" +
                std::to_string(n * 10 + r) + ", '" + f + "', '03', '01', 100)");
    }
}

const int kSizes[] = {10, 100, 1000, 10000};

jw::test::ResyncModule& World() {
    if (!world) {
        world = std::make_unique<jw::test::ResyncModule>("tis620");
        for (int n : kSizes) SeedVisit(world->db, n);
        CopyDatabase(world->db, kScratch);
    }
    return *world;
}

// Back to a visit that was never resynced.
void Unresync(jw::test::TestDatabase& db, const std::string& vn, const std::string& database = "") {
    const std::string in = database.empty() ? "" : "`" + database + "`.";
    for (const char* t : {"vn_stat", "inc_opd_stat", "incoth", "ovst_seq", "fbshistory", "opitemrece_summary", "opd_monitor"})
        db.exec("delete from " + in + t + " where vn = '" + vn + "'");
    db.exec("update " + in + "opitemrece set income = NULL, sum_price = 0, cost = NULL, node_id = NULL where vn = '" + vn + "'");
}

// Sessions with or without the protocol's compression (the program runs with it).
void UseCompression(bool on) {
    jw::Session& main = DSDM->DSDBConnection;
    if (main.params().compress == on) return;
    jw::ConnectParams p = main.params();
    p.compress = on;
    main.close();
    main.connect(p);
    DSDM->SerialConnection.close();   // opened again with the main session's parameters
}

void BM_Resync(benchmark::State& state) {
    auto& w = World();
    const int items = int(state.range(0));
    const bool fresh = state.range(1) != 0;
    UseCompression(state.range(2) != 0);
    DatabaseKind = state.range(3) != 0 ? "MySQL" : "";
    const std::string vn = VisitOf(items);
    ResyncVN(vn);   // the price cache is loaded once per process, not in the measured runs
    Capture capture;
    Spread runs, cpu, select1, replay;
    size_t statements = 0;
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            Unresync(w.db, vn);
            state.ResumeTiming();
        }
        capture.start();
        const double c0 = ThreadCpuMicros();
        auto t0 = Clock::now();
        ResyncVN(vn);
        auto t1 = Clock::now();
        cpu.add(ThreadCpuMicros() - c0);
        capture.stop();
        runs.add(Micros(t1 - t0));
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        statements = capture.sent.size();
        state.PauseTiming();
        select1.add(SelectOneFloor(capture.sent));
        if (fresh) Unresync(w.db, vn, kScratch);
        replay.add(ReplayFloor(capture.sent, kScratch, w.db.name()));
        state.ResumeTiming();
    }
    const double per = double(items);
    state.counters["statements"] = double(statements);
    state.counters["per_item"] = double(statements) / per;
    state.counters["resync_us"] = runs.median();
    state.counters["cpu_per_item_us"] = cpu.median() / per;
    state.counters["ratio_select1"] = runs.median() / select1.median();
    state.counters["ratio_replay"] = runs.median() / replay.median();
    std::printf("resync %s %5d items%s%s: %zu statements (%.2f per item); resync min %.1f ms median %.1f ms; "
                "client CPU %.1f ms (%.1f us per item); floors: select 1 min %.1f median %.1f ms, replayed "
                "min %.1f median %.1f ms; ratios %.2f (select 1), %.2f (replayed)\n",
                fresh ? "first " : "repeat", items, state.range(2) ? "" : " [no compression]",
                state.range(3) ? " [copies made]" : "", statements,
                double(statements) / per, runs.min() / 1e3, runs.median() / 1e3, cpu.median() / 1e3,
                cpu.median() / per, select1.min() / 1e3, select1.median() / 1e3, replay.min() / 1e3,
                replay.median() / 1e3, runs.median() / select1.median(), runs.median() / replay.median());
    // The CPU each further item costs: from the next smaller visit measured the same way to this one.
    static std::map<std::vector<std::int64_t>, std::map<int, double>> cpuBySize;
    auto& sizes = cpuBySize[{state.range(1), state.range(2), state.range(3)}];
    sizes[items] = cpu.median();
    auto here = sizes.find(items);
    if (here != sizes.begin()) {
        auto smaller = std::prev(here);
        const double marginal = (here->second - smaller->second) / double(items - smaller->first);
        state.counters["cpu_per_further_item_us"] = marginal;
        std::printf("  client CPU per further item from %d to %d items: %.1f us\n", smaller->first, items, marginal);
    }
    std::fflush(stdout);
}
BENCHMARK(BM_Resync)->ArgNames({"items", "fresh", "compress", "replication"})
    ->Args({10, 0, 1, 0})->Args({100, 0, 1, 0})->Args({1000, 0, 1, 0})->Args({10, 1, 1, 0})->Args({100, 1, 1, 0})
    ->Args({1000, 1, 1, 0})->Args({1000, 0, 0, 0})->Args({1000, 1, 0, 0})->Args({1000, 0, 1, 1})->Args({1000, 1, 1, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_Resync)->ArgNames({"items", "fresh", "compress", "replication"})->Args({10000, 0, 1, 0})
    ->Args({10000, 1, 1, 0})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (world) world->db.exec("drop database if exists `" + kScratch + "`");
    world.reset();   // drops the bench's database
    return 0;
}

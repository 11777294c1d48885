// One vaccination save on the new road against a real server (JW_DB_* from ./dev bench), as a
// hospital runs it (replication on: a replicate_slave row, so every data-changing statement is
// copied into replicate_log), beside the floor it is measured against: the number of statements
// it sends times the loopback round trip of one "select 1", measured in the same loop. Counters:
//   statements  N, the statements of one save: main and counter session as the statement monitor
//               sees them, plus those of the replication copy session
//   of_them_ids the part of N sent on the counter session (id draws)
//   ids         the ids one save draws
//   copies      the replication copies one save writes (rows of replicate_log)
//   one_stmt_ids N as it is once every id costs one statement (N - of_them_ids + ids)
//   save_us     one save: visit check, label check, the transaction (no card printed, so no re-read)
//   rtt_us      one "select 1" round trip on the main session
//   floor_us    N x rtt_us
//   ratio       save_us / floor_us (target: at most 1.3 with one-statement ids)
//   rtt_keyed_us, ratio_keyed: the same against a one-row keyed select instead of "select 1"
// JW_BENCH_LIST=1 prints the statements of the last save on the error output.
// Each figure is the median over the iterations; the loopback round trip of this machine is
// bimodal (a statement answered before the client sleeps, or not), so single runs scatter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/DSDMu_trace.h"
#include "entry/start_u_save.h"
#include "platform/core/strings.h"
#include "platform/core/datetime.h"
#include "bench/support/floors.h"
#include "tests/db/writers/fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct World {
    std::unique_ptr<jw::test::SeededModule> m;
    jw::ClientDataSet insertCds, screenCds, statements;
};

std::unique_ptr<World> world;
const std::string kScratch = "jw_bench_save_scratch";

World& TheWorld() {
    if (!world) {
        world = std::make_unique<World>();
        world->m = std::make_unique<jw::test::SeededModule>("tis620");
        LoadScreeningStatements(world->statements);
        // Replication on, as the start-up leaves it in a hospital with replicas.
        world->m->db.exec("insert into replicate_slave (slave_name, slave_host) values ('replica', 'replica.local')");
        ReplicationEnabled = true;
        DatabaseKind = "MySQL";
        jw::bench::CopyDatabase(world->m->db, kScratch);
    }
    return *world;
}

TVaccinationEntry NurseEntry() {
    TVaccinationEntry e;
    e.vn = jw::test::kVN;
    e.hn = jw::test::kHN;
    e.visitDate = jw::Value(jw::EncodeDate(2022, 3, 1));
    e.staffName = "พยาบาล ใจงาม";
    e.staffCode = "0001";
    e.vaccine = jw::Value(11);
    e.dose = 1;
    e.lotNo = "A1001";
    e.serialNo = "S-001";
    e.expireDate = jw::Value(jw::EncodeDate(2022, 6, 30));
    e.labelCode = "L-001";
    e.nextDate = jw::Value(jw::EncodeDate(2022, 3, 29));
    e.startTime = "07:00";
    e.endTime = "09:00";
    e.planTypeId = "1";
    e.planScheduleId = "102";
    e.planName = "วัคซีนโควิด 2 เข็ม";
    return e;
}

// What the save button does with the database on the new road, the card not printed.
void SaveOnce(World& w, TVaccinationEntry e) {
    if (!CheckVisitForSave(e).empty()) throw std::runtime_error("visit missing");
    if (!e.labelOwnerElsewhere.empty()) throw std::runtime_error("label taken");
    WriteVaccination(e, w.insertCds, w.screenCds, w.statements);
}

// Back to a visit without its vaccination (in `database`, the bench's own when empty).
void Undo(World& w, const std::string& database = "") {
    auto& db = w.m->db;
    const std::string in = database.empty() ? "" : "`" + database + "`.";
    for (const char* t : {"ovst_vaccine", "ovst_vaccine_screen", "oapp", "ovst_treatment_plan",
                          "ovst_treatment_plan_schedule", "replicate_log"})
        db.exec("delete from " + in + t);
    db.exec("update " + in + "vaccine_inventory_label set recipient_vn=NULL, recipient_datetime=NULL where label_code='L-001'");
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Ids from the stored function get_serialnumber (a run that created it) or from table serial
// under its lock (every later run).
void UseIdFunction(World& w, bool on) {
    static bool created = false;
    if (on && !created) {
        w.m->db.exec(kCreateSerialNumberFunction);
        created = true;
    }
    UseServerSerial = on;
}

// Sessions with or without the protocol's compression (the program runs with it).
void UseCompression(bool on) {
    jw::Session& main = DSDM->DSDBConnection;
    if (main.params().compress == on) return;
    jw::ConnectParams p = main.params();
    p.compress = on;
    main.close();
    main.connect(p);
    DSDM->SerialConnection.close();   // reconnects on first use with the main session's parameters
}

void BM_SaveNewRoadBesideFloor(benchmark::State& state) {
    World& w = TheWorld();
    UseCompression(state.range(0) != 0);
    UseIdFunction(w, state.range(1) != 0);
    const TVaccinationEntry e = NurseEntry();
    std::uint64_t count = 0, counter = 0, ids = 0;
    std::uint64_t copyStatements = 0;
    // Each listed statement with the microseconds since the one before it (its round trip and
    // whatever the client did in between); noted only when listing, outside the timed save else.
    const char* list = std::getenv("JW_BENCH_LIST");
    const bool listing = list && *list == '1';
    std::vector<std::string> texts, listed;
    Clock::time_point last = Clock::now();
    auto note = [&](const char* where, const std::string& text) {
        if (!listing) return;
        const auto now = Clock::now();
        texts.push_back(std::to_string(int(Micros(now - last))) + " us " + where + text.substr(0, 100));
        last = now;
    };
    DSDM->MyConnection1.setHook([&](const jw::StatementEvent& ev) {
        ++copyStatements;
        note("[copy] ", ev.text);
    });
    // The replication feed stays a listener of its own; this one only counts.
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& ev) {
        ++count;
        note(ev.session == &DSDM->SerialConnection ? "[counter] " : "", ev.text);
        if (ev.session == &DSDM->SerialConnection) ++counter;
        // An id draw: the locked sequence, the stored function, or the one-statement update.
        if (jw::StartsText("LOCK TABLES", ev.text) || ev.text.find("get_serialnumber(") != std::string::npos ||
            (ev.session == &DSDM->SerialConnection && jw::StartsText("update serial", ev.text) &&
             ev.text.find("LAST_INSERT_ID(") != std::string::npos))
            ++ids;
    });
    std::vector<double> saves, rtts, keyed;
    jw::bench::Capture capture;
    jw::bench::Spread saveSpread, select1, replay, cpu;
    std::uint64_t statements = 0, counterStatements = 0, idCount = 0, copies = 0;
    for (auto _ : state) {
        count = counter = ids = 0;
        copyStatements = 0;
        texts.clear();
        capture.start();
        const double c0 = jw::bench::ThreadCpuMicros();
        auto t0 = Clock::now();
        last = t0;
        SaveOnce(w, e);
        auto t1 = Clock::now();
        cpu.add(jw::bench::ThreadCpuMicros() - c0);
        capture.stop();
        saveSpread.add(Micros(t1 - t0));
        copies = std::uint64_t(w.m->db.count("select count(*) from replicate_log"));
        statements = count + copyStatements;
        if (listing) listed = std::move(texts);
        counterStatements = counter;
        idCount = ids;
        // The floors, measured right after: as many single round trips as the save sent, of the
        // emptiest statement and of a one-row keyed select.
        jw::Session& s = DSDM->DSDBConnection;
        const auto t1f = Clock::now();   // the count above is no part of the floor
        for (std::uint64_t i = 0; i < statements; ++i) benchmark::DoNotOptimize(s.query("select 1"));
        auto t2 = Clock::now();
        for (std::uint64_t i = 0; i < statements; ++i)
            benchmark::DoNotOptimize(s.query("select name from doctor where code='0001'"));
        auto t3 = Clock::now();
        saves.push_back(Micros(t1 - t0));
        rtts.push_back(Micros(t2 - t1f) / double(statements));
        keyed.push_back(Micros(t3 - t2) / double(statements));
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        state.PauseTiming();
        // The floors on the save's own sessions: N x "select 1", and its statements replayed.
        select1.add(jw::bench::SelectOneFloor(capture.sent));
        Undo(w, kScratch);
        replay.add(jw::bench::ReplayFloor(capture.sent, kScratch, w.m->db.name()));
        Undo(w);
        state.ResumeTiming();
    }
    listener.remove();
    DSDM->MyConnection1.setHook(nullptr);
    if (listing)
        for (const std::string& t : listed) std::fprintf(stderr, "%s\n", t.c_str());
    const double save = Median(saves), rtt = Median(rtts), rttKeyed = Median(keyed);
    state.counters["statements"] = double(statements);
    state.counters["of_them_ids"] = double(counterStatements);
    state.counters["ids"] = double(idCount);
    state.counters["copies"] = double(copies);
    state.counters["one_stmt_ids"] = double(statements - counterStatements + idCount);
    state.counters["save_us"] = save;
    state.counters["rtt_us"] = rtt;
    state.counters["floor_us"] = rtt * double(statements);
    state.counters["ratio"] = save / (rtt * double(statements));
    state.counters["rtt_keyed_us"] = rttKeyed;
    state.counters["ratio_keyed"] = save / (rttKeyed * double(statements));
    state.counters["ratio_select1_same"] = saveSpread.median() / select1.median();
    state.counters["ratio_replay"] = saveSpread.median() / replay.median();
    state.counters["cpu_us"] = cpu.median();
    std::printf("save%s: %zu statements; save min %.0f us median %.0f us, client CPU %.0f us; floors on its sessions: select 1 min %.0f "
                "median %.0f us, replayed min %.0f median %.0f us; ratios %.2f (select 1), %.2f (replayed; target "
                "1.3)\n",
                state.range(0) ? "" : " [no compression]", capture.sent.size(), saveSpread.min(), saveSpread.median(), cpu.median(),
                select1.min(), select1.median(), replay.min(), replay.median(), saveSpread.median() / select1.median(),
                saveSpread.median() / replay.median());
    std::fflush(stdout);
}
// compress 1: as the program connects; 0: without the protocol's compression, for comparison.
// idfunction 0: ids from table serial (every run after the first against a database); 1: from
// the stored function (the run that created it).
BENCHMARK(BM_SaveNewRoadBesideFloor)->ArgNames({"compress", "idfunction"})->Args({1, 0})->Args({1, 1})
    ->Args({0, 0})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (world) world->m->db.exec("drop database if exists `" + kScratch + "`");
    world.reset();   // drops the bench's database
    return 0;
}

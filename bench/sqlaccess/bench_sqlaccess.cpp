// The SQL access layer's costs on a real server (JW_DB_* from ./dev bench):
//  - a keyed single-row GetDataSet beside a bare mysql_real_query + mysql_store_result of the same
//    statement on a connection with the same options; BM_KeyedRowSideBySide runs both in turn and
//    reports their ratio (target: at most 1.3);
//  - UpdateDelta of 100 modified rows;
//  - GetSerialNumber ids per second on the table road (one atomic statement) and on the stored
//    function;
//  - a save-sized transaction of 17 replicated statements with the feed on (its copies go as one
//    INSERT before the COMMIT) beside the same transaction with the feed off.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <chrono>
#include <memory>
#include <string>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "platform/db/transaction.h"
#include "tests/support/testdb/testdb.h"

namespace {

constexpr int kRows = 1000;

struct World {
    std::unique_ptr<jw::test::TestDatabase> db;
    MYSQL* bare = nullptr;
};

World& TheWorld() {
    static World w = [] {
        World w;
        w.db = std::make_unique<jw::test::TestDatabase>("utf8mb4");
        std::string insert = "insert into sql_probe (id,name,note,small_no,amount,visit_date,visit_at) values ";
        for (int i = 1; i <= kRows; ++i) {
            if (i > 1) insert += ',';
            insert += "(" + std::to_string(i) + ",'name " + std::to_string(i) +
                      "','a note',3,12.50,'2024-01-02','2024-01-02 10:11:12')";
        }
        w.db->exec(insert);
        DSDM = new TDSDM();
        jw::ConnectParams p = w.db->params();
        DSDM->ConnectValues = {p.host, p.database, p.user, p.password, p.port, ""};
        DSDM->CheckConnection();
        if (!DSDM->DSDBConnection.connected()) throw std::runtime_error("no connection");
        // The bare connection: same server, same options as the session's.
        w.bare = mysql_init(nullptr);
        mysql_options(w.bare, MYSQL_OPT_COMPRESS, nullptr);
        mysql_options(w.bare, MYSQL_SET_CHARSET_NAME, DSDM->DSDBConnection.charset().c_str());
        if (!mysql_real_connect(w.bare, p.host.c_str(), p.user.c_str(), p.password.c_str(), p.database.c_str(),
                                p.port, nullptr, CLIENT_FOUND_ROWS))
            throw std::runtime_error(mysql_error(w.bare));
        return w;
    }();
    return w;
}

std::string KeyedSelect(int i) { return "select * from sql_probe where id=" + std::to_string(i % kRows + 1); }

void BareQuery(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m));
    MYSQL_RES* r = mysql_store_result(m);
    benchmark::DoNotOptimize(mysql_fetch_row(r));
    mysql_free_result(r);
}

void BM_BareStoreResult(benchmark::State& state) {
    World& w = TheWorld();
    int i = 0;
    for (auto _ : state) BareQuery(w.bare, KeyedSelect(i++));
}
BENCHMARK(BM_BareStoreResult);

void BM_GetDataSetKeyedRow(benchmark::State& state) {
    TheWorld();
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(GetDataSet(KeyedSelect(i++)));
}
BENCHMARK(BM_GetDataSetKeyedRow);

// Both in turn in the same loop, so server and machine noise fall on both alike.
void BM_KeyedRowSideBySide(benchmark::State& state) {
    World& w = TheWorld();
    using Clock = std::chrono::steady_clock;
    Clock::duration bare{}, ours{};
    int i = 0;
    for (auto _ : state) {
        std::string sql = KeyedSelect(i);
        // Alternate which goes first, so neither always follows the other.
        for (int k = 0; k < 2; ++k) {
            auto t0 = Clock::now();
            if ((i + k) % 2 == 0) {
                BareQuery(w.bare, sql);
                bare += Clock::now() - t0;
            } else {
                benchmark::DoNotOptimize(GetDataSet(sql));
                ours += Clock::now() - t0;
            }
        }
        ++i;
    }
    double b = std::chrono::duration<double, std::micro>(bare).count() / double(state.iterations());
    double o = std::chrono::duration<double, std::micro>(ours).count() / double(state.iterations());
    state.counters["bare_us"] = b;
    state.counters["GetDataSet_us"] = o;
    state.counters["ratio"] = o / b;
}
BENCHMARK(BM_KeyedRowSideBySide)->MinTime(2.0);

void BM_UpdateDelta100Rows(benchmark::State& state) {
    TheWorld();
    const std::string select = "select * from sql_probe where id between 1 and 100";
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        jw::ClientDataSet cds(GetDataSet(select));
        ++round;
        for (cds.First(); !cds.Eof(); cds.Next()) {
            cds.Edit();
            cds.FieldByName("small_no").SetAsInteger(round % 1000);
            cds.FieldByName("name").SetAsString("round " + std::to_string(round));
            cds.Post();
        }
        jw::Delta delta = cds.Delta();
        state.ResumeTiming();
        if (UpdateDelta(delta, select) != 0) state.SkipWithError("rows failed");
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_UpdateDelta100Rows)->Unit(benchmark::kMillisecond);

void BM_GetSerialNumberTableRoad(benchmark::State& state) {
    TheWorld();
    UseServerSerial = false;
    for (auto _ : state) benchmark::DoNotOptimize(GetSerialNumber("bench_counter"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSerialNumberTableRoad);

void BM_GetSerialNumberFunctionRoad(benchmark::State& state) {
    World& w = TheWorld();
    static bool created = [&] {
        w.db->exec(kCreateSerialNumberFunction);
        return true;
    }();
    benchmark::DoNotOptimize(created);
    UseServerSerial = true;
    for (auto _ : state) benchmark::DoNotOptimize(GetSerialNumber("bench_function_counter"));
    UseServerSerial = false;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSerialNumberFunctionRoad);

// 17 data-changing statements in one transaction, as a save sends them; range(0): feed on.
void BM_Transaction17Statements(benchmark::State& state) {
    TheWorld();
    const bool feed = state.range(0) != 0;
    DatabaseKind = feed ? "MySQL" : "";
    ReplicationEnabled = true;
    LocalHostName = "BENCH-PC";
    std::uint64_t statements = 0, copyStatements = 0;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        ++statements;
        if (e.text.find("`replicate_log`") != std::string::npos) ++copyStatements;
    });
    int round = 0;
    for (auto _ : state) {
        statements = copyStatements = 0;
        ++round;
        jw::Transaction t(DSDM->DSDBConnection);
        for (int i = 1; i <= 17; ++i)
            GetDataSet("update sql_probe set small_no=" + std::to_string(round % 1000) + " where id=" + std::to_string(i));
        t.commit();
    }
    listener.remove();
    state.counters["statements"] = double(statements);
    state.counters["copy_statements"] = double(copyStatements);
    DatabaseKind = "";
}
BENCHMARK(BM_Transaction17Statements)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!jw::test::HaveDatabase()) {
        fprintf(stderr, "bench_sqlaccess: JW_DB_* not set; run it through ./dev bench\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    World& w = TheWorld();
    mysql_close(w.bare);
    ResetDSDM();
    w.db.reset();
    return 0;
}

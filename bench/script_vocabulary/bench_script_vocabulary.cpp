// A script walking the rows of fcds through the vocabulary (target: 10 000 rows, two fields read
// per row, under 20 ms). The rows are loaded in memory: no server is needed to walk them.
#include <benchmark/benchmark.h>

#include "connection/DSDMu.h"
#include "entry/start_u_script.h"
#include "platform/script/interpreter.h"

namespace {

jw::Packet Rows(int n) {
    jw::Packet p;
    p.fields = {{"id", "t", "id", jw::FieldType::Integer, 0, 0, true},
                {"name", "t", "name", jw::FieldType::String, 50},
                {"amount", "t", "amount", jw::FieldType::Float}};
    p.rows.reserve(size_t(n));
    for (int i = 0; i < n; ++i) p.rows.push_back({jw::Value(i), jw::Value("name " + std::to_string(i)), jw::Value(i * 1.5)});
    return p;
}

void WalkFcds(benchmark::State& state, const char* source) {
    ResetDSDM();
    DSDM = new TDSDM();
    DSDM->BCDS1.SetData(Rows(int(state.range(0))));
    TScriptVocabulary vocabulary;
    jw::Interpreter in;
    vocabulary.Install(in);
    in.Load(source, "bench");
    for (auto _ : state) in.Run();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    ResetDSDM();
}

void BM_WalkFcds_FieldByName(benchmark::State& state) {
    WalkFcds(state,
             "var s: string; t: Double;\n"
             "begin\n"
             "  t := 0;\n"
             "  fcds.First;\n"
             "  while not fcds.Eof do begin\n"
             "    s := fcds.FieldByName('name').AsString;\n"
             "    t := t + fcds.FieldByName('amount').AsFloat;\n"
             "    fcds.Next;\n"
             "  end;\n"
             "  if t <= 0 then raise Exception.Create('no rows');\n"
             "end.");
}
BENCHMARK(BM_WalkFcds_FieldByName)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same walk reading the fields by the dataset's default property.
void BM_WalkFcds_DefaultProperty(benchmark::State& state) {
    WalkFcds(state,
             "var s: string; t: Double;\n"
             "begin\n"
             "  t := 0;\n"
             "  fcds.First;\n"
             "  while not fcds.Eof do begin\n"
             "    s := fcds['name'];\n"
             "    t := t + fcds['amount'];\n"
             "    fcds.Next;\n"
             "  end;\n"
             "end.");
}
BENCHMARK(BM_WalkFcds_DefaultProperty)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

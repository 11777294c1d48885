// Client dataset costs on the paths the program uses: a small keyed result opened and read by
// field names, a walk that edits every row and takes the change log, and key lookups in a
// sorted cache.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/data/clientdataset.h"

using namespace jw;

namespace {

// Every third column (0, 3, 6, ...) is an Integer holding r*7+f and the rest are Strings "value
// r/f". Only column_0 is marked as the key. For example, row 2 gives 17 in column_3 and "value
// 2/4" in column_4.
Packet Rows(int rows, int fields) {
    Packet p;
    for (int f = 0; f < fields; ++f) {
        FieldDef d;
        d.name = "column_" + std::to_string(f);
        d.type = f % 3 == 0 ? FieldType::Integer : FieldType::String;
        d.size = 50;
        d.key = f == 0;
        d.originTable = "t";
        d.originColumn = d.name;
        p.fields.push_back(d);
    }
    for (int r = 0; r < rows; ++r) {
        Row row;
        row.reserve(size_t(fields));
        for (int f = 0; f < fields; ++f) {
            if (f % 3 == 0) row.emplace_back(r * 7 + f);
            else row.emplace_back("value " + std::to_string(r) + "/" + std::to_string(f));
        }
        p.rows.push_back(std::move(row));
    }
    return p;
}

// Each iteration loads the one-row, thirty-column packet again and finds five fields by name.
// Columns 0 and 21 are Integer because they divide by 3, so they are read with AsInteger and the
// others with AsString.
void BM_OpenOneRowAndReadFiveFields(benchmark::State& state) {
    const Packet p = Rows(1, 30);
    ClientDataSet ds;
    for (auto _ : state) {
        ds.SetData(p);
        benchmark::DoNotOptimize(ds.FieldByName("column_0").AsInteger());
        benchmark::DoNotOptimize(ds.FieldByName("column_4").AsString());
        benchmark::DoNotOptimize(ds.FieldByName("column_13").AsString());
        benchmark::DoNotOptimize(ds.FieldByName("column_21").AsInteger());
        benchmark::DoNotOptimize(ds.FieldByName("column_29").AsString());
    }
}
BENCHMARK(BM_OpenOneRowAndReadFiveFields);

// column_1 is a String column and column_3 an Integer one, matching the setter used on each. The
// change log is merged after the delta is taken, and items are counted as rows edited.
void BM_EditEveryRowAndTakeDelta(benchmark::State& state) {
    const Packet p = Rows(int(state.range(0)), 30);
    ClientDataSet ds;
    for (auto _ : state) {
        ds.SetData(p);
        for (ds.First(); !ds.Eof(); ds.Next()) {
            ds.Edit();
            ds.FieldByName("column_1").SetAsString("changed");
            ds.FieldByName("column_3").SetAsInteger(42);
            ds.Post();
        }
        Delta d = ds.Delta();
        benchmark::DoNotOptimize(d.rows.data());
        ds.MergeChangeLog();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EditEveryRowAndTakeDelta)->Arg(100);

// The 5,000 rows are sorted by column_1, whose values are "value i/1". The keys cycle through i %
// 5000, so every key looked up is present; for example, i = 5003 looks up "value 3/1".
void BM_FindKeyInSortedCache(benchmark::State& state) {
    ClientDataSet ds(Rows(5000, 3));
    ds.SetIndexFieldNames("column_1");
    int i = 0;
    for (auto _ : state) {
        std::string key = "value " + std::to_string(i % 5000) + "/1";
        benchmark::DoNotOptimize(ds.FindKey({Value(key)}));
        ++i;
    }
}
BENCHMARK(BM_FindKeyInSortedCache);

}  // namespace

BENCHMARK_MAIN();

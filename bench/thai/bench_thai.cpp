// Speed of the Thai text routines: both are called per row in searches and reports.
#include <benchmark/benchmark.h>

#include <string>

#include "connection/ThaiDate.h"
#include "connection/ThaiSoundex.h"

namespace {

// 20 characters; goes through a rewrite, the ไ..ย rule and thanthakhat.
void BM_ThaiSoundex20Chars(benchmark::State& state) {
    const std::string name = "ไทยรัฐประเสริฐศักดิ์";
    for (auto _ : state) benchmark::DoNotOptimize(ThaiSoundex(name));
}
BENCHMARK(BM_ThaiSoundex20Chars);

void BM_ThaiSoundexFullName(benchmark::State& state) {
    const std::string name = "สมศักดิ์ ศรีสวัสดิ์วงศ์";
    for (auto _ : state) benchmark::DoNotOptimize(ThaiSoundex(name));
}
BENCHMARK(BM_ThaiSoundexFullName);

void BM_MoneyToThaiString9Digits(benchmark::State& state) {
    double amount = 123456789.25;
    for (auto _ : state) {
        benchmark::DoNotOptimize(amount);
        benchmark::DoNotOptimize(MoneyToThaiString(amount));
    }
}
BENCHMARK(BM_MoneyToThaiString9Digits);

}  // namespace

BENCHMARK_MAIN();

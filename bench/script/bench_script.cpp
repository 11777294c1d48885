// Interpreter speed: a 10-million-iteration integer loop (target: under one second), string
// building, calls out to the host, a long operator chain and deep recursion.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/core/strings.h"
#include "platform/script/interpreter.h"

namespace {

// The source is loaded once, before the timed loop, so each iteration times only in.Run() on the
// same loaded program and not its loading.
void RunSource(benchmark::State& state, const char* source, jw::Interpreter& in) {
    in.Load(source, "bench");
    for (auto _ : state) in.Run();
}

// The main block's variables are globals.
void BM_ForLoop10M_Globals(benchmark::State& state) {
    // i and x are declared at the program's top level, so every read and write in the loop goes to
    // a global.
    jw::Interpreter in;
    RunSource(state,
              "var i, x: Integer;\n"
              "begin\n"
              "  x := 0;\n"
              "  for i := 1 to 10000000 do\n"
              "    if x < i then x := x + 1;\n"
              "end.",
              in);
}
BENCHMARK(BM_ForLoop10M_Globals)->Unit(benchmark::kMillisecond);

// This is the loop above with i and x declared inside procedure main, so the gap between the two
// timings is the cost of global against local variables.
void BM_ForLoop10M_Locals(benchmark::State& state) {
    jw::Interpreter in;
    RunSource(state,
              "procedure main;\n"
              "var i, x: Integer;\n"
              "begin\n"
              "  x := 0;\n"
              "  for i := 1 to 10000000 do\n"
              "    if x < i then x := x + 1;\n"
              "end;",
              in);
}
BENCHMARK(BM_ForLoop10M_Locals)->Unit(benchmark::kMillisecond);

// Unlike the for loop, each pass here does its own comparison and increment and adds i mod 7. That
// makes one million passes of several statements each.
void BM_WhileLoop1M(benchmark::State& state) {
    jw::Interpreter in;
    RunSource(state,
              "procedure main;\n"
              "var i, x: Integer;\n"
              "begin\n"
              "  i := 0; x := 0;\n"
              "  while i < 1000000 do begin i := i + 1; x := x + i mod 7; end;\n"
              "end;",
              in);
}
BENCHMARK(BM_WhileLoop1M)->Unit(benchmark::kMillisecond);

// 100 000 appends of a number and a comma.
void BM_StringBuild100K(benchmark::State& state) {
    // Each of the 100,000 appends adds at least two characters ("1," is the shortest). A correct
    // run therefore ends far above the Length check, which raises only if the string came out
    // short.
    jw::Interpreter in;
    RunSource(state,
              "procedure main;\n"
              "var i: Integer; s: string;\n"
              "begin\n"
              "  s := '';\n"
              "  for i := 1 to 100000 do s := s + IntToStr(i) + ',';\n"
              "  if Length(s) < 100000 then raise Exception.Create('short');\n"
              "end;",
              in);
}
BENCHMARK(BM_StringBuild100K)->Unit(benchmark::kMillisecond);

// 1 000 000 identifiers answered by the get-value callback (the vocabulary's road).
void BM_HostCallback1M(benchmark::State& state) {
    jw::Interpreter in;
    // sum lives outside the loop and is never reset, so it keeps growing across iterations.
    // Arguments run 1 to 10, each 100,000 times per run, so each run adds 5,500,000.
    std::int64_t sum = 0;
    // Returning false for any other name leaves that identifier to the interpreter. For
    // report_value the result is the running sum after adding the first argument.
    in.SetGetValue([&sum](std::string_view name, jw::CallArgs& args, jw::ScriptValue& result) {
        if (!jw::SameText(name, "report_value")) return false;
        sum += args.get(0).toInt();
        result = sum;
        return true;
    });
    RunSource(state,
              "procedure main;\n"
              "var i: Integer; v: Variant;\n"
              "begin\n"
              "  for i := 1 to 1000000 do v := report_value(i mod 10 + 1);\n"
              "end;",
              in);
}
BENCHMARK(BM_HostCallback1M)->Unit(benchmark::kMillisecond);

// 1 000 000 calls of a registered host function.
void BM_HostFunction1M(benchmark::State& state) {
    jw::Interpreter in;
    // The function reads its first two arguments as integers and returns their sum, so x climbs by
    // one per call.
    in.RegisterFunction("hostadd", [](jw::CallArgs& a) { return jw::ScriptValue(a[0].toInt() + a[1].toInt()); });
    RunSource(state,
              "procedure main;\n"
              "var i, x: Integer;\n"
              "begin\n"
              "  x := 0;\n"
              "  for i := 1 to 1000000 do x := hostadd(x, 1);\n"
              "end;",
              in);
}
BENCHMARK(BM_HostFunction1M)->Unit(benchmark::kMillisecond);

// 1 000 000 script function calls.
void BM_ScriptCalls1M(benchmark::State& state) {
    jw::Interpreter in;
    RunSource(state,
              "function Add(a, b: Integer): Integer;\n"
              "begin\n"
              "  Result := a + b;\n"
              "end;\n"
              "procedure main;\n"
              "var i, x: Integer;\n"
              "begin\n"
              "  x := 0;\n"
              "  for i := 1 to 1000000 do x := Add(x, 1);\n"
              "end;",
              in);
}
BENCHMARK(BM_ScriptCalls1M)->Unit(benchmark::kMillisecond);

// One expression of 100 000 additions, evaluated as a loop over the chain.
void BM_AdditionChain100K(benchmark::State& state) {
    // This builds "Result := 1" followed by 99,999 " + 1" terms, so F returns 100,000 from one
    // expression.
    std::string src = "function F: Integer;\nbegin\n  Result := 1";
    for (int i = 1; i < 100000; ++i) src += " + 1";
    src += ";\nend;";
    jw::Interpreter in;
    in.Load(src, "bench");
    // DoNotOptimize keeps the returned value alive so the call is not dropped.
    for (auto _ : state) benchmark::DoNotOptimize(in.Call("F"));
}
BENCHMARK(BM_AdditionChain100K)->Unit(benchmark::kMillisecond);

// Recursion 20 000 deep: past the thread's own stack onto the script stack and back.
void BM_Recursion20K(benchmark::State& state) {
    jw::Interpreter in;
    // Down(n) returns n by recursing down to 0, so Down(20000) makes 20,001 nested calls and
    // returns 20,000.
    in.Load("function Down(n: Integer): Integer;\nbegin\n  if n = 0 then Result := 0 else Result := Down(n - 1) + 1;\nend;",
            "bench");
    for (auto _ : state) benchmark::DoNotOptimize(in.Call("Down", {20000}));
}
BENCHMARK(BM_Recursion20K)->Unit(benchmark::kMillisecond);

}  // namespace

// Google Benchmark's standard main runs every benchmark registered in this file.
BENCHMARK_MAIN();

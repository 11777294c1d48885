// The appointment card from PrintReportWithParam to pages ready (the preview excluded: a hook takes
// the generated pages), on the demo data against a real server (JW_DB_* from ./dev bench).
// Target: under 50 ms. Counters:
//   statements  the statements one print sends on the main session
//   pages       pages of the card
// extract 1: every print extracts the template's work files (a report other than the last one
// printed); 0: the same report again, as the card after each save in one run of the program.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <clocale>
#include <memory>

#include "connection/DSDMu_report.h"
#include "platform/report/document.h"
#include "reports/ReportHooks.h"
#include "reports/ReportPrintU.h"
#include "tests/support/testdb/module.h"

namespace {

std::unique_ptr<jw::test::TestDatabase> demo;

void BM_AppointmentCardToPages(benchmark::State& state) {
    const bool extract = state.range(0) != 0;
    if (!demo) {
        demo = std::make_unique<jw::test::TestDatabase>("tis620");
        demo->execScript("SET @computer = 'BENCH';\n" + jw::test::ReadFixture("demo.sql"));
        jw::test::ConnectDSDM(*demo);
    }
    ResetReportPrintU();
    std::size_t pages = 0;
    ReportHooks.preview = [&](const jw::report::Document& d, const jw::report::PrintSettings&) { pages = d.pages.size(); };
    int statements = 0;
    auto counter = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        if (e.session == &DSDM->DSDBConnection) ++statements;
    });
    PrintReportWithParam("covid_appointment_card", "1");   // warm: the work folder, fonts
    int perPrint = 0;
    for (auto _ : state) {
        if (extract) LastPrintedReport.clear();
        statements = 0;
        PrintReportWithParam("covid_appointment_card", "1");
        perPrint = statements;
    }
    counter.remove();
    state.counters["statements"] = perPrint;
    state.counters["pages"] = double(pages);
}
BENCHMARK(BM_AppointmentCardToPages)->ArgName("extract")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ResetReportPrintU();
    ResetDSDM();
    demo.reset();   // drops the bench's database
    return 0;
}

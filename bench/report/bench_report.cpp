// Report engine speed: a 1,000-row list report (one group, group and report sums, page N of M)
// generated with real font metrics (target under 100 ms) and written as PDF (under 300 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>

#include <clocale>
#include <fstream>
#include <sstream>

#include "platform/report/render.h"
#include "platform/report/report.h"

namespace {

using namespace jw;
using namespace jw::report;

std::string ListTemplate() {
    std::ifstream f(std::string(JW_FIXTURES_DIR) + "/report/list.rtm", std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

Packet Rows(int n, bool marks = false) {
    Packet p;
    for (const char* name : {"clinic", "hn", "name", "amount"}) {
        FieldDef d;
        d.name = name;
        p.fields.push_back(d);
    }
    for (int i = 0; i < n; ++i)
        p.rows.push_back({Value("Clinic " + std::to_string(i / 100)), Value("HN" + std::to_string(100000 + i)),
                          Value((marks ? std::string("นางสาวน้ำฝน ปั๊มทอง ") : std::string("\xE0\xB8\x99\xE0\xB8\xB2\xE0\xB8\xA2\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2 ")) +
                                std::to_string(i)),
                          Value(Decimal{std::to_string(i % 97) + ".25"})});
    return p;
}

void BM_GenerateList1000(benchmark::State& state) {
    Report r;
    r.LoadFromStream(ListTemplate());
    r.Pipelines().Find("DBPipeline")->SetData(Rows(1000));
    std::size_t pages = 0;
    for (auto _ : state) {
        Document doc = r.Generate();  // a new font measurer per print, as a print makes one
        pages = doc.pages.size();
        benchmark::DoNotOptimize(doc);
    }
    state.counters["pages"] = double(pages);
    state.counters["pages_per_s"] = benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GenerateList1000)->Unit(benchmark::kMillisecond);

void BM_WritePdfList1000(benchmark::State& state) {
    Report r;
    r.LoadFromStream(ListTemplate());
    r.Pipelines().Find("DBPipeline")->SetData(Rows(1000));
    Document doc = r.Generate();
    std::string path = QDir::tempPath().toStdString() + "/bench_report_" + std::to_string(::getpid()) + ".pdf";
    for (auto _ : state) WritePdf(doc, path);
    std::remove(path.c_str());
    state.counters["pages"] = double(doc.pages.size());
    state.counters["pages_per_s"] =
        benchmark::Counter(double(doc.pages.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WritePdfList1000)->Unit(benchmark::kMillisecond);

// The same list with Thai names whose marks a reader maps back only through the text layer's
// spans (pdf_text.h): what the spans cost.
void BM_WritePdfThaiMarksList1000(benchmark::State& state) {
    Report r;
    r.LoadFromStream(ListTemplate());
    r.Pipelines().Find("DBPipeline")->SetData(Rows(1000, true));
    Document doc = r.Generate();
    std::string path = QDir::tempPath().toStdString() + "/bench_report_thai_" + std::to_string(::getpid()) + ".pdf";
    for (auto _ : state) WritePdf(doc, path);
    std::remove(path.c_str());
    state.counters["pages"] = double(doc.pages.size());
}
BENCHMARK(BM_WritePdfThaiMarksList1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The report functions inside a generation: a 1,000-row report whose detail band calls
// FormatThaiDate and ThaiMoney on every row. The functions' share is the generation with the two
// calls minus the same report whose code puts plain field values in the same labels (target:
// under 20 ms for the 2,000 calls together). The calls alone, outside a report, are measured too.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <clocale>
#include <string>
#include <variant>

#include "platform/core/datetime.h"
#include "platform/report/report.h"
#include "reports/myRapFuncs.h"

namespace {

using namespace jw;
using namespace jw::report;

std::string Template(const std::string& code) {
    std::string t = R"(object ppReport1: TppReport
  DataPipeline = ppDBPipeline
  PrinterSetup.PaperName = 'A4'
  PrinterSetup.mmPaperHeight = 297000
  PrinterSetup.mmPaperWidth = 210000
  PrinterSetup.mmMarginBottom = 10000
  PrinterSetup.mmMarginLeft = 10000
  PrinterSetup.mmMarginRight = 10000
  PrinterSetup.mmMarginTop = 10000
  Units = utMillimeters
  DataPipelineName = 'DBPipeline'
  object ppDetailBand1: TppDetailBand
    mmHeight = 5000
    object ppDBText1: TppDBText
      UserName = 'HN'
      DataField = 'hn'
      DataPipeline = ppDBPipeline
      DataPipelineName = 'DBPipeline'
      Font.Name = 'Tahoma'
      Font.Size = 8
      mmHeight = 4500
      mmLeft = 0
      mmTop = 0
      mmWidth = 25000
    end
    object ppLabel1: TppLabel
      UserName = 'DateText'
      Caption = ''
      Font.Name = 'Tahoma'
      Font.Size = 8
      mmHeight = 4500
      mmLeft = 26000
      mmTop = 0
      mmWidth = 45000
    end
    object ppLabel2: TppLabel
      UserName = 'MoneyText'
      Caption = ''
      Font.Name = 'Tahoma'
      Font.Size = 8
      mmHeight = 4500
      mmLeft = 72000
      mmTop = 0
      mmWidth = 118000
    end
  end
  object raCodeModule1: TraCodeModule
    Source.Strings = (
      'procedure DetailBeforePrint;'
      'begin'
@CODE@
      'end;')
  end
end
)";
    return t.replace(t.find("@CODE@"), 6, code);
}

const std::string kWithFunctions =
    "      '  DateText.Caption := FormatThaiDate(''dd mmmm yyyy'', DBPipeline[''given'']);'\n"
    "      '  MoneyText.Caption := ThaiMoney(DBPipeline[''amount'']);'";
const std::string kPlain =
    "      '  DateText.Caption := DBPipeline[''hn''];'\n"
    "      '  MoneyText.Caption := DBPipeline[''hn''];'";

Packet Rows(int n) {
    Packet p;
    for (const char* name : {"hn", "given", "amount"}) {
        FieldDef d;
        d.name = name;
        p.fields.push_back(d);
    }
    const DateTime first = EncodeDate(2021, 1, 1);
    for (int i = 0; i < n; ++i)
        p.rows.push_back({Value("HN" + std::to_string(100000 + i)), Value(DateTime(first.value + i % 365)),
                          Value(double(i * 37 % 100000) + 0.25 * (i % 4))});
    return p;
}

// Whether a page holds a text with this piece (the code ran and filled the labels).
bool Printed(const Document& doc, const std::string& piece) {
    for (const auto& page : doc.pages)
        for (const auto& item : page.items)
            if (const auto* t = std::get_if<TextItem>(&item); t && t->text.find(piece) != std::string::npos) return true;
    return false;
}

void Generate(benchmark::State& state, const std::string& code, const std::string& mustShow) {
    Report r;
    r.LoadFromStream(Template(code));
    r.Pipelines().Find("DBPipeline")->SetData(Rows(1000));
    if (!Printed(r.Generate(), mustShow)) {
        state.SkipWithError(("the report does not show " + mustShow).c_str());
        return;
    }
    std::size_t pages = 0;
    for (auto _ : state) {
        Document doc = r.Generate();
        pages = doc.pages.size();
        benchmark::DoNotOptimize(doc);
    }
    state.counters["pages"] = double(pages);
}

// The difference of these two is the functions' share of the generation.
void BM_Generate1000_FormatThaiDateAndThaiMoney(benchmark::State& state) {
    Generate(state, kWithFunctions, "31 ธันวาคม 2564");  // and the amounts in words
}
BENCHMARK(BM_Generate1000_FormatThaiDateAndThaiMoney)->Unit(benchmark::kMillisecond);

void BM_Generate1000_PlainValues(benchmark::State& state) { Generate(state, kPlain, "HN100999"); }
BENCHMARK(BM_Generate1000_PlainValues)->Unit(benchmark::kMillisecond);

// The 2,000 calls through the registry alone, as report code makes them.
void BM_Calls1000Rows(benchmark::State& state) {
    const ReportFunction* date = FunctionRegistry::Global().Find("FormatThaiDate");
    const ReportFunction* money = FunctionRegistry::Global().Find("ThaiMoney");
    const Packet rows = Rows(1000);
    for (auto _ : state) {
        for (const auto& row : rows.rows) {
            ParamList d({ScriptValue("dd mmmm yyyy"), ScriptValue(row[1])}, 2);
            date->execute(d);
            ParamList m({ScriptValue(row[2])}, 1);
            money->execute(m);
            benchmark::DoNotOptimize(d.Result());
            benchmark::DoNotOptimize(m.Result());
        }
    }
}
BENCHMARK(BM_Calls1000Rows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    RegisterRapFunctions();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

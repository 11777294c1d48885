// Report templates: the template model over the component-stream readers, and whole prints.
#include <QCoreApplication>
#include <cstdlib>
#include <sstream>

#include "fuzz/support.h"
#include "fuzz/targets.h"
#include "platform/report/loader.h"
#include "platform/report/report.h"
#include "platform/script/interpreter.h"

namespace jw::fuzz {

namespace {

// A few rows with the field names the templates of the tests print.
Packet Rows() {
    Packet p;
    for (const char* name : {"hn", "name", "amount", "clinic", "vstdate"}) {
        FieldDef d;
        d.name = name;
        p.fields.push_back(d);
    }
    p.fields[2].type = FieldType::Float;
    p.fields[4].type = FieldType::Date;
    p.rows.push_back({Value("000123"), Value("สมชาย ใจดี"), Value(120.5), Value("OPD"), Value(EncodeDate(2024, 1, 31))});
    p.rows.push_back({Value("000124"), Value("Anna"), Value(0.0), Value("OPD"), Value(EncodeDate(2024, 2, 29))});
    p.rows.push_back({Value("000125"), Value(), Value(-3.25), Value("ER"), Value()});
    return p;
}

}  // namespace

void Template(std::string_view input) {
    report::PipelineSet pipelines;
    std::ostringstream warnings;
    report::Template t;
    try {
        t = report::LoadTemplateStream(input, pipelines, &warnings, "fuzz.rtm");
    } catch (const report::ReportError&) {
        return;
    }
    Check(t.report != nullptr, "a template loaded without its report");
    // Each unknown property is named once.
    for (std::size_t i = 0; i < t.unknownProperties.size(); ++i)
        for (std::size_t j = i + 1; j < t.unknownProperties.size(); ++j)
            Check(t.unknownProperties[i] != t.unknownProperties[j], "unknown property listed twice: " + t.unknownProperties[i]);
}

void Report(std::string_view input) {
    EnsureApplication();
    // Prints stop early: the bound itself is what a template that never ends must meet.
    static const bool capped = setenv("JW_REPORT_MAX_PAGES", "20", 1) == 0;
    (void)capped;
    report::Report r;
    r.SetWarnings(nullptr);
    r.SetScriptSetup([](Interpreter& in) { Sandbox(in); });
    r.Pipelines().Find("DBPipeline")->SetData(Rows());
    try {
        r.LoadFromStream(input);
    } catch (const report::ReportError&) {
        return;
    }
    report::Document doc;
    try {
        doc = r.Generate();
    } catch (const std::exception&) {
        // Report code's errors of every kind end the print with a message.
        return;
    }
    Check(doc.pages.size() <= 20, "more pages than JW_REPORT_MAX_PAGES: " + std::to_string(doc.pages.size()));
}

}  // namespace jw::fuzz

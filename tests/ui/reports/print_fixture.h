#pragma once
// A connected data module with stored reports, and the print road's state reset around each test:
// pages go to the test instead of the preview, messages are recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <variant>

#include "connection/DSDMu_report.h"
#include "connection/MiscUtil.h"
#include "platform/core/messages.h"
#include "platform/report/document.h"
#include "platform/report/report.h"
#include "reports/RBuilderDMU.h"
#include "reports/ReportHooks.h"
#include "reports/ReportPrintU.h"
#include "tests/support/testdb/module.h"

namespace jw::test {

inline std::string Quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every text run of the pages, one per line, in page order.
inline std::string DocumentText(const jw::report::Document& d) {
    std::string out;
    for (const auto& page : d.pages)
        for (const auto& item : page.items)
            if (const auto* t = std::get_if<jw::report::TextItem>(&item)) out += t->text + "\n";
    return out;
}

class PrintRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetReportPrintU();
        RemoveReportWorkFolder();
        previousHandler = jw::SetMessageHandler([this](const jw::MessageRequest& r) {
            messages.push_back(r.text);
            return r.defaultAnswer;
        });
        ReportHooks.preview = [this](const jw::report::Document& d, const jw::report::PrintSettings& s) {
            pages.push_back(d);
            settings = s;
        };
    }
    void TearDown() override {
        jw::SetMessageHandler(previousHandler);
        ResetReportPrintU();
        RemoveReportWorkFolder();
    }

    // A row of reporttemplate (replacing one of the same name).
    void Store(const std::string& name, const std::string& templateBytes, const std::string& sqltext,
               const std::string& sqlparam, const std::string& script = "", const std::string& scriptDfm = "") {
        m.db.exec("replace into reporttemplate (name, template, sqltext, sqlparam, script, script_dfm) values (" +
                  Quoted(name) + ", unhex('" + Hex(templateBytes) + "'), " + Quoted(sqltext) + ", " +
                  Quoted(sqlparam) + ", " + Quoted(script) + ", " + Quoted(scriptDfm) + ")");
    }
    std::string Work(const char* file) { return ReportWorkFile(file); }

    ConnectedModule m;
    std::vector<std::string> messages;
    std::vector<jw::report::Document> pages;
    jw::report::PrintSettings settings;
    jw::MessageHandler previousHandler;
};

}  // namespace jw::test

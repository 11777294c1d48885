#pragma once
#include <string>
#include <vector>

#include "platform/report/report.h"

namespace jw::report::test {

std::string Fixture(const std::string& name);  // contents of tests/fixtures/report/<name>
// A minimal report stream around the given band contents and code (text form).
std::string ReportText(const std::string& detailBody, const std::string& extraObjects = "",
                       const std::string& reportProps = "");

struct Found {
    int page = 0;  // 1-based; 0 when absent
    Mm y = 0;
    const TextItem* item = nullptr;
};
Found FindText(const Document& doc, const std::string& text, int fromPage = 1);
std::vector<std::string> PageTexts(const Document& doc, int page);
std::vector<std::string> AllTexts(const Document& doc);

Packet MakePacket(const std::vector<std::string>& fields, const std::vector<std::vector<Value>>& rows);

}  // namespace jw::report::test

/*
 * Builds the inputs and probes used by the report tests. Fixture reads a fixture file as raw
 * bytes. ReportText wraps detail band contents in a minimal text report stream with A4 paper and
 * 10 mm margins. FindText, PageTexts and AllTexts collect the TextItems of a generated Document by
 * page, and MakePacket builds a Packet from field names and rows.
 */
#include "report_test_util.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace jw::report::test {

std::string Fixture(const std::string& name) {
    // Binary mode keeps binary fixtures byte for byte. A missing file throws instead of returning
    // an empty string that a test could load.
    std::ifstream f(std::string(JW_FIXTURES_DIR) + "/report/" + name, std::ios::binary);
    if (!f) throw std::runtime_error("missing fixture " + name);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// reportProps goes between Units and DataPipelineName as report-level properties. extraObjects
// follows the closing of the detail band, so it adds siblings of that band inside the report.
std::string ReportText(const std::string& detailBody, const std::string& extraObjects, const std::string& reportProps) {
    return "object ppReport1: TppReport\n"
           "  DataPipeline = ppDBPipeline\n"
           "  PrinterSetup.mmMarginBottom = 10000\n"
           "  PrinterSetup.mmMarginLeft = 10000\n"
           "  PrinterSetup.mmMarginRight = 10000\n"
           "  PrinterSetup.mmMarginTop = 10000\n"
           "  PrinterSetup.mmPaperHeight = 297000\n"
           "  PrinterSetup.mmPaperWidth = 210000\n"
           "  Units = utMillimeters\n" +
           reportProps +
           "  DataPipelineName = 'DBPipeline'\n"
           "  object ppDetailBand1: TppDetailBand\n"
           "    mmHeight = 10000\n" +
           detailBody + "  end\n" + extraObjects + "end\n";
}

// fromPage is 1-based and becomes an index. The first matching text on or after that page is
// returned with a 1-based page and its box's top y; with no match, Found's defaults give page 0.
Found FindText(const Document& doc, const std::string& text, int fromPage) {
    for (std::size_t p = std::size_t(fromPage - 1); p < doc.pages.size(); ++p)
        for (const auto& it : doc.pages[p].items)
            if (auto* t = std::get_if<TextItem>(&it); t && t->text == text) return Found{int(p) + 1, t->box.y, t};
    return {};
}

std::vector<std::string> PageTexts(const Document& doc, int page) {
    std::vector<std::string> out;
    // at() throws for a page outside the document; the page number is 1-based like FindText's.
    for (const auto& it : doc.pages.at(std::size_t(page - 1)).items)
        if (auto* t = std::get_if<TextItem>(&it)) out.push_back(t->text);
    return out;
}

std::vector<std::string> AllTexts(const Document& doc) {
    std::vector<std::string> out;
    // Pages are walked in order, so texts come out first page to last and, within a page, in item
    // order.
    for (std::size_t p = 1; p <= doc.pages.size(); ++p)
        for (auto& t : PageTexts(doc, int(p))) out.push_back(t);
    return out;
}

// Each FieldDef gets only its name. Rows are copied as given, with no check that their width
// matches the fields.
Packet MakePacket(const std::vector<std::string>& fields, const std::vector<std::vector<Value>>& rows) {
    Packet p;
    for (const auto& f : fields) {
        FieldDef d;
        d.name = f;
        p.fields.push_back(d);
    }
    for (const auto& r : rows) p.rows.push_back(r);
    return p;
}

}  // namespace jw::report::test

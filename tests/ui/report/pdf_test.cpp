// PDF files of generated reports, read back as a reader would.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "pdf_util.h"
#include "platform/core/strings.h"
#include "platform/report/preview.h"
#include "platform/report/render.h"
#include "report_test_util.h"

namespace jw::report {
namespace {

using test::Fixture;
using test::MakePacket;
using test::PdfText;
using test::ThaiSkeleton;

const char* kName = "\xE0\xB8\x99\xE0\xB8\xB2\xE0\xB8\xA2\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2 "
                    "\xE0\xB9\x83\xE0\xB8\x88\xE0\xB8\x94\xE0\xB8\xB5";  // นายสมชาย ใจดี

Packet CardData() {
    return MakePacket({"fullname", "vaccine_name", "dose", "lot_no", "serial_no", "nextdate", "clinic_name", "vn"},
                      {{Value(kName), Value("Pfizer"), Value(2), Value("FF8841"), Value("SN-000123"),
                        Value(EncodeDate(2021, 10, 18)), Value("\xE0\xB8\x84\xE0\xB8\xA5\xE0\xB8\xB4\xE0\xB8\x99\xE0\xB8\xB4\xE0\xB8\x81\xE0\xB8\x9E\xE0\xB8\xB4\xE0\xB9\x80\xE0\xB8\xA8\xE0\xB8\xA9"),  // คลินิกพิเศษ
                        Value("640920101010")}});
}

TEST(ReportPdf, CardTextIsSelectableThaiWithTheBuddhistYear) {
    QTemporaryDir dir;
    Report r;
    r.LoadFromStream(Fixture("card.rtm"));
    r.Pipelines().Find("DBPipeline")->SetData(CardData());
    Document doc = r.Generate();
    ASSERT_EQ(doc.pages.size(), 1u);
    std::string path = dir.filePath("card.pdf").toStdString();
    WritePdf(doc, path);
    std::string text = PdfText(path);
    EXPECT_NE(text.find("FF8841"), std::string::npos);
    EXPECT_NE(text.find("SN-000123"), std::string::npos);
    EXPECT_NE(text.find("640920101010"), std::string::npos);
    // Text without marks that fonts move comes back exactly.
    EXPECT_NE(text.find(kName), std::string::npos) << text;
    EXPECT_NE(text.find("18 \xE0\xB8\x95\xE0\xB8\xB8\xE0\xB8\xA5\xE0\xB8\xB2\xE0\xB8\x84\xE0\xB8\xA1 2564"), std::string::npos) << text;
    EXPECT_NE(text.find("Pfizer"), std::string::npos) << text;  // no "fi" ligature
    // The rest compares by the rule of ThaiSkeleton: "นัดครั้งต่อไป" loses the lowered MAI EK.
    std::string sk = ThaiSkeleton(text);
    EXPECT_NE(sk.find(ThaiSkeleton("\xE0\xB8\x99\xE0\xB8\xB1\xE0\xB8\x94\xE0\xB8\x84\xE0\xB8\xA3\xE0\xB8\xB1\xE0\xB9\x89\xE0\xB8\x87"
                                   "\xE0\xB8\x95\xE0\xB9\x88\xE0\xB8\xAD\xE0\xB9\x84\xE0\xB8\x9B")), std::string::npos) << sk;
    EXPECT_NE(sk.find(ThaiSkeleton(kName)), std::string::npos) << sk;
    // 18 October 2021 is ตุลาคม 2564 in the Buddhist year.
    EXPECT_NE(sk.find(ThaiSkeleton("18 \xE0\xB8\x95\xE0\xB8\xB8\xE0\xB8\xA5\xE0\xB8\xB2\xE0\xB8\x84\xE0\xB8\xA1 2564")), std::string::npos) << sk;
}

}  // namespace
}  // namespace jw::report

namespace jw::report {
namespace {

TEST(ReportPdf, ListReportPagesAndPageNofMInTheFile) {
    QTemporaryDir dir;
    Report r;
    r.LoadFromStream(Fixture("list.rtm"));
    Packet p = MakePacket({"clinic", "hn", "name", "amount"}, {});
    for (int i = 0; i < 300; ++i)
        p.rows.push_back({Value(i < 150 ? "North" : "South"), Value("HN" + std::to_string(i)), Value("P"), Value(1.5)});
    r.Pipelines().Find("DBPipeline")->SetData(p);
    Document doc = r.Generate();
    const int pages = int(doc.pages.size());
    ASSERT_GE(pages, 6);
    std::string path = dir.filePath("list.pdf").toStdString();
    WritePdf(doc, path);
    EXPECT_EQ(test::PdfPages(path), pages);
    std::string text = PdfText(path);
    for (int i = 1; i <= pages; ++i)
        EXPECT_NE(text.find("Page " + std::to_string(i) + " of " + std::to_string(pages)), std::string::npos) << i;
    EXPECT_NE(text.find("450.00"), std::string::npos);  // the grand total
    EXPECT_NE(text.find("HN299"), std::string::npos);
}

TEST(ReportPdf, AFileThatCannotBeWrittenIsAnError) {
    Document doc;
    doc.pages.push_back(Page{210000, 297000, {}});
    EXPECT_THROW(WritePdf(doc, "/nonexistent-folder/x/report.pdf"), ReportError);
}

}  // namespace
}  // namespace jw::report

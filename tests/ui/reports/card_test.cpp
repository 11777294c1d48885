// The appointment card: a save through the main window ends in the card's preview, written as a
// PDF (JW_PREVIEW_PDF) and read back with pdftotext; and the demo's card on the demo data.
#include <QTemporaryDir>

#include "connection/DSDMu_report.h"
#include "pdf_util.h"
#include "reports/ReportHooks.h"
#include "reports/ReportPrintU.h"
#include "tests/ui/save/harness.h"

using jw::report::test::PdfText;
using jw::report::test::NoBlanks;

namespace {

const char* const kCard = "covid_appointment_card";

// The demo data (as ./dev demo loads it) in a database of its own.
std::unique_ptr<jw::test::TestDatabase> DemoDatabase(const std::string& charset = "utf8mb4") {
    auto db = std::make_unique<jw::test::TestDatabase>(charset);
    db->execScript("SET @computer = 'DEMO';\n" + jw::test::ReadFixture("demo.sql"));
    return db;
}

// Sets JW_PREVIEW_PDF for the scope: the preview writes the PDF there and returns.
struct PreviewToPdf {
    QTemporaryDir dir;
    std::string path = dir.filePath("card.pdf").toStdString();
    PreviewToPdf() { qputenv("JW_PREVIEW_PDF", QByteArray::fromStdString(path)); }
    ~PreviewToPdf() { qunsetenv("JW_PREVIEW_PDF"); }
    bool written() const { return std::filesystem::exists(path); }
};

bool Holds(const std::string& pdfText, const std::string& thai) {
    return NoBlanks(pdfText).find(NoBlanks(thai)) != std::string::npos;
}

class CardAfterSave : public savetest::EntryWindow {
protected:
    void SetUp() override {
        EntryWindow::SetUp();
        ResetReportPrintU();
        RemoveReportWorkFolder();
        demo = DemoDatabase();
        db.exec("insert into reporttemplate select * from `" + demo->name() + "`.reporttemplate");
        db.exec("insert into opdconfig (hospitalcode, hospitalname) values ('10999', 'โรงพยาบาลทดสอบ')");
        db.exec("update person_vaccine set report_name = '" + std::string(kCard) + "' where person_vaccine_id = 11");
    }
    void TearDown() override {
        EntryWindow::TearDown();
        ResetReportPrintU();
    }
    std::unique_ptr<jw::test::TestDatabase> demo;
};

}  // namespace

TEST_F(CardAfterSave, TheSaveEndsInTheCardWithTheNewRowsValues) {
    PreviewToPdf pdf;
    open();
    fillNurseEntry();
    window->print_form_appointment->setChecked(true);
    clickSave();
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
    EXPECT_TRUE(closed);
    ASSERT_TRUE(pdf.written());
    EXPECT_EQ(LastPrintedReport, kCard);
    const std::string text = PdfText(pdf.path);
    // The new row (ovst_vaccine_id 301, from the counter) as p1: its patient, vaccine, lot, serial,
    // and the appointment the save wrote, 29 March 2022, in Thai with the Buddhist year.
    EXPECT_TRUE(Holds(text, "นายสมชาย ใจดี")) << text;
    EXPECT_TRUE(Holds(text, "โรงพยาบาลทดสอบ")) << text;
    EXPECT_TRUE(Holds(text, "29 มีนาคม 2565")) << text;
    EXPECT_TRUE(Holds(text, "คลินิกวัคซีน")) << text;
    for (const char* plain : {"AstraZeneca", "A1001", "S-001", "2565", "07:00 - 09:00", "650301080001", "0000123"})
        EXPECT_NE(text.find(plain), std::string::npos) << plain << "\n" << text;
    EXPECT_EQ(count("select count(*) from ovst_vaccine"), 1);
}

TEST_F(CardAfterSave, APrintFailureAfterTheCommitKeepsTheSaveOnce) {
    struct Case {
        const char* name;
        bool damageTemplate;   // else the server drops the connection while the card prints
        const char* shown;     // part of the error shown
    };
    const Case cases[] = {
        {"a template the engine cannot load", true, "TppCrossTab"},
        {"the connection lost during the print", false, "Lost connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.damageTemplate)
            db.exec("update reporttemplate set template = 'object X: TppReport\n  object Y: TppCrossTab\n  end\nend\n'");
        PreviewToPdf pdf;
        closed = finished = false;
        open();
        fillNurseEntry();
        window->print_form_appointment->setChecked(true);
        bool killed = false;
        auto killer = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
            if (!c.damageTemplate && !killed && jw::StartsText("select count(*) as cc from reporttemplate", e.text)) {
                killed = true;
                db.exec("KILL " + std::to_string(DSDM->DSDBConnection.threadId()));
            }
        });
        clickSave();
        killer.remove();
        // The error is shown, the rows stay, nothing is written twice, and the program ends.
        ASSERT_EQ(messages.texts().size(), 1u);
        EXPECT_NE(messages.texts()[0].find("was saved; its appointment card could not be printed"), std::string::npos)
            << messages.texts()[0];
        EXPECT_NE(messages.texts()[0].find(c.shown), std::string::npos) << messages.texts()[0];
        EXPECT_FALSE(pdf.written());
        EXPECT_TRUE(closed);
        EXPECT_EQ(count("select count(*) from ovst_vaccine"), 1);
        EXPECT_EQ(count("select count(*) from oapp"), 1);
        EXPECT_EQ(count("select count(*) from ovst_vaccine_screen"), 11);
        // Back to the visit without its vaccination for the next case.
        window.reset();
        for (const char* t : {"ovst_vaccine", "ovst_vaccine_screen", "oapp", "ovst_treatment_plan",
                              "ovst_treatment_plan_schedule"})
            db.exec(std::string("delete from ") + t);
        db.exec("update vaccine_inventory_label set recipient_vn = NULL, recipient_datetime = NULL where label_code = 'L-001'");
        messages.clear();
    }
}

TEST_F(CardAfterSave, NoCardWithoutTheBoxOrAReportName) {
    for (bool box : {false, true}) {
        SCOPED_TRACE(box);
        if (box) {
            db.exec("delete from ovst_vaccine");
            db.exec("update person_vaccine set report_name = '' where person_vaccine_id = 11");
        }
        PreviewToPdf pdf;
        closed = finished = false;
        open();
        fillNurseEntry();
        window->print_form_appointment->setChecked(box);
        clickSave();
        EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
        EXPECT_TRUE(closed);
        EXPECT_FALSE(pdf.written());
        window.reset();
    }
}

TEST(DemoCard, TheDemosCardOnTheDemoData) {
    for (const char* charset : {"utf8mb4", "tis620"}) {
        SCOPED_TRACE(charset);
        ResetReportPrintU();
        auto demo = DemoDatabase(charset);
        // The template in demo.sql is the fixture's stream, byte for byte.
        EXPECT_EQ(demo->value("select template from reporttemplate where name = 'covid_appointment_card'"),
                  jw::test::ReadFixture("reports/appointment_card.rtm"));
        jw::test::ConnectDSDM(*demo);
        PreviewToPdf pdf;
        PrintReportWithParam(kCard, "1");
        ASSERT_TRUE(pdf.written());
        const std::string text = PdfText(pdf.path);
        EXPECT_TRUE(Holds(text, "โรงพยาบาลสาธิตจาบเวล")) << text;
        EXPECT_TRUE(Holds(text, "บัตรนัดฉีดวัคซีนโควิด-19")) << text;
        EXPECT_TRUE(Holds(text, "นายสมชาย ทดสอบดี")) << text;
        EXPECT_TRUE(Holds(text, "29 มิถุนายน 2564")) << text;
        EXPECT_TRUE(Holds(text, "คลินิกวัคซีนโควิด-19")) << text;
        for (const char* plain : {"COVID-19 CoronaVac", "J202105001", "SV-0001", "000012345", "640601080000"})
            EXPECT_NE(text.find(plain), std::string::npos) << plain << "\n" << text;
        ResetDSDM();
    }
}

// The visit record writers on a real server: appointment, label use, treatment plan.
#include <gtest/gtest.h>

#include "connection/DSDMu_writers.h"
#include "platform/core/codec.h"
#include "platform/core/datetime.h"
#include "tests/db/writers/fixture.h"

using jw::Value;
using jw::test::kAppointmentColumns;
using jw::test::kHN;
using jw::test::kOtherVN;
using jw::test::kPlanColumns;
using jw::test::kScheduleColumns;
using jw::test::kVN;
using jw::test::SeededModule;
using jw::test::StatementLog;

namespace {

const Value kMarch1(jw::EncodeDate(2022, 3, 1));
const Value kMarch29(jw::EncodeDate(2022, 3, 29));
const std::string kNote = "Jabwell นัดฉีดวัคซีน covid-19";

// Counters start at distinctive numbers, so ids that come from `serial` can be told apart.
void SeedCounters(SeededModule& m) {
    m.db.exec("insert into serial values ('oapp_id', 900), ('ovst_treatment_plan_id', 500), "
              "('ovst_treatment_plan_schedule_id', 700)");
}

// Seconds between a DATETIME column and the server's clock.
std::int64_t SecondsAgo(SeededModule& m, const std::string& column, const std::string& from) {
    return m.db.count("select abs(timestampdiff(second, " + column + ", now())) from " + from);
}

}  // namespace

TEST(SaveTreatmentPlan, NewPlanWritesOneScheduleRowPerRowOfTheType) {
    struct Case {
        const char* type;
        const char* schedule;   // rows of ovst_treatment_plan_schedule
    };
    const Case cases[] = {
        {"1", "701|501|2022-03-01|2022-03-01|C|เข็มที่ 1|101|1|-|650301080001\n"
              "702|501|2022-03-29|-|B|เข็มที่ 2|102|2|901|650301080001"},
        // A third dose is written as number 2 for the end date as well.
        {"2", "701|501|2022-03-01|2022-03-01|C|เข็มแรก|201|1|-|650301080001\n"
              "702|501|2022-03-29|-|B|เข็มสอง|202|2|901|650301080001\n"
              "703|501|2022-03-29|-|B|เข็มสาม|203|2|901|650301080001"},
        {"3", ""},   // a type without schedule rows: the plan row only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("plan type ") + c.type);
        SeededModule m;
        SeedCounters(m);
        SaveAppointment(kVN, kHN, "045", "07:00", "09:00", "0001", kMarch1, kMarch29);
        SaveTreatmentPlan(c.type, kVN, kHN, "N", "0001", "แผน 'ทดสอบ'", "0001", kMarch1, kMarch29);
        EXPECT_EQ(m.table(kPlanColumns),
                  std::string("501|") + c.type + "|650301080001|0000123|N|2022-03-01|2022-03-29||0001|แผน 'ทดสอบ'|0001");
        EXPECT_EQ(m.table(kScheduleColumns), c.schedule);
    }
}

TEST(SaveTreatmentPlan, ExistingPlanGetsItsHeaderRenewedOnly) {
    SeededModule m;
    SeedCounters(m);
    m.db.exec("insert into ovst_treatment_plan values (77, 2, '650301080001', 'old', 'Y', '2022-01-01', "
              "'2022-01-02', 'note', '0002', 'old name', 'old staff')");
    StatementLog log;
    SaveTreatmentPlan("1", kVN, kHN, "N", "0001", "ใหม่", "0001", kMarch1, Value());
    // The type stays; the empty end date is Null.
    EXPECT_EQ(m.table(kPlanColumns), "77|2|650301080001|0000123|N|2022-03-01|-||0001|ใหม่|0001");
    EXPECT_EQ(m.db.count("select count(*) from ovst_treatment_plan_schedule"), 0);
    EXPECT_EQ(m.db.value("select serial_no from serial where name='ovst_treatment_plan_id'"), "500");
    // One select and one update, keyed by the plan id.
    ASSERT_EQ(log.texts.size(), 2u);
    EXPECT_EQ(log.texts[0], "select * from ovst_treatment_plan where vn='650301080001'   ");
    EXPECT_EQ(log.texts[1].rfind("UPDATE `ovst_treatment_plan` SET ", 0), 0u) << log.texts[1];
    EXPECT_NE(log.texts[1].find("WHERE `ovst_treatment_plan_id`=77"), std::string::npos) << log.texts[1];
}

TEST(SaveTreatmentPlan, StatementsKeepTheirShape) {
    SeededModule m;
    SeedCounters(m);
    StatementLog log;
    SaveTreatmentPlan("1", kVN, kHN, "N", "0001", "x", "0001", kMarch1, kMarch29);
    for (const char* text : {
             "select * from ovst_treatment_plan where vn='650301080001'   ",
             "select * from treatment_plan_type_schedule  where treatment_plan_type_id='1' ",
             "select * from ovst_treatment_plan_schedule limit 0",
             "select oapp_id from oapp  where vn='650301080001' ",
         })
        EXPECT_TRUE(log.contains(text)) << text;
    // The plan id was just drawn: no schedule row of it is looked for, and the visit's
    // appointment is read once however many rows follow the first.
    int appointmentReads = 0;
    for (const auto& t : log.texts) {
        EXPECT_EQ(t.find("treatment_number="), std::string::npos) << t;
        if (t.rfind("select oapp_id from oapp", 0) == 0) ++appointmentReads;
    }
    EXPECT_EQ(appointmentReads, 1);
    // Schedule rows reach the database before the plan row.
    std::vector<std::string> inserts;
    for (const auto& t : log.texts)
        if (t.rfind("INSERT", 0) == 0) inserts.push_back(t.substr(0, t.find(" (")));
    EXPECT_EQ(inserts, (std::vector<std::string>{"INSERT INTO `ovst_treatment_plan_schedule`",
                                                 "INSERT INTO `ovst_treatment_plan_schedule`",
                                                 "INSERT INTO `ovst_treatment_plan`"}));
}

TEST(SaveTreatmentPlan, RowTheServerRejectsRaises) {
    SeededModule m;
    m.db.exec("create trigger reject_plan before insert on ovst_treatment_plan for each row "
              "signal sqlstate '45000' set message_text = 'plan rejected'");
    try {
        SaveTreatmentPlan("1", kVN, kHN, "N", "0001", "x", "0001", kMarch1, kMarch29);
        FAIL() << "no error";
    } catch (const ChangeLogError& e) {
        EXPECT_EQ(e.table(), "ovst_treatment_plan");
        EXPECT_EQ(e.failed(), 1);
        EXPECT_NE(std::string(e.what()).find("plan rejected"), std::string::npos) << e.what();  // the server's reason
    }
}

TEST(SaveAppointment, IdentifiedByVisitDateAndClinic) {
    SeededModule m;
    SeedCounters(m);
    SaveAppointment(kVN, kHN, "4'5", "07:00", "09:00", "0001", kMarch1, kMarch29);
    EXPECT_EQ(m.table(kAppointmentColumns),
              "901|650301080001|0000123|2022-03-01|2022-03-29|07:00:00|09:00:00|4'5|0001|" + kNote + "|15");
    EXPECT_LE(SecondsAgo(m, "update_datetime", "oapp"), 5);

    // Same visit, date and clinic: the same row, renewed.
    m.db.exec("update oapp set update_datetime='2000-01-01 00:00:00', nexttime='06:00'");
    SaveAppointment(kVN, kHN, "4'5", "08:30", "10:00", "0002", kMarch1, kMarch29);
    EXPECT_EQ(m.table(kAppointmentColumns),
              "901|650301080001|0000123|2022-03-01|2022-03-29|08:30:00|10:00:00|4'5|0002|" + kNote + "|15");
    EXPECT_LE(SecondsAgo(m, "update_datetime", "oapp"), 5);

    // Another date: a second row.
    SaveAppointment(kVN, kHN, "4'5", "08:30", "10:00", "0002", kMarch1, Value(jw::EncodeDate(2022, 4, 5)));
    EXPECT_EQ(m.db.value("select group_concat(oapp_id, '=', nextdate order by oapp_id) from oapp"),
              "901=2022-03-29,902=2022-04-05");

    // No appointment date: nothing is booked and nothing is sent.
    StatementLog log;
    SaveAppointment(kVN, kHN, "045", "07:00", "09:00", "0001", kMarch1, Value());
    EXPECT_TRUE(log.texts.empty());
    EXPECT_EQ(m.db.count("select count(*) from oapp"), 2);
}

TEST(MarkLabelUsed, GivesTheLabelToTheVisit) {
    SeededModule m;
    StatementLog log;
    MarkLabelUsed(kVN, "L'Q");
    EXPECT_EQ(log.texts.front(), "select * from vaccine_inventory_label where label_code='L\\'Q'  ");
    EXPECT_EQ(m.db.value("select recipient_vn from vaccine_inventory_label where label_code='L''Q'"), kVN);
    EXPECT_LE(SecondsAgo(m, "recipient_datetime", "vaccine_inventory_label where label_code='L''Q'"), 5);

    // A label of another visit is taken over (the save asks first).
    MarkLabelUsed(kVN, "L-010");
    EXPECT_EQ(m.db.value("select recipient_vn from vaccine_inventory_label where label_code='L-010'"), kVN);

    // An unknown label: only the select.
    log.texts.clear();
    const std::string before = m.table("select * from vaccine_inventory_label order by 1");
    MarkLabelUsed(kVN, "NO-SUCH");
    EXPECT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(m.table("select * from vaccine_inventory_label order by 1"), before);
    (void)kOtherVN;
}

// Inside a save's transaction: the label is locked and taken over only from the visit the user
// agreed to; a label given meanwhile to another visit raises and is left as it is.
TEST(MarkLabelUsedLocked, TakesTheLabelOnlyFromTheAcceptedVisit) {
    struct Case {
        const char* what;
        std::string ownerBefore;   // "" = NULL
        std::string accepted;
        bool taken;
    };
    const Case cases[] = {
        {"free label", "", "", true},
        {"label of this visit", kVN, "", true},
        {"label of the visit the user agreed to", kOtherVN, kOtherVN, true},
        {"label given meanwhile to another visit", "650401080009", kOtherVN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SeededModule m;
        m.db.exec("update vaccine_inventory_label set recipient_vn=" +
                  (c.ownerBefore.empty() ? std::string("NULL") : "'" + c.ownerBefore + "'") + " where label_code='L-001'");
        StatementLog log;
        std::string error;
        try {
            MarkLabelUsedLocked(kVN, "L-001", c.accepted);
        } catch (const std::exception& e) {
            error = e.what();
        }
        ASSERT_FALSE(log.texts.empty());
        EXPECT_EQ(log.texts.front(), "select * from vaccine_inventory_label where label_code='L-001'  for update");
        EXPECT_EQ(m.db.value("select recipient_vn from vaccine_inventory_label where label_code='L-001'").value_or(""),
                  c.taken ? kVN : c.ownerBefore);
        EXPECT_EQ(error, c.taken ? "" : "Label_code L-001 has just been given to VN " + c.ownerBefore + " !");
    }
}

// Thai texts reach the columns in the database's own character set, byte for byte.
class WritersCharset : public ::testing::TestWithParam<const char*> {};

TEST_P(WritersCharset, ThaiTextsAreStoredExactly) {
    SeededModule m(GetParam());
    const bool tis620 = std::string(GetParam()) == "tis620";
    auto bytes = [&](const std::string& utf8) { return jw::test::Hex(tis620 ? jw::Utf8ToCp874(utf8) : utf8); };
    SaveAppointment(kVN, kHN, "045", "07:00", "09:00", "0001", kMarch1, kMarch29);
    SaveTreatmentPlan("1", kVN, kHN, "N", "0001", "วัคซีนโควิด 2 เข็ม", "0001", kMarch1, kMarch29);
    EXPECT_EQ(m.db.value("select hex(note) from oapp"), bytes(kNote));
    EXPECT_EQ(m.db.value("select hex(ovst_treatment_plan_name) from ovst_treatment_plan"), bytes("วัคซีนโควิด 2 เข็ม"));
    EXPECT_EQ(m.db.value("select hex(schedule_description) from ovst_treatment_plan_schedule where treatment_number=2"),
              bytes("เข็มที่ 2"));
}

INSTANTIATE_TEST_SUITE_P(Charsets, WritersCharset, ::testing::Values("utf8mb4", "tis620"));

#pragma once
// A data module connected to a fresh test database that holds the visit of tests/fixtures/save.
#include <string>
#include <vector>

#include "connection/DSDMu.h"
#include "tests/support/testdb/module.h"

namespace jw::test {

// The visit the fixtures are about.
inline const std::string kVN = "650301080001";
inline const std::string kOtherVN = "650201080001";
inline const std::string kHN = "0000123";

// The columns the tests compare of the rows the writers and the save leave.
inline const char* const kAppointmentColumns =
    "select oapp_id, vn, hn, vstdate, nextdate, nexttime, nexttime_end, clinic, doctor, note, spclty "
    "from oapp order by 1";
inline const char* const kPlanColumns =
    "select ovst_treatment_plan_id, treatment_plan_type_id, vn, hn, plan_finish, plan_start_date, plan_end_date, "
    "plan_note, doctor_code, ovst_treatment_plan_name, staff from ovst_treatment_plan order by 1";
inline const char* const kScheduleColumns =
    "select ovst_treatment_plan_schedule_id, ovst_treatment_plan_id, schedule_date, visit_date, schedule_status, "
    "schedule_description, treatment_plan_type_schedule_id, treatment_number, oapp_id, vn "
    "from ovst_treatment_plan_schedule order by 1";

// The rows of a query as text, NULL as "-", columns joined by '|', rows by '\n'.
inline std::string TableText(TestDatabase& db, const std::string& sql) {
    std::string out;
    for (const RawRow& r : db.rows(sql)) {
        if (!out.empty()) out += '\n';
        for (size_t i = 0; i < r.size(); ++i) {
            if (i) out += '|';
            out += r[i] ? *r[i] : std::string("-");
        }
    }
    return out;
}

// Loads tests/fixtures/save/visit.sql.
inline void SeedVisit(TestDatabase& db) {
    db.execScript(ReadFixture("save/visit.sql"));
}

// Connects a new data module (DSDM) to a fresh database of the given character set, seeded with
// tests/fixtures/save/visit.sql; removes the module again at the end.
struct SeededModule {
    TestDatabase db;
    explicit SeededModule(std::string charset = "utf8mb4") : db(std::move(charset)) {
        SeedVisit(db);
        ConnectDSDM(db);
    }
    ~SeededModule() { ResetDSDM(); }
    SeededModule(const SeededModule&) = delete;
    SeededModule& operator=(const SeededModule&) = delete;

    std::string table(const std::string& sql) { return TableText(db, sql); }
};

// Records the statements the main session sends.
struct StatementLog {
    std::vector<std::string> texts;
    jw::StatementStream::Subscription listener;
    StatementLog() {
        listener = DSDM->DSDBMonitor.add([this](const StatementEvent& e) {
            if (e.session == &DSDM->DSDBConnection) texts.push_back(e.text);
        });
    }
    bool contains(const std::string& text) const {
        for (const auto& t : texts)
            if (t == text) return true;
        return false;
    }
};

}  // namespace jw::test

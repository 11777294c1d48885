// The save's writer: the vaccination, its screening rows, the label use, the appointment and the
// treatment plan written in one transaction on the main session. No window here.
#include <set>
#include <stdexcept>

#include "connection/DSDMu.h"
#include "connection/DSDMu_writers.h"
#include "entry/start_u_save.h"
#include "platform/core/datetime.h"
#include "platform/core/strings.h"
#include "platform/db/transaction.h"

namespace {

// The pre-vaccination screening statements every vaccination records, in order.
struct ScreeningStatement {
    int id;
    const char* name;
};
const ScreeningStatement kScreening[] = {
    {1002, "ไม่เคย แพ้วัคซีนไข้หวัดไหญ่ หรือ สารประกอบในวัคซีนอย่างรุนแรง"},
    {1003, "ไม่มี ไข้ หรืออาการเจ็บปวดอย่างเฉียบพลัน"},
    {1004, "ไม่มีภาวะเลือดออกง่าย หรือหยุดยาก เกล็ดเลือดต่ำ การแข็งตัวของเลือดผิดปกติ หรือได้รับยาต้านการแข็งตัวของเลือด"},
    {1005, "ไม่ได้นอนรักษาตัวและออกจากโรงพยาบาลในระยะเวลา 14 วัน"},
    {1006, "ไม่มี โรคประจำตัวที่ยังมีอาการกำเริบ เช่น ใจสั่น เจ็บแน่นหน้าอก หอบ เหนื่อย"},
    {1007, "ไม่อยู่ในภาวะตั้งครรภ์ ที่มีความเสี่ยงสูง"},
    {1008, "ไม่มีอายุต่ำกว่า 18 ปี"},
    {1009, "ไม่ได้ตรวจพบเชื้อโควิด 19 ในช่วง 10 วันที่ผ่านมา"},
    {1010, "ไม่เคยได้รับการถ่ายเลือด พลาสมา ผลิตภัณฑ์จากเลือด ยาต้านไวรัส หรือแอนติบอดีสำหรับการรักษาโควิด 19 ภายใน 90 วันที่ผ่านมา"},
    {1011, "ไม่มีอาการเกี่ยวกับสมอง หรือระบบประสาทอื่นๆ"},
    {1012, "ไม่เป็นผู้ที่มีภาวะภูมิคุ้มกันบกพร่อง หรือได้รับยากดภูมิคุ้มกัน"},
};

jw::FieldDef Def(const char* name, jw::FieldType type, int size, bool key = false) {
    jw::FieldDef f;
    f.name = name;
    f.originTable = "ovst_vaccine_screen";
    f.originColumn = name;
    f.type = type;
    f.size = size;
    f.key = key;
    f.nullable = !key;
    return f;
}

// The screening rows the visit does not have yet: the visit's rows read once, the missing ones
// added and written together.
void WriteScreening(const TVaccinationEntry& e, jw::ClientDataSet& screen, jw::ClientDataSet& statements) {
    const std::string select = "select * from ovst_vaccine_screen  where vn=" + QuotedSQL(e.vn) + " ";
    screen.SetData(GetDataSet(select));
    std::set<std::string> present;
    for (screen.First(); !screen.Eof(); screen.Next()) present.insert(screen.FieldByName("vaccine_screen_id").AsString());
    int missing = 0;
    for (statements.First(); !statements.Eof(); statements.Next())
        if (!present.count(statements.FieldByName("vaccine_screen_id").AsString())) ++missing;
    // The ids of the missing rows in one draw: consecutive, in the statements' order.
    std::int64_t id = missing > 0 ? GetSerialNumbers("ovst_vaccine_screen_id", missing) : 0;
    for (statements.First(); !statements.Eof(); statements.Next()) {
        const std::string sid = statements.FieldByName("vaccine_screen_id").AsString();
        if (present.count(sid)) continue;
        screen.Append();
        screen.FieldByName("ovst_vaccine_screen_id").SetAsInteger(id++);
        screen.FieldByName("vn").SetAsString(e.vn);
        screen.FieldByName("vaccine_screen_id").SetAsString(sid);
        screen.FieldByName("vaccine_screen_name").SetAsString(statements.FieldByName("vaccine_screen_name").AsString());
        screen.FieldByName("doctor_code").SetAsString(e.staffCode);
        screen.Post();
    }
    ResolveChangeLog(screen, select);
    screen.Close();
}

// The lot, the serial number (when the lot's vials of the vaccine carry serial numbers) and the
// plan of the entry checked against the vaccine being saved, in one read whose rows stay locked
// until the commit. Shared locks: saves only read these rows, so they never wait on each other,
// while a change of the vaccine, its plan or the lot's vials waits for the save to end. A lot
// number the stock does not know at all was typed by hand and is taken as it is.
void CheckEntryAgainstVaccine(const TVaccinationEntry& e) {
    const std::string vaccine = e.vaccine.asText();
    const std::string name = e.vaccineName.empty() ? vaccine : e.vaccineName;
    const std::string ofVaccine = "l.person_vaccine_id=pv.person_vaccine_id";
    const jw::Packet p = GetDataSet(
        "select pv.treatment_plan_type_id, group_concat(distinct s.treatment_plan_type_schedule_id)as schedules, "
        "count(l.vaccine_inventory_lot_id)as vials, ifnull(sum(" + ofVaccine + "),0)as vials_of_vaccine, "
        "ifnull(sum(" + ofVaccine + " and ifnull(l.vaccine_serial_no,\"\")<>\"\"),0)as serials, "
        "ifnull(sum(" + ofVaccine + " and l.vaccine_serial_no=" + QuotedSQL(e.serialNo) + "),0)as same_serial "
        "from person_vaccine pv  left join treatment_plan_type_schedule s on "
        "s.treatment_plan_type_id=pv.treatment_plan_type_id and s.treatment_number=2  left join vaccine_inventory_lot l "
        "on l.vaccine_lot_no=" + QuotedSQL(e.lotNo) + "  where pv.person_vaccine_id=" + QuotedSQL(vaccine) +
        " and pv.export_vaccine_code=\"C19\"  group by pv.person_vaccine_id, pv.treatment_plan_type_id "
        "lock in share mode");
    using Field = EntryMismatch::Field;
    if (p.rows.empty() || p.rows[0].size() < 6)
        throw EntryMismatch(Field::Vaccine, "invalid vaccine name ! " + name + " is not a COVID-19 vaccine of the list.");
    const jw::Row& r = p.rows[0];
    auto number = [](const jw::Value& v) { return v.isNull() ? 0 : v.asInt(); };
    if (number(r[2]) > 0 && number(r[3]) == 0)
        throw EntryMismatch(Field::Lot, "invalid lot_no ! Lot.No. " + e.lotNo + " is not a lot of the vaccine " + name + ".");
    if (number(r[4]) > 0 && number(r[5]) == 0)
        throw EntryMismatch(Field::Serial, "invalid serial_no ! Serial No. " + e.serialNo + " is not a vial of lot " +
                                               e.lotNo + " of the vaccine " + name + ".");
    // The plan fields come from the vaccine's change; any of the type's dose-2 rows will do.
    bool scheduleOk = e.planScheduleId.empty() && r[1].asText().empty();
    for (const std::string& id : jw::SplitString(r[1].asText(), ','))
        if (!id.empty() && id == e.planScheduleId) scheduleOk = true;
    if (r[0].asText() != e.planTypeId || !scheduleOk)
        throw EntryMismatch(Field::Plan, "invalid treatment plan ! The plan on the panel" +
                                             (e.planName.empty() ? std::string() : " (" + e.planName + ")") +
                                             " is not the plan of the vaccine " + name +
                                             ": choose the vaccine again.");
}

// Returns whether the visit had its vaccination row (kept as it is); `found` hears it as soon as
// it is known.
bool WriteBothRoads(const TVaccinationEntry& e, jw::ClientDataSet& v, jw::ClientDataSet& screen,
                    jw::ClientDataSet& statements, bool* found, bool foundMeansSavedElsewhere) {
    const std::string qvn = QuotedSQL(e.vn);
    // The visit's row stays locked until the commit: a second save of this visit (the program
    // started twice on it, another workstation) waits here and then finds this vaccination.
    const jw::Packet visit = GetDataSet("select vn, vstdate from ovst  where vn=" + qvn + " for update");
    if (visit.rows.empty() || visit.rows[0].size() < 2 || visit.rows[0][1].isNull())
        throw std::runtime_error(MissingVisitMessage(e.vn, !visit.rows.empty()));
    CheckEntryAgainstVaccine(e);

    auto bookAppointment = [&] {
        const std::string clinic =
            e.appointmentClinic
                ? *e.appointmentClinic
                : GetSQLData("select oapp_clinic from treatment_plan_type  where treatment_plan_type_id=" +
                             QuotedSQL(e.planTypeId))
                      .asText();
        SaveAppointment(e.vn, e.hn, clinic, e.startTime, e.endTime, e.staffCode, e.visitDate, e.nextDate);
    };
    auto writePlan = [&] {
        SaveTreatmentPlan(e.planTypeId, e.vn, e.hn, "N", e.staffCode, e.planName, e.staffCode, e.visitDate,
                          e.nextDate);
    };
    auto markLabel = [&] {
        // Taken over only from the visit the user agreed to, even when another workstation gave
        // the label away after the question; the lock holds it until the commit.
        if (!e.labelCode.empty()) MarkLabelUsedLocked(e.vn, e.labelCode, e.labelOwnerAccepted);
    };

    v.SetData(GetDataSet("select * from ovst_vaccine  where vn=" + qvn + " "));
    if (found) *found = !v.IsEmpty();
    if (!v.IsEmpty()) {
        // The visit has its vaccination already: the row stays as it is, and entries of the panel
        // that differ from it go unsaved only as the nurse agreed.
        v.First();
        const std::string storedVaccine = v.FieldByName("person_vaccine_id").AsString();
        const std::string storedVaccineName =
            storedVaccine.empty() || storedVaccine == e.vaccine.asText()
                ? e.vaccineName
                : GetSQLData("select vaccine_name from person_vaccine  where person_vaccine_id=" +
                             QuotedSQL(storedVaccine) + " ")
                      .asText();
        const std::vector<TStoredDifference> differences = DifferencesFromStored(e, v, storedVaccineName);
        if (differences != e.keptDifferences) throw StoredVaccinationDiffers(differences, foundMeansSavedElsewhere);
        v.Edit();
        bookAppointment();
        writePlan();
        markLabel();
        v.Cancel();
        return true;
    }
    v.Insert();
    v.FieldByName("ovst_vaccine_id").SetAsInteger(GetSerialNumber("ovst_vaccine_id"));
    v.FieldByName("vn").SetAsString(e.vn);
    v.FieldByName("person_vaccine_id").SetAsVariant(e.vaccine);
    v.FieldByName("staff").SetAsString(e.staffName);
    v.FieldByName("doctor_code").SetAsString(e.staffCode);
    v.FieldByName("vaccine_plan_no").SetAsInteger(e.dose);
    v.FieldByName("update_datetime").SetAsDateTime(jw::Now());
    if (e.dose != 2) {
        v.FieldByName("ovst_treatment_plan_id").SetAsString(e.planTypeId);
        v.FieldByName("ovst_treatment_plan_schedule_id").SetAsString(e.planScheduleId);
    }
    v.FieldByName("vaccine_lot_no").SetAsString(e.lotNo);
    v.FieldByName("serial_no").SetAsString(e.serialNo);
    v.FieldByName("expire_date").SetAsVariant(e.expireDate);
    v.FieldByName("vaccine_complete").SetAsString("Y");
    v.FieldByName("moph_update_status").SetAsString("Y");
    v.FieldByName("entry_datetime").SetAsDateTime(jw::Now());
    v.FieldByName("immunization_datetime").SetAsDateTime(jw::Now());

    if (e.writeScreening) WriteScreening(e, screen, statements);
    markLabel();
    bookAppointment();
    writePlan();
    v.Post();
    ResolveChangeLog(v, "select * from ovst_vaccine  where vn=" + qvn);
    v.Close();
    return false;
}

}  // namespace

void LoadScreeningStatements(jw::ClientDataSet& cds) {
    cds.Close();
    cds.SetFieldDefs({Def("ovst_vaccine_screen_id", jw::FieldType::Integer, 0, true),
                      Def("vn", jw::FieldType::String, 12), Def("vaccine_screen_id", jw::FieldType::Integer, 0),
                      Def("vaccine_screen_name", jw::FieldType::String, 200),
                      Def("doctor_code", jw::FieldType::String, 20)});
    cds.Open();
    for (const ScreeningStatement& s : kScreening) {
        cds.Append();
        cds.FieldByName("vaccine_screen_id").SetAsInteger(s.id);
        cds.FieldByName("vaccine_screen_name").SetAsString(s.name);
        cds.Post();
    }
    cds.MergeChangeLog();
    cds.First();
}

std::string MissingVisitMessage(const std::string& vn, bool hasRow) {
    if (!hasRow) return "invalid VN " + vn + " : the visit has no ovst row, nothing was saved !";
    return "invalid VN " + vn + " : the visit has no visit date (ovst.vstdate is empty), nothing was saved !";
}

std::string CheckVisitForSave(TVaccinationEntry& e) {
    const jw::Packet p = GetDataSet(
        "select o.vstdate, (select t.oapp_clinic from treatment_plan_type t  where t.treatment_plan_type_id=" +
        QuotedSQL(e.planTypeId) + " limit 1)as oapp_clinic, (select l.recipient_vn from vaccine_inventory_label l  "
        "where l.label_code=" + QuotedSQL(e.labelCode) + " limit 1)as recipient_vn from ovst o  where o.vn=" +
        QuotedSQL(e.vn) + " ");
    if (p.rows.empty() || p.rows[0].size() < 3 || p.rows[0][0].isNull())
        return MissingVisitMessage(e.vn, !p.rows.empty());
    e.appointmentClinic = p.rows[0][1].asText();
    // The label goes to the first row of its code, as MarkLabelUsed takes it.
    const std::string owner = p.rows[0][2].asText();
    e.labelOwnerElsewhere = e.labelCode.empty() || owner == e.vn ? "" : owner;
    return "";
}

TSaveResult WriteVaccination(const TVaccinationEntry& e, jw::ClientDataSet& insertCds, jw::ClientDataSet& screenCds,
                             jw::ClientDataSet& screeningStatements) {
    TSaveResult result;
    int run = 0;
    bool firstRunFoundRow = false;
    try {
        MainTransactionOptions o;
        o.key = SaveCommitKey(e.vn);
        const MainTransactionResult r = RunInMainTransaction(o, [&] {
            insertCds.Close();
            screenCds.Close();
            ++run;
            result.existingRow = WriteBothRoads(e, insertCds, screenCds, screeningStatements,
                                                run == 1 ? &firstRunFoundRow : nullptr, run > 1 && !firstRunFoundRow);
            // A run after a conflict that finds the row: the other workstation's save won.
            result.savedElsewhere = result.existingRow && !firstRunFoundRow;
        });
        result.runs = r.runs;
        result.commitAnswerLost = r.commitAnswerLost;
    } catch (...) {
        insertCds.Close();
        screenCds.Close();
        throw;
    }
    return result;
}

std::string SaveCommitKey(const std::string& vn) { return "vn:" + vn; }

StoredVaccinationDiffers::StoredVaccinationDiffers(std::vector<TStoredDifference> differences, bool savedElsewhere)
    : std::runtime_error("the visit's stored vaccination differs from the entries"),
      differences_(std::move(differences)),
      savedElsewhere_(savedElsewhere) {}

std::vector<TStoredDifference> DifferencesFromStored(const TVaccinationEntry& e, jw::ClientDataSet& stored,
                                                     const std::string& storedVaccineName) {
    auto text = [&](const char* field) { return stored.FieldByName(field).AsString(); };
    auto day = [](const jw::Value& v) {
        return v.isNull() ? std::string() : jw::Value(jw::DateOf(v.asDateTime())).asText();
    };
    std::vector<TStoredDifference> out;
    auto compare = [&](const char* entry, bool same, std::string storedText, std::string enteredText) {
        if (!same) out.push_back({entry, std::move(storedText), std::move(enteredText)});
    };
    const std::string staff = text("staff").empty() ? text("doctor_code") : text("staff");
    compare("เจ้าหน้าที่", text("doctor_code") == e.staffCode, staff, e.staffName);
    const std::string vaccine = text("person_vaccine_id");
    compare("Vaccine", vaccine == e.vaccine.asText(), storedVaccineName.empty() ? vaccine : storedVaccineName,
            e.vaccineName.empty() ? e.vaccine.asText() : e.vaccineName);
    compare("เข็มที่", text("vaccine_plan_no") == std::to_string(e.dose), text("vaccine_plan_no"), std::to_string(e.dose));
    compare("Lot.No.", text("vaccine_lot_no") == e.lotNo, text("vaccine_lot_no"), e.lotNo);
    compare("Serial No.", text("serial_no") == e.serialNo, text("serial_no"), e.serialNo);
    const std::string expiry = day(stored.FieldByName("expire_date").AsVariant());
    compare("วันหมดอายุ", expiry == day(e.expireDate), expiry, day(e.expireDate));
    return out;
}

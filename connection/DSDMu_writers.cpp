/*
 * Writes the rows a vaccination adds to a visit: the appointment, the label's recipient and the
 * treatment plan with its schedule rows. Each routine loads the matching rows through GetDataSet
 * into a ClientDataSet, edits the first row or inserts one, then calls Post and finally
 * ResolveChangeLog with the select text the rows came from. SaveTreatmentPlan fills two datasets
 * held by DSDM, one with the plan type's schedule and one with the new schedule rows, and resolves
 * the schedule before the plan row. MarkLabelUsedLocked writes its commit key before it takes the
 * row lock.
 */
#include "connection/DSDMu_writers.h"

#include <optional>
#include <stdexcept>

#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "platform/core/datetime.h"
#include "platform/core/strings.h"

namespace {

// Written into the note column of every appointment this file books or updates.
const char* const kAppointmentNote = "Jabwell นัดฉีดวัคซีน covid-19";

}  // namespace

void SaveAppointment(const std::string& vn, const std::string& hn, const std::string& clinic,
                     const std::string& startTime, const std::string& endTime,
                     const std::string& doctorCode, const jw::Value& visitDate,
                     const jw::Value& appointmentDate) {
    // An appointment needs its date: an empty date editor books nothing.
    if (appointmentDate.isNull()) return;
    const std::string date = FormatDateTimeEra("yyyy-mm-dd", appointmentDate.asDateTime());
    // The key is visit, formatted date and clinic, so saving again for the same triple updates
    // that row instead of adding a second one.
    const std::string s = "select * from oapp where vn=" + QuotedSQL(vn) + "  and nextdate=" + QuotedSQL(date) +
                          "  and clinic=" + QuotedSQL(clinic) + " ";
    jw::ClientDataSet cds(GetDataSet(s));
    if (cds.IsEmpty()) {
        cds.Insert();
        // Only a new row draws an id; an edited row keeps its oapp_id.
        cds.FieldByName("oapp_id").SetAsInteger(GetSerialNumber("oapp_id"));
    } else {
        cds.First();
        cds.Edit();
        cds.FieldByName("update_datetime").SetAsDateTime(jw::Now());
    }
    cds.FieldByName("vn").SetAsString(vn);
    cds.FieldByName("hn").SetAsString(hn);
    cds.FieldByName("vstdate").SetAsVariant(visitDate);
    cds.FieldByName("nextdate").SetAsVariant(appointmentDate);
    cds.FieldByName("nexttime").SetAsString(startTime);
    cds.FieldByName("nexttime_end").SetAsString(endTime);
    cds.FieldByName("clinic").SetAsString(clinic);
    cds.FieldByName("doctor").SetAsString(doctorCode);
    cds.FieldByName("note").SetAsString(kAppointmentNote);
    cds.FieldByName("spclty").SetAsString("15");
    cds.FieldByName("update_datetime").SetAsDateTime(jw::Now());
    cds.Post();
    // The same select text is passed on so that the posted change can be resolved against that
    // query.
    ResolveChangeLog(cds, s);
}

namespace {

// MarkLabelUsed, with the row locked and its owner checked when `acceptedOwner` is given.
void MarkLabel(const std::string& vn, const std::string& labelCode, const std::string* acceptedOwner) {
    const std::string label = QuotedSQL(labelCode);
    jw::ClientDataSet cds(GetDataSet("select * from vaccine_inventory_label where label_code=" + label + "  " +
                                     (acceptedOwner ? "for update" : "")));
    // A label code without a row writes nothing and raises nothing.
    if (cds.IsEmpty()) return;
    cds.First();
    if (acceptedOwner) {
        const std::string owner = cds.FieldByName("recipient_vn").AsString();
        // An empty owner, this visit or the accepted owner passes. For example, with the label
        // held by VN A, a save for VN B that accepts A goes through, while a label held by VN C
        // throws.
        if (!owner.empty() && owner != vn && owner != *acceptedOwner)
            throw std::runtime_error("Label_code " + labelCode + " has just been given to VN " + owner + " !");
    }
    cds.Edit();
    cds.FieldByName("recipient_vn").SetAsString(vn);
    cds.FieldByName("recipient_datetime").SetAsDateTime(jw::Now());
    cds.Post();
    ResolveChangeLog(cds, "select * from vaccine_inventory_label where label_code=" + label + " ");
}

}  // namespace

// With no owner check, this overwrites whatever recipient the label had.
void MarkLabelUsed(const std::string& vn, const std::string& labelCode) { MarkLabel(vn, labelCode, nullptr); }

void MarkLabelUsedLocked(const std::string& vn, const std::string& labelCode, const std::string& acceptedOwner) {
    // The label's own commit row: on a cluster, where the row lock binds one node only, two saves
    // giving the label away at once fail certification but one.
    WriteCommitKey("label:" + labelCode);
    // The commit key comes before the locked read, so concurrent saves of the same label conflict
    // on that row as well.
    MarkLabel(vn, labelCode, &acceptedOwner);
}

void SaveTreatmentPlan(const std::string& planTypeId, const std::string& vn, const std::string& hn,
                       const std::string& planFinish, const std::string& doctorCode,
                       const std::string& planName, const std::string& staff,
                       const jw::Value& startDate, const jw::Value& endDate) {
    // Requires DSDM to be set. Its two schedule datasets are reloaded for every new plan, so their
    // earlier contents are lost.
    TDSDM& dm = *DSDM;
    const std::string qvn = QuotedSQL(vn);
    jw::ClientDataSet cds(GetDataSet("select * from ovst_treatment_plan where vn=" + qvn + "   "));
    // For an existing plan only the header columns below are renewed; its schedule rows are left
    // untouched.
    if (!cds.IsEmpty()) {
        cds.First();
        cds.Edit();
    } else {
        cds.Insert();
        const std::string plan = std::to_string(GetSerialNumber("ovst_treatment_plan_id"));
        cds.FieldByName("ovst_treatment_plan_id").SetAsString(plan);
        cds.FieldByName("treatment_plan_type_id").SetAsString(planTypeId);

        jw::ClientDataSet& types = dm.treatment_plan_type_schedule_cds;
        types.SetData(GetDataSet("select * from treatment_plan_type_schedule  where treatment_plan_type_id=" +
                                 QuotedSQL(planTypeId) + " "));
        // The plan id was drawn just now, so it has no schedule rows to look for: the rows are
        // added to an empty dataset of the table (one read of its columns) and written together.
        jw::ClientDataSet& sched = dm.ovst_treatment_plan_schedule_cds;
        // When the plan type has no schedule rows, sched is not reloaded, the loop does not run
        // and nothing is resolved for it.
        if (!types.IsEmpty()) sched.SetData(GetDataSet("select * from ovst_treatment_plan_schedule limit 0"));
        std::optional<std::string> appointment;   // the visit's first oapp_id, read once
        // The schedule rows' ids in one draw: consecutive, in the plan's order.
        std::int64_t scheduleId =
            types.IsEmpty() ? 0 : GetSerialNumbers("ovst_treatment_plan_schedule_id", int(types.RecordCount()));
        for (types.First(); !types.Eof(); types.Next()) {
            // Number 1 is the dose given now. Any other number is treated as the later dose and
            // gets the end date, status "B" and number "2".
            const bool first = types.FieldByName("treatment_number").AsInteger() == 1;
            sched.Append();
            sched.FieldByName("ovst_treatment_plan_schedule_id").SetAsInteger(scheduleId++);
            sched.FieldByName("ovst_treatment_plan_id").SetAsString(plan);
            sched.FieldByName("schedule_date").SetAsVariant(first ? startDate : endDate);
            if (first) sched.FieldByName("visit_date").SetAsVariant(startDate);
            sched.FieldByName("schedule_status").SetAsString(first ? "C" : "B");
            sched.FieldByName("schedule_description").SetAsString(types.FieldByName("treatment_description").AsString());
            sched.FieldByName("treatment_plan_type_schedule_id")
                .SetAsString(types.FieldByName("treatment_plan_type_schedule_id").AsString());
            sched.FieldByName("treatment_number").SetAsString(first ? "1" : "2");
            if (!first) {
                // Read at most once; the same oapp_id is used for every later-dose row of this
                // plan.
                if (!appointment) appointment = GetSQLData("select oapp_id from oapp  where vn=" + qvn + " ").asText();
                sched.FieldByName("oapp_id").SetAsString(*appointment);
            }
            sched.FieldByName("vn").SetAsString(vn);
            sched.Post();
        }
        // The schedule rows are resolved before the plan row is posted and resolved below.
        if (!types.IsEmpty())
            ResolveChangeLog(sched, "select * from ovst_treatment_plan_schedule  where vn=" + qvn +
                                        " and ovst_treatment_plan_id=" + QuotedSQL(plan));
    }
    cds.FieldByName("vn").SetAsString(vn);
    cds.FieldByName("hn").SetAsString(hn);
    cds.FieldByName("plan_finish").SetAsString(planFinish);
    cds.FieldByName("plan_start_date").SetAsVariant(startDate);
    cds.FieldByName("plan_end_date").SetAsVariant(endDate);
    cds.FieldByName("plan_note").SetAsString("");
    cds.FieldByName("doctor_code").SetAsString(doctorCode);
    cds.FieldByName("ovst_treatment_plan_name").SetAsString(planName);
    cds.FieldByName("staff").SetAsString(staff);
    cds.Post();
    ResolveChangeLog(cds, "select * from ovst_treatment_plan where vn=" + qvn + " ");
}

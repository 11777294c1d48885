#pragma once
// The records a vaccination adds to a visit besides the vaccination row: the next appointment
// (oapp), the use of a vaccine label (vaccine_inventory_label) and the visit's treatment plan with
// its schedule rows (ovst_treatment_plan, ovst_treatment_plan_schedule).
//
// Each routine loads the current rows through GetDataSet into a client dataset, edits the first
// row or inserts one, and resolves the change log with UpdateDelta. New rows take their ids from
// GetSerialNumber. They run inside the caller's transaction and commit nothing themselves; a row
// that UpdateDelta could not write raises ChangeLogError, so the caller can roll everything back.
#include <string>
#include <string_view>

#include "connection/DSDMu.h"
#include "platform/core/value.h"
#include "platform/data/clientdataset.h"

// Books the visit's appointment, found by visit, date and clinic: updates the first such row or
// inserts one with a new "oapp_id". Dates are a DateTime or Null; without an appointment date
// nothing is booked and nothing is sent.
void SaveAppointment(const std::string& vn, const std::string& hn, const std::string& clinic,
                     const std::string& startTime, const std::string& endTime,
                     const std::string& doctorCode, const jw::Value& visitDate,
                     const jw::Value& appointmentDate);

// Records that the label went to this visit (the first row of that label code); a label code
// without a row writes nothing.
void MarkLabelUsed(const std::string& vn, const std::string& labelCode);
// The same inside the caller's transaction: the label's jabwell_commit row is written first
// (WriteCommitKey "label:<code>"), then the label's row is read with a lock held until the commit, and a label given meanwhile to a visit other than `vn` and
// `acceptedOwner` raises "Label_code <code> has just been given to VN <vn> !" instead.
void MarkLabelUsedLocked(const std::string& vn, const std::string& labelCode, const std::string& acceptedOwner);

// Writes the visit's plan: an existing plan row gets its header columns renewed; a new one is
// inserted with a new id and one schedule row per schedule row of the plan type (number 1 done on
// the start date, every other one booked for the end date). The schedule rows of a new plan are
// not looked for (its id was just drawn) and are written before the plan row. Dates are a
// DateTime or Null.
void SaveTreatmentPlan(const std::string& planTypeId, const std::string& vn, const std::string& hn,
                       const std::string& planFinish, const std::string& doctorCode,
                       const std::string& planName, const std::string& staff,
                       const jw::Value& startDate, const jw::Value& endDate);


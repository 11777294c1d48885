#pragma once
// The writing half of the entry panel's save, free of windows (library jw_entry_core): what the
// panel holds at the press, the checks before anything is written, and the routine that writes it
// in one transaction on the main session.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/value.h"
#include "platform/data/clientdataset.h"

// One entry of the panel that differs from the visit's stored vaccination.
struct TStoredDifference {
    std::string entry;     // the entry's caption on the panel ("Lot.No.", ...)
    std::string stored;    // as the nurse reads it
    std::string entered;
    bool operator==(const TStoredDifference&) const = default;
};

struct TVaccinationEntry {
    std::string vn;
    std::string hn;
    jw::Value visitDate;          // DateTime or Null
    std::string staffName;        // as the staff combo shows it
    std::string staffCode;        // the staff combo's key
    jw::Value vaccine;            // person_vaccine_id
    std::string vaccineName;      // as the vaccine combo shows it (for messages)
    std::int64_t dose = 1;
    std::string lotNo;
    std::string serialNo;         // as typed or chosen
    jw::Value expireDate;         // DateTime or Null
    std::string labelCode;        // "" = no label
    std::string labelOwnerElsewhere;  // the other visit holding the label (CheckVisitForSave)
    std::string labelOwnerAccepted;   // the other visit the user agreed to take the label from
    jw::Value nextDate;           // DateTime or Null
    std::string startTime;        // the time editors' texts
    std::string endTime;
    std::string planTypeId;       // ftreatment_plan_type_id
    std::string planScheduleId;   // ftreatment_plan_type_schedule_id
    std::string planName;
    bool writeScreening = true;
    // The plan type's oapp_clinic (the appointment's clinic), once CheckVisitForSave has read it;
    // WriteVaccination reads it itself when it is not set.
    std::optional<std::string> appointmentClinic;
    // A visit that has its vaccination keeps it as it is: the entries that differ from it, as the
    // nurse agreed to leave them unsaved (StoredVaccinationDiffers). The save goes on only when
    // the stored row differs from the entries exactly so.
    std::vector<TStoredDifference> keptDifferences;
};

// The lot, the serial number or the treatment plan of the entry is not one of the vaccine's (the
// panel could not reload them after the vaccine changed, or the stock changed meanwhile). Nothing
// was written.
class EntryMismatch : public std::runtime_error {
public:
    enum class Field { Vaccine, Lot, Serial, Plan };
    EntryMismatch(Field field, const std::string& message) : std::runtime_error(message), field_(field) {}
    Field field() const { return field_; }

private:
    Field field_;
};

// The visit has its vaccination, and entries of the panel differ from it that the nurse has not
// agreed to leave unsaved. Nothing was written.
class StoredVaccinationDiffers : public std::runtime_error {
public:
    StoredVaccinationDiffers(std::vector<TStoredDifference> differences, bool savedElsewhere);
    const std::vector<TStoredDifference>& differences() const { return differences_; }
    // Stored by another save while this one ran (found when it ran again after a conflict).
    bool savedElsewhere() const { return savedElsewhere_; }

private:
    std::vector<TStoredDifference> differences_;
    bool savedElsewhere_;
};

// The entries of the panel that differ from a stored vaccination row (fields of ovst_vaccine), in
// the panel's order: staff, vaccine, dose, lot, serial number, expiry date. `storedVaccineName`
// names the stored vaccine.
std::vector<TStoredDifference> DifferencesFromStored(const TVaccinationEntry& e, jw::ClientDataSet& stored,
                                                     const std::string& storedVaccineName);

// The check of the visit before anything is written, in one statement: "" when the VN has its
// ovst row with a visit date, else the message that refuses the save. Fills the entry's
// appointmentClinic and labelOwnerElsewhere (the VN the label's first row was given to when that
// is another visit) from the same statement.
std::string CheckVisitForSave(TVaccinationEntry& e);

// The message refusing the save of a visit without its ovst row (`hasRow` false) or whose
// vstdate is NULL.
std::string MissingVisitMessage(const std::string& vn, bool hasRow);

// What WriteVaccination did.
struct TSaveResult {
    bool existingRow = false;       // the visit had its vaccination row: it was kept as it is
    bool savedElsewhere = false;    // that row was stored by another save while this one ran (found
                                    // when this one ran again after a conflict)
    bool commitAnswerLost = false;  // stored; the COMMIT's answer was lost and the server said so after
    int runs = 1;                   // runs of the transaction (more than one after conflicts)
};

// Writes the visit's vaccination in one transaction on DSDM->DSDBConnection, under the one policy of
// RunInMainTransaction (DSDMu.h) with the visit's commit key SaveCommitKey(vn), written first: two
// saves of one visit run one after the other on one server, and on a cluster one of them fails
// certification. A save the server rolled back for a conflict runs again from its start (up to
// three runs), reading again whether the visit has its vaccination. A visit without its
// vaccination row gets the row, the missing screening rows (when asked), the label use, the
// appointment and the plan; a visit with the row keeps it and gets the appointment, the plan and
// the label renewed, after the entries that differ from that row were agreed to (`keptDifferences`;
// StoredVaccinationDiffers otherwise). The visit's ovst row is locked first, then the vaccine's
// rows that the lot, the serial number and the plan are checked against (EntryMismatch when one is
// not the vaccine's); a visit deleted meanwhile (or left
// without a visit date), or a label given meanwhile to a visit other than `labelOwnerAccepted`,
// refuses the save. Any error, a row UpdateDelta could not write included, rolls the whole
// transaction back and is raised again; CommitOutcomeUnknown when the COMMIT's answer was lost and
// the server could not be asked whether it stored it. `insertCds` ends holding nothing;
// `screenCds` is scratch.
TSaveResult WriteVaccination(const TVaccinationEntry& e, jw::ClientDataSet& insertCds, jw::ClientDataSet& screenCds,
                             jw::ClientDataSet& screeningStatements);
// The jabwell_commit key of a visit's save ("vn:<vn>"; the resync of the visit uses it too).
std::string SaveCommitKey(const std::string& vn);

// The eleven screening statements (vaccine_screen_id, vaccine_screen_name) in a dataset with the
// fields of ovst_vaccine_screen.
void LoadScreeningStatements(jw::ClientDataSet& cds);

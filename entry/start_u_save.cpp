// The save of the entry panel, the window's side: the checks of the editors, the entry taken from
// them, the questions, then the writer of start_u_save.h and the close.
#include <stdexcept>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "connection/DSDMu.h"
#include "entry/start_u.h"
#include "entry/start_u_save.h"
#include "platform/core/messages.h"
#include "platform/ui/editors.h"
#include "reports/ReportPrintU.h"

namespace {

const char* const kNothingSaved = "Nothing was saved: the entries are kept, you can save again.";

std::string ToStd(const QString& s) { return s.toStdString(); }

// The save's COMMIT was sent, its answer lost, and the server could not be asked afterwards.
std::string CommitUnknownMessage(const std::string& vn, const std::string& why) {
    return "The connection to the server was lost while the vaccination of VN " + vn +
           " was being saved, and the server cannot be reached to tell whether it was stored.\r"
           "The entries are kept. When the server answers again, look at the vaccination history of VN " + vn +
           ": if the vaccination is there it was saved; if not, save again (saving again never stores it twice).\r" +
           why;
}

// Another workstation saved the visit while this save ran; this one took the road of a visit that
// has its vaccination.
std::string SavedElsewhereMessage(const std::string& vn) {
    return "Another workstation saved the vaccination of VN " + vn +
           " while this save ran: its vaccination row is kept as that workstation stored it; the appointment, "
           "the treatment plan and the label were saved from this window.";
}

// The question before a save of a visit that has its vaccination: which entries will not be
// stored. Yes keeps the stored vaccination and saves the rest.
std::string KeptDifferencesQuestion(const std::string& vn, const StoredVaccinationDiffers& d) {
    std::string q = d.savedElsewhere() ? "Another workstation saved the vaccination of VN " + vn + " while this save ran."
                                       : "VN " + vn + " already has its vaccination.";
    q += "\rIt is kept as it is stored: these entries differ from it and will not be changed:";
    for (const TStoredDifference& x : d.differences())
        q += "\r  " + x.entry + ": " + (x.entered.empty() ? "(empty)" : x.entered) + "  (stored: " +
             (x.stored.empty() ? "(empty)" : x.stored) + ")";
    q += "\rSave the appointment, the treatment plan and the label, and keep the stored vaccination ?";
    return q;
}

}  // namespace

// One save at a time: the button stays disabled while a save runs, and for good once the save
// has closed the window.
class Tstart_f::SaveRun {
public:
    explicit SaveRun(Tstart_f* f) : f_(f) {
        f_->saving_ = true;
        f_->cxButton1->setEnabled(false);
    }
    ~SaveRun() {
        if (finished_) return;
        f_->saving_ = false;
        f_->cxButton1->setEnabled(true);
    }
    void finish() { finished_ = true; }

private:
    Tstart_f* f_;
    bool finished_ = false;
};

bool Tstart_f::checkEntries() {
    struct Check {
        bool fails;
        const char* message;
        QWidget* focus;
    };
    const QString days = treatment_day_number_txt->text();
    const Check checks[] = {
        {doctor_lookup->displayText().isEmpty(), "invalid doctor !", doctor_lookup},
        {vaccine_lookup->displayText().isEmpty(), "invalid vaccine name !", vaccine_lookup},
        {lot_no->displayText().isEmpty(), "invalid lot_no !", lot_no},
        {serial_no->displayText().isEmpty(), "invalid serial_no !", serial_no},
        {vaccine_plan_no->value() == 1 && (days == "..." || days.isEmpty()), "invalid นัดอีก .... !",
         nextdate_new_txt},
    };
    for (const Check& c : checks) {
        if (!c.fails) continue;
        jw::ShowMessage(c.message);
        c.focus->setFocus();
        return false;
    }
    return true;
}

void Tstart_f::cxButton1Click() {
    if (saving_) return;
    // The start-up could not connect: the editors hold nothing to check, and nothing can be written.
    if (!connected_) {
        jw::ShowError("There is no connection to the database server: nothing was saved.");
        return;
    }
    SaveRun run(this);
    if (!checkEntries()) return;

    TVaccinationEntry e;
    e.vn = CurrentVN;
    e.hn = CurrentHN;
    e.visitDate = jw::Value(CurrentVisitDate);
    e.staffName = ToStd(doctor_lookup->displayText());
    e.staffCode = doctor_lookup->editValue().asText();
    e.vaccine = vaccine_lookup->editValue();
    e.vaccineName = ToStd(vaccine_lookup->displayText());
    e.dose = vaccine_plan_no->value();
    e.lotNo = lot_no->editValue().asText();
    e.serialNo = ToStd(serial_no->displayText());
    e.expireDate = expire_date->value();
    e.labelCode = ToStd(vaccine_inventory_label_x->displayText());
    e.nextDate = nextdate_new_txt->value();
    e.startTime = ToStd(next_time->text());
    e.endTime = ToStd(next_time_end->text());
    e.planTypeId = ftreatment_plan_type_id;
    e.planScheduleId = ftreatment_plan_type_schedule_id;
    e.planName = ToStd(treatment_plan_type_name->text());
    e.writeScreening = ovst_vaccine_screen_check->isChecked();

    // A connection lost while the window waited is opened again before anything is read: nothing
    // of the save has run yet, and without it no press could ever save.
    try {
        const std::string missing = WithMainSessionReopened([&] { return CheckVisitForSave(e); });
        if (!missing.empty()) {
            jw::ShowMessage(missing);
            return;
        }
    } catch (const std::exception& ex) {
        jw::ShowError(std::string(ex.what()) + "\r" + kNothingSaved);
        return;
    }
    const std::string& owner = e.labelOwnerElsewhere;
    if (!owner.empty() && !jw::AskYesNo("Label_code " + e.labelCode + " is already used by VN " + owner +
                                        " !\rGive it to VN " + e.vn + " instead ?")) {
        vaccine_inventory_label_x->setFocus();
        return;
    }
    e.labelOwnerAccepted = owner;

    TSaveResult saved;
    // A visit with its vaccination: the nurse is asked about the entries that will not be stored,
    // and asked again when the stored row changed meanwhile (nothing is written in between).
    for (int asked = 0;; ++asked) {
        try {
            saved = WriteVaccination(e, ovst_vaccine_insert_cds, ovst_vaccine_screen_cds, ovst_vaccine_screen_temp_cds);
            break;
        } catch (const StoredVaccinationDiffers& ex) {
            if (asked >= 3) {
                jw::ShowError("The stored vaccination of VN " + e.vn + " keeps changing while it is saved.\r" +
                              kNothingSaved);
                return;
            }
            if (!jw::AskYesNo(KeptDifferencesQuestion(e.vn, ex))) return;
            e.keptDifferences = ex.differences();
        } catch (const EntryMismatch& ex) {
            jw::ShowMessage(std::string(ex.what()) + "\r" + kNothingSaved);
            // A plan that is not the vaccine's comes right by choosing the vaccine again.
            using Field = EntryMismatch::Field;
            QWidget* focus = vaccine_lookup;
            if (ex.field() == Field::Lot) focus = lot_no;
            if (ex.field() == Field::Serial) focus = serial_no;
            focus->setFocus();
            return;
        } catch (const CommitOutcomeUnknown& ex) {
            jw::ShowError(CommitUnknownMessage(e.vn, ex.what()));
            return;
        } catch (const std::exception& ex) {
            jw::ShowError(std::string(ex.what()) + "\r" + kNothingSaved);
            return;
        }
    }
    if (saved.savedElsewhere) jw::ShowMessage(SavedElsewhereMessage(e.vn));

    // Committed: whatever fails from here on, the vaccination is stored.
    if (print_form_appointment->isChecked()) {
        try {
            // The stored row, for the appointment card.
            ovst_vaccine_insert_cds.SetData(GetDataSet("select * from ovst_vaccine  where vn=" + QuotedSQL(e.vn) + " "));
        } catch (const std::exception& ex) {
            const std::string why = IsLostMainConnection(ex) ? std::string("the connection to the server was lost after it")
                                                             : std::string("then: ") + ex.what();
            jw::ShowMessage("The vaccination of VN " + e.vn + " was saved; " + why +
                            ".\rThe window can be closed (saving again changes nothing of it).");
            return;
        }
        // The appointment card of the stored row. The save is committed: a failing print is shown
        // and neither undoes nor repeats it.
        try {
            if (ovst_vaccine_insert_cds.RecordCount() > 0) {
                ovst_vaccine_insert_cds.First();
                const std::string pv = ovst_vaccine_insert_cds.FieldByName("person_vaccine_id").AsString();
                const std::string report =
                    GetSQLData("select report_name from person_vaccine  where person_vaccine_id=" + QuotedSQL(pv) + " ")
                        .asText();
                if (!report.empty())
                    PrintReportWithParamOrRaise(report, ovst_vaccine_insert_cds.FieldByName("ovst_vaccine_id").AsString());
            }
        } catch (const std::exception& ex) {
            jw::ShowError("The vaccination of VN " + e.vn + " was saved; its appointment card could not be printed:\r" +
                          ex.what());
        }
    }
    run.finish();
    close();
}

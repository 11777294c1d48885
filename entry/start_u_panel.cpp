// The entry panel's change handlers: a vaccine brings its plan, next date, clinic and lots; a lot
// its expiry date and serial numbers; a serial number its labels and the label of this visit. A
// double click on a history row shows the panel filled from that row.
#include <QGroupBox>
#include <QLabel>

#include "connection/DSDMu.h"
#include "entry/start_u.h"
#include "entry/start_u_save.h"
#include "platform/core/strings.h"
#include "platform/ui/datasource.h"
#include "platform/ui/editors.h"

namespace {

std::string Text(const jw::Value& v) { return v.asText(); }
QString QText(const jw::Value& v) { return QString::fromStdString(v.asText()); }

// Runs a handler's reads (once more on a new connection when the server dropped the main session);
// when they fail, `forget` empties what the handler fills before the error goes on to be shown.
template <class Forget, class Body>
void ForgettingOnFailure(Forget forget, Body body) {
    try {
        WithMainSessionReopened(body);
    } catch (...) {
        forget();
        throw;
    }
}

}  // namespace

// A handler that fails (the server cannot be reached) empties what it fills, so that nothing of
// the previous choice stays on show under the new one; emptying a list empties the choices that
// hang on it through their own handlers, without a statement.
void Tstart_f::forgetVaccineLookups() {
    ftreatment_plan_type_id.clear();
    ftreatment_plan_type_schedule_id.clear();
    treatment_plan_type_name->setText("");
    treatment_day_number_txt->setText("");
    nextdate_new_txt->clear();
    clinic_select->setEditValue(jw::Value());
    vaccine_inventory_lot_cds.Close();
    vaccine_inventory_lot_ds->notifyChanged();
}

void Tstart_f::forgetLotLookups() {
    expire_date->clear();
    vaccine_inventory_lot_serial_cds.Close();
    vaccine_inventory_lot_serial_ds->notifyChanged();
}

void Tstart_f::forgetSerialLookups() {
    vaccine_inventory_label_cds.Close();
    vaccine_inventory_label_ds->notifyChanged();
}

// Each handler's reads run once more on a new connection when the server dropped the main
// session: a choice half applied would keep the plan or the lists of the previous one. When they
// fail all the same, the handler empties what it fills (and runs again when the same choice is
// picked again, start_u.cpp).
void Tstart_f::vaccine_lookupPropertiesChange() {
    ForgettingOnFailure([this] { forgetVaccineLookups(); }, [this] {
        const std::string id = QuotedSQL(vaccine_lookup->editValue().asText());
        const std::string vn = QuotedSQL(CurrentVN);
        ftreatment_plan_type_id =
            Text(GetSQLData("select treatment_plan_type_id from person_vaccine  where export_vaccine_code=\"C19\" and "
                            "person_vaccine_id =" + id + " "));
        const std::string type = QuotedSQL(ftreatment_plan_type_id);
        ftreatment_plan_type_schedule_id =
            Text(GetSQLData("select treatment_plan_type_schedule_id from  treatment_plan_type_schedule where "
                            "treatment_plan_type_id=" + type + " and treatment_number=2 "));
        treatment_plan_type_name->setText(QText(GetSQLData(
            "select treatment_plan_type_name from treatment_plan_type  where treatment_plan_type_id=" + type + " ")));
        treatment_day_number_txt->setText(QText(GetSQLData("select treatment_day_number from  treatment_plan_type_schedule "
                                                           "where treatment_plan_type_id=" + type + " and treatment_number=2 ")));
        const QString days = treatment_day_number_txt->text();
        if (days != "..." && !days.isEmpty()) {
            // The day count comes from an integer column; written back as a number it cannot carry SQL.
            const std::string n = jw::IntToStr(jw::StrToInt(days.toStdString()));
            // A visit without an ovst row, or without a date, has no next date either.
            const jw::Value next =
                GetSQLData("select (vstdate + INTERVAL " + n + " DAY)as nextdate_new from ovst  where vn=" + vn + " ");
            nextdate_new_txt->setValue(next.isNull() ? next : jw::Value(next.asDateTime()));
            clinic_select->setEditValue(
                Text(GetSQLData("select oapp_clinic from treatment_plan_type  where treatment_plan_type_id=" + type + " ")));
        }
        vaccine_inventory_lot_ds->load(
            GetDataSet("select * from vaccine_inventory_lot  where person_vaccine_id=" + id + "  group by vaccine_lot_no"));
    });
}

void Tstart_f::lot_noPropertiesChange() {
    // No lot (none chosen, or the one held is not a lot of this vaccine): no expiry date and no
    // serial numbers either, so those of another lot cannot stay on show. No server is needed.
    if (lot_no->editValue().asText().empty()) {
        forgetLotLookups();
        return;
    }
    ForgettingOnFailure([this] { forgetLotLookups(); }, [this] {
        const std::string lot = QuotedSQL(lot_no->editValue().asText());
        if (GetSQLData("select count(*)as cc from vaccine_inventory_lot  where vaccine_lot_no=" + lot + " ").asInt() == 0)
            return;
        // A lot without a known expiry leaves the date empty rather than stopping here.
        const jw::Value expiry =
            GetSQLData("select vaccine_expire_date from vaccine_inventory_lot  where vaccine_lot_no=" + lot + " ");
        expire_date->setValue(expiry.isNull() ? expiry : jw::Value(expiry.asDateTime()));
        vaccine_inventory_lot_serial_ds->load(
            GetDataSet("select vaccine_serial_no from vaccine_inventory_lot  where vaccine_lot_no=" + lot));
    });
}

void Tstart_f::serial_noPropertiesChange() {
    // No serial number: no labels, and the label of another serial number is not shown.
    if (serial_no->displayText().isEmpty()) {
        forgetSerialLookups();
        return;
    }
    ForgettingOnFailure([this] { forgetSerialLookups(); }, [this] {
        const std::string lot = QuotedSQL(lot_no->editValue().asText());
        const std::string serial = QuotedSQL(serial_no->displayText().toStdString());
        const std::string vn = QuotedSQL(CurrentVN);
        const std::string lotid = QuotedSQL(Text(GetSQLData(
            "select vaccine_inventory_lot_id from vaccine_inventory_lot  where vaccine_lot_no=" + lot +
            " and vaccine_serial_no=" + serial + "  ")));
        vaccine_inventory_label_ds->load(
            GetDataSet("select * from vaccine_inventory_label  where vaccine_inventory_lot_id=" + lotid + " "));
        if (vaccine_inventory_label_cds.IsEmpty()) return;
        const std::string ofVisit = "  where vaccine_inventory_lot_id=" + lotid + " and recipient_vn=" + vn + " ";
        if (GetSQLData("select count(*)as cc from vaccine_inventory_label" + ofVisit).asInt() > 0)
            vaccine_inventory_label_x->setEditValue(GetSQLData("select label_code from vaccine_inventory_label" + ofVisit));
    });
}

void Tstart_f::cxGrid1DBTableView1CellDblClick() {
    WithMainSessionReopened([this] {
        jw::ClientDataSet& h = ovst_vaccine_show_cds;
        if (!h.Active() || h.IsEmpty()) return;
        cxGroupBox1->setVisible(true);
        doctor_lookup->setEditValue(h.FieldByName("doctor_code").AsString());
        vaccine_lookup->setEditValue(h.FieldByName("person_vaccine_id").AsString());
        lot_no->setEditValue(h.FieldByName("vaccine_lot_no").AsString());
        // An empty expiry date stays empty rather than becoming the platform's day zero.
        expire_date->setValue(h.FieldByName("expire_date").AsVariant());
        serial_no->setEditValue(h.FieldByName("serial_no").AsString());
    });
}

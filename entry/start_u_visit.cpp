// The visit load: status bar, program version row, the visit's HN and date, the lookup lists and
// the patient's COVID-19 vaccination history.
#include <QGroupBox>
#include <QTimer>

#include <exception>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/MiscUtil.h"
#include "entry/start_u.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "platform/ui/datasource.h"
#include "platform/ui/status_bar.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The highest program version that has run against this database.
void StoreProgramVersion() {
    const std::string name = "application_jabwell";
    const std::string version = std::to_string(ProgramVersion);
    if (GetSysVar(name).empty()) SetSysVar(name, version);
    // A stored value that is not a whole number was not written by us: it stays as it is.
    std::int64_t stored = 0;
    if (!jw::TryStrToInt(GetSysVar(name), stored)) return;
    if (ProgramVersion >= stored) SetSysVar(name, version);
}

}  // namespace

void Tstart_f::Timer1Timer() {
    Timer1->stop();
    StatusBar1->setPanelText(1, q(host_value + "/" + db_value));
    StatusBar1->setPanelText(5, q(LocalHostName + " | " + LocalIPAddress));
    // The configuration load follows this handler and never runs inside it: it is started when the
    // handler returns (after an error, the guard around the handler starts it once the error was shown).
    struct StartConfiguration {
        QTimer* timer;
        ~StartConfiguration() {
            if (std::uncaught_exceptions() == 0) timer->start();
        }
    } startConfiguration{Timer_start};

    StoreProgramVersion();

    const std::string vn = QuotedSQL(CurrentVN);
    CurrentHN = GetSQLData("select hn from ovst  where vn =" + vn + " ").asText();
    if (!CurrentHN.empty()) {
        // A visit without its date loads all the same (the lists, the history); the save refuses it.
        const jw::Value date = GetSQLData("select vstdate from ovst  where vn =" + vn + " ");
        if (!date.isNull()) CurrentVisitDate = date.asDateTime();
    }
    const std::string hn = QuotedSQL(CurrentHN);
    StatusBar1->setPanelText(
        7, q(CurrentHN + " : " +
             GetSQLData("select concat(pname,fname,\" \",lname)as cc from patient where hn=" + hn + " ").asText()));

    if (LoginName.empty()) {
        jw::ShowMessage("ไม่พบ user ที่ใช้งาน Kalvex !");
        return;
    }
    doctor_ds->load(GetDataSet("select * from doctor"));
    person_vaccine_ds->load(GetDataSet("select * from person_vaccine    where export_vaccine_code=\"C19\""));
    clinic_ds->load(GetDataSet("select * from clinic where active_status=\"Y\" "));
    ovst_vaccine_show_ds->load(GetDataSet(
        "select p.hn,  concat(p.pname,p.fname,\" \",p.lname)as ptname,  o.vn,pv.vaccine_manufacturer,"
        "ov.vaccine_lot_no,ov.vaccine_plan_no,ov.*,o.vstdate  from patient p  left outer join ovst o on o.hn=p.hn  "
        "left outer join ovst_vaccine ov on ov.vn=o.vn  left outer join person_vaccine pv on "
        "pv.person_vaccine_id=ov.person_vaccine_id  where p.hn=" + hn + "  and ov.person_vaccine_id   in(select "
        "person_vaccine_id from person_vaccine  where export_vaccine_code=\"C19\")"));
    if (ovst_vaccine_show_cds.RecordCount() > 0) cxGroupBox1->setVisible(false);
}

// The resync's visit-level steps: last visit and FBS history of the patient, the visit header with
// its service sequence row and the citizen id repair, diagnosis slots, visit history,
// demographics, visit counts, payer region flags and payment status.
#include <stdexcept>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/MiscUtil.h"
#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "resync/DataResyncVNU.h"
#include "resync/DataResyncVNU_internal.h"

using namespace resync_detail;

// ---- last visit and FBS history ------------------------------------------------------------------

void TVNResync::UpdatePatientLastVisit(const std::string& hn, std::optional<jw::DateTime> lastDate) {
    // No date, or no patient row, leaves the patient untouched.
    if (!lastDate) return;
    jw::ClientDataSet patient;
    const std::string select = "select * from patient where hn = " + Q(hn);
    Load(patient, select);
    if (patient.IsEmpty()) return;
    patient.Edit();
    patient.FieldByName("last_visit").SetAsDateTime(*lastDate);
    Store(patient, select);
}

void TVNResync::UpdateFbsHistory(const std::string& hn, const std::string& vn) {
    // Runs only when a DM clinic code is set and the patient is a member of that clinic.
    if (jw::Trim(DMClinicCode).empty()) return;
    if (SQLInt("select count(*) as cc from clinicmember where hn=" + Q(hn) + " and clinic=" + Q(DMClinicCode) + " ") <= 0)
        return;
    const std::string select = "select * from fbshistory where vn=" + Q(vn);
    Load(rxcds4, select);
    rxcds4.Edit();
    Set(rxcds4, "vn", vn);
    Set(rxcds4, "hn", hn);
    const jw::DateTime vstdate = rxcds.FieldByName("vstdate").AsDateTime();
    // k = 1 is the visit's month and k = 2 to 6 the five before it, wrapping into the previous
    // year. Example: a visit in month 02 gives 02 and 01 of its year, then 12, 11, 10 and 09 of
    // the year before.
    int m = int(jw::StrToInt(FormatDateTimeEra("mm", vstdate)));
    int y = int(jw::StrToInt(FormatDateTimeEra("eeee", vstdate)));
    for (int k = 1; k <= 6; ++k) {
        if (k > 1 && --m == 0) {
            m = 12;
            --y;
        }
        const jw::DateTime d = ParseThaiShortDate("01/" + PadLeftZero(std::to_string(m), 2) + "/" + std::to_string(y));
        // The month's visits are matched by vn starting with this formatted year and month.
        const std::string prefix = FormatDateTimeEra("eemm", d);
        jw::Field f = rxcds4.FieldByName("fbs" + std::to_string(k) + "mo");
        if (!Guarded([&] {
                // fbs1mo to fbs6mo take the mean of that month's positive fbs values; a query that
                // fails or a value that does not convert stores 0.
                f.SetAsFloat(GetSQLData("select sum(fbs)/count(vn) as cc  from opdscreen where hn=" + Q(hn) +
                                        "  and vn like " + LikePrefix(prefix) + " and fbs>0 ")
                                 .asFloat());
            }))
            f.SetAsFloat(0);
    }
    Store(rxcds4, select);
    rxcds4.Close();
}

// ---- visit header --------------------------------------------------------------------------------

namespace {

// The first column of the rows as a comma list, as the list columns of vn_stat hold it: integers
// as they are, texts in single quotes without quote characters; "" without rows.
std::string ListColumnText(const jw::Packet& p) {
    // Example: texts A'1 and B give 'A1','B'; integer rows 3 and a blank give 3,-1.
    if (p.fields.empty()) return "";
    const bool numeric = p.fields[0].type == jw::FieldType::SmallInt || p.fields[0].type == jw::FieldType::Integer;
    std::string out;
    for (const jw::Row& r : p.rows) {
        if (!out.empty()) out += ',';
        std::string v = r[0].asText();
        if (numeric) {
            out += jw::Trim(v).empty() ? "-1" : v;
        } else {
            out += '\'';
            for (char c : v)
                if (c != '"' && c != '\'') out += c;
            out += '\'';
        }
    }
    return out;
}

}  // namespace

// Fills the visit header rows in rxcds3 and rxcds4, which must be editable, from the visit in
// rxcds and Ovst. It leaves the service sequence row in seqcds being edited, so
// StoreServiceSequence must follow. Most fields are set inside Guarded, so one failing field
// leaves the others set.
void TVNResync::UpdateVisitHeader(const std::string& ptSubtype, const std::string& hn, const std::string& vn) {
    bool promote = false;
    // The visit is promoted when any of these four tables holds a row for it; the search stops at
    // the first.
    for (const char* table : {"person_anc_service", "person_wbc_service", "person_epi_vaccine", "village_student_screen"}) {
        if (SQLInt(std::string("select count(*) as cc from ") + table + " where vn = " + Q(vn)) > 0) {
            promote = true;
            break;
        }
    }

    // The service sequence row; its cost is taken once the items are normalised
    // (StoreServiceSequence), so that it counts the unit costs this run fills in.
    FSeqSelect = "select * from ovst_seq where vn = " + Q(vn);
    Load(seqcds, FSeqSelect);
    // A new sequence row gets a fresh seq_id and pttype_check N; an existing one only gets its
    // update time.
    if (seqcds.IsEmpty()) {
        seqcds.Append();
        Set(seqcds, "vn", vn);
        Set(seqcds, "seq_id", jw::Value(DrawUnusedSerial("ovst_seq_id", "ovst_seq", "seq_id")));
        Set(seqcds, "pttype_check", "N");
    } else {
        seqcds.Edit();
        seqcds.FieldByName("update_datetime").SetAsDateTime(jw::Now());
    }
    Set(seqcds, "promote_visit", BoolToYN(promote));

    Set(rxcds3, "vn", vn);
    Set(rxcds4, "vn", vn);
    // pdx is the icd10 of the row rxcds2 stands on when this is called; with no rows it is empty.
    Set(rxcds3, "pdx", rxcds2.IsEmpty() ? std::string() : Str(rxcds2, "icd10"));
    if (!Guarded([&] { Set(rxcds3, "main_pdx", LeftChars(Str(rxcds3, "pdx"), 3)); })) Set(rxcds3, "main_pdx", "");
    Set(rxcds3, "hn", hn);
    Set(rxcds4, "hn", hn);
    Guarded([&] { Set(rxcds3, "pt_subtype", ptSubtype); });
    // If ptSubtype failed to set or was Null, the default 1 is used.
    if (rxcds3.FieldByName("pt_subtype").IsNull()) rxcds3.FieldByName("pt_subtype").SetAsInteger(1);
    const std::string pttype = Ovst("pttype"), spclty = Ovst("spclty"), pttypeno = Ovst("pttypeno");
    Set(rxcds3, "pttype", pttype);
    Set(rxcds4, "pttype", pttype);
    Set(rxcds3, "spclty", spclty);
    Guarded([&] { Set(rxcds3, "dx_doctor", Ovst("doctor")); });
    Guarded([&] {
        Set(rxcds3, "last_rx_operator_staff",
            SQLText("select login from rx_operator where vn=" + Q(vn) + " order by rx_operator_id desc limit 1"));
    });
    Guarded([&] {
        // Cleared first so a failed query leaves an empty list rather than the one stored before.
        Set(rxcds3, "rcpno_list", "");
        Set(rxcds3, "rcpno_list",
            ListColumnText(GetDataSet("select r.rcpno from rcpt_print r  where r.vn=" + Q(vn) +
                                      " and r.rcpno not in (select rcpno from rcpt_abort where vn = " + Q(vn) +
                                      ") order by r.rcpno")));
    });
    Guarded([&] {
        Set(rxcds3, "debt_id_list", "");
        Set(rxcds3, "debt_id_list",
            ListColumnText(GetDataSet("select debt_id from rcpt_debt where vn=" + Q(vn) +
                                      " and debt_id not in (select debt_id from rcpt_debt_cancel where vn = " + Q(vn) +
                                      ") order by debt_id")));
    });
    Guarded([&] {
        Set(rxcds3, "ill_visit", SQLText("select ill_visit from spclty where spclty=" + Q(spclty)));
        if (Str(rxcds3, "ill_visit").empty()) Set(rxcds3, "ill_visit", "Y");
    });
    Guarded([&] {
        Set(rxcds3, "hospmain", rxcds.FieldByName("hospmain").AsVariant());
        Set(rxcds3, "hospsub", rxcds.FieldByName("hospsub").AsVariant());
        Set(rxcds3, "pttypeno", rxcds.FieldByName("pttypeno").AsVariant());
        // Payers 10 and 20 take this hospital's code for a blank hospmain or hospsub. The whole
        // block is one guard, so a failure part way leaves later fields, hcode included, unset.
        const bool ownCodePayer = pttype == "10" || pttype == "20";
        if (jw::Trim(Str(rxcds3, "hospmain")).empty() && ownCodePayer) Set(rxcds3, "hospmain", OwnHospitalCode);
        if (jw::Trim(Str(rxcds3, "hospsub")).empty() && ownCodePayer) Set(rxcds3, "hospsub", OwnHospitalCode);
        if (jw::Trim(Str(rxcds3, "pttypeno")).empty())
            Set(rxcds3, "pttypeno",
                SQLText("select pttypeno from pttypehistory where hn=" + Q(hn) + " and pttype=" + Q(pttype) +
                        " order by pttypeno"));
        Set(rxcds3, "hcode", OwnHospitalCode);
    });
    const std::string historyWhere =
        " from pttypehistory where hn=" + Q(hn) + " and pttype=" + Q(pttype) + " and  pttypeno = " + Q(pttypeno) + " ";
    jw::Packet history;
    if (Guarded([&] { history = GetDataSet("select expiredate, begindate" + historyWhere); })) {
        // Each date on its own: one that does not convert leaves the other one set.
        auto date = [&](size_t column) { return history.rows.empty() ? jw::Value() : history.rows[0][column]; };
        Guarded([&] { rxcds3.FieldByName("pttype_expire").SetAsDateTime(date(0).asDateTime()); });
        Guarded([&] { rxcds3.FieldByName("pttype_begin").SetAsDateTime(date(1).asDateTime()); });
    }
    Guarded([&] {
        const std::string cid = Str(rxcds3, "cid");
        // The visit's cid is replaced when it is blank, 1111111111111, 9999999999999 or contains
        // '-'. The replacement is the patient's first type-01 card number, with dashes removed.
        if (jw::Trim(cid).empty() || cid == "1111111111111" || cid == "9999999999999" ||
            cid.find('-') != std::string::npos)
            Set(rxcds3, "cid",
                ReplaceAll(SQLText("select cardno from ptcardno where hn=" + Q(hn) +
                                   " and cardtype=\"01\" order by cardno"),
                           "-", ""));
    });

    // The patient's citizen id takes the visit's when only the visit's is a valid one.
    const std::string patientCid = SQLText("select cid from patient where hn = " + Q(hn));
    const std::string visitCid = ReplaceAll(Str(rxcds3, "cid"), "-", "");
    // The patient's cid is overwritten only when it fails CheckCID and the visit's is 13 ASCII
    // digits that pass; a failed update is logged and the resync goes on.
    if (!CheckCID(patientCid) && visitCid.size() == 13 && IsDigitText(visitCid) && CheckCID(visitCid)) {
        GuardedOr([&] { GetDataSet("update patient set cid = " + Q(visitCid) + " where hn = " + Q(hn)); },
                  [&](const std::exception& e) {
                      ShowDebugText("Citizen id of HN " + hn + " not repaired: " + std::string(e.what()));
                  });
    }

    // Each of these is guarded on its own, so a failed vstdate does not stop ym or rxcds4's date.
    Guarded([&] { Set(rxcds3, "vstdate", rxcds.FieldByName("vstdate").AsVariant()); });
    Guarded([&] { Set(rxcds3, "ym", FormatDateTimeEra("yyyy-mm", rxcds.FieldByName("vstdate").AsDateTime())); });
    Guarded([&] { Set(rxcds4, "vstdate", rxcds.FieldByName("vstdate").AsVariant()); });
}

// Must run after UpdateVisitHeader, which sets FSeqSelect and leaves seqcds in edit, and after the
// items are normalised so their costs count. The service cost is the sum of cost times qty over
// the visit's items.
void TVNResync::StoreServiceSequence(const std::string& vn) {
    Guarded([&] {
        // A visit without items costs 0.
        Set(seqcds, "service_cost",
            MoneyValue(MoneyOrZero(GetSQLData("select sum(cost*qty) as cc from opitemrece where vn = " + Q(vn)))));
    });
    Store(seqcds, FSeqSelect);
    seqcds.Close();
}

// ---- diagnosis slots, visit history, demographics, visit counts ---------------------------------

std::vector<std::string> TVNResync::FillDiagnosisSlots(const std::string& vn) {
    // Non-principal diagnoses (diagtype other than 1), in ovst_diag_id order, each fill the first
    // empty slot of their kind.
    Load(rxcds2, "select * from ovstdiag where vn=" + Q(vn) + " and diagtype<>\"1\" order by ovst_diag_id");
    for (rxcds2.First(); !rxcds2.Eof(); rxcds2.Next()) {
        jw::Field icd = rxcds2.FieldByName("icd10");
        if (icd.IsNull()) continue;   // nothing to classify
        const std::string code = icd.AsString();
        // A code starting with a digit is a procedure and goes to op0 to op5; others go to dx0 to
        // dx5. When all six slots of a kind are full, the code is dropped.
        const bool procedure = !code.empty() && code[0] >= '0' && code[0] <= '9';
        const char* slots = procedure ? "op" : "dx";
        for (int i = 0; i <= 5; ++i) {
            const std::string slot = slots + std::to_string(i);
            if (Str(rxcds3, slot).empty()) {
                Set(rxcds3, slot, code);
                break;
            }
        }
    }
    rxcds2.Close();
    std::vector<std::string> codes;
    // The returned codes are pdx and the dx slots only; procedures are not included.
    for (const char* c : {"pdx", "dx0", "dx1", "dx2", "dx3", "dx4", "dx5"}) {
        std::string v = Str(rxcds3, c);
        if (!jw::Trim(v).empty()) codes.push_back(std::move(v));
    }
    return codes;
}

// Finds the patient's latest earlier visit with one of visitCodes, or with any diagnosis when the
// list is empty, and sets lastvisit from the gap to it. lastvisit_vn is set separately from ovst
// to the previous visit whatever its diagnosis. rxcds2 is reused and closed.
void TVNResync::UpdateLastVisit(const std::string& hn, const std::vector<std::string>& visitCodes) {
    const jw::DateTime vstdate = rxcds.FieldByName("vstdate").AsDateTime();
    const std::string date = FormatDateTimeEra("yyyy-mm-dd", vstdate);
    std::string sql = "select vn from ovstdiag where hn = " + Q(hn) + " and vstdate< " + Q(date) + " ";
    if (!visitCodes.empty()) sql += " and icd10 in ( " + QuotedCodeList(visitCodes) + " )";
    sql += " order by vn desc limit 1 ";
    Load(rxcds2, sql);
    const std::string thisVn = Ovst("vn");
    Set(rxcds3, "lastvisit_vn", "");
    Guarded([&] {
        Set(rxcds3, "lastvisit_vn",
            SQLText("select vn from ovst where hn = " + Q(Str(rxcds3, "hn")) + " and vn<" + Q(thisVn) +
                    " order by vn desc limit 1"));
    });
    const std::string previous = rxcds2.IsEmpty() ? std::string() : jw::Trim(Str(rxcds2, "vn"));
    if (previous.empty()) {
        // 999 marks that no earlier visit shares a diagnosis.
        Set(rxcds3, "lastvisit", 999);
        rxcds2.Close();
        return;
    }
    Load(rxcds2, "select * from ovst where vn=" + Q(previous));
    const YearsMonthsDaysSpan diff = DateDiffYMD(rxcds2.FieldByName("vstdate").AsDateTime(), vstdate);
    // Approximate days, with 30-day months and 365-day years, capped at 30000. Example: 1 year, 2
    // months and 3 days give 3 + 60 + 365 = 428.
    const std::int64_t days = std::int64_t(diff.days) + 30 * std::int64_t(diff.months) + 365 * std::int64_t(diff.years);
    Set(rxcds3, "lastvisit", jw::Value(days > 30000 ? std::int64_t(30000) : days));
    Guarded([&] {
        const jw::DateTime from(jw::DateOf(rxcds2.FieldByName("vstdate").AsDateTime()).value +
                                jw::TimeOf(rxcds2.FieldByName("vsttime").AsDateTime()).value);
        const jw::DateTime to(jw::DateOf(vstdate).value + jw::TimeOf(rxcds.FieldByName("vsttime").AsDateTime()).value);
        HoursMinutes gap = TimeDiff(from, to);
        // A remainder over 30 minutes rounds the hour up, and lastvisit is then replaced by whole
        // days of those hours. Example: 49 h 40 min gives 50 hours and lastvisit 2.
        if (gap.minutes > 30) ++gap.hours;
        Guarded([&] { Set(rxcds3, "lastvisit_hour", jw::Value(gap.hours)); });
        Set(rxcds3, "lastvisit", jw::Value(gap.hours / 24));
    });
    Guarded([&] {
        const std::string r = SQLText("select pdx from vn_stat where hn=" + Q(Str(rxcds3, "hn")) + " and vn < " +
                                      Q(Str(rxcds3, "vn")) + " order by vn desc limit 1");
        // old_diagnosis is Y when the first three characters of the previous vn_stat pdx equal
        // those of pdx or of any of dx0 to dx4.
        const std::string k = LeftChars(r, 3);
        bool same = false;
        for (const char* c : {"pdx", "dx0", "dx1", "dx2", "dx3", "dx4"})
            if (LeftChars(Str(rxcds3, c), 3) == k) same = true;
        Set(rxcds3, "old_diagnosis", BoolToYN(same));
    });
    rxcds2.Close();
}

void TVNResync::UpdateDemographics() {
    Load(rxcds2, "select hn,sex,chwpart,amppart,tmbpart,birthday,moopart from patient where hn=" + Q(Str(rxcds3, "hn")));
    if (!rxcds2.IsEmpty() && !Str(rxcds2, "hn").empty()) {
        Set(rxcds3, "sex", rxcds2.FieldByName("sex").AsVariant());
        // aid joins the chwpart, amppart and tmbpart texts in that order.
        Set(rxcds3, "aid", Str(rxcds2, "chwpart") + Str(rxcds2, "amppart") + Str(rxcds2, "tmbpart"));
        // Without a birthday the ages stay as they are.
        if (!rxcds2.FieldByName("birthday").IsNull()) {
            const YearsMonthsDaysSpan age =
                DateDiffYMD(rxcds2.FieldByName("birthday").AsDateTime(), rxcds.FieldByName("vstdate").AsDateTime());
            // Ages count from birthday to visit date; a pcode of UB is replaced by the age band's
            // code.
            Set(rxcds3, "age_y", age.years);
            Set(rxcds3, "age_m", age.months);
            Set(rxcds3, "age_d", age.days);
            if (Str(rxcds3, "pcode") == "UB") Set(rxcds3, "pcode", AgeBandPcode(age.years));
        }
        Guarded([&] { Set(rxcds3, "moopart", rxcds2.FieldByName("moopart").AsVariant()); });
    }
    rxcds2.Close();
}

void TVNResync::UpdateVisitCounts(const std::string& vn, const std::string& hn) {
    auto count = [&](const char* column, const std::string& sql) {
        // A count that fails stores 0 instead of leaving the old value.
        if (!Guarded([&] { Set(rxcds3, column, jw::Value(SQLInt(sql))); })) Set(rxcds3, column, 0);
    };
    const std::string before = "select count(vn) as cc from ovst where hn=" + Q(hn) + " and vn<" + Q(vn);
    // Earlier visits of the patient count for the month when their vn shares its first four
    // characters, and for the year when it shares the first two. count_in_day matches on the visit
    // date.
    count("count_in_month", before + " and vn like " + LikePrefix(LeftChars(vn, 4)));
    count("count_in_year", before + " and vn like " + LikePrefix(LeftChars(vn, 2)));
    count("count_in_day",
          before + " and vstdate=" + Q(FormatDateTimeEra("yyyy-mm-dd", rxcds.FieldByName("vstdate").AsDateTime())) + " ");
}

// ---- payer region and payment status -------------------------------------------------------------

void TVNResync::UpdatePttypeRegion(const std::vector<std::string>& provinceHospcodes) {
    // A region type that cannot be read counts as 1.
    std::int64_t regionType = 1;
    if (!Guarded([&] { regionType = Pttype("region_type").asInt(); })) regionType = 1;
    GuardedOr(
        [&] {
            std::string pcode = Pttype("pcode").asText();
            // UA is stored as UC.
            if (pcode == "UA") pcode = "UC";
            Set(rxcds3, "pcode", pcode);
            Set(rxcds3, "pttype_in_region", "N");
            Set(rxcds3, "pttype_in_chwpart", "N");
            const std::string hospmain = Ovst("hospmain"), hospsub = Ovst("hospsub");
            // An empty hospital code never counts as in the province.
            auto inProvince = [&](const std::string& code) {
                if (code.empty()) return false;
                for (const std::string& c : provinceHospcodes)
                    if (c == code) return true;
                return false;
            };
            if (inProvince(hospmain)) Set(rxcds3, "pttype_in_chwpart", "Y");
            if (inProvince(hospsub)) Set(rxcds3, "pttype_in_chwpart", "Y");
            const std::string hn = Str(rxcds3, "hn");
            // Type 1 is Y when hospmain or hospsub is this hospital. Type 2 is Y when the first
            // four characters of aid equal the patient's chwpart and amppart. Type 3 follows the
            // patient's inregion flag. Type 4 is always Y, and 5 or any other value leaves N.
            switch (regionType) {
            case 1:
                if (hospmain == OwnHospitalCode) Set(rxcds3, "pttype_in_region", "Y");
                if (hospsub == OwnHospitalCode) Set(rxcds3, "pttype_in_region", "Y");
                break;
            case 2:
                Set(rxcds3, "pttype_in_region",
                    BoolToYN(LeftChars(Str(rxcds3, "aid"), 4) ==
                             SQLText("select concat(chwpart,amppart) as name from patient where hn=" + Q(hn))));
                break;
            case 3:
                Set(rxcds3, "pttype_in_region",
                    BoolToYN(SQLText("select inregion from patient where hn=" + Q(hn)) == "Y"));
                break;
            case 4: Set(rxcds3, "pttype_in_region", "Y"); break;
            case 5: Set(rxcds3, "pttype_in_region", "N"); break;
            default: break;
            }
        },
        [&](const std::exception& e) { QueueMessage(e.what()); });
}

// Without a payer row the visit counts as a debtor. A blank paidst gives 02 for debtors and 01
// when debtor is N. An unexpected value is still returned, with a message queued.
std::string TVNResync::GetPttypePaidst() {
    const std::string p = Ovst("pttype");
    const bool found = !FPttype.rows.empty();
    const bool debtor = !found || Pttype("debtor").asText() != "N";
    std::string s = found ? Pttype("paidst").asText() : std::string();
    if (jw::Trim(s).empty()) s = debtor ? "02" : "01";
    if (s != "01" && s != "02" && s != "03") QueueMessage("Invalid Paidst " + s + " pttype=" + p);
    return s;
}

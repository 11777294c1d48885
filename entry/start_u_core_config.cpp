// The configuration load of the start-up: hospital-wide settings from opdconfig and sys_var, the
// computer's department, the login's rights and settings, the replication switch and the image server.
//
// LoadStartupSettings (DSDMu_config.cpp) runs before this and is the one writer of the values both
// used to write with the same result (hospital address codes, HN digits, clinic code, income group
// 14, the login's group and doctor code, the database kind); this load is the one writer of the
// values it computes differently and that are final (see DSDMu_config.h).
#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "entry/start_u_core.h"
#include "platform/core/format_settings.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"

namespace {

// The first field of the first row of a query, as text ("" for no row and NULL).
std::string QueryText(std::string_view sql) { return GetSQLData(sql).asText(); }

std::string WithoutQuotes(std::string_view s, std::string_view quote) { return ReplaceAll(s, quote, ""); }

// One guarded step: an error stays inside it.
template <class F>
void IgnoringErrors(F step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

// The computer's department; a computer without a comdep row gets one with "000".
void LoadComputerDepcode(const std::string& computer) {
    try {
        ComputerDepcode = GetFieldString("computer", QuotedSQL(computer), "depcode", "comdep");
    } catch (const std::exception&) {
    }
    if (!ComputerDepcode.empty()) return;
    // Only a computer that has no row gets one; an existing row (with an empty department, or one
    // the lookup could not read) is left as it is.
    IgnoringErrors([&] {
        const std::string select = "select * from comdep where computer=" + QuotedSQL(computer);
        jw::ClientDataSet ds(GetDataSet(select));
        if (!ds.IsEmpty()) return;
        ds.Append();
        ds.FieldByName("computer").SetAsString(computer);
        ds.FieldByName("depcode").SetAsString("000");
        ds.Post();
        // A row not written (another workstation of the same name made it meanwhile) changes
        // nothing for this run: the department is "000" either way.
        UpdateDelta(ds.Delta(), select);
    });
    ComputerDepcode = "000";
}

void ConnectImageServer() {
    SeparateImageServer = false;
    const std::string spec = GetSysVar("SEPARATE_IMAGE_DATABASE");
    if (GetSysVar("SEPARATE_IMAGE_SERVER") != "Y" || jw::Trim(SplitPart20(spec, 4)).empty()) return;
    SeparateImageServer = true;
    jw::ConnectParams p;
    p.host = SplitPart20(spec, 1);
    p.database = SplitPart20(spec, 2);
    p.user = SplitPart20(spec, 3);
    p.password = SplitPart20(spec, 4);
    // The image server listens where the main server does (3306 in the hospital).
    p.port = DSDM->ConnectValues.port;
    try {
        DSDM->ImageServerConnection.close();
        DSDM->ImageServerConnection.connect(p);
    } catch (const std::exception& e) {
        jw::ShowMessage(e.what());
    }
}

}  // namespace

void LoadStartupConfiguration() {
    jw::formatSettings().ShortDateFormat = "d/M/yyyy";
    UnknownLabServiceCode.clear();
    OwnHospitalName = GetHospitalName();
    HospitalChwAmppart = HospitalChwpart + HospitalAmppart;
    HospitalChwAmpTmbpart = HospitalChwAmppart + HospitalTmbpart;

    const std::string computer = jw::UpperCase(LocalHostName);
    LoadComputerDepcode(computer);

    // The opdconfig row, kept in a dataset of its own for every step that reads it.
    jw::ClientDataSet opdconfig(GetDataSet("select * from opdconfig"));
    auto column = [&](std::string_view name) { return opdconfig.FieldByName(name).AsString(); };

    try {
        StartNumberError = false;
        const std::string searchOPDCard = jw::UpperCase(column("searchopdcard"));
        SearchOPDCardComputer = !computer.empty() && searchOPDCard.find(computer) != std::string::npos;
        ANStartNumber = std::to_string(jw::StrToInt(column("anstartnumber")) + 1);
        HNStartNumber = std::to_string(jw::StrToInt(column("hnstartnumber")) + 1);
        OPDDepcode = column("opddepcode");
        ERDepcode = column("erdepcode");
        ScreenDepcode = column("screendepcode");
        XrayDepcode = column("xraydepcode");
        RxDepcode = column("rxdepcode");
        IgnoringErrors([&] { FinanceDepcode = column("finance_depcode"); });
        IgnoringErrors([&] { FullFinance = column("full_finance") == "Y"; });
        IgnoringErrors([&] { DrugIncomeList = column("income_drug"); });
        IgnoringErrors([&] { NonDrugIncomeList = column("income_nondrug"); });
        IgnoringErrors([&] {
            DTDepcode = QueryText("select depcode from plimdepartment where department=" + QuotedSQL(column("dtdepname")));
        });
        IPDRxDepcode = GetSysVar("depcode_ipd_rx");
        OPDFinanceDepcode = GetSysVar("depcode_opd_finance");
        IPDFinanceDepcode = GetSysVar("depcode_ipd_finance");
        UnknownLabServiceCode = GetSysVar("unknown_lab_service_code");
        HomeIncome = WithoutQuotes(GetSysVar("home_income"), "'");
        if (GetSQLData("select count(*) as cc from income where income=" + QuotedSQL(HomeIncome)).asInt() == 0)
            HomeIncome.clear();
        ANCDepcode = GetSysVar("depcode_anc");
        BabyDepcode = GetSysVar("depcode_baby");
        FPDepcode = GetSysVar("depcode_fp");
        CheckICDVWXY = GetSysVar("check_icd_vwxy") == "Y";
        NoNurseEditOtherUserCC = GetSysVar("no_nurse_edit_other_user_cc") == "Y";
        FinanceStyle = int(WholeNumber(GetSysVar("finance_style")).value_or(0));
        IncomeGroup12List = GetSQLSubQueryData("select income from income   where income_group = \"12\"");
        DrugIncomeCode = FirstIncomeCode(DrugIncomeList, true, true);
        IPDDrugIncome = GetSysVar("ipd_drug_income");
        if (IPDDrugIncome.empty()) IPDDrugIncome = DrugIncomeCode;
        OPDTransferDrugIncome = GetSysVar("opd_transfer_drug_income");
        if (jw::Trim(OPDTransferDrugIncome).empty()) OPDTransferDrugIncome = IPDDrugIncome;
    } catch (const std::exception&) {
        StartNumberError = true;
        ANStartNumber = "00001";
        HNStartNumber = "00001";
        jw::ShowMessage("Error While Init Start HN and AN Number");
    }
    // Outside the block, so that a block stopped early still gives the list its empty form.
    if (NonDrugIncomeList.empty()) NonDrugIncomeList = "\"\"";
    LoginIsAdmin = CheckAccessRight("ADMIN");

    if (opdconfig.FindField("fbscode").valid()) IgnoringErrors([&] { FBSCode = column("fbscode"); });
    try {
        IJSHospcode = column("ijs_hospcode");
    } catch (const std::exception&) {
        IJSHospcode = "00000000";
    }
    try {
        DoctorFeeIcode = column("doctor_fee_icode");
    } catch (const std::exception&) {
        DoctorFeeIcode.clear();
    }

    const std::string login = QuotedSQL(LoginName);
    try {
        // The doctor of the login as it is now (LoginDoctorCode is the login step's reading of it).
        ForceDiagnosis = QueryText("select force_diagnosis from doctor where code=(select doctorcode from opduser "
                                   "where loginname=" + login + " limit 1)") == "Y";
    } catch (const std::exception&) {
        ForceDiagnosis = false;
    }
    StartFullScreen = QueryText("select startfullscreen from opduser where loginname=" + login) == "Y";
    try {
        DrugAccessLevel = int(GetSQLData("select drug_access_level from opduser where loginname=" + login).asInt());
    } catch (const std::exception&) {
        DrugAccessLevel = 0;
    }
    ChwpartHospcodes = GetSQLSubQueryData("select hospcode from hospcode where chwpart=" + QuotedSQL(HospitalChwpart));

    const std::string doctorFee1 = GetSysVar("doctor_fee_icode1");
    if (!doctorFee1.empty()) DoctorFeeIcode = doctorFee1;
    DoctorFeeIcode2 = GetSysVar("doctor_fee_icode2");
    CheckChronicVisit = GetSysVar("check_chronic_visit") != "N";
    DisableVNLock = GetSysVar("disable_vn_lock") == "Y";
    RunResyncVNScript = false;
    if (GetSysVar("run_resync_vn_script") == "Y") {
        RunResyncVNScript =
            GetSQLData("select count(*) as cc from sys_app_script where script_name = \"SYS_VN_SCRIPT\" ").asInt() > 0 ||
            GetSQLData("select count(*) as cc from sys_app_script where script_name = \"SYS_VN_PRE_SCRIPT\" ").asInt() > 0;
    }
    VNLockTimeout = int(WholeNumber(GetSysVar("vn_lock_timeout")).value_or(15));
    HTClinicCode = GetSysVar("ht_clinic_code");
    BaseWebURL = GetSysVar("base_web_url");
    DrugNCPaidst = GetSysVar("drug_nc_paidst");
    HideItemPrice = GetSysVar("hide_item_price") == "Y";
    LockVNWhenPaid = GetSysVar("lock_vn_when_paid") == "Y";
    AlertArrearOPD = GetSysVar("alert_arrear_opd") == "Y";
    NewPatientFeeIcode = GetSysVar("new_patient_fee_icode");
    PrintNondrugSticker = jw::UpperCase(GetSysVar("print_nondrug_sticker")) == "Y";
    const auto paidst = WholeNumber(DrugNCPaidst);
    if (!paidst || *paidst > 3) DrugNCPaidst = "03";
    if (jw::Trim(BaseWebURL).empty()) BaseWebURL = std::string(kDefaultBaseWebURL);

    NurseServiceIncome = GetSysVar("NURSE_SERVICE_INCOME");
    if (NurseServiceIncome.empty()) NurseServiceIncome = "17";
    NurseServiceIncome = WithoutQuotes(NurseServiceIncome, "\"");
    NonDrugAccountIncome = jw::Trim(WithoutQuotes(GetSysVar("non_drug_account_income"), "\""));
    NonDrugAccountIncomeSet = !NonDrugAccountIncome.empty();
    if (!NonDrugAccountIncomeSet) NonDrugAccountIncome = FirstIncomeCode(DrugIncomeList, false, true);
    IgnoringErrors([&] { LabLinkBloodgr = GetSysVar("lab_link_bloodgr"); });
    IgnoringErrors([&] { BankAcc1 = QueryText("select bankacc1 from opdconfig"); });
    try {
        ReplicationEnabled = GetSQLData("select count(*) as cc from replicate_slave").asInt() > 0;
    } catch (const std::exception&) {
        ReplicationEnabled = false;
    }

    ConnectImageServer();
}

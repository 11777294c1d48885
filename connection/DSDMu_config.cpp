/*
 * Reads the hospital's configuration from the database and holds the start-up globals that the
 * rest of the program reads. Every lookup gets its own client dataset from GetDataSet or a single
 * value from GetSQLData. GetSysVar creates a missing sys_var row on its first read, and SetSysVar
 * relies on that before it edits. LoadStartupSettings runs at login: it fills the [S] globals,
 * maps kMainProtocol to DatabaseKind and, on MySQL only, checks or creates the stored function
 * get_serialnumber, which decides UseServerSerial. ResetConfig puts back the same defaults that
 * the definitions below start with.
 */
#include "connection/DSDMu_config.h"

#include <cstdio>

#include "connection/DSDMu.h"
#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"

std::string OwnHospitalName;
std::string OwnHospitalCode;
std::string OnlineID;

std::string StoredApplicationVersion;
std::string ChwpartHospcodes;
std::string HospitalChwpart;
std::string HospitalAmppart;
std::string HospitalTmbpart;
std::string HospitalChwAmppart;
std::string HospitalChwAmpTmbpart;
// Starts at 7, the same value LoadStartupSettings falls back to and ResetConfig restores.
int HNDigit = 7;
std::string DMClinicCode;
std::string DrugIncomeList;
std::string DrugIncomeCode;
std::string NonDrugIncomeList;
std::string NonDrugAccountIncome;
bool NonDrugAccountIncomeSet = false;
std::string NurseServiceIncome;
std::string IncomeGroup14Code;
std::string ComputerDepcode;
std::string LoginIsAdminGroup;
std::string LoginStockUserID;
// Holds 3 until the configuration load writes it; ResetConfig restores 3.
int VNLockTimeout = 3;
bool SearchOPDCardComputer = false;
std::string ANStartNumber;
std::string HNStartNumber;
bool StartNumberError = false;
std::string OPDDepcode;
std::string ERDepcode;
std::string ScreenDepcode;
std::string XrayDepcode;
std::string RxDepcode;
std::string FinanceDepcode;
bool FullFinance = false;
std::string DTDepcode;
std::string IPDRxDepcode;
std::string OPDFinanceDepcode;
std::string IPDFinanceDepcode;
std::string UnknownLabServiceCode;
std::string HomeIncome;
std::string ANCDepcode;
std::string BabyDepcode;
std::string FPDepcode;
bool CheckICDVWXY = false;
bool NoNurseEditOtherUserCC = false;
int FinanceStyle = 0;
std::string IncomeGroup12List;
std::string IPDDrugIncome;
std::string OPDTransferDrugIncome;
bool LoginIsAdmin = false;
std::string FBSCode;
std::string IJSHospcode;
std::string DoctorFeeIcode;
std::string DoctorFeeIcode2;
bool ForceDiagnosis = false;
bool StartFullScreen = false;
int DrugAccessLevel = 0;
// The only flag here that starts true; ResetConfig keeps that default.
bool CheckChronicVisit = true;
bool DisableVNLock = false;
bool RunResyncVNScript = false;
std::string HTClinicCode;
std::string BaseWebURL;
std::string DrugNCPaidst;
bool HideItemPrice = false;
bool LockVNWhenPaid = false;
bool AlertArrearOPD = false;
std::string NewPatientFeeIcode;
bool PrintNondrugSticker = false;
std::string LabLinkBloodgr;
std::string BankAcc1;
bool SeparateImageServer = false;

// One atomic statement draws the id: it creates a missing row, restarts a NULL one from 0 and
// serialises concurrent callers on the row (no count-then-insert race, no second read).
const char* const kCreateSerialNumberFunction =
    "create function get_serialnumber(param1 varchar(150)) returns int  begin   if param1='' then      "
    "select 'test' into param1;   end if;   insert into serial (name,serial_no) values (param1,LAST_INSERT_ID(1)) "
    "on duplicate key update serial_no=LAST_INSERT_ID(COALESCE(serial_no,0)+1);   return LAST_INSERT_ID();  end; ";

namespace {

// The server's "FUNCTION x does not exist" (ER_SP_DOES_NOT_EXIST).
constexpr unsigned kRoutineDoesNotExist = 1305;

// The first field of the first row of a query, as text ("" for no row and NULL).
std::string QueryText(std::string_view sql) { return GetSQLData(sql).asText(); }

// Used by FirstIncomeCode to strip every double quote, so "\"01\"" becomes "01".
std::string WithoutDoubleQuotes(std::string_view s) { return ReplaceAll(s, "\"", ""); }

// Only the space character counts as a blank; tabs and other whitespace pass.
bool HasBlank(std::string_view s) { return s.find(' ') != std::string_view::npos; }

// The first row's `name`, or "Unknown".
std::string NameOr(std::string_view sql) {
    // The dataset belongs to this call alone, so nested lookups such as GetPatientAddress's three
    // name queries cannot replace each other's rows.
    jw::ClientDataSet ds(GetDataSet(sql));
    if (ds.IsEmpty()) return "Unknown";
    return ds.FieldByName("name").AsString();
}

// A statement of the stored-function check: sent as written, on the main session.
std::int64_t FunctionTestValue(std::string_view sql) {
    // Goes straight to the main session instead of GetSQLData. Database errors propagate to the
    // caller, while an empty result or a NULL first field gives 0, which callers read as a failed
    // function.
    jw::Packet p = DSDM->DSDBConnection.query(sql);
    if (p.rows.empty() || p.rows[0].empty() || p.rows[0][0].isNull()) return 0;
    return p.rows[0][0].asInt();
}

// Probes the function, creates it only when the server reports 1305, and then runs one final test
// that decides whether the fatal message appears. Without a data module it returns silently.
void CheckSerialNumberFunction() {
    if (!DSDM) return;
    // Set when creation was refused and already reported on stderr, so that the final message is
    // not shown on top of it.
    bool creationFailed = false;
    try {
        // The answer is thrown away; only whether this raises, and with which code, matters.
        DSDM->DSDBConnection.query("select get_serialnumber('test') ");
    } catch (const jw::DbError& e) {
        // Only a function the server does not know is created; one that exists but fails (rights,
        // locks, a lost connection, a cluster node not ready) is left as it is, and ids keep
        // coming from table serial.
        if (e.code() == kRoutineDoesNotExist) {
            try {
                // Clears any leftover before creating. It fails harmlessly when the function is
                // absent, which the 1305 code has just reported.
                DSDM->DSDBConnection.execute("drop function get_serialnumber ");
            } catch (const std::exception&) {
            }
            try {
                DSDM->DSDBConnection.execute(kCreateSerialNumberFunction);
                // UseServerSerial turns true here when the newly created function returns a
                // positive id. For example, a fresh 'test' row gives LAST_INSERT_ID(1) = 1.
                UseServerSerial = FunctionTestValue("select get_serialnumber('test') as cc") > 0;
            } catch (const std::exception& ce) {
                // Nobody at the window can mend it (a server without the right to create routines,
                // or binary logging without log_bin_trust_function_creators), and ids still come
                // from table serial: said once, for the administrator, with the server's text.
                UseServerSerial = false;
                creationFailed = true;
                std::fprintf(stderr, "Error while create function get_serialnumber: %s\n", ce.what());
                std::fflush(stderr);
                // A cluster node that refuses the creation has still sent it to the other nodes,
                // which applied it: dropping it again leaves the function on no node rather than
                // on some.
                try {
                    DSDM->DSDBConnection.execute("drop function if exists get_serialnumber");
                } catch (const std::exception&) {
                }
            }
        }
    } catch (const std::exception&) {
    }
    // Runs whichever path came before, so a function that already existed is also checked. Any
    // nonzero answer counts, and any exception leaves ok false.
    bool ok = false;
    try {
        ok = FunctionTestValue("select get_serialnumber('test') as cc ") != 0;
    } catch (const std::exception&) {
    }
    // Shown only when the final test failed and no creation error has already been written to
    // stderr.
    if (!ok && !creationFailed) jw::ShowMessage("Fatal error : SerialNumber function error");
}

}  // namespace

// ---- configuration values -----------------------------------------------------------------------

std::string GetSysVar(std::string_view name) {
    // Stays "" when the row had to be created and when any step raises.
    std::string result;
    try {
        const std::string key = QuotedSQL(name);
        jw::ClientDataSet ds(GetDataSet("select count(*) as cc from sys_var where sys_name=" + key));
        const std::int64_t cc = ds.FieldByName("cc").AsInteger();
        // Closed before SetData loads the next result into the same dataset.
        ds.Close();
        if (cc == 0) {
            const std::string select = "select * from sys_var where sys_name=" + key;
            ds.SetData(GetDataSet(select));
            // The new row carries only sys_name; sys_value keeps the table's default.
            ds.Append();
            ds.FieldByName("sys_name").SetAsString(name);
            ds.Post();
            // A row not written means another workstation created the name meanwhile: its value
            // is read next time, and "" is right for now.
            if (ds.ChangeCount() > 0) UpdateDelta(ds.Delta(), select);
        } else {
            ds.SetData(GetDataSet("select sys_value from sys_var where sys_name=" + key));
            result = ds.FieldByName("sys_value").AsString();
        }
    } catch (const std::exception& e) {
        // Catches everything, including a failed insert, so callers always get a string back,
        // possibly "".
        jw::ShowMessage("Error : Get Variable " + std::string(name) + "\r" + e.what());
    }
    return result;
}

void SetSysVar(std::string_view name, std::string_view value) {
    // Called for its side effect of creating a missing row, so that the following Edit finds one;
    // its value is ignored.
    GetSysVar(name);
    const std::string select = "select * from sys_var where sys_name=" + QuotedSQL(name);
    jw::ClientDataSet ds(GetDataSet(select));
    ds.Edit();
    ds.FieldByName("sys_value").SetAsString(value);
    ds.Post();
    // Writes the edited row back using the same select that loaded it.
    ResolveChangeLog(ds, select);
}

std::string GetHospitalName() {
    jw::ClientDataSet ds(GetDataSet("select hospitalname as hn from opdconfig"));
    // An empty opdconfig clears the global to "" rather than leaving an older value in place.
    OwnHospitalName = ds.IsEmpty() ? std::string() : ds.FieldByName("hn").AsString();
    return OwnHospitalName;
}

std::string GetHospitalCode() {
    jw::ClientDataSet ds(GetDataSet("select hospitalcode as hn from opdconfig"));
    OwnHospitalCode = ds.IsEmpty() ? std::string() : ds.FieldByName("hn").AsString();
    return OwnHospitalCode;
}

// Builds its statement from raw text. For example, the field text "pname:title" selects "pname as
// title" and reads the column title.
std::string GetFieldString(std::string_view keyField, std::string_view keyValue, std::string_view fieldSpec,
                           std::string_view table) {
    std::string expression(fieldSpec);
    std::string field(fieldSpec);
    if (fieldSpec.find(':') != std::string_view::npos) {
        field = SplitPart(fieldSpec, 2);
        expression = SplitPart(fieldSpec, 1) + " as " + field;
    }
    // Runs outside the try, so a bad table, key or expression raises to the caller.
    jw::ClientDataSet ds(GetDataSet("select " + expression + " from " + std::string(table) + " where " +
                                    std::string(keyField) + " = " + std::string(keyValue)));
    try {
        // Only reading the named field is caught; a field that is missing from the result ends in
        // "".
        return jw::Trim(ds.FieldByName(field).AsString());
    } catch (const std::exception& e) {
        jw::ShowMessage(std::string("Error while get string ") + e.what());
    }
    return "";
}

// ---- Thai addresses -----------------------------------------------------------------------------

std::string GetChangwatName(std::string_view chwpart) {
    // Changwat rows have codetype "1". The amphur and tambon lookups below use "2" and "3", each
    // with one more key part.
    return NameOr("select name from thaiaddress where chwpart=" + QuotedSQL(chwpart) + " and codetype=\"1\"");
}

std::string GetAmphurName(std::string_view amppart, std::string_view chwpart) {
    return NameOr("select name from thaiaddress where amppart=" + QuotedSQL(amppart) + " and chwpart=" +
                  QuotedSQL(chwpart) + " and codetype=\"2\"");
}

std::string GetTambonName(std::string_view tmbpart, std::string_view amppart, std::string_view chwpart) {
    // Codes that fail the check give "Unknown" without running the name query, the same answer as
    // a missing row.
    if (!IsValidTambon(tmbpart, amppart, chwpart)) return "Unknown";
    return NameOr("select name from thaiaddress where tmbpart=" + QuotedSQL(tmbpart) + " and amppart=" +
                  QuotedSQL(amppart) + " and chwpart=" + QuotedSQL(chwpart) + " and codetype=\"3\"");
}

bool IsValidTambon(std::string_view tmbpart, std::string_view amppart, std::string_view chwpart) {
    if (HasBlank(tmbpart) || HasBlank(amppart) || HasBlank(chwpart)) return false;
    // Counts characters, not bytes: "01" passes, while "1" and "012" fail.
    if (jw::Utf8ToU32(tmbpart).size() != 2) return false;
    jw::ClientDataSet ds(GetDataSet("select count(tmbpart) as cc from thaiaddress where tmbpart=" +
                                    QuotedSQL(tmbpart) + " and amppart=" + QuotedSQL(amppart) +
                                    " and chwpart=" + QuotedSQL(chwpart) + " and codetype=\"3\""));
    return ds.FieldByName("cc").AsInteger() > 0;
}

std::string GetPatientAddress(std::string_view hn) {
    jw::ClientDataSet ds(GetDataSet("select addrpart,road,moopart,tmbpart,amppart,chwpart from patient where hn=" +
                                    QuotedSQL(hn)));
    // No patient row gives "" before any address lookup runs.
    if (ds.IsEmpty()) return "";
    std::string road = jw::Trim(ds.FieldByName("road").AsString());
    // The road prefix is added only when the trimmed road is not empty, so no bare prefix appears.
    if (!road.empty()) road = " ถ." + road;
    const std::string tmb = ds.FieldByName("tmbpart").AsString();
    const std::string amp = ds.FieldByName("amppart").AsString();
    const std::string chw = ds.FieldByName("chwpart").AsString();
    std::string result = ds.FieldByName("addrpart").AsString() + " หมู่ " + ds.FieldByName("moopart").AsString() + road;
    // Changwat code "10" uses the แขวง label and no อ. prefix before the amphur name; every other
    // code uses ต. and อ.
    if (chw == "10")
        result += " แขวง " + GetTambonName(tmb, amp, chw) + "  " + GetAmphurName(amp, chw) + " จ." + GetChangwatName(chw);
    else
        result += " ต." + GetTambonName(tmb, amp, chw) + "  อ." + GetAmphurName(amp, chw) + " จ." + GetChangwatName(chw);
    return result;
}

// ---- citizen ids --------------------------------------------------------------------------------

bool CheckCID(std::string_view text) {
    // Needs at least 13 characters, and only the first 13 are examined, so any trailing text is
    // ignored.
    if (text.size() < 13) return false;
    int sum = 0;
    for (int i = 0; i < 12; ++i) {
        char c = text[size_t(i)];
        if (c < '0' || c > '9') return false;
        // The weights run from 13 for the first digit down to 2 for the twelfth.
        sum += (c - '0') * (13 - i);
    }
    // For sum % 11 = 3 the check is "8". For remainders 0 and 1 the texts "11" and "10" apply, so
    // only their last character ('1' or '0') is compared with the thirteenth character.
    const std::string check = std::to_string(11 - sum % 11);
    return text[12] == check.back();
}

namespace {

// The text's characters cut into groups of the given sizes, joined by "-"; 17 characters stay.
std::string FormatGroups(std::string_view text, std::initializer_list<size_t> sizes) {
    const std::u32string chars = jw::Utf8ToU32(text);
    // Length is counted in characters; a 17-character text comes back unchanged, whatever its
    // dashes.
    if (chars.size() == 17) return std::string(text);
    if (chars.size() != 13) return "";
    std::string out;
    size_t at = 0;
    for (size_t n : sizes) {
        // A dash goes before every group except the first. The group sizes sum to 13, so the text
        // is used up exactly.
        if (at) out += '-';
        out += jw::U32ToUtf8(std::u32string_view(chars).substr(at, n));
        at += n;
    }
    return out;
}

}  // namespace

// For example, "1234567890123" becomes "1-2345-67890-12-3".
std::string FormatCID(std::string_view text) { return FormatGroups(text, {1, 4, 5, 2, 1}); }

// For example, "1234567890123" becomes "12-3456-789012-3".
std::string FormatCode13(std::string_view text) { return FormatGroups(text, {2, 4, 6, 1}); }

std::string GetOnlineID() { return OnlineID; }

// ---- start-up settings --------------------------------------------------------------------------

std::optional<std::string> DatabaseKindOfProtocol(std::string_view protocol) {
    // A prefix test; substr(0, n) on a shorter text returns the whole text, so "my" simply fails
    // to match.
    if (protocol.substr(0, 5) == "mysql") return "MySQL";
    if (protocol.substr(0, 5) == "mssql") return "MSSQL";
    if (protocol.substr(0, 6) == "sqlite") return "SQLITE";
    return std::nullopt;
}

// For example, "\"01\",\"02\"" becomes "\"01\":\"02\"", and part 1 is "\"01\"", or "01" with
// dropQuotes. A list with no comma, such as "\"03\"", is used whole.
std::string FirstIncomeCode(std::string_view list, bool dropQuotes, bool twentyParts) {
    std::string code;
    if (list.find(',') == std::string_view::npos) {
        code = std::string(list);
    } else {
        const std::string colons = ReplaceAll(list, ",", ":");
        code = twentyParts ? SplitPart20(colons, 1) : SplitPart(colons, 1);
    }
    return dropQuotes ? WithoutDoubleQuotes(code) : code;
}

std::optional<std::int64_t> WholeNumber(std::string_view text) {
    std::int64_t v = 0;
    // Any text that TryStrToInt rejects, the empty text included, gives nothing.
    if (!jw::TryStrToInt(text, v)) return std::nullopt;
    return v;
}

void LoadStartupSettings() {
    StoredApplicationVersion = GetSysVar("applicationversion");
    // Read directly rather than through GetHospitalCode; OwnHospitalName is not touched.
    OwnHospitalCode = QueryText("select hospitalcode from opdconfig");
    {
        jw::ClientDataSet ds(GetDataSet("select * from hospcode where hospcode=" + QuotedSQL(OwnHospitalCode)));
        // When the code has no hospcode row, the three address globals keep whatever they held
        // before.
        if (!ds.IsEmpty()) {
            HospitalChwpart = ds.FieldByName("chwpart").AsString();
            HospitalAmppart = ds.FieldByName("amppart").AsString();
            HospitalTmbpart = ds.FieldByName("tmbpart").AsString();
        }
    }
    // "8" gives 8; "", "abc" or a missing key gives 7.
    HNDigit = int(WholeNumber(GetSysVar("hn_digit")).value_or(7));
    // Mapped here, before the visit load: from now on the trace copies data-changing statements.
    if (auto kind = DatabaseKindOfProtocol(kMainProtocol))
        DatabaseKind = *kind;
    else
        jw::ShowMessage("Invalid Database type");
    DMClinicCode = GetSysVar("dm_clinic_code");
    LoginGroupName = QueryText("select groupname from opduser where loginname=" + QuotedSQL(LoginName));
    try {
        // An exception skips the assignment, so IncomeGroup14Code keeps its earlier value instead
        // of becoming "00".
        IncomeGroup14Code = QueryText("select income from income where income_group = \"14\" order by income limit 1");
        if (IncomeGroup14Code.empty()) IncomeGroup14Code = "00";
    } catch (const std::exception&) {
    }
    LoginDoctorCode = QueryText("select doctorcode from opduser where loginname=" + QuotedSQL(LoginName));
    // Gives "Y" or "N", or "" when the login has no opduser row.
    LoginIsAdminGroup =
        QueryText("select if(groupname=\"admin\",\"Y\",\"N\")as cc from opduser  where loginname=" + QuotedSQL(LoginName));
    LoginStockUserID = QueryText("select stock_user_id from stock_user where loginname=" + QuotedSQL(LoginName));
    // Cleared before the check, so any database kind other than MySQL leaves the server serial
    // off.
    UseServerSerial = false;
    if (DatabaseKind == "MySQL") CheckSerialNumberFunction();
}

bool CheckAccessRight(std::string_view right) {
    const std::string r(right);
    // An unknown right is registered first, with the accessname "Access_" followed by the right
    // name.
    if (GetSQLData("select count(rightname) as cc from accessoperation  where rightname=" + QuotedSQL(r) + " ").asInt() == 0) {
        const std::string select = "select * from accessoperation limit 0";
        jw::ClientDataSet ds(GetDataSet(select));
        ds.Append();
        ds.FieldByName("rightname").SetAsString(r);
        ds.FieldByName("accessname").SetAsString("Access_" + r);
        ds.Post();
        // A row not written means another workstation added the right meanwhile; the answer
        // below does not depend on it.
        if (ds.ChangeCount() > 0) UpdateDelta(ds.Delta(), select);
    }
    // A database with no users grants every right.
    if (GetSQLData("select count(loginname) as cc from opduser").asInt() <= 0) return true;
    jw::ClientDataSet ds(GetDataSet("select accessright from opduser where loginname=" + QuotedSQL(LoginName)));
    // A case-insensitive substring search over the accessright text, so "lab" is found in
    // "[LAB_RESULT]"; "[ADMIN]" anywhere grants everything.
    const std::string rights = jw::UpperCase(ds.FieldByName("accessright").AsString());
    return rights.find(jw::UpperCase(r)) != std::string::npos || rights.find("[ADMIN]") != std::string::npos;
}

// Restores each global to the value it is defined with, and also clears DatabaseKind, turns
// replication back on and resets the statement trace.
void ResetConfig() {
    OwnHospitalName.clear();
    OwnHospitalCode.clear();
    OnlineID.clear();
    StoredApplicationVersion.clear();
    ChwpartHospcodes.clear();
    HospitalChwpart.clear();
    HospitalAmppart.clear();
    HospitalTmbpart.clear();
    HospitalChwAmppart.clear();
    HospitalChwAmpTmbpart.clear();
    HNDigit = 7;
    DMClinicCode.clear();
    DrugIncomeList.clear();
    DrugIncomeCode.clear();
    NonDrugIncomeList.clear();
    NonDrugAccountIncome.clear();
    NonDrugAccountIncomeSet = false;
    NurseServiceIncome.clear();
    IncomeGroup14Code.clear();
    ComputerDepcode.clear();
    LoginIsAdminGroup.clear();
    LoginStockUserID.clear();
    VNLockTimeout = 3;
    SearchOPDCardComputer = false;
    ANStartNumber.clear();
    HNStartNumber.clear();
    StartNumberError = false;
    OPDDepcode.clear();
    ERDepcode.clear();
    ScreenDepcode.clear();
    XrayDepcode.clear();
    RxDepcode.clear();
    FinanceDepcode.clear();
    FullFinance = false;
    DTDepcode.clear();
    IPDRxDepcode.clear();
    OPDFinanceDepcode.clear();
    IPDFinanceDepcode.clear();
    UnknownLabServiceCode.clear();
    HomeIncome.clear();
    ANCDepcode.clear();
    BabyDepcode.clear();
    FPDepcode.clear();
    CheckICDVWXY = false;
    NoNurseEditOtherUserCC = false;
    FinanceStyle = 0;
    IncomeGroup12List.clear();
    IPDDrugIncome.clear();
    OPDTransferDrugIncome.clear();
    LoginIsAdmin = false;
    FBSCode.clear();
    IJSHospcode.clear();
    DoctorFeeIcode.clear();
    DoctorFeeIcode2.clear();
    ForceDiagnosis = false;
    StartFullScreen = false;
    DrugAccessLevel = 0;
    CheckChronicVisit = true;
    DisableVNLock = false;
    RunResyncVNScript = false;
    HTClinicCode.clear();
    BaseWebURL.clear();
    DrugNCPaidst.clear();
    HideItemPrice = false;
    LockVNWhenPaid = false;
    AlertArrearOPD = false;
    NewPatientFeeIcode.clear();
    PrintNondrugSticker = false;
    LabLinkBloodgr.clear();
    BankAcc1.clear();
    SeparateImageServer = false;
    DatabaseKind.clear();
    ReplicationEnabled = true;
    ResetStatementTrace();
}

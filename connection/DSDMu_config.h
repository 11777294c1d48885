#pragma once
// Configuration values of the hospital database and the lookups built on them: sys_var values,
// the hospital's name and code, Thai address names, the citizen-id check; the login step's
// start-up settings (with the stored id function) and the start-up globals that the rest of the
// program reads.
//
// Every routine here reads into a client dataset of its own, never the data module's scratch
// dataset, so that no caller can find its rows replaced between two of its statements.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---- configuration values and lookups -----------------------------------------------------------

// The sys_value of a name; a missing row is created holding only its name, and "" is returned.
// Any error shows "Error : Get Variable <name>\r<error>" and gives "".
std::string GetSysVar(std::string_view name);
// Creates the row when it is missing (GetSysVar), then sets its value. Errors reach the caller.
void SetSysVar(std::string_view name, std::string_view value);

// hospitalname / hospitalcode of opdconfig, also kept in OwnHospitalName / OwnHospitalCode.
std::string GetHospitalName();
std::string GetHospitalCode();
// One trimmed text: "select <expr> from <table> where <keyField> = <keyValue>". The key value goes
// in as given, so the caller brings a quoted and escaped literal (QuotedSQL). A field text
// "a:b" selects "a as b" and reads b. A field the result lacks shows "Error while get string
// <error>" and gives ""; errors of the statement reach the caller.
std::string GetFieldString(std::string_view keyField, std::string_view keyValue, std::string_view fieldSpec,
                           std::string_view table);

// Thai names of address codes from thaiaddress; "Unknown" when there is none.
std::string GetChangwatName(std::string_view chwpart);
std::string GetAmphurName(std::string_view amppart, std::string_view chwpart);
std::string GetTambonName(std::string_view tmbpart, std::string_view amppart, std::string_view chwpart);
// False without a query when a code holds a blank or the subdistrict code is not 2 characters.
bool IsValidTambon(std::string_view tmbpart, std::string_view amppart, std::string_view chwpart);
// The patient's address as one Thai text; "" when no patient has that HN.
std::string GetPatientAddress(std::string_view hn);

// A valid 13-digit Thai citizen id (check digit of the first twelve); never raises.
bool CheckCID(std::string_view text);
// x-xxxx-xxxxx-xx-x from 13 characters; 17 characters stay as they are; any other length gives "".
std::string FormatCID(std::string_view text);
// xx-xxxx-xxxxxx-x from 13 characters; same rules as FormatCID.
std::string FormatCode13(std::string_view text);
std::string GetOnlineID();

extern std::string OwnHospitalName;   // opdconfig.hospitalname (GetHospitalName)
extern std::string OwnHospitalCode;   // opdconfig.hospitalcode (GetHospitalCode; at start-up LoadStartupSettings)
extern std::string OnlineID;          // nothing sets it

// ---- start-up settings ---------------------------------------------------------------------------

// The login step's settings: hospital code and address, HN digits, database kind, clinic code,
// income group 14, the login's group, doctor code and stock user, and the stored id function
// get_serialnumber (UseServerSerial). The globals marked [S] below; the configuration load writes
// the rest.
void LoadStartupSettings();
// Whether the login holds the right (or "[ADMIN]"); a database without users grants every right.
// A right unknown to accessoperation is added there first.
bool CheckAccessRight(std::string_view right);

// The database kind of a protocol name ("mysql-4.1" gives "MySQL"); nothing for an unknown one.
std::optional<std::string> DatabaseKindOfProtocol(std::string_view protocol);
// The protocol name of the main connection.
inline constexpr std::string_view kMainProtocol = "mysql-4.1";
// The first code of an income list: its first comma-separated part (SplitPart/SplitPart20 over the
// list with commas made colons), or the whole list when it holds no comma; with double quotes
// removed when `dropQuotes`.
std::string FirstIncomeCode(std::string_view list, bool dropQuotes, bool twentyParts);
// A whole number, or nothing (empty and other texts).
std::optional<std::int64_t> WholeNumber(std::string_view text);

// The creation text of the stored id function, sent unchanged.
extern const char* const kCreateSerialNumberFunction;

// Start-up globals. Each has one writer: [S] LoadStartupSettings (the login step), or [C]
// LoadStartupConfiguration (entry/start_u_core.h, the configuration load after the visit load).
// The comment names the sys_var key (sys_var:) or the table column it comes from.
extern std::string StoredApplicationVersion;   // [S] sys_var:applicationversion
extern std::string ChwpartHospcodes;           // [C] hospcode.hospcode of the hospital's chwpart, as an IN list
extern std::string HospitalChwpart;            // [S] hospcode.chwpart of OwnHospitalCode
extern std::string HospitalAmppart;            // [S] hospcode.amppart of OwnHospitalCode
extern std::string HospitalTmbpart;            // [S] hospcode.tmbpart of OwnHospitalCode
extern std::string HospitalChwAmppart;         // [C] HospitalChwpart + HospitalAmppart
extern std::string HospitalChwAmpTmbpart;      // [C] HospitalChwAmppart + HospitalTmbpart
extern int HNDigit;                            // [S] sys_var:hn_digit (7 when not a whole number)
extern std::string DMClinicCode;               // [S] sys_var:dm_clinic_code
extern std::string DrugIncomeList;             // [C] opdconfig.income_drug
extern std::string DrugIncomeCode;             // [C] first code of opdconfig.income_drug, unquoted
extern std::string NonDrugIncomeList;          // [C] opdconfig.income_nondrug ("\"\"" when empty)
extern std::string NonDrugAccountIncome;       // [C] sys_var:non_drug_account_income, else first code of income_drug
extern bool NonDrugAccountIncomeSet;           // [C] sys_var:non_drug_account_income is not empty
extern std::string NurseServiceIncome;         // [C] sys_var:NURSE_SERVICE_INCOME ("17" when empty)
extern std::string IncomeGroup14Code;          // [S] income.income of income_group 14 ("00" when none)
extern std::string ComputerDepcode;            // [C] comdep.depcode of this computer ("000" when none)
extern std::string LoginIsAdminGroup;          // [S] opduser.groupname of the login is "admin" ("Y"/"N")
extern std::string LoginStockUserID;           // [S] stock_user.stock_user_id of the login
extern int VNLockTimeout;                      // [C] sys_var:vn_lock_timeout (15 when not a whole number)
extern bool SearchOPDCardComputer;             // [C] opdconfig.searchopdcard names this computer
extern std::string ANStartNumber;              // [C] opdconfig.anstartnumber + 1
extern std::string HNStartNumber;              // [C] opdconfig.hnstartnumber + 1
extern bool StartNumberError;                  // [C] the opdconfig block failed
extern std::string OPDDepcode;                 // [C] opdconfig.opddepcode
extern std::string ERDepcode;                  // [C] opdconfig.erdepcode
extern std::string ScreenDepcode;              // [C] opdconfig.screendepcode
extern std::string XrayDepcode;                // [C] opdconfig.xraydepcode
extern std::string RxDepcode;                  // [C] opdconfig.rxdepcode
extern std::string FinanceDepcode;             // [C] opdconfig.finance_depcode
extern bool FullFinance;                       // [C] opdconfig.full_finance = "Y"
extern std::string DTDepcode;                  // [C] plimdepartment.depcode of opdconfig.dtdepname
extern std::string IPDRxDepcode;               // [C] sys_var:depcode_ipd_rx
extern std::string OPDFinanceDepcode;          // [C] sys_var:depcode_opd_finance
extern std::string IPDFinanceDepcode;          // [C] sys_var:depcode_ipd_finance
extern std::string UnknownLabServiceCode;      // [C] sys_var:unknown_lab_service_code
extern std::string HomeIncome;                 // [C] sys_var:home_income (when income has it)
extern std::string ANCDepcode;                 // [C] sys_var:depcode_anc
extern std::string BabyDepcode;                // [C] sys_var:depcode_baby
extern std::string FPDepcode;                  // [C] sys_var:depcode_fp
extern bool CheckICDVWXY;                      // [C] sys_var:check_icd_vwxy = "Y"
extern bool NoNurseEditOtherUserCC;            // [C] sys_var:no_nurse_edit_other_user_cc = "Y"
extern int FinanceStyle;                       // [C] sys_var:finance_style
extern std::string IncomeGroup12List;          // [C] income.income of income_group 12, as an IN list
extern std::string IPDDrugIncome;              // [C] sys_var:ipd_drug_income, else DrugIncomeCode
extern std::string OPDTransferDrugIncome;      // [C] sys_var:opd_transfer_drug_income, else IPDDrugIncome
extern bool LoginIsAdmin;                      // [C] opduser.accessright of the login holds ADMIN
extern std::string FBSCode;                    // [C] opdconfig.fbscode
extern std::string IJSHospcode;                // [C] opdconfig.ijs_hospcode
extern std::string DoctorFeeIcode;             // [C] sys_var:doctor_fee_icode1, else opdconfig.doctor_fee_icode
extern std::string DoctorFeeIcode2;            // [C] sys_var:doctor_fee_icode2
extern bool ForceDiagnosis;                    // [C] doctor.force_diagnosis of the login's doctor = "Y"
extern bool StartFullScreen;                   // [C] opduser.startfullscreen of the login = "Y"
extern int DrugAccessLevel;                    // [C] opduser.drug_access_level of the login
extern bool CheckChronicVisit;                 // [C] sys_var:check_chronic_visit is not "N"
extern bool DisableVNLock;                     // [C] sys_var:disable_vn_lock = "Y"
extern bool RunResyncVNScript;                 // [C] sys_var:run_resync_vn_script = "Y" and a sys_app_script row
extern std::string HTClinicCode;               // [C] sys_var:ht_clinic_code
extern std::string BaseWebURL;                 // [C] sys_var:base_web_url (kDefaultBaseWebURL when empty)
extern std::string DrugNCPaidst;               // [C] sys_var:drug_nc_paidst ("03" unless 0..3)
extern bool HideItemPrice;                     // [C] sys_var:hide_item_price = "Y"
extern bool LockVNWhenPaid;                    // [C] sys_var:lock_vn_when_paid = "Y"
extern bool AlertArrearOPD;                    // [C] sys_var:alert_arrear_opd = "Y"
extern std::string NewPatientFeeIcode;         // [C] sys_var:new_patient_fee_icode
extern bool PrintNondrugSticker;               // [C] sys_var:print_nondrug_sticker = "Y" (any case)
extern std::string LabLinkBloodgr;             // [C] sys_var:lab_link_bloodgr
extern std::string BankAcc1;                   // [C] opdconfig.bankacc1
extern bool SeparateImageServer;               // [C] sys_var:SEPARATE_IMAGE_SERVER = "Y" with SEPARATE_IMAGE_DATABASE

// The web folder of the hospital system on this computer, when sys_var names none.
inline constexpr std::string_view kDefaultBaseWebURL = "http://localhost/kalvex/";

// Resets this file's globals (and the database kind and replication switch), for tests.
void ResetConfig();

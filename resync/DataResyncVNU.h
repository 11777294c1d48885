#pragma once
// The visit summary resync: recomputes one visit's derived rows (ovst corrections, vn_stat,
// inc_opd_stat, incoth, normalised opitemrece items and their summary, diagnosis order, FBS
// history, the patient's last visit) from the visit's own data, then the title checks and the
// monitor hits.
//
// A resync is one transaction on the main session: what it writes is stored together or not at
// all. Ids come from the counter session; the two message boxes a run may raise are shown once
// the transaction has ended, so no row lock is held while somebody reads them. The monitor hits
// run after the commit, each stored as it is made.
//
// Amounts are exact: `Money` counts ten-thousandths of a baht.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/ThaiDate.h"
#include "platform/core/datetime.h"
#include "platform/core/value.h"
#include "platform/data/clientdataset.h"
#include "platform/db/packet.h"

// ---- entry ---------------------------------------------------------------------------------------

// Resyncs the visit. An unknown VN writes nothing. On failure nothing of the visit's summary is
// stored and a std::runtime_error says why, except when the connection was lost during the
// commit and the server could not be asked afterwards: the error then says that the outcome is
// unknown and that a resync run again settles it. A resync already running makes it fail at once.
void ResyncVN(const std::string& vn);

// ---- small routines ------------------------------------------------------------------------------

// An amount in ten-thousandths of a baht.
using Money = std::int64_t;
inline constexpr Money kMoneyScale = 10000;

// Whole baht, halves away from zero.
Money RoundToBaht(Money amount);
// A value read from the database as Money, to the nearest ten-thousandth (halves away from zero);
// nothing for Null. Texts that are no number and amounts beyond the range raise jw::ConvertError.
std::optional<Money> MoneyOf(const jw::Value& value);
// Null counts as 0.
Money MoneyOrZero(const jw::Value& value);
// The value written into a money column: exact decimal text.
jw::Value MoneyValue(Money amount);
// Decimal text of an amount, without trailing zeros ("8", "2.5", "-0.0001").
std::string MoneyText(Money amount);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string NewGuidString();
// A day/month/Buddhist-year text ("05/03/64" or "05/03/2564"); 1 January 1990 for anything else.
jw::DateTime ParseThaiShortDate(std::string_view text);
// "0" put in front until the text has `len` characters.
std::string PadLeftZero(std::string_view text, int len);

// Whole hours (days x 24 + hours) and remaining minutes between two date-times, either order.
struct HoursMinutes {
    std::int64_t hours = 0;
    int minutes = 0;
};
HoursMinutes TimeDiff(jw::DateTime dt1, jw::DateTime dt2);

// Whole years, months and days from the earlier date to the later one (a day short of a month
// borrows the start month's length).
YearsMonthsDaysSpan DateDiffYMD(jw::DateTime a, jw::DateTime b);

// The codes of a configuration list that is an SQL fragment ("05,06", "\"05\",\"06\"", "'10670'",
// "\"\""): split at commas, blanks and quotes around each code removed, empty codes dropped.
std::vector<std::string> ParseCodeList(std::string_view list);
// Codes as a list for an IN (...) clause of a convention text, each quoted and escaped; "" when
// there is none (the caller then leaves the condition out).
std::string QuotedCodeList(const std::vector<std::string>& codes);
// The first `n` characters (code points) of a UTF-8 text.
std::string LeftChars(std::string_view text, size_t n);
// The age band of an age in years for the pcode "UB".
std::string AgeBandPcode(int ageYears);

// The three title checks of a visit's patient, in order: the texts that go to the debug output.
std::vector<std::string> TitleCheckMessages(const std::string& sex, const std::string& hn, const std::string& pname,
                                            const std::string& fname, const std::string& lname,
                                            const jw::Value& ageY);

// ---- the resync object ---------------------------------------------------------------------------

struct CachedItemPrice {
    jw::Value income;
    jw::Value cost;
};

class TVNResync {
public:
    explicit TVNResync(std::string vn);
    TVNResync(const TVNResync&) = delete;
    TVNResync& operator=(const TVNResync&) = delete;

    // The whole resync of FVN (transaction, message boxes, title checks, monitor hits).
    void DoResyncData();

private:
    // One attempt at the summary inside the transaction DoResyncData opened; false when the visit
    // has no ovst row.
    bool ResyncSummary();
    void ResyncSteps();

    void UpdatePatientLastVisit(const std::string& hn, std::optional<jw::DateTime> lastDate);
    void UpdateFbsHistory(const std::string& hn, const std::string& vn);
    void UpdateVisitHeader(const std::string& ptSubtype, const std::string& hn, const std::string& vn);
    void StoreServiceSequence(const std::string& vn);
    void ClearDiagnosisColumns();
    void ClearIncomeColumns();
    std::vector<std::string> FillDiagnosisSlots(const std::string& vn);
    void UpdateLastVisit(const std::string& hn, const std::vector<std::string>& visitCodes);
    void UpdateDemographics();
    void UpdateVisitCounts(const std::string& vn, const std::string& hn);
    void UpdatePttypeRegion(const std::vector<std::string>& provinceHospcodes);
    std::string GetPttypePaidst();
    void NormaliseChargeItems(const std::string& drugIncomeCode, const std::string& nonDrugAccountIncome,
                              bool nonDrugAccountIncomeSet, const std::string& vn, const std::string& paidst);
    void NormaliseItem(jw::ClientDataSet& items, const std::string& drugIncomeCode,
                       const std::string& nonDrugAccountIncome, bool nonDrugAccountIncomeSet,
                       const std::string& paidst);
    void ApplyItemSurcharges(const std::string& vn, const std::string& drugIncomeCode,
                             const std::string& nonDrugAccountIncome, bool nonDrugAccountIncomeSet,
                             const std::string& paidst);
    void ApplyPayerCreditLimits(const std::string& vn);
    void WriteItemSummary(const std::string& vn);
    void FillNodeIds(const std::string& vn);
    void RebuildIncoth(const std::string& vn);
    void BuildIncothPaidst02(const std::string& vn);
    void BuildIncothPaidst0103(const std::string& vn);
    void BuildIncothPaidst04(const std::string& vn);
    void BuildIncothPaidst00(const std::string& vn);
    void RebuildIncothFromItems(const std::string& vn);
    void ApplyIncothSummary(const std::string& vn);
    void WriteIncothStamp(jw::ClientDataSet& cds, const std::string& vn, bool withHn);
    void UpdateVnStatMoney(const std::vector<std::string>& drugCodes, const std::vector<std::string>& nonDrugCodes,
                           const std::string& vn);
    void UpdateIncOpdStatMoney(const std::vector<std::string>& drugCodes,
                               const std::vector<std::string>& nonDrugCodes, const std::string& vn);
    void SetIncomeGroupColumns(jw::ClientDataSet& row, const std::string& prefix, const std::string& sql);

    void RunTitleChecks();
    void RunMonitorHits();

    // Text of a column of the visit's ovst row.
    std::string Ovst(std::string_view column);
    // A column of the visit's pttype row (read once the visit row is corrected): Null without the
    // row; a column the table lacks raises, as reading it from the table would.
    jw::Value Pttype(std::string_view column) const;
    // The resync's message boxes, shown when its transaction has ended.
    void QueueMessage(std::string text) { FMessages.push_back(std::move(text)); }

    std::string FVN;
    std::string FVnOfRow;   // vn as read back from the ovst row
    std::vector<std::string> FMessages;

    jw::ClientDataSet rxcds;    // the visit's ovst row; after the commit the title row, then the criteria
    jw::ClientDataSet rxcds2;   // principal diagnoses, then scratch
    jw::ClientDataSet rxcds3;   // the vn_stat row
    jw::ClientDataSet rxcds4;   // fbshistory, then the inc_opd_stat row
    jw::ClientDataSet rxcds5;   // scratch: payer row, charge items, income rows
    jw::ClientDataSet rxcds6;   // grouped sums
    jw::ClientDataSet seqcds;   // the ovst_seq row, stored once the items are normalised
    std::string FSeqSelect;
    jw::Packet FPttype;   // the visit's pttype row
};

// ---- module state --------------------------------------------------------------------------------

// icode -> income and unit cost of drugitems and nondrugitems, loaded by the first resync of the
// process and kept (prices changed later in the process are not seen).
const CachedItemPrice* FindItemPrice(std::string_view icode);
// Whether a resync runs now.
bool ResyncRunning();
// Forgets the item price cache and the lock (for tests).
void ResetDataResyncVNU();

// The resync's charge items: normalisation, surcharge items, payer credit limits, the summary rows
// and the node ids.
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/MiscUtil.h"
#include "platform/core/strings.h"
#include "resync/DataResyncVNU.h"
#include "resync/DataResyncVNU_internal.h"

using namespace resync_detail;

namespace {

// The same text both loads and stores the visit's items, so Store writes against exactly the
// SELECT that filled the dataset; rows come in kalvex_guid order.
std::string ItemsSelect(const std::string& vn) { return "select * from opitemrece where vn=" + Q(vn) + " order by kalvex_guid"; }

// Only these three payment statuses let an item take a surcharge in ApplyItemSurcharges; a blank
// or any other text does not.
bool IsPayerPaidst(const std::string& s) { return s == "01" || s == "02" || s == "03"; }

// qty (a whole number) times the unit price, in whole baht.
Money LineAmount(jw::ClientDataSet& items) {
    const std::int64_t qty = items.FieldByName("qty").AsInteger();
    // A Null unit price counts as 0 through MoneyOrZero. Example: qty 3 at 12.50 gives 37.50
    // before RoundToBaht brings it to whole baht.
    return RoundToBaht(qty * MoneyOrZero(items.FieldByName("unitprice").AsVariant()));
}

}  // namespace

// Fills the blanks of the current row of `items`, which must already be in Edit or Append. It
// reads the visit row of rxcds and the visit through Ovst, so both must be loaded. Income and
// sum_price are set on every call and vstdate is forced to the visit's date; the other fields
// change only when blank.
void TVNResync::NormaliseItem(jw::ClientDataSet& items, const std::string& drugIncomeCode,
                              const std::string& nonDrugAccountIncome, bool nonDrugAccountIncomeSet,
                              const std::string& paidst) {
    const std::string icode = Str(items, "icode");
    // An item code starting with '1' counts as a drug; this picks sub_type 1 or 3 and the income
    // branch below. An empty code is no drug.
    const bool drug = !icode.empty() && icode[0] == '1';
    // cached may be null; cachedIncome is then "" and the cache decides neither income nor cost.
    const CachedItemPrice* cached = FindItemPrice(icode);
    const std::string cachedIncome = cached ? cached->income.asText() : std::string();

    jw::Field vstdate = items.FieldByName("vstdate");
    const jw::Value& visitDate = rxcds.FieldByName("vstdate").AsVariant();
    // Every item takes the visit's date; the field is written only when it differs, so a row that
    // already matches is not touched here.
    if (!(vstdate.AsVariant() == visitDate)) vstdate.SetAsVariant(visitDate);
    // rxdate falls back to the visit date just set, not to the item's former vstdate.
    if (items.FieldByName("rxdate").IsNull()) Set(items, "rxdate", vstdate.AsVariant());
    if (jw::Trim(Str(items, "pttype")).empty()) Set(items, "pttype", Ovst("pttype"));
    if (jw::Trim(Str(items, "sub_type")).empty()) Set(items, "sub_type", drug ? "1" : "3");
    if (jw::Trim(Str(items, "dep_code")).empty()) Set(items, "dep_code", ComputerDepcode);
    // A blank paidst takes the item's own s_drugitems paidst when the item must be paid or the
    // visit payer's paidst is 01 or 03. That holds if service_pay lists this payer for the item or
    // lists the item for no payer at all; if it lists the item only for other payers, the visit's
    // paidst is used. Without an s_drugitems row both texts are "" and paidst stays blank here.
    if (jw::Trim(Str(items, "paidst")).empty()) {
        const jw::Packet sItem = GetDataSet("select must_paid,paidst from s_drugitems where icode=" + Q(icode));
        auto sItemText = [&](size_t column) { return sItem.rows.empty() ? std::string() : sItem.rows[0][column].asText(); };
        if (sItemText(0) == "Y" || paidst == "01" || paidst == "03") {
            const std::string s = sItemText(1);
            if (SQLInt("select count(*) as cc from service_pay where pttype=" + Q(Ovst("pttype")) + " and  icode=" + Q(icode)) > 0)
                Set(items, "paidst", s);
            else if (SQLInt("select count(*) as cc from service_pay where   icode=" + Q(icode)) == 0)
                Set(items, "paidst", s);
            else
                Set(items, "paidst", paidst);
        }
    }
    // Still blank after the branch above, for instance when the item's own paidst was empty, the
    // visit payer's paidst is taken.
    if (jw::Trim(Str(items, "paidst")).empty()) Set(items, "paidst", paidst);
    // An insured visit overrides any paidst, including one the row already had.
    if (Ovst("has_insurance") == "Y") Set(items, "paidst", "01");

    // Drug income: a non-blank cached income wins. Otherwise drugIncomeCode is used, unless a
    // non-drug-account income is configured and the drugitems row has a blank drugaccount; then
    // that configured text is used, trimmed and with its double quotes removed.
    if (drug) {
        if (cached && !jw::Trim(cachedIncome).empty())
            Set(items, "income", cachedIncome);
        else if (!nonDrugAccountIncomeSet)
            Set(items, "income", drugIncomeCode);
        else if (!jw::Trim(SQLText("select drugaccount from drugitems where icode=" + Q(icode))).empty())
            Set(items, "income", drugIncomeCode);
        else
            Set(items, "income", jw::Trim(ReplaceAll(nonDrugAccountIncome, "\"", "")));
    } else {
        std::string income;
        if (cached && !jw::Trim(cachedIncome).empty()) income = cachedIncome;
        // Non-drugs without a cached income fall back to IncomeGroup14Code.
        if (jw::Trim(income).empty()) income = IncomeGroup14Code;
        Set(items, "income", income);
    }
    // Recomputed on each run from qty and unitprice, whatever sum_price held before.
    Set(items, "sum_price", MoneyValue(LineAmount(items)));
    // cost is filled only when Null and a cached price exists; a stored cost, even 0, is kept.
    if (items.FieldByName("cost").IsNull() && cached) Set(items, "cost", cached->cost);
}

// The order matters. rxcds5 holds the visit's items from the Load to the Close, and surcharges and
// credit limits edit it in memory. Store then writes it, and WriteItemSummary reads the stored
// rows still open in rxcds5. FillNodeIds updates the table directly, and only after the dataset is
// closed.
void TVNResync::NormaliseChargeItems(const std::string& drugIncomeCode, const std::string& nonDrugAccountIncome,
                                     bool nonDrugAccountIncomeSet, const std::string& vn, const std::string& paidst) {
    const std::string select = ItemsSelect(vn);
    Load(rxcds5, select);
    for (rxcds5.First(); !rxcds5.Eof(); rxcds5.Next()) {
        rxcds5.Edit();
        NormaliseItem(rxcds5, drugIncomeCode, nonDrugAccountIncome, nonDrugAccountIncomeSet, paidst);
        rxcds5.Post();
    }

    // Surcharges are applied only while the visit has a finance row with finance_status below 9.
    if (SQLInt("select count(*) as cc from ovst_finance where vn = " + Q(vn) + " and finance_status < 9") > 0)
        ApplyItemSurcharges(vn, drugIncomeCode, nonDrugAccountIncome, nonDrugAccountIncomeSet, paidst);

    // Credit limits are redistributed only while the visit has neither a receipt nor a debt with a
    // positive total, so billed items keep their paidst and pttype.
    if (SQLInt("select count(*) as cc from rcpt_print where vn = " + Q(vn) + " and total_amount>0 ") == 0 &&
        SQLInt("select count(*) as cc from rcpt_debt where vn = " + Q(vn) + " and total_amount>0") == 0)
        ApplyPayerCreditLimits(vn);

    Store(rxcds5, select);
    WriteItemSummary(vn);
    rxcds5.Close();
    FillNodeIds(vn);
}

// Mirrors the items in rxcds5 into opitemrece_summary, one row per kalvex_guid. A first walk
// counts the rows that will need an id and draws those ids together. A second walk updates or
// appends each summary row, and a last pass deletes summary rows whose guid is no longer among the
// items. rxcds5 must be open.
void TVNResync::WriteItemSummary(const std::string& vn) {
    jw::ClientDataSet summary;
    const std::string select = "select * from opitemrece_summary where vn = " + Q(vn) + " order by kalvex_guid";
    Load(summary, select);
    summary.SetIndexFieldNames("kalvex_guid");
    // The ids of the rows that need one, drawn together before the walk.
    std::vector<std::int64_t> freshIds;
    size_t nextId = 0;
    {
        std::unordered_set<std::string> seen;
        size_t need = 0;
        jw::Field id = summary.FieldByName("opitemrece_id");
        for (rxcds5.First(); !rxcds5.Eof(); rxcds5.Next()) {
            std::string guid = Str(rxcds5, "kalvex_guid");
            // A row needs an id when it is missing or its opitemrece_id is Null or 0. A guid that
            // appears twice among the items is counted once: in the second walk its first row gets
            // the id, and its later rows find that summary row and keep it.
            if (!summary.FindKey({jw::Value(guid)}) || id.IsNull() || id.AsInteger() == 0)
                need += seen.insert(std::move(guid)).second ? 1 : 0;
        }
        // Nothing is drawn when every summary row already has an id.
        if (need) freshIds = DrawUnusedSerials("opitemrece_id", "opitemrece_summary", "opitemrece_id", need);
    }
    std::map<std::string, std::string> dids;
    for (rxcds5.First(); !rxcds5.Eof(); rxcds5.Next()) {
        const std::string guid = Str(rxcds5, "kalvex_guid");
        // FindKey on the kalvex_guid index positions on the existing row, which is then
        // overwritten field by field.
        if (summary.FindKey({jw::Value(guid)}))
            summary.Edit();
        else
            summary.Append();
        Set(summary, "rxdate", rxcds5.FieldByName("vstdate").AsVariant());
        Set(summary, "kalvex_guid", guid);
        Set(summary, "icode", rxcds5.FieldByName("icode").AsVariant());
        // qty is stored as an integer.
        Set(summary, "qty", jw::Value(rxcds5.FieldByName("qty").AsInteger()));
        Set(summary, "sum_price", rxcds5.FieldByName("sum_price").AsVariant());
        Set(summary, "department", "OPD");
        Set(summary, "vn", vn);
        Set(summary, "income", rxcds5.FieldByName("income").AsVariant());
        if (Str(summary, "opitemrece_did").empty()) {
            // One look-up per item code: most items are no drugs and have no did to find.
            const std::string icode = Str(rxcds5, "icode");
            auto known = dids.find(icode);
            // A look-up that fails adds no entry, so the field stays empty and a later item with
            // the same code queries again. A code without a drugitems row is kept as "" and not
            // queried twice.
            if (known == dids.end())
                Guarded([&] { known = dids.emplace(icode, SQLText("select did from drugitems where icode=" + Q(icode))).first; });
            if (known != dids.end()) Set(summary, "opitemrece_did", known->second);
        }
        jw::Field id = summary.FieldByName("opitemrece_id");
        // The ids drawn in the first walk cover the rows counted there; a single draw covers any
        // row beyond that count.
        if (id.IsNull() || id.AsInteger() == 0) {
            // A failed draw fails the resync: a summary row without its id is never stored.
            id.SetAsInteger(nextId < freshIds.size()
                                ? freshIds[nextId++]
                                : DrawUnusedSerial("opitemrece_id", "opitemrece_summary", "opitemrece_id"));
        }
        summary.Post();
    }
    rxcds5.SetIndexFieldNames("kalvex_guid");
    summary.First();
    // Delete leaves the cursor on the following row, so Next is called only when the row is kept;
    // otherwise a row would be skipped.
    while (!summary.Eof()) {
        if (!rxcds5.FindKey({summary.FieldByName("kalvex_guid").AsVariant()}))
            summary.Delete();
        else
            summary.Next();
    }
    // The index is cleared so the caller walks rxcds5 in load order again.
    rxcds5.SetIndexFieldNames("");
    Store(summary, select);
}

void TVNResync::FillNodeIds(const std::string& vn) {
    // Only rows with a Null node_id get the empty text; a failure is logged and the resync goes
    // on.
    GuardedOr([&] { GetDataSet("update opitemrece set node_id =\"\" where vn=" + Q(vn) + " and node_id is null"); },
              [&](const std::exception& e) {
                  ShowDebugText("Node ids of VN " + vn + " not filled: " + std::string(e.what()));
              });
}

// ---- surcharge items -----------------------------------------------------------------------------

void TVNResync::ApplyItemSurcharges(const std::string& vn, const std::string& drugIncomeCode,
                                    const std::string& nonDrugAccountIncome, bool nonDrugAccountIncomeSet,
                                    const std::string& paidst) {
    // Builds surcharge items from the visit payer's nondrug_charge rules in three passes over
    // rxcds5. Each is recorded in an opitemrece_charge link holding the source item's guid, the
    // surcharge item's guid, the charge money and the source unit price. rxcds5 must hold the
    // visit's items. It is stored at the end and reloaded when surcharge items were added, so
    // later steps see them.
    const std::string linkSelect = "select * from opitemrece_charge where vn = " + Q(vn) + " order by kalvex_guid";
    jw::ClientDataSet links, linkGuids, rule, newItems;
    Load(links, linkSelect);
    links.SetIndexFieldNames("kalvex_guid");
    Load(linkGuids, "select charge_guid from opitemrece_charge where vn = " + Q(vn) + " order by kalvex_guid");
    // Indexed on charge_guid so that a surcharge item, whose guid is some link's charge_guid,
    // never gets a surcharge of its own.
    linkGuids.SetIndexFieldNames("charge_guid");
    // limit 0 gives an empty dataset with opitemrece's columns to append new items into.
    const std::string newItemsSelect = "select * from opitemrece limit 0";
    Load(newItems, newItemsSelect);
    const std::string visitPttype = Ovst("pttype");
    // The visit payer's surcharge rules, read at the first item that may have one: the first rule
    // of an item code (by id) is the one that applies. Codes are matched as the column compares
    // them: trailing blanks and ASCII case do not count.
    struct ChargeRule {
        std::string icode;
        jw::Value money;
    };
    // Example: "ab12 " and "AB12" both become "AB12".
    auto ruleKey = [](std::string_view code) {
        std::string k = jw::TrimRight(code);
        for (char& c : k)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return k;
    };
    // Left empty until an item reaches the look-up. A visit without payer items never queries the
    // rules, and the rules are read at most once per call.
    std::optional<std::map<std::string, ChargeRule>> rules;

    // Pass 1: a surcharge item once per source item.
    for (rxcds5.First(); !rxcds5.Eof(); rxcds5.Next()) {
        if (!IsPayerPaidst(Str(rxcds5, "paidst"))) continue;
        const jw::Value guid = rxcds5.FieldByName("kalvex_guid").AsVariant();
        if (links.FindKey({guid}) || linkGuids.FindKey({guid})) continue;
        const std::string icode = Str(rxcds5, "icode");
        if (!rules) {
            rules.emplace();
            Load(rule, "select * from nondrug_charge where pttype=" + Q(visitPttype) + " order by nondrug_charge_id");
            for (rule.First(); !rule.Eof(); rule.Next())
                rules->try_emplace(ruleKey(Str(rule, "icode")),
                                   ChargeRule{Str(rule, "charge_icode"), rule.FieldByName("charge_money").AsVariant()});
            rule.Close();
        }
        const auto found = rules->find(ruleKey(icode));
        if (found == rules->end()) continue;
        const std::string chargeIcode = found->second.icode;
        const jw::Value chargeMoney = found->second.money;
        const std::string chargeGuid = NewGuidString();
        newItems.Append();
        Set(newItems, "kalvex_guid", chargeGuid);
        Set(newItems, "icode", chargeIcode);
        Set(newItems, "unitprice", chargeMoney);
        // The charge paidst comes from the source item's nondrugitems row; a blank value or no row
        // gives 03.
        const std::string chargePaidst = SQLText("select charge_paidst from nondrugitems where icode=" + Q(icode));
        Set(newItems, "paidst", chargePaidst.empty() ? std::string("03") : chargePaidst);
        // The surcharge belongs to the visit and the moment of its source item.
        for (const char* c : {"vn", "hn", "qty", "vstdate", "rxdate", "pttype", "dep_code"})
            Set(newItems, c, rxcds5.FieldByName(c).AsVariant());
        // sum_price uses the copied qty and the charge money as unit price.
        Set(newItems, "sum_price", MoneyValue(LineAmount(newItems)));
        const CachedItemPrice* cached = FindItemPrice(chargeIcode);
        if (cached && !cached->income.asText().empty()) Set(newItems, "income", cached->income);
        // Born normalised, so that the next resync finds nothing to change on it.
        NormaliseItem(newItems, drugIncomeCode, nonDrugAccountIncome, nonDrugAccountIncomeSet, paidst);
        newItems.Post();

        // The link keeps the source's unit price from before the split, so pass 2 can recompute
        // the source price from it on every run instead of taking the charge off twice.
        links.Append();
        Set(links, "kalvex_guid", guid);
        Set(links, "vn", vn);
        Set(links, "icode", icode);
        Set(links, "charge_money", chargeMoney);
        Set(links, "charge_guid", chargeGuid);
        Set(links, "source_unitprice", rxcds5.FieldByName("unitprice").AsVariant());
        links.Post();
    }
    if (links.ChangeCount() > 0) {
        // Stored and reloaded so the next two passes walk the links as stored, new ones included.
        Store(links, linkSelect);
        Load(links, linkSelect);
    }

    // Pass 2: the source items' prices, always from the price before the split.
    rxcds5.SetIndexFieldNames("kalvex_guid");
    for (links.First(); !links.Eof(); links.Next()) {
        const Money source = MoneyOrZero(links.FieldByName("source_unitprice").AsVariant());
        if (source <= 0 || !rxcds5.FindKey({links.FieldByName("kalvex_guid").AsVariant()})) continue;
        // Example: a source price of 500 and a charge of 120 give 380; a charge of 600 gives 0,
        // not -100. A source price of 0, Null or below is left alone.
        const Money price = std::max<Money>(0, source - MoneyOrZero(links.FieldByName("charge_money").AsVariant()));
        rxcds5.Edit();
        Set(rxcds5, "unitprice", MoneyValue(price));
        Set(rxcds5, "sum_price", MoneyValue(LineAmount(rxcds5)));
        rxcds5.Post();
    }

    // Pass 3: surcharge items whose source item has gone, unless they are receipted.
    for (links.First(); !links.Eof(); links.Next()) {
        // A link whose source item still exists keeps its surcharge item.
        if (rxcds5.FindKey({links.FieldByName("kalvex_guid").AsVariant()})) continue;
        // The surcharge item is deleted only when it has no finance_number; the link row itself
        // stays.
        if (rxcds5.FindKey({links.FieldByName("charge_guid").AsVariant()}) && Str(rxcds5, "finance_number").empty())
            rxcds5.Delete();
    }
    rxcds5.SetIndexFieldNames("");

    const std::string select = ItemsSelect(vn);
    Store(rxcds5, select);
    // New surcharge items are stored through their own empty SELECT and rxcds5 is then reloaded,
    // so the steps after this one see them.
    if (!newItems.IsEmpty()) {
        Store(newItems, newItemsSelect);
        Load(rxcds5, select);
    }
}

// ---- payer credit limits -------------------------------------------------------------------------

void TVNResync::ApplyPayerCreditLimits(const std::string& vn) {
    // Contract payers take their limit from the visit's max_debt_money in ovst_business_contact.
    // When that is 0 or cannot be read, the payer's own max_debt_money is used; a failure there
    // leaves 0 and nothing changes.
    if (Pttype("use_contract_id").asText() == "Y") {
        Money limit = 0;
        Guarded([&] {
            limit = MoneyOf(GetSQLData("select max_debt_money from ovst_business_contact where vn=" + Q(vn))).value();
        });
        if (limit == 0)
            if (!Guarded([&] {
                    limit = MoneyOf(Pttype("max_debt_money")).value();
                }))
                limit = 0;
        if (limit > 0) {
            rxcds5.SetIndexFieldNames("icode;sum_price");
            Money total = 0;
            // Walking by icode then sum_price, credit items (02) add up, and one that would take
            // the total past the limit becomes 01 and is not counted. Example, limit 1000 with 02
            // items 400, 500, 300, 100: totals 400 and 900, the 300 becomes 01, and the 100 stays
            // 02 since 1000 is not past the limit.
            for (rxcds5.First(); !rxcds5.Eof(); rxcds5.Next()) {
                const Money amount = MoneyOrZero(rxcds5.FieldByName("sum_price").AsVariant());
                if (Str(rxcds5, "paidst") == "02" && total + amount > limit) {
                    rxcds5.Edit();
                    Set(rxcds5, "paidst", "01");
                    rxcds5.Post();
                }
                if (Str(rxcds5, "paidst") == "02") total += amount;
            }
            rxcds5.SetIndexFieldNames("");
        }
        // Contract payers never go through the visit_pttype split below.
        return;
    }

    jw::ClientDataSet payers;
    Load(payers, "select * from visit_pttype where vn = " + Q(vn) + " order by pttype_number");
    rxcds5.SetIndexFieldNames("rxdate;item_no;sum_price");
    rxcds5.SetFilter("paidst='02'");
    rxcds5.SetFiltered(true);
    rxcds5.First();
    // Payers in pttype_number order take credit items (paidst 02 by the filter, in rxdate,
    // item_no, sum_price order) while the running total stays strictly below their
    // max_debt_amount. Each payer resumes where the previous one stopped. Example, max 1000 with
    // items 600, 300, 200: 600 and 900 are taken, 1100 is not below 1000, so the 200 item is left
    // for the next payer. A payer with max 0 or below takes nothing.
    for (payers.First(); !payers.Eof(); payers.Next()) {
        const Money max = MoneyOrZero(payers.FieldByName("max_debt_amount").AsVariant());
        if (max <= 0) continue;
        Money total = 0;
        while (!rxcds5.Eof()) {
            const Money amount = MoneyOrZero(rxcds5.FieldByName("sum_price").AsVariant());
            if (!(total + amount < max)) break;
            rxcds5.Edit();
            Set(rxcds5, "pttype", payers.FieldByName("pttype").AsVariant());
            rxcds5.Post();
            total += amount;
            rxcds5.Next();
        }
    }
    // Credit items no payer took go to a payer of the visit; without payers they stay as they are.
    if (!payers.IsEmpty()) {
        // Leftover credit items keep their pttype when it is one of the visit's payers. Others
        // take the pttype of the payer row the cursor stands on, which begins at the last payer in
        // pttype_number order.
        payers.Last();
        for (; !rxcds5.Eof(); rxcds5.Next()) {
            if (payers.Locate("pttype", rxcds5.FieldByName("pttype").AsVariant())) continue;
            rxcds5.Edit();
            Set(rxcds5, "pttype", payers.FieldByName("pttype").AsVariant());
            rxcds5.Post();
        }
    }
    // Filter and index are removed so later steps see every item in load order.
    rxcds5.SetFiltered(false);
    rxcds5.SetFilter("");
    rxcds5.SetIndexFieldNames("");
}

// The resync's money: the visit's income rows by payment status, then the money columns of
// vn_stat and inc_opd_stat, which store those two rows.
#include <stdexcept>

#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "platform/core/strings.h"
#include "resync/DataResyncVNU.h"
#include "resync/DataResyncVNU_internal.h"

using namespace resync_detail;

namespace {

// The row's rcptamt, with Null as 0; passes that add a new sum to a row's existing amount read it
// here.
Money CurrentAmount(jw::ClientDataSet& cds) { return MoneyOrZero(cds.FieldByName("rcptamt").AsVariant()); }

// Edits the visit's first income row of that status and income, or appends one. The rows of the
// pass are loaded once; what the pass wrote before is among them.
void EditOrAppend(jw::ClientDataSet& cds, const jw::Value& paidst, const jw::Value& income) {
    if (cds.Locate("paidst;income", {paidst, income}))
        cds.Edit();
    else
        cds.Append();
}

}  // namespace

// Date and time come from the visit row in rxcds, so rxcds must hold the ovst row when this runs.
// verify goes back to "N" on every rewrite, and with withHn false the row's hn is left as it is.
void TVNResync::WriteIncothStamp(jw::ClientDataSet& cds, const std::string& vn, bool withHn) {
    Set(cds, "vn", vn);
    if (withHn) Set(cds, "hn", rxcds.FieldByName("hn").AsVariant());
    Set(cds, "billdate", rxcds.FieldByName("vstdate").AsVariant());
    Set(cds, "incdate", rxcds.FieldByName("vstdate").AsVariant());
    Set(cds, "billtime", rxcds.FieldByName("vsttime").AsVariant());
    Set(cds, "inctime", rxcds.FieldByName("vsttime").AsVariant());
    Set(cds, "verify", "N");
}

// Rebuilds the visit's incoth rows. Every row is deleted first, so each pass below loads no rows
// of its own status and only ever edits rows it appended itself. The passes run in the order 02,
// then 01/03, then 04, then 00. If the passes disagree with the items, all amounts are rebuilt
// from opitemrece, and an incoth_summary of the visit overrides everything at the end.
void TVNResync::RebuildIncoth(const std::string& vn) {
    GetDataSet("delete from incoth where vn=" + Q(vn));
    BuildIncothPaidst02(vn);
    BuildIncothPaidst0103(vn);
    BuildIncothPaidst04(vn);
    BuildIncothPaidst00(vn);
    Money items = 0, incomes = 0;
    // A failing sum counts as 0, just like a Null sum.
    if (!Guarded([&] { items = MoneyOrZero(GetSQLData("select sum(sum_price) as cc from opitemrece where vn = " + Q(vn))); }))
        items = 0;
    if (!Guarded([&] {
            incomes = MoneyOrZero(GetSQLData("select sum(rcptamt) as cc from incoth where vn = " + Q(vn) +
                                             " and paidst in (\"00\",\"01\",\"02\",\"03\") "));
        }))
        incomes = 0;
    // Status 04 is not part of the incomes total, so only 00 to 03 are compared with the items.
    // For example, items of 500 against incomes of 450 start the rebuild. The update zeroes rows
    // of every status, 04 included, and RebuildIncothFromItems then deletes the rows left at 0.
    if (items != incomes) {
        GetDataSet("update incoth set rcptamt = 0  where vn = " + Q(vn) + " ");
        RebuildIncothFromItems(vn);
    }
    ApplyIncothSummary(vn);
}

// Writes the status 02 rows: items are added into the rows first, and then debt details overwrite
// the amounts.
void TVNResync::BuildIncothPaidst02(const std::string& vn) {
    const std::string select = "select * from incoth where vn=" + Q(vn) + " and paidst = \"02\" order by incoth_id";
    Load(rxcds5, select);
    // The index is on income alone, so FindKey ignores pttype. Item groups that differ only in
    // pttype fall into one row, whose amount is their total and whose pttype is the last group's.
    // For example, income 03 with 100 under one pttype and 50 under another gives a single row of
    // 150.
    rxcds5.SetIndexFieldNames("income");
    auto rowOf = [&](const jw::Value& income) {
        if (rxcds5.FindKey({income}))
            rxcds5.Edit();
        else
            rxcds5.Append();
    };
    Load(rxcds6, "select pttype,income,paidst,sum(sum_price) as sp from opitemrece where vn=" + Q(vn) +
                     " and paidst = \"02\" group by pttype,income,paidst order by pttype,income,paidst");
    for (rxcds6.First(); !rxcds6.Eof(); rxcds6.Next()) {
        const jw::Value income = rxcds6.FieldByName("income").AsVariant();
        rowOf(income);
        // The amount is read before the Set calls change the row; a newly appended row starts from
        // 0.
        const Money before = rxcds5.State() == jw::DataSetState::Insert ? 0 : CurrentAmount(rxcds5);
        WriteIncothStamp(rxcds5, vn, true);
        Set(rxcds5, "paidst", rxcds6.FieldByName("paidst").AsVariant());
        Set(rxcds5, "pttype", rxcds6.FieldByName("pttype").AsVariant());
        Set(rxcds5, "income", income);
        Set(rxcds5, "rcptamt", MoneyValue(before + MoneyOrZero(rxcds6.FieldByName("sp").AsVariant())));
        rxcds5.Post();
    }
    // The debt sum replaces the row's amount instead of adding to it. Taking the example above,
    // debts of 120 on income 03 turn the 150 row into 120, and the pttype becomes the visit's.
    Load(rxcds6, "select r2.income as income,sum(r2.amount) as sp  from rcpt_debt r1,rcpt_debt_detail r2  where r1.vn=" +
                     Q(vn) + " and r1.debt_id = r2.debt_id  group by r2.income order by r2.income");
    for (rxcds6.First(); !rxcds6.Eof(); rxcds6.Next()) {
        const jw::Value income = rxcds6.FieldByName("income").AsVariant();
        rowOf(income);
        WriteIncothStamp(rxcds5, vn, true);
        Set(rxcds5, "paidst", "02");
        Set(rxcds5, "pttype", rxcds.FieldByName("pttype").AsVariant());
        Set(rxcds5, "income", income);
        Set(rxcds5, "rcptamt", MoneyValue(MoneyOrZero(rxcds6.FieldByName("sp").AsVariant())));
        rxcds5.Post();
    }
    Store(rxcds5, select);
    // The income index is removed before rxcds5 is closed and reused by the later passes.
    rxcds5.SetIndexFieldNames("");
    rxcds5.Close();
}

// Finds the status 01 and 03 amounts. If the visit has OPD receipts, they come from the receipt
// details grouped by pttype, income and status. Otherwise they come from the items, leaving out
// items that belong to an arrear with an amount above 0.
void TVNResync::BuildIncothPaidst0103(const std::string& vn) {
    const std::int64_t receipts =
        SQLInt("select count(*) as cc from rcpt_print where vn=" + Q(vn) + " and department=\"OPD\"");
    if (receipts != 0) {
        Load(rxcds6, "select r1.pttype as pttype,r2.income as income,r2.paidst as paidst, sum(r2.rcptamt) as sp from "
                     "rcpt_print r1,rcpt_print_detail r2  where r1.vn=" +
                         Q(vn) +
                         " and r1.finance_number=r2.finance_number  and r2.paidst in (\"01\",\"03\") group by "
                         "r1.pttype,r2.income,r2.paidst order by r1.pttype,r2.income,r2.paidst");
    } else {
        // Items of an arrear are counted there; without arrears no item is left out, and an item
        // without a finance number is never one of them.
        const jw::Packet arrears = GetDataSet("select finance_number from rcpt_arrear where vn=" + Q(vn) +
                                              " and amount>0 order by arrear_id");
        std::vector<std::string> numbers;
        for (const jw::Row& r : arrears.rows)
            if (!r[0].isNull() && !r[0].asText().empty()) numbers.push_back(r[0].asText());
        std::string sql = "select pttype,income,paidst,sum(sum_price) as sp from opitemrece where vn=" + Q(vn) +
                          " and paidst in (\"01\",\"03\")";
        if (!numbers.empty())
            sql += " and (finance_number is NULL or finance_number not in (" + QuotedCodeList(numbers) + "))";
        sql += " group by pttype,income,paidst order by pttype,income,paidst";
        Load(rxcds6, sql);
    }
    const std::string select =
        "select * from incoth where vn=" + Q(vn) + " and paidst in (\"01\",\"03\") order by incoth_id";
    Load(rxcds5, select);
    // Each group sets the amount of its status and income row. A later group with the same status
    // and income but another pttype takes over that row's amount and pttype.
    for (rxcds6.First(); !rxcds6.Eof(); rxcds6.Next()) {
        const jw::Value paidst = rxcds6.FieldByName("paidst").AsVariant(), income = rxcds6.FieldByName("income").AsVariant();
        EditOrAppend(rxcds5, paidst, income);
        WriteIncothStamp(rxcds5, vn, true);
        Set(rxcds5, "paidst", paidst);
        Set(rxcds5, "pttype", rxcds6.FieldByName("pttype").AsVariant());
        Set(rxcds5, "income", income);
        Set(rxcds5, "rcptamt", MoneyValue(MoneyOrZero(rxcds6.FieldByName("sp").AsVariant())));
        rxcds5.Post();
    }
    // With receipts, items that are not yet on a receipt (no finance number) are added to the
    // receipt amount of the same status and income. For example, a receipt of 300 for 01/income 05
    // plus 40 of such items gives 340. pttype is not set here, so a row appended by this loop has
    // none.
    if (receipts > 0) {
        Load(rxcds6, "select income,paidst,sum(sum_price) as sp from opitemrece where vn=" + Q(vn) +
                         " and paidst in (\"01\",\"03\") and (finance_number is NULL or finance_number = \"\") group by "
                         "income,paidst order by income,paidst");
        for (rxcds6.First(); !rxcds6.Eof(); rxcds6.Next()) {
            const jw::Value paidst = rxcds6.FieldByName("paidst").AsVariant(), income = rxcds6.FieldByName("income").AsVariant();
            EditOrAppend(rxcds5, paidst, income);
            const Money before = rxcds5.State() == jw::DataSetState::Insert ? 0 : CurrentAmount(rxcds5);
            WriteIncothStamp(rxcds5, vn, true);
            Set(rxcds5, "paidst", paidst);
            Set(rxcds5, "income", income);
            Set(rxcds5, "rcptamt", MoneyValue(before + MoneyOrZero(rxcds6.FieldByName("sp").AsVariant())));
            rxcds5.Post();
        }
    }
    Store(rxcds5, select);
    rxcds5.Close();
}

// Status 04 comes only from receipt details. Each group is appended, since the delete in
// RebuildIncoth left no 04 rows to edit.
void TVNResync::BuildIncothPaidst04(const std::string& vn) {
    const std::string select = "select * from incoth where vn=" + Q(vn) + " and paidst = \"04\" order by incoth_id";
    Load(rxcds5, select);
    Load(rxcds6, "select r1.pttype as pttype,r2.income as income,r2.paidst as paidst, sum(r2.rcptamt) as sp from "
                 "rcpt_print r1,rcpt_print_detail r2  where r1.vn=" +
                     Q(vn) +
                     " and r1.finance_number=r2.finance_number  and r2.paidst = \"04\" group by "
                     "r1.pttype,r2.income,r2.paidst order by r1.pttype,r2.income,r2.paidst");
    for (rxcds6.First(); !rxcds6.Eof(); rxcds6.Next()) {
        rxcds5.Append();
        WriteIncothStamp(rxcds5, vn, true);
        Set(rxcds5, "paidst", rxcds6.FieldByName("paidst").AsVariant());
        Set(rxcds5, "pttype", rxcds6.FieldByName("pttype").AsVariant());
        Set(rxcds5, "income", rxcds6.FieldByName("income").AsVariant());
        Set(rxcds5, "rcptamt", MoneyValue(MoneyOrZero(rxcds6.FieldByName("sp").AsVariant())));
        rxcds5.Post();
    }
    Store(rxcds5, select);
    rxcds5.Close();
}

// Status 00 is the unpaid arrears (paid other than "Y"), summed per income over their details and
// written under the visit's pttype.
void TVNResync::BuildIncothPaidst00(const std::string& vn) {
    const std::string select = "select * from incoth where vn=" + Q(vn) + " and paidst = \"00\" order by incoth_id";
    Load(rxcds5, select);
    Load(rxcds6, "select r2.income,sum(r2.amount) as sp  from rcpt_arrear r1,rcpt_arrear_detail r2  where r1.vn=" + Q(vn) +
                     " and r1.arrear_id = r2.arrear_id  and r1.paid <> \"Y\" group by r2.income order by r2.income");
    for (rxcds6.First(); !rxcds6.Eof(); rxcds6.Next()) {
        rxcds5.Append();
        WriteIncothStamp(rxcds5, vn, true);
        Set(rxcds5, "paidst", "00");
        Set(rxcds5, "pttype", rxcds.FieldByName("pttype").AsVariant());
        Set(rxcds5, "income", rxcds6.FieldByName("income").AsVariant());
        Set(rxcds5, "rcptamt", MoneyValue(MoneyOrZero(rxcds6.FieldByName("sp").AsVariant())));
        rxcds5.Post();
    }
    Store(rxcds5, select);
    rxcds5.Close();
}

// Runs after every amount has been set to 0. Each item group of income and status sets the amount
// of its row, appending the row when there is none. Groups without a status are skipped. Rows no
// item group reached stay at 0 and are deleted at the end, so an existing row keeps its pttype
// only if it survives.
void TVNResync::RebuildIncothFromItems(const std::string& vn) {
    Load(rxcds6, "select income,paidst,sum(sum_price) as sp from opitemrece where vn=" + Q(vn) +
                     " group by income,paidst order by income,paidst");
    const std::string select = "select * from incoth where vn=" + Q(vn) + " order by incoth_id";
    Load(rxcds5, select);
    for (rxcds6.First(); !rxcds6.Eof(); rxcds6.Next()) {
        if (Str(rxcds6, "paidst").empty()) continue;
        const jw::Value paidst = rxcds6.FieldByName("paidst").AsVariant(), income = rxcds6.FieldByName("income").AsVariant();
        EditOrAppend(rxcds5, paidst, income);
        WriteIncothStamp(rxcds5, vn, true);
        Set(rxcds5, "paidst", paidst);
        Set(rxcds5, "income", income);
        Set(rxcds5, "rcptamt", MoneyValue(MoneyOrZero(rxcds6.FieldByName("sp").AsVariant())));
        rxcds5.Post();
    }
    Store(rxcds5, select);
    rxcds5.Close();
    GetDataSet("delete from incoth where vn = " + Q(vn) + " and rcptamt = 0 ");
}

// When the visit has incoth_summary rows, they alone decide incoth. The rows built before are
// deleted, and one row is written for each income and status group of the summary. Without summary
// rows, nothing changes.
void TVNResync::ApplyIncothSummary(const std::string& vn) {
    if (SQLInt("select count(*) as cc from incoth_summary where vn=" + Q(vn)) <= 0) return;
    rxcds6.Close();
    GetDataSet("delete from incoth where vn = " + Q(vn));
    Load(rxcds6, "select income,paidst,sum(rcptamt) as sp from incoth_summary where vn=" + Q(vn) +
                     " group by income,paidst order by income,paidst");
    const std::string select = "select * from incoth where vn=" + Q(vn) + " order by incoth_id";
    Load(rxcds5, select);
    for (rxcds6.First(); !rxcds6.Eof(); rxcds6.Next()) {
        const jw::Value paidst = rxcds6.FieldByName("paidst").AsVariant(), income = rxcds6.FieldByName("income").AsVariant();
        EditOrAppend(rxcds5, paidst, income);
        WriteIncothStamp(rxcds5, vn, true);
        Set(rxcds5, "paidst", paidst);
        Set(rxcds5, "income", income);
        Set(rxcds5, "rcptamt", MoneyValue(MoneyOrZero(rxcds6.FieldByName("sp").AsVariant())));
        rxcds5.Post();
    }
    Store(rxcds5, select);
    rxcds6.Close();
    rxcds5.Close();
}

// ---- money columns -------------------------------------------------------------------------------

void TVNResync::SetIncomeGroupColumns(jw::ClientDataSet& row, const std::string& prefix, const std::string& sql) {
    Load(rxcds2, sql);
    for (rxcds2.First(); !rxcds2.Eof(); rxcds2.Next()) {
        const std::string column = prefix + Str(rxcds2, "income_group");
        jw::Field f = row.FindField(column);
        if (!f.valid()) {
            ShowDebugText("Resync of VN " + FVN + ": no column " + column + " for income group " +
                          Str(rxcds2, "income_group") + ", its amount is left out");
            continue;
        }
        if (!Guarded([&] { f.SetAsVariant(MoneyValue(MoneyOrZero(rxcds2.FieldByName("samt").AsVariant()))); }))
            f.SetAsVariant(MoneyValue(0));
    }
    rxcds2.Close();
}

// Reads incoth, so RebuildIncoth must have run first. It writes the vn_stat row in rxcds3 and also
// the income and uincome columns of the inc_opd_stat row in rxcds4. Only vn_stat is stored here;
// UpdateIncOpdStatMoney stores and closes rxcds4.
void TVNResync::UpdateVnStatMoney(const std::vector<std::string>& drugCodes, const std::vector<std::string>& nonDrugCodes,
                                  const std::string& vn) {
    // Each sum on its own: Null or an ordinary error gives 0.
    auto sum = [](const std::string& sql) {
        Money m = 0;
        if (!Guarded([&] { m = MoneyOrZero(GetSQLData(sql)); })) m = 0;
        return m;
    };
    auto sumIn = [&](const std::string& sql, const std::vector<std::string>& codes) {
        // An empty code list gives 0 without running a query, since QuotedCodeList would produce
        // an empty IN list.
        return codes.empty() ? Money(0) : sum(sql + " and income in (" + QuotedCodeList(codes) + ")");
    };
    const std::string v = Q(vn);
    const Money income = sum("select sum(rcptamt) as cc from incoth where vn=" + v + " ");
    const Money uc = sum("select sum(rcptamt) as cc from incoth where vn=" + v + " and paidst = \"02\"");
    const Money paid = sum("select sum(sum_price) as cc from opitemrece where vn=" + v + " and paidst in (\"01\",\"03\")");
    const Money rcpt = sum("select sum(total_amount) as cc from rcpt_print where vn=" + v + " ");
    const Money remain = sum("select sum(amount) as cc from rcpt_arrear where vn=" + v + " and paid<>\"Y\" ");
    // The receipts' discount is used unless it sums to 0, which includes having no receipts. Only
    // then is the items' discount used instead: receipts 0 and items 25 give 25.
    Money discount = sum("select sum(discount) as cc from rcpt_print where vn=" + v + " ");
    if (discount == 0) discount = sum("select sum(discount) as cc from opitemrece where vn=" + v + " ");
    const Money item = sum("select sum(sum_price) as cc from opitemrece where vn=" + v + " ");
    const Money drug = sumIn("select sum(sum_price) as cc from opitemrece where vn=" + v + " ", drugCodes);
    const Money nondrug = sumIn("select sum(sum_price) as cc from opitemrece where vn=" + v + " ", nonDrugCodes);

    Set(rxcds3, "income", MoneyValue(income));
    Set(rxcds3, "uc_money", MoneyValue(uc));
    Set(rxcds3, "paid_money", MoneyValue(paid));
    Set(rxcds3, "rcpt_money", MoneyValue(rcpt));
    // inc_opd_stat's income is the items' paid money (status 01 and 03 on opitemrece), not a sum
    // over incoth.
    Set(rxcds4, "income", MoneyValue(paid));
    Set(rxcds3, "remain_money", MoneyValue(remain));
    Set(rxcds3, "discount_money", MoneyValue(discount));
    // uincome is the 02 incoth amount plus the unpaid arrears: for example, 200 and 50 give 250.
    Set(rxcds4, "uincome", MoneyValue(uc + remain));
    Set(rxcds3, "item_money", MoneyValue(item));
    Set(rxcds3, "inc_drug", MoneyValue(drug));
    Set(rxcds3, "inc_nondrug", MoneyValue(nondrug));
    SetIncomeGroupColumns(rxcds3, "inc",
                          "select g.income_group as income_group,sum(o.rcptamt) as samt  from income_group g,income i,incoth o "
                          " where o.vn=" + v +
                              "  and i.income=o.income  and g.income_group=i.income_group  group by g.income_group order by "
                              "g.income_group");
    Store(rxcds3, "select * from vn_stat where vn=" + v);
}

// Paid columns use the prefix "inc" and statuses 01 and 03; unpaid columns use "uinc" and statuses
// 00 and 02. Status 04 is in neither. The row is then stored and rxcds4 closed.
void TVNResync::UpdateIncOpdStatMoney(const std::vector<std::string>& drugCodes,
                                      const std::vector<std::string>& nonDrugCodes, const std::string& vn) {
    const std::string v = Q(vn);
    auto groups = [&](const char* prefix, const char* statuses) {
        SetIncomeGroupColumns(rxcds4, prefix,
                              "select g.income_group as income_group,sum(o.rcptamt) as samt  from income_group g,income "
                              "i,incoth o  where o.vn=" + v +
                                  "  and i.income=o.income  and g.income_group=i.income_group and o.paidst in (" +
                                  statuses + ") group by g.income_group order by g.income_group");
    };
    // The column is always written: 0 when there are no codes or the sum fails.
    auto sumIn = [&](const char* column, const char* statuses, const std::vector<std::string>& codes) {
        Money m = 0;
        if (!codes.empty())
            if (!Guarded([&] {
                    m = MoneyOrZero(GetSQLData("select sum(rcptamt) as cc from incoth where vn=" + v + " and paidst in (" +
                                               statuses + ") and income in (" + QuotedCodeList(codes) + " )"));
                }))
                m = 0;
        Set(rxcds4, column, MoneyValue(m));
    };
    groups("inc", "\"01\",\"03\"");
    sumIn("inc_drug", "\"01\",\"03\"", drugCodes);
    sumIn("inc_nondrug", "\"01\",\"03\"", nonDrugCodes);
    groups("uinc", "\"00\",\"02\"");
    sumIn("uinc_drug", "\"00\",\"02\"", drugCodes);
    sumIn("uinc_nondrug", "\"00\",\"02\"", nonDrugCodes);
    // vn is set so that a row that is newly appended is stored under the visit.
    Set(rxcds4, "vn", vn);
    Store(rxcds4, "select * from inc_opd_stat where vn=" + v);
    rxcds4.Close();
}

// Single steps of the resync on a real server, each on the fixture visits with one thing changed.
#include <gtest/gtest.h>

#include "platform/core/messages.h"
#include "platform/script/interpreter.h"
#include "tests/db/resync/fixture.h"

using jw::test::DumpTables;
using jw::test::kVisitA;
using jw::test::kVisitB;
using jw::test::ResyncModule;

namespace {

struct DebugLines {
    std::vector<std::string> lines;
    FormHooks previous;
    DebugLines() {
        FormHooks h;
        h.appendDebugText = [this](std::string_view t) { lines.emplace_back(t); };
        previous = SetFormHooks(h);
    }
    ~DebugLines() { SetFormHooks(previous); }
};

std::string ErrorOf(const std::string& vn) {
    try {
        ResyncVN(vn);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ResyncCreditLimits, ContractAndPayerModes) {
    const struct {
        const char* name;
        const char* setup;        // statements separated by ';' at line ends
        const char* items;        // icode|pttype|paidst by item_no
    } cases[] = {
        // Contract payer, limit 1000, items 600, 500, 300 in icode order: 500 would pass the limit.
        {"contract", "", "3000004|20|02\n3000005|20|01\n3000006|20|02"},
        // A total equal to the contract limit stays on credit.
        {"contract equal", "update pttype set max_debt_money = 1100 where pttype = '20';",
         "3000004|20|02\n3000005|20|02\n3000006|20|01"},
        // The visit's own contract limit comes before the payer's.
        {"visit contract", "insert into ovst_business_contact values ('640210080002', 300);",
         "3000004|20|01\n3000005|20|01\n3000006|20|02"},
        // Payer mode: limits 500 and 1000 over 300, 300, 400 in cursor order.
        {"payers",
         "update ovst set pttype = '30' where vn = '640210080002';\n"
         "update opitemrece set unitprice = case item_no when 3 then 400 else 300 end where vn = '640210080002';\n"
         "insert into visit_pttype values ('640210080002', '31', 1, 500), ('640210080002', '32', 2, 1000);",
         "3000004|31|02\n3000005|32|02\n3000006|32|02"},
        // A payer takes nothing that would bring it to its limit exactly; what no payer took goes
        // to the payer the list stands on.
        {"payer equal",
         "update ovst set pttype = '30' where vn = '640210080002';\n"
         "update opitemrece set unitprice = 300 where vn = '640210080002';\n"
         "insert into visit_pttype values ('640210080002', '31', 1, 300), ('640210080002', '32', 2, 0);",
         "3000004|32|02\n3000005|32|02\n3000006|32|02"},
        // Without payers of the visit the items keep their payer.
        {"no payers", "update ovst set pttype = '30' where vn = '640210080002';",
         "3000004|20|02\n3000005|20|02\n3000006|20|02"},
        // Receipted visits keep their items as they are.
        {"receipted",
         "insert into rcpt_print (rcpno, vn, pttype, department, total_amount) values ('R9', '640210080002', '20', 'OPD', 1);",
         "3000004|20|02\n3000005|20|02\n3000006|20|02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResyncModule m;
        m.db.execScript(c.setup);
        ResyncVN(kVisitA);
        EXPECT_EQ(m.rows("select icode, pttype, paidst from opitemrece where vn = '640210080002' order by item_no"), c.items);
    }
}

TEST(ResyncIncomeRows, ItemsOfAnArrearAreCountedThereAndOnlyThere) {
    // Visit A without receipts, its items paid ("01"): one on an arrear, one with an empty and one
    // with no finance number.
    const struct {
        const char* name;
        const char* arrear;
        const char* incoth;   // paidst|income|rcptamt
    } cases[] = {
        {"arrear", "insert into rcpt_arrear values (5, '640210080002', 'N', 600, 'F9');\n"
                   "insert into rcpt_arrear_detail values (5, 5, '07', 600);",
         "00|07|600.00\n01|05|300.00\n01|08|500.00"},
        {"no arrear", "", "01|05|300.00\n01|07|600.00\n01|08|500.00"},
        // An arrear without a finance number names no items.
        {"arrear without number", "insert into rcpt_arrear values (5, '640210080002', 'Y', 600, '');",
         "01|05|300.00\n01|07|600.00\n01|08|500.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResyncModule m;
        m.db.execScript("update ovst set pttype = '30' where vn = '640210080002';\n"
                        "update opitemrece set paidst = '01', finance_number = case item_no when 1 then 'F9' when 2 then '' "
                        "end where vn = '640210080002';\n"
                        "delete from incoth_summary;");
        m.db.execScript(c.arrear);
        ResyncVN(kVisitA);
        EXPECT_EQ(m.rows("select paidst, income, rcptamt from incoth where vn = '640210080002' order by paidst, income"),
                  c.incoth);
        EXPECT_EQ(m.rows("select count(*) from incoth where vn = '640210080002' and hn = '0000123'"),
                  std::to_string(m.db.count("select count(*) from incoth where vn = '640210080002'")));
    }
}

TEST(ResyncMoneyColumns, AnIncomeGroupWithoutAColumnIsLeftOutWithADebugLine) {
    ResyncModule m;
    DebugLines debug;
    m.db.execScript("insert into income values ('99', 'x', '18');\n"
                    "insert into income_group values ('18', 'g18');\n"
                    "update opitemrece set icode = '3000004', income = '99' where kalvex_guid like '{A0000001%';\n"
                    "update nondrugitems set income = '99' where icode = '3000004';\n"
                    "delete from incoth_summary;");
    ResyncVN(kVisitA);
    EXPECT_EQ(m.rows("select inc05, inc08, item_money from vn_stat where vn = '640210080002'"), "300.00|500.00|1400.00");
    // vn_stat, then the unpaid groups of inc_opd_stat (the item is on credit).
    ASSERT_EQ(debug.lines.size(), 2u);
    EXPECT_EQ(debug.lines[0], "Resync of VN 640210080002: no column inc18 for income group 18, its amount is left out");
    EXPECT_EQ(debug.lines[1], "Resync of VN 640210080002: no column uinc18 for income group 18, its amount is left out");
}

TEST(ResyncMonitorHits, AFailingCriterionKeepsTheSummaryAndTheHitsBeforeIt) {
    ResyncModule m;
    m.db.exec("update monitor_criteria set monitor_criteria_sql = 'select nothing from nowhere' where monitor_criteria_id = 2");
    const std::string error = ErrorOf(kVisitB);
    EXPECT_TRUE(Contains(error, "Resync of VN 640305080001: the visit's summary was saved, but monitor criterion 2 failed: "))
        << error;
    EXPECT_EQ(m.rows("select monitor_criteria_id, result_count from opd_monitor where vn = '640305080001' order by 1"),
              "1|1\n2|1\n3|7");
    EXPECT_EQ(m.rows("select item_money from vn_stat where vn = '640305080001'"), "579.00");
    // A criterion without a row to count is a failure of its own.
    m.db.exec("update monitor_criteria set monitor_criteria_sql = 'select 1 from ovst where vn = \"x\"' where "
              "monitor_criteria_id = 2");
    EXPECT_TRUE(Contains(ErrorOf(kVisitB), "monitor criterion 2 failed"));
    EXPECT_FALSE(ResyncRunning());
}

TEST(ResyncFailures, AFailedIdDrawOrCheckRollsEverythingBack) {
    const struct {
        const char* name;
        const char* breakIt;
        const char* repair;
        const char* message;
    } cases[] = {
        {"counter table gone", "rename table serial to serial_away", "rename table serial_away to serial", "serial"},
        // A store whose row the server refuses is no success.
        {"refused store",
         "create trigger refuse_vn_stat before insert on vn_stat for each row signal sqlstate '45000' set "
         "message_text = 'no new vn_stat rows'",
         "drop trigger refuse_vn_stat", "1 row of table vn_stat could not be written: no new vn_stat rows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResyncModule m;
        auto before = DumpTables(m.db, false);
        m.db.exec(c.breakIt);
        const std::string error = ErrorOf(kVisitB);
        m.db.exec(c.repair);
        EXPECT_TRUE(Contains(error, "Resync of VN 640305080001 failed, nothing of it was saved: ")) << error;
        EXPECT_TRUE(Contains(error, c.message)) << error;
        auto after = DumpTables(m.db, false);
        for (const auto& [table, rows] : before) EXPECT_EQ(after.at(table), rows) << table;
    }
}

TEST(ResyncFailures, MessageBoxesComeAfterTheRollbackToo) {
    ResyncModule m;
    m.db.exec("insert into pttype (pttype, paidst) values ('40', '04')");
    m.db.exec("update ovst set pttype = '40' where vn = '640305080001'");
    m.db.exec("rename table income_group to income_group_away");
    std::vector<std::pair<std::string, std::int64_t>> shown;
    auto previous = jw::SetMessageHandler([&](const jw::MessageRequest& r) {
        shown.emplace_back(r.text, m.db.count("select count(*) from opitemrece_charge"));
        return jw::MsgResult::Ok;
    });
    const std::string error = ErrorOf(kVisitB);
    jw::SetMessageHandler(previous);
    m.db.exec("rename table income_group_away to income_group");
    EXPECT_TRUE(Contains(error, "nothing of it was saved")) << error;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Invalid Paidst 04 pttype=40");
    EXPECT_EQ(shown[0].second, 0);   // the surcharge link was rolled back before the box
}

TEST(ResyncPatient, MissingBirthdayAndDatesLeaveAgesAndLastVisitAlone) {
    ResyncModule m;
    m.db.execScript("update patient set birthday = NULL, last_visit = '2000-01-01';\n"
                    "update ovst set vstdate = NULL;");
    ResyncVN(kVisitA);
    EXPECT_EQ(m.rows("select age_y, age_m, age_d from vn_stat where vn = '640210080002'"), "1|-|-");
    EXPECT_EQ(m.rows("select last_visit from patient"), "2000-01-01");
}

TEST(ResyncPatient, CitizenIdRepairNeedsThirteenValidDigits) {
    const struct {
        const char* visitCid;
        const char* patientCid;
        const char* expected;
    } cases[] = {
        {"1101700123456", "", "1101700123456"},
        {"1101700123456", "1234", "1101700123456"},
        {"11017001234560", "", ""},                  // fourteen characters
        {"1101700123457", "", ""},                   // wrong check digit
        {"1101700123456", "3100600123450", "3100600123450"},   // the patient's own is valid
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.visitCid);
        ResyncModule m;
        m.db.exec(std::string("update vn_stat set cid = '") + c.visitCid + "'");
        m.db.exec(std::string("update patient set cid = '") + c.patientCid + "'");
        ResyncVN(kVisitA);
        EXPECT_EQ(m.rows("select cid from patient"), c.expected);
        EXPECT_EQ(m.rows("select cid from vn_stat where vn = '640210080002'"), c.visitCid);
    }
}

TEST(ResyncPatient, TitleChecksGoToTheDebugOutput) {
    ResyncModule m;
    DebugLines debug;
    m.db.exec("update patient set pname = 'ด.ช.', sex = '2'");
    ResyncVN(kVisitA);
    const std::string tail = "0000123 ชื่อ : ด.ช.ทดสอบ ระบบ อายุ 30 ปี";
    ASSERT_EQ(debug.lines.size(), 2u);
    EXPECT_EQ(debug.lines[0], "ผู้ป่วยมีคำนำหน้าชื่อไม่ถูกต้องตามอายุ  HN : " + tail);
    EXPECT_EQ(debug.lines[1], "คำนำหน้าชื่อไม่ตรงกับเพศ HN : " + tail);
}

TEST(ResyncPriceCache, LoadedOncePerProcess) {
    ResyncModule m;
    ResyncVN(kVisitA);
    m.db.exec("update nondrugitems set income = '05' where icode = '3000004'");
    ResyncVN(kVisitA);
    EXPECT_EQ(m.rows("select income from opitemrece where kalvex_guid like '{A0000001%'"), "07");
    ResetDataResyncVNU();
    ResyncVN(kVisitA);
    EXPECT_EQ(m.rows("select income from opitemrece where kalvex_guid like '{A0000001%'"), "05");
}

TEST(ResyncVisitRow, PayerAndDoctorCorrections) {
    const struct {
        const char* name;
        const char* setup;
        const char* ovst;   // pttype|doctor of visit B
    } cases[] = {
        {"fixture", "", "10|D01"},
        // Without an "A1" payer the empty payer stays empty.
        {"no A1 payer", "update pttype set pcode = 'X1';", "|D01"},
        // The doctor comes from the principal row that the count found: active, not empty.
        {"first principal doctor inactive",
         "update ovstdiag set doctor = 'D02' where ovst_diag_id = 1;", "10|D01"},
        // No active diagnosing doctor: the latest prescribing doctor of position 1, 2 or 20.
        {"prescriber",
         "update ovstdiag set doctor = 'D02' where vn = '640305080001';\n"
         "insert into rx_doctor values (7, '640305080001', 'D03', '2021-03-05', '09:00:00'), "
         "(8, '640305080001', 'D09', '2021-03-05', '10:00:00');",
         "10|D03"},
        {"neither", "update ovstdiag set doctor = '' where vn = '640305080001';", "10|D09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResyncModule m;
        m.db.execScript(c.setup);
        ResyncVN(kVisitB);
        EXPECT_EQ(m.rows("select pttype, doctor from ovst where vn = '640305080001'"), c.ovst);
    }
}

TEST(ResyncVisitRow, RegionFlagsMatchCodesExactly) {
    const struct {
        const char* name;
        const char* setup;
        const char* flags;   // pcode|pttype_in_region|pttype_in_chwpart of visit B
    } cases[] = {
        {"fixture", "", "A1|Y|Y"},
        // A part of a listed code is no listed code.
        {"part of a code", "update ovst set hospmain = '1067', hospsub = '0670' where vn = '640305080001';", "A1|N|N"},
        {"own main hospital, no region type",
         "update ovst set hospmain = '10670', hospsub = '' where vn = '640305080001';\n"
         "update pttype set region_type = NULL where pttype = '10';",
         "A1|Y|Y"},
        {"region type 0", "update pttype set region_type = 0 where pttype = '10';", "A1|N|Y"},
        {"region type 2", "update pttype set region_type = 2 where pttype = '10';", "A1|Y|Y"},
        // The visit's area code comes from the same patient row, so only a missing part tells.
        {"region type 2 without district",
         "update pttype set region_type = 2 where pttype = '10';\nupdate patient set amppart = NULL;", "A1|N|Y"},
        {"region type 3 outside", "update pttype set region_type = 3 where pttype = '10';\nupdate patient set inregion = 'N';",
         "A1|N|Y"},
        {"region type 4", "update pttype set region_type = 4 where pttype = '10';", "A1|Y|Y"},
        {"region type 6", "update pttype set region_type = 6 where pttype = '10';", "A1|N|Y"},
        {"UA is UC",
         "update ovst set pttype = '10' where vn = '640305080001';\nupdate pttype set pcode = 'UA' where pttype = '10';",
         "UC|Y|Y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResyncModule m;
        m.db.execScript(c.setup);
        ResyncVN(kVisitB);
        EXPECT_EQ(m.rows("select pcode, pttype_in_region, pttype_in_chwpart from vn_stat where vn = '640305080001'"), c.flags);
    }
}

TEST(ResyncVisitRow, AVisitWithoutItemsCostsNothing) {
    ResyncModule m;
    m.db.exec("delete from opitemrece where vn = '640305080001'");
    ResyncVN(kVisitB);
    EXPECT_EQ(m.rows("select service_cost from ovst_seq where vn = '640305080001'"), "0.0000");
    EXPECT_EQ(m.rows("select count(*) from opitemrece_summary where vn = '640305080001'"), "0");
    EXPECT_EQ(m.rows("select item_money, paid_money from vn_stat where vn = '640305080001'"), "0.00|0.00");
}

TEST(ResyncFailures, SilentRepairsReportToTheDebugOutput) {
    ResyncModule m;
    DebugLines debug;
    m.db.exec("create trigger keep_cid before update on patient for each row "
              "if not (new.cid <=> old.cid) then signal sqlstate '45000' set message_text = 'cid is kept'; end if");
    m.db.exec("create trigger keep_node before update on opitemrece for each row "
              "if not (new.node_id <=> old.node_id) then signal sqlstate '45000' set message_text = 'node is kept'; end if");
    ResyncVN(kVisitB);
    EXPECT_EQ(debug.lines, (std::vector<std::string>{"Citizen id of HN 0000123 not repaired: cid is kept",
                                                     "Node ids of VN 640305080001 not filled: node is kept"}));
    EXPECT_EQ(m.rows("select cid, last_visit from patient"), "|2021-03-05");
    EXPECT_EQ(m.rows("select count(*) from opitemrece where vn = '640305080001' and node_id is null"), "6");
    EXPECT_EQ(m.rows("select item_money from vn_stat where vn = '640305080001'"), "579.00");
}

TEST(ResyncFailures, ALockWaitTimeoutInAGuardedStepEndsTheRun) {
    ResyncModule m;
    // Without dated visits the patient row is not written before the citizen id repair, which is
    // then the first statement to wait for the row another workstation holds.
    m.db.exec("update ovst set vstdate = NULL");
    DSDM->DSDBConnection.execute("set session innodb_lock_wait_timeout = 1");
    auto before = DumpTables(m.db, false);
    m.db.exec("begin");
    m.db.rows("select * from patient for update");
    const std::string error = ErrorOf(kVisitB);
    m.db.exec("rollback");
    EXPECT_TRUE(Contains(error, "Resync of VN 640305080001 failed, nothing of it was saved: Lock wait timeout")) << error;
    auto after = DumpTables(m.db, false);
    for (const auto& [table, rows] : before) EXPECT_EQ(after.at(table), rows) << table;
}

TEST(ResyncFailures, TheErrorTextReachesTheScriptsTryExcept) {
    ResyncModule m;
    m.db.exec("rename table income_group to income_group_away");
    // The script word as a report script reaches the resync: its first argument as text.
    jw::Interpreter in;
    in.RegisterFunction("resyncvn", [](jw::CallArgs& args) {
        ResyncVN(args.get(0).asText());
        return jw::ScriptValue();
    });
    std::string answer;
    in.SetSetValue([&](std::string_view name, const jw::ScriptValue& v) {
        if (name != "answer") return false;
        answer = v.asText();
        return true;
    });
    in.Load("begin\n"
            "  try\n"
            "    resyncvn('640305080001');\n"
            "    answer := 'saved';\n"
            "  except\n"
            "    on E: Exception do answer := 'caught: ' + E.Message;\n"
            "  end;\n"
            "end.",
            "Plim-Script");
    in.Run();
    EXPECT_TRUE(Contains(answer, "caught: Resync of VN 640305080001 failed, nothing of it was saved: ")) << answer;
    EXPECT_TRUE(Contains(answer, "income_group")) << answer;
    EXPECT_FALSE(ResyncRunning());
    EXPECT_EQ(m.db.count("select count(*) from vn_stat where vn = '640305080001'"), 0);
}

// A visit's new summary rows go in one INSERT with ids checked in one statement per draw; an id a
// row holds already is skipped, and a summary row the server refuses is still counted and named.
TEST(ResyncSummaryRows, WrittenTogetherWithUnusedIdsAndARefusedRowNamed) {
    ResyncModule m;
    // The counter's next ids 78 and 80 are held by other visits' rows.
    m.db.exec("delete from opitemrece_summary where vn = '640305080001'");
    m.db.exec("insert into opitemrece_summary (kalvex_guid, vn, opitemrece_id) values ('{one}', '640000000000', 78), "
              "('{two}', '640000000001', 80)");
    std::vector<std::string> sent;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) { sent.push_back(e.text); });
    ResyncVN(kVisitB);
    listener.remove();
    auto count = [&](const std::string& prefix) {
        return std::count_if(sent.begin(), sent.end(), [&](const std::string& t) { return jw::StartsText(prefix, t); });
    };
    EXPECT_EQ(count("INSERT INTO `opitemrece_summary`"), 1);
    EXPECT_EQ(count("select count(*) as cc from opitemrece_summary"), 0);
    EXPECT_EQ(count("select opitemrece_id from opitemrece_summary where opitemrece_id between"), 2);
    const auto ids = m.db.rows("select opitemrece_id from opitemrece_summary where vn = '640305080001' order by 1");
    ASSERT_GE(ids.size(), 6u);
    std::vector<std::string> got;
    for (const auto& r : ids) got.push_back(r[0].value_or("-"));
    EXPECT_EQ(got.front(), "79");
    EXPECT_EQ(std::count(got.begin(), got.end(), "80"), 0);

    // One refused row among new ones: the whole resync is undone and the error names the table.
    m.db.exec("delete from opitemrece_summary where vn = '640305080001'");
    m.db.exec("create trigger refuse_one before insert on opitemrece_summary for each row begin if new.icode = "
              "'3000001' then signal sqlstate '45000' set message_text = 'not this item'; end if; end");
    const auto before = DumpTables(m.db, false);
    const std::string error = ErrorOf(kVisitB);
    EXPECT_TRUE(Contains(error, "1 row of table opitemrece_summary could not be written: not this item")) << error;
    const auto after = DumpTables(m.db, false);
    for (const auto& [table, rows] : before) EXPECT_EQ(after.at(table), rows) << table;
}

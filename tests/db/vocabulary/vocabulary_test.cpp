// The script vocabulary against the real server: scripts that read, edit and apply rows, a row the
// server refuses, every entry answering, missing arguments, shadowing and unknown identifiers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "connection/ThaiDate.h"
#include "entry/start_u_export.h"
#include "entry/start_u_script.h"
#include "entry/start_u_script_objects.h"
#include "platform/core/format_settings.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "platform/script/interpreter.h"
#include "tests/support/testdb/module.h"

namespace {

// A Pascal string literal of a text.
std::string PascalQuoted(std::string_view s) { return "'" + jw::StringReplaceAll(s, "'", "''") + "'"; }

// A connected data module with the replication feed on, a vocabulary, and every statement the
// main session sends.
struct Vocab : jw::test::ConnectedModule {
    TScriptVocabulary v;
    std::vector<std::string> sent;
    jw::StatementStream::Subscription sub;

    Vocab() {
        ResetConfig();
        ResetMiscUtil();
        ResetScriptVocabularyModule();
        DatabaseKind = "MySQL";
        LocalHostName = "WARD-3";
        sub = DSDM->DSDBMonitor.add([this](const jw::StatementEvent& e) {
            if (e.accepted) sent.push_back(e.text);
        });
        db.execScript(
            "insert into sql_probe (id, name, small_no) values (1, 'one', 10), (2, 'two', 20), (3, 'three', 30);\n"
            "insert into serial (name, serial_no) values ('a', 1), ('b', 2);\n");
    }
    ~Vocab() {
        ResetScriptVocabularyModule();
        ResetConfig();
        ResetMiscUtil();
        ResetExportModule();
    }

    void run(const std::string& source) {
        jw::Interpreter in;
        v.Install(in);
        in.Load(source, "Plim-Script");
        in.Run();
    }
    // The value of an expression, or of Result after a block, as a script sees it.
    jw::ScriptValue eval(const std::string& body, const std::string& decls = "") {
        jw::Interpreter in;
        v.Install(in);
        in.Load("function probe: Variant;\n" + decls + "begin\n" + body + "\nend;\nbegin\nend.", "probe");
        return in.Call("probe");
    }
    std::vector<std::string> statements(std::string_view firstWord) const {
        std::vector<std::string> out;
        for (auto& s : sent)
            if (jw::StartsText(firstWord, jw::Trim(s))) out.push_back(s);
        return out;
    }
    std::vector<std::string> copies() {
        std::vector<std::string> out;
        for (auto& r : db.rows("select `sql` from replicate_log order by id")) out.push_back(r[0].value_or("<NULL>"));
        return out;
    }
};

const char* kEditOne =
    "begin\n"
    "  datarequest('select id, name, small_no from sql_probe where id <= 2 order by id');\n"
    "  fcds.Locate('id', 2, []);\n"
    "  fcds.Edit;\n"
    "  fcds.FieldByName('name').AsString := 'changed';\n"
    "  fcds.FieldByName('small_no').AsInteger := 20;   // same value: not written\n"
    "  fcds.Post;\n"
    "  applyupdate_fcds;\n"
    "  if fcds.ChangeCount <> 0 then raise Exception.Create('change log not merged');\n"
    "end.";

}  // namespace

// A script reads rows with datarequest, edits one through fcds and applies it: one UPDATE of the
// changed column only, one replicate_log copy, nothing pending afterwards.
TEST(ScriptApply, EditedRowIsWrittenOnceWithOnlyItsChangedColumn) {
    Vocab f;
    f.run(kEditOne);
    const auto updates = f.statements("UPDATE");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_NE(updates[0].find("`name`='changed'"), std::string::npos) << updates[0];
    EXPECT_EQ(updates[0].find("small_no"), std::string::npos) << updates[0];
    EXPECT_NE(updates[0].find("WHERE `id`=2"), std::string::npos) << updates[0];
    EXPECT_EQ(f.db.value("select name from sql_probe where id = 2"), "changed");
    EXPECT_EQ(f.db.value("select name from sql_probe where id = 1"), "one");
    const auto copies = f.copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].find("changed"), std::string::npos) << copies[0];
    EXPECT_EQ(DSDM->BCDS1.ChangeCount(), 0);
    EXPECT_EQ(f.v.FLastDataRequest, "select id, name, small_no from sql_probe where id <= 2 order by id");
}

// A trigger refuses one of two edited rows: the script stops at applyupdate_fcds with the count,
// nothing of either row is stored or copied, and the change log is kept.
TEST(ScriptApply, RefusedRowStopsTheScriptAndNothingIsMerged) {
    Vocab f;
    f.db.exec("create trigger probe_refuse before update on sql_probe for each row "
              "begin if new.name = 'refused' then signal sqlstate '45000' set message_text = 'name refused'; "
              "end if; end");
    const std::string script =
        "begin\n"
        "  datarequest('select id, name from sql_probe order by id');\n"
        "  fcds.First; fcds.Edit; fcds.FieldByName('name').AsString := 'fine'; fcds.Post;\n"
        "  fcds.Next; fcds.Edit; fcds.FieldByName('name').AsString := 'refused'; fcds.Post;\n"
        "  applyupdate_fcds;\n"
        "  zquery.SQL.Text := 'insert into serial (name, serial_no) values (''after'', 1)';\n"
        "  execsql;\n"
        "end.";
    try {
        f.run(script);
        FAIL() << "the script ran on";
    } catch (const jw::ScriptError& e) {
        EXPECT_EQ(e.line(), 5);
        EXPECT_NE(e.message().find("applyupdate_fcds: 1 row of table sql_probe could not be written"),
                  std::string::npos) << e.what();
        EXPECT_NE(e.message().find("name refused"), std::string::npos) << e.what();
    }
    EXPECT_EQ(f.db.value("select group_concat(name order by id) from sql_probe"), "one,two,three");
    EXPECT_EQ(f.db.count("select count(*) from serial where name = 'after'"), 0);
    EXPECT_TRUE(f.copies().empty());
    EXPECT_EQ(DSDM->BCDS1.ChangeCount(), 2);

    // The kept changes go in once the trigger lets them.
    f.db.exec("drop trigger probe_refuse");
    f.run("begin applyupdate_fcds; end.");
    EXPECT_EQ(f.db.value("select group_concat(name order by id) from sql_probe"), "fine,refused,three");
    EXPECT_EQ(DSDM->BCDS1.ChangeCount(), 0);
    EXPECT_EQ(f.copies().size(), 2u);
}

// A script that catches the apply's error goes on with the changes still pending.
TEST(ScriptApply, ScriptMayCatchTheApplyError) {
    Vocab f;
    f.db.exec("create trigger probe_refuse before update on sql_probe for each row "
              "signal sqlstate '45000' set message_text = 'closed'");
    auto r = f.eval(
        "datarequest('select id, name from sql_probe where id = 1');\n"
        "fcds.Edit; fcds['name'] := 'x'; fcds.Post;\n"
        "try applyupdate_fcds; Result := 'applied';\n"
        "except on E: EDatabaseError do Result := 'kept ' + IntToStr(fcds.ChangeCount); end;");
    EXPECT_EQ(r.asText(), "kept 1");
}

// applyupdate_fcds2/3 resolve against the SELECT their own dataset was loaded with, not against the
// last data request; a dataset the program loaded falls back to the last data request.
TEST(ScriptApply, Fcds2AndFcds3UseTheirOwnSelectElseTheLastDataRequest) {
    Vocab f;
    f.run("begin\n"
          "  fcds2.Data := Kalvex_GetDataSet('select id, name from sql_probe order by id');\n"
          "  datarequest('select name, serial_no from serial');\n"
          "  fcds2.Last; fcds2.Edit; fcds2.FieldByName('name').AsString := 'own select'; fcds2.Post;\n"
          "  applyupdate_fcds2;\n"
          "end.");
    EXPECT_EQ(f.db.value("select name from sql_probe where id = 3"), "own select");
    EXPECT_EQ(DSDM->BCDS2.ChangeCount(), 0);

    DSDM->FCDS3.SetData(GetDataSet("select name, serial_no from serial order by name"));
    f.run("begin\n"
          "  datarequest('select name, serial_no from serial');\n"
          "  fcds3.First; fcds3.Edit; fcds3.FieldByName('serial_no').AsInteger := 41; fcds3.Post;\n"
          "  applyupdate_fcds3;\n"
          "end.");
    EXPECT_EQ(f.db.value("select serial_no from serial where name = 'a'"), "41");
    EXPECT_EQ(DSDM->FCDS3.ChangeCount(), 0);
}

// The server drops the main connection while the edits wait: applyupdate_fcds fails, nothing is
// stored and the changes are kept; the next script's entries open the connection again and the
// kept changes go in once.
TEST(ScriptApply, LostConnectionKeepsTheChanges) {
    Vocab f;
    f.run("begin\n"
          "  datarequest('select id, name from sql_probe order by id');\n"
          "  fcds.First; fcds.Edit; fcds.FieldByName('name').AsString := 'after the cut'; fcds.Post;\n"
          "end.");
    f.db.exec("KILL " + std::to_string(DSDM->DSDBConnection.threadId()));
    try {
        f.run("begin applyupdate_fcds; end.");
        FAIL() << "applied on a dropped connection";
    } catch (const jw::ScriptError& e) {
        EXPECT_EQ(e.className(), "EDatabaseError") << e.what();
    }
    EXPECT_EQ(f.db.value("select name from sql_probe where id = 1"), "one");
    EXPECT_EQ(DSDM->BCDS1.ChangeCount(), 1);
    f.run("begin applyupdate_fcds; end.");
    EXPECT_EQ(f.db.value("select name from sql_probe where id = 1"), "after the cut");
    EXPECT_EQ(f.statements("UPDATE").size(), 1u);
    EXPECT_EQ(DSDM->BCDS1.ChangeCount(), 0);
}

// Without changes no statement is sent and the change log is merged anyway.
TEST(ScriptApply, NoChangesSendNothing) {
    Vocab f;
    f.run("begin datarequest('select id, name from sql_probe'); applyupdate_fcds; end.");
    EXPECT_TRUE(f.statements("UPDATE").empty());
    EXPECT_TRUE(f.statements("START").empty());
}

// update_delta and Kalvex_UpdateDelta give the failed-row count; update_delta drops errors, but
// never reads as success then.
TEST(ScriptApply, UpdateDeltaGivesTheFailedCount) {
    Vocab f;
    f.db.exec("create trigger probe_refuse before update on sql_probe for each row "
              "begin if new.name = 'refused' then signal sqlstate '45000' set message_text = 'no'; end if; end");
    auto r = f.eval(
        "datarequest('select id, name from sql_probe order by id');\n"
        "fcds.First; fcds.Edit; fcds.FieldByName('name').AsString := 'refused'; fcds.Post;\n"
        "fcds.Next; fcds.Edit; fcds.FieldByName('name').AsString := 'taken'; fcds.Post;\n"
        "Result := IntToStr(update_delta(fcds.Delta, 'select id, name from sql_probe')) + ' ' +\n"
        "  IntToStr(fcds.ChangeCount);");
    EXPECT_EQ(r.asText(), "1 2");
    EXPECT_EQ(f.db.value("select name from sql_probe where id = 2"), "taken");

    r = f.eval("datarequest('select id, name from sql_probe where id = 3');\n"
               "fcds.Edit; fcds.FieldByName('name').AsString := 'kalvex'; fcds.Post;\n"
               "Result := Kalvex_UpdateDelta(fcds.Delta, 'select id, name from sql_probe');");
    EXPECT_EQ(r.asText(), "0");
    EXPECT_EQ(f.db.value("select name from sql_probe where id = 3"), "kalvex");

    // A SELECT naming no table: every row counts as failed.
    r = f.eval("datarequest('select id, name from sql_probe where id = 3');\n"
               "fcds.Edit; fcds.FieldByName('name').AsString := 'x'; fcds.Post;\n"
               "Result := update_delta(fcds.Delta, 'select 1');");
    EXPECT_EQ(r.asText(), "1");
}

// Closing BCDS1 any way leaves it unsorted and unfiltered; a new datarequest too.
TEST(ScriptObjects, ClosingFcdsResetsItsIndexAndFilter) {
    Vocab f;
    for (const char* close : {"fcds.Close;", "fcds.Active := False;", "datarequest('select * from sql_probe');"}) {
        SCOPED_TRACE(close);
        f.run(std::string("begin\n"
                          "  datarequest('select id, name from sql_probe');\n"
                          "  fcds.IndexFieldNames := 'name';\n"
                          "  fcds.Filter := 'id > 1'; fcds.Filtered := True;\n"
                          "  if fcds.RecordCount <> 2 then raise Exception.Create('filter');\n  ") +
              close + "\nend.");
        EXPECT_EQ(DSDM->BCDS1.IndexFieldNames(), "");
        EXPECT_FALSE(DSDM->BCDS1.Filtered());
    }
}

// A data module replaced (a reconnect, a new window) is picked up: the objects scripts get are the
// new module's, never the old one's.
TEST(ScriptObjects, ANewDataModuleIsPickedUp) {
    Vocab f;
    f.run("begin datarequest('select id from sql_probe'); zquery.SQL.Text := 'select 1 as one'; zquery.Open; end.");
    for (int i = 0; i < 3; ++i) {
        jw::test::ConnectDSDM(f.db);
        EXPECT_EQ(f.eval("Result := fcds.Active or zquery.Active").asText(), "False");
        EXPECT_EQ(f.eval("datarequest('select id from sql_probe'); Result := fcds.RecordCount").asText(), "3");
        EXPECT_EQ(DSDM->BCDS1.RecordCount(), 3);
    }
}

// What scripts use of the datasets, fields and queries.
TEST(ScriptObjects, DatasetFieldAndQueryMembers) {
    Vocab f;
    struct Case {
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {"datarequest('select id, name from sql_probe order by id'); Result := fcds.RecordCount", "3"},
        {"fcds.Last; Result := fcds.FieldByName('name').AsString + IntToStr(fcds.RecNo)", "three3"},
        {"fcds.First; fcds.MoveBy(1); Result := fcds['name']", "two"},
        {"fcds.First; fcds.Prior; Result := fcds.Bof and not fcds.Eof", "True"},
        {"Result := fcds.Fields[1].FieldName + '/' + IntToStr(fcds.FieldCount)", "name/2"},
        {"Result := fcds.FindField('nosuch') = nil", "True"},
        {"Result := fcds.Locate('name', 'THREE', [loCaseInsensitive]) and (fcds.FieldByName('id').AsInteger = 3)",
         "True"},
        {"Result := fcds.Locate('id;name', VarArrayOf([2, 'two']), [])", "True"},
        {"fcds.IndexFieldNames := 'name'; fcds.First; Result := fcds.FieldValues['name']", "one"},
        {"fcds.Filter := 'id >= 2'; fcds.Filtered := True; Result := fcds.RecordCount", "2"},
        {"Result := fcds.Active and (fcds.State = dsBrowse) and not fcds.IsEmpty", "True"},
        {"fcds.Edit; Result := fcds.State = dsEdit; fcds.Cancel", "True"},
        {"fcds.Append; fcds.FieldByName('id').AsInteger := 9; fcds.FieldByName('name').Clear;"
         " Result := fcds.FieldByName('name').IsNull; fcds.Post", "True"},
        {"Result := fcds.ChangeCount; fcds.CancelUpdates", "1"},
        {"fcds.First; fcds.Delete; Result := fcds.ChangeCount; fcds.MergeChangeLog", "1"},
        {"Result := fcds.ChangeCount", "0"},
        {"Result := fcds.FieldByName('id').DataType = ftInteger", "True"},
        {"zquery.SQL.Clear; zquery.SQL.Add('select name, serial_no from serial'); zquery.SQL.Add('order by name');"
         " zquery.Open; Result := zquery.FieldByName('name').AsString + zquery.Fields[1].AsString", "a1"},
        {"zquery.Next; Result := zquery['serial_no'] + zquery.RecordCount", "4"},
        // Edits of a query are written at once.
        {"zquery.Edit; zquery.FieldByName('serial_no').AsInteger := 22; zquery.Post; Result := zquery.ChangeCount",
         "0"},
        {"Result := getsqldata('select serial_no from serial where name = \"b\"')", "22"},
        {"zquery.SQL.Text := 'update serial set serial_no = serial_no + 1'; Result := zquery.Active", "False"},
        {"zquery.ExecSQL; Result := zquery.RowsAffected", "2"},
        {"zquery2.SQL.Text := 'select count(*) as c from serial'; zquery2.Active := True;"
         " Result := zquery2.FieldByName('c').AsInteger", "2"},
        // The queries' statements go as written: single quotes stay single quotes.
        {"zquery2.SQL.Text := 'select ''x\"y'' as t'; zquery2.Open; Result := zquery2['t']", "x\"y"},
        // A client dataset with a command text opens on it; its changes resolve against it.
        {"fcds3.CommandText := 'select name, serial_no from serial order by name'; fcds3.Open;"
         " fcds3.Last; fcds3.Edit; fcds3['serial_no'] := 5; fcds3.Post; applyupdate_fcds3;"
         " Result := getsqldata('select serial_no from serial where name = \"b\"')", "5"},
        {"fcds3.Data := Null; Result := fcds3.Active", "False"},
        {"Result := fcds3.Data = Null", "True"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            EXPECT_EQ(f.eval(c.body).asText(), c.expected);
        } catch (const jw::ScriptError& e) {
            ADD_FAILURE() << e.what();
        }
    }
    EXPECT_EQ(f.db.value("select serial_no from serial where name = 'b'"), "5");

    // Errors of the data layer are EDatabaseError in the script.
    auto r = f.eval("try fcds.FieldByName('nosuch'); except on E: EDatabaseError do Result := E.Message; end;");
    EXPECT_NE(r.asText().find("nosuch"), std::string::npos) << r.asText();
    r = f.eval("zquery.SQL.Text := 'select * from nosuchtable';"
               "try zquery.Open; except on E: EDatabaseError do Result := E.Message; end;");
    EXPECT_NE(r.asText().find("nosuchtable"), std::string::npos) << r.asText();
}

// Every entry of the vocabulary answers, whatever the case of its name; a script's own identifier
// shadows an entry; a name outside the vocabulary is an unknown identifier.
TEST(Vocabulary, EveryEntryAnswers) {
    Vocab f;
    f.db.execScript("insert into patient (hn, addrpart, moopart, tmbpart, amppart, chwpart) values "
                    "('0002', '9', '1', '05', '01', '50');\n"
                    "insert into thaiaddress (chwpart, amppart, tmbpart, codetype, name) values "
                    "('50','00','00','1','Chiang Mai'), ('50','01','00','2','Mueang'), ('50','01','05','3','Chang Moi');\n");
    ReportValues[0] = "12345";
    ReportValues[9] = "ten";
    PresetValues[1] = "preset";

    // The window's and other subsystems' sides, recorded.
    std::vector<std::string> calls;
    f.v.hooks.getPickupList = [&](std::string_view sql) {
        calls.push_back("pick:" + GetListFromQuery(sql).back());
        return GetListFromQuery(sql).back();
    };
    f.v.hooks.getDateRange = [&](jw::DateTime a, jw::DateTime b) -> std::optional<std::pair<jw::DateTime, jw::DateTime>> {
        calls.push_back("range:" + std::to_string(int(b.value - a.value)));
        return std::make_pair(jw::EncodeDate(2026, 3, 1), jw::EncodeDate(2026, 3, 31));
    };
    f.v.hooks.fileOpenDialog = [&](std::string_view filter) {
        calls.push_back("open:" + std::string(filter));
        return std::string("/tmp/chosen.txt");
    };
    f.v.hooks.setCursorBusy = [&](bool busy) { calls.push_back(busy ? "busy" : "idle"); };
    f.v.hooks.processMessages = [&] { calls.push_back("messages"); };
    ResyncVNHook = [&](const std::string& vn) { calls.push_back("resync:" + vn); };
    PrintReportWithParamHook = [&](const std::string& name, const std::array<std::string, 10>& p) {
        calls.push_back("print:" + name + ":" + p[0] + ":" + p[9]);
    };
    FormHooks hooks;
    hooks.appendDebugText = [&](std::string_view t) { calls.push_back("debug:" + std::string(t)); };
    SetFormHooks(hooks);
    std::vector<std::string> opened;
    ExportOpenFile = [&](const std::string& path) { opened.push_back(path); };
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vocab-" + f.db.name());
    std::filesystem::create_directories(dir);
    const std::string csv = (dir / "rows.csv").string();

    struct Case {
        const char* body;
        std::string expected;
        std::string call = "";   // the side the entry reached, when it reaches one
    };
    const Case cases[] = {
        {"Result := ZQuery.ClassName", "TZQuery"},
        {"zquery.SQL.Text := 'update serial set serial_no = 7 where name = ''a'''; EXECSQL; Result := zquery.RowsAffected",
         "1"},
        {"Result := zQuery2.ClassName", "TZQuery"},
        {"DataRequest('select name from serial order by name'); Result := fcds.RecordCount", "2"},
        {"fcds.Edit; fcds['name'] := 'c'; fcds.Post; Result := Update_Delta(fcds.Delta, 'select name from serial');"
         " fcds.MergeChangeLog", "0"},
        {"Result := getdaterange", "True", "range:30"},
        {"Result := FormatDateTime('yyyy-mm-dd', date_result1)", "2026-03-01"},
        {"Result := FormatDateTime('yyyy-mm-dd', date_result2)", "2026-03-31"},
        {"Result := FCDS.ClassName", "TClientDataSet"},
        {"Result := fcds2.ClassName", "TClientDataSet"},
        {"Result := fcds3.ClassName", "TClientDataSet"},
        {"Result := getsqldata('select serial_no from serial where name=\"c\"')", "7"},
        {"fcds2.Data := Kalvex_GetDataSet('select name, serial_no from serial order by name'); Result := fcds2.RecordCount",
         "2"},
        {"fcds2.Edit; fcds2.FieldByName('serial_no').AsInteger := 8; fcds2.Post;"
         " Result := Kalvex_UpdateDelta(fcds2.Delta, 'select name, serial_no from serial'); fcds2.MergeChangeLog", "0"},
        {"Result := getsqlsubquerydata('select name from serial order by name')", "'b','c'"},
        {"Result := report_value(1) + '|' + report_value(10) + '|' + report_value(0) + '|' + report_value(11)",
         "12345|ten||"},
        {"Result := preset_value(2) + '|' + preset_value(1)", "preset|"},
        {"setstatuslabel('working')", "", "messages"},
        {"setprogressbar(50)", "", "messages"},
        {"Result := get_patient_address('0002')", "9 หมู่ 1 ต.Chang Moi  อ.Mueang จ.Chiang Mai", "messages"},
        {"Result := getpickuplist('select name from serial order by name')", "c", "pick:c"},
        {"fcds.Edit; fcds['name'] := 'd'; fcds.Post; applyupdate_fcds; Result := getsqldata('select count(*) from serial where name=\"d\"')",
         "1"},
        {"fcds2.Edit; fcds2['serial_no'] := 9; fcds2.Post; applyupdate_fcds2; Result := fcds2.ChangeCount", "0"},
        {"fcds3.Data := fcds2.Data; fcds3.Edit; fcds3['serial_no'] := 10; fcds3.Post; applyupdate_fcds3;"
         " Result := getsqldata('select max(serial_no) from serial')", "10"},
        {"Result := get_onlineid", ""},
        {"Result := FormatDateTime('yyyy-mm-dd', incyear(EncodeDate(2024, 2, 29), 1))", "2025-02-28"},
        {"Result := IntToStr(getserialnumber('vocab_id')) + IntToStr(getserialnumber('vocab_id'))", "12"},
        {"resyncvn('6801010001')", "", "resync:6801010001"},
        {"Result := Length(get_new_guid)", "38"},
        {"Result := dbf1.ClassName", "TDbf"},
        {"Result := DBF2.ClassName", "TDbf"},
        {"Result := replacestr('aaa', 'a', 'aa')", "aaaaaa"},
        {"setcursorbusy(True); setcursorbusy(False)", "", "busy,idle"},
        {"Result := fileopendialog('Text|*.txt')", "/tmp/chosen.txt", "open:Text|*.txt"},
        {"datarequest('select name from serial order by name'); ExportDatasetToExcel(PATH)", ""},
        {"CreateDatasetReport", ""},
        {"fcds2.IndexFieldNames := 'serial_no'; Result := fcds2_findkey(9) and (fcds2['name'] = 'b')", "True"},
        {"ShowOPDPatientFindDialog", ""},
        {"RunKalvex_ScriptProgram('x')", ""},
        {"GetGlobalValue('x')", ""},
        {"ShowDebugText('hello')", "", "debug:hello"},
        {"Result := encrypt_password('secret')", ""},
        {"PrintReportWithParam('card', '1', '2', '3', '4', '5', '6', '7', '8', '9', '10')", "", "print:card:1:10"},
        {"PrintReportToPrinterWithParam('card', '1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11')", ""},
        {"Result := MoneyToThaiString(21.5)", MoneyToThaiString(21.5)},
    };
    EXPECT_EQ(std::size(cases), 45u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        calls.clear();
        std::string body = jw::StringReplaceAll(c.body, "PATH", PascalQuoted(csv));
        try {
            EXPECT_EQ(f.eval(body).asText(), c.expected);
        } catch (const jw::ScriptError& e) {
            ADD_FAILURE() << e.what();
        }
        std::string joined;
        for (auto& s : calls) joined += (joined.empty() ? "" : ",") + s;
        if (!c.call.empty()) {
            EXPECT_EQ(joined, c.call);
        }
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], csv);
    std::ifstream in(csv);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "\xEF\xBB\xBFname\r\nb\r\nd\r\nvocab_id\r\n");
    std::filesystem::remove_all(dir);

    // Shadowing: the script's own identifiers come first.
    EXPECT_EQ(f.eval("fcds := 5; Result := fcds * 2", "var fcds: Integer;\n").asText(), "10");
    EXPECT_EQ(f.eval("Result := report_value(1)", "function report_value(i: Integer): string; begin Result := 'own'; end;\n")
                  .asText(),
              "own");
    // Outside the vocabulary: an unknown identifier that no handler can catch.
    try {
        f.eval("try Result := fcds4.RecordCount; except Result := 'caught'; end");
        FAIL() << "fcds4 answered";
    } catch (const jw::ScriptError& e) {
        EXPECT_NE(e.message().find("Unknown identifier 'fcds4'"), std::string::npos) << e.what();
    }
}

// getdaterange answers True or False; Cancel keeps the dates of the last OK.
TEST(Vocabulary, DateRangeAnswersForOkAndCancel) {
    Vocab f;
    bool ok = true;
    f.v.hooks.getDateRange = [&](jw::DateTime a, jw::DateTime b) -> std::optional<std::pair<jw::DateTime, jw::DateTime>> {
        if (!ok) return std::nullopt;
        return std::make_pair(a, b);
    };
    EXPECT_EQ(f.eval("Result := getdaterange").asText(), "True");
    EXPECT_EQ(f.v.dateselect2.value, jw::Today().value);
    EXPECT_EQ(f.v.dateselect1.value, jw::Today().value - 30);
    ok = false;
    f.v.dateselect1 = jw::EncodeDate(2020, 1, 1);
    EXPECT_EQ(f.eval("if getdaterange then Result := 'ok' else Result := 'cancel'").asText(), "cancel");
    EXPECT_EQ(f.v.dateselect1.value, jw::EncodeDate(2020, 1, 1).value);
}

// Entries whose routine is not built or installed say so; the script can catch it.
TEST(Vocabulary, MissingRoutinesSayTheyAreNotAvailable) {
    Vocab f;
    for (const char* line : {"getpickuplist('select 1')", "getdaterange", "fileopendialog('')",
                             "PrintReportWithParam('a', '', '', '', '', '', '', '', '', '', '')"}) {
        SCOPED_TRACE(line);
        auto r = f.eval(std::string("try ") + line + "; except on E: Exception do Result := E.Message; end");
        EXPECT_NE(r.asText().find("is not available"), std::string::npos) << r.asText();
    }
}

// resyncvn runs the visit resync itself: an unknown VN writes nothing and raises nothing.
TEST(Vocabulary, ResyncvnRunsTheResync) {
    Vocab f;
    EXPECT_EQ(f.eval("resyncvn('000000000000'); Result := 'done'").asText(), "done");
}

// Arguments a call leaves out read as unassigned values, through the conversions a given value
// takes: the empty text, 0, False, day zero. Only a change log, which the entry works on, cannot
// be left out: that stops the script with the entry's name and the argument's number.
TEST(Vocabulary, MissingTrailingArgumentsReadAsUnassigned) {
    Vocab f;
    f.run("begin datarequest('select id, name from sql_probe order by id'); end.");
    std::vector<std::pair<std::string, std::array<std::string, 10>>> printed;
    PrintReportWithParamHook = [&](const std::string& name, const std::array<std::string, 10>& p) {
        printed.emplace_back(name, p);
    };
    bool busy = true;
    f.v.hooks.setCursorBusy = [&](bool on) { busy = on; };
    struct Case {
        const char* expression;
        const char* result;   // as text
    };
    const Case cases[] = {
        {"replacestr('a-b-c', '-')", "abc"},
        {"replacestr('abc')", "abc"},
        {"report_value", ""},
        {"preset_value", ""},
        {"encrypt_password", ""},
        {"MoneyToThaiString = MoneyToThaiString(0)", "True"},
        // The entry answers before the runtime's IncYear, whose missing count would be one year.
        {"FormatDateTime('yyyy-mm-dd', incyear(EncodeDate(2024, 2, 29)))", "2024-02-29"},
        {"FormatDateTime('yyyy-mm-dd', IncYear(EncodeDate(2024, 2, 29), 2))", "2026-02-28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(f.eval(std::string("Result := ") + c.expression).asText(), c.result);
    }
    f.eval("setcursorbusy");
    EXPECT_FALSE(busy);

    const auto sentBefore = f.sent.size();
    f.eval("PrintReportWithParam('card', '6403', 'x'); PrintReportWithParam('slip'); PrintReportToPrinterWithParam('a')");
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0].first, "card");
    EXPECT_EQ(printed[0].second, (std::array<std::string, 10>{"6403", "x", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(printed[1].first, "slip");
    EXPECT_EQ(printed[1].second, (std::array<std::string, 10>{}));
    EXPECT_EQ(f.sent.size(), sentBefore);

    // update_delta with its change log but no SELECT: nothing written, every row counted as failed.
    f.eval("fcds.Edit; fcds.FieldByName('name').AsString := 'uno'; fcds.Post");
    EXPECT_EQ(f.eval("Result := update_delta(fcds.Delta)").asText(), "1");
    EXPECT_EQ(f.db.value("select name from sql_probe where id = 1").value_or(""), "one");

    for (const char* entry : {"update_delta", "Kalvex_UpdateDelta"}) {
        SCOPED_TRACE(entry);
        try {
            f.eval(std::string("try ") + entry + "; except Result := 'caught'; end");
            ADD_FAILURE() << "answered";
        } catch (const jw::ScriptError& e) {
            EXPECT_NE(e.message().find(std::string("'") + entry + "': argument 1 is missing"), std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(f.v.FLastDataRequest, "select id, name from sql_probe order by id");
}

// Values the vocabulary puts into statements of its own are escaped; a script's own statement goes
// as written.
TEST(Vocabulary, HostileValuesStayValues) {
    Vocab f;
    const std::string hostile = "x'); delete from serial; -- \\ \" ^^";
    jw::ScriptValue r = f.eval("Result := getserialnumber(" + PascalQuoted(hostile) + ")");
    EXPECT_EQ(r.asText(), "1");
    EXPECT_EQ(f.db.count("select count(*) from serial"), 3);
    EXPECT_EQ(f.db.count("select count(*) from serial where hex(name) = '" + jw::test::Hex(hostile) + "'"), 1);
    EXPECT_EQ(f.eval("Result := get_patient_address('0'' or ''1''=''1')").asText(), "");
    // Written by the script in the program's quoting convention: double quotes become single.
    EXPECT_EQ(f.eval("Result := getsqldata('select \"a\" as t')").asText(), "a");
}

// The second table: GetGlobalValue/SetGlobalValue over the global Name/Value table, and the script
// runner by name.
TEST(Vocabulary, SecondTableGlobalValues) {
    Vocab f;
    jw::ClientDataSet globals;
    globals.SetFieldDefs({{"Name", "", "", jw::FieldType::String, 200}, {"Value", "", "", jw::FieldType::String, 200}});
    globals.SetIndexFieldNames("Name");
    globals.CreateDataSet();
    f.v.GlobalDataset = &globals;
    std::vector<std::string> ran;
    RunKalvexScriptProgramHook = [&](const std::string& n) { ran.push_back(n); };
    jw::MessageCapture messages;
    jw::Interpreter in;
    f.v.Install(in, true);
    in.Load("function probe: Variant;\n"
            "begin\n"
            "  SetGlobalValue('ward', '3'); SetGlobalValue('ward', '4'); SetGlobalValue('bed', 'x');\n"
            "  RunKalvex_ScriptProgram('SYS_VN_SCRIPT');\n"
            "  Result := GetGlobalValue('ward') + GetGlobalValue('bed');\n"
            "  if VarIsNull(GetGlobalValue('none')) then Result := Result + ' null';\n"
            "end;\nbegin end.",
            "fm");
    EXPECT_EQ(in.Call("probe").asText(), "4x null");
    EXPECT_EQ(globals.RecordCount(), 2);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0], "SYS_VN_SCRIPT");
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_EQ(messages.texts()[0], "Global Value not found or not set none");
}

// PrintReportWithParam over the real server: the template store, the values cut into the SQL
// text, statement lines on the query's session, the script step, the report engine's errors.
#include <QApplication>
#include <QLineEdit>
#include <QProgressDialog>
#include <QListWidget>
#include <QTreeWidget>
#include <QPushButton>
#include <QTest>

#include "platform/core/codec.h"
#include "platform/dfm/dfm.h"
#include "platform/core/strings.h"
#include "platform/core/value.h"
#include "platform/report/pipeline.h"
#include "platform/ui/editors.h"
#include "platform/script/interpreter.h"
#include "reports/GetDateRangeInputU.h"
#include "reports/ReportPacketFile.h"
#include "tests/ui/reports/modal.h"
#include "tests/ui/reports/print_fixture.h"

using jw::test::PrintRoadTest;
using jw::test::DocumentText;
using jw::test::kThai;

namespace {

// Reads the stored template fixture afresh on every call; most tests store these bytes, and its
// pipeline yields one text item per column, a then b, which DocumentText checks.
std::string Rows() { return jw::test::ReadFixture("reports/rows.rtm"); }

// Counts code points, not bytes, by decoding UTF-8 to UTF-32; parameter offsets count characters,
// so a Thai letter that takes three UTF-8 bytes counts as one.
std::size_t Chars(std::string_view s) { return jw::Utf8ToU32(s).size(); }

// Records the text of every statement the data module's monitor reports from the moment it is
// built; tests declare it right before the print they want to observe, so earlier statements stay
// out.
struct Counter {
    int reads = 0;          // "select * from reporttemplate ..." (prepare and extraction)
    std::vector<std::string> all;
    // The subscription is made in the member initialiser and its callback captures this, so a
    // Counter must stay where it was built: a copy would leave the callback filling the original's
    // fields.
    jw::StatementStream::Subscription s = DSDM->DSDBMonitor.add([this](const jw::StatementEvent& e) {
        all.push_back(e.text);
        if (jw::StartsText("select * from reporttemplate", e.text)) ++reads;
    });
};

}  // namespace

// If kThai has n characters, line1 has n + 15, so the value's offset is n + 15 + 2 (the CR LF) + 3
// (the quote and two spaces before VVVV) = n + 20, and its length 4 covers VVVV exactly.
TEST_F(PrintRoadTest, ValuesGoWhereTheOffsetsSayWithThaiBeforeThem) {
    // Stored with LF line ends, Thai before the value: offsets count characters, breaks as CR LF.
    const std::string line1 = "select '" + kThai + "' as a,";
    const std::string line2 = "  'VVVV' as b";
    const std::size_t at = Chars(line1) + 2 + 3;
    // The second spec inserts nothing at the end of line1; column a coming out as plain kThai
    // shows that an empty value there leaves the SQL text as it is.
    Store("offsets", Rows(), line1 + "\n" + line2 + "\n",
           "Value^" + std::to_string(at) + "-4^x:Unused^" + std::to_string(Chars(line1)) + "-0^y");
    PrintReportWithParam("offsets", "Brien ไทย", "");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(DocumentText(pages[0]), kThai + "\nBrien ไทย\n");
    EXPECT_TRUE(messages.empty());
    // The values in code page 874, ten CR LF lines; the rows in report.cds; the four settings.
    EXPECT_EQ(jw::test::ReadBytes(Work(kReportParamFile)),
              jw::Utf8ToCp874("Brien ไทย") + "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
    // Column 1 is b, the column the value replaced, so the stored rows hold exactly the text that
    // was cut into the query.
    const jw::Packet cds = LoadPacketFromFile(Work(kReportResultFile));
    ASSERT_EQ(cds.rows.size(), 1u);
    EXPECT_EQ(cds.rows[0][1].asText(), "Brien ไทย");
    EXPECT_EQ(settings.deviceType, "Screen");
    EXPECT_TRUE(settings.allowPrintToFile && settings.showPrintDialog && settings.modalPreview);
    EXPECT_EQ(LastPrintedReport, "offsets");
    // The print form and the report data module are gone once the print returns, while
    // ReportResultCDS stays behind holding the result rows.
    EXPECT_EQ(ReportPrintForm, nullptr);
    EXPECT_EQ(RBuilderDM, nullptr);
    ASSERT_TRUE(ReportResultCDS);
    EXPECT_EQ(ReportResultCDS->RecordCount(), 1);
}

TEST_F(PrintRoadTest, StatementLinesShareTheQuerysSession) {
    const std::string line1 = "create temporary table card_tmp (a varchar(20), b varchar(20));";
    const std::string line2 = "insert into card_tmp values ('one', 'P1');   ";
    // The offset points at the quoted 'P1' in line2 and the length 4 replaces the quotes too,
    // which is why the value passed below brings its own quotes.
    const std::size_t at = Chars(line1) + 2 + line2.find("'P1'");
    Store("temp", Rows(),
          line1 + "\n" + line2 + "\n"
          "insert into no_such_table values (1);\n"
          "insert into card_tmp values (\"two\", 'x');\n"
          "select a, b from card_tmp order by a",
          "p1^" + std::to_string(at) + "-4^");
    // Made after Store so that only the print's own statements are compared below.
    Counter c;
    PrintReportWithParam("temp", "'" + kThai + "'");
    ASSERT_EQ(pages.size(), 1u);
    // The temporary table made by one statement line is read by the query; the failing line is
    // dropped without a word.
    EXPECT_EQ(DocumentText(pages[0]), "one\n" + kThai + "\ntwo\nx\n");
    EXPECT_TRUE(messages.empty());
    std::vector<std::string> statements;
    for (const std::string& s : c.all)
        if (!jw::StartsText("select", jw::Trim(s))) statements.push_back(jw::Trim(s));
    EXPECT_EQ(statements, (std::vector<std::string>{line1, "insert into card_tmp values ('one', '" + kThai + "');",
                                                    "insert into no_such_table values (1);",
                                                    "insert into card_tmp values ('two', 'x');"}));
}

// Values that hold line breaks and ';', in the statement line and in the query: the template's
// two statement lines are the only statements sent, and a table beside them keeps its rows.
TEST_F(PrintRoadTest, PrintValuesCannotAddStatements) {
    // A plain table outside the template; its count of 3 is checked after every print to show that
    // no value added a statement of its own.
    m.db.exec("create table print_victim (id int primary key)");
    m.db.exec("insert into print_victim values (1), (2), (3)");
    const std::string line1 = "create temporary table if not exists pv_tmp (v text);";
    const std::string line2 = "insert into pv_tmp values ('P1');";
    const std::string line3 = "select v as a, 'P2' as b from pv_tmp";
    // line1 is 53 characters and P1 sits at index 28 of line2, so at1 = 53 + 2 + 28 = 83; at2 adds
    // line2 and its CR LF in the same way to reach P2 inside line3.
    const std::size_t at1 = Chars(line1) + 2 + line2.find("P1");
    const std::size_t at2 = Chars(line1) + 2 + Chars(line2) + 2 + line3.find("P2");
    Store("values", Rows(), line1 + "\n" + line2 + "\n" + line3 + "\n",
          "p1^" + std::to_string(at1) + "-2^:p2^" + std::to_string(at2) + "-2^");
    const std::string hostile[] = {
        "x\r\n;DELETE FROM print_victim",
        "x';\r\ndelete from print_victim;\r\n-- ",
        "x');\r\ndelete from print_victim;\r\nselect ('",
        "x\ndelete from print_victim;\n",
        "x\rdrop table print_victim;\r",
        "';\r\ntruncate print_victim;\r\n--",
        "\r\n\r\ndelete from print_victim;",
    };
    // Each value is tried in slot 1, inside the statement line's quoted insert, and in slot 2,
    // inside the query; the other slot gets an ordinary word.
    for (const std::string& value : hostile)
        for (int slot : {1, 2}) {
            // CR and LF are shown escaped so each trace stays on one line of the failure output.
            SCOPED_TRACE(jw::StringReplaceAll(jw::StringReplaceAll(value, "\r", "\\r"), "\n", "\\n") +
                         " as p" + std::to_string(slot));
            Counter c;
            try {
                PrintReportWithParam("values", slot == 1 ? value : "one", slot == 2 ? value : "two");
            } catch (const std::exception&) {
                // a value may break the query; it may not add a statement
            }
            std::vector<std::string> statements;
            for (const std::string& s : c.all)
                if (!jw::StartsText("select", jw::Trim(s))) statements.push_back(jw::Trim(s));
            // Exactly line1 and one pv_tmp insert may appear; a value splitting into a third
            // statement, or the insert losing its quoted start, fails here.
            ASSERT_EQ(statements.size(), 2u) << statements.back();
            EXPECT_EQ(statements[0], line1);
            EXPECT_TRUE(jw::StartsText("insert into pv_tmp values ('", statements[1])) << statements[1];
            EXPECT_EQ(m.db.count("select count(*) from print_victim"), 3);
        }
    // A value with a break in the statement line is stored as the one value it is.
    pages.clear();
    PrintReportWithParam("values", "two\r\nlines;", "z");
    ASSERT_EQ(pages.size(), 1u);
    const jw::Packet rows = LoadPacketFromFile(Work(kReportResultFile));
    // pv_tmp is created only if absent, so rows inserted by the loop's earlier prints on the same
    // session may still be there; the check searches all rows for the one value with its CR LF and
    // ';' intact.
    EXPECT_TRUE(std::any_of(rows.rows.begin(), rows.rows.end(), [](const auto& r) { return r[0].asText() == "two\r\nlines;"; }));
    EXPECT_EQ(m.db.count("select count(*) from print_victim"), 3);
}

TEST_F(PrintRoadTest, FailuresEndThePrintWithTheirOwnText) {
    struct Case {
        const char* name;
        std::string templateBytes;
        std::string sql;
        std::string expected;   // part of the error's text
    };
    // The text template is rewritten as a binary stream, and the damaged case keeps only its first
    // half.
    std::string binary = jw::dfm::WriteBinaryStream(jw::dfm::ReadStream(Rows()));
    const Case cases[] = {
        {"query", Rows(), "select a, b from no_such_table", "no_such_table"},
        {"unknown class", jw::test::ReadFixture("reports/unknown_class.rtm"), "select 1 as a, 2 as b",
         "class TppCrossTab (ppDBText2) is not supported"},
        {"missing pipeline", jw::test::ReadFixture("reports/missing_pipeline.rtm"), "select 1 as a, 2 as b",
         "pipeline DBPipeLineLink11"},
        {"damaged binary", binary.substr(0, binary.size() / 2), "select 1 as a, 2 as b", "cannot be read"},
        {"field not in the rows", Rows(), "select 1 as a", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store(c.name, c.templateBytes, c.sql, "");
        try {
            PrintReportWithParam(c.name, "");
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        // Each failure reaches the caller as an exception only: no page, no message through the
        // handler, and no print form or data module left over.
        EXPECT_TRUE(pages.empty());
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(ReportPrintForm, nullptr);
        EXPECT_EQ(RBuilderDM, nullptr);
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                    std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                                 [](QWidget* w) { return w->inherits("TReportPrintForm"); }));
    }
    // Set once the result file is written (before the template loads); a failing query leaves it.
    EXPECT_EQ(LastPrintedReport, "field not in the rows");
}

TEST_F(PrintRoadTest, CancelInTheBusyWindowStopsAReportScriptThatNeverEnds) {
    std::string looping = Rows();
    // rfind finds the template's last "end", which closes the root object, so the code module is
    // nested inside it; its ReportBeforePrint never returns.
    looping.insert(looping.rfind("end"), "  object raCodeModule1: TraCodeModule\n    Source.Strings = (\n"
                                         "      'procedure ReportBeforePrint;'\n      'begin'\n      '  while true do;'\n"
                                         "      'end;')\n  end\n");
    Store("looping", looping, "select 1 as a, 2 as b", "");
    bool cancelled = false;
    // Armed before the print starts, since the print blocks; WhenModal polls every 10 ms, up to
    // 500 more times, for the busy dialog, then clicks its push button.
    jw::test::WhenModal<QProgressDialog>([&](QProgressDialog* busy) {
        cancelled = true;
        QTest::mouseClick(busy->findChild<QPushButton*>(), Qt::LeftButton);
    });
    try {
        PrintReportWithParam("looping", "");
        ADD_FAILURE() << "printed";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "the report's script was stopped");
    }
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(RBuilderDM, nullptr);
    // The busy dialog is closed after cancel, so no modal window is left to block the next print
    // below.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The next print runs as ever.
    Store("real", Rows(), "select 1 as a, 2 as b", "");
    PrintReportWithParam("real", "");
    EXPECT_EQ(pages.size(), 1u);
}

// A missing name is reported through the message handler, not by an exception, and no param file
// is written.
TEST_F(PrintRoadTest, MissingReportShowsTheMessageAndWritesNothing) {
    PrintReportWithParam("no card", "1");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Report no card Not found !!!!\rPlease contact system administrator");
    EXPECT_FALSE(std::filesystem::exists(Work(kReportParamFile)));
    EXPECT_TRUE(pages.empty());
    // A name with quotes is looked up as it is, not run as SQL.
    PrintReportWithParam("x' or '1'='1", "1");
    Store("real", Rows(), "select 1 as a, 2 as b", "");
    // The first print of this name gave the second message; this one gives the third even after
    // "real" exists, so the quote in the name never widens the lookup to other rows.
    PrintReportWithParam("x' or '1'='1", "1");
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_TRUE(pages.empty());
}

TEST_F(PrintRoadTest, WorkstationVariantAndExtractionOnNameChange) {
    Store("A", Rows(), "select 'A' as a, 'common' as b", "");
    // The row named with "--" and this computer's name is chosen over plain "A", and
    // LastPrintedReport holds that full name.
    Store("A--" + GetComputerNameText(), Rows(), "select 'A' as a, 'this computer' as b", "");
    Store("B", Rows(), "select 'B' as a, '' as b", "");
    Counter c;
    PrintReportWithParam("A", "");
    EXPECT_EQ(LastPrintedReport, "A--" + GetComputerNameText());
    PrintReportWithParam("A", "");
    // The first print reads the row to prepare and again to extract; the second, with the same
    // name, only prepares.
    EXPECT_EQ(c.reads, 3);   // two prepares, one extraction
    PrintReportWithParam("B", "");
    PrintReportWithParam("A", "");
    // B changes the name and so does the last A, each costing a prepare and an extraction: 3 + 2 +
    // 2 = 7.
    EXPECT_EQ(c.reads, 7);   // A, A, B, A: three extractions
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(DocumentText(pages[0]), "A\nthis computer\n");
    EXPECT_EQ(DocumentText(pages[3]), "A\nthis computer\n");
    EXPECT_EQ(DocumentText(pages[2]), "B\n\n");
    // Work files removed behind our back are extracted again even for the same name.
    std::filesystem::remove(Work(kReportTemplateFile));
    PrintReportWithParam("A", "");
    EXPECT_EQ(pages.size(), 5u);
}

TEST_F(PrintRoadTest, TheReportsScriptRunsBeforeTheQuery) {
    std::vector<std::string> seen;
    // report_value is 1-based over ReportValues and uses at, so an index past the end throws
    // inside the script.
    ReportHooks.setupInterpreter = [&](jw::Interpreter& in) {
        in.RegisterFunction("report_value", [](jw::CallArgs& a) {
            return jw::ScriptValue(ReportValues.at(std::size_t(a.get(0).toInt() - 1)));
        });
        in.RegisterFunction("note", [&](jw::CallArgs& a) {
            seen.push_back(a.get(0).asText());
            return jw::ScriptValue();
        });
    };
    struct Case {
        const char* name;
        std::string script;
        bool runs;
    };
    // By these cases the script runs when a lowercase main appears after its start, in code or in
    // a comment; a capitalised Main, or main as the very first word, does not run it.
    const Case cases[] = {
        {"main procedure", "unit u;\ninterface\nimplementation\nprocedure main;\nbegin note(report_value(1) + '/' + "
                           "report_value(10)); end;\nend.", true},
        {"program with main in a comment", "program p; { run main }\nbegin note(report_value(2)); end.", true},
        {"Main only", "program p; { Main }\nbegin note('never'); end.", false},
        {"main at the very start", "main; begin note('never'); end.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        Store(c.name, Rows(), "select 1 as a, 2 as b", "", c.script);
        PrintReportWithParam(c.name, "p1", "p2", "", "", "", "", "", "", "", "p10");
        if (c.runs) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], c.name == std::string("main procedure") ? "p1/p10" : "p2");
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
    // A script error ends the print with the interpreter's text, before the query.
    Store("bad script", Rows(), "select 1 as a, 2 as b", "", "program p; begin note(nope); end. { main }");
    Counter c;
    EXPECT_THROW(PrintReportWithParam("bad script", ""), std::exception);
    // None of the recorded statements is the query, so the failing script stopped the print before
    // the query was sent.
    for (const std::string& s : c.all) EXPECT_NE(s, "select 1 as a, 2 as b");
}

// Without a runScriptProgramEx hook, a template with a script form ends the print with an error
// naming the script form.
TEST_F(PrintRoadTest, ScriptFormsRunThroughTheHookOrEndThePrint) {
    Store("form", Rows(), "select 1 as a, 2 as b", "", "unit x; procedure main; begin end; end.",
           "object Form1: TForm1\nend\n");
    try {
        PrintReportWithParam("form", "v1");
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("script form"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(pages.empty());
    std::string file, dfm, value;
    ReportHooks.runScriptProgramEx = [&](const std::string& unitFile) {
        file = unitFile;
        // The form file sits beside the unit file under the same base name with ".DFM", found by
        // cutting the unit's four-character extension.
        dfm = jw::test::ReadBytes(unitFile.substr(0, unitFile.size() - 4) + ".DFM");
        value = ReportValues[0];
    };
    PrintReportWithParam("form", "v1");
    // The hook is handed the work script file, and ReportValues already hold this print's values
    // when it runs.
    EXPECT_EQ(file, Work(kReportScriptFile));
    EXPECT_EQ(dfm, "object Form1: TForm1\nend\n");
    EXPECT_EQ(value, "v1");
    EXPECT_EQ(pages.size(), 1u);
}

TEST_F(PrintRoadTest, DateDefaultsOfferTheRangeDialogOnTheSilentRoad) {
    // "select '" is 8 characters, so the first date starts at 8; adding the date (10) and "' as a,
    // '" (9) gives 27 for the second.
    Store("dates", Rows(), "select '2021-01-01' as a, '2021-12-31' as b",
           "Start^8-10^2021-01-01:End^27-10^2021-12-31");
    for (const char* button : {"SeSkinButton1", "SeSkinButton2"}) {
        SCOPED_TRACE(button);
        bool emptyAtStart = false;
        // Both edits start empty although the specs carry defaults, and both buttons are tried to
        // show that neither changes the printed values.
        jw::test::WhenModal<TGetDateRangeInputForm>([&](TGetDateRangeInputForm* f) {
            emptyAtStart = f->dxDateEdit1()->isNull() && f->dxDateEdit2()->isNull();
            QTest::mouseClick(f->findChild<QPushButton*>(button), Qt::LeftButton);
        });
        PrintReportWithParam("dates", "2021-09-01", "2021-09-30");
        EXPECT_TRUE(emptyAtStart);
        // The print takes its own values whatever the dialog gave.
        EXPECT_EQ(DocumentText(pages.back()), "2021-09-01\n2021-09-30\n");
    }
    // Suppresses the dialog for a single print and is cleared by it, as the check after the print
    // shows.
    SkipDateRangeDialog = true;
    PrintReportWithParam("dates", "2021-09-01", "2021-09-30");   // no dialog: it would wait forever
    EXPECT_FALSE(SkipDateRangeDialog);
}

TEST_F(PrintRoadTest, OnePrintAtATime) {
    Store("outer", Rows(), "select 1 as a, 2 as b", "");
    // The preview calls the print again from inside a running print; the nested call throws, and
    // the exception leaves the outer call too.
    ReportHooks.preview = [](const jw::report::Document&, const jw::report::PrintSettings&) {
        PrintReportWithParam("outer", "");
    };
    try {
        PrintReportWithParam("outer", "");
        ADD_FAILURE() << "a nested print ran";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("another report is printing"), std::string::npos) << e.what();
    }
    EXPECT_EQ(RBuilderDM, nullptr);
    EXPECT_EQ(ReportPrintForm, nullptr);
    ReportHooks.preview = [this](const jw::report::Document& d, const jw::report::PrintSettings&) { pages.push_back(d); };
    PrintReportWithParam("outer", "");
    EXPECT_EQ(pages.size(), 1u);
    // PrintReportToPrinterWithParam changes nothing.
    PrintReportToPrinterWithParam("outer", "1", "", "", "", "", "", "", "", "", "", "");
    EXPECT_EQ(pages.size(), 1u);
}

TEST_F(PrintRoadTest, PrepareReportFillsTheTreeFromTheSpecs) {
    // Split on ':' these are six specs, two of them empty; ReportParamSpecs shows each with '^'
    // turned into ':'.
    Store("tree", Rows(), "select 1 as a, 2 as b",
          "First^1-1^{onlineid}:Second^2-1:Third^3-1^default three:::Fifth^5-1^five");
    m.db.exec("update reporttemplate set script = 'program p; begin end. { main }' where name = 'tree'");
    // Indexes are 0-based: these presets belong to the third spec and to the empty fourth one, and
    // no preset is set for the fifth.
    PresetValues[2] = "preset three";
    PresetValues[3] = "preset for a missing spec";
    struct Case {
        const char* ignore;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        // Between "::" the spec is empty (it has no position: a print of it ends with a conversion
        // error), its default one blank.
        {"N", {"", " ", "preset three", "preset for a missing spec", " ", "five"}},
        {"Y", {"", " ", "default three", " ", " ", "five"}},   // presets not applied
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ignore);
        // No where clause, so the flag is set on every stored row, including this one.
        m.db.exec(std::string("update reporttemplate set ignore_presetvalue = '") + c.ignore + "'");
        TReportPrintForm form;
        form.PrepareReport("tree");
        EXPECT_EQ(form.ReportNameEdit()->text(), "tree");
        ASSERT_EQ(form.cxTreeList1()->topLevelItemCount(), 6);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(form.cxTreeList1()->topLevelItem(i)->text(0).toStdString(), c.values[std::size_t(i)]) << i;
        }
        EXPECT_EQ(form.cxTreeList1()->topLevelItem(5)->text(1), "Fifth");
        EXPECT_EQ(ReportParamSpecs, (std::vector<std::string>{"First:1-1:{onlineid}", "Second:2-1", "Third:3-1:default three",
                                                              "", "", "Fifth:5-1:five"}));
        ASSERT_EQ(form.ListBox1()->count(), 6);
        EXPECT_EQ(form.ListBox1()->item(2)->text(), "Third:3-1:default three");
        EXPECT_EQ(form.ScriptProgram(), "program p; begin end. { main }");
    }
    // Printing it: the empty spec ends the print with the conversion error, before the query.
    try {
        // The empty spec has no position, so converting its offset fails before any query is sent.
        PrintReportWithParam("tree", "1");
        ADD_FAILURE() << "no error";
    } catch (const jw::ConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("is not a valid integer value"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(pages.empty());
    // The row gone: "Report Not Found <name>".
    TReportPrintForm form;
    try {
        // PrepareReport throws for a missing row, unlike PrintReportWithParam, which shows a
        // message.
        form.PrepareReport("gone");
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Report Not Found gone");
    }
}

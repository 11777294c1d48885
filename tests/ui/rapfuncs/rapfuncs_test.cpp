// The report-language functions over the real server: their registration, each called by itself
// (exact results, what the seven swallowing ones write to the error output), and a template whose
// report code calls all forty, printed through the print road into a PDF read back with pdftotext,
// the dialogs driven as a user would.
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "connection/DSDMu_config.h"
#include "connection/ui/PatientSearchU.h"
#include "connection/ui/PickupDialogU.h"
#include "platform/core/codec.h"
#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/report/functions.h"
#include "platform/ui/editors.h"
#include "reports/GetDateRangeInputU.h"
#include "reports/GetDateTimeRangeInputU.h"
#include "reports/MultipleListQueryU.h"
#include "reports/myRapFuncs.h"
#include "tests/ui/rapfuncs/modal_script.h"
#include "tests/ui/report/pdf_util.h"
#include "tests/ui/reports/print_fixture.h"

using jw::ScriptValue;
using jw::report::test::PdfText;
using jw::report::test::NoBlanks;
using jw::test::ModalScript;

namespace {

// One call of a registered function as report code makes it: the arguments, then the result.
struct Call {
    // Filled from the ParamList after execute has run, so it holds whatever the function set as
    // its return value.
    ScriptValue result;
    std::vector<ScriptValue> args;  // as the function left them
};
// Calls a registered function directly, without any report around it. The name is looked up in the
// global registry, which is case-insensitive going by the lookup of "getsqldoubledata" below. An
// unknown name throws before anything runs. The result and every parameter are read back after the
// call.
Call CallFn(const std::string& name, std::vector<ScriptValue> args) {
    const jw::report::ReportFunction* fn = jw::report::FunctionRegistry::Global().Find(name);
    if (!fn) throw std::runtime_error(name + " is not registered");
    // The list is sized by the registered argCount rather than by args.size(), so a function that
    // takes no arguments can be called with an empty vector.
    jw::report::ParamList pl(args, fn->argCount);
    fn->execute(pl);
    Call c{pl.Result(), {}};
    // Reads back exactly argCount values, so an argument the function writes to (such as the two
    // dates of the range dialogs) shows its new value in c.args.
    for (std::size_t i = 0; i < fn->argCount; ++i) c.args.push_back(pl.GetParamValue(i));
    return c;
}

// The template of the fixture with these lines as its report code.
std::string WithCode(const std::vector<std::string>& lines) {
    // Each line becomes a quoted item indented by six spaces, with any single quote doubled. For
    // example, Put('07', X); becomes '      'Put(''07'', X);''. Items are joined by "\n" with none
    // after the last one, so the block fits where the placeholder stands.
    std::string code;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        code += "      '";
        for (char c : lines[i]) code += c == '\'' ? std::string("''") : std::string(1, c);
        code += "'";
        if (i + 1 < lines.size()) code += "\n";
    }
    // The fixture template holds the marker @CODE@ where the report code goes, and ReplaceAll puts
    // the built block there.
    std::string t = jw::test::ReadFixture("rapfuncs/functions.rtm");
    return ReplaceAll(t, "@CODE@", code);
}

// Replaces rather than appends. The editor gets focus, Ctrl+A selects its whole text and Delete
// clears it before the new text is typed.
void TypeDate(jw::DateEdit* e, const char* text) {
    e->setFocus();
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

// Finds the button by object name among the window's children. A failed ASSERT_NE returns only
// from Click, so the calling step records the failure with the button name and carries on.
void Click(QWidget* w, const char* button) {
    auto* b = w->findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
}

// Every test starts from the print-road fixture plus these tables and rows; the expected values in
// the tests below depend on their exact contents.
class RapFunctionsTest : public jw::test::PrintRoadTest {
protected:
    void SetUp() override {
        PrintRoadTest::SetUp();
        // Runs after the base SetUp, so the functions are registered against the fixture's
        // connection before any test calls them.
        RegisterRapFunctions();
        // Three master rows. The PDF and standalone-report tests expect each one to show up as a
        // detail header, HN3 included even though it has no drugs.
        m.db.exec("create table rf_master (hn varchar(9))");
        m.db.exec("insert into rf_master values ('HN1'), ('HN2'), ('HN3')");
        // HN1 has two drugs, HN2 one and HN3 none. Aspirin carries both an amount and a date,
        // Paracetamol has a NULL date and Vaccine a NULL amount; the NULL cases of the date and
        // double getters read these.
        m.db.exec("create table rf_drug (hn varchar(9), drug varchar(50), amount decimal(10,2), given date)");
        m.db.exec("insert into rf_drug values ('HN1', 'Aspirin', 12.5, '2021-09-20'), ('HN1', 'Paracetamol', 3, null),"
                  " ('HN2', 'Vaccine', null, '2021-01-31')");
        // Source of HospitalName. The first test drops this table again to check the failure path.
        m.db.exec("insert into opdconfig (hospitalname) values ('โรงพยาบาลทดสอบ')");
        // A patient with only address parts, which GetPatientAddress("000000001") must turn into a
        // non-empty address.
        m.db.exec("insert into patient (hn, addrpart, moopart, road, tmbpart, amppart, chwpart) values"
                  " ('000000001', '12/3', '4', 'สุขุมวิท', '01', '02', '40')");
        m.db.exec("insert into patient (hn, fname, lname) values ('6400123', 'Somchai', 'Jaidee')");
        LoginName = "nurse_a";
    }
    // LoginName is cleared before the base teardown so no later test sees this user.
    void TearDown() override {
        LoginName.clear();
        PrintRoadTest::TearDown();
    }
};

}  // namespace

// Pins the names, their order and the signature text of the forty functions, plus a few
// categories.
TEST_F(RapFunctionsTest, FortyFunctionsInTheirOrderWithTheirSignatures) {
    const char* expected[][2] = {
        {"FormatThaiDate", "function FormatThaiDate(fFormat:String;fDate:TDateTime): string;"},
        {"ThaiDay", "function ThaiDay(x:string): string;"},
        {"ISO2Date", "function ISO2Date(d,f:string): string;"},
        {"ThaiMoney", "function ThaiMoney(m:double): string;"},
        {"GetUserParameter", "function GetUserParameter(i:integer): string;"},
        {"GetSQLStringData", "function GetSQLStringData(sql:string): string;"},
        {"GetCurrentUser", "function GetCurrentUser: string;"},
        {"GetSQLDateData", "function GetSQLDateData(sql:string): TDateTime;"},
        {"GetSQLIntegerData", "function GetSQLIntegerData(sql:string): Integer;"},
        {"GetSQLDoubleData", "function GetSQLDoubleData(sql:string): Double;"},
        {"GetSQLSubQueryData", "function GetSQLSubQueryData(sql:string): string;"},
        {"GetPickupList", "function GetPickupList(sql:string): string;"},
        {"InputQuery", "function InputQuery(title,label:string): string;"},
        {"ChangeReportSQL", "function ChangeReportSQL(sql:string): string;"},
        {"ChangeDBPipeLineLink1SQL", "function ChangeDBPipeLineLink1SQL(sql:string): string;"},
        {"ChangeDBPipeLineLink2SQL", "function ChangeDBPipeLineLink2SQL(sql:string): string;"},
        {"ChangeDBPipeLineLink3SQL", "function ChangeDBPipeLineLink3SQL(sql:string): string;"},
        {"ChangeDBPipeLineLink4SQL", "function ChangeDBPipeLineLink4SQL(sql:string): string;"},
        {"ChangeDBPipeLineLink5SQL", "function ChangeDBPipeLineLink5SQL(sql:string): string;"},
        {"ChangeDBPipeLineLink6SQL", "function ChangeDBPipeLineLink6SQL(sql:string): string;"},
        {"ChangeDBPipeLineLink7SQL", "function ChangeDBPipeLineLink7SQL(sql:string): string;"},
        {"ChangeDBPipeLineLink8SQL", "function ChangeDBPipeLineLink8SQL(sql:string): string;"},
        {"ChangeDBPipeLineLink9SQL", "function ChangeDBPipeLineLink9SQL(sql:string): string;"},
        {"ChangeDBPipeLineLink10SQL", "function ChangeDBPipeLineLink10SQL(sql:string): string;"},
        {"GetDateRangeDialog", "function GetDateRangeDialog(date1,date2:TDateTime): boolean;"},
        {"GetDateTimeRangeDialog", "function GetDateTimeRangeDialog(date1,date2:TDateTime): boolean;"},
        {"ThaiMonth", "function ThaiMonth(x:string): string;"},
        {"ThaiYear", "function ThaiYear(x:string): string;"},
        {"HospitalName", "function HospitalName: string;"},
        {"SearchOPDPatient", "function SearchOPDPatient: string;"},
        {"SearchIPDPatient", "function SearchIPDPatient: string;"},
        {"GetPatientAddress", "function GetPatientAddress(hn:string): string;"},
        {"GetListFromQuery", "function GetListFromQuery(sql:string): string;"},
        {"HospitalDirector", "function HospitalDirector(x:string): string;"},
        {"DrugDepCheif", "function DrugDepCheif(x:string): string;"},
        {"DrugStockCheif", "function DrugStockCheif(x:string): string;"},
        {"UUDecode", "function UUDecode(S:string): string;"},
        {"GetThaiAge", "function GetThaiAge(BirthDay,VisitDay:TDateTime): string;"},
        {"GetMultipleList", "function GetMultipleList(sql:string): string;"},
        {"GetOnlineID", "function GetOnlineID: string;"},
    };
    // Registered when the program started; the registry keeps that order (other tests may add
    // functions of their own around them).
    EXPECT_TRUE(RapFunctionsRegistered());
    // Keeps only the registry entries whose names are in the expected list, in registry order.
    // Functions other tests register around them do not disturb the comparison.
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& f : jw::report::FunctionRegistry::Global().Functions())
        for (const auto& e : expected)
            if (f.name == e[0]) ours.emplace_back(f.name, f.signature);
    // Exactly forty matches means none is missing and no name is registered twice.
    ASSERT_EQ(ours.size(), std::size(expected));
    for (std::size_t k = 0; k < ours.size(); ++k) {
        EXPECT_EQ(ours[k].first, expected[k][0]);
        EXPECT_EQ(ours[k].second, expected[k][1]);
        // The function table must agree with the registry at each position k, not just hold the
        // same set.
        EXPECT_EQ(RapFunctionTable()[k].signature, std::string(expected[k][1]));
    }
    EXPECT_EQ(RapFunctionTable().size(), std::size(expected));
    // Categories do not follow the return type: the date getter is "DateTime", both numeric
    // getters are "Math", and ThaiMoney is "String".
    EXPECT_EQ(jw::report::FunctionRegistry::Global().Find("GetSQLDateData")->category, "DateTime");
    EXPECT_EQ(jw::report::FunctionRegistry::Global().Find("GetSQLIntegerData")->category, "Math");
    // Lower-case on purpose: the lookup must find the function whatever the case of the name.
    EXPECT_EQ(jw::report::FunctionRegistry::Global().Find("getsqldoubledata")->category, "Math");
    EXPECT_EQ(jw::report::FunctionRegistry::Global().Find("ThaiMoney")->category, "String");
}

// Calls each function outside any report. The seven that catch their own errors must return their
// fallback value and write "report function <name>" to stderr; all others must write nothing.
TEST_F(RapFunctionsTest, EachFunctionByItselfWithWhatTheSwallowingOnesLeaveOnStderr) {
    // Midnight of 2021-09-20, which matches the Aspirin row's date and is the input of the
    // date-formatting cases.
    const jw::DateTime sep20 = jw::EncodeDate(2021, 9, 20);
    struct Case {
        const char* what;
        std::string name;
        std::vector<ScriptValue> args;
        ScriptValue want;
        const char* trace;  // what the error output must mention; nullptr: nothing written
    };
    // Fallbacks differ by function and by cause. A NULL or missing row gives "" silently for
    // GetSQLStringData, but DateTime(0) or 0 with a trace for the date and integer getters. A
    // syntax error is always traced. FormatThaiDate turns 2021 into 2564 in its output.
    const Case cases[] = {
        {"ThaiDay ignores x", "ThaiDay", {ScriptValue(3)}, ScriptValue("วัน"), nullptr},
        {"ThaiMonth", "ThaiMonth", {ScriptValue()}, ScriptValue("เดือน"), nullptr},
        {"ThaiYear", "ThaiYear", {ScriptValue("x")}, ScriptValue("ปี"), nullptr},
        {"ISO2Date", "ISO2Date", {ScriptValue("2021-09-20"), ScriptValue("dd/mm/yyyy")}, ScriptValue("20/09/2021"), nullptr},
        {"ISO2Date ignores a time", "ISO2Date", {ScriptValue("2021-09-20 10:11"), ScriptValue("d mmm yyyy")},
         ScriptValue(jw::FormatDateTime("d mmm yyyy", sep20)), nullptr},
        {"ISO2Date of a day-first text", "ISO2Date", {ScriptValue("20/09/2021"), ScriptValue("dd/mm/yyyy")}, ScriptValue(""),
         "ISO2Date"},
        {"ISO2Date of a short text", "ISO2Date", {ScriptValue("2021"), ScriptValue("yyyy")}, ScriptValue(""), "ISO2Date"},
        {"ThaiMoney", "ThaiMoney", {ScriptValue(1250.5)}, ScriptValue("หนึ่งพันสองร้อยห้าสิบบาท ห้าสิบสตางค์"), nullptr},
        {"ThaiMoney of a text", "ThaiMoney", {ScriptValue("abc")}, ScriptValue(""), "ThaiMoney"},
        {"FormatThaiDate", "FormatThaiDate", {ScriptValue("dd/mm/yyyy"), ScriptValue(sep20)}, ScriptValue("20/09/2564"), nullptr},
        {"GetSQLStringData row", "GetSQLStringData", {ScriptValue("select drug from rf_drug order by drug")}, ScriptValue("Aspirin"), nullptr},
        {"GetSQLStringData NULL", "GetSQLStringData", {ScriptValue("select null")}, ScriptValue(""), nullptr},
        {"GetSQLStringData no row", "GetSQLStringData", {ScriptValue("select drug from rf_drug where 1=0")}, ScriptValue(""), nullptr},
        {"GetSQLStringData syntax error", "GetSQLStringData", {ScriptValue("selec drug")}, ScriptValue(""), "GetSQLStringData"},
        {"GetSQLDateData date", "GetSQLDateData", {ScriptValue("select given from rf_drug where drug=\"Aspirin\"")}, ScriptValue(sep20), nullptr},
        {"GetSQLDateData NULL", "GetSQLDateData", {ScriptValue("select given from rf_drug where drug=\"Paracetamol\"")},
         ScriptValue(jw::DateTime(0)), "GetSQLDateData"},
        {"GetSQLDateData no row", "GetSQLDateData", {ScriptValue("select given from rf_drug where 1=0")}, ScriptValue(jw::DateTime(0)),
         "GetSQLDateData"},
        {"GetSQLDateData syntax error", "GetSQLDateData", {ScriptValue("selec")}, ScriptValue(jw::DateTime(0)), "GetSQLDateData"},
        {"GetSQLIntegerData count", "GetSQLIntegerData", {ScriptValue("select count(*) from rf_drug")}, ScriptValue(3), nullptr},
        {"GetSQLIntegerData NULL", "GetSQLIntegerData", {ScriptValue("select null")}, ScriptValue(0), "GetSQLIntegerData"},
        {"GetSQLIntegerData no row", "GetSQLIntegerData", {ScriptValue("select 1 from rf_drug where 1=0")}, ScriptValue(0), "GetSQLIntegerData"},
        {"GetSQLIntegerData syntax error", "GetSQLIntegerData", {ScriptValue("selec 1")}, ScriptValue(0), "GetSQLIntegerData"},
        {"GetSQLDoubleData decimal", "GetSQLDoubleData", {ScriptValue("select amount from rf_drug where drug=\"Aspirin\"")},
         ScriptValue(12.5), nullptr},
        {"GetSQLDoubleData text", "GetSQLDoubleData", {ScriptValue("select \"abc\"")}, ScriptValue(0.0), "GetSQLDoubleData"},
        {"GetSQLDoubleData NULL", "GetSQLDoubleData", {ScriptValue("select amount from rf_drug where drug=\"Vaccine\"")},
         ScriptValue(0.0), "GetSQLDoubleData"},
        {"HospitalName", "HospitalName", {}, ScriptValue("โรงพยาบาลทดสอบ"), nullptr},
        {"GetCurrentUser", "GetCurrentUser", {}, ScriptValue("nurse_a"), nullptr},
        {"GetOnlineID", "GetOnlineID", {}, ScriptValue(""), nullptr},
        {"SearchIPDPatient", "SearchIPDPatient", {}, ScriptValue(""), nullptr},
        {"HospitalDirector", "HospitalDirector", {ScriptValue("x")}, ScriptValue(""), nullptr},
        {"DrugDepCheif", "DrugDepCheif", {ScriptValue("x")}, ScriptValue(""), nullptr},
        {"DrugStockCheif", "DrugStockCheif", {ScriptValue("x")}, ScriptValue(""), nullptr},
        {"UUDecode", "UUDecode", {ScriptValue("begin 644 x\n#0V%T\n")}, ScriptValue("begin 644 x\n#0V%T\n"), nullptr},
        {"GetListFromQuery", "GetListFromQuery", {ScriptValue("select drug from rf_drug where hn=\"HN1\" order by drug")},
         ScriptValue("Aspirin\r\nParacetamol\r\n"), nullptr},
        {"GetListFromQuery no row", "GetListFromQuery", {ScriptValue("select drug from rf_drug where 1=0")}, ScriptValue(""), nullptr},
        {"GetSQLSubQueryData", "GetSQLSubQueryData", {ScriptValue("select hn from rf_master order by hn")},
         ScriptValue("'HN1','HN2','HN3'"), nullptr},
        {"GetPatientAddress unknown", "GetPatientAddress", {ScriptValue("nobody")}, ScriptValue(""), nullptr},
        {"ChangeReportSQL", "ChangeReportSQL", {ScriptValue("select hn from rf_master")}, ScriptValue(""), nullptr},
    };
    // Each case captures stderr only around its own call, so a trace cannot leak into the next
    // case's check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        const Call call = CallFn(c.name, c.args);
        const std::string err = testing::internal::GetCapturedStderr();
        // The type is compared as well as the text, so an integer 3 returned as a double or text
        // would fail even though asText matches.
        EXPECT_EQ(call.result.type(), c.want.type());
        EXPECT_EQ(call.result.asText(), c.want.asText());
        if (c.trace) {
            // Only the "report function <name>" prefix is required; the rest of the message may
            // vary.
            EXPECT_NE(err.find(std::string("report function ") + c.trace), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    // The ChangeReportSQL case returned "" but still refilled the report's data set, which now
    // holds rf_master's three rows.
    EXPECT_EQ(RapReportCDS.RecordCount(), 3);
    // The address of a patient that exists is the address routine's.
    EXPECT_EQ(CallFn("GetPatientAddress", {ScriptValue("000000001")}).result.asText(), GetPatientAddress("000000001"));
    EXPECT_NE(GetPatientAddress("000000001"), "");
    // Without its table HospitalName gives "" and says why.
    m.db.exec("drop table opdconfig");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CallFn("HospitalName", {}).result.asText(), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("opdconfig"), std::string::npos);
}

// The result must be the same with the two dates in either order. Only the largest units are kept:
// 2016-06-15 to 2021-09-20 gives years and months with no days. Below one year the text starts
// with a blank (" 3 เดือน"). Under a month it counts days, and 0 or 1 day gives the same fixed
// word. 2020-09-21 to 2021-09-20 falls one day short of a year and gives 11 months.
TEST_F(RapFunctionsTest, ThaiAgeBetweenTwoDatesInEitherOrder) {
    struct Case {
        jw::DateTime a, b;
        std::string want;
    } cases[] = {
        {jw::EncodeDate(2016, 6, 15), jw::EncodeDate(2021, 9, 20), "5 ปี 3 เดือน"},
        {jw::EncodeDate(2021, 6, 15), jw::EncodeDate(2021, 9, 20), " 3 เดือน"},
        {jw::EncodeDate(2021, 9, 8), jw::EncodeDate(2021, 9, 20), "12 วัน"},
        {jw::EncodeDate(2021, 9, 20), jw::EncodeDate(2021, 9, 20), "แรกเกิด"},
        {jw::EncodeDate(2021, 9, 19), jw::EncodeDate(2021, 9, 20), "แรกเกิด"},
        {jw::EncodeDate(2021, 1, 31), jw::EncodeDate(2021, 3, 1), " 1 เดือน"},
        {jw::EncodeDate(2020, 9, 21), jw::EncodeDate(2021, 9, 20), " 11 เดือน"},
        {jw::EncodeDate(2019, 12, 25), jw::EncodeDate(2021, 12, 5), "1 ปี 11 เดือน"},
        {jw::EncodeDate(2020, 9, 20), jw::EncodeDate(2021, 9, 20), "1 ปี"},
    };
    // SCOPED_TRACE shows the expected text so a failure names its case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(CallFn("GetThaiAge", {ScriptValue(c.a), ScriptValue(c.b)}).result.asText(), c.want);
        EXPECT_EQ(CallFn("GetThaiAge", {ScriptValue(c.b), ScriptValue(c.a)}).result.asText(), c.want);
    }
}

// Parameters come from the file the last print wrote, one value per line.
TEST_F(RapFunctionsTest, UserParametersOfTheCurrentPrint) {
    // No file: empty, whatever the index.
    std::filesystem::remove(Work(kReportParamFile));
    EXPECT_EQ(CallFn("GetUserParameter", {ScriptValue(0)}).result.asText(), "");
    EXPECT_EQ(CallFn("GetUserParameter", {ScriptValue(10)}).result.asText(), "");
    // The print writes the ten values; a value with a line break moves the later ones down.
    Store("params", jw::test::ReadFixture("reports/rows.rtm"), "select 1 as a, 2 as b", "");
    // Ten values, so indexes 0 to 9 are valid; index 2 shows that an empty value stays in place as
    // "".
    PrintReportWithParam("params", "123", "ไทย", "", "", "", "", "", "", "", "p10");
    EXPECT_EQ(CallFn("GetUserParameter", {ScriptValue(0)}).result.asText(), "123");
    EXPECT_EQ(CallFn("GetUserParameter", {ScriptValue(1)}).result.asText(), "ไทย");
    EXPECT_EQ(CallFn("GetUserParameter", {ScriptValue(2)}).result.asText(), "");
    EXPECT_EQ(CallFn("GetUserParameter", {ScriptValue(9)}).result.asText(), "p10");
    // With the file present, 10 and -1 both throw, and the message carries the index as given.
    for (int outside : {10, -1}) {
        try {
            CallFn("GetUserParameter", {ScriptValue(outside)});
            ADD_FAILURE() << outside;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(outside) + ")");
        }
    }
    // "a\nb" takes two lines, so index 1 is "b", "c" moves to index 2, and the file now has eleven
    // lines, which makes index 10 valid and empty.
    PrintReportWithParam("params", "a\nb", "c");
    EXPECT_EQ(CallFn("GetUserParameter", {ScriptValue(1)}).result.asText(), "b");
    EXPECT_EQ(CallFn("GetUserParameter", {ScriptValue(2)}).result.asText(), "c");
    EXPECT_EQ(CallFn("GetUserParameter", {ScriptValue(10)}).result.asText(), "");
}

// Unlike the swallowing functions, these let the error through. The print must throw with the
// error's text, produce no pages and leave RBuilderDM null.
TEST_F(RapFunctionsTest, ErrorsOfTheOtherFunctionsEndTheReportWithTheirText) {
    struct Case {
        const char* expression;
        const char* mentions;
    } cases[] = {
        {"GetSQLSubQueryData('selec hn')", "SQL syntax"},
        {"GetListFromQuery('selec hn')", "SQL syntax"},
        {"ChangeReportSQL('selec hn')", "SQL syntax"},
        {"ChangeDBPipeLineLink3SQL('select nope from rf_master')", "nope"},
        {"GetPickupList('selec hn')", "SQL syntax"},
        {"GetMultipleList('selec hn')", "SQL syntax"},
        {"GetUserParameter(10)", "List index out of bounds (10)"},
        {"FormatThaiDate('dd/mm/yyyy', 'no date')", "into type (Date)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // A name of its own per case: a name printed last reuses its work files.
        const std::string name = "fails" + std::to_string(++n);
        // The expression is assigned to the Out memo in the title's BeforePrint, so it runs during
        // generation against a master of rf_master.
        Store(name, WithCode({"procedure TitleBeforePrint;", "begin", std::string("  Out.Lines.Text := ") + c.expression + ";",
                                 "end;"}),
              "select hn from rf_master", "");
        try {
            // The single "1" argument is only needed to start the print; reaching ADD_FAILURE
            // means the error was swallowed.
            PrintReportWithParam(name, "1");
            ADD_FAILURE() << "printed";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
        // pages and RBuilderDM come from the fixture; both must be back to empty after the failed
        // print so the next case starts clean.
        EXPECT_TRUE(pages.empty());
        EXPECT_EQ(RBuilderDM, nullptr);
    }
}

TEST_F(RapFunctionsTest, AllFortyFromReportCodeIntoAPdf) {
    // Put appends "n=<v>" plus CRLF to S. B turns a Boolean into T or F. D prints a date as text
    // plus '#' and its float value, so both the day and the time fraction are checked.
    const std::vector<std::string> code = {
        "var S: String;",
        "function B(v: Boolean): String;",
        "begin",
        "  if v then Result := 'T' else Result := 'F';",
        "end;",
        "function D(v: TDateTime): String;",
        "begin",
        "  Result := FormatDateTime('yyyy-mm-dd hh:nn', v) + '#' + FloatToStr(v);",
        "end;",
        "procedure Put(n, v: String);",
        "begin",
        "  S := S + n + '=<' + v + '>' + #13#10;",
        "end;",
        "procedure TitleBeforePrint;",
        "var d1, d2: TDateTime;",
        "    ok: Boolean;",
        "begin",
        "  S := '';",
        "  Put('01', FormatThaiDate('dd mmmm yyyy', EncodeDate(2021, 9, 20)));",
        "  Put('02', ThaiDay('x'));",
        "  Put('03', ISO2Date('2021-09-20', 'dd/mm/yyyy') + '|' + ISO2Date('20/09/2021', 'dd/mm/yyyy'));",
        "  Put('04', ThaiMoney(1250.50));",
        "  Put('05', GetUserParameter(0) + '|' + GetUserParameter(9));",
        "  Put('06', GetSQLStringData('select drug from rf_drug order by drug') + '|' + GetSQLStringData('select null') + '|' +",
        "    GetSQLStringData('select drug from rf_drug where 1=0') + '|' + GetSQLStringData('selec oops'));",
        "  Put('07', GetCurrentUser);",
        "  Put('08', D(GetSQLDateData('select given from rf_drug where drug = \"Aspirin\"')) + '|' +",
        "    FloatToStr(GetSQLDateData('select null')) + '|' + FloatToStr(GetSQLDateData('selec')));",
        "  Put('09', IntToStr(GetSQLIntegerData('select count(*) from rf_drug')) + '|' + IntToStr(GetSQLIntegerData('select null')) + '|' +",
        "    IntToStr(GetSQLIntegerData('select 1 from rf_drug where 1=0')) + '|' + IntToStr(GetSQLIntegerData('selec')));",
        "  Put('10', FloatToStr(GetSQLDoubleData('select 2.5')) + '|' + FloatToStr(GetSQLDoubleData('select null')) + '|' +",
        "    FloatToStr(GetSQLDoubleData('selec')));",
        "  Put('11', GetSQLSubQueryData('select hn from rf_master order by hn'));",
        "  Put('12', GetPickupList('select drug from rf_drug order by drug'));",
        "  Put('13', InputQuery('Title', 'Prompt'));",
        "  Put('14', ChangeReportSQL('select hn from rf_master'));",
        "  Put('16', ChangeDBPipeLineLink2SQL('select 2 as n') + DBPipeLineLink2.FieldByName('n').AsString);",
        "  Put('17', ChangeDBPipeLineLink3SQL('select 3 as n') + DBPipeLineLink3.FieldByName('n').AsString);",
        "  Put('18', ChangeDBPipeLineLink4SQL('select 4 as n') + DBPipeLineLink4.FieldByName('n').AsString);",
        "  Put('19', ChangeDBPipeLineLink5SQL('select 5 as n') + DBPipeLineLink5.FieldByName('n').AsString);",
        "  Put('20', ChangeDBPipeLineLink6SQL('select 6 as n') + DBPipeLineLink6.FieldByName('n').AsString);",
        "  Put('21', ChangeDBPipeLineLink7SQL('select 7 as n') + DBPipeLineLink7.FieldByName('n').AsString);",
        "  Put('22', ChangeDBPipeLineLink8SQL('select 8 as n') + DBPipeLineLink8.FieldByName('n').AsString);",
        "  Put('23', ChangeDBPipeLineLink9SQL('select 9 as n') + DBPipeLineLink9.FieldByName('n').AsString);",
        "  Put('24', ChangeDBPipeLineLink10SQL('select 10 as n') + DBPipeLineLink10.FieldByName('n').AsString);",
        "  d1 := EncodeDate(2000, 1, 1); d2 := EncodeDate(2000, 1, 2);",
        "  ok := GetDateRangeDialog(d1, d2);",
        "  Put('25a', B(ok) + '|' + D(d1) + '|' + D(d2));",
        "  d1 := EncodeDate(2000, 1, 1); d2 := EncodeDate(2000, 1, 2);",
        "  ok := GetDateRangeDialog(d1, d2);",
        "  Put('25b', B(ok) + '|' + D(d1) + '|' + D(d2));",
        "  d1 := EncodeDate(2000, 1, 1); d2 := EncodeDate(2000, 1, 2);",
        "  ok := GetDateTimeRangeDialog(d1, d2);",
        "  Put('26a', B(ok) + '|' + D(d1) + '|' + D(d2));",
        "  d1 := EncodeDate(2000, 1, 1); d2 := EncodeDate(2000, 1, 2);",
        "  ok := GetDateTimeRangeDialog(d1, d2);",
        "  Put('26b', B(ok) + '|' + D(d1) + '|' + D(d2));",
        "  Put('27', ThaiMonth(''));",
        "  Put('28', ThaiYear(''));",
        "  Put('29', HospitalName);",
        "  Put('30', SearchOPDPatient);",
        "  Put('31', SearchIPDPatient);",
        "  Put('32', GetPatientAddress('nobody'));",
        "  Put('33', GetListFromQuery('select drug from rf_drug where hn = \"HN1\" order by drug'));",
        "  Put('34', HospitalDirector('x') + DrugDepCheif('x') + DrugStockCheif('x'));",
        "  Put('37', UUDecode('begin 644 x'));",
        "  Put('38', GetThaiAge(EncodeDate(2021, 3, 1), EncodeDate(2021, 1, 31)) + '|' + GetThaiAge(EncodeDate(2016, 6, 15), EncodeDate(2021, 9, 20)));",
        "  Put('39', GetMultipleList('select drug from rf_drug order by drug'));",
        "  Put('40', GetOnlineID);",
        "  Out.Lines.Text := S;",
        "end;",
        "procedure DetailBeforePrint;",
        "begin",
        "  ChangeDBPipeLineLink1SQL('select drug from rf_drug where hn = \"' + DBPipeline['hn'] + '\" order by drug');",
        "end;",
    };
    // Master query in hn order, so the detail comes out as HN1, HN2, HN3.
    Store("all40", WithCode(code), "select hn from rf_master order by hn", "");

    // Taken before the print, for the 26a start date, which the dialog leaves at 30 days before
    // today because only its time is typed.
    const jw::DateTime today = jw::Today();
    // Steps must match the order in which the report code opens the windows. Pickup (12) comes
    // first, then input (13), the two date-range calls (25a/25b), the two date-time calls
    // (26a/26b), OPD search (30) and multiple list (39).
    ModalScript script({
        {"TPickupDialog",
         [](QWidget* w) {
             auto* d = static_cast<TPickupDialog*>(w);
             QTest::keyClick(d->dxPickEdit1(), Qt::Key_Down);
             QTest::keyClick(d->dxPickEdit1(), Qt::Key_Down);
             Click(w, "Button1");
         }},
        {"QInputDialog",
         [](QWidget* w) {
             // Return accepts the dialog, so InputQuery returns the typed text, which becomes
             // 13=<typed 42>.
             QLineEdit* edit = w->findChild<QLineEdit*>();
             QTest::keyClicks(edit, "typed 42");
             QTest::keyClick(edit, Qt::Key_Return);
         }},
        {"TGetDateRangeInputForm",
         [](QWidget* w) {
             auto* f = static_cast<TGetDateRangeInputForm*>(w);
             // Both dates are typed and OK is pressed. ok becomes true and d1/d2 become 2021-09-01
             // and 2021-09-30 at 00:00 (25a).
             TypeDate(f->dxDateEdit1(), "1/9/2021");
             TypeDate(f->dxDateEdit2(), "30/9/2021");
             Click(w, "SeSkinButton1");
         }},
        {"TGetDateRangeInputForm", [](QWidget* w) { Click(w, "SeSkinButton2"); }},
        {"TGetDateTimeRangeInputForm",
         [](QWidget* w) {
             auto* f = static_cast<TGetDateTimeRangeInputForm*>(w);
             // The window is activated and pending events processed before focus moves, so the
             // typed digits reach the time editors.
             w->activateWindow();
             QApplication::processEvents();
             f->cxTimeEdit1()->setFocus();
             // "0830" and "1645" become 08:30 and 16:45. The expected 26a float adds 8.5/24 to the
             // start day and 1005/1440 to 2021-10-02.
             QTest::keyClicks(f->cxTimeEdit1(), "0830");
             f->cxTimeEdit2()->setFocus();
             QTest::keyClicks(f->cxTimeEdit2(), "1645");
             TypeDate(f->cxDateEdit2(), "2/10/2021");
             Click(w, "cxButton1");
         }},
        {"TGetDateTimeRangeInputForm", [](QWidget* w) { w->close(); }},
        {"TPatientSearchForm",
         [](QWidget* w) {
             auto* f = static_cast<TPatientSearchForm*>(w);
             // The HN of the fixture patient, followed by the search button; SearchOPDPatient then
             // returns that HN.
             QTest::keyClicks(f->SimpleSearChEdit(), "6400123");
             QTest::mouseClick(f->Office97Button1(), Qt::LeftButton);
         }},
        {"TMultipleListQueryForm",
         [](QWidget* w) {
             auto* f = static_cast<TMultipleListQueryForm*>(w);
             // Items 0 and 2 of the ordered drug list are checked. The result is each name in
             // double quotes, joined by commas: "Aspirin","Vaccine".
             f->ListBox()->item(0)->setCheckState(Qt::Checked);
             f->ListBox()->item(2)->setCheckState(Qt::Checked);
             Click(w, "cxButton1");
         }},
    });

    // The print writes its preview as a PDF to this path, named by the environment variable, with
    // the preview hook cleared; PdfText reads it back below.
    const std::string pdf = ReportWorkFolder() + "all40.pdf";
    ReportHooks.preview = nullptr;
    setenv("JW_PREVIEW_PDF", pdf.c_str(), 1);
    testing::internal::CaptureStderr();
    // If the print throws, the variable is unset and the stderr capture ended before rethrowing,
    // so neither outlives this test.
    try {
        PrintReportWithParam("all40", "123", "", "", "", "", "", "", "", "", "สิบ");
    } catch (...) {
        unsetenv("JW_PREVIEW_PDF");
        testing::internal::GetCapturedStderr();
        throw;
    }
    unsetenv("JW_PREVIEW_PDF");
    const std::string err = testing::internal::GetCapturedStderr();

    // Done and the exact Seen list together prove every window appeared in order. A "!" entry
    // would mean a window the script did not expect was closed.
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(script.Seen(), (std::vector<std::string>{"TPickupDialog", "QInputDialog", "TGetDateRangeInputForm",
                                                       "TGetDateRangeInputForm", "TGetDateTimeRangeInputForm",
                                                       "TGetDateTimeRangeInputForm", "TPatientSearchForm",
                                                       "TMultipleListQueryForm"}));
    // The same shape as D in the report code, with the time given as text.
    auto d = [](jw::DateTime v, const char* hm) {
        return jw::FormatDateTime("yyyy-mm-dd", v) + " " + hm + "#" + jw::FloatToStr(v.value);
    };
    const jw::DateTime minus30 = jw::DateTime(today.value - 30);
    const std::vector<std::string> expected = {
        "01=<20 กันยายน 2564>",
        "02=<วัน>",
        "03=<20/09/2021|>",
        "04=<หนึ่งพันสองร้อยห้าสิบบาทห้าสิบสตางค์>",
        "05=<123|สิบ>",
        "06=<Aspirin|||>",
        "07=<nurse_a>",
        "08=<2021-09-20 00:00#44459|0|0>",
        "09=<3|0|0|0>",
        "10=<2.5|0|0>",
        "11=<'HN1','HN2','HN3'>",
        "12=<Paracetamol>",
        "13=<typed 42>",
        "14=<>",
        "16=<2>", "17=<3>", "18=<4>", "19=<5>", "20=<6>", "21=<7>", "22=<8>", "23=<9>", "24=<10>",
        "25a=<T|" + d(jw::EncodeDate(2021, 9, 1), "00:00") + "|" + d(jw::EncodeDate(2021, 9, 30), "00:00") + ">",
        "25b=<F|" + d(jw::EncodeDate(2000, 1, 1), "00:00") + "|" + d(jw::EncodeDate(2000, 1, 2), "00:00") + ">",
        "26a=<T|" + jw::FormatDateTime("yyyy-mm-dd", minus30) + " 08:30#" + jw::FloatToStr(minus30.value + 8.5 / 24) + "|" +
            "2021-10-02 16:45#" + jw::FloatToStr(jw::EncodeDate(2021, 10, 2).value + (16 * 60 + 45) / 1440.0) + ">",
        "26b=<F|" + d(jw::EncodeDate(2000, 1, 1), "00:00") + "|" + d(jw::EncodeDate(2000, 1, 2), "00:00") + ">",
        "27=<เดือน>",
        "28=<ปี>",
        "29=<โรงพยาบาลทดสอบ>",
        "30=<6400123>",
        "31=<>",
        "32=<>",
        "33=<Aspirin\nParacetamol\n>",
        "34=<>",
        "37=<begin 644 x>",
        "38=< 1 เดือน|5 ปี 3 เดือน>",
        "39=<\"Aspirin\",\"Vaccine\">",
        "40=<>",
        // The detail: each master row with the drugs its own refill of DBPipeLineLink1 gave.
        "HN1", "Aspirin", "Paracetamol", "HN2", "Vaccine", "HN3",
    };
    // Lines are joined with no separator, and both sides lose their blanks, so PDF layout, line
    // breaks and spaces inside values do not count.
    std::string want;
    for (const std::string& line : expected) want += line;
    const std::string text = PdfText(pdf);
    EXPECT_EQ(NoBlanks(text), NoBlanks(want)) << text;
    // The swallowed errors left their trace.
    for (const char* fn : {"ISO2Date", "GetSQLStringData", "GetSQLDateData", "GetSQLIntegerData", "GetSQLDoubleData"})
        EXPECT_NE(err.find(std::string("report function ") + fn), std::string::npos) << fn << "\n" << err;
    // messages comes from the fixture; it must stay empty through the whole print.
    EXPECT_TRUE(messages.empty());
}

// Link1 is also refilled when a Report is generated by itself, and it fails with a reason when no
// generation is running.
TEST_F(RapFunctionsTest, PipelinesRefilledInAReportOutsideThePrintRoad) {
    // A report generated by itself (no report data module): the report generating is refilled.
    jw::report::Report r;
    // Descending order both in the master data and in the drug query, so the expected text proves
    // the per-row refill took effect.
    r.LoadFromStream(WithCode({"procedure DetailBeforePrint;", "begin",
                               "  ChangeDBPipeLineLink1SQL('select drug from rf_drug where hn = \"' + DBPipeline['hn'] + '\" order by drug desc');",
                               "end;"}));
    // Data is set directly on the master pipeline; no data module or print road is involved.
    r.Pipelines().Find("DBPipeline")->SetData(GetDataSet("select hn from rf_master order by hn desc"));
    // HN3 has no drug rows, so it shows only its header. HN1's drugs appear as Paracetamol then
    // Aspirin because of "desc".
    EXPECT_EQ(jw::test::DocumentText(r.Generate()), "\n"  // the empty title memo
                                                  "HN3\nHN2\nVaccine\nHN1\nParacetamol\nAspirin\n");
    // Outside any generation there is no pipeline to fill: the call ends with a reason.
    try {
        // Called with no report generating, so there is no pipeline to refill. The error must name
        // the function.
        CallFn("ChangeDBPipeLineLink4SQL", {ScriptValue("select 1")});
        ADD_FAILURE() << "filled nothing without a word";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("ChangeDBPipeLineLink4SQL"), std::string::npos) << e.what();
    }
}

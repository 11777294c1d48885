// Report code: events, components by name, pipeline fields, the function registry.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/core/codec.h"
#include "platform/core/strings.h"
#include "report_test_util.h"

namespace jw::report {
namespace {

using test::AllTexts;
using test::FindText;
using test::Found;
using test::MakePacket;
using test::PageTexts;
using test::ReportText;

std::string Code(const std::vector<std::string>& lines) {
    std::string s = "  object raCodeModule1: TraCodeModule\n    Source.Strings = (\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string l;
        // Doubles each quote so the quoting stays balanced; other characters pass through one by
        // one.
        for (char c : lines[i]) l += c == '\'' ? std::string("''") : std::string(1, c);
        // Only the final element gets the closing parenthesis; every other line ends with just a
        // newline.
        s += "      '" + l + "'" + (i + 1 == lines.size() ? ")\n" : "\n");
    }
    return s + "  end\n";
}

// Three detail components the scripts reach through their UserName values: the label Name, the
// double variable Running with one decimal, and the memo Notes, placed left to right at 0, 70000
// and 100000.
const char* kBody =
    "    object ppLabel1: TppLabel\n      UserName = 'Name'\n      Caption = 'x'\n      mmWidth = 60000\n      mmHeight = 5000\n    end\n"
    "    object ppVariable1: TppVariable\n      UserName = 'Running'\n      DataType = dtDouble\n      DisplayFormat = '0.0'\n"
    "      mmLeft = 70000\n      mmWidth = 30000\n      mmHeight = 5000\n    end\n"
    "    object ppMemo1: TppMemo\n      UserName = 'Notes'\n      mmLeft = 100000\n      mmWidth = 80000\n      mmHeight = 5000\n    end\n";

// Three rows, where row 002 has an empty name value. The amounts 10, 2.5 and 1 give the running
// totals 10, 12.5 and 13.5 that the tests expect.
Packet People() {
    return MakePacket({"hn", "name", "amount"}, {{Value("001"), Value("Somchai"), Value(10.0)},
                                                {Value("002"), Value(), Value(2.5)},
                                                {Value("003"), Value("Malee"), Value(1.0)}});
}

// ReportBeforePrint resets Printed and DetailBeforePrint counts every row, including row 002,
// whose band it hides. So row 3 reads "row 3 of 3" and AfterPrint notes "printed 3". RunningOnCalc
// still adds the hidden row's 2.5, so the last total is 10 + 2.5 + 1 = 13.5.
TEST(ReportCode, EventsComponentsAndPipelineFields) {
    std::string code = Code({
        "var Printed: Integer;",
        "procedure ReportBeforePrint;",
        "begin",
        "  Printed := 0;",
        "end;",
        "procedure DetailBeforePrint;",
        "begin",
        "  Printed := Printed + 1;",
        "  Notes.Lines.Clear;",
        "  Notes.Lines.Add('row ' + IntToStr(Printed) + ' of ' + IntToStr(DBPipeline.RecordCount));",
        "  Detail.Visible := DBPipeline['hn'] <> '002';",
        "end;",
        "procedure NameOnPrint;",
        "begin",
        "  if DBPipeline.FieldByName('hn').AsString = '003' then",
        "  begin",
        "    Name.Font.Size := 20;",
        "    Name.Font.Style := [fsBold, fsUnderline];",
        "    Name.Font.Color := clRed;",
        "    Name.Left := Name.Left + 5;",
        "  end;",
        "end;",
        "procedure NameOnGetText(var Text: String);",
        "begin",
        "  Text := DBPipeline.FieldByName('hn').AsString + ':' + DBPipeline['name'];",
        "end;",
        "procedure RunningOnCalc(var Value: Variant);",
        "begin",
        "  Value := Value + DBPipeline['amount'];",
        "end;",
        "procedure ReportAfterPrint;",
        "begin",
        "  Note('printed ' + IntToStr(Printed));",
        "end;",
    });
    std::vector<std::string> notes;
    FunctionRegistry reg;
    // Note is served by this local registry, which records each text passed to it so the
    // AfterPrint output can be checked.
    reg.Register("Note", "procedure Note(s: string);", "Misc",
                 [&](ParamList& p) { notes.push_back(p.GetParamValue(0).asText()); });
    Report r;
    // Without this call the report would look names up in FunctionRegistry::Global, and Note would
    // not be in it.
    r.SetFunctions(&reg);
    r.LoadFromStream(ReportText(kBody, code));
    // The pipeline comes from the loaded template, so its data can only be set after
    // LoadFromStream.
    r.Pipelines().Find("DBPipeline")->SetData(People());
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    // Row 002 is hidden by its band's BeforePrint; its amount still counts (calc on traversal).
    EXPECT_EQ(AllTexts(doc), (std::vector<std::string>{"001:Somchai", "10.0", "row 1 of 3", "003:Malee", "13.5", "row 3 of 3"}));
    // Row 003 gets the OnPrint changes and row 001 keeps the template font, so the two rows can be
    // compared.
    Found big = FindText(doc, "003:Malee"), small = FindText(doc, "001:Somchai");
    EXPECT_EQ(big.item->font.size, 20);
    EXPECT_EQ(small.item->font.size, 10);
    EXPECT_TRUE(big.item->font.bold && big.item->font.underline && !big.item->font.italic);
    // clRed is expected as 0xFF0000, with red in the high byte of the colour value.
    EXPECT_EQ(big.item->font.color, 0xFF0000u);
    EXPECT_FALSE(small.item->font.bold);
    EXPECT_EQ(big.item->box.x - small.item->box.x, 5000);  // Left in the report's millimetres
    EXPECT_EQ(notes, (std::vector<std::string>{"printed 3"}));
    // The template itself is untouched: a second run prints the same.
    EXPECT_EQ(r.Model().detail->components[0].font.size, 10);
    Document again = r.Generate(&m);
    EXPECT_EQ(AllTexts(again), AllTexts(doc));
}

// The code module as the designer stores it: ProgramStream holds a property list of routines.
namespace stored {

// The three ways the designer may have written each string in the stored program.
enum class Save { Ansi, Utf16, Utf8 };

// Writes a single length byte and then the bytes, so it only fits strings shorter than 256 bytes,
// such as property names.
void Short(std::string& out, const std::string& s) {
    out += char(s.size());
    out += s;
}
// Writes a 32-bit count as four bytes, low byte first.
void Int32(std::string& out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i) out += char((n >> (8 * i)) & 0xFF);
}
// A string value the way each save writes it.
void Str(std::string& out, const std::string& utf8, Save save) {
    // ANSI saves convert to code page 874. Values under 256 bytes get tag 0x06 with a one-byte
    // length; longer values get tag 0x0C with a four-byte length.
    if (save == Save::Ansi) {
        std::string b = Utf8ToCp874(utf8);
        if (b.size() < 256) { out += '\x06'; Short(out, b); }
        else { out += '\x0C'; Int32(out, std::uint32_t(b.size())); out += b; }
    } else if (save == Save::Utf16) {
        // UTF-16 saves use tag 0x12. The count is in 16-bit units, which is half the byte size.
        std::string b = Utf8ToUtf16(utf8, false);
        out += '\x12';
        Int32(out, std::uint32_t(b.size() / 2));
        out += b;
    } else {
        // UTF-8 saves use tag 0x14 with the byte length of the text.
        out += '\x14';
        Int32(out, std::uint32_t(utf8.size()));
        out += utf8;
    }
}

// One stored routine: its class name, optional program name, source text, and, for event handlers,
// the component and event it hooks.
struct Routine {
    const char* cls;
    const char* program;
    const char* component;  // "" for module-wide code
    const char* event;
    std::string source;
};

// Encodes the program stream as a leading 0x01, then one entry per routine: its class name, a
// property list ended by a zero byte, and a final zero that ends the whole list. Each string value
// goes through Str, so one routine list can be written in every save.
std::string Program(const std::vector<Routine>& routines, Save save) {
    std::string out = "\x01";
    // EventIDs are numbered from 1, and only routines bound to a component take one.
    int id = 1;
    for (const auto& r : routines) {
        Str(out, r.cls, save);
        // An empty program name leaves the ProgramName property out entirely; the module-wide var
        // block uses this.
        if (*r.program) { Short(out, "ProgramName"); Str(out, r.program, save); }
        Short(out, "ProgramType");
        // Tag 0x07 precedes an identifier value. rfind with position 0 tests whether the source
        // starts with "function"; only then is the type ttFunction.
        out += '\x07';
        Short(out, r.source.rfind("function", 0) == 0 ? "ttFunction" : "ttProcedure");
        // Properties the engine has no use for, of every kind of value, are skipped.
        Short(out, "Stamp");
        out += '\x15';
        out += std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8);
        Short(out, "Extra");
        out += std::string("\x01\x02\x05\x07\x04Item\x0A\x02\x00\x00\x00\xAB\xCD\x00", 17);
        Short(out, "Modified");
        // Modified is written as a bare tag 0x08 with no payload bytes after it.
        out += '\x08';
        Short(out, "Source");
        Str(out, r.source, save);
        if (*r.component) {
            Short(out, "ComponentName"); Str(out, r.component, save);
            Short(out, "EventName"); Str(out, r.event, save);
            // EventID is tag 0x02 followed by one byte holding the running id.
            Short(out, "EventID"); out += '\x02'; out += char(id++);
        }
        // Closes this routine's property list.
        out += '\0';
    }
    // Closes the list of routines.
    out += '\0';
    return out;
}

// A string of the text form as each save writes it: #NNN code page 874 bytes or #NNNN code points.
std::string TextString(const std::string& utf8, Save save) {
    // Each unit becomes a # code. For example, "A" gives "#65" in every save, while non-ASCII text
    // gives code page bytes in ANSI saves and whole code points otherwise.
    std::string out;
    if (save == Save::Ansi) {
        for (unsigned char b : Utf8ToCp874(utf8)) out += "#" + std::to_string(b);
    } else {
        for (char32_t c : Utf8ToU32(utf8)) out += "#" + std::to_string(unsigned(c));
    }
    return out;
}

// Wraps the program bytes as the ProgramStream hex property: two uppercase digits per byte, inside
// braces.
std::string Module(const std::string& program) {
    static const char* hex = "0123456789ABCDEF";
    std::string s = "  object raCodeModule1: TraCodeModule\n    ProgramStream = {\n      ";
    for (std::size_t i = 0; i < program.size(); ++i) {
        s += hex[(unsigned char)program[i] >> 4];
        s += hex[(unsigned char)program[i] & 15];
        // Starts a new indented line after every 32 bytes (64 hex digits).
        if (i % 32 == 31) s += "\n      ";
    }
    return s + "}\n  end\n";
}

// A module-wide variable, a standalone function Mark that handlers call, and handlers on the
// report, header, detail band and components. Ghost exists in no template, so its handler cannot
// be bound.
std::vector<Routine> Routines() {
    return {
        {"TraVarProgram", "", "", "", "var\r\n  Rows: Integer;\r\n"},
        {"TraProcedure", "Mark", "", "", "function Mark(s: String): String;\r\nbegin\r\n  Result := '<' + s + '>';\r\nend;\r\n"},
        {"TraEventHandler", "StartReport", "Report", "BeforePrint", "procedure StartReport;\r\nbegin\r\n  Rows := 0;\r\nend;\r\n"},
        {"TraEventHandler", "PageTitle", "Header", "BeforePrint",
         "procedure PageTitle;\r\nbegin\r\n  Title.Caption := 'หน้า ' + IntToStr(Report.PageNo);\r\nend;\r\n"},
        {"TraEventHandler", "CountRow", "Detail", "BeforePrint", "procedure CountRow;\r\nbegin\r\n  Rows := Rows + 1;\r\nend;\r\n"},
        {"TraEventHandler", "RowDone", "Detail", "AfterPrint", "procedure RowDone;\r\nbegin\r\n  Note('after ' + IntToStr(Rows));\r\nend;\r\n"},
        {"TraEventHandler", "ShowName", "Name", "OnGetText",
         "procedure ShowName(var Text: String);\r\nbegin\r\n  Text := Mark('ชื่อ ' + DBPipeline['hn']);\r\nend;\r\n"},
        {"TraEventHandler", "AddAmount", "Running", "OnCalc",
         "procedure AddAmount(var Value: Variant);\r\nbegin\r\n  Value := Value + DBPipeline['amount'];\r\nend;\r\n"},
        {"TraEventHandler", "FillNotes", "Notes", "OnPrint",
         "procedure FillNotes;\r\nbegin\r\n  Notes.Lines.Text := 'แถวที่ ' + IntToStr(Rows);\r\nend;\r\n"},
        {"TraEventHandler", "MarkClinic", "Clinic", "BeforePrint",
         "procedure MarkClinic;\r\nbegin\r\n  Clinic.Caption := Clinic.Caption + '!';\r\nend;\r\n"},
        {"TraEventHandler", "RunningDone", "Running", "AfterPrint", "procedure RunningDone;\r\nbegin\r\n  Note('v');\r\nend;\r\n"},
        {"TraEventHandler", "GhostOnPrint", "Ghost", "OnPrint", "procedure GhostOnPrint;\r\nbegin\r\n  Ghost.Visible := False;\r\nend;\r\n"},
        {"TraEventHandler", "EndReport", "Report", "AfterPrint", "procedure EndReport;\r\nbegin\r\n  Note('rows ' + IntToStr(Rows));\r\nend;\r\n"},
    };
}

}  // namespace stored

TEST(ReportCode, StoredProgramBindsEveryHandlerInEachSave) {
    using namespace stored;
    // Every save must load to the same output, so the report is rebuilt and generated once per
    // encoding.
    for (Save save : {Save::Ansi, Save::Utf16, Save::Utf8}) {
        // Tags failures with the encoding number: 0 is Ansi, 1 is Utf16 and 2 is Utf8.
        SCOPED_TRACE(int(save));
        std::string header = "  object ppHeaderBand1: TppHeaderBand\n    mmHeight = 10000\n"
                             "    object ppLabel2: TppLabel\n      UserName = 'Title'\n      Caption = 'x'\n      mmWidth = 60000\n      mmHeight = 5000\n    end\n"
                             "    object ppLabel3: TppLabel\n      UserName = 'Clinic'\n      Caption = " + TextString("คลินิกพิเศษ", save) +
                             "\n      mmLeft = 70000\n      mmWidth = 60000\n      mmHeight = 5000\n    end\n  end\n";
        std::vector<std::string> notes;
        FunctionRegistry reg;
        reg.Register("Note", "procedure Note(s: string);", "Misc", [&](ParamList& p) { notes.push_back(p.GetParamValue(0).asText()); });
        // Collects load warnings, including the one for the handler that cannot be bound.
        std::ostringstream warnings;
        Report r;
        r.SetFunctions(&reg);
        r.SetWarnings(&warnings);
        r.LoadFromStream(ReportText(kBody, header + Module(Program(Routines(), save))));
        r.Pipelines().Find("DBPipeline")->SetData(People());
        FixedMeasurer m;
        Document doc = r.Generate(&m);
        // Row 002 is not hidden here, so it prints; the totals run 10, 12.5, 13.5, and Notes shows
        // the Rows count set by CountRow.
        EXPECT_EQ(AllTexts(doc), (std::vector<std::string>{"หน้า 1", "คลินิกพิเศษ!", "<ชื่อ 001>", "10.0", "แถวที่ 1",
                                                           "<ชื่อ 002>", "12.5", "แถวที่ 2", "<ชื่อ 003>", "13.5", "แถวที่ 3"}));
        // Running's AfterPrint "v" comes before the detail band's "after n" on each row, and
        // EndReport's "rows 3" comes last.
        EXPECT_EQ(notes, (std::vector<std::string>{"v", "after 1", "v", "after 2", "v", "after 3", "rows 3"}));
        // The handler of a component that is not there is named and left out.
        EXPECT_NE(warnings.str().find("GhostOnPrint of Ghost.OnPrint"), std::string::npos) << warnings.str();
    }
}

TEST(ReportCode, StoredHandlersOfAChildReportRunEachTimeItPrints) {
    using namespace stored;
    std::vector<std::string> notes;
    FunctionRegistry reg;
    reg.Register("Note", "procedure Note(s: string);", "Misc", [&](ParamList& p) { notes.push_back(p.GetParamValue(0).asText()); });
    // When called, it replaces the data of DBPipeLineLink1 with one row whose drug is the first
    // argument plus "-1". It reaches the report through Report::Current.
    reg.Register("FillDrugs", "function FillDrugs(hn: string; visit: Integer): string;", "String", [](ParamList& p) {
        Report::Current()->Pipelines().Find("DBPipeLineLink1")->SetData(MakePacket({"drug"}, {{Value(p.GetParamValue(0).asText() + "-1")}}));
    });
    std::string rtm = test::Fixture("master_detail.rtm");
    // The module is inserted before the last "end" so it sits inside the report object.
    rtm.insert(rtm.rfind("end"), Module(Program({
        {"TraEventHandler", "DrugsStart", "ChildReport1", "BeforePrint",
         "procedure DrugsStart;\r\nbegin\r\n  Note('drugs of ' + DBPipeline['hn']);\r\nend;\r\n"},
        {"TraEventHandler", "DrugsEnd", "ppChildReport1", "AfterPrint", "procedure DrugsEnd;\r\nbegin\r\n  Note('end');\r\nend;\r\n"},
    }, Save::Utf8)));
    Report r;
    r.SetFunctions(&reg);
    r.LoadFromStream(rtm);
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"hn"}, {{Value("A")}, {Value("B")}}));
    FixedMeasurer m;
    r.Generate(&m);
    EXPECT_EQ(notes, (std::vector<std::string>{"drugs of A", "end", "drugs of B", "end"}));
}

// Each loading error must name the report, the code module and the byte offset where decoding
// failed.
TEST(ReportCode, ADamagedStoredProgramNamesTheTemplateAndTheByte) {
    using namespace stored;
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t offset;
    } cases[] = {
        {"cut short", std::string("\x01\x06\x0FTraEventHandler\x06Source\x06\x20" "abc", 30), 27},
        {"unknown value type", std::string("\x01\x06\x0FTraEventHandler\x06Source\x63", 26), 25},
        {"no end of list", std::string("\x01\x06\x0FTraEventHandler\x00", 19), 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Report r;
        try {
            r.LoadFromStream(ReportText(kBody, Module(c.bytes)));
            ADD_FAILURE() << "loaded";
        } catch (const ReportError& e) {
            std::string msg = e.what();
            EXPECT_NE(msg.find("ppReport1"), std::string::npos) << msg;
            EXPECT_NE(msg.find("raCodeModule1"), std::string::npos) << msg;
            EXPECT_NE(msg.find("byte " + std::to_string(c.offset)), std::string::npos) << msg;
        }
    }
}

// A failing script must stop Generate with an exception whose text names the cause.
// Report::Current must be cleared again even on that path.
TEST(ReportCode, ScriptErrorsEndTheGenerationWithTheirText) {
    struct Case {
        const char* what;
        std::vector<std::string> code;
        const char* mentions;
    } cases[] = {
        {"unknown field", {"procedure DetailBeforePrint;", "begin", "  Name.Caption := DBPipeline['nosuch'];", "end;"}, "nosuch"},
        {"unknown identifier", {"procedure DetailBeforePrint;", "begin", "  Frobnicate(1);", "end;"}, "Frobnicate"},
        {"syntax error", {"procedure DetailBeforePrint;", "begin", "  Name.Caption := ;", "end;"}, "ReportCode"},
        {"raised by the code", {"procedure ReportBeforePrint;", "begin", "  raise Exception.Create('stop here');", "end;"}, "stop here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Report r;
        r.LoadFromStream(ReportText(kBody, Code(c.code)));
        r.Pipelines().Find("DBPipeline")->SetData(People());
        FixedMeasurer m;
        try {
            r.Generate(&m);
            ADD_FAILURE() << "generated";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
        EXPECT_EQ(Report::Current(), nullptr);
    }
}

// Arguments and the result share one index space: a function with n arguments finds its result at
// index n. A var argument is written back only if the function sets it.
TEST(ReportFunctions, RegistryCallsByPositionWithResultsAndWrittenBackArguments) {
    FunctionRegistry reg;
    std::vector<std::size_t> argCounts;
    reg.Register("SplitHN", "function SplitHN(hn: string; var head, tail: string): Boolean;", "String",
                 [&](ParamList& p) {
                     argCounts.push_back(p.ArgCount());
                     std::string hn = p.GetParamValue(0).asText();
                     // A short hn sets only the result, so head and tail stay as the caller left
                     // them.
                     if (hn.size() < 2) { p.SetParamValue(3, ScriptValue(false)); return; }
                     p.SetParamValue(1, ScriptValue(hn.substr(0, 1)));
                     p.SetParamValue(2, ScriptValue(hn.substr(1)));
                     p.SetParamValue(3, ScriptValue(true));
                 });
    reg.Register("Twice", "function Twice(x: Double): Double;", "Math",
                 [](ParamList& p) { p.SetParamValue(1, ScriptValue(p.GetParamValue(0).toFloat() * 2)); });
    std::string code = Code({
        "procedure NameOnGetText(var Text: String);",
        "var h, t: String;",
        "begin",
        "  h := '?'; t := '?';",
        "  if splithn(DBPipeline['hn'], h, t) then Text := h + '|' + t else Text := 'short ' + h + t;",
        "  Text := Text + ' ' + FloatToStr(TWICE(DBPipeline['amount']));",
        "end;",
    });
    Report r;
    r.SetFunctions(&reg);
    r.LoadFromStream(ReportText(kBody, code));
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket({"hn", "name", "amount"},
                                                         {{Value("123"), Value("a"), Value(1.5)}, {Value("9"), Value("b"), Value(4)}}));
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    // Row "123" splits into "1" and "23", and Twice(1.5) is 3, which gives "1|23 3".
    EXPECT_EQ(FindText(doc, "1|23 3").page, 1);
    EXPECT_EQ(FindText(doc, "short ?? 8").page, 1);  // not written back: the variables keep theirs
    // ArgCount excludes the result slot: three arguments on each of the two calls.
    EXPECT_EQ(argCounts, (std::vector<std::size_t>{3, 3}));
}

TEST(ReportFunctions, RegistryNamesSignaturesAndOrder) {
    struct Case {
        const char* signature;
        std::size_t args;
    } cases[] = {
        {"function GetCurrentUser: string;", 0},
        {"function ThaiDay(x:string): string;", 1},
        {"function ISO2Date(d,f:string): string;", 2},
        {"function FormatThaiDate(fFormat:String;fDate:TDateTime): string;", 2},
        {"function GetDateRangeDialog(date1,date2:TDateTime): boolean;", 2},
        {"procedure Swap(var a, b: Integer; const c: string);", 3},
        {"function F(): Integer;", 0},
    };
    // Counts names, not groups: "d,f:string" gives 2, var and const parameters count alike, and
    // both an absent and an empty list give 0.
    for (const auto& c : cases) EXPECT_EQ(SignatureArgCount(c.signature), c.args) << c.signature;

    FunctionRegistry reg;
    reg.Register("First", "function First: string;", "String", [](ParamList& p) { p.SetParamValue(0, ScriptValue("1")); });
    reg.Register("Second", "function Second(x: string): string;", "String", [](ParamList&) {});
    // The name matches First regardless of case, so it replaces that entry where it stands. It
    // takes the new spelling, signature, category and count.
    reg.Register("FIRST", "function First(x: Integer): Integer;", "Math", [](ParamList&) {});
    ASSERT_EQ(reg.Functions().size(), 2u);
    EXPECT_EQ(reg.Functions()[0].name, "FIRST");  // replaced in its place
    EXPECT_EQ(reg.Functions()[0].category, "Math");
    EXPECT_EQ(reg.Functions()[0].argCount, 1u);
    EXPECT_TRUE(reg.Functions()[0].isFunction);
    EXPECT_EQ(reg.Find("second")->signature, "function Second(x: string): string;");
    // Unregister is case-insensitive and returns false once the name is gone.
    EXPECT_TRUE(reg.Unregister("SECOND"));
    EXPECT_EQ(reg.Find("Second"), nullptr);
    EXPECT_FALSE(reg.Unregister("Second"));

    // One argument, so index 0 is the argument and index 1 the result. Index 2 is outside both and
    // throws ReportError.
    ParamList pl({ScriptValue(1)}, 1);
    EXPECT_TRUE(pl.Result().isUnassigned());
    EXPECT_TRUE(pl.GetParamValue(0).isNumber());
    EXPECT_THROW(pl.GetParamValue(2), ReportError);
}

TEST(ReportFunctions, TheGlobalRegistryIsWhatReportsUseByDefault) {
    // Registered under an unusual name because the global registry is shared.
    FunctionRegistry::Global().Register("JwTestGlobalFn", "function JwTestGlobalFn: string;", "String",
                                        [](ParamList& p) { p.SetParamValue(0, ScriptValue("from the registry")); });
    Report r;
    r.LoadFromStream(ReportText(kBody, Code({"procedure NameOnGetText(var Text: String);", "begin",
                                             "  Text := jwtestglobalfn;", "end;"})));
    r.Pipelines().Find("DBPipeline")->SetData(People());
    FixedMeasurer m;
    Document doc = r.Generate(&m);
    // Removed as soon as generation ends, so other tests never see the function.
    FunctionRegistry::Global().Unregister("JwTestGlobalFn");
    EXPECT_EQ(FindText(doc, "from the registry").page, 1);
}

}  // namespace
}  // namespace jw::report

namespace jw::report {
namespace {

// An exception thrown by a registered C++ function must reach the Generate caller with its message
// kept. Report::Current must be cleared afterwards.
TEST(ReportFunctions, AnErrorInsideAFunctionEndsTheGenerationWithItsText) {
    FunctionRegistry reg;
    reg.Register("AskServer", "function AskServer(sql: string): string;", "String",
                 [](ParamList&) { throw std::runtime_error("Lost connection to server during query"); });
    Report r;
    r.SetFunctions(&reg);
    r.LoadFromStream(ReportText(kBody, Code({"procedure NameOnGetText(var Text: String);", "begin",
                                             "  Text := AskServer('select 1');", "end;"})));
    r.Pipelines().Find("DBPipeline")->SetData(People());
    FixedMeasurer m;
    try {
        r.Generate(&m);
        ADD_FAILURE() << "generated";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Lost connection to server during query"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Report::Current(), nullptr);
}

}  // namespace
}  // namespace jw::report

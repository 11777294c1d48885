// The interpreter as the program drives it: the value boundary, calls into scripts, errors,
// reloading, units and source encodings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/codec.h"
#include "platform/core/strings.h"
#include "platform/script/delphi_format.h"
#include "platform/script/interpreter.h"
#include "platform/script/stringlist.h"
#include "test_host.h"

namespace {

using jw::CallArgs;
using jw::Interpreter;
using jw::ScriptError;
using jw::ScriptValue;
using jw::Value;

// Each database Value goes into a ScriptValue, must report the listed script type, and must come
// back equal and of the same kind. A Decimal is the one that changes: "-12.50" crosses as a Double
// and returns as the double -12.5. A 64-bit integer such as 2^40 stays Integer.
TEST(ScriptValueBoundary, DatabaseValuesCrossBothWays) {
    struct Case {
        Value in;
        jw::ScriptType type;
        Value back;
    };
    const Case cases[] = {
        {Value(), jw::ScriptType::Null, Value()},
        {Value(true), jw::ScriptType::Boolean, Value(true)},
        {Value(7), jw::ScriptType::Integer, Value(7)},
        {Value(std::int64_t{1} << 40), jw::ScriptType::Integer, Value(std::int64_t{1} << 40)},
        {Value(2.5), jw::ScriptType::Double, Value(2.5)},
        {Value(jw::Decimal{"-12.50"}), jw::ScriptType::Double, Value(-12.5)},
        {Value("ข้อความ"), jw::ScriptType::String, Value("ข้อความ")},
        {Value(jw::EncodeDate(2021, 9, 20)), jw::ScriptType::Date, Value(jw::EncodeDate(2021, 9, 20))},
    };
    // The type is compared on its own line as well, so a round trip that gives an equal value of a
    // different kind still fails.
    for (const Case& c : cases) {
        ScriptValue v(c.in);
        EXPECT_EQ(c.type, v.type()) << c.in.asText();
        EXPECT_EQ(c.back, v.toValue()) << c.in.asText();
        EXPECT_EQ(c.back.type(), v.toValue().type()) << c.in.asText();
    }
    // A default-constructed ScriptValue is Unassigned, and it converts to a null Value.
    EXPECT_TRUE(ScriptValue().toValue().isNull());  // Unassigned
    // Host objects and script arrays have no database form, so toValue throws HostError for them
    // instead of returning a value.
    EXPECT_THROW(ScriptValue(std::shared_ptr<jw::HostObject>(std::make_shared<jw::StringList>())).toValue(),
                 jw::HostError);
    EXPECT_THROW(ScriptValue::Array({1, 2}).toValue(), jw::HostError);
}

// toInt rounds halves to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. Null has an empty
// asText, but toStr refuses it with the variant cast error. A non-numeric string fails toFloat.
// Booleans print as "True", and "TRUE" reads back as true.
TEST(ScriptValueBoundary, ConversionsFollowVariantRules) {
    EXPECT_EQ(2, ScriptValue(2.5).toInt());   // halves to even
    EXPECT_EQ(4, ScriptValue(3.5).toInt());
    EXPECT_EQ(12, ScriptValue("12").toInt());
    EXPECT_EQ("", ScriptValue::Null().asText());
    // FAIL is reached only if toStr returns instead of throwing.
    try {
        ScriptValue::Null().toStr();
        FAIL();
    } catch (const jw::HostError& e) {
        EXPECT_EQ("EVariantTypeCastError", e.className());
        EXPECT_STREQ("Could not convert variant of type (Null) into type (String)", e.what());
    }
    EXPECT_THROW(ScriptValue("abc").toFloat(), jw::HostError);
    EXPECT_EQ("True", ScriptValue(true).toStr());
    EXPECT_TRUE(ScriptValue("TRUE").toBool());
}

// The counter `calls` is a unit global. Routine names match without regard to case, as "ADD" and
// "add" show.
TEST(ScriptInterpreter, CallsRoutinesWithVarParametersAndResults) {
    Interpreter in;
    in.Load(
        "unit Calc;\n"
        "interface\n"
        "implementation\n"
        "var calls: Integer;\n"
        "function Add(a, b: Integer): Integer;\n"
        "begin\n"
        "  calls := calls + 1;\n"
        "  Result := a + b;\n"
        "end;\n"
        "procedure Split(const s: string; var left, right: string);\n"
        "var p: Integer;\n"
        "begin\n"
        "  p := Pos(':', s);\n"
        "  left := Copy(s, 1, p - 1);\n"
        "  right := Copy(s, p + 1, MaxInt);\n"
        "end;\n"
        "function GetCalls: Integer;\n"
        "begin\n"
        "  Result := calls;\n"
        "end;\n"
        "end.",
        "calc.pas");
    EXPECT_EQ("Calc", in.UnitName());
    EXPECT_TRUE(in.HasRoutine("ADD"));
    EXPECT_FALSE(in.HasRoutine("main"));
    // This is the first call, so `calls` becomes 1. The call on the next line makes it 2, which is
    // why GetCalls returns 2.
    EXPECT_EQ(5, in.Call("Add", {2, 3}).toInt());
    EXPECT_EQ(7, in.Call("add", {ScriptValue("3"), 4}).toInt());  // value parameters convert
    EXPECT_EQ(2, in.Call("GetCalls").toInt());                       // globals persist between calls
    // Split is a procedure, so Call returns Unassigned. Its two var parameters are passed as empty
    // ScriptValue slots.
    EXPECT_TRUE(in.Call("Split", {ScriptValue("a:b"), ScriptValue(), ScriptValue()}).isUnassigned());
    try {
        in.Call("Nope");
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ("Routine 'Nope' not found", e.message());
    }
    try {
        in.Call("Add", {1});
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ("Not enough actual parameters for 'Add'", e.message());
    }
    // Run needs a routine named main, and this unit declares only functions and procedures with
    // other names.
    try {
        in.Run();
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ("Procedure main not found", e.message());
    }
}

TEST(ScriptInterpreter, ErrorsCarryUnitLineMessageAndClass) {
    Interpreter in;
    in.Load("program P;\nbegin\n  raise EConvertError.Create('bad');\nend.");
    try {
        in.Run();
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ("P", e.unit());
        EXPECT_EQ(3, e.line());
        EXPECT_EQ("bad", e.message());
        EXPECT_EQ("EConvertError", e.className());
        EXPECT_STREQ("P(3): bad", e.what());
    }
    // a source that does not name itself takes the caller's name
    try {
        in.Load("begin\n\n  x := ;\nend.", "Plim-Script");
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ("Plim-Script", e.unit());
        EXPECT_EQ(3, e.line());
        EXPECT_EQ("Expression expected but ';' found", e.message());
    }
    // A failed Load leaves the interpreter unloaded even though program P loaded before it. Run
    // then throws instead of running the old script.
    EXPECT_FALSE(in.IsLoaded());
    EXPECT_THROW(in.Run(), ScriptError);
}

// The first script starts g at 0, raises it to 1, and twice gives 2, so it notes "2". The second
// Load replaces the script with one that runs through main. The GetValue callback and the
// registered function still serve it.
TEST(ScriptInterpreter, ReloadReplacesTheScriptAndKeepsRegistrations) {
    Interpreter in;
    std::vector<std::string> seen;
    // The callback claims only the name "note", matched without regard to case, and returns true
    // for it. Returning false leaves any other name unresolved.
    in.SetGetValue([&seen](std::string_view name, CallArgs& args, ScriptValue&) {
        if (!jw::SameText(name, "note")) return false;
        seen.push_back(args.get(0).toStr());
        return true;
    });
    in.RegisterFunction("twice", [](CallArgs& a) { return ScriptValue(a[0].toInt() * 2); });
    in.Load("var g: Integer;\nbegin\n  g := g + 1;\n  note(IntToStr(twice(g)));\nend.");
    in.Run();
    in.Load("procedure main;\nbegin\n  note('second');\nend;");
    in.Run();
    EXPECT_EQ((std::vector<std::string>{"2", "second"}), seen);
}

// HostUnit is not a unit the interpreter knows. Strict loading refuses it. With
// SetAcceptUnknownUnits the load succeeds, and note is resolved by the GetValue callback, which
// counts one call.
TEST(ScriptInterpreter, UnknownUnitsOnlyWhenTheHostAcceptsThem) {
    const char* src = "program U;\nuses HostUnit;\nbegin\n  note(1);\nend.";
    Interpreter strict;
    EXPECT_THROW(strict.Load(src), ScriptError);
    Interpreter lenient;
    int notes = 0;
    lenient.SetAcceptUnknownUnits(true);
    // The comma expression counts the call first and then returns true, claiming every name.
    lenient.SetGetValue([&notes](std::string_view, CallArgs&, ScriptValue&) { return ++notes, true; });
    lenient.Load(src);
    lenient.Run();
    EXPECT_EQ(1, notes);
}

// The unit source callback is asked only for units the interpreter does not supply itself.
// SysUtils is not passed to it, and Lib is compiled from the returned text. Returning false means
// the callback has no source for that name.
TEST(ScriptInterpreter, UnitSourceCallbackSuppliesUsedUnits) {
    Interpreter in;
    std::vector<std::string> asked;
    in.SetUnitSource([&asked](std::string_view name, std::string& source) {
        asked.emplace_back(name);
        if (!jw::SameText(name, "Lib")) return false;
        source = "unit Lib;\ninterface\nfunction Answer: Integer;\nimplementation\n"
                 "function Answer: Integer;\nbegin\n  Result := 42;\nend;\nend.";
        return true;
    });
    ScriptValue got;
    // The callback accepts any name and keeps the first argument, so keep(Answer) stores 42.
    in.SetGetValue([&got](std::string_view, CallArgs& a, ScriptValue&) { return got = a.get(0), true; });
    in.Load("uses SysUtils, Lib;\nbegin\n  keep(Answer);\nend.");
    in.Run();
    EXPECT_EQ(42, got.toInt());
    EXPECT_EQ((std::vector<std::string>{"Lib"}), asked);  // standard units are not asked for
}

// The ASSERT makes sure the conversion really changed the bytes, so the test cannot pass by
// reading plain UTF-8. The result is compared with UTF-8 text, so both the literal and the #161
// character code are read in that code page.
TEST(ScriptInterpreter, SourceInThaiCodePageIsRead) {
    // the same script stored as code page 874 bytes, as old report rows hold it
    std::string utf8 = "begin\n  keep('สวัสดี' + #161);\nend.";
    std::string cp874 = jw::Utf8ToCp874(utf8);
    ASSERT_NE(utf8, cp874);
    Interpreter in;
    ScriptValue got;
    in.SetGetValue([&got](std::string_view, CallArgs& a, ScriptValue&) { return got = a.get(0), true; });
    in.Load(cp874);
    in.Run();
    EXPECT_EQ("สวัสดีก", got.toStr());
}

// With a limit of 50, Down(40) makes 41 nested calls and fits, while Down(60) passes the limit.
// That raises EStackOverflow instead of exhausting the native stack. A fresh interpreter with the
// default limit carries 900 levels.
TEST(ScriptInterpreter, CallDepthIsBounded) {
    Interpreter in;
    in.SetMaxCallDepth(50);
    in.Load("function Down(n: Integer): Integer;\nbegin\n  if n = 0 then Result := 0 else Result := Down(n - 1) + 1;\nend;");
    EXPECT_EQ(40, in.Call("Down", {40}).toInt());
    try {
        in.Call("Down", {60});
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ("Stack overflow", e.message());
        EXPECT_EQ("EStackOverflow", e.className());
    }
    // the default depth carries ordinary recursion
    Interpreter deep;
    deep.Load("function Down(n: Integer): Integer;\nbegin\n  if n = 0 then Result := 0 else Result := Down(n - 1) + 1;\nend;");
    EXPECT_EQ(900, deep.Call("Down", {900}).toInt());
}

TEST(ScriptDelphiFormat, PicturesAndArguments) {
    struct Case {
        const char* picture;
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {"#,##0.00", 0, "0.00"},           {"#,##0.00", -0.004, "0.00"},  {"#,##0.00", 1e6, "1,000,000.00"},
        {"0.000", 3.14159, "3.142"},       {"#", 0, ""},                  {"00.0", -3.25, "-03.3"},
        {"#,##0.00 บาท", 1500, "1,500.00 บาท"}, {"0.00;(0.00)", -1.5, "(1.50)"}, {"'x'0", 5, "x5"},
        {"0%", 12, "12%"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, jw::FormatFloat(c.picture, c.value)) << c.picture;
    EXPECT_EQ("a=1 b=x", jw::Format("a=%d b=%s", {1, "x"}));
    // With false, 2.345 rounds to 2.35 and -2.345 to -2.35. With true, the same 2.345 gives 2.34.
    EXPECT_DOUBLE_EQ(2.35, jw::RoundDecimal(2.345, 2, false));
    EXPECT_DOUBLE_EQ(2.34, jw::RoundDecimal(2.345, 2, true));
    EXPECT_DOUBLE_EQ(-2.35, jw::RoundDecimal(-2.345, 2, false));
}

// The script mutates the host list through the global SQL. Reading SQL.Text must end each line
// with a break: "where 1" lands as its own third line instead of joining "from t". Clear, two Adds
// and the Text assignment make four changes, so the callback fires at least four times.
TEST(ScriptStringList, MirrorsChangesToTheHost) {
    auto sl = std::make_shared<jw::StringList>();
    int changes = 0;
    sl->SetOnChange([&changes] { ++changes; });
    Interpreter in;
    in.SetGlobal("SQL", ScriptValue(std::shared_ptr<jw::HostObject>(sl)));
    in.Load("begin\n  SQL.Clear;\n  SQL.Add('select *');\n  SQL.Add('from t');\n  SQL.Text := SQL.Text + 'where 1';\nend.");
    in.Run();
    EXPECT_EQ((std::vector<std::string>{"select *", "from t", "where 1"}), sl->lines());
    EXPECT_GE(changes, 4);
}

}  // namespace

namespace {

// A stand-in for a form: Caption, a component Button1 with its own Caption, and Close.
class FakeControl : public jw::HostObject {
public:
    // The class name is returned by ClassName and also decides which members exist. Only a
    // "TForm1" has Button1 and Close.
    explicit FakeControl(std::string cls) : cls_(std::move(cls)) {}
    std::string ClassName() const override { return cls_; }
    // Caption exists for every class, and Button1 only for TForm1, where it hands out the button
    // object. Returning false reports the name as not a property of this object.
    bool GetProperty(std::string_view n, ScriptValue& out) override {
        if (jw::SameText(n, "Caption")) { out = caption; return true; }
        if (cls_ == "TForm1" && jw::SameText(n, "Button1")) { out = ScriptValue(std::shared_ptr<jw::HostObject>(button)); return true; }
        return false;
    }
    // Only Caption can be set, and it is stored as text through toStr.
    bool SetProperty(std::string_view n, const ScriptValue& v) override {
        if (!jw::SameText(n, "Caption")) return false;
        caption = v.toStr();
        return true;
    }
    // Only Close on a TForm1 is a method here, and calling it sets `closed`.
    bool CallMethod(std::string_view n, CallArgs&, ScriptValue&) override {
        if (cls_ != "TForm1" || !jw::SameText(n, "Close")) return false;
        closed = true;
        return true;
    }
    // The fields are public so the test can set up the form and inspect what the script changed.
    std::string cls_;
    std::string caption;
    bool closed = false;
    std::shared_ptr<FakeControl> button;
};

// Inside Button1Click the local Caption shadows Self.Caption, so the button gets "local clicked by
// TButton". Mark has no such local, so its Caption is the form's: "Form" becomes "Form+1". Suffix
// then adds "!". Close resolves to the host method.
TEST(ScriptInterpreter, MethodsSeeTheirSelfAfterTheirLocals) {
    auto form = std::make_shared<FakeControl>("TForm1");
    form->button = std::make_shared<FakeControl>("TButton");
    form->caption = "Form";
    Interpreter in;
    in.Load(
        "unit Unit1;\n"
        "interface\n"
        "uses Windows, Forms, StdCtrls;\n"
        "type\n"
        "  TForm1 = class(TForm)\n"
        "    Button1: TButton;\n"
        "    procedure Button1Click(Sender: TObject);\n"
        "  private\n"
        "    procedure Mark(n: Integer);\n"
        "    function Suffix: string;\n"
        "  public\n"
        "    property Tag2: Integer read FTag2;\n"
        "  end;\n"
        "var\n"
        "  Form1: TForm1;\n"
        "implementation\n"
        "{$R *.DFM}\n"
        "procedure TForm1.Mark(n: Integer);\n"
        "begin\n"
        "  Caption := Caption + '+' + IntToStr(n);\n"
        "end;\n"
        "function TForm1.Suffix: string;\n"
        "begin\n"
        "  Suffix := '!';              { a method function sets its result through its name }\n"
        "end;\n"
        "procedure TForm1.Button1Click(Sender: TObject);\n"
        "var Caption: string;\n"
        "begin\n"
        "  Caption := 'local';          { the local wins over Self.Caption }\n"
        "  Button1.Caption := Caption + ' clicked by ' + Sender.ClassName;\n"
        "  Mark(1);\n"
        "  Self.Caption := Self.Caption + Suffix;\n"
        "  if Assigned(Self) then Close;\n"
        "end;\n"
        "end.");
    // Methods are registered under "Class.Method".
    ASSERT_TRUE(in.HasRoutine("TForm1.Button1Click"));
    ScriptValue self{std::shared_ptr<jw::HostObject>(form)};
    // CallMethod takes Self separately from the argument list. Here Sender is the button.
    in.CallMethod("TForm1.Button1Click", self, {ScriptValue(std::shared_ptr<jw::HostObject>(form->button))});
    EXPECT_EQ("local clicked by TButton", form->button->caption);
    EXPECT_EQ("Form+1!", form->caption);
    EXPECT_TRUE(form->closed);
}

}  // namespace

namespace {

// Every fixture source cut short and with bytes changed: loading fails cleanly or succeeds,
// and never crashes. JW_SCRIPT_FUZZ=N raises the rounds per source for a longer session.
TEST(ScriptInterpreter, DamagedSourcesFailCleanly) {
    // A non-numeric or zero value of JW_SCRIPT_FUZZ gives atoi 0, which is clamped to one round.
    // Without the variable, each source gets 40 rounds.
    const char* env = std::getenv("JW_SCRIPT_FUZZ");
    const int rounds = env ? std::max(1, std::atoi(env)) : 40;
    namespace fs = std::filesystem;
    // The seed is fixed, so every run damages the sources the same way and a failure can be
    // repeated.
    std::uint32_t seed = 12345;
    auto rnd = [&seed]() {
        // Each call advances a linear congruential recurrence and returns bits 16 to 30, a value
        // from 0 to 32767.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    int loads = 0;
    for (auto& e : fs::directory_iterator(std::string(JW_FIXTURES_DIR) + "/scripts")) {
        if (e.path().extension() != ".pas") continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::string src((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (int k = 0; k < rounds; ++k) {
            std::string s = src;
            // Even rounds cut the source to a random length from 0 to its size. Because rnd is at
            // most 32767, the cut never falls past byte 32767.
            if (k % 2 == 0) s.resize(rnd() % (s.size() + 1));
            // Then 1 + k % 4 bytes are overwritten, so round 0 changes one byte and round 3
            // changes four.
            for (int j = 0; j < 1 + k % 4; ++j) {
                if (s.empty()) break;
                static const char pool[] = "();:=.,[]'#$ {}beginendif0123456789\n\xE0\xB8";
                // sizeof pool - 1 leaves out the terminating NUL, so only the listed characters
                // are written.
                s[rnd() % s.size()] = pool[rnd() % (sizeof pool - 1)];
            }
            // A fresh interpreter each round keeps one damaged load from affecting the next.
            // Accepting unknown units means a missing unit name does not by itself end the load.
            Interpreter in;
            in.SetAcceptUnknownUnits(true);
            // Only ScriptError is caught. Any other exception, or a crash, fails the test.
            try {
                in.Load(s, "damaged");
            } catch (const ScriptError&) {
            }
            ++loads;
        }
    }
    // More than 25 loads per round means more than 25 fixture sources were found. An empty or
    // wrong directory therefore cannot pass.
    EXPECT_GT(loads, 25 * rounds);
}

}  // namespace

namespace {

// 100000 nested parentheses must end as a load error with this message, not as native recursion
// that runs out of stack.
TEST(ScriptInterpreter, AbsurdNestingIsALoadError) {
    Interpreter in;
    std::string deep = "begin\n  emit(" + std::string(100000, '(') + "1" + std::string(100000, ')') + ");\nend.";
    try {
        in.Load(deep, "deep");
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ("Source nested too deeply", e.message());
    }
    // 50000 unclosed begins must also fail with a ScriptError. Only the error type is checked
    // here, not its message.
    std::string blocks;
    for (int i = 0; i < 50000; ++i) blocks += "begin ";
    EXPECT_THROW(in.Load(blocks, "deep"), ScriptError);
}

}  // namespace

// Sources that are long or deep where real scripts are short and shallow: long operator chains,
// deep recursion, absurd nesting. Each ends in a result or a clean script error; the process
// never dies of a native stack overflow.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/script/interpreter.h"
#include "platform/script/stack.h"

namespace {

using jw::CallArgs;
using jw::Interpreter;
using jw::ScriptError;
using jw::ScriptValue;

// "first op term op term ..." with n terms in all.
std::string ChainOf(const std::string& first, const std::string& op, const std::string& term, int n) {
    // ChainOf("1", "+", "1", 3) gives "1 + 1 + 1". The reserve allows each added term its
    // operator, its text and two spaces.
    std::string s = first;
    s.reserve(s.size() + static_cast<std::size_t>(n) * (op.size() + term.size() + 2));
    for (int i = 1; i < n; ++i) {
        s += ' ';
        s += op;
        s += ' ';
        s += term;
    }
    return s;
}

// Each call uses a fresh interpreter and makes the expression the result of function F.
ScriptValue Evaluate(const std::string& expr) {
    Interpreter in;
    in.Load("function F: Variant;\nbegin\n  Result := " + expr + ";\nend;", "chain");
    return in.Call("F");
}

TEST(ScriptDepth, LongOperatorChainsOfEveryLevelEvaluate) {
    struct Case {
        const char* what;
        std::string expr;
        ScriptValue want;
    };
    std::string abs;
    for (int i = 0; i < 200000; ++i) abs += "ab";
    std::string nested = "1";
    for (int i = 0; i < 150; ++i) nested = "(" + nested + " + 1)";
    // Terms in "mixed precedence" are not parenthesised, so each "- 4 div 2 + 1 * (2 - 1)" adds -2
    // + 1 = -1: 7 - 29999. "subtractions" is 0 - 2 × 99999 = -199998. "xor" has 100000 xors of
    // True, an even count, so the result is True. "150 levels" adds 1 per wrap to 1, giving 151.
    const Case cases[] = {
        {"80 000 additions", ChainOf("1", "+", "1", 80000), 80000},
        {"a million additions", ChainOf("1", "+", "1", 1000000), 1000000},
        {"subtractions", ChainOf("0", "-", "2", 100000), -199998},
        {"additions of products", ChainOf("2 * 3", "+", "2 * 3", 100000), 600000},
        {"products", ChainOf("1", "*", "1", 100000), 1},
        {"integer divisions", ChainOf("1000000", "div", "1", 100000), 1000000},
        {"mod after products", ChainOf("7", "*", "1", 50000) + " mod 4", 3},
        {"real divisions", ChainOf("1", "/", "1", 100000), 1.0},
        {"and", ChainOf("True", "and", "True", 100000), true},
        {"or, true at the end", ChainOf("False", "or", "False", 100000) + " or True", true},
        {"xor", ChainOf("True", "xor", "True", 100001), true},
        {"shifts", ChainOf("1", "shl", "0", 100000), 1},
        {"comparisons", ChainOf("1 = 1", "=", "True", 100000), true},
        {"set membership then comparison", ChainOf("1 in [1, 2]", "=", "True", 100000), true},
        {"concatenation", ChainOf("'ab'", "+", "'ab'", 200000), abs},
        {"mixed precedence", ChainOf("1 + 2 * 3", "-", "4 div 2 + 1 * (2 - 1)", 30000), 7 - 29999},
        {"150 levels of parentheses", nested, 151},
        {"parenthesised chains in a chain", ChainOf("(1 + 1)", "+", "(" + ChainOf("1", "+", "1", 100) + ")", 1000),
         2 + 999 * 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptValue got;
        ASSERT_NO_THROW(got = Evaluate(c.expr));
        // Type and text are both compared, so a Double 1.0 cannot pass for an Integer 1.
        EXPECT_EQ(c.want.type(), got.type());
        EXPECT_EQ(c.want.asText(), got.asText());
    }
}

// A and O must stop at their first operand, so Touch runs 0 times there. In Both every Touch
// returns True, so all 1000 run. Bad fails only at + 'x', after 49999 additions.
TEST(ScriptDepth, LongChainsKeepShortCircuitsAndErrors) {
    Interpreter in;
    int calls = 0;
    in.RegisterFunction("Touch", [&calls](CallArgs&) { return ScriptValue(++calls > 0); });
    in.Load("function A: Boolean;\nbegin\n  Result := " + ChainOf("False", "and", "Touch()", 50000) +
                ";\nend;\n"
                "function O: Boolean;\nbegin\n  Result := " + ChainOf("True", "or", "Touch()", 50000) +
                ";\nend;\n"
                "function Both: Boolean;\nbegin\n  Result := " + ChainOf("Touch()", "and", "Touch()", 1000) +
                ";\nend;\n"
                "function Bad: Variant;\nbegin\n  Result := " + ChainOf("1", "+", "1", 50000) +
                " + 'x' + 1;\nend;",
            "shortcut");
    EXPECT_FALSE(in.Call("A").toBool());
    EXPECT_TRUE(in.Call("O").toBool());
    EXPECT_EQ(0, calls);
    EXPECT_TRUE(in.Call("Both").toBool());
    EXPECT_EQ(1000, calls);
    try {
        in.Call("Bad");
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ("Could not convert variant of type (String) into type (Double)", e.message());
        EXPECT_EQ(15, e.line());
    }
}

// s := s + a + b ... on a variable keeps growing the variable in place, long or short
TEST(ScriptDepth, LongAppendsToAVariable) {
    Interpreter in;
    // The append chain is 100000 'ab' terms after s, then 'y' and 'z', and the want string is
    // built the same way.
    in.Load("function F: string;\nvar s: string;\nbegin\n  s := 'x';\n  s := s + " +
                ChainOf("'ab'", "+", "'ab'", 100000) + ";\n  s := s + 'y' + 'z';\n  Result := s;\nend;",
            "append");
    std::string want = "x";
    for (int i = 0; i < 100000; ++i) want += "ab";
    EXPECT_EQ(want + "yz", in.Call("F").toStr());
}

const char* kDown =
    "function Down(n: Integer): Integer;\n"
    "begin\n"
    "  if n = 0 then Result := 0 else Result := Down(n - 1) + 1;\n"
    "end;\n"
    "function Forever(n: Integer): Integer;\n"
    "begin\n"
    "  Result := Forever(n + 1) + 1;\n"
    "end;\n"
    "function Caught: string;\n"
    "begin\n"
    "  try\n"
    "    Forever(0);\n"
    "    Result := 'no overflow';\n"
    "  except\n"
    "    on E: EStackOverflow do Result := E.ClassName + ': ' + E.Message;\n"
    "  end;\n"
    "end;\n";

// The overflow must surface as a ScriptError with this message, this class name and the given
// script line.
void ExpectStackOverflow(Interpreter& in, int line) {
    try {
        in.Call("Forever", {0});
        FAIL() << "endless recursion ended";
    } catch (const ScriptError& e) {
        EXPECT_EQ("Stack overflow", e.message());
        EXPECT_EQ("EStackOverflow", e.className());
        EXPECT_EQ(line, e.line());
    }
}

// Native stack one level of Down takes, measured: a sanitizer's build takes several times more.
std::size_t BytesPerScriptCall() {
    // Here records its own frame address when called at depth 0 and at depth 100. The address
    // difference divided by 100 is the native bytes per script call: 80000 bytes apart gives 800.
    // If two samples were not taken, or the deeper one is not lower, the result is 0.
    Interpreter in;
    std::vector<std::uintptr_t> at;
    in.RegisterFunction("Here", [&at](CallArgs&) {
        at.push_back(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
        return ScriptValue(0);
    });
    in.Load("function Probe(n: Integer): Integer;\nbegin\n"
            "  if n = 0 then Result := Here() else Result := Probe(n - 1) + 1;\nend;",
            "probe");
    const int levels = 100;  // shallow enough to stay on the thread's own stack
    in.Call("Probe", {0});
    in.Call("Probe", {levels});
    if (at.size() != 2 || at[1] >= at[0]) return 0;
    return (at[0] - at[1]) / levels;
}

TEST(ScriptDepth, RecursionGoesThousandsDeepAndEndlessRecursionIsAScriptError) {
    // 20 000 calls, or what three quarters of the script stack holds where calls are bigger
    const std::size_t perCall = BytesPerScriptCall();
    ASSERT_GT(perCall, 0u);
    // The depth is 20000 capped by three quarters of the script stack over perCall. For example,
    // 4000000 bytes at 200 per call gives 3000000 / 200 = 15000. It must still reach 5000.
    const int deep = static_cast<int>(std::min<std::size_t>(20000, jw::script::ScriptStackSize() / 4 * 3 / perCall));
    ASSERT_GE(deep, 5000) << perCall << " bytes of stack per script call";
    Interpreter in;
    in.Load(kDown, "down");
    for (int n : {5000, deep}) EXPECT_EQ(n, in.Call("Down", {n}).toInt()) << n;
    // Repeated overflows, one of them caught inside the script as EStackOverflow, must each leave
    // Down(5000) working afterwards.
    ExpectStackOverflow(in, 7);
    // the interpreter and its stack are whole afterwards, again and again
    EXPECT_EQ(5000, in.Call("Down", {5000}).toInt());
    ExpectStackOverflow(in, 7);
    EXPECT_EQ("EStackOverflow: Stack overflow", in.Call("Caught").toStr());
    EXPECT_EQ(5000, in.Call("Down", {5000}).toInt());
    // a host's own bound still holds
    in.SetMaxCallDepth(50);
    EXPECT_EQ(40, in.Call("Down", {40}).toInt());
    EXPECT_THROW(in.Call("Down", {60}), ScriptError);
}

// Recursion through the host (a form event that calls back into the script) ends cleanly too.
TEST(ScriptDepth, RecursionThroughTheHostEndsCleanly) {
    Interpreter in;
    // Again re-enters the interpreter through the host with n + 1 every time, so Step(0) never
    // returns by itself. After the overflow, Step(-1) shows the interpreter still answers.
    in.RegisterFunction("Again", [&in](CallArgs& a) { return in.Call("Step", {a[0].toInt() + 1}); });
    in.Load("function Step(n: Integer): Integer;\nbegin\n  if n < 0 then Result := n else Result := Again(n);\nend;",
            "host");
    try {
        in.Call("Step", {0});
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ("Stack overflow", e.message());
        EXPECT_EQ("EStackOverflow", e.className());
    }
    EXPECT_EQ(-1, in.Call("Step", {-1}).toInt());
}

// Runs fn on a thread with a small stack of its own, as a host might.
void OnSmallThread(std::function<void()> fn) {
    // The thread gets a 256 KiB stack. fn is passed by address, which holds because pthread_join
    // waits before fn goes out of scope.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    auto body = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(0, pthread_create(&t, &attr, body, &fn));
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

// Deep recursion, an overflow and an 80000-term chain run on the small thread, so their results
// must not depend on the calling thread's stack size.
TEST(ScriptDepth, ASmallThreadStackIsEnough) {
    int down = 0;
    std::string overflow, chain;
    OnSmallThread([&] {
        Interpreter in;
        in.Load(kDown, "down");
        down = static_cast<int>(in.Call("Down", {5000}).toInt());
        try {
            in.Call("Forever", {0});
        } catch (const ScriptError& e) {
            overflow = e.message();
        }
        chain = Evaluate(ChainOf("1", "+", "1", 80000)).asText();
    });
    EXPECT_EQ(5000, down);
    EXPECT_EQ("Stack overflow", overflow);
    EXPECT_EQ("80000", chain);
}

// Absurd nesting of every kind: a load error or a result, never a crash.
TEST(ScriptDepth, AbsurdNestingOfEveryKindFailsCleanly) {
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        r.reserve(s.size() * static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    // Each case repeats its construct 100000 times. Load and run errors are swallowed, so a case
    // passes by finishing without a crash.
    const int n = 100000;
    struct Case {
        const char* what;
        std::string source;
    };
    const Case cases[] = {
        {"parentheses", "begin\n  x := " + repeat("(", n) + "1" + repeat(")", n) + ";\nend."},
        {"open parentheses", "begin\n  x := " + repeat("(", n) + "\nend."},
        {"unary minus", "begin\n  x := " + repeat("-", n) + "1;\nend."},
        {"not", "begin\n  x := " + repeat("not ", n) + "True;\nend."},
        {"calls in calls", "begin\n  x := " + repeat("Abs(", n) + "1" + repeat(")", n) + ";\nend."},
        {"indexes in indexes", "var a: array of Integer;\nbegin\n  x := " + repeat("a[", n) + "0" + repeat("]", n) + ";\nend."},
        {"sets in sets", "begin\n  x := " + repeat("[", n) + repeat("]", n) + ";\nend."},
        {"array types", "type T = " + repeat("array of ", n) + "Integer;\nbegin\nend."},
        {"record types", "type T = " + repeat("record a: ", n) + "Integer" + repeat("; end", n) + ";\nbegin\nend."},
        {"blocks", repeat("begin ", n) + repeat("end; ", n)},
        {"else-if", "begin\n" + repeat("if x = 1 then x := 2 else ", n) + "x := 3;\nend."},
        {"nested routines", repeat("procedure P; ", n) + repeat("begin end; ", n) + "begin\nend."},
        {"while in while", "begin\n" + repeat("while False do ", n) + "x := 1;\nend."},
        {"try in try", "begin\n" + repeat("try ", n) + repeat("finally end; ", n) + "end."},
        {"with in with", "begin\n" + repeat("with x do ", n) + "x := 1;\nend."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Interpreter in;
        in.SetAcceptUnknownUnits(true);
        // The host callbacks give every looked-up name the value 0 and accept every assignment.
        // That lets sources using x get as far as their nesting rather than fail on the name.
        in.SetGetValue([](std::string_view, CallArgs&, ScriptValue& r) { return r = 0, true; });
        in.SetSetValue([](std::string_view, const ScriptValue&) { return true; });
        try {
            in.Load(c.source, "nest");
            in.Run();
        } catch (const ScriptError&) {
        }
    }
}

}  // namespace

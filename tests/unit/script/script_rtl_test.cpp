// The runtime library where it meets the program: MessageDlg on the message hook, and the
// format globals a script sets, which hold for the script and never leak into the program.
#include <gtest/gtest.h>

#include "platform/core/format_settings.h"
#include "platform/core/messages.h"
#include "platform/script/interpreter.h"
#include "test_host.h"

namespace {

using jw::Interpreter;
using jw::MsgButtons;
using jw::MsgKind;
using jw::MsgResult;
using jw::ScriptValue;

// Runs a script with emit; its messages go to the capture the caller set up.
std::string RunWithCapture(const std::string& source, jw::MessageCapture&) {
    std::string out;
    Interpreter in;
    jw::test::InstallTestHost(in, &out, "");
    in.Load(source, "dlg");
    in.Run();
    return out;
}

TEST(ScriptMessageDlg, EveryButtonSetReachesTheHookAndAnswersItsModalResult) {
    using namespace jw;
    struct Case {
        const char* buttons;     // as the script writes the set
        MsgResult answer;        // what the user presses
        MsgButtons shown;        // the buttons the box gets
        const char* result;      // MessageDlg's value, as emit prints it
    };
    const Case cases[] = {
        {"[mbOK]", MsgResult::Ok, MsgBtnOk, "1"},
        {"mbOKCancel", MsgResult::Ok, MsgButtonsOkCancel, "1"},
        {"mbOKCancel", MsgResult::Cancel, MsgButtonsOkCancel, "2"},
        {"[mbOK, mbCancel]", MsgResult::Cancel, MsgButtonsOkCancel, "2"},
        {"mbYesNo", MsgResult::Yes, MsgButtonsYesNo, "6"},
        {"mbYesNo", MsgResult::No, MsgButtonsYesNo, "7"},
        {"mbYesNoCancel", MsgResult::Yes, MsgButtonsYesNoCancel, "6"},
        {"mbYesNoCancel", MsgResult::No, MsgButtonsYesNoCancel, "7"},
        {"mbYesNoCancel", MsgResult::Cancel, MsgButtonsYesNoCancel, "2"},
        {"mbAbortRetryIgnore", MsgResult::Abort, MsgButtonsAbortRetryIgnore, "3"},
        {"mbAbortRetryIgnore", MsgResult::Retry, MsgButtonsAbortRetryIgnore, "4"},
        {"mbAbortRetryIgnore", MsgResult::Ignore, MsgButtonsAbortRetryIgnore, "5"},
        {"mbAbortIgnore", MsgResult::Ignore, MsgBtnAbort | MsgBtnIgnore, "5"},
        {"[mbYes, mbNo, mbAll, mbNoToAll, mbYesToAll]", MsgResult::All,
         MsgBtnYes | MsgBtnNo | MsgBtnAll | MsgBtnNoToAll | MsgBtnYesToAll, "8"},
        {"[mbYes, mbNo, mbAll, mbNoToAll, mbYesToAll]", MsgResult::NoToAll,
         MsgBtnYes | MsgBtnNo | MsgBtnAll | MsgBtnNoToAll | MsgBtnYesToAll, "9"},
        {"mbYesAllNoAllCancel", MsgResult::YesToAll,
         MsgBtnYes | MsgBtnYesToAll | MsgBtnNo | MsgBtnNoToAll | MsgBtnCancel, "10"},
        {"[mbRetry, mbCancel]", MsgResult::Retry, MsgBtnRetry | MsgBtnCancel, "4"},
        // Help rides along in the request; the box does not show it
        {"[mbOK, mbHelp]", MsgResult::Ok, MsgBtnOk | MsgBtnHelp, "1"},
        // an empty set shows OK
        {"[]", MsgResult::Ok, MsgBtnOk, "1"},
        // an answer the box does not offer is its escape answer
        {"mbYesNo", MsgResult::Cancel, MsgButtonsYesNo, "7"},
        {"mbYesNoCancel", MsgResult::Ok, MsgButtonsYesNoCancel, "2"},
    };
    for (const Case& c : cases) {
        MessageCapture capture(MsgResult::None);
        capture.QueueAnswers({c.answer});
        std::string out = RunWithCapture(
            std::string("begin emit(MessageDlg('Save the row?', mtConfirmation, ") + c.buttons + ", 0)); end.", capture);
        SCOPED_TRACE(c.buttons);
        EXPECT_EQ(std::string(c.result) + "\n", out);
        ASSERT_EQ(1u, capture.messages().size());
        EXPECT_EQ("Save the row?", capture.messages()[0].text);
        EXPECT_EQ(c.shown, capture.messages()[0].buttons);
        EXPECT_EQ(MsgKind::Confirmation, capture.messages()[0].kind);
    }
}

TEST(ScriptMessageDlg, DialogTypesAndTheAnswerComparedWithMrConstants) {
    using namespace jw;
    MessageCapture capture(MsgResult::None);
    capture.QueueAnswers({MsgResult::No, MsgResult::Cancel});  // the questions' answers; OK boxes take none
    std::string out = RunWithCapture(
        "begin\n"
        "  MessageDlg('w', mtWarning, [mbOK], 0);\n"
        "  MessageDlg('e', mtError, [mbOK], 0);\n"
        "  MessageDlg('i', mtInformation, [mbOK], 0);\n"
        "  MessageDlg('c', mtConfirmation, [mbOK], 0);\n"
        "  MessageDlgPos('x', mtCustom, [mbOK], 0, 10, 10);\n"
        "  case MessageDlg('Print?', mtConfirmation, mbYesNoCancel, 0) of\n"
        "    mrYes: emit('yes');\n"
        "    mrNo: emit('no');\n"
        "    mrCancel: emit('cancel');\n"
        "  end;\n"
        "  if MessageDlg('Again?', mtConfirmation, mbYesNoCancel, 0) = mrCancel then emit('cancelled');\n"
        "  emit(mrNone, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrYes, mrNo, mrAll, mrNoToAll, mrYesToAll);\n"
        "end.",
        capture);
    EXPECT_EQ("no\ncancelled\n0 1 2 3 4 5 6 7 8 9 10\n", out);
    ASSERT_EQ(7u, capture.messages().size());
    const MsgKind kinds[] = {MsgKind::Warning, MsgKind::Error, MsgKind::Information, MsgKind::Confirmation,
                             MsgKind::Information};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(kinds[i], capture.messages()[static_cast<std::size_t>(i)].kind) << i;
}

class FormatGlobals : public ::testing::Test {
protected:
    void SetUp() override { jw::ResetFormatSettings(); }
    void TearDown() override { jw::ResetFormatSettings(); }
};

const char* kFormatUnit =
    "unit Formats;\n"
    "interface\n"
    "implementation\n"
    "procedure UseIso;\n"
    "begin\n"
    "  ShortDateFormat := 'yyyy-mm-dd';\n"
    "  DateSeparator := '-';\n"
    "  DecimalSeparator := ',';\n"
    "end;\n"
    "procedure UseIsoAndFail;\n"
    "begin\n"
    "  UseIso;\n"
    "  raise Exception.Create('stopped');\n"
    "end;\n"
    "function Show: string;\n"
    "begin\n"
    "  Result := DateToStr(EncodeDate(2021, 9, 5)) + ' ' + FloatToStr(1.5);\n"
    "end;\n"
    "function ShowThroughHost: string;\n"
    "begin\n"
    "  Result := hostshow + ' / ' + Show;\n"
    "end;\n"
    "function Parse(const s: string): string;\n"
    "begin\n"
    "  Result := FormatDateTime('d/m/yyyy', StrToDate(s));\n"
    "end;\n"
    "procedure main;\n"
    "begin\n"
    "end;\n"
    "end.";

TEST_F(FormatGlobals, WhatAScriptSetsHoldsForItsOwnCallsAndNeverLeaks) {
    Interpreter in;
    std::string out;
    jw::test::InstallTestHost(in, &out, "");
    in.Load(kFormatUnit, "Formats");
    EXPECT_EQ("5/9/2021 1.5", in.Call("Show").toStr());

    in.Call("UseIso");
    // the program's settings are its own again
    EXPECT_EQ("d/M/yyyy", jw::formatSettings().ShortDateFormat);
    EXPECT_EQ('.', jw::formatSettings().DecimalSeparator);
    EXPECT_EQ("5/9/2021", jw::DateToStr(jw::EncodeDate(2021, 9, 5)));
    // the script's stay the script's, for formatting and parsing
    EXPECT_EQ("2021-09-05 1,5", in.Call("Show").toStr());
    EXPECT_EQ("7-3-2020", in.Call("Parse", {ScriptValue("2020-03-07")}).toStr());
    EXPECT_EQ("d/M/yyyy", jw::formatSettings().ShortDateFormat);
}

TEST_F(FormatGlobals, RestoredAfterAFailedRunAndForANewScript) {
    Interpreter in;
    std::string out;
    jw::test::InstallTestHost(in, &out, "");
    in.Load(kFormatUnit, "Formats");
    EXPECT_THROW(in.Call("UseIsoAndFail"), jw::ScriptError);
    EXPECT_EQ("d/M/yyyy", jw::formatSettings().ShortDateFormat);
    EXPECT_EQ('/', jw::formatSettings().DateSeparator);
    EXPECT_EQ("2021-09-05 1,5", in.Call("Show").toStr());

    // another script loaded into the same interpreter starts from the program's settings
    in.Load(kFormatUnit, "Formats");
    EXPECT_EQ("5/9/2021 1.5", in.Call("Show").toStr());

    // a script that sets nothing follows the program's settings as they are when it runs
    jw::formatSettings().ShortDateFormat = "dd.MM.yyyy";
    jw::formatSettings().DateSeparator = '.';
    EXPECT_EQ("05.09.2021 1.5", in.Call("Show").toStr());
}

TEST_F(FormatGlobals, TheProgramSeesTheScriptsSettingsWhileTheScriptRuns) {
    Interpreter in;
    std::string out;
    jw::test::InstallTestHost(in, &out, "");
    std::string seen;
    in.RegisterFunction("hostshow", [&](jw::CallArgs&) {
        // what the program formats for the script, during the script, follows the script
        seen = jw::DateToStr(jw::EncodeDate(2021, 9, 5));
        // and an event that calls back into the script does not end the script's settings
        std::string inner = in.Call("Show").toStr();
        return ScriptValue(seen + " " + inner);
    });
    in.Load(kFormatUnit, "Formats");
    in.Call("UseIso");
    EXPECT_EQ("2021-09-05 2021-09-05 1,5 / 2021-09-05 1,5", in.Call("ShowThroughHost").toStr());
    EXPECT_EQ("2021-09-05", seen);
    EXPECT_EQ("d/M/yyyy", jw::formatSettings().ShortDateFormat);
}

// An event the host raises from inside a script's except block (a form's handler that runs
// while the script waits) does not end the block: "raise;" still re-raises its exception.
TEST(ScriptEntries, ACallBackIntoTheScriptKeepsTheRunningHandler) {
    Interpreter in;
    std::string out;
    jw::test::InstallTestHost(in, &out, "");
    in.RegisterFunction("hostevent", [&](jw::CallArgs&) { return in.Call("OnEvent"); });
    in.Load(
        "unit Events;\n"
        "interface\n"
        "implementation\n"
        "function OnEvent: Integer;\n"
        "begin\n"
        "  try\n"
        "    raise EConvertError.Create('inner');\n"
        "  except\n"
        "    Result := 1;\n"
        "  end;\n"
        "end;\n"
        "procedure main;\n"
        "begin\n"
        "  try\n"
        "    raise EAbort.Create('outer');\n"
        "  except\n"
        "    emit(hostevent);\n"
        "    raise;\n"
        "  end;\n"
        "end;\n"
        "end.",
        "Events");
    try {
        in.Run();
        FAIL() << "the re-raised exception must reach the caller";
    } catch (const jw::ScriptError& e) {
        EXPECT_EQ("EAbort", e.className());
        EXPECT_EQ("outer", e.message());
    }
    EXPECT_EQ("1\n", out);
}

}  // namespace

// The message hook's questions: which buttons a box offers, what Enter and Esc answer, and that a
// handler can only answer with a button the box has.
#include <gtest/gtest.h>

#include "platform/core/messages.h"

using namespace jw;

// The handler sees the box and answers; the answer ShowMessageDlg returns must be one of the box's
// buttons. An answer the box lacks, or None for a closed box, becomes the button the table lists,
// for example Yes on OK/Cancel gives Cancel. Boxes with only OK, or only Help, are not questions.
TEST(Messages, AnswersAreAlwaysButtonsOfTheBox) {
    struct Case {
        const char* what;
        MsgButtons buttons;
        MsgResult handlerAnswer;
        MsgResult want;
        bool question;       // what the handler sees
        MsgResult def;       // the default the handler sees
    };
    const Case cases[] = {
        {"ok", MsgButtonsOk, MsgResult::Ok, MsgResult::Ok, false, MsgResult::Ok},
        {"ok answered yes", MsgButtonsOk, MsgResult::Yes, MsgResult::Ok, false, MsgResult::Ok},
        {"ok/cancel ok", MsgButtonsOkCancel, MsgResult::Ok, MsgResult::Ok, true, MsgResult::Ok},
        {"ok/cancel cancel", MsgButtonsOkCancel, MsgResult::Cancel, MsgResult::Cancel, true, MsgResult::Ok},
        {"ok/cancel answered yes", MsgButtonsOkCancel, MsgResult::Yes, MsgResult::Cancel, true, MsgResult::Ok},
        {"ok/cancel closed", MsgButtonsOkCancel, MsgResult::None, MsgResult::Cancel, true, MsgResult::Ok},
        {"yes/no no", MsgButtonsYesNo, MsgResult::No, MsgResult::No, true, MsgResult::Yes},
        {"yes/no answered ok", MsgButtonsYesNo, MsgResult::Ok, MsgResult::No, true, MsgResult::Yes},
        {"yes/no/cancel yes", MsgButtonsYesNoCancel, MsgResult::Yes, MsgResult::Yes, true, MsgResult::Yes},
        {"yes/no/cancel no", MsgButtonsYesNoCancel, MsgResult::No, MsgResult::No, true, MsgResult::Yes},
        {"yes/no/cancel answered ok", MsgButtonsYesNoCancel, MsgResult::Ok, MsgResult::Cancel, true, MsgResult::Yes},
        {"abort/retry/ignore retry", MsgButtonsAbortRetryIgnore, MsgResult::Retry, MsgResult::Retry, true,
         MsgResult::Retry},
        {"abort/retry/ignore closed", MsgButtonsAbortRetryIgnore, MsgResult::None, MsgResult::Abort, true,
         MsgResult::Retry},
        {"retry/ignore closed", MsgBtnRetry | MsgBtnIgnore, MsgResult::None, MsgResult::Retry, true, MsgResult::Retry},
        {"yes/all all", MsgBtnYes | MsgBtnAll, MsgResult::All, MsgResult::All, true, MsgResult::Yes},
        {"help alone is ok", MsgBtnHelp, MsgResult::Ok, MsgResult::Ok, false, MsgResult::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageRequest seen;
        // SetMessageHandler returns the handler it replaces. Keeping it lets each case put it back
        // and leave the process as it found it.
        MessageHandler prev = SetMessageHandler([&](const MessageRequest& r) {
            seen = r;
            return c.handlerAnswer;
        });
        MsgResult got = ShowMessageDlg("text", MsgKind::Confirmation, c.buttons, "cap");
        SetMessageHandler(std::move(prev));
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(seen.question, c.question);
        EXPECT_EQ(seen.defaultAnswer, c.def);
        // A box with only Help is shown with OK instead.
        EXPECT_EQ(ButtonsOf(seen), c.buttons == MsgBtnHelp ? MsgBtnOk : c.buttons);
        EXPECT_EQ(seen.caption, "cap");
    }
}

// Escape answers the button the table lists; a box with Yes and YesToAll has none, so Esc answers
// None. Enter is the default answer, computed here because defaultAnswer is None.
TEST(Messages, EscapeAndDefaultFollowThePlatformsDialogs) {
    struct Case {
        MsgButtons buttons;
        MsgResult escape;
        MsgResult enter;
    };
    const Case cases[] = {
        {MsgButtonsOk, MsgResult::Ok, MsgResult::Ok},
        {MsgButtonsOkCancel, MsgResult::Cancel, MsgResult::Ok},
        {MsgButtonsYesNo, MsgResult::No, MsgResult::Yes},
        {MsgButtonsYesNoCancel, MsgResult::Cancel, MsgResult::Yes},
        {MsgButtonsAbortRetryIgnore, MsgResult::Abort, MsgResult::Retry},
        {MsgBtnYes | MsgBtnNoToAll, MsgResult::NoToAll, MsgResult::Yes},
        {MsgBtnIgnore, MsgResult::Ignore, MsgResult::Ignore},
        {MsgBtnYes | MsgBtnYesToAll, MsgResult::None, MsgResult::Yes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons);
        EXPECT_EQ(EscapeAnswerOf(c.buttons), c.escape);
        MessageRequest r;
        r.buttons = c.buttons;
        r.defaultAnswer = MsgResult::None;
        EXPECT_EQ(DefaultAnswerOf(r), c.enter);
    }
    // A default the box offers is kept; one it does not offer is replaced.
    MessageRequest r;
    r.buttons = MsgButtonsYesNoCancel;
    r.defaultAnswer = MsgResult::Cancel;
    EXPECT_EQ(DefaultAnswerOf(r), MsgResult::Cancel);
    r.defaultAnswer = MsgResult::Ok;
    EXPECT_EQ(DefaultAnswerOf(r), MsgResult::Yes);

    // Each answer maps to a fixed modal-result number, None as 0 and YesToAll as 10.
    const std::pair<MsgResult, int> codes[] = {
        {MsgResult::None, 0}, {MsgResult::Ok, 1}, {MsgResult::Cancel, 2}, {MsgResult::Abort, 3},
        {MsgResult::Retry, 4}, {MsgResult::Ignore, 5}, {MsgResult::Yes, 6}, {MsgResult::No, 7},
        {MsgResult::All, 8}, {MsgResult::NoToAll, 9}, {MsgResult::YesToAll, 10}};
    for (auto [answer, code] : codes) EXPECT_EQ(ModalResultOf(answer), code);
}

// With no handler installed, nothing is shown and each call returns its default. AskYesNo defaults
// to No, AskOkCancel to OK, AskYesNoCancel to Yes, and an abort/retry/ignore box to Retry. The
// third argument replaces the default.
TEST(Messages, WithoutHandlerTheDefaultAnswers) {
    EXPECT_FALSE(AskYesNo("q?"));
    EXPECT_TRUE(AskYesNo("q?", "", true));
    EXPECT_TRUE(AskOkCancel("q?"));
    EXPECT_FALSE(AskOkCancel("q?", "", false));
    EXPECT_EQ(AskYesNoCancel("q?"), MsgResult::Yes);
    EXPECT_EQ(AskYesNoCancel("q?", "", MsgResult::Cancel), MsgResult::Cancel);
    EXPECT_EQ(ShowMessageDlg("m", MsgKind::Warning, MsgButtonsAbortRetryIgnore), MsgResult::Retry);
}

// Unattended runs print their messages; each of the platform's "\r" line breaks starts a line.
TEST(Messages, WithoutHandlerTheTextGoesToStderrLineByLine) {
    testing::internal::CaptureStderr();
    ShowMessage("Connect Error db !!!\rAccess denied\r\nserver 127.0.0.1, port 3306");
    // "\r" and "\r\n" each become one "\n", and a final newline ends the text.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Connect Error db !!!\nAccess denied\nserver 127.0.0.1, port 3306\n");
}

TEST(Messages, CaptureAnswersInTurn) {
    // Records every message. Queued answers are handed out one per question in order; once the
    // queue is empty, No is the answer.
    MessageCapture capture(MsgResult::No);
    capture.QueueAnswers({MsgResult::Ok, MsgResult::Cancel, MsgResult::Yes});
    ShowMessage("plain");                                   // not a question: takes no queued answer
    EXPECT_TRUE(AskOkCancel("first"));
    EXPECT_FALSE(AskOkCancel("second"));
    EXPECT_EQ(AskYesNoCancel("third"), MsgResult::Yes);
    EXPECT_EQ(AskYesNoCancel("fourth"), MsgResult::No);      // the queue is used up
    // The fallback No is not a button of an OK/Cancel box, so it becomes Cancel.
    EXPECT_FALSE(AskOkCancel("fifth"));                      // No is not offered: Cancel
    // The capture's answer wins over the default passed to AskYesNo.
    EXPECT_FALSE(AskYesNo("sixth", "", true));
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"plain", "first", "second", "third", "fourth", "fifth",
                                                          "sixth"}));
    EXPECT_EQ(capture.messages()[1].buttons, MsgButtonsOkCancel);
    EXPECT_EQ(capture.messages()[3].buttons, MsgButtonsYesNoCancel);
    EXPECT_TRUE(capture.messages()[6].question);
    EXPECT_EQ(capture.messages()[6].buttons, 0u);
}

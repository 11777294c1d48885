/*
 * Routes every message box through one process-wide handler, held in a function-local static so
 * that it exists at the first call. ShowMessageBox fills in a request's question flag and default
 * from its buttons, dispatches it, and forces the handler's answer onto a button the box shows,
 * using the escape answer first and then the default. The Ask and Show helpers only build requests
 * for ShowMessageBox. MessageCapture installs its own handler when constructed and puts the
 * previous one back when destroyed, so nested captures must end in the reverse order of their
 * start.
 */
#include "messages.h"

#include <iostream>

namespace jw {
namespace {
MessageHandler& Handler() {
    static MessageHandler h;
    return h;
}

// With explicit buttons, a box is a question when it offers any button besides OK: OK|Cancel is a
// question, OK alone is not. Without buttons, the request's own flag decides.
bool IsQuestion(const MessageRequest& r) { return r.buttons ? (ButtonsOf(r) & ~MsgBtnOk) != 0 : r.question; }
}  // namespace

MessageHandler SetMessageHandler(MessageHandler handler) {
    MessageHandler prev = std::move(Handler());
    Handler() = std::move(handler);
    return prev;
}

MsgButtons ButtonsOf(const MessageRequest& r) {
    // Help is never an answer, so it is dropped. Help alone leaves 0 here, and the box falls back
    // to Yes/No or OK as if no buttons were set.
    MsgButtons b = r.buttons & ~MsgBtnHelp;
    if (b) return b;
    return r.question ? MsgButtonsYesNo : MsgBtnOk;
}

MsgButtons ButtonOf(MsgResult answer) {
    switch (answer) {
    case MsgResult::Yes: return MsgBtnYes;
    case MsgResult::No: return MsgBtnNo;
    case MsgResult::Ok: return MsgBtnOk;
    case MsgResult::Cancel: return MsgBtnCancel;
    case MsgResult::Abort: return MsgBtnAbort;
    case MsgResult::Retry: return MsgBtnRetry;
    case MsgResult::Ignore: return MsgBtnIgnore;
    case MsgResult::All: return MsgBtnAll;
    case MsgResult::NoToAll: return MsgBtnNoToAll;
    case MsgResult::YesToAll: return MsgBtnYesToAll;
    case MsgResult::None: break;
    }
    return 0;
}

MsgResult DefaultAnswerOf(const MessageRequest& r) {
    MsgButtons b = ButtonsOf(r);
    // The default is kept only when it is one of the buttons; None maps to 0 and is never kept.
    // For Abort|Retry|Ignore with default Ok, the loop below picks Retry.
    if (ButtonOf(r.defaultAnswer) & b) return r.defaultAnswer;
    for (MsgResult a : {MsgResult::Ok, MsgResult::Yes, MsgResult::Retry, MsgResult::No, MsgResult::Cancel,
                        MsgResult::Abort, MsgResult::Ignore, MsgResult::All, MsgResult::NoToAll, MsgResult::YesToAll})
        if (ButtonOf(a) & b) return a;
    // Reached only when the buttons hold no bit of the ten answer buttons, i.e. only bits above
    // Help.
    return MsgResult::Ok;
}

MsgResult EscapeAnswerOf(MsgButtons b) {
    if (b & MsgBtnCancel) return MsgResult::Cancel;
    if (b & MsgBtnNo) return MsgResult::No;
    if (b & MsgBtnOk) return MsgResult::Ok;
    if (b & MsgBtnAbort) return MsgResult::Abort;
    if (b & MsgBtnNoToAll) return MsgResult::NoToAll;
    // A box of one button closes with it.
    if (b && !(b & (b - 1))) {
        for (MsgResult a : {MsgResult::Yes, MsgResult::Retry, MsgResult::Ignore, MsgResult::All, MsgResult::YesToAll})
            if (ButtonOf(a) == b) return a;
    }
    return MsgResult::None;
}

int ModalResultOf(MsgResult answer) {
    switch (answer) {
    case MsgResult::None: return 0;
    case MsgResult::Ok: return 1;
    case MsgResult::Cancel: return 2;
    case MsgResult::Abort: return 3;
    case MsgResult::Retry: return 4;
    case MsgResult::Ignore: return 5;
    case MsgResult::Yes: return 6;
    case MsgResult::No: return 7;
    case MsgResult::All: return 8;
    case MsgResult::NoToAll: return 9;
    case MsgResult::YesToAll: return 10;
    }
    return 0;
}

namespace {
// The installed handler answers; with none the text goes to stderr and the fallback answers.
MsgResult Dispatch(const MessageRequest& r, MsgResult fallback) {
    // A handler's answer is returned unchecked here; ShowMessageBox restricts it to the box's
    // buttons.
    if (Handler()) return Handler()(r);
    // The platform's "\r" line breaks as lines: a bare carriage return would make a terminal
    // write each line over the one before.
    std::string text;
    // A "\r\n" pair keeps only its '\n', and a lone '\r' becomes '\n': "a\rb\r\nc" prints as
    // "a\nb\nc".
    for (std::size_t i = 0; i < r.text.size(); ++i) {
        if (r.text[i] != '\r') text += r.text[i];
        else if (i + 1 >= r.text.size() || r.text[i + 1] != '\n') text += '\n';
    }
    std::cerr << text << std::endl;
    return fallback;
}
}  // namespace

MsgResult ShowMessageBox(const MessageRequest& request) {
    // The two classic boxes keep their answers as they always were.
    if (!request.buttons) return Dispatch(request, request.question ? request.defaultAnswer : MsgResult::Ok);
    // Works on a copy, so the handler sees the derived question flag and default rather than the
    // caller's values.
    MessageRequest r = request;
    r.question = IsQuestion(r);
    r.defaultAnswer = DefaultAnswerOf(r);
    MsgResult a = Dispatch(r, r.defaultAnswer);
    // For a Yes/No/Cancel box whose handler answers Ok, Ok is no button, so the result is the
    // escape answer Cancel. A box without an escape answer, such as Yes|Retry, takes its default.
    if (ButtonOf(a) & ButtonsOf(r)) return a;
    MsgResult esc = EscapeAnswerOf(ButtonsOf(r));
    return esc != MsgResult::None ? esc : r.defaultAnswer;
}

// An Information box with OK only; the answer is ignored.
void ShowMessage(const std::string& text) { ShowMessageBox({text, "", MsgKind::Information, false, MsgResult::Ok}); }

void ShowError(const std::string& text) { ShowMessageBox({text, "", MsgKind::Error, false, MsgResult::Ok}); }

bool AskYesNo(const std::string& text, const std::string& caption, bool defaultYes) {
    return ShowMessageBox({text, caption, MsgKind::Confirmation, true, defaultYes ? MsgResult::Yes : MsgResult::No}) ==
           MsgResult::Yes;
}

bool AskOkCancel(const std::string& text, const std::string& caption, bool defaultOk) {
    return ShowMessageBox({text, caption, MsgKind::Confirmation, true, defaultOk ? MsgResult::Ok : MsgResult::Cancel,
                           MsgButtonsOkCancel}) == MsgResult::Ok;
}

MsgResult AskYesNoCancel(const std::string& text, const std::string& caption, MsgResult defaultAnswer) {
    return ShowMessageBox({text, caption, MsgKind::Confirmation, true, defaultAnswer, MsgButtonsYesNoCancel});
}

MsgResult ShowMessageDlg(const std::string& text, MsgKind kind, MsgButtons buttons, const std::string& caption) {
    // An empty set (or Help alone) shows OK, as the platform's dialogs did.
    if (!(buttons & ~MsgBtnHelp)) buttons = MsgBtnOk;
    return ShowMessageBox({text, caption, kind, false, MsgResult::None, buttons});
}

MessageCapture::MessageCapture(MsgResult answer) : answer_(answer) {
    // The handler holds this pointer, so the object must stay at its address while installed.
    // Non-questions take their normalized default when they carry buttons and OK otherwise.
    // Questions use queued answers first, then answer_.
    previous_ = SetMessageHandler([this](const MessageRequest& r) {
        messages_.push_back(r);
        if (!r.question) return r.buttons ? r.defaultAnswer : MsgResult::Ok;
        if (queued_.empty()) return answer_;
        MsgResult a = queued_.front();
        queued_.erase(queued_.begin());
        return a;
    });
}

MessageCapture::~MessageCapture() { SetMessageHandler(std::move(previous_)); }

void MessageCapture::QueueAnswers(std::vector<MsgResult> answers) {
    queued_.insert(queued_.end(), answers.begin(), answers.end());
}

std::vector<std::string> MessageCapture::texts() const {
    std::vector<std::string> t;
    for (auto& m : messages_) t.push_back(m.text);
    return t;
}

}  // namespace jw

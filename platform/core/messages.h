#pragma once
// Message boxes as the data path sees them: a routine that must show a message calls these,
// and the program's UI installs the handler that puts up a real window. Without a handler
// (tests, tools) messages go to stderr and questions answer the given default.
#include <functional>
#include <string>
#include <vector>

namespace jw {

enum class MsgKind { Information, Warning, Error, Confirmation };
enum class MsgResult { None, Ok, Cancel, Yes, No, Abort, Retry, Ignore, All, NoToAll, YesToAll };

// The buttons of a box as a set of bits. Bit n is the button of ordinal n in the script
// language's button set (mbYes = 0 ... mbHelp = 10), so a script's set converts bit for bit.
using MsgButtons = unsigned;
inline constexpr MsgButtons MsgBtnYes = 1u << 0, MsgBtnNo = 1u << 1, MsgBtnOk = 1u << 2,
                            MsgBtnCancel = 1u << 3, MsgBtnAbort = 1u << 4, MsgBtnRetry = 1u << 5,
                            MsgBtnIgnore = 1u << 6, MsgBtnAll = 1u << 7, MsgBtnNoToAll = 1u << 8,
                            MsgBtnYesToAll = 1u << 9, MsgBtnHelp = 1u << 10;
inline constexpr MsgButtons MsgButtonsOk = MsgBtnOk, MsgButtonsOkCancel = MsgBtnOk | MsgBtnCancel,
                            MsgButtonsYesNo = MsgBtnYes | MsgBtnNo,
                            MsgButtonsYesNoCancel = MsgBtnYes | MsgBtnNo | MsgBtnCancel,
                            MsgButtonsAbortRetryIgnore = MsgBtnAbort | MsgBtnRetry | MsgBtnIgnore;

struct MessageRequest {
    std::string text;
    std::string caption;           // "" = the application's title
    MsgKind kind = MsgKind::Information;
    bool question = false;         // Yes/No buttons instead of OK (when `buttons` is 0)
    MsgResult defaultAnswer = MsgResult::Ok;
    MsgButtons buttons = 0;        // 0: by `question`; else these buttons (Help is not shown)
};

using MessageHandler = std::function<MsgResult(const MessageRequest&)>;

// Returns the previous handler.
MessageHandler SetMessageHandler(MessageHandler handler);

void ShowMessage(const std::string& text);
void ShowError(const std::string& text);
// Yes/No question; true for Yes.
bool AskYesNo(const std::string& text, const std::string& caption = "", bool defaultYes = false);
// OK/Cancel question; true for OK. Closing the box is Cancel.
bool AskOkCancel(const std::string& text, const std::string& caption = "", bool defaultOk = true);
// Yes/No/Cancel question: Yes, No or Cancel (also when the box is closed).
MsgResult AskYesNoCancel(const std::string& text, const std::string& caption = "",
                         MsgResult defaultAnswer = MsgResult::Yes);
// A box with any set of buttons; the answer is always one of them.
MsgResult ShowMessageDlg(const std::string& text, MsgKind kind, MsgButtons buttons, const std::string& caption = "");
// The answer is always one of the request's buttons: a handler's answer outside them counts as
// the box's escape answer (or its default when it has none).
MsgResult ShowMessageBox(const MessageRequest& request);

// The buttons a request shows: `buttons` without Help, else Yes/No for a question, else OK.
MsgButtons ButtonsOf(const MessageRequest& request);
MsgButtons ButtonOf(MsgResult answer);   // 0 for None
// Enter's answer: the request's default when it is one of the buttons, else OK, Yes, Retry,
// then the first button, as the platform's dialogs chose.
MsgResult DefaultAnswerOf(const MessageRequest& request);
// Escape's (and the close button's) answer: Cancel, else No, else OK, else Abort, else No to All,
// else the only button; None otherwise (the box cannot be closed without a choice).
MsgResult EscapeAnswerOf(MsgButtons buttons);
// The platform's modal result number of an answer (mrOk = 1, mrCancel = 2, mrAbort = 3,
// mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10).
int ModalResultOf(MsgResult answer);

// For tests: collects every message shown while alive and answers questions with `answer`
// (ShowMessageBox turns an answer the box does not offer into its escape answer).
class MessageCapture {
public:
    explicit MessageCapture(MsgResult answer = MsgResult::Yes);
    ~MessageCapture();
    // The next questions take these answers in order; after them `answer` again.
    void QueueAnswers(std::vector<MsgResult> answers);
    const std::vector<MessageRequest>& messages() const { return messages_; }
    std::vector<std::string> texts() const;
    void clear() { messages_.clear(); }
private:
    std::vector<MessageRequest> messages_;
    std::vector<MsgResult> queued_;
    MsgResult answer_;
    MessageHandler previous_;
};

}  // namespace jw

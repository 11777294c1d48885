#pragma once
// Message boxes as the data path sees them: a routine that must show a message calls these,
// and the program's UI installs the handler that puts up a real window. Without a handler
// (tests, tools) messages go to stderr and questions answer the given default.
#include <functional>
#include <string>
#include <vector>

namespace jw {

enum class MsgKind { Information, Warning, Error, Confirmation };
enum class MsgResult { None, Ok, Cancel, Yes, No };

struct MessageRequest {
    std::string text;
    std::string caption;           // "" = the application's title
    MsgKind kind = MsgKind::Information;
    bool question = false;         // Yes/No buttons instead of OK
    MsgResult defaultAnswer = MsgResult::Ok;
};

using MessageHandler = std::function<MsgResult(const MessageRequest&)>;

// Returns the previous handler.
MessageHandler SetMessageHandler(MessageHandler handler);

void ShowMessage(const std::string& text);
void ShowError(const std::string& text);
// Yes/No question; true for Yes.
bool AskYesNo(const std::string& text, const std::string& caption = "", bool defaultYes = false);
MsgResult ShowMessageBox(const MessageRequest& request);

// For tests: collects every message shown while alive and answers questions with `answer`.
class MessageCapture {
public:
    explicit MessageCapture(MsgResult answer = MsgResult::Yes);
    ~MessageCapture();
    const std::vector<MessageRequest>& messages() const { return messages_; }
    std::vector<std::string> texts() const;
    void clear() { messages_.clear(); }
private:
    std::vector<MessageRequest> messages_;
    MsgResult answer_;
    MessageHandler previous_;
};

}  // namespace jw

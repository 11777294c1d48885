#include "messages.h"

#include <iostream>

namespace jw {
namespace {
MessageHandler& Handler() {
    static MessageHandler h;
    return h;
}
}  // namespace

MessageHandler SetMessageHandler(MessageHandler handler) {
    MessageHandler prev = std::move(Handler());
    Handler() = std::move(handler);
    return prev;
}

MsgResult ShowMessageBox(const MessageRequest& request) {
    if (Handler()) return Handler()(request);
    std::cerr << request.text << std::endl;
    return request.question ? request.defaultAnswer : MsgResult::Ok;
}

void ShowMessage(const std::string& text) { ShowMessageBox({text, "", MsgKind::Information, false, MsgResult::Ok}); }

void ShowError(const std::string& text) { ShowMessageBox({text, "", MsgKind::Error, false, MsgResult::Ok}); }

bool AskYesNo(const std::string& text, const std::string& caption, bool defaultYes) {
    return ShowMessageBox({text, caption, MsgKind::Confirmation, true, defaultYes ? MsgResult::Yes : MsgResult::No}) ==
           MsgResult::Yes;
}

MessageCapture::MessageCapture(MsgResult answer) : answer_(answer) {
    previous_ = SetMessageHandler([this](const MessageRequest& r) {
        messages_.push_back(r);
        return r.question ? answer_ : MsgResult::Ok;
    });
}

MessageCapture::~MessageCapture() { SetMessageHandler(std::move(previous_)); }

std::vector<std::string> MessageCapture::texts() const {
    std::vector<std::string> t;
    for (auto& m : messages_) t.push_back(m.text);
    return t;
}

}  // namespace jw

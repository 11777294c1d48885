/*
 * Shows a message request as a QMessageBox with a caption, text whose line breaks are normalised,
 * an icon per kind and the wanted buttons in a fixed order, then maps the clicked button back to
 * its answer. InstallMessageBoxHandler routes the platform's messages here, and a hook set
 * beforehand sees each box just before it runs.
 */
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "platform/core/messages.h"
#include "platform/ui/placement.h"

namespace jw {
namespace {

// One hook for the whole program; empty until SetMessageBoxShownHook stores one.
MessageBoxHook& ShownHook() {
    static MessageBoxHook h;
    return h;
}

struct ButtonMap {
    MsgResult answer;
    QMessageBox::StandardButton standard;   // NoButton: a button of our own
    const char* text;
};

// In the order the platform's dialogs placed them.
const ButtonMap kButtons[] = {
    {MsgResult::Yes, QMessageBox::Yes, nullptr},
    {MsgResult::No, QMessageBox::No, nullptr},
    {MsgResult::Ok, QMessageBox::Ok, nullptr},
    {MsgResult::Cancel, QMessageBox::Cancel, nullptr},
    {MsgResult::Abort, QMessageBox::Abort, nullptr},
    {MsgResult::Retry, QMessageBox::Retry, nullptr},
    {MsgResult::Ignore, QMessageBox::Ignore, nullptr},
    {MsgResult::All, QMessageBox::NoButton, "All"},
    {MsgResult::NoToAll, QMessageBox::NoToAll, nullptr},
    {MsgResult::YesToAll, QMessageBox::YesToAll, nullptr},
};

MsgResult RunBox(const MessageRequest& r) {
    QMessageBox box;
    // An empty caption falls back to the application name.
    QString title = r.caption.empty() ? QApplication::applicationName() : QString::fromStdString(r.caption);
    box.setWindowTitle(title);
    box.setText(QString::fromStdString(MessageDisplayText(r.text)));
    switch (r.kind) {
    case MsgKind::Information: box.setIcon(QMessageBox::Information); break;
    case MsgKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgKind::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgKind::Confirmation: box.setIcon(QMessageBox::Question); break;
    }
    // Above the window it speaks for, which may stay on top.
    AttachToOwner(&box);

    MsgButtons wanted = ButtonsOf(r);
    MsgResult def = DefaultAnswerOf(r);
    MsgResult esc = EscapeAnswerOf(wanted);
    std::vector<std::pair<QAbstractButton*, MsgResult>> made;
    for (const ButtonMap& m : kButtons) {
        // A row of the table adds a button only when its answer's bit is among the wanted buttons.
        if (!(ButtonOf(m.answer) & wanted)) continue;
        // All has no standard Qt button, so it is added by text with the accept role.
        QPushButton* b = m.standard != QMessageBox::NoButton ? box.addButton(m.standard)
                                                             : box.addButton(QString::fromLatin1(m.text),
                                                                             QMessageBox::AcceptRole);
        made.emplace_back(b, m.answer);
        if (m.answer == def) box.setDefaultButton(b);
        if (m.answer == esc) box.setEscapeButton(b);
    }
    // Without an escape answer Esc and the close button do nothing.
    if (ShownHook()) ShownHook()(box);
    // The hook, called just above, sees the box with all its buttons in place before it runs
    // modally.
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (auto& [b, answer] : made)
        if (b == clicked) return answer;
    // A close that picked none of the added buttons yields the escape answer, or the default one
    // when there is no escape answer.
    return esc != MsgResult::None ? esc : def;
}

}  // namespace

std::string MessageDisplayText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // CR and CR LF both become LF: "a\r\nb" and "a\rb" each give "a\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

MessageBoxHook SetMessageBoxShownHook(MessageBoxHook hook) {
    // Returns the hook it replaces so a caller can put it back.
    MessageBoxHook prev = std::move(ShownHook());
    ShownHook() = std::move(hook);
    return prev;
}

void InstallMessageBoxHandler() { SetMessageHandler(RunBox); }

}  // namespace jw

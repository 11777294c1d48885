#include "platform/ui/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "platform/core/messages.h"

namespace jw {

std::string MessageDisplayText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void InstallMessageBoxHandler() {
    SetMessageHandler([](const MessageRequest& r) -> MsgResult {
        QMessageBox box(QApplication::activeWindow());
        QString title = r.caption.empty() ? QApplication::applicationName() : QString::fromStdString(r.caption);
        box.setWindowTitle(title);
        box.setText(QString::fromStdString(MessageDisplayText(r.text)));
        switch (r.kind) {
        case MsgKind::Information: box.setIcon(QMessageBox::Information); break;
        case MsgKind::Warning: box.setIcon(QMessageBox::Warning); break;
        case MsgKind::Error: box.setIcon(QMessageBox::Critical); break;
        case MsgKind::Confirmation: box.setIcon(QMessageBox::Question); break;
        }
        // Our windows may stay on top; the message must not hide behind them.
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (r.question) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(r.defaultAnswer == MsgResult::Yes ? QMessageBox::Yes : QMessageBox::No);
            return box.exec() == QMessageBox::Yes ? MsgResult::Yes : MsgResult::No;
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return MsgResult::Ok;
    });
}

}  // namespace jw

// The Qt message box behind the message hook: the buttons it shows and the answer of each way of
// leaving it (a button, Enter, Esc, the close button).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/core/messages.h"
#include "platform/ui/message_box.h"

using namespace jw;

namespace {

// The ways the driver can leave a box. CloseThenClick tries the close button first and clicks
// `click` only if the box is still shown afterwards.
enum class Leave { Click, Enter, Escape, CloseThenClick };

// This records what the hook saw of the box. Button texts have their '&' mnemonic markers removed,
// and run stays false when no box was shown at all.
struct Seen {
    QStringList buttons;
    QString title, text;
    bool run = false;
};

// Installs the Qt handler and leaves every box the given way once it runs.
struct BoxDriver {
    Seen seen;
    // The hook and handler found at construction are kept here so that the destructor can put them
    // back.
    MessageBoxHook prevHook;
    MessageHandler prevHandler;
    BoxDriver(Leave how, QMessageBox::StandardButton click) {
        // The old handler is taken out before InstallMessageBoxHandler runs, so every message in
        // this scope goes to the Qt box.
        prevHandler = SetMessageHandler(nullptr);
        InstallMessageBoxHandler();
        // The lambda captures this, so the driver must outlive every box shown while it is
        // installed. Each test keeps it on the stack around a single call.
        prevHook = SetMessageBoxShownHook([this, how, click](QMessageBox& box) {
            seen.run = true;
            seen.title = box.windowTitle();
            seen.text = box.text();
            for (QAbstractButton* b : box.buttons()) seen.buttons << b->text().remove('&');
            QMessageBox* p = &box;
            // The answer is queued with a zero-delay timer and the box as its context. It
            // therefore runs from the box's own event loop once the box is executing, and Qt drops
            // it if the box is destroyed first.
            QTimer::singleShot(0, p, [p, how, click] {
                switch (how) {
                case Leave::Click: QTest::mouseClick(p->button(click), Qt::LeftButton); break;
                case Leave::Enter: QTest::keyClick(p, Qt::Key_Return); break;
                case Leave::Escape: QTest::keyClick(p, Qt::Key_Escape); break;
                case Leave::CloseThenClick:
                    // In "yes/no/cancel: closed" the close answers Cancel, so the queued Yes click
                    // is never reached.
                    p->close();
                    // A box without an escape stays open: the user must choose.
                    QTimer::singleShot(0, p, [p, click] {
                        if (p->isVisible()) QTest::mouseClick(p->button(click), Qt::LeftButton);
                    });
                    break;
                }
            });
        });
    }
    // The hook and handler are restored in reverse order of setting.
    ~BoxDriver() {
        SetMessageBoxShownHook(std::move(prevHook));
        SetMessageHandler(std::move(prevHandler));
    }
};

}  // namespace

TEST(MessageBox, EachWayOutGivesItsAnswer) {
    struct Case {
        const char* what;
        MsgButtons buttons;
        Leave how;
        QMessageBox::StandardButton click;
        MsgResult want;
        int buttonCount;
    };
    // Each case shows the same "line1\rline2" text, and the \r is expected back as \n. With
    // MsgBtnOk | MsgBtnHelp only one button appears, and with retry/ignore the close leaves the
    // box open, so the Ignore click decides.
    const Case cases[] = {
        {"ok/cancel: ok", MsgButtonsOkCancel, Leave::Click, QMessageBox::Ok, MsgResult::Ok, 2},
        {"ok/cancel: cancel", MsgButtonsOkCancel, Leave::Click, QMessageBox::Cancel, MsgResult::Cancel, 2},
        {"ok/cancel: enter", MsgButtonsOkCancel, Leave::Enter, QMessageBox::NoButton, MsgResult::Ok, 2},
        {"ok/cancel: esc", MsgButtonsOkCancel, Leave::Escape, QMessageBox::NoButton, MsgResult::Cancel, 2},
        {"yes/no/cancel: no", MsgButtonsYesNoCancel, Leave::Click, QMessageBox::No, MsgResult::No, 3},
        {"yes/no/cancel: enter", MsgButtonsYesNoCancel, Leave::Enter, QMessageBox::NoButton, MsgResult::Yes, 3},
        {"yes/no/cancel: esc", MsgButtonsYesNoCancel, Leave::Escape, QMessageBox::NoButton, MsgResult::Cancel, 3},
        {"yes/no/cancel: closed", MsgButtonsYesNoCancel, Leave::CloseThenClick, QMessageBox::Yes,
         MsgResult::Cancel, 3},
        {"yes/no: esc", MsgButtonsYesNo, Leave::Escape, QMessageBox::NoButton, MsgResult::No, 2},
        {"abort/retry/ignore: ignore", MsgButtonsAbortRetryIgnore, Leave::Click, QMessageBox::Ignore,
         MsgResult::Ignore, 3},
        {"abort/retry/ignore: esc", MsgButtonsAbortRetryIgnore, Leave::Escape, QMessageBox::NoButton,
         MsgResult::Abort, 3},
        {"retry/ignore: close does nothing", MsgBtnRetry | MsgBtnIgnore, Leave::CloseThenClick, QMessageBox::Ignore,
         MsgResult::Ignore, 2},
        {"help is not shown", MsgBtnOk | MsgBtnHelp, Leave::Enter, QMessageBox::NoButton, MsgResult::Ok, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh driver per case gives each box its own hook, and the previous state is restored
        // before the next case.
        BoxDriver d(c.how, c.click);
        EXPECT_EQ(ShowMessageDlg("line1\rline2", MsgKind::Confirmation, c.buttons), c.want);
        // A failed ASSERT returns from the whole test, so the remaining cases do not run.
        ASSERT_TRUE(d.seen.run);
        EXPECT_EQ(d.seen.buttons.size(), c.buttonCount) << d.seen.buttons.join(",").toStdString();
        EXPECT_EQ(d.seen.title, QApplication::applicationName());
        EXPECT_EQ(d.seen.text, "line1\nline2");
    }
}

// Enter gives true from AskYesNo only when its third argument is true. The call without it expects
// false on Enter.
TEST(MessageBox, TheClassicBoxesKeepTheirAnswers) {
    {
        BoxDriver d(Leave::Escape, QMessageBox::NoButton);
        EXPECT_FALSE(AskYesNo("q?", "Caption", true));
        EXPECT_EQ(d.seen.buttons.size(), 2);
        EXPECT_EQ(d.seen.title, "Caption");
    }
    {
        BoxDriver d(Leave::Enter, QMessageBox::NoButton);
        // The caption is empty here, so no title is checked.
        EXPECT_TRUE(AskYesNo("q?", "", true));
    }
    {
        BoxDriver d(Leave::Enter, QMessageBox::NoButton);
        EXPECT_FALSE(AskYesNo("q?"));
    }
    {
        BoxDriver d(Leave::Click, QMessageBox::Ok);
        ShowError("bad");
        EXPECT_EQ(d.seen.buttons.size(), 1);
        EXPECT_EQ(d.seen.text, "bad");
    }
    {
        BoxDriver d(Leave::Escape, QMessageBox::NoButton);
        EXPECT_FALSE(AskOkCancel("go?"));
    }
    {
        BoxDriver d(Leave::Click, QMessageBox::Cancel);
        EXPECT_EQ(AskYesNoCancel("save?"), MsgResult::Cancel);
    }
}

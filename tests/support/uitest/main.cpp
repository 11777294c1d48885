// Window tests need a QApplication; they run on the offscreen platform unless told otherwise.
#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>

#include "connection/ui/DebugU.h"

namespace {

QtMessageHandler previousHandler = nullptr;

// The offscreen platform says these of windows, popups and focus; they tell the tests nothing.
void quietHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (msg.contains("does not support propagateSizeHints") || msg.contains("does not support raise()") ||
        msg.contains("does not support grabbing")) return;
    if (previousHandler) previousHandler(type, ctx, msg);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    previousHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    // Qt takes the C locale from the environment; numbers in statements and values must keep
    // their "." whatever the workstation's locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("Jabwell");
    QApplication::setQuitOnLastWindowClosed(false);
    InstallConnectionUiHooks();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

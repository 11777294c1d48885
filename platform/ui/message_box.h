#pragma once
// The program's message boxes: puts the messages of platform/core/messages.h on screen.
#include <functional>
#include <string>

class QMessageBox;

namespace jw {

// Installs the Qt message box as the handler of ShowMessage/ShowError/AskYesNo and the other
// questions. The caption of a message without one is the application's title.
void InstallMessageBoxHandler();

// A message's text as a window shows it: the platform's "\r" line breaks become "\n".
std::string MessageDisplayText(const std::string& text);

// For tests: called with each box of the installed handler once it is set up, just before it
// runs modally (queue the clicks or keys there). Returns the previous hook.
using MessageBoxHook = std::function<void(QMessageBox&)>;
MessageBoxHook SetMessageBoxShownHook(MessageBoxHook hook);

}  // namespace jw

#pragma once
// The program's message boxes: puts the messages of platform/core/messages.h on screen.
#include <string>

namespace jw {

// Installs the Qt message box as the handler of ShowMessage/ShowError/AskYesNo. The caption of a
// message without one is the application's title.
void InstallMessageBoxHandler();

// A message's text as a window shows it: the platform's "\r" line breaks become "\n".
std::string MessageDisplayText(const std::string& text);

}  // namespace jw

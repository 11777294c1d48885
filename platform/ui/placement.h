#pragma once
// Where dialogs open: centred on the program's main window (the first visible main window), else
// on the screen.
class QWidget;

namespace jw {

void CenterOnMainForm(QWidget* w);
void CenterOnScreen(QWidget* w);

}  // namespace jw

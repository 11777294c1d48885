#pragma once
// Where dialogs open: centred on the program's main window (the first visible main window), else
// on the screen.
class QRect;
class QWidget;

namespace jw {

void CenterOnMainForm(QWidget* w);
void CenterOnScreen(QWidget* w);
// Centres w on area (a window's frame, a screen); an invalid area leaves w where it is.
void CenterIn(QWidget* w, const QRect& area);

}  // namespace jw

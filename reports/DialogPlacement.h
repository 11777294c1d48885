#pragma once
// Where the report dialogs open: centred on the program's main window (the first visible main
// window), else on the screen.
class QWidget;

void CenterOnMainForm(QWidget* w);
void CenterOnScreen(QWidget* w);

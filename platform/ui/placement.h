#pragma once
// Where dialogs open and which window they belong to.
//
// Every window the program opens over another (message boxes, dialogs, forms of scripts, the
// preview, the debug windows) belongs to an owner window and is transient for it: the window
// manager keeps it above its owner, as the platform kept an owned window above its owner, also
// when the owner stays on top (the main window does). Owners are the modal window that runs, else
// the active window when it is the main window or one of the main window's own, else the main
// window.
class QRect;
class QWidget;

namespace jw {

void CenterOnMainForm(QWidget* w);
void CenterOnScreen(QWidget* w);
// Centres w on area (a window's frame, a screen); an invalid area leaves w where it is.
void CenterIn(QWidget* w, const QRect& area);

// The program's main window: the first visible main window other than `except`; null when none.
QWidget* MainForm(const QWidget* except = nullptr);
// The window a new window `w` belongs to (see above); null when no window is up.
QWidget* DialogOwner(const QWidget* w = nullptr);
// Makes the top-level window `w` transient for `owner` (DialogOwner(w) when null). Call it before
// w is shown or from its showEvent; the window must be of a kind the window manager keeps above
// its owner (a dialog or a tool window, not a plain Qt::Window). Nothing happens without an owner.
void AttachToOwner(QWidget* w, QWidget* owner = nullptr);

}  // namespace jw

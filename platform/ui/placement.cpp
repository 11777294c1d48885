#include "platform/ui/placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace jw {

void CenterIn(QWidget* w, const QRect& area) {
    if (area.isValid()) w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

void CenterOnScreen(QWidget* w) {
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (s) CenterIn(w, s->availableGeometry());
}

QWidget* MainForm(const QWidget* except) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(top) && top->isVisible() && top != except) return top;
    return nullptr;
}

void CenterOnMainForm(QWidget* w) {
    if (QWidget* main = MainForm(w)) CenterIn(w, main->frameGeometry());
    else CenterOnScreen(w);
}

namespace {

// Whether `candidate` can own the window `w`: a visible window that is not w itself, not a popup,
// and not (through its own owners) owned by w, which would make a loop.
bool CanOwn(const QWidget* candidate, const QWidget* w) {
    if (!candidate || !candidate->isWindow() || !candidate->isVisible() || candidate == w) return false;
    switch (candidate->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop: return false;
    default: break;
    }
    if (w && w->windowHandle())
        for (const QWindow* o = candidate->windowHandle(); o; o = o->transientParent())
            if (o == w->windowHandle()) return false;
    return true;
}

}  // namespace

QWidget* DialogOwner(const QWidget* w) {
    if (QWidget* modal = QApplication::activeModalWidget(); CanOwn(modal, w)) return modal;
    QWidget* active = QApplication::activeWindow();
    if (!CanOwn(active, w)) active = nullptr;
    QWidget* main = MainForm(w);
    if (!CanOwn(main, w)) return active;
    // The active window when it is the main window or one of its own (a window that is not, the
    // wait window for one, could leave the dialog below the main window).
    if (active && active->windowHandle())
        for (const QWindow* o = active->windowHandle(); o; o = o->transientParent())
            if (o == main->windowHandle()) return active;
    return main;
}

void AttachToOwner(QWidget* w, QWidget* owner) {
    if (!w || !w->isWindow()) return;
    owner = owner ? owner->window() : DialogOwner(w);
    if (!owner || owner == w) return;
    (void)w->winId();   // the native window, whose transient parent the window manager reads at show
    QWindow* ownerWindow = owner->windowHandle();
    if (!ownerWindow || !w->windowHandle()) return;
    for (const QWindow* o = ownerWindow; o; o = o->transientParent())
        if (o == w->windowHandle()) return;
    w->windowHandle()->setTransientParent(ownerWindow);
}

}  // namespace jw

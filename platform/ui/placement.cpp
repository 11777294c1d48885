#include "platform/ui/placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>

namespace jw {

void CenterIn(QWidget* w, const QRect& area) {
    if (area.isValid()) w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

void CenterOnScreen(QWidget* w) {
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (s) CenterIn(w, s->availableGeometry());
}

void CenterOnMainForm(QWidget* w) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(top) && top->isVisible() && top != w) {
            CenterIn(w, top->frameGeometry());
            return;
        }
    CenterOnScreen(w);
}

}  // namespace jw

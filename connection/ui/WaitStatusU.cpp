/*
 * Frameless, stay-on-top window that recentres itself on every show. Its destructor clears the
 * WaitStatusForm global only while that global still points at it.
 */
#include "connection/ui/WaitStatusU.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui_WaitStatusForm.h"

TWaitStatusForm* WaitStatusForm = nullptr;

TWaitStatusForm::TWaitStatusForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), ui(new Ui::TWaitStatusForm) {
    ui->setupUi(this);
    setObjectName("WaitStatusForm");
}

TWaitStatusForm::~TWaitStatusForm() {
    if (WaitStatusForm == this) WaitStatusForm = nullptr;
}

void TWaitStatusForm::centerOnScreen() {
    // Falls back to the primary screen while the window has none yet. With no screen at all, it
    // stays where it is.
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    QRect area = s->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void TWaitStatusForm::showEvent(QShowEvent* e) {
    centerOnScreen();
    QWidget::showEvent(e);
}

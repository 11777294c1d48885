/*
 * Draws a wheel of twelve spokes that fade with age, moving on one spoke every 80 ms. wanted_
 * holds the requested state, and the show and hide events start and stop the timer, so the timer
 * runs only while the widget is visible.
 */
#include "platform/ui/busy_indicator.h"

#include <QPainter>

namespace jw {

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

void BusyIndicator::setAnimated(bool on) {
    wanted_ = on;
    if (on && isVisible()) timer_.start();
    else timer_.stop();
}

void BusyIndicator::showEvent(QShowEvent*) {
    if (wanted_) timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent*) { timer_.stop(); }

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    int side = qMin(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    // Drawing uses a 60-unit square scaled to the shorter side, so the spokes reach 25 units from
    // the centre at any widget size.
    p.scale(side / 60.0, side / 60.0);
    for (int i = 0; i < 12; ++i) {
        // Age 0 is the newest spoke; step_ 3 and i 5 give age 10 and alpha 1 - 10/13, about 0.23.
        int age = (step_ - i + 12) % 12;
        QColor c(0, 64, 192);
        c.setAlphaF(1.0 - age / 13.0);
        p.setPen(QPen(c, 5, Qt::SolidLine, Qt::RoundCap));
        p.save();
        p.rotate(i * 30.0);
        p.drawLine(QPointF(0, -14), QPointF(0, -25));
        p.restore();
    }
}

}  // namespace jw

/*
 * Builds a status bar out of fixed-width QLabel panels kept in panels_, so the index addPanel
 * returns reaches the same label later through panel, panelText and setPanelText.
 */
#include "platform/ui/status_bar.h"

#include <QLabel>

namespace jw {

PanelStatusBar::PanelStatusBar(QWidget* parent) : QStatusBar(parent) { setSizeGripEnabled(true); }

int PanelStatusBar::addPanel(const QString& text, int width, Bevel bevel) {
    auto* label = new QLabel(text, this);
    label->setFixedWidth(width);
    // Named by the index it is about to get, so the third panel is "Panel2".
    label->setObjectName(QString("Panel%1").arg(panels_.size()));
    switch (bevel) {
    case Bevel::None: label->setFrameStyle(QFrame::NoFrame); break;
    case Bevel::Lowered: label->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    case Bevel::Raised: label->setFrameStyle(QFrame::Panel | QFrame::Raised); break;
    }
    addWidget(label);
    panels_.push_back(label);
    return int(panels_.size()) - 1;
}

// An index out of range gives null, so panelText returns an empty string and setPanelText does
// nothing.
QLabel* PanelStatusBar::panel(int index) const {
    return index >= 0 && index < int(panels_.size()) ? panels_[size_t(index)] : nullptr;
}

QString PanelStatusBar::panelText(int index) const {
    QLabel* p = panel(index);
    return p ? p->text() : QString();
}

void PanelStatusBar::setPanelText(int index, const QString& text) {
    if (QLabel* p = panel(index)) p->setText(text);
}

}  // namespace jw

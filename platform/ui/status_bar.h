#pragma once
// A status bar of fixed panels, numbered from 0, each with a width and a bevel.
#include <QStatusBar>
#include <vector>

class QLabel;

namespace jw {

class PanelStatusBar : public QStatusBar {
    Q_OBJECT
public:
    enum class Bevel { None, Lowered, Raised };
    explicit PanelStatusBar(QWidget* parent = nullptr);

    int addPanel(const QString& text, int width, Bevel bevel);
    int panelCount() const { return int(panels_.size()); }
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);
    QLabel* panel(int index) const;

private:
    std::vector<QLabel*> panels_;
};

}  // namespace jw

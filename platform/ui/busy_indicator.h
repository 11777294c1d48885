#pragma once
// A small turning wheel that shows the program is busy; it turns while the event loop runs.
#include <QTimer>
#include <QWidget>

namespace jw {

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    void setAnimated(bool on);
    bool animated() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QTimer timer_;
    int step_ = 0;
    bool wanted_ = true;
};

}  // namespace jw

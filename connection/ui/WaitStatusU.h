#pragma once
// The wait notice shown while the program starts: a frameless, stay-on-top box in the middle of
// the screen saying "Loading....", with a wheel that turns while the event loop runs.
#include <QWidget>
#include <memory>

namespace Ui { class TWaitStatusForm; }

class TWaitStatusForm : public QWidget {
    Q_OBJECT
public:
    explicit TWaitStatusForm(QWidget* parent = nullptr);
    ~TWaitStatusForm() override;

    // Centres the window on the screen it is on.
    void centerOnScreen();

protected:
    void showEvent(QShowEvent* e) override;

private:
    std::unique_ptr<Ui::TWaitStatusForm> ui;
};

// The wait window of the run (owned by the application; null before the main window's first show).
extern TWaitStatusForm* WaitStatusForm;

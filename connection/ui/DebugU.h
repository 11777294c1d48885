#pragma once
// The debug text window: a plain window whose memo collects the lines of the run. Closing it
// hides it; the next line shows it again.
#include <QWidget>
#include <memory>

class QPlainTextEdit;
namespace Ui { class TDebugForm; }

class TDebugForm : public QWidget {
    Q_OBJECT
public:
    explicit TDebugForm(QWidget* parent = nullptr);
    ~TDebugForm() override;

    QPlainTextEdit* DebugMemo() const;

private:
    std::unique_ptr<Ui::TDebugForm> ui;
};

// Registers the program's shared windows with the form list and installs the window hooks of
// MiscUtil (FindForm, ShowFormEx, ShowDebugText) on it. Call once after the QApplication exists.
void InstallConnectionUiHooks();

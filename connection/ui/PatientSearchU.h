#pragma once
// The patient search window: a frameless, rounded, stay-on-top window with one search text whose
// every change searches table patient (HN, first and last name, card number) and shows the first
// rows. SearchOPDPatient shows it and returns the HN chosen.
#include <QDialog>
#include <QPoint>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/data/clientdataset.h"
#include "platform/ui/datasource.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;
namespace jw { class DatasetGrid; }
namespace Ui { class TPatientSearchForm; }

class TPatientSearchForm : public QDialog {
    Q_OBJECT
public:
    explicit TPatientSearchForm(QWidget* parent = nullptr);
    ~TPatientSearchForm() override;

    QLineEdit* SimpleSearChEdit() const;
    jw::DatasetGrid* DBGrid() const;
    QLabel* CIDLabel() const;
    QLabel* StatusLabel() const;
    QSpinBox* LimitEdit() const;
    QPushButton* Office97Button1() const;
    QPushButton* Office97Button2() const;
    QTimer* CloseTimer() const { return closeTimer_; }

    // The result rows and their data source.
    jw::ClientDataSet SimpleSearchQuery;
    jw::DataSource SimpleSearchDS;

    int RoundCorners = 20;   // width and height of the corner ellipse
    int FCloseSec = 0;       // seconds (close-timer ticks) since the last activity
    std::string SqlText;     // the SELECT of the last search, without its limit

public slots:
    void SimpleSearChEditChange();
    void Office97Button1Click();   // "ตกลง": OK
    void Office97Button2Click();   // "ปิด": Cancel
    void CloseTimerTimer();
    void SimpleSearchDSDataChange();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool SimpleSearChEditKeyDown(QKeyEvent* e);
    void SimpleSearChEditKeyUp(QKeyEvent* e);
    void ShowCurrentRowLabels();
    void SetRoundRegion();

    std::unique_ptr<Ui::TPatientSearchForm> ui;
    QTimer* closeTimer_ = nullptr;
    // Each search takes the next number; a result comes to the grid only while its search is the
    // latest one and its text is still the text on screen.
    std::uint64_t searchSerial_ = 0;
    bool dragging_ = false;
    QPoint dragOffset_;
    bool windowWatched_ = false;
};

// Milliseconds of one close-timer tick for windows created from now on (1000; the window closes
// after 60 idle ticks). Tests shorten it.
extern int PatientSearchCloseTick;
// Resets the module's variables, for tests.
void ResetPatientSearchU();

// The age text of the hidden status label: calendar years, months and days from birth to today.
std::string PatientAgeText(jw::DateTime birth, jw::DateTime today);

// Shows the search window modally, centred on the main window, and returns the HN chosen with OK
// (the current row's code, else the typed text), trimmed, only when its length is HNDigit; ""
// otherwise. The window is freed in every case.
std::string SearchOPDPatient();

#pragma once
// The date-range window of reports: two dates, OK and Cancel. It holds no logic beyond its
// buttons: the caller presets the editors, shows it modally, reads them and frees it.
#include <QDialog>
#include <memory>

#include "platform/core/datetime.h"

namespace jw { class DateEdit; }
namespace Ui { class TGetDateRangeInputForm; }

class TGetDateRangeInputForm : public QDialog {
    Q_OBJECT
public:
    explicit TGetDateRangeInputForm(QWidget* parent = nullptr);
    ~TGetDateRangeInputForm() override;

    jw::DateEdit* dxDateEdit1() const;
    jw::DateEdit* dxDateEdit2() const;

public slots:
    void SeSkinButton1Click();   // "ตกลง": OK
    void SeSkinButton2Click();   // "ยกเลิก": Cancel

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    std::unique_ptr<Ui::TGetDateRangeInputForm> ui;
};

// The window of the dialog that is open; null otherwise.
extern TGetDateRangeInputForm* GetDateRangeInputForm;

// The date-range dialog preset with `from` and `to`. OK: the two dates (midnight; an editor left
// empty gives day zero, the platform's empty date) and true; Cancel: false and the dates untouched.
bool DateRangeDialog(jw::DateTime from, jw::DateTime to, jw::DateTime& date1, jw::DateTime& date2);
// DateRangeDialog preset with today minus 30 days and today.
bool RapDateRangeDialog(jw::DateTime& date1, jw::DateTime& date2);

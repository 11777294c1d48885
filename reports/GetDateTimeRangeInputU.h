#pragma once
// The date-and-time range window of reports: a start and an end, each a date and a time; OK and
// Cancel (the close box is Cancel). The caller presets, shows modally, reads and frees it.
#include <QDialog>
#include <memory>

#include "platform/core/datetime.h"

namespace jw { class DateEdit; class TimeEdit; }
namespace Ui { class TGetDateTimeRangeInputForm; }

class TGetDateTimeRangeInputForm : public QDialog {
    Q_OBJECT
public:
    explicit TGetDateTimeRangeInputForm(QWidget* parent = nullptr);
    ~TGetDateTimeRangeInputForm() override;

    jw::DateEdit* cxDateEdit1() const;
    jw::DateEdit* cxDateEdit2() const;
    jw::TimeEdit* cxTimeEdit1() const;
    jw::TimeEdit* cxTimeEdit2() const;

public slots:
    void cxButton1Click();   // "ตกลง": OK
    void cxButton2Click();   // "ยกเลิก": Cancel

protected:
    void showEvent(QShowEvent* e) override;

private:
    std::unique_ptr<Ui::TGetDateTimeRangeInputForm> ui;
};

// The window of the dialog that is open; null otherwise.
extern TGetDateTimeRangeInputForm* GetDateTimeRangeInputForm;

// The date-and-time range dialog preset with today minus 30 days and today, both times 00:00.
// OK: each date's day plus its time, and true; Cancel or the close box: false, untouched.
bool RapDateTimeRangeDialog(jw::DateTime& date1, jw::DateTime& date2);

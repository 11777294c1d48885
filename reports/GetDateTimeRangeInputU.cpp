/*
 * Runs the report date-and-time range dialog. RapDateTimeRangeDialog creates the form, records it
 * in GetDateTimeRangeInputForm, presets the dates to the last 30 days up to today, runs it modally
 * and on OK combines each date editor with its time editor. The destructor clears the global only
 * while it points to this form, which the unique_ptr frees on return. Unlike the date-only dialog,
 * Esc and the close box keep QDialog's default of rejecting.
 */
#include "reports/GetDateTimeRangeInputU.h"

#include <QPushButton>

#include "platform/ui/editors.h"
#include "platform/ui/placement.h"
#include "ui_GetDateTimeRangeInputForm.h"

TGetDateTimeRangeInputForm* GetDateTimeRangeInputForm = nullptr;

TGetDateTimeRangeInputForm::TGetDateTimeRangeInputForm(QWidget* parent)
    // A dialog border: a close box and nothing else.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      ui(new Ui::TGetDateTimeRangeInputForm) {
    ui->setupUi(this);
    // Fixed at 513 by 154, so this window cannot be resized.
    setFixedSize(513, 154);
    ui->cxDateEdit1->clear();
    ui->cxDateEdit2->clear();
    // Both times start at 00:00, so a user who changes only the dates gets the start of each day.
    ui->cxTimeEdit1->setTime(jw::DateTime(0));
    ui->cxTimeEdit2->setTime(jw::DateTime(0));
    connect(ui->cxButton1, &QPushButton::clicked, this, &TGetDateTimeRangeInputForm::cxButton1Click);
    connect(ui->cxButton2, &QPushButton::clicked, this, &TGetDateTimeRangeInputForm::cxButton2Click);
}

TGetDateTimeRangeInputForm::~TGetDateTimeRangeInputForm() {
    if (GetDateTimeRangeInputForm == this) GetDateTimeRangeInputForm = nullptr;
}

jw::DateEdit* TGetDateTimeRangeInputForm::cxDateEdit1() const { return ui->cxDateEdit1; }
jw::DateEdit* TGetDateTimeRangeInputForm::cxDateEdit2() const { return ui->cxDateEdit2; }
jw::TimeEdit* TGetDateTimeRangeInputForm::cxTimeEdit1() const { return ui->cxTimeEdit1; }
jw::TimeEdit* TGetDateTimeRangeInputForm::cxTimeEdit2() const { return ui->cxTimeEdit2; }

void TGetDateTimeRangeInputForm::cxButton1Click() { accept(); }
void TGetDateTimeRangeInputForm::cxButton2Click() { reject(); }

void TGetDateTimeRangeInputForm::showEvent(QShowEvent* e) {
    jw::AttachToOwner(this);
    jw::CenterOnMainForm(this);
    QDialog::showEvent(e);
}

namespace {

jw::DateTime DateAndTime(const jw::DateEdit* d, const jw::TimeEdit* t) {
    // An empty date contributes 0.0, so the result is the time alone on day zero.
    const double day = d->isNull() ? 0.0 : jw::DateOf(d->value().asDateTime()).value;
    return jw::DateTime(day + jw::TimeOf(t->time()).value);
}

}  // namespace

bool RapDateTimeRangeDialog(jw::DateTime& date1, jw::DateTime& date2) {
    std::unique_ptr<TGetDateTimeRangeInputForm> form(new TGetDateTimeRangeInputForm());
    GetDateTimeRangeInputForm = form.get();
    const jw::DateTime today = jw::Today();
    form->cxDateEdit1()->setDateTime(jw::IncDay(today, -30));
    form->cxDateEdit2()->setDateTime(today);
    // Rejecting by button, Esc or close box returns false with date1 and date2 untouched.
    if (form->exec() != QDialog::Accepted) return false;
    date1 = DateAndTime(form->cxDateEdit1(), form->cxTimeEdit1());
    date2 = DateAndTime(form->cxDateEdit2(), form->cxTimeEdit2());
    return true;
}

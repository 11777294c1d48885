/*
 * Runs the report date-range dialog. DateRangeDialog creates the form, records it in
 * GetDateRangeInputForm, presets both date editors, runs it modally and on OK reads each editor as
 * a date without its time. The destructor clears the global only while it still points to this
 * form, and the unique_ptr frees the form on every way out of DateRangeDialog, so the global does
 * not outlive the window. Esc and close requests are swallowed, so the two buttons end it.
 */
#include "reports/GetDateRangeInputU.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

#include "platform/ui/editors.h"
#include "platform/ui/placement.h"
#include "ui_GetDateRangeInputForm.h"

TGetDateRangeInputForm* GetDateRangeInputForm = nullptr;

TGetDateRangeInputForm::TGetDateRangeInputForm(QWidget* parent)
    // Sizeable, with a title but no system menu: no close box, the two buttons end it.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui(new Ui::TGetDateRangeInputForm) {
    ui->setupUi(this);
    resize(375, 263);
    // Emptied so that an editor the caller leaves unset reads as null and gives day zero.
    ui->dxDateEdit1->clear();
    ui->dxDateEdit2->clear();
    connect(ui->SeSkinButton1, &QPushButton::clicked, this, &TGetDateRangeInputForm::SeSkinButton1Click);
    connect(ui->SeSkinButton2, &QPushButton::clicked, this, &TGetDateRangeInputForm::SeSkinButton2Click);
}

TGetDateRangeInputForm::~TGetDateRangeInputForm() {
    if (GetDateRangeInputForm == this) GetDateRangeInputForm = nullptr;
}

jw::DateEdit* TGetDateRangeInputForm::dxDateEdit1() const { return ui->dxDateEdit1; }
jw::DateEdit* TGetDateRangeInputForm::dxDateEdit2() const { return ui->dxDateEdit2; }

void TGetDateRangeInputForm::SeSkinButton1Click() { accept(); }
void TGetDateRangeInputForm::SeSkinButton2Click() { reject(); }

void TGetDateRangeInputForm::keyPressEvent(QKeyEvent* e) {
    // No close box and no Esc: only the two buttons end the window.
    if (e->key() == Qt::Key_Escape) {
        // Accepted and not passed on, because QDialog's own handling of Esc would reject the
        // dialog.
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TGetDateRangeInputForm::closeEvent(QCloseEvent* e) {
    // A close request from the window manager (there is no close box) does not end it either.
    e->ignore();
}

void TGetDateRangeInputForm::showEvent(QShowEvent* e) {
    // Made transient for its owner before the base showEvent maps the window, then centred on the
    // main window, or on the screen when there is none.
    jw::AttachToOwner(this);
    jw::CenterOnMainForm(this);
    QDialog::showEvent(e);
}

namespace {

jw::DateTime DateOrZero(const jw::DateEdit* e) {
    // DateOf drops any time of day, so a date comes back at midnight.
    return e->isNull() ? jw::DateTime(0) : jw::DateOf(e->value().asDateTime());
}

}  // namespace

bool DateRangeDialog(jw::DateTime from, jw::DateTime to, jw::DateTime& date1, jw::DateTime& date2) {
    std::unique_ptr<TGetDateRangeInputForm> form(new TGetDateRangeInputForm());
    GetDateRangeInputForm = form.get();
    form->dxDateEdit1()->setDateTime(from);
    form->dxDateEdit2()->setDateTime(to);
    // Any result other than Accepted returns false and leaves date1 and date2 as they were.
    if (form->exec() != QDialog::Accepted) return false;
    date1 = DateOrZero(form->dxDateEdit1());
    date2 = DateOrZero(form->dxDateEdit2());
    return true;
}

bool RapDateRangeDialog(jw::DateTime& date1, jw::DateTime& date2) {
    const jw::DateTime today = jw::Today();
    return DateRangeDialog(jw::IncDay(today, -30), today, date1, date2);
}

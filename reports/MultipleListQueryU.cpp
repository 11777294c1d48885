/*
 * Shows a check list of a query's values and returns the ticked ones as a quoted, comma-joined
 * string. RapMultipleListDialog creates the form, records it in MultipleListQueryForm, fills it
 * through SetEntries, runs it modally and reads Ticked whatever the modal result was. The
 * destructor clears the global only while it points to this form. resizeEvent lays out the header,
 * list and button by hand, keeping the margins of the 545 by 423 design.
 */
#include "reports/MultipleListQueryU.h"

#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>

#include "connection/DSDMu.h"
#include "platform/ui/placement.h"
#include "ui_MultipleListQueryForm.h"

TMultipleListQueryForm* MultipleListQueryForm = nullptr;

namespace {
// The list is anchored to all four sides, the button to the right and bottom.
constexpr int kListRightGap = 545 - 12 - 529;
// The right gap above works out to 4 (545 - 12 - 529) and this one to 65 (423 - 51 - 307). These
// are the list's margins in the 545 by 423 design, with its origin at (12, 51).
constexpr int kListBottomGap = 423 - 51 - 307;
// The button's top-left corner stays 80 (545 - 465) from the right edge and 45 (423 - 378) from
// the bottom.
constexpr int kButtonRightGap = 545 - 465;
constexpr int kButtonBottomGap = 423 - 378;
}  // namespace

// Sizeable with the usual title-bar buttons; a dialog kind of window, so that the window manager
// keeps it above the window it belongs to.
TMultipleListQueryForm::TMultipleListQueryForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint),
      ui(new Ui::TMultipleListQueryForm) {
    ui->setupUi(this);
    resize(545, 423);
    connect(ui->cxButton1, &QPushButton::clicked, this, &TMultipleListQueryForm::cxButton1Click);
}

TMultipleListQueryForm::~TMultipleListQueryForm() {
    if (MultipleListQueryForm == this) MultipleListQueryForm = nullptr;
}

QListWidget* TMultipleListQueryForm::ListBox() const { return ui->ListBox; }

void TMultipleListQueryForm::SetEntries(const std::vector<std::string>& entries) {
    ui->ListBox->clear();
    for (const std::string& s : entries) {
        // Created with the list as parent, so the list holds each item, and the next call's clear
        // frees them.
        auto* item = new QListWidgetItem(QString::fromStdString(s), ui->ListBox);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

std::vector<std::string> TMultipleListQueryForm::Ticked() const {
    std::vector<std::string> out;
    for (int i = 0; i < ui->ListBox->count(); ++i) {
        const QListWidgetItem* item = ui->ListBox->item(i);
        // Only Checked counts; entries come back in list order, duplicates included.
        if (item->checkState() == Qt::Checked) out.push_back(item->text().toStdString());
    }
    return out;
}

// Closes only: the modal result stays Cancel, which nobody reads.
void TMultipleListQueryForm::cxButton1Click() { reject(); }

void TMultipleListQueryForm::showEvent(QShowEvent* e) {
    jw::AttachToOwner(this);
    jw::CenterOnScreen(this);
    QDialog::showEvent(e);
}

void TMultipleListQueryForm::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    const QSize s = e->size();
    ui->JvNavPanelHeader1->setGeometry(0, 0, s.width(), 40);
    // At 645 by 523 the list gets width 629 (645 - 12 - 4) and height 407 (523 - 51 - 65), and the
    // button moves to (565, 478). std::max keeps the sizes from going negative in a very small
    // window.
    ui->ListBox->setGeometry(12, 51, std::max(0, s.width() - 12 - kListRightGap),
                             std::max(0, s.height() - 51 - kListBottomGap));
    ui->cxButton1->move(s.width() - kButtonRightGap, s.height() - kButtonBottomGap);
}

std::string JoinQuotedEntries(const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& s : entries) {
        // The comma goes before every entry but the first: entries a and b give "a","b", and an
        // empty list gives an empty string.
        if (!out.empty()) out += ',';
        out += '"';
        out += s;
        out += '"';
    }
    return out;
}

std::string RapMultipleListDialog(std::string_view sql) {
    std::unique_ptr<TMultipleListQueryForm> form(new TMultipleListQueryForm());
    MultipleListQueryForm = form.get();
    form->SetEntries(GetListFromQuery(sql));
    form->exec();   // however it closes, the ticks count
    return JoinQuotedEntries(form->Ticked());
}

/*
 * Builds a fixed-size pick-list dialog, and GetPickupList fills its combo from a query, runs it
 * modally and returns the combo's text on OK. While GetPickupList runs, the global PickupDialog
 * points at its dialog. Both the destructor and a scope guard clear that global, so it never
 * outlives the dialog. Esc is swallowed, so only the buttons or the close button end the dialog.
 */
#include "connection/ui/PickupDialogU.h"

#include <QComboBox>
#include <QKeyEvent>

#include "connection/DSDMu.h"
#include "platform/ui/placement.h"
#include "ui_PickupDialog.h"

TPickupDialog* PickupDialog = nullptr;

TPickupDialog::TPickupDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      ui(new Ui::TPickupDialog) {
    ui->setupUi(this);
    setObjectName("PickupDialog");
    setFixedSize(361, 276);
    // Index -1 leaves the combo blank, so nothing shows as picked until the user chooses.
    ui->dxPickEdit1->setCurrentIndex(-1);
    connect(ui->Button1, &QPushButton::clicked, this, &TPickupDialog::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TPickupDialog::Button2Click);
}

TPickupDialog::~TPickupDialog() {
    // Clears the global only while it still points at this dialog, so destroying some other
    // instance leaves the running one's pointer alone.
    if (PickupDialog == this) PickupDialog = nullptr;
}

QComboBox* TPickupDialog::dxPickEdit1() const { return ui->dxPickEdit1; }

void TPickupDialog::Button1Click() { accept(); }

void TPickupDialog::Button2Click() { reject(); }

void TPickupDialog::keyPressEvent(QKeyEvent* e) {
    // No cancel button: Esc does not close the dialog.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TPickupDialog::showEvent(QShowEvent* e) {
    // Centred on the main form, else on the screen.
    jw::AttachToOwner(this);
    jw::CenterOnMainForm(this);
    QDialog::showEvent(e);
}

std::string GetPickupList(std::string_view sql) {
    std::string result;
    // Owned here whatever escapes; the form variable is cleared before the dialog goes.
    std::unique_ptr<TPickupDialog> dialog(new TPickupDialog());
    PickupDialog = dialog.get();
    // Declared after dialog, so it is destroyed first. PickupDialog is therefore null before the
    // unique_ptr deletes the dialog, even when GetListFromQuery throws.
    struct Clear {
        ~Clear() { PickupDialog = nullptr; }
    } clear;
    const std::vector<std::string> items = GetListFromQuery(sql);
    QStringList list;
    list.reserve(qsizetype(items.size()));
    for (const std::string& s : items) list << QString::fromStdString(s);
    dialog->dxPickEdit1()->addItems(list);
    // addItems on an empty combo selects its first item, so the selection is cleared again here.
    dialog->dxPickEdit1()->setCurrentIndex(-1);
    if (dialog->exec() == QDialog::Accepted) result = dialog->dxPickEdit1()->currentText().toStdString();
    return result;
}

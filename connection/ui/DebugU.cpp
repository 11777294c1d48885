/*
 * Holds the debug text window, a plain window with one memo. It also installs the program's form
 * hooks: both trace windows are registered with the form registry, and the hooks for finding and
 * showing forms go to that registry. The debug-text hook shows the debug window and appends the
 * text to its memo.
 */
#include "connection/ui/DebugU.h"

#include <QPlainTextEdit>

#include "connection/MiscUtil.h"
#include "connection/ui/DebugSQLU.h"
#include "platform/ui/form_registry.h"
#include "ui_DebugForm.h"

// A dialog-kind window: the window manager keeps it above the main window it belongs to.
TDebugForm::TDebugForm(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint),
      ui(new Ui::TDebugForm) {
    ui->setupUi(this);
    QFont f = font();
    // A fixed pixel size keeps the memo's text the same size on every screen.
    f.setPixelSize(11);
    setFont(f);
}

TDebugForm::~TDebugForm() = default;

QPlainTextEdit* TDebugForm::DebugMemo() const { return ui->DebugMemo; }

void InstallConnectionUiHooks() {
    jw::RegisterFormClass("TDebugForm", [] { return new TDebugForm(); });
    RegisterDebugSQLF();
    FormHooks h;
    h.findForm = [](std::string_view cls) -> FormHandle { return jw::FindFormOfClass(cls); };
    h.showFormEx = [](std::string_view cls, std::string_view caption, bool restore) -> FormHandle {
        return jw::ShowFormOfClass(cls, caption, restore);
    };
    h.appendDebugText = [](std::string_view text) {
        // ShowForm runs first so that the window exists before FindForm looks it up. If the form
        // found is not a TDebugForm, qobject_cast gives null and the text is dropped.
        ShowForm("TDebugForm", "");
        if (auto* form = qobject_cast<TDebugForm*>(static_cast<QWidget*>(FindForm("TDebugForm"))))
            form->DebugMemo()->appendPlainText(QString::fromUtf8(text.data(), int(text.size())));
    };
    SetFormHooks(std::move(h));
}

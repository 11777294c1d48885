/*
 * Installs the dialog, cursor and message-loop hooks that the vocabulary calls, each a lambda
 * around a window-side dialog or Qt call. The same busy-cursor function goes to the export, so
 * both share one override state.
 */
#include "entry/start_u_script_ui.h"

#include <QApplication>
#include <QFileDialog>

#include "connection/ui/PickupDialogU.h"
#include "entry/start_u_export.h"
#include "entry/start_u_script.h"
#include "platform/ui/placement.h"
#include "reports/GetDateRangeInputU.h"

namespace {

// "Text|*.txt|all|*.*" as the file dialog's filter "Text (*.txt);;all (*.*)".
QString QtFilter(std::string_view filter) {
    // Parts pair up as description and pattern, and an odd last part has no pattern, so it is
    // dropped. Example: "Text|*.txt;*.csv" gives "Text (*.txt *.csv)", since the Qt filter
    // separates patterns with blanks.
    const QStringList parts = QString::fromUtf8(filter.data(), qsizetype(filter.size())).split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return out.join(";;");
}

}  // namespace

void InstallScriptWindowHooks(TScriptVocabulary& v) {
    v.hooks.getPickupList = [](std::string_view sql) { return GetPickupList(sql); };
    // The reports' date-range window, preset as the script word presets it.
    v.hooks.getDateRange = [](jw::DateTime from, jw::DateTime to) -> std::optional<std::pair<jw::DateTime, jw::DateTime>> {
        jw::DateTime first, second;
        if (!DateRangeDialog(from, to, first, second)) return std::nullopt;
        return std::make_pair(first, second);
    };
    v.hooks.fileOpenDialog = [](std::string_view filter) {
        QFileDialog d;
        d.setFileMode(QFileDialog::ExistingFile);
        d.setNameFilter(QtFilter(filter));
        jw::AttachToOwner(&d);
        // A cancelled dialog or an empty selection gives "".
        if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::string();
        return d.selectedFiles().first().toStdString();
    };
    // One hourglass however often a script asks for it.
    auto busy = std::make_shared<bool>(false);
    v.hooks.setCursorBusy = [busy](bool on) {
        if (on == *busy) return;
        *busy = on;
        if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
        else QApplication::restoreOverrideCursor();
    };
    v.hooks.processMessages = [] { QCoreApplication::processEvents(); };
    ExportBusyCursor = v.hooks.setCursorBusy;
}

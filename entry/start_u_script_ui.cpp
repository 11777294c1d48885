#include "entry/start_u_script_ui.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "connection/ui/PickupDialogU.h"
#include "entry/start_u_export.h"
#include "entry/start_u_script.h"
#include "platform/ui/editors.h"

namespace {

// The date range a script asks for ("getdaterange"): two date editors, OK and Cancel. A window
// without a close box, as the report dialogs' date range: its two buttons end it.
std::optional<std::pair<jw::DateTime, jw::DateTime>> AskDateRange(QWidget* owner, jw::DateTime from, jw::DateTime to) {
    QDialog d(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    d.setObjectName("GetDateRangeInputForm");
    d.setWindowTitle("Choose Date");
    auto* header = new QLabel(" เลือกช่วงวันที่", &d);
    auto* first = new jw::DateEdit(&d);
    first->setObjectName("dxDateEdit1");
    first->setDateTime(from);
    auto* second = new jw::DateEdit(&d);
    second->setObjectName("dxDateEdit2");
    second->setDateTime(to);
    auto* ok = new QPushButton("ตกลง", &d);
    ok->setObjectName("SeSkinButton1");
    ok->setDefault(true);
    auto* cancel = new QPushButton("ยกเลิก", &d);
    cancel->setObjectName("SeSkinButton2");
    QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
    auto* dates = new QHBoxLayout;
    dates->addWidget(new QLabel("ช่วงวันที่", &d));
    dates->addWidget(first);
    dates->addWidget(new QLabel("ถึง", &d));
    dates->addWidget(second);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&d);
    layout->addWidget(header);
    layout->addLayout(dates);
    layout->addLayout(buttons);
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    // An editor left empty gives the empty date.
    auto date = [](jw::DateEdit* e) { return e->isNull() ? jw::DateTime(0) : e->value().asDateTime(); };
    return std::make_pair(date(first), date(second));
}

// "Text|*.txt|all|*.*" as the file dialog's filter "Text (*.txt);;all (*.*)".
QString QtFilter(std::string_view filter) {
    const QStringList parts = QString::fromUtf8(filter.data(), qsizetype(filter.size())).split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return out.join(";;");
}

}  // namespace

void InstallScriptWindowHooks(TScriptVocabulary& v, QWidget* owner) {
    QPointer<QWidget> parent = owner;
    v.hooks.getPickupList = [](std::string_view sql) { return GetPickupList(sql); };
    v.hooks.getDateRange = [parent](jw::DateTime from, jw::DateTime to) { return AskDateRange(parent, from, to); };
    v.hooks.fileOpenDialog = [parent](std::string_view filter) {
        return QFileDialog::getOpenFileName(parent, QString(), QString(), QtFilter(filter)).toStdString();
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

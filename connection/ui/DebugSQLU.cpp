/*
 * Keeps a window listing the SQL statements of one data module, newest first. When the window is
 * shown it subscribes to that module's statement stream through ListenTo. Each statement event
 * becomes a row built by traceStatement and AddSQL; AddSQL moves the work to the window's thread
 * when it is called from another thread. The popup menu copies the selected rows to the clipboard
 * as tab-separated lines, or writes every statement to transact.txt in the temporary folder.
 * Closing the window drops the subscription before the window frees itself.
 */
#include "connection/ui/DebugSQLU.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QTreeWidget>

#include <stdexcept>

#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "platform/core/messages.h"
#include "platform/ui/form_registry.h"
#include "platform/ui/editors.h"
#include "platform/ui/guard.h"
#include "ui_DebugSQLF.h"

namespace {

// Index of the statement-text column: the columns before it get the read-only delegate, and the
// export reads only this column.
constexpr int kSqlTextColumn = 3;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A cell as one field of a tab-separated line: its line breaks and tabs become blanks.
std::string CopyField(const QString& text) {
    // ExportLine first folds every line break into a blank, then tabs go too, so one cell can
    // never split a copied row or shift its columns.
    std::string s = ExportLine(text.toStdString());
    for (char& c : s)
        if (c == '\t') c = ' ';
    return s;
}

}  // namespace

// Digits are grouped in threes from the right. For example 1234567 has 7 digits, so a separator
// goes before index 1 and index 4, giving "1,234,567". A zero ThousandSeparator adds nothing.
std::string ExecTimeText(std::uint32_t ms, const jw::FormatSettings& fs) {
    std::string digits = std::to_string(ms);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // The i > 0 test stops a leading separator: for "123", index 0 would otherwise pass (3 -
        // 0) % 3 == 0.
        if (i > 0 && (digits.size() - i) % 3 == 0 && fs.ThousandSeparator) grouped += fs.ThousandSeparator;
        grouped += digits[i];
    }
    // CurrencyFormat 1 puts the symbol after the number with no space, 2 before it with a space, 3
    // after it with a space, and any other value before it with no space.
    switch (fs.CurrencyFormat) {
    case 1: return grouped + fs.CurrencyString;
    case 2: return fs.CurrencyString + " " + grouped;
    case 3: return grouped + " " + fs.CurrencyString;
    default: return fs.CurrencyString + grouped;
    }
}

std::string ExportLine(std::string_view sql) {
    std::string line;
    line.reserve(sql.size());
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\r' || c == '\n') {
            // "a" CR LF "b" is one break, so one blank: the words stay apart and nothing is doubled
            if (c == '\r' && i + 1 < sql.size() && sql[i + 1] == '\n') ++i;
            line += ' ';
        } else {
            line += c;
        }
    }
    return line;
}

// An empty vector gives "". Every statement, the last one included, ends with '\n'.
std::string ExportText(const std::vector<std::string>& newestFirst) {
    std::string text;
    // Walking backwards turns the list's newest-first order into oldest-first lines in the file.
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
        text += ExportLine(*it);
        text += '\n';
    }
    return text;
}

// A dialog-kind window: the window manager keeps it above the main window it belongs to.
TDebugSQLF::TDebugSQLF(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint),
      ui(new Ui::TDebugSQLF) {
    ui->setupUi(this);
    // The window frees itself when closed, and closeEvent unsubscribes first, so no trace callback
    // can reach a deleted window.
    setAttribute(Qt::WA_DeleteOnClose);
    cxTreeList1 = ui->cxTreeList1;
    CopytoClipboard1 = ui->CopytoClipboard1;
    ExporttoFile1 = ui->ExporttoFile1;

    // The first three columns show what the trace wrote; only the statement text can be edited.
    auto* readOnly = new jw::ReadOnlyDelegate(cxTreeList1);
    // Columns 0 to 2 are read-only. Only column 3 stays editable, through the ItemIsEditable flag
    // that addRow sets.
    for (int c = 0; c < kSqlTextColumn; ++c) cxTreeList1->setItemDelegateForColumn(c, readOnly);
    QHeaderView* header = cxTreeList1->header();
    header->setStretchLastSection(true);
    header->resizeSection(0, 140);
    header->resizeSection(1, 50);
    header->resizeSection(2, 80);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    PopupMenu1->addAction(CopytoClipboard1);
    N1 = PopupMenu1->addSeparator();
    N1->setObjectName("N1");
    PopupMenu1->addAction(ExporttoFile1);
    cxTreeList1->addAction(CopytoClipboard1);   // Ctrl+C in the list
    connect(cxTreeList1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(cxTreeList1->viewport()->mapToGlobal(at)); });
    connect(CopytoClipboard1, &QAction::triggered, this, jw::Guarded([this] { CopytoClipboard1Click(); }));
    connect(ExporttoFile1, &QAction::triggered, this, jw::Guarded([this] { ExporttoFile1Click(); }));
}

TDebugSQLF::~TDebugSQLF() = default;

void TDebugSQLF::AddSQL(const std::string& dateTime, const std::string& kind, const std::string& execTime,
                        const std::string& sqlText) {
    if (QThread::currentThread() != thread()) {
        // The list is a window's: a statement traced elsewhere is added by the window's thread.
        QPointer<TDebugSQLF> self(this);
        // The strings are captured by copy because the caller's references may be gone when the
        // queued call runs. The QPointer turns the call into a no-op if the window was deleted
        // before it runs.
        QMetaObject::invokeMethod(
            this, [self, dateTime, kind, execTime, sqlText] { if (self) self->AddSQL(dateTime, kind, execTime, sqlText); },
            Qt::QueuedConnection);
        return;
    }
    addRow(dateTime, kind, execTime, sqlText);
}

void TDebugSQLF::addRow(const std::string& dateTime, const std::string& kind, const std::string& execTime,
                        const std::string& sqlText) {
    auto* item = new QTreeWidgetItem(QStringList{Q(dateTime), Q(kind), Q(execTime), Q(sqlText)});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    // Row 0 is the top, so each new statement pushes the older ones down and the list stays newest
    // first.
    cxTreeList1->insertTopLevelItem(0, item);
}

void TDebugSQLF::CopytoClipboard1Click() {
    // Rows are walked in display order, newest first, and only the selected ones are copied. With
    // no current item, or no selected row, the clipboard is left unchanged.
    if (!cxTreeList1->currentItem()) return;
    std::string text;
    for (int i = 0; i < cxTreeList1->topLevelItemCount(); ++i) {   // in the list's order
        QTreeWidgetItem* item = cxTreeList1->topLevelItem(i);
        if (!item->isSelected()) continue;
        for (int c = 0; c < cxTreeList1->columnCount(); ++c) {
            if (c > 0) text += '\t';
            text += CopyField(item->text(c));
        }
        text += '\n';
    }
    if (text.empty()) return;
    QGuiApplication::clipboard()->setText(Q(text));
}

void TDebugSQLF::ExporttoFile1Click() {
    // An empty list writes no file and shows no message.
    if (cxTreeList1->topLevelItemCount() == 0) return;
    std::vector<std::string> statements;
    for (int i = 0; i < cxTreeList1->topLevelItemCount(); ++i)
        statements.push_back(cxTreeList1->topLevelItem(i)->text(kSqlTextColumn).toStdString());
    const std::string folder = GetTempFolder();
    if (folder.empty()) throw std::runtime_error(TempFolderRefusal());
    const std::string path = folder + "transact.txt";
    // Written beside and renamed over the old file: a failed export leaves the previous one whole.
    QSaveFile file(Q(path));
    const std::string text = ExportText(statements);
    // A failed open, a short write or a failed commit each throw with the path and the file's
    // error text. In those cases the previous file is never replaced.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit())
        throw std::runtime_error("Cannot write " + path + ": " + file.errorString().toStdString());
    jw::ShowMessage("Save to " + path);
}

void TDebugSQLF::ListenTo(TDSDM* dm) {
    // Any earlier subscription is removed first, so the window listens to at most one module at a
    // time. A null dm only unsubscribes.
    trace_.remove();
    tracedModule_ = dm;
    if (dm) trace_ = dm->DSDBMonitor.add([this](const jw::StatementEvent& e) { traceStatement(e); });
}

void TDebugSQLF::traceStatement(const jw::StatementEvent& e) {
    // The tick is read before the filter so that the elapsed time does not include this handler's
    // own work. Unsigned subtraction keeps now - QueryStartTick correct even when the tick counter
    // has wrapped.
    const std::uint32_t now = jw::TickCount();
    if (e.text.find(" `replicate_log` ") != std::string::npos) return;
    AddSQL(FormatDateTimeEra("eemmdd hh:nn:ss.zzz", jw::Now()), "SQL", ExecTimeText(now - QueryStartTick), e.text);
}

void TDebugSQLF::showEvent(QShowEvent* e) {
    // The window subscribes again only when the module differs from the traced one or no
    // subscription is live (id 0). Showing it again with the same module does nothing.
    if (DSDM && (DSDM != tracedModule_ || trace_.id() == 0)) ListenTo(DSDM);
    QWidget::showEvent(e);
}

void TDebugSQLF::closeEvent(QCloseEvent* e) {
    ListenTo(nullptr);
    QWidget::closeEvent(e);
}

void RegisterDebugSQLF() {
    jw::RegisterFormClass("TDebugSQLF", [] { return new TDebugSQLF(); });
}

#pragma once
// The SQL trace window: every statement of the data module's sessions while it is open, newest
// first, with its time stamp, kind and elapsed time. Copy the selected rows, or export the whole
// list to "transact.txt" in the temporary folder. A plain top-level window, freed when closed.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/format_settings.h"
#include "platform/db/statement_stream.h"

class QAction;
class QMenu;
class QTreeWidget;
class TDSDM;
namespace Ui { class TDebugSQLF; }

class TDebugSQLF : public QWidget {
    Q_OBJECT
public:
    explicit TDebugSQLF(QWidget* parent = nullptr);
    ~TDebugSQLF() override;

    // Puts a statement at the top of the list; safe from any thread (the row is added on the
    // window's thread, one caller at a time).
    void AddSQL(const std::string& dateTime, const std::string& kind, const std::string& execTime,
                const std::string& sqlText);

    // Popup menu handlers.
    void CopytoClipboard1Click();
    void ExporttoFile1Click();

    // The data module whose statements the window lists: DSDM when it is shown, until it closes.
    // A window opened before the data module exists starts listening at its next show.
    void ListenTo(TDSDM* dm);

    QTreeWidget* cxTreeList1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* CopytoClipboard1 = nullptr;
    QAction* N1 = nullptr;
    QAction* ExporttoFile1 = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void addRow(const std::string& dateTime, const std::string& kind, const std::string& execTime,
                const std::string& sqlText);
    void traceStatement(const jw::StatementEvent& e);

    std::unique_ptr<Ui::TDebugSQLF> ui;
    jw::StatementStream::Subscription trace_;
    TDSDM* tracedModule_ = nullptr;
};

// The elapsed milliseconds as the trace writes them: the currency format of the settings with no
// decimals ("฿1,234").
std::string ExecTimeText(std::uint32_t ms, const jw::FormatSettings& fs = jw::formatSettings());
// A statement as one line of the export: each line break (CR LF, LF or CR) becomes one blank.
std::string ExportLine(std::string_view sql);
// The statements of an export (newest first, as the list holds them) as the file's text: oldest
// first, one statement per line.
std::string ExportText(const std::vector<std::string>& newestFirst);

// Makes "TDebugSQLF" creatable by ShowForm / FindForm.
void RegisterDebugSQLF();

#pragma once
// The multiple-choice window of reports: a check list that the caller fills and reads, and a
// button that closes the window (as its close box does).
#include <QDialog>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QListWidget;
namespace Ui { class TMultipleListQueryForm; }

class TMultipleListQueryForm : public QDialog {
    Q_OBJECT
public:
    explicit TMultipleListQueryForm(QWidget* parent = nullptr);
    ~TMultipleListQueryForm() override;

    QListWidget* ListBox() const;
    // Entries unticked, in order.
    void SetEntries(const std::vector<std::string>& entries);
    // The ticked entries, in list order.
    std::vector<std::string> Ticked() const;

public slots:
    void cxButton1Click();   // "ตกลง": closes the window

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    std::unique_ptr<Ui::TMultipleListQueryForm> ui;
};

// The window of the dialog that is open; null otherwise.
extern TMultipleListQueryForm* MultipleListQueryForm;

// The multiple-choice dialog over the query's first column (GetDataSet; a database error ends it
// before the window shows). However it is closed, the ticked entries, each in double quotes,
// joined by ',' ("" when none is ticked); entries are not escaped.
std::string RapMultipleListDialog(std::string_view sql);
// The joining of the ticked entries on its own.
std::string JoinQuotedEntries(const std::vector<std::string>& entries);

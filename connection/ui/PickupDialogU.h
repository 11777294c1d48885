#pragma once
// The pick-list dialog: the user picks one entry of the list a query yields.
#include <QDialog>
#include <memory>
#include <string>
#include <string_view>

class QComboBox;
namespace Ui { class TPickupDialog; }

class TPickupDialog : public QDialog {
    Q_OBJECT
public:
    explicit TPickupDialog(QWidget* parent = nullptr);
    ~TPickupDialog() override;

    QComboBox* dxPickEdit1() const;

public slots:
    void Button1Click();   // "ตกลง": OK
    void Button2Click();   // "ยกเลิก": Cancel

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    std::unique_ptr<Ui::TPickupDialog> ui;
};

// The dialog of the running GetPickupList; null otherwise.
extern TPickupDialog* PickupDialog;

// Shows the entries of the query's first column and returns the one picked with OK; "" for
// Cancel, the close button, OK without a pick and a query without rows. A database error ends
// it with that error (the dialog is not shown). Shared by the script word and the report function.
std::string GetPickupList(std::string_view sql);

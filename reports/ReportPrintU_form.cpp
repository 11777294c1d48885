// The visible parameter form: the Value/Description tree the user types in, Print and Close.
// The print behind the Print button extracts the template afresh, cuts the tree's values into the
// SQL text and prints through TRBuilderDM.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "connection/DSDMu.h"
#include "connection/DSDMu_report.h"
#include "platform/core/codec.h"
#include "platform/ui/editors.h"
#include "platform/ui/guard.h"
#include "platform/ui/placement.h"
#include "reports/RBuilderDMU.h"
#include "reports/ReportHooks.h"
#include "reports/ReportPacketFile.h"
#include "reports/ReportPrintU.h"
#include "reports/ReportScript.h"
#include "ui_ReportPrintForm.h"

namespace {

// The hourglass and the disabled Print button last as long as the print, whatever ends it.
class BusyPrint {
public:
    explicit BusyPrint(QPushButton* button) : button_(button) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        button_->setEnabled(false);
    }
    ~BusyPrint() {
        QApplication::restoreOverrideCursor();
        button_->setEnabled(true);
    }
    BusyPrint(const BusyPrint&) = delete;
    BusyPrint& operator=(const BusyPrint&) = delete;

private:
    QPushButton* button_;
};

}  // namespace

void TReportPrintForm::SetUpInteractive() {
    // The Description column is read-only; only Value takes typing.
    ui->cxTreeList1->setItemDelegateForColumn(1, new jw::ReadOnlyDelegate(ui->cxTreeList1));
    ui->cxTreeList1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                     QAbstractItemView::SelectedClicked);
    previewerLabel_ = new QLabel(this);
    previewerLabel_->setObjectName("PreviewerLabel");
    previewerLabel_->setGeometry(8, 436, 240, 44);
    previewerLabel_->setWordWrap(true);
    previewerLabel_->setText("The external report previewer is not available on this computer");
    previewerLabel_->setVisible(false);
    connect(ui->PrintBtn, &QPushButton::clicked, this, jw::Guarded([this] { PrintBtnClick(); }));
    connect(ui->SeSkinButton1, &QPushButton::clicked, this, [this] { SeSkinButton1Click(); });
}

QPushButton* TReportPrintForm::PrintBtn() const { return ui->PrintBtn; }
QCheckBox* TReportPrintForm::ExcelExportCheck() const { return ui->ExcelExportCheck; }

void TReportPrintForm::SeSkinButton1Click() { close(); }

void TReportPrintForm::showEvent(QShowEvent* e) {
    jw::AttachToOwner(this);
    previewerLabel_->setVisible(!UseBuiltInReportEngine);
    QDialog::showEvent(e);
}

void TReportPrintForm::closeEvent(QCloseEvent* e) {
    SilentPrintMode = false;
    PresetValues = {};
    QDialog::closeEvent(e);
}

void TReportPrintForm::PrintBtnClick() {
    BusyPrint busy(ui->PrintBtn);
    const std::string name = ui->ReportNameEdit->text().toStdString();

    ExtractReportTemplate(name);
    const std::string folder = ReportWorkFolder();
    const std::string sqlText = DecodeReportSql(ReadWorkFile(folder + kReportSqlFile));
    ui->SqlEdit->setPlainText(QString::fromStdString(sqlText));
    scriptProgram_ = ReadWorkFile(folder + kReportScriptFile);
    std::filesystem::remove(folder + kReportParamFile);

    // The values typed in the tree, one per parameter; each goes to ReportValues and to "Plim-param.txt".
    ReportValueArray values;
    std::string paramFile;
    for (std::size_t i = 0; i < ReportParamSpecs.size() && i < values.size(); ++i) {
        const QTreeWidgetItem* node = ui->cxTreeList1->topLevelItem(int(i));
        values[i] = node ? node->text(0).toStdString() : std::string();
        ReportValues[i] = values[i];
        paramFile += jw::Utf8ToCp874(values[i]) + "\r\n";
    }
    WriteWorkFile(folder + kReportParamFile, paramFile);
    const SqlParts parts = SplitPrintSql(sqlText, ReportParamSpecs, values);
    ui->SqlEdit->setPlainText(QString::fromStdString(parts.text));

    // The report's script, before the query.
    const std::string scriptForm =
        GetSQLData("select script_dfm from reporttemplate where name = " + QuotedSQL(name)).asText();
    RunReportScriptOrForm(name, scriptForm, folder + kReportScriptFile, scriptProgram_, nullptr);

    DSDM->reportcds.Close();
    for (const std::string& statement : parts.statements) DSDM->ReportProviderDataRequest(jw::Value("EXEC " + statement));
    DSDM->reportcds.SetData(GetDataSet(parts.query));

    if (ui->ExcelExportCheck->isChecked()) {
        // The grid export of the workstations wrote no file; the rows stay in reportcds.
    } else if (UseBuiltInReportEngine) {
        std::unique_ptr<TRBuilderDM> dm(new TRBuilderDM());
        RBuilderDM = dm.get();   // its destructor clears it
        dm->PrintRows(DSDM->reportcds.Data(), folder + kReportTemplateFile);
    } else {
        // The previewer library of the Windows workstations does not exist here: the rows are
        // written for it, and the form says so.
        SavePacketToFile(DSDM->reportcds.Data(), folder + kReportResultFile);
        previewerLabel_->setVisible(true);
    }
    PresetValues = {};
}

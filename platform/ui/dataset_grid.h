#pragma once
// A read-only grid over a data source: one table view with fixed columns, a footer strip, and the
// dataset's cursor following the focused row.
#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/ui/datasource.h"

class QTableView;
class QFrame;

namespace jw {

struct GridColumn {
    QString name;          // the column's own name
    QString caption;       // "" shows the field's name
    QString field;         // "" for a column whose text comes from the grid's text callback
    int width = 64;
    bool focusable = true;
};

class DatasetGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using TextFn = std::function<QString(int column, int record)>;
    explicit DatasetGridModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void setColumns(std::vector<GridColumn> columns);
    const std::vector<GridColumn>& columns() const { return columns_; }
    void setTextFunction(TextFn fn) { textFn_ = std::move(fn); }
    void reload(ClientDataSet* ds);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QString cellText(int record, int column) const;

private:
    std::vector<GridColumn> columns_;
    std::vector<int> fieldIndex_;
    std::vector<FieldType> fieldType_;
    std::vector<Row> rows_;
    TextFn textFn_;
};

class DatasetGrid : public QWidget {
    Q_OBJECT
public:
    explicit DatasetGrid(QWidget* parent = nullptr);

    void setDataSource(DataSource* source);
    DataSource* dataSource() const { return source_; }
    void setColumns(std::vector<GridColumn> columns);
    // Text of the columns without a field, by column and 0-based record index (row numbers).
    void setTextFunction(DatasetGridModel::TextFn fn);
    void setFooterVisible(bool on);

    QTableView* view() const { return view_; }
    DatasetGridModel* model() const { return model_; }
    int recordCount() const { return model_->rowCount(); }
    QString cellText(int record, int column) const { return model_->cellText(record, column); }
    // Focuses a record and puts the dataset's cursor on it (what a click does).
    void focusRecord(int record);

signals:
    // A double click on a cell; the dataset's cursor is already on that record.
    void cellDoubleClicked(int record, int column);

private:
    void reload();

    QPointer<DataSource> source_;
    QTableView* view_;
    QFrame* footer_;
    DatasetGridModel* model_;
};

}  // namespace jw

/*
 * Shows a dataset read-only. DatasetGridModel stores the visible rows on each reload and maps each
 * column to a field index and type. DatasetGrid wires the model into a table view, reloads on the
 * source's dataChanged signal, and keeps the selected row and the dataset's record number in step.
 * Record numbers are 1-based in the dataset and 0-based in the view. Columns without a field get
 * their text from the text callback.
 */
#include "platform/ui/dataset_grid.h"

#include <QFrame>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include "platform/core/format_settings.h"

namespace jw {

void DatasetGridModel::setColumns(std::vector<GridColumn> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    // Field positions stay unknown until the next reload, and the rows are dropped because they
    // belonged to the old columns.
    fieldIndex_.assign(columns_.size(), -1);
    fieldType_.assign(columns_.size(), FieldType::String);
    rows_.clear();
    endResetModel();
}

void DatasetGridModel::reload(ClientDataSet* ds) {
    beginResetModel();
    rows_.clear();
    // Indices are reset while fieldType_ keeps its old entries; every reader checks for a
    // non-negative index before reading a type.
    fieldIndex_.assign(columns_.size(), -1);
    if (ds && ds->Active()) {
        for (size_t c = 0; c < columns_.size(); ++c) {
            if (columns_[c].field.isEmpty()) continue;
            fieldIndex_[c] = ds->FieldIndex(columns_[c].field.toStdString());
            // A field the dataset lacks leaves -1, and that column's cells show "".
            if (fieldIndex_[c] >= 0) fieldType_[c] = ds->FieldDefs()[size_t(fieldIndex_[c])].type;
        }
        // cellText reads these stored rows by field index, not through the dataset's cursor.
        rows_ = VisibleRows(*ds);
    }
    endResetModel();
}

int DatasetGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int DatasetGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QString DatasetGridModel::cellText(int record, int column) const {
    if (record < 0 || record >= int(rows_.size()) || column < 0 || column >= int(columns_.size())) return {};
    if (columns_[size_t(column)].field.isEmpty()) return textFn_ ? textFn_(column, record) : QString();
    int fi = fieldIndex_[size_t(column)];
    if (fi < 0) return {};
    const Value& v = rows_[size_t(record)][size_t(fi)];
    // A date-time value in a Date field is formatted with DateToStr; every other value uses its
    // own text.
    if (v.type() == ValueType::DateTime && fieldType_[size_t(column)] == FieldType::Date)
        return QString::fromStdString(DateToStr(v.asDateTime()));
    return QString::fromStdString(v.asText());
}

QVariant DatasetGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return cellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        int fi = fieldIndex_[size_t(index.column())];
        // Callback columns and unknown fields are right-aligned, as are numeric fields; all other
        // types are left-aligned.
        if (fi < 0) return int(Qt::AlignRight | Qt::AlignVCenter);
        switch (fieldType_[size_t(index.column())]) {
        case FieldType::SmallInt: case FieldType::Integer: case FieldType::LargeInt:
        case FieldType::Float: case FieldType::Decimal:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    }
    return {};
}

QVariant DatasetGridModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(columns_.size())) return {};
    const GridColumn& c = columns_[size_t(section)];
    // An empty caption falls back to the field name, which is itself empty for a callback column.
    return c.caption.isEmpty() ? c.field : c.caption;
}

Qt::ItemFlags DatasetGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled;   // never editable
    // Unfocusable columns stay enabled but cannot be selected.
    if (columns_[size_t(index.column())].focusable) f |= Qt::ItemIsSelectable;
    return f;
}

DatasetGrid::DatasetGrid(QWidget* parent)
    : QWidget(parent), view_(new QTableView(this)), footer_(new QFrame(this)), model_(new DatasetGridModel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_);
    layout->addWidget(footer_);
    footer_->setFrameShape(QFrame::StyledPanel);
    footer_->setFixedHeight(20);
    view_->setModel(model_);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->verticalHeader()->setVisible(false);
    view_->verticalHeader()->setDefaultSectionSize(20);
    view_->horizontalHeader()->setStretchLastSection(false);
    // A click moves the dataset's cursor as well as the selection; the double-click handler does
    // the same before emitting, so listeners find the cursor on that record.
    connect(view_, &QTableView::clicked, this, [this](const QModelIndex& i) { focusRecord(i.row()); });
    connect(view_, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
        focusRecord(i.row());
        emit cellDoubleClicked(i.row(), i.column());
    });
}

void DatasetGrid::setDataSource(DataSource* source) {
    // Drops every connection from the old source to this grid, so its dataChanged no longer
    // reloads here; source_ is a QPointer and reads as null once the source is deleted.
    if (source_) disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source_) connect(source_, &DataSource::dataChanged, this, [this] { reload(); });
    reload();
}

void DatasetGrid::setColumns(std::vector<GridColumn> columns) {
    model_->setColumns(std::move(columns));
    // Widths are set after the model reset, when the view already has the new columns.
    for (size_t c = 0; c < model_->columns().size(); ++c) view_->setColumnWidth(int(c), model_->columns()[c].width);
    reload();
}

void DatasetGrid::setTextFunction(DatasetGridModel::TextFn fn) { model_->setTextFunction(std::move(fn)); }

void DatasetGrid::setFooterVisible(bool on) { footer_->setVisible(on); }

void DatasetGrid::reload() {
    ClientDataSet* ds = source_ ? source_->dataSet() : nullptr;
    model_->reload(ds);
    // RecNo is 1-based and 0 means no current record; RecNo 3 selects view row 2.
    if (ds && ds->Active() && ds->RecNo() > 0) view_->selectRow(ds->RecNo() - 1);
}

void DatasetGrid::focusRecord(int record) {
    ClientDataSet* ds = source_ ? source_->dataSet() : nullptr;
    // Rows out of range are ignored; the bound is the dataset's RecordCount, not the model's row
    // count.
    if (!ds || !ds->Active() || record < 0 || record >= ds->RecordCount()) return;
    // View row 0 becomes RecNo 1.
    ds->SetRecNo(record + 1);
    view_->selectRow(record);
}

}  // namespace jw

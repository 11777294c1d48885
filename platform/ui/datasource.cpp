/*
 * Holds a dataset pointer and emits dataChanged when the dataset is swapped, given a packet or
 * reported changed; VisibleRows copies rows by walking the cursor from First to Eof.
 */
#include "platform/ui/datasource.h"

namespace jw {

DataSource::DataSource(ClientDataSet* dataSet, QObject* parent) : QObject(parent), dataSet_(dataSet) {}

void DataSource::setDataSet(ClientDataSet* ds) {
    dataSet_ = ds;
    emit dataChanged();
}

void DataSource::load(const Packet& packet) {
    if (!dataSet_) return;
    dataSet_->SetData(packet);
    emit dataChanged();
}

void DataSource::notifyChanged() { emit dataChanged(); }

}  // namespace jw

namespace jw {

std::vector<Row> VisibleRows(ClientDataSet& ds) {
    std::vector<Row> rows;
    if (!ds.Active()) return rows;
    int saved = ds.RecNo();
    rows.reserve(size_t(ds.RecordCount()));
    for (ds.First(); !ds.Eof(); ds.Next())
        if (const Row* r = ds.CurrentRow()) rows.push_back(*r);
    // A saved RecNo of zero or less is not restored.
    if (saved > 0) ds.SetRecNo(saved);
    return rows;
}

}  // namespace jw

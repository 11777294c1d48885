#pragma once
// A data source: binds a client dataset to the controls that show it and tells them when its rows
// were replaced or changed (a client dataset itself knows nothing of windows).
#include <QObject>

#include "platform/data/clientdataset.h"

namespace jw {

class DataSource : public QObject {
    Q_OBJECT
public:
    explicit DataSource(ClientDataSet* dataSet = nullptr, QObject* parent = nullptr);

    ClientDataSet* dataSet() const { return dataSet_; }
    void setDataSet(ClientDataSet* ds);

    // Gives the dataset a packet (SetData) and refreshes the bound controls.
    void load(const Packet& packet);
    // After the dataset was changed directly (edits, Close): refreshes the bound controls.
    void notifyChanged();

signals:
    void dataChanged();

private:
    ClientDataSet* dataSet_ = nullptr;
};

}  // namespace jw

namespace jw {

// The dataset's visible rows in view order (index and filter applied); the cursor stays where it
// was. Empty when the dataset is closed.
std::vector<Row> VisibleRows(ClientDataSet& ds);

}  // namespace jw

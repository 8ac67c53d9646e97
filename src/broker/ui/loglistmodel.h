// LV_LOG's and LV_CRI's model: the rows of one of the log writer's capped
// lists, "Date/Time" and "Events", newest first. The list tells the model of
// every change as it drains, so a view keeps its place while rows come in.
#pragma once

#include <QAbstractTableModel>

#include "broker/cappedloglist.h"

namespace velmora {

class LogListModel : public QAbstractTableModel, private LogListObserver {
  public:
    LogListModel(CappedLogList& list, QObject* parent = nullptr);
    ~LogListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    void RowsAboutToBeInserted(int count) override;
    void RowsInserted() override;
    void RowsAboutToBeRemoved(int first, int last) override;
    void RowsRemoved() override;

    CappedLogList& list_;
};

}  // namespace velmora

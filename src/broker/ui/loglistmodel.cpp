/*
 * Presents a CappedLogList as a flat table of two columns. The model registers as the list's
 * observer when built and unregisters when destroyed, and turns the list's change callbacks into
 * Qt's begin and end insert and remove calls.
 */
#include "broker/ui/loglistmodel.h"

namespace velmora {

LogListModel::LogListModel(CappedLogList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list) {
    list_.SetObserver(this);
}

LogListModel::~LogListModel() {
    list_.SetObserver(nullptr);
}

int LogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(list_.Size());
}

int LogListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    // Rows at or past the list's current size answer with an empty value.
    if (role != Qt::DisplayRole || !index.isValid() ||
        static_cast<size_t>(index.row()) >= list_.Size())
        return {};
    const LogRow& row = list_.Row(static_cast<size_t>(index.row()));
    return QString::fromStdString(index.column() == 0 ? row.time : row.text);
}

QVariant LogListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    return section == 0 ? QStringLiteral("Date/Time") : QStringLiteral("Events");
}

void LogListModel::RowsAboutToBeInserted(int count) {
    // New rows always go in at the top, rows 0 to count-1, to match the newest-first order; a
    // count of 1 marks row 0 only.
    beginInsertRows({}, 0, count - 1);
}

void LogListModel::RowsInserted() {
    endInsertRows();
}

void LogListModel::RowsAboutToBeRemoved(int first, int last) {
    beginRemoveRows({}, first, last);
}

void LogListModel::RowsRemoved() {
    endRemoveRows();
}

}  // namespace velmora

/*
 * Keeps rows newest first in a deque capped at its limit, and wraps every insertion and removal in
 * the observer's before and after calls.
 */
#include "broker/cappedloglist.h"

namespace velmora {

void CappedLogList::PushNewest(const std::vector<LogRow>& oldestFirst) {
    // take is the smaller of the count and the limit: with limit 100 and 150 rows, only rows 50
    // through 149 go in.
    const size_t take = oldestFirst.size() < limit_ ? oldestFirst.size() : limit_;
    if (take == 0) return;
    if (observer_ != nullptr) observer_->RowsAboutToBeInserted(static_cast<int>(take));
    // Pushing each row to the front in oldest-first order leaves the newest at row 0.
    for (size_t i = oldestFirst.size() - take; i < oldestFirst.size(); ++i)
        rows_.push_front(oldestFirst[i]);
    if (observer_ != nullptr) observer_->RowsInserted();
    // Rows are trimmed after insertion, so the removed range always runs from limit to the last
    // row.
    if (rows_.size() <= limit_) return;
    if (observer_ != nullptr)
        observer_->RowsAboutToBeRemoved(static_cast<int>(limit_),
                                        static_cast<int>(rows_.size() - 1));
    rows_.resize(limit_);
    if (observer_ != nullptr) observer_->RowsRemoved();
}

void CappedLogList::Clear() {
    if (rows_.empty()) return;
    if (observer_ != nullptr)
        observer_->RowsAboutToBeRemoved(0, static_cast<int>(rows_.size() - 1));
    rows_.clear();
    if (observer_ != nullptr) observer_->RowsRemoved();
}

}  // namespace velmora

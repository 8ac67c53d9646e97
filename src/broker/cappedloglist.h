// One of the broker window's two log lists (events, critical lines): rows
// newest first, never more than its limit. New rows go in at the top and the
// oldest fall off the bottom. An observer (the window's view of the list)
// hears of every change before and after it, as a list model must.
//
// Not thread-safe: a list belongs to the thread that drains the log into it.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace velmora {

struct LogRow {
    std::string time;  // "yyyy-mm-dd  hh:nn:ss"
    std::string text;  // one line of valid UTF-8
};

class LogListObserver {
  public:
    virtual void RowsAboutToBeInserted(int count) = 0;  // at the top
    virtual void RowsInserted() = 0;
    virtual void RowsAboutToBeRemoved(int first, int last) = 0;
    virtual void RowsRemoved() = 0;

  protected:
    ~LogListObserver() = default;
};

class CappedLogList {
  public:
    explicit CappedLogList(size_t limit) : limit_(limit) {}

    // Puts rows (oldest first) at the top, so the last of them is row 0,
    // then drops the rows beyond the limit from the bottom. Of more rows
    // than the limit only the newest are put in.
    void PushNewest(const std::vector<LogRow>& oldestFirst);
    void Clear();

    size_t Size() const { return rows_.size(); }
    size_t Limit() const { return limit_; }
    const LogRow& Row(size_t i) const { return rows_[i]; }  // 0 = newest
    void SetObserver(LogListObserver* observer) { observer_ = observer; }

  private:
    const size_t limit_;
    std::deque<LogRow> rows_;
    LogListObserver* observer_ = nullptr;
};

}  // namespace velmora

// The broker window's log writer: every status line of the engine goes to
// the event list, a critical line also to the critical list and to the
// critical log file "ZTBRK.LOG" in the runtime directory, as
// "yyyy-mm-dd  hh:nn:ss" (two blanks between date and time), the line, CR LF,
// with nothing between the time and the line. Each list keeps its newest
// kListLimit rows on its own. While the window's UI flag is clear (Enabled
// false) lines are dropped, also from the file. A file that cannot be opened
// or written costs the file its line; the lists still get it.
//
// Lines come from the engine's threads (Write, the engine log's handler) and
// never wait for the window: each is stamped with its time, made one line of
// valid text (at most kLineLimit bytes; bytes that are not UTF-8 become
// U+FFFD, control characters blanks) and queued; the first line of a batch
// calls the notify function, on which the window calls Drain. So a flood of
// lines costs the window one drain per batch and the lists stay capped.
// Note: more than kWaitingLimit lines between two drains (a window thread
// that is stuck) drop the oldest waiting ones; Dropped() counts them.
//
// Lock: waitingLock_ guards waiting_, notify_ and notifyArmed_, and is a
// leaf except that the notify function runs under it (so SetNotify(nullptr)
// returns only once no call can still be running). The lists and the file
// belong to the thread that calls Drain.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "broker/cappedloglist.h"

namespace velmora {

class BrokerLogWriter {
  public:
    static constexpr char kFileName[] = "ZTBRK.LOG";
    static constexpr size_t kListLimit = 1000;
    static constexpr size_t kLineLimit = 1024;
    static constexpr size_t kWaitingLimit = 20000;

    // path: the file; empty = "ZTBRK.LOG" in the runtime directory.
    explicit BrokerLogWriter(std::string path = {});

    // The UI flag: lines are taken only while it is set (at start: clear).
    void SetEnabled(bool enabled) { enabled_.store(enabled); }
    bool Enabled() const { return enabled_.load(); }

    // The engine log's handler, on any thread: level 1 = critical.
    void Write(int level, std::string_view text);
    // Called (under the waiting lock, on the writing thread) when a line
    // begins a batch; it must only post a wake-up. Null: no calls.
    void SetNotify(std::function<void()> notify);

    // Moves the waiting lines into the lists and appends the critical ones to
    // the file; how many lines it took.
    size_t Drain();

    CappedLogList& Events() { return events_; }
    CappedLogList& Critical() { return critical_; }
    const std::string& Path() const { return path_; }
    uint64_t Dropped() const { return dropped_.load(); }

    // "yyyy-mm-dd  hh:nn:ss" of a local time.
    static std::string TimeText(std::time_t when);
    // One line of valid UTF-8 of at most kLineLimit bytes (then "…").
    static std::string CleanText(std::string_view text);

  private:
    struct Waiting {
        bool critical;
        LogRow row;
    };

    void AppendToFile(const std::vector<LogRow>& rows);

    std::string path_;
    std::atomic<bool> enabled_{false};
    std::atomic<uint64_t> dropped_{0};

    std::mutex waitingLock_;
    std::deque<Waiting> waiting_;
    std::function<void()> notify_;
    bool notifyArmed_ = true;

    CappedLogList events_{kListLimit};
    CappedLogList critical_{kListLimit};
};

}  // namespace velmora

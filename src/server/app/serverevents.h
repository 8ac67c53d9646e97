// What the running server tells its window, collected from any thread and
// taken in batches by the window's thread: trace lines, the sharing status,
// error boxes, viewers logging on and leaving.
//
// A report never waits for the window: it appends under a short lock and,
// when the inbox was empty, calls the wake function once (the window posts
// itself a queued call there), so a flood of reports costs the window one
// wake-up per batch, not one per report. Memory stays bounded while the
// window is slow: only the last kTraceLines trace lines are kept (the list
// shows no more), each cut to kTraceLineBytes, and only the last status.
//
// Lock: lock_ guards everything below it; a leaf lock (the wake function
// runs after it is released).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/app/serverprogram.h"

namespace velmora {

class ServerEvents {
  public:
    static constexpr size_t kTraceLines = 300;
    static constexpr size_t kTraceLineBytes = 1024;

    struct UserEvent {
        bool connected;    // logged on, or the session ended
        std::string name;  // the viewer's address
        std::string time;  // logged on: "yy-mm-dd hh:nn:ss"
    };
    struct ErrorBox {
        std::string text;
        std::string caption;
    };
    struct Batch {
        std::vector<std::string> trace;  // oldest first, at most kTraceLines
        size_t traceDropped = 0;         // lines that were pushed out meanwhile
        bool hasStatus = false;
        std::string status;
        std::vector<UserEvent> users;  // in the order they happened
        std::vector<ErrorBox> errors;
    };

    // Called with no lock held, from the reporting thread, when the first
    // report of a batch arrives. Set it before the server starts.
    void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }
    // No wake-up from now on (the window is going away); reports are still
    // taken in.
    void Mute();

    // Reports whose functions feed this inbox. A warning (a setting the
    // program replaced) goes to stderr at once; it reaches the trace list as
    // a trace line too.
    ServerReport Report();

    void Trace(const std::string& text);
    void Status(const std::string& text);
    void Error(const std::string& text, const std::string& caption);
    void UserConnected(const std::string& name, const std::string& time);
    void UserDisconnected(const std::string& name);

    // Everything reported since the last call; the next report wakes again.
    Batch Take();

  private:
    template <typename Change>
    void Add(Change&& change);

    std::function<void()> wake_;
    std::mutex lock_;
    Batch pending_;
    std::deque<std::string> trace_;
    bool woken_ = false;
    bool muted_ = false;
};

}  // namespace velmora

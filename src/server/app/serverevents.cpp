/*
 * Buffers reports from any thread until the window thread collects them with Take. Each report
 * method hands a change to Add, which applies it under lock_ and calls wake_ only for the first
 * report since the last Take. Take moves out everything pending, the trace deque included, and
 * re-arms the wake.
 */
#include "server/app/serverevents.h"

#include <cstdio>
#include <utility>

namespace velmora {
namespace {

// A long line is cut, and not inside a UTF-8 sequence.
std::string Cut(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "...";
}

}  // namespace

template <typename Change>
void ServerEvents::Add(Change&& change) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        change();
        // wake_ runs after the lock is released, and never while muted.
        wake = !woken_ && !muted_;
        woken_ = true;
    }
    if (wake && wake_) wake_();
}

void ServerEvents::Mute() {
    std::lock_guard<std::mutex> guard(lock_);
    muted_ = true;
}

ServerReport ServerEvents::Report() {
    ServerReport report;
    report.trace = [this](const std::string& text) { Trace(text); };
    report.status = [this](const std::string& text) { Status(text); };
    report.error = [this](const std::string& text, const std::string& caption) {
        Error(text, caption);
    };
    report.userConnected = [this](const std::string& name, const std::string& time) {
        UserConnected(name, time);
    };
    report.userDisconnected = [this](const std::string& name) { UserDisconnected(name); };
    report.warning = [](const std::string& text) {
        std::fprintf(stderr, "VelmoraServer: %s\n", text.c_str());
        std::fflush(stderr);
    };
    return report;
}

void ServerEvents::Trace(const std::string& text) {
    std::string line = Cut(text, kTraceLineBytes);
    Add([&] {
        trace_.push_back(std::move(line));
        // The oldest line goes and is counted in traceDropped.
        if (trace_.size() > kTraceLines) {
            trace_.pop_front();
            ++pending_.traceDropped;
        }
    });
}

void ServerEvents::Status(const std::string& text) {
    Add([&] {
        pending_.hasStatus = true;
        pending_.status = text;
    });
}

void ServerEvents::Error(const std::string& text, const std::string& caption) {
    Add([&] { pending_.errors.push_back({text, caption}); });
}

void ServerEvents::UserConnected(const std::string& name, const std::string& time) {
    Add([&] { pending_.users.push_back({true, name, time}); });
}

void ServerEvents::UserDisconnected(const std::string& name) {
    Add([&] { pending_.users.push_back({false, name, {}}); });
}

ServerEvents::Batch ServerEvents::Take() {
    std::lock_guard<std::mutex> guard(lock_);
    Batch batch = std::move(pending_);
    // Reset so that later reports fill fresh fields, not a moved-from Batch.
    pending_ = Batch{};
    batch.trace.assign(std::make_move_iterator(trace_.begin()),
                       std::make_move_iterator(trace_.end()));
    trace_.clear();
    woken_ = false;
    return batch;
}

}  // namespace velmora

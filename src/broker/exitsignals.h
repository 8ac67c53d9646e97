// The signals that end a broker (SIGTERM, SIGINT, SIGHUP, SIGUSR1), taken by
// one watcher thread: the constructor blocks them in the calling thread,
// so make it in main before any other thread exists and every thread
// inherits the block. SIGPIPE is ignored (a peer that went away is the
// transport's business).
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>

#include "platform/ztthread.h"

namespace velmora {

class ExitSignals : public ZTTHREAD {
  public:
    ExitSignals();
    ~ExitSignals() override;

    // Starts the watcher: each exit signal calls onSignal on the watcher's
    // thread (it must only post the request).
    void Watch(std::function<void()> onSignal);
    // Ends the watcher; no onSignal call runs once it returns.
    void Stop();

  private:
    static uint32_t Proc(void* self);
    void Loop();

    sigset_t set_;
    std::function<void()> onSignal_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<pthread_t> watcher_{};
};

}  // namespace velmora

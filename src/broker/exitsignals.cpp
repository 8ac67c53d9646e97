#include "broker/exitsignals.h"

#include <pthread.h>

#include "platform/tick.h"

namespace velmora {

ExitSignals::ExitSignals() {
    sigemptyset(&set_);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    signal(SIGPIPE, SIG_IGN);
    threadProc = &ExitSignals::Proc;
}

ExitSignals::~ExitSignals() {
    Stop();
}

void ExitSignals::Watch(std::function<void()> onSignal) {
    onSignal_ = std::move(onSignal);
    (void)Run(true);
}

void ExitSignals::Stop() {
    if (!IsStarted() || stopping_.exchange(true)) return;
    // The watcher sits in sigwait: a signal aimed at its thread alone ends
    // the wait (it blocks SIGUSR1 like every thread, so nothing else sees it).
    while (!HasExited()) {
        if (waiting_.load()) pthread_kill(watcher_.load(), SIGUSR1);
        SleepMs(1);
    }
    (void)StopAndWait(1);
}

uint32_t ExitSignals::Proc(void* self) {
    static_cast<ExitSignals*>(self)->Loop();
    return 0;
}

void ExitSignals::Loop() {
    BeginLoop();
    watcher_.store(pthread_self());
    waiting_.store(true);
    while (!stopping_.load()) {
        int number = 0;
        if (sigwait(&set_, &number) != 0) continue;
        if (stopping_.load()) break;
        if (onSignal_) onSignal_();
    }
    EndLoop();
}

}  // namespace velmora

/*
 * Runs a thread procedure behind a start gate, with pause and stop requests. The new thread
 * records its kernel tid, then waits on gateCv_ until Run(true), OpenGate or StopAndWait opens the
 * gate; a gate opened with cancellation makes it exit without calling the procedure. gateMutex_
 * guards gateOpen_, paused_ and cancelled_, and the procedure must call PausePoint itself for a
 * pause to take effect. Completion is published through exited_ and a futex wake, which
 * StopAndWait waits on.
 */
#include "platform/ztthread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "platform/futex.h"
#include "platform/tick.h"

namespace velmora {

ZTTHREAD::~ZTTHREAD() {
    if (!thread_.joinable()) return;
    OpenGate(/*cancel=*/true);  // a thread still at its gate leaves without running
    thread_.join();
}

void ZTTHREAD::Trampoline(ZTTHREAD* self, ThreadProc proc, void* param) {
    // Stored before the gate, so SetNice can reach a thread that has not yet been let run.
    self->tid_.store(static_cast<int>(syscall(SYS_gettid)));
    {
        std::unique_lock<std::mutex> lock(self->gateMutex_);
        self->gateCv_.wait(lock, [self] { return self->gateOpen_; });
        if (self->cancelled_) {
            self->MarkExited();
            return;
        }
    }
    const uint32_t code = proc(param);
    self->exitCode_.store(code);
    self->MarkExited();
}

void ZTTHREAD::MarkExited() {
    exited_.store(1);
    FutexWake(&exited_, false);
}

bool ZTTHREAD::Run(bool start) {
    if (started_.load()) {
        std::lock_guard<std::mutex> lock(gateMutex_);
        if (start) {
            gateOpen_ = true;
            paused_ = false;
        } else if (gateOpen_) {
            // A thread still at its gate is not marked paused; a pause applies only once it has
            // been let run.
            paused_ = true;
        }
        gateCv_.notify_all();
        return true;
    }
    if (threadProc == nullptr) return false;
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        gateOpen_ = start;
        paused_ = false;
        cancelled_ = false;
    }
    exited_.store(0);
    try {
        thread_ = std::thread(&ZTTHREAD::Trampoline, this, threadProc,
                              parameter != nullptr ? parameter : static_cast<void*>(this));
    } catch (...) {
        return false;
    }
    started_.store(true);
    return true;
}

void ZTTHREAD::OpenGate(bool cancel) {
    std::lock_guard<std::mutex> lock(gateMutex_);
    if (!gateOpen_ && cancel) cancelled_ = true;
    gateOpen_ = true;
    paused_ = false;
    gateCv_.notify_all();
}

void ZTTHREAD::PausePoint() {
    std::unique_lock<std::mutex> lock(gateMutex_);
    gateCv_.wait(lock, [this] { return !paused_ || stopRequested_.load(); });
}

bool ZTTHREAD::StopAndWait(uint32_t pollMs, uint32_t limitMs) {
    stopRequested_.store(true);
    if (!started_.load()) return true;
    {
        // A paused loop must be able to see the request.
        std::lock_guard<std::mutex> lock(gateMutex_);
        if (!gateOpen_) {
            cancelled_ = true;
            gateOpen_ = true;
        }
        paused_ = false;
        gateCv_.notify_all();
    }
    const uint32_t begin = Tick();
    const uint32_t step = pollMs == 0 ? 1 : pollMs;
    while (exited_.load() == 0) {
        // With pollMs 10 and limitMs 25 the waits are 10, 10 and then 5 ms, after which it answers
        // false.
        uint32_t wait = step;
        if (limitMs != UINT32_MAX) {
            const uint32_t spent = TickSince(begin);
            if (spent >= limitMs) return false;
            wait = std::min(wait, limitMs - spent);
        }
        (void)FutexWait(&exited_, 0, wait, false);
    }
    return true;
}

void ZTTHREAD::SetNice(int nice) {
    const int tid = tid_.load();
    if (tid != 0) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

}  // namespace velmora

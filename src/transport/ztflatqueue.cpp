/*
 * Keeps a ring buffer of receive entries, filled by Push and emptied by Pop, with WaitForEntry
 * letting the consumer block. lock_ guards the ring and both indexes. count_ is atomic so that
 * empty tests and the waiter wake-up can read it without that lock. waitMutex_ and waitCv_ carry
 * only the wake-up.
 */
#include "transport/ztflatqueue.h"

#include <chrono>
#include <cstring>
#include <new>

namespace velmora {

// A negative capacity becomes 0, and nothrow new leaves buffer_ null on failure, so a bad size
// shows up as kNoBuffer rather than as an exception.
ZTFLATQUEUE::ZTFLATQUEUE(int32_t capacity) : capacity_(capacity < 0 ? 0 : capacity) {
    if (capacity_ > 0)
        buffer_.reset(new (std::nothrow) PACKETRECEIVED[static_cast<size_t>(capacity_)]);
}

ZTFLATQUEUE::~ZTFLATQUEUE() {
    CsGuard guard(lock_);
    buffer_.reset();
}

int32_t ZTFLATQUEUE::Push(const PACKETRECEIVED& entry) {
    int32_t after;
    {
        CsGuard guard(lock_);
        if (!buffer_) return kNoBuffer;
        const uint32_t count = count_.load(std::memory_order_relaxed);
        if (count + 1 > static_cast<uint32_t>(capacity_)) return kFull;
        std::memcpy(&buffer_[writeIndex_], &entry, sizeof(PACKETRECEIVED));
        // Wraps the index: with capacity 3, index 2 steps to 3 and resets to 0.
        if (++writeIndex_ >= static_cast<uint32_t>(capacity_)) writeIndex_ = 0;
        count_.store(count + 1);  // seq_cst: ordered before the waiters_ load below
        after = static_cast<int32_t>(count + 1);
    }
    // The notify holds waitMutex_, so it cannot fall between a waiter's predicate check and its
    // block. With the seq_cst count store, either this load sees the waiter or the waiter's
    // predicate sees the new count.
    if (waiters_.load() > 0) {
        std::lock_guard<std::mutex> wake(waitMutex_);
        waitCv_.notify_one();
    }
    return after;
}

int32_t ZTFLATQUEUE::Pop(PACKETRECEIVED& out) {
    // A lock-free empty test skips lock_ when the queue is empty; the count is checked again under
    // the lock before use.
    if (count_.load() == 0) return 0;
    CsGuard guard(lock_);
    if (!buffer_) return kNoBuffer;
    const uint32_t count = count_.load(std::memory_order_relaxed);
    if (count == 0) return 0;
    std::memcpy(&out, &buffer_[readIndex_], sizeof(PACKETRECEIVED));
    if (++readIndex_ >= static_cast<uint32_t>(capacity_)) readIndex_ = 0;
    count_.store(count - 1, std::memory_order_release);
    return static_cast<int32_t>(count);
}

bool ZTFLATQUEUE::WaitForEntry(uint32_t waitMs) {
    if (Count() > 0) return true;
    std::unique_lock<std::mutex> lock(waitMutex_);
    waiters_.fetch_add(1);
    const bool ready = waitCv_.wait_for(lock, std::chrono::milliseconds(waitMs),
                                        [this] { return Count() > 0 || interrupted_.load(); });
    waiters_.fetch_sub(1);
    // After an interrupt with nothing queued, the answer is false.
    return ready && Count() > 0;
}

void ZTFLATQUEUE::Interrupt() {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        // Set under waitMutex_ so that a waiter about to block still sees it. Nothing here clears
        // it, so later waits return at once.
        interrupted_.store(true);
    }
    waitCv_.notify_all();
}

}  // namespace velmora

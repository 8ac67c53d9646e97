/*
 * Keeps a doubly linked list of block numbers threaded through the prev_ and next_ arrays, indexed
 * by number. In prev_, kOut marks a number that is not queued. QueueFront unlinks a queued number
 * and then pushes it at the front, and Take pops numbers from the front. WaitNotEmpty and Wake
 * meet on the changed_ condition variable.
 */
#include "server/screen/sendqueue.h"

#include <chrono>
#include <new>

namespace velmora {

bool SendQueue::Reset(int blockCount) {
    std::lock_guard<std::mutex> guard(lock_);
    front_ = back_ = kNone;
    size_ = 0;
    try {
        // Every number starts as not queued. A negative blockCount gives empty arrays, so every
        // number is then ignored.
        prev_.assign(static_cast<size_t>(blockCount > 0 ? blockCount : 0), kOut);
        next_.assign(prev_.size(), kNone);
    } catch (const std::bad_alloc&) {
        prev_.clear();
        next_.clear();
        return false;
    }
    return true;
}

void SendQueue::Unlink(int32_t n) {
    const int32_t p = prev_[size_t(n)];
    const int32_t x = next_[size_t(n)];
    (p == kNone ? front_ : next_[size_t(p)]) = x;
    (x == kNone ? back_ : prev_[size_t(x)]) = p;
    prev_[size_t(n)] = kOut;
    next_[size_t(n)] = kNone;
    --size_;
}

void SendQueue::QueueFront(const int32_t* numbers, int count) {
    std::unique_lock<std::mutex> guard(lock_);
    const auto limit = static_cast<int32_t>(prev_.size());
    for (int i = 0; i < count; ++i) {
        const int32_t n = numbers[i];
        if (n < 0 || n >= limit) continue;
        // Queuing {3, 7} on an empty queue puts 7 in front of 3, so Take returns 7 and then 3.
        if (prev_[size_t(n)] != kOut) Unlink(n);
        prev_[size_t(n)] = kNone;
        next_[size_t(n)] = front_;
        (front_ == kNone ? back_ : prev_[size_t(front_)]) = n;
        front_ = n;
        ++size_;
    }
    const bool any = size_ > 0;
    // Notifying after the unlock lets woken waiters take the lock at once.
    guard.unlock();
    if (any) changed_.notify_all();
}

int SendQueue::Take(int max, int32_t* out) {
    std::lock_guard<std::mutex> guard(lock_);
    int taken = 0;
    while (taken < max && front_ != kNone) {
        const int32_t n = front_;
        Unlink(n);
        out[taken++] = n;
    }
    return taken;
}

bool SendQueue::WaitNotEmpty(uint32_t waitMs) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(waitMs),
                      [this] { return size_ > 0 || woken_; });
    // A Wake that came before the wait makes the wait return at once, and clearing the flag here
    // means it is used only once.
    woken_ = false;
    return size_ > 0;
}

void SendQueue::Wake() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        woken_ = true;
    }
    changed_.notify_all();
}

int SendQueue::Size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return size_;
}

}  // namespace velmora

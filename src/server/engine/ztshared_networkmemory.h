// One named memory block of the server's memory-block service: zero-filled
// bytes, a lock state (the access type of the current holders and their
// count) and a system-wide named mutex of the block's name that guards both.
//
// Blocks are made and found through ZTSHARED_NETWORKMEMORY_MANAGER, which
// hands them out as shared pointers: a block deleted while a request works on
// it lives until that request lets it go, so its bytes are never freed under
// a copy.
//
// Lock: mutex_ (the named mutex; any process of this user may take it too)
// guards data_ and the lock state. The lock state's fields are atomics so that
// a reader for statistics or tests needs no lock; they change only under
// mutex_. No other lock is taken while mutex_ is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ztmutex.h"

namespace velmora {

class ZTTHREAD;

class ZTSHARED_NETWORKMEMORY {
  public:
    // Makes a block of `size` zero bytes whose creator holds the first lock
    // with accessType. Null when the bytes cannot be had or the mutex cannot
    // be made (`why` says which).
    static std::shared_ptr<ZTSHARED_NETWORKMEMORY> Make(std::string_view name, uint32_t size,
                                                        uint8_t accessType,
                                                        std::string* why = nullptr);
    ~ZTSHARED_NETWORKMEMORY();
    ZTSHARED_NETWORKMEMORY(const ZTSHARED_NETWORKMEMORY&) = delete;
    ZTSHARED_NETWORKMEMORY& operator=(const ZTSHARED_NETWORKMEMORY&) = delete;

    // Whether a lock of type `requested` is refused while holders of type
    // `held` have the block. Types 0 and 5 and above conflict with nothing;
    // 1 and 2 with everything; 3 with 2, 4 and 5; 4 with 1, 2, 3 and 5.
    static bool Conflicts(uint8_t held, uint8_t requested);

    // The name of the block's mutex: the block's own name whenever the
    // per-user namespace takes it (1 to 100 printable ASCII characters, those
    // outside [A-Za-z0-9_.-] replaced in the object's name), otherwise
    // "ZTNSM-" and 16 hex digits of a hash of the name's bytes, so that every
    // name the wire allows gets a mutex. Blocks whose names give one object
    // ("a b" and "a_b") share its mutex, which only makes them wait for each
    // other.
    static std::string MutexName(std::string_view name);

    // Every wait below is at most waitMs and ends early, answering
    // nsrTimeout, once `caller` (when given) is asked to stop.

    // nsrDone, nsrConflict, or nsrTimeout (the mutex did not come).
    [[nodiscard]] int32_t Lock(uint8_t accessType, uint32_t waitMs,
                               const ZTTHREAD* caller = nullptr);
    // Drops one holder; with none, changes nothing. nsrDone or nsrTimeout.
    [[nodiscard]] int32_t Unlock(uint32_t waitMs, const ZTTHREAD* caller = nullptr);
    // nsrDone, nsrOutOfRange (offset + length beyond the block, computed
    // without overflow) or nsrTimeout. OnWrite is called after a write.
    [[nodiscard]] int32_t Write(uint32_t offset, uint32_t length, const uint8_t* data,
                                uint32_t waitMs, const ZTTHREAD* caller = nullptr);
    [[nodiscard]] int32_t Read(uint32_t offset, uint32_t length, uint8_t* out, uint32_t waitMs,
                               const ZTTHREAD* caller = nullptr);

    // Called, outside the mutex, after every successful write.
    void SetOnWrite(std::function<void(ZTSHARED_NETWORKMEMORY&)> onWrite);

    const std::string& Name() const { return name_; }
    const std::string& MutexObjectName() const { return mutexName_; }
    uint32_t Size() const { return size_; }
    bool InUse() const { return inUse_.load(); }
    uint8_t AccessType() const { return accessType_.load(); }
    int32_t LockCount() const { return lockCount_.load(); }

  private:
    ZTSHARED_NETWORKMEMORY() = default;
    bool Acquire(uint32_t waitMs, const ZTTHREAD* caller);

    struct FreeBytes {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    std::atomic<bool> inUse_{false};
    ZTMUTEX mutex_;
    std::unique_ptr<uint8_t[], FreeBytes> data_;
    uint32_t size_ = 0;
    std::string name_;  // at most 119 characters from the wire
    std::string mutexName_;
    std::atomic<uint8_t> accessType_{0};
    std::atomic<int32_t> lockCount_{0};
    std::function<void(ZTSHARED_NETWORKMEMORY&)> onWrite_;  // changed under mutex_
};

}  // namespace velmora

#include "server/engine/ztshared_networkmemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/shared_name.h"
#include "platform/tick.h"
#include "platform/ztthread.h"
#include "server/engine/ztnsm_request.h"
#include "server/engine/ztserver_callbacks.h"

namespace velmora {

namespace {

// A long wait for the mutex is cut into slices so that a stop request is seen
// within one.
constexpr uint32_t kWaitSliceMs = 50;

// 64-bit FNV-1a.
uint64_t NameHash(std::string_view name) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (const char c : name) {
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001B3ull;
    }
    return h;
}

bool InRange(uint32_t offset, uint32_t length, uint32_t size) {
    return static_cast<uint64_t>(offset) + length <= size;
}

}  // namespace

std::shared_ptr<ZTSHARED_NETWORKMEMORY> ZTSHARED_NETWORKMEMORY::Make(std::string_view name,
                                                                     uint32_t size,
                                                                     uint8_t accessType,
                                                                     std::string* why) {
    std::shared_ptr<ZTSHARED_NETWORKMEMORY> block(new ZTSHARED_NETWORKMEMORY);
    // calloc: large blocks come zeroed from the system without being touched.
    block->data_.reset(static_cast<uint8_t*>(std::calloc(std::max<uint32_t>(size, 1), 1)));
    if (!block->data_) {
        if (why) *why = "no memory for " + std::to_string(size) + " bytes";
        return nullptr;
    }
    block->size_ = size;
    block->name_ = std::string(name);
    block->mutexName_ = MutexName(name);
    if (!block->mutex_.Create(block->mutexName_.c_str())) {
        if (why) *why = block->mutex_.LastError();
        return nullptr;
    }
    block->accessType_.store(accessType);
    block->inUse_.store(true);
    block->lockCount_.store(1);
    return block;
}

// Note: the design's destruction first takes the mutex. Blocks are shared
// pointers, so nothing of this process can be using the bytes by now, and a
// holder in another process never sees them; waiting for it would only stall
// the engine's shut-down.
ZTSHARED_NETWORKMEMORY::~ZTSHARED_NETWORKMEMORY() = default;

bool ZTSHARED_NETWORKMEMORY::Conflicts(uint8_t held, uint8_t requested) {
    switch (held) {
        case 1:
        case 2:
            return true;
        case 3:
            return requested == 2 || requested == 4 || requested == 5;
        case 4:
            return requested == 1 || requested == 2 || requested == 3 || requested == 5;
        default:  // 0, and 5 and above
            return false;
    }
}

std::string ZTSHARED_NETWORKMEMORY::MutexName(std::string_view name) {
    if (!SharedMutexObjectName(name).empty()) return std::string(name);
    char hashed[32];
    std::snprintf(hashed, sizeof(hashed), "ZTNSM-%016llx",
                  static_cast<unsigned long long>(NameHash(name)));
    return hashed;
}

bool ZTSHARED_NETWORKMEMORY::Acquire(uint32_t waitMs, const ZTTHREAD* caller) {
    const uint32_t begin = Tick();
    for (;;) {
        const uint32_t waited = TickSince(begin);
        const uint32_t left = waited < waitMs ? waitMs - waited : 0;
        if (mutex_.TryLock(std::min(left, kWaitSliceMs))) return true;
        if (left <= kWaitSliceMs || TickSince(begin) >= waitMs) return false;
        if (caller != nullptr && caller->StopRequested()) return false;
    }
}

int32_t ZTSHARED_NETWORKMEMORY::Lock(uint8_t accessType, uint32_t waitMs, const ZTTHREAD* caller) {
    if (!Acquire(waitMs, caller)) return nsrTimeout;
    // Checked under the mutex: two lockers of conflicting types must not both
    // pass while the block is free.
    int32_t result = nsrDone;
    if (inUse_.load() && Conflicts(accessType_.load(), accessType)) {
        result = nsrConflict;
    } else if (lockCount_.load() == INT32_MAX) {
        result = nsrConflict;  // no count beyond; cannot be reached by honest holders
    } else {
        if (!inUse_.load()) accessType_.store(accessType);
        inUse_.store(true);
        lockCount_.fetch_add(1);
    }
    mutex_.Unlock();
    return result;
}

int32_t ZTSHARED_NETWORKMEMORY::Unlock(uint32_t waitMs, const ZTTHREAD* caller) {
    if (!Acquire(waitMs, caller)) return nsrTimeout;
    if (lockCount_.load() > 0 && lockCount_.fetch_sub(1) == 1) inUse_.store(false);
    mutex_.Unlock();
    return nsrDone;
}

int32_t ZTSHARED_NETWORKMEMORY::Write(uint32_t offset, uint32_t length, const uint8_t* data,
                                      uint32_t waitMs, const ZTTHREAD* caller) {
    if (!InRange(offset, length, size_)) return nsrOutOfRange;
    if (!Acquire(waitMs, caller)) return nsrTimeout;
    if (length > 0) std::memcpy(data_.get() + offset, data, length);
    std::function<void(ZTSHARED_NETWORKMEMORY&)> onWrite = onWrite_;
    mutex_.Unlock();
    Guarded(onWrite, *this);
    return nsrDone;
}

int32_t ZTSHARED_NETWORKMEMORY::Read(uint32_t offset, uint32_t length, uint8_t* out,
                                     uint32_t waitMs, const ZTTHREAD* caller) {
    if (!InRange(offset, length, size_)) return nsrOutOfRange;
    if (!Acquire(waitMs, caller)) return nsrTimeout;
    if (length > 0) std::memcpy(out, data_.get() + offset, length);
    mutex_.Unlock();
    return nsrDone;
}

void ZTSHARED_NETWORKMEMORY::SetOnWrite(std::function<void(ZTSHARED_NETWORKMEMORY&)> onWrite) {
    // Note: a mutex that cannot be had within the usual minute leaves the
    // callback as it was.
    if (!Acquire(ZTMUTEX::kLockWaitMs, nullptr)) return;
    onWrite_ = std::move(onWrite);
    mutex_.Unlock();
}

}  // namespace velmora

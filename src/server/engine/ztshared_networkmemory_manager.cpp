#include "server/engine/ztshared_networkmemory_manager.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "platform/shared_name.h"
#include "platform/shared_object.h"
#include "server/engine/ztnsm_request.h"

namespace velmora {

ZTSHARED_NETWORKMEMORY_MANAGER::ZTSHARED_NETWORKMEMORY_MANAGER(const NsmSettings& limits)
    : limits_(limits) {}

ZTSHARED_NETWORKMEMORY_MANAGER::~ZTSHARED_NETWORKMEMORY_MANAGER() {
    CsGuard guard(lock_);
    while (!blocks_.empty()) {
        std::shared_ptr<ZTSHARED_NETWORKMEMORY> block = std::move(blocks_.back());
        blocks_.pop_back();
        ReleaseMutexObject(*block);
    }
    bytes_ = 0;
}

std::shared_ptr<ZTSHARED_NETWORKMEMORY> ZTSHARED_NETWORKMEMORY_MANAGER::Find(
    std::string_view name) {
    CsGuard guard(lock_);
    for (const auto& block : blocks_)
        if (block->Name() == name) return block;
    return nullptr;
}

int32_t ZTSHARED_NETWORKMEMORY_MANAGER::Create(std::string_view name, uint32_t size,
                                               uint8_t accessType,
                                               std::shared_ptr<ZTSHARED_NETWORKMEMORY>* block) {
    // The block is made under the lock, so that a second creator of the name
    // finds it rather than making one of its own; calloc keeps that short.
    CsGuard guard(lock_);
    for (const auto& existing : blocks_) {
        if (existing->Name() != name) continue;
        if (block) *block = existing;
        return nsrExists;
    }
    if (size > limits_.maxBlockBytes || blocks_.size() >= limits_.maxBlocks ||
        bytes_ + size > limits_.maxTotalBytes)
        return nsrNotCreated;
    // Whether this store makes the block's mutex object is learnt by making
    // it exclusively first; the block's mutex then opens it and sets it up.
    const std::string object = SharedMutexObjectName(ZTSHARED_NETWORKMEMORY::MutexName(name));
    bool madeObject = false;
    if (!object.empty() && !ObjectInUse(object)) {
        const int fd = CreateSharedObject(object, nullptr);
        if (fd >= 0) {
            close(fd);
            madeObject = true;
        }
    }
    std::shared_ptr<ZTSHARED_NETWORKMEMORY> made =
        ZTSHARED_NETWORKMEMORY::Make(name, size, accessType);
    if (!made) {
        if (madeObject) (void)shm_unlink(object.c_str());
        return nsrNotCreated;
    }
    if (madeObject) madeObjects_.push_back(object);
    blocks_.push_back(made);
    bytes_ += size;
    if (block) *block = std::move(made);
    return nsrDone;
}

bool ZTSHARED_NETWORKMEMORY_MANAGER::Delete(std::string_view name) {
    // Declared before the guard: a block no request holds is destroyed after
    // the lock is left.
    std::shared_ptr<ZTSHARED_NETWORKMEMORY> removed;
    CsGuard guard(lock_);
    const auto it = std::find_if(blocks_.begin(), blocks_.end(),
                                 [&](const auto& block) { return block->Name() == name; });
    if (it == blocks_.end()) return false;
    removed = std::move(*it);
    blocks_.erase(it);
    bytes_ -= removed->Size();
    ReleaseMutexObject(*removed);
    return true;
}

uint32_t ZTSHARED_NETWORKMEMORY_MANAGER::Count() {
    CsGuard guard(lock_);
    return static_cast<uint32_t>(blocks_.size());
}

uint64_t ZTSHARED_NETWORKMEMORY_MANAGER::TotalBytes() {
    CsGuard guard(lock_);
    return bytes_;
}

bool ZTSHARED_NETWORKMEMORY_MANAGER::ObjectInUse(const std::string& object) const {
    for (const auto& block : blocks_)
        if (SharedMutexObjectName(block->MutexObjectName()) == object) return true;
    return false;
}

void ZTSHARED_NETWORKMEMORY_MANAGER::ReleaseMutexObject(const ZTSHARED_NETWORKMEMORY& block) {
    const std::string object = SharedMutexObjectName(block.MutexObjectName());
    if (object.empty() || ObjectInUse(object)) return;
    const auto made = std::find(madeObjects_.begin(), madeObjects_.end(), object);
    if (made == madeObjects_.end()) return;
    madeObjects_.erase(made);
    // Mappings of the object stay valid; only the name goes, so that a later
    // block of this name starts with a mutex of its own.
    (void)shm_unlink(object.c_str());
}

}  // namespace velmora

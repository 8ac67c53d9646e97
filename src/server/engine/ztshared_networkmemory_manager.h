// The store of named memory blocks of one server engine, shared by every
// connection of type 3. Blocks are kept in creation order and handed out as
// shared pointers, so one deleted while a request works on it stays alive
// until that request is done. The store's destruction (with the engine)
// destroys every block it holds.
//
// A block's named mutex object is removed when the last block of the store
// that uses it goes, so names that come and go leave nothing behind; but only
// when this store made the object. One that existed before belongs to someone
// else (another store, or another part of the system with a mutex of that
// name, which a peer may pick as a block's name): removing its name would
// give later openers of the name a different mutex from its current users.
//
// Lock: lock_ guards blocks_, madeObjects_ and bytes_. It is taken alone: no
// block's mutex is ever taken under it, nor it under one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ztcritical_section.h"
#include "server/engine/enginesettings.h"
#include "server/engine/ztshared_networkmemory.h"

namespace velmora {

class ZTSHARED_NETWORKMEMORY_MANAGER {
  public:
    explicit ZTSHARED_NETWORKMEMORY_MANAGER(const NsmSettings& limits = {});
    ~ZTSHARED_NETWORKMEMORY_MANAGER();
    ZTSHARED_NETWORKMEMORY_MANAGER(const ZTSHARED_NETWORKMEMORY_MANAGER&) = delete;
    ZTSHARED_NETWORKMEMORY_MANAGER& operator=(const ZTSHARED_NETWORKMEMORY_MANAGER&) = delete;

    // The block of exactly this name (case-sensitive), or null.
    std::shared_ptr<ZTSHARED_NETWORKMEMORY> Find(std::string_view name);

    // Creates a block whose creator holds the first lock with accessType.
    // nsrDone; nsrExists when the name is taken (nothing changes); or
    // nsrNotCreated when the limits refuse it or it cannot be made. `block`,
    // when given, receives the new or the existing block.
    [[nodiscard]] int32_t Create(std::string_view name, uint32_t size, uint8_t accessType,
                                 std::shared_ptr<ZTSHARED_NETWORKMEMORY>* block = nullptr);

    // Takes the block out of the store: true when there was one.
    bool Delete(std::string_view name);

    uint32_t Count();
    uint64_t TotalBytes();
    const NsmSettings& Limits() const { return limits_; }

  private:
    bool ObjectInUse(const std::string& object) const;
    void ReleaseMutexObject(const ZTSHARED_NETWORKMEMORY& block);

    const NsmSettings limits_;
    ZTCRITICAL_SECTION lock_;
    std::vector<std::shared_ptr<ZTSHARED_NETWORKMEMORY>> blocks_;
    // Mutex objects (their shared-memory names) this store made and has not
    // removed yet.
    std::vector<std::string> madeObjects_;
    uint64_t bytes_ = 0;
};

}  // namespace velmora

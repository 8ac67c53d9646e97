// The store of named memory blocks of one server engine, shared by every
// connection of type 3. Blocks are kept in creation order and handed out as
// shared pointers, so one deleted while a request works on it stays alive
// until that request is done. The store's destruction (with the engine)
// destroys every block it holds.
//
// A block's named mutex object is removed when the block is deleted, so names
// that come and go leave nothing behind; it stays while another live block
// uses the same mutex name (a hash collision, see MutexName).
//
// Lock: lock_ guards blocks_ and bytes_. It is taken alone: no block's mutex
// is ever taken under it, nor it under one.
#pragma once

#include <cstdint>
#include <memory>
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
    void RemoveMutexObjectUnlessShared(const ZTSHARED_NETWORKMEMORY& block);

    const NsmSettings limits_;
    ZTCRITICAL_SECTION lock_;
    std::vector<std::shared_ptr<ZTSHARED_NETWORKMEMORY>> blocks_;
    uint64_t bytes_ = 0;
};

}  // namespace velmora

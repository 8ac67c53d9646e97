// What the memory-block service does with one request of a peer: create,
// delete, lock, write, read, query or unlock a block of the engine's store,
// answering through the peer's link (see ztnsm_request.h for the record and
// the messages around it).
//
// Beyond the record's own rules:
// - a message that is not exactly one 146-byte record, and an unknown
//   request byte, are ignored (no answer);
// - a name field without its NUL names no block: create answers -8, the
//   others -3 (delete: nothing);
// - a write always takes the data message that follows its request, even
//   when it answers -3 or -2, so that a peer's data is never taken for a
//   request; a data message of another length than the request's counts as
//   not arrived (-7) and nothing is written (a write of 0 bytes takes none);
// - a read or a write of more than TransferLimit() bytes answers -2 (no
//   transfer buffer), a read then without a data message;
// - after a failed read (-6, -7) the data message holds zeros.
//
// Lock: none of its own; the store and the blocks lock themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "server/engine/enginesettings.h"
#include "server/engine/nsmlink.h"
#include "server/engine/ztnsm_request.h"
#include "server/engine/ztshared_networkmemory_manager.h"

namespace velmora {

class ZTTHREAD;

class NsmRequestHandler {
  public:
    // `caller`, when given, is the thread whose stop request cuts the
    // handler's waits for a block's mutex short.
    NsmRequestHandler(ZTSHARED_NETWORKMEMORY_MANAGER& blocks, const NsmSettings& settings,
                      const ZTTHREAD* caller = nullptr);

    // Acts on one received message; false once the link has gone.
    [[nodiscard]] bool Handle(const void* message, size_t length, NsmLink& link);

    // The most bytes one read or write moves: a block's largest size, and
    // what the transport carries as one message.
    uint32_t TransferLimit() const;

  private:
    using Block = std::shared_ptr<ZTSHARED_NETWORKMEMORY>;

    bool Create(ZTNSM_REQUEST& r, const std::string_view* name, NsmLink& link);
    bool Lock(ZTNSM_REQUEST& r, const Block& block, NsmLink& link);
    bool Write(ZTNSM_REQUEST& r, const Block& block, NsmLink& link);
    bool Read(ZTNSM_REQUEST& r, const Block& block, NsmLink& link);
    bool Query(ZTNSM_REQUEST& r, const Block& block, NsmLink& link);
    bool Unlock(ZTNSM_REQUEST& r, const Block& block, NsmLink& link);
    static bool Answer(ZTNSM_REQUEST& r, int32_t result, NsmLink& link);

    ZTSHARED_NETWORKMEMORY_MANAGER& blocks_;
    const NsmSettings settings_;
    const ZTTHREAD* caller_;
};

}  // namespace velmora

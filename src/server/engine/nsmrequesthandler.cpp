/*
 * Acts on one peer message of the memory-block service. Handle decodes the record with
 * ReadNsmRequest, looks up the named block and passes both to the method for the request. Each
 * method sets the record's result, and sometimes its value, and sends the record back through
 * Answer. Write first takes the data message the peer sends after its request; Read follows its
 * answer with a data message. False comes only from the link: a failed send or an ended
 * connection.
 */
#include "server/engine/nsmrequesthandler.h"

#include <algorithm>
#include <new>

#include "transport/messagecutter.h"

namespace velmora {

NsmRequestHandler::NsmRequestHandler(ZTSHARED_NETWORKMEMORY_MANAGER& blocks,
                                     const NsmSettings& settings, const ZTTHREAD* caller)
    : blocks_(blocks), settings_(settings), caller_(caller) {}

uint32_t NsmRequestHandler::TransferLimit() const {
    // Also capped by the transport's longest message, so one read or write always fits in a single
    // data message.
    return std::min(settings_.maxBlockBytes, kMaxMessageLength);
}

bool NsmRequestHandler::Handle(const void* message, size_t length, NsmLink& link) {
    ZTNSM_REQUEST r;
    // Returning true keeps the service going after a message it ignores.
    if (!ReadNsmRequest(message, length, r)) return true;
    std::string_view name;
    const bool named = NsmRequestName(r, name);
    if (r.request == nsmCreate) return Create(r, named ? &name : nullptr, link);
    if (r.request == nsmDelete) {
        // Delete sends no answer, and its result is dropped.
        if (named) (void)blocks_.Delete(name);
        return true;
    }
    const Block block = named ? blocks_.Find(name) : nullptr;
    switch (r.request) {
        case nsmLock:
            return Lock(r, block, link);
        case nsmWrite:
            return Write(r, block, link);
        case nsmRead:
            return Read(r, block, link);
        case nsmQuery:
            return Query(r, block, link);
        case nsmUnlock:
            return Unlock(r, block, link);
        default:
            return true;
    }
}

bool NsmRequestHandler::Answer(ZTNSM_REQUEST& r, int32_t result, NsmLink& link) {
    r.result = result;
    return link.Send(&r, sizeof(r));
}

bool NsmRequestHandler::Create(ZTNSM_REQUEST& r, const std::string_view* name, NsmLink& link) {
    if (name == nullptr) return Answer(r, nsrNotCreated, link);
    const int32_t result = blocks_.Create(*name, r.length, r.accessType);
    // The value echoes the created size only on success.
    if (result == nsrDone) r.value = r.length.get();
    return Answer(r, result, link);
}

bool NsmRequestHandler::Lock(ZTNSM_REQUEST& r, const Block& block, NsmLink& link) {
    if (!block) return Answer(r, nsrNoBlock, link);
    // The value is set before locking, so the answer carries the size whatever the lock returns.
    r.value = block->Size();
    return Answer(r, block->Lock(r.accessType, settings_.lockWaitMs, caller_), link);
}

bool NsmRequestHandler::Write(ZTNSM_REQUEST& r, const Block& block, NsmLink& link) {
    const uint32_t length = r.length;
    // Any non-zero result stops the write, but the data message is still drained below.
    int32_t result = 0;  // none yet
    std::unique_ptr<uint8_t[]> data;
    if (!block) {
        result = nsrNoBlock;
    } else if (length > TransferLimit()) {
        result = nsrNoMemory;
    } else {
        // Not zeroed: it is used only when the data message filled all of it.
        data.reset(new (std::nothrow) uint8_t[std::max<uint32_t>(length, 1)]);
        if (!data) result = nsrNoMemory;
    }
    // A write of 0 bytes has no data message to take.
    if (length > 0) {
        // Without a buffer the message is taken and dropped all the same.
        const int32_t got = link.Receive(data.get(), data ? length : 0, settings_.dataWaitMs);
        if (got == NsmLink::kGone) return false;
        // A result set earlier keeps priority; otherwise nothing arriving (0), or a message of
        // another length, counts as nsrTimeout.
        if (result == 0 && got != static_cast<int32_t>(length)) result = nsrTimeout;
    }
    // A result of 0 here means the block exists and data holds exactly length bytes.
    if (result == 0) result = block->Write(r.offset, length, data.get(), r.wait, caller_);
    return Answer(r, result, link);
}

bool NsmRequestHandler::Read(ZTNSM_REQUEST& r, const Block& block, NsmLink& link) {
    if (!block) return Answer(r, nsrNoBlock, link);
    const uint32_t length = r.length;
    if (length > TransferLimit()) return Answer(r, nsrNoMemory, link);
    // Zeroed: a read that fails sends it as it is.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[std::max<uint32_t>(length, 1)]());
    if (!data) return Answer(r, nsrNoMemory, link);
    // The answer goes first. If it cannot be sent, the link has gone and no data follows;
    // otherwise the data is sent even after a failed read.
    if (!Answer(r, block->Read(r.offset, length, data.get(), r.wait, caller_), link)) return false;
    return link.Send(data.get(), length);
}

bool NsmRequestHandler::Query(ZTNSM_REQUEST& r, const Block& block, NsmLink& link) {
    if (!block) return Answer(r, nsrNoBlock, link);
    r.value = block->Size();
    return Answer(r, nsrExists, link);
}

bool NsmRequestHandler::Unlock(ZTNSM_REQUEST& r, const Block& block, NsmLink& link) {
    if (!block) return Answer(r, nsrNoBlock, link);
    return Answer(r, block->Unlock(settings_.lockWaitMs, caller_), link);
}

}  // namespace velmora

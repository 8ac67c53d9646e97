// A link of the memory-block service that plays back messages a test (or the
// fuzz target) queued and keeps what the service sends, for driving
// NsmRequestHandler without an engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "server/engine/nsmlink.h"
#include "server/engine/ztnsm_request.h"

namespace velmora::nsmtest {

class ScriptedNsmLink : public NsmLink {
  public:
    using Bytes = std::vector<uint8_t>;

    void Queue(const void* data, size_t length) {
        const auto* p = static_cast<const uint8_t*>(data);
        incoming.emplace_back(p, p + length);
    }
    void Queue(const ZTNSM_REQUEST& r) { Queue(&r, sizeof(r)); }

    int32_t Receive(void* buffer, uint32_t capacity, uint32_t waitMs) override {
        lastWaitMs = waitMs;
        if (incoming.empty()) return gone ? kGone : 0;
        Bytes m = std::move(incoming.front());
        incoming.pop_front();
        if (m.size() > capacity) return kTooLong;
        if (!m.empty()) std::memcpy(buffer, m.data(), m.size());
        return static_cast<int32_t>(m.size());
    }

    bool Send(const void* data, uint32_t length) override {
        if (gone) return false;
        const auto* p = static_cast<const uint8_t*>(data);
        sent.emplace_back(p, p + length);
        return true;
    }

    std::deque<Bytes> incoming;
    std::vector<Bytes> sent;
    bool gone = false;  // Receive of an empty script answers kGone, Send fails
    uint32_t lastWaitMs = 0;
};

}  // namespace velmora::nsmtest

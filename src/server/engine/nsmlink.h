// How the memory-block service reaches its peer: whole messages of the
// connection's data channel in and out. The service thread implements it
// with the engine's HostReceive and HostSend; tests and the fuzz target with
// scripted messages.
#pragma once

#include <cstdint>

namespace velmora {

class NsmLink {
  public:
    // Receive results besides a length and 0 (nothing came within waitMs).
    static constexpr int32_t kGone = -1;     // the connection has ended
    static constexpr int32_t kTooLong = -2;  // longer than capacity: taken and dropped
    static constexpr int32_t kBroken = -3;   // its lengths did not add up: dropped

    virtual ~NsmLink() = default;
    // The next whole message into buffer (capacity bytes; buffer may be null
    // with capacity 0, to take a message and drop it).
    [[nodiscard]] virtual int32_t Receive(void* buffer, uint32_t capacity, uint32_t waitMs) = 0;
    // Queues a whole message without waiting for its acknowledgement, waiting
    // only while the channel is too busy to take it. False when the
    // connection has ended (or the service is asked to stop).
    [[nodiscard]] virtual bool Send(const void* data, uint32_t length) = 0;
};

}  // namespace velmora

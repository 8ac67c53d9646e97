// A session's connection to its viewer, as the server engine offers it for
// one peer: the peer's address, receiving whole messages, sending on the data
// channel and disconnecting. VelClient serves it from the engine; tests use a
// scripted one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

class SessionLink {
  public:
    // Receive: a message longer than the buffer was discarded.
    static constexpr int kTooLong = -2;

    virtual ~SessionLink() = default;
    // The peer's dotted IPv4 address.
    virtual std::string AddressText() = 0;
    // The next message into `buffer`, waiting at most waitMs for it: its
    // length, 0 when none came in time, kTooLong when it did not fit (it is
    // discarded), another negative value when the peer is gone.
    virtual int Receive(uint8_t* buffer, size_t capacity, uint32_t waitMs) = 0;
    // Sends on the data channel and waits at most waitMs for the
    // acknowledgement: the length when acknowledged, 0 when refused (too many
    // frames in flight) or not acknowledged in time, negative when the peer
    // is gone.
    virtual int Send(const uint8_t* data, size_t length, uint32_t waitMs) = 0;
    // Tells the peer the connection ends, with a reason code.
    virtual void Disconnect(int32_t reason) = 0;
    // Ends a Receive that is waiting with 0, or the next one that would
    // wait; any thread may call it. A session waits long in Receive only
    // while it has nothing to send, and is woken this way when it has.
    virtual void Interrupt() = 0;
};

}  // namespace velmora

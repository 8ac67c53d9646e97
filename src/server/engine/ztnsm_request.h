// The request of the memory-block service and its answer: one 146-byte
// record sent as one channel-0 message both ways. The server fills in result
// and, where stated, value; every other byte comes back as it was sent.
//
//   offset size field
//   0      1    request      nsm* below
//   1      120  name         the block's name, NUL-terminated (at most 119 characters)
//   121    4    length       create: block size; write, read: bytes to move
//   125    4    offset       write, read: first byte in the block
//   129    4    result       answer: nsr* below (signed)
//   133    4    reserved     never read or written by the server
//   137    4    value        answer: the block's size (create, lock, query)
//   141    1    accessType   create: the creator's type; lock: the requested type
//   142    4    wait         write, read: milliseconds to wait for the block's mutex
//
// A write request is followed by a data message of `length` bytes; the answer
// to a read whose result is 1, -6 or -7 is followed by a data message of
// `length` bytes (zeros unless the read succeeded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/byte_order.h"

namespace velmora {

// Requests.
inline constexpr uint8_t nsmCreate = 1;
inline constexpr uint8_t nsmDelete = 2;  // never answered
inline constexpr uint8_t nsmLock = 3;
inline constexpr uint8_t nsmWrite = 5;
inline constexpr uint8_t nsmRead = 6;
inline constexpr uint8_t nsmQuery = 7;
inline constexpr uint8_t nsmUnlock = 8;

// Results.
inline constexpr int32_t nsrDone = 1;
inline constexpr int32_t nsrExists = -1;      // create: nothing created; query: found
inline constexpr int32_t nsrNoMemory = -2;    // no transfer buffer for a read or a write
inline constexpr int32_t nsrNoBlock = -3;     // no block of that name (or no valid name)
inline constexpr int32_t nsrConflict = -5;    // the access type conflicts with the holders
inline constexpr int32_t nsrOutOfRange = -6;  // offset + length lies beyond the block
inline constexpr int32_t nsrTimeout = -7;     // the block's mutex, or a write's data, did not come
inline constexpr int32_t nsrNotCreated = -8;  // the block could not be created

inline constexpr size_t kNsmNameSize = 120;

struct ZTNSM_REQUEST {
    uint8_t request;
    uint8_t name[kNsmNameSize];
    LeU32 length;
    LeU32 offset;
    LeI32 result;
    LeU32 reserved;
    LeU32 value;
    uint8_t accessType;
    LeU32 wait;
};
static_assert(sizeof(ZTNSM_REQUEST) == 146 && alignof(ZTNSM_REQUEST) == 1);
static_assert(offsetof(ZTNSM_REQUEST, request) == 0);
static_assert(offsetof(ZTNSM_REQUEST, name) == 1);
static_assert(offsetof(ZTNSM_REQUEST, length) == 121);
static_assert(offsetof(ZTNSM_REQUEST, offset) == 125);
static_assert(offsetof(ZTNSM_REQUEST, result) == 129);
static_assert(offsetof(ZTNSM_REQUEST, reserved) == 133);
static_assert(offsetof(ZTNSM_REQUEST, value) == 137);
static_assert(offsetof(ZTNSM_REQUEST, accessType) == 141);
static_assert(offsetof(ZTNSM_REQUEST, wait) == 142);

// Copies a received message into `out`: false unless it is exactly one
// record long (a shorter message is not a request; a longer one is not either).
[[nodiscard]] bool ReadNsmRequest(const void* data, size_t length, ZTNSM_REQUEST& out);

// The request's name: false when the name field holds no NUL, so that the
// name is not known.
[[nodiscard]] bool NsmRequestName(const ZTNSM_REQUEST& request, std::string_view& name);

// A request with the name copied in (cut to 119 characters) and every other
// field zero but those given; for peers and tests.
ZTNSM_REQUEST MakeNsmRequest(uint8_t request, std::string_view name, uint32_t length = 0,
                             uint32_t offset = 0, uint8_t accessType = 0, uint32_t waitMs = 0);

}  // namespace velmora

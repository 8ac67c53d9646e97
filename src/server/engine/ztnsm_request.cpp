/*
 * Reads, names and builds the memory-block service's 146-byte request records; byte order is left
 * to the fields' little-endian types.
 */
#include "server/engine/ztnsm_request.h"

#include <algorithm>
#include <cstring>

namespace velmora {

bool ReadNsmRequest(const void* data, size_t length, ZTNSM_REQUEST& out) {
    if (data == nullptr || length != sizeof(ZTNSM_REQUEST)) return false;
    std::memcpy(&out, data, sizeof(out));
    return true;
}

bool NsmRequestName(const ZTNSM_REQUEST& request, std::string_view& name) {
    const auto* begin = reinterpret_cast<const char*>(request.name);
    // The scan stops at the field's end, so a name filling all 120 bytes with no NUL is refused
    // rather than read past.
    const void* nul = std::memchr(begin, '\0', kNsmNameSize);
    if (nul == nullptr) return false;
    name = std::string_view(begin, static_cast<size_t>(static_cast<const char*>(nul) - begin));
    return true;
}

ZTNSM_REQUEST MakeNsmRequest(uint8_t request, std::string_view name, uint32_t length,
                             uint32_t offset, uint8_t accessType, uint32_t waitMs) {
    ZTNSM_REQUEST r{};
    r.request = request;
    // One byte is held back: a 200-character name keeps 119, and the zeroed record leaves its NUL.
    const size_t n = std::min(name.size(), kNsmNameSize - 1);
    if (n > 0) std::memcpy(r.name, name.data(), n);
    r.length = length;
    r.offset = offset;
    r.accessType = accessType;
    r.wait = waitMs;
    return r;
}

}  // namespace velmora

/*
 * Reads acknowledgement datagrams off a socket and appends each correctly sized record to the list
 * a lookup callback picks, counting every outcome in atomics. RunUntilStopped calls ReceiveOnce
 * repeatedly. ReceiveOnce polls the socket and the optional wake descriptor, then drains up to
 * kBatch datagrams without blocking and hands each one, with its IPv4 source, to HandleDatagram.
 * HandleDatagram checks the length, copies the record, asks lookup_ for a list, appends the record
 * and then runs onAdded_.
 */
#include "transport/ackreceiver.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velmora {

namespace {

// The most datagrams one ReceiveOnce reads, so a steady stream still returns control to the
// caller's stop check.
constexpr int kBatch = 64;

}  // namespace

AckReceiver::AckReceiver(int socket, Lookup lookup, std::function<void()> onAdded)
    : socket_(socket), onAdded_(std::move(onAdded)) {
    // A plain Lookup is wrapped to ignore the source, so lookup_ has a single type. An empty
    // Lookup leaves lookup_ empty, and every record then counts as unknown.
    if (lookup)
        lookup_ = [lookup = std::move(lookup)](const PACKETRETURN& record, const AckSource&) {
            return lookup(record);
        };
}

AckReceiver::AckReceiver(int socket, SourceLookup lookup, std::function<void()> onAdded)
    : socket_(socket), lookup_(std::move(lookup)), onAdded_(std::move(onAdded)) {}

AckReceiver::Result AckReceiver::HandleDatagram(const uint8_t* data, size_t length,
                                                const AckSource& source) {
    if (length != kPacketReturnSize) {
        counters_.badLength.fetch_add(1, std::memory_order_relaxed);
        return kBadLength;
    }
    PACKETRETURN record;
    // The record is copied out because data need not be aligned for PACKETRETURN.
    std::memcpy(&record, data, sizeof(record));
    ZTACKS_LIST* list = lookup_ ? lookup_(record, source) : nullptr;
    if (list == nullptr) {
        counters_.unknown.fetch_add(1, std::memory_order_relaxed);
        return kUnknown;
    }
    if (list->Add(record) < 0) {
        counters_.dropped.fetch_add(1, std::memory_order_relaxed);
        return kListFull;
    }
    counters_.added.fetch_add(1, std::memory_order_relaxed);
    if (onAdded_) onAdded_();
    return kAdded;
}

int32_t AckReceiver::ReceiveOnce(uint32_t waitMs) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = poll(fds, wakeFd_ >= 0 ? 2 : 1, static_cast<int>(waitMs));
    if (ready < 0) return errno == EINTR ? 0 : kFatal;
    const pollfd& pfd = fds[0];
    // Only the wake descriptor fired, so the call returns without reading and the caller can check
    // for a stop request.
    if (ready == 0 || (pfd.revents == 0 && fds[1].revents != 0)) return 0;
    if ((pfd.revents & POLLNVAL) != 0) return kFatal;
    int32_t handled = 0;
    uint8_t buffer[kPacketReturnSize];
    while (handled < kBatch) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        // With MSG_TRUNC, n is the real length even past the buffer, so an oversize datagram is
        // counted as badLength. MSG_DONTWAIT ends the batch once the queue is empty.
        const ssize_t n = recvfrom(socket_, buffer, sizeof(buffer), MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return kFatal;
        }
        ++handled;
        AckSource source;
        // A sender that is not IPv4 leaves the source zeroed.
        if (from.sin_family == AF_INET) {
            source.addressRaw = from.sin_addr.s_addr;
            source.portRaw = from.sin_port;
        }
        (void)HandleDatagram(buffer, static_cast<size_t>(n), source);
    }
    return handled;
}

void AckReceiver::RunUntilStopped(ZTTHREAD& thread) {
    thread.BeginLoop();
    while (!thread.StopRequested()) {
        if (ReceiveOnce(1) == kFatal) break;
    }
    thread.EndLoop();
}

}  // namespace velmora

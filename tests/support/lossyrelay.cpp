/*
 * Implements the impairing relay on one worker thread. Loop polls every link's socket, Receive
 * drains each ready socket, and Forward decides drop, duplication, delay and reordering. SendNow
 * and ReleaseDue then send each datagram from the socket of the link it arrived on. Each Link
 * remembers its target and the last client heard from. Each of its two Directions keeps its
 * impairment, at most one held datagram and a count for dropFirst. Delayed datagrams of all links
 * wait in one heap, ordered by release time and then by arrival order.
 */
#include "support/lossyrelay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "transport/ztpacket.h"

namespace velmora {

namespace {

// Monotonic microseconds, so release times do not move with wall-clock changes; for example, 2 s
// and 500000 ns give 2000500.
uint64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Both socket buffers are asked for 4 << 20 bytes (4 MiB), leaving room for bursts between polls.
constexpr uint32_t kRelaySocketBuffer = 4 << 20;
// The longest poll wait when nothing is held or delayed, so the worker checks for a stop request
// at least every 5 ms.
constexpr int kIdlePollMs = 5;

}  // namespace

// One datagram's bytes with its route: the relay socket to send from, the destination in network
// order, its release time, and a sequence number that breaks ties between equal release times.
struct LossyRelay::Datagram {
    std::vector<uint8_t> bytes;
    int socket = -1;
    uint32_t addressRaw = 0;
    uint16_t portRaw = 0;
    uint64_t releaseUs = 0;
    uint64_t order = 0;
};

struct LossyRelay::Direction {
    Impairment impairment;
    std::optional<Datagram> held;  // waiting to be overtaken
    uint32_t seen = 0;             // datagrams so far (for dropFirst)
};

struct LossyRelay::Link {
    SocketHandle socket;
    uint32_t targetAddressRaw = 0;
    // A targetPortRaw of 0 marks a front's acknowledgement link whose target is not yet known.
    uint16_t targetPortRaw = 0;
    // Set by the first datagram from anyone but the target. Until then, the target's datagrams
    // have nowhere to go and are discarded.
    bool haveClient = false;
    uint32_t clientAddressRaw = 0;
    uint16_t clientPortRaw = 0;
    Direction directions[2];  // 0: to the target, 1: back to the client
    // A server front's data link: the link whose port its peer's packets
    // name as their ackPort; that link's target is the port they named.
    Link* ackLink = nullptr;
};

// Calls Loop repeatedly on its own thread until a stop is requested; Stop works by destroying it.
class LossyRelay::Worker : public ZTTHREAD {
  public:
    explicit Worker(LossyRelay& relay) : relay_(relay) { threadProc = &Worker::Proc; }
    ~Worker() override { StopAndWait(1); }

  private:
    static uint32_t Proc(void* self) {
        auto* w = static_cast<Worker*>(self);
        w->BeginLoop();
        while (!w->StopRequested()) w->relay_.Loop();
        w->EndLoop();
        return 0;
    }
    LossyRelay& relay_;
};

// Every impairment decision draws from this one generator, so a given seed and arrival order give
// the same decisions.
LossyRelay::LossyRelay(uint64_t seed) : rng_(seed) {}

LossyRelay::~LossyRelay() {
    Stop();
}

// Binds a loopback socket on the given port (0 lets the system choose) and appends a link. It
// returns the link's index, which is its number for SetImpairment, or -1 when binding fails.
int LossyRelay::AddLinkOn(uint16_t relayPortRaw, uint32_t targetAddressRaw, uint16_t targetPortRaw,
                          const Impairment& toTarget, const Impairment& fromTarget) {
    SocketHandle s(OpenUdpSocket(LoopbackAddressRaw(), relayPortRaw));
    if (!s.Valid()) return -1;
    (void)SetReceiveBuffer(s.Get(), kRelaySocketBuffer, 1);
    (void)SetSendBuffer(s.Get(), kRelaySocketBuffer, 1);
    auto link = std::make_unique<Link>();
    link->socket = std::move(s);
    link->targetAddressRaw = targetAddressRaw;
    link->targetPortRaw = targetPortRaw;
    link->directions[0].impairment = toTarget;
    link->directions[1].impairment = fromTarget;
    std::lock_guard<std::mutex> lock(mutex_);
    links_.push_back(std::move(link));
    return static_cast<int>(links_.size() - 1);
}

uint16_t LossyRelay::AddLink(uint32_t targetAddressRaw, uint16_t targetPortRaw,
                             const Impairment& toTarget, const Impairment& fromTarget) {
    const int index = AddLinkOn(0, targetAddressRaw, targetPortRaw, toTarget, fromTarget);
    // The relay port is read back from the bound socket; 0 tells the caller that nothing was
    // bound.
    return index < 0 ? 0 : BoundPortRaw(links_[static_cast<size_t>(index)]->socket.Get());
}

uint16_t LossyRelay::AddLinkPair(uint32_t targetAddressRaw, uint16_t targetPortRaw,
                                 uint16_t targetPort2Raw, const Impairment& toTarget,
                                 const Impairment& fromTarget) {
    return AddPair(targetAddressRaw, targetPortRaw, targetPort2Raw, toTarget, fromTarget, false);
}

uint16_t LossyRelay::AddServerFront(uint32_t serverAddressRaw, uint16_t serverPortRaw,
                                    uint16_t serverAckPortRaw, const Impairment& toServer,
                                    const Impairment& fromServer) {
    return AddPair(serverAddressRaw, serverPortRaw, serverAckPortRaw, toServer, fromServer, true);
}

uint16_t LossyRelay::AddPair(uint32_t targetAddressRaw, uint16_t targetPortRaw,
                             uint16_t targetPort2Raw, const Impairment& toTarget,
                             const Impairment& fromTarget, bool front) {
    // Take a port from the system, then try its neighbour; a few attempts
    // cover the rare neighbour that is taken.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Each attempt starts from a fresh system-chosen port for the first link.
        const int first = AddLinkOn(0, targetAddressRaw, targetPortRaw, toTarget, fromTarget);
        if (first < 0) return 0;
        const uint16_t port = BoundPortRaw(links_[static_cast<size_t>(first)]->socket.Get());
        // The neighbour is computed in host order and converted back; for example, bound port
        // 40000 gives 40001.
        const uint16_t next = htons(static_cast<uint16_t>(ntohs(port) + 1));
        // A front's second link has the server's P + 1 as its client (known
        // once the server sends) and the peer's acknowledgement port as its
        // target (known once the peer's first packet named it): what the
        // server sends goes to the peer (fromTarget impairment) and what the
        // peer sends to the server.
        const int second =
            ntohs(port) == 65535 ? -1
            : front              ? AddLinkOn(next, 0, 0, fromTarget, toTarget)
                    : AddLinkOn(next, targetAddressRaw, targetPort2Raw, toTarget, fromTarget);
        // second is -1 when the neighbour could not be bound, or when the first port was 65535 and
        // has no neighbour.
        if (second >= 0) {
            // The data link will rewrite its peer's ackPort through the acknowledgement link. That
            // link's client is fixed to the server's acknowledgement port from the start, so what
            // the peer sends to R + 1 reaches the server even before the server has sent anything
            // there.
            if (front) {
                std::lock_guard<std::mutex> lock(mutex_);
                Link& data = *links_[static_cast<size_t>(first)];
                Link& acks = *links_[static_cast<size_t>(second)];
                data.ackLink = &acks;
                acks.haveClient = true;
                acks.clientAddressRaw = targetAddressRaw;
                acks.clientPortRaw = targetPort2Raw;
            }
            return port;
        }
        // The first link is the last one added, so popping it restores the link list as it was;
        // the next attempt starts over.
        std::lock_guard<std::mutex> lock(mutex_);
        links_.pop_back();
    }
    // After 20 failed attempts, no pair exists and 0 is returned.
    return 0;
}

// Only a datagram of exactly kPacketSize is treated as a transport packet; others pass unchanged.
// It takes the ackPort the peer named, at the sender's address, as the acknowledgement link's
// target, and overwrites that field with R + 1, so the server answers through the relay. memcpy
// reads and writes the field without assuming alignment.
void LossyRelay::CarryAckPort(Link& data, uint8_t* packet, size_t length, uint32_t fromAddressRaw) {
    if (length != kPacketSize) return;
    Link& acks = *data.ackLink;
    uint16_t named = 0;
    std::memcpy(&named, packet + offsetof(ZTPACKET, ackPort), sizeof(named));
    acks.targetAddressRaw = fromAddressRaw;
    acks.targetPortRaw = named;
    const uint16_t relayed = BoundPortRaw(acks.socket.Get());
    std::memcpy(packet + offsetof(ZTPACKET, ackPort), &relayed, sizeof(relayed));
}

// Any negative index changes every link; an index past the end changes none.
void LossyRelay::SetImpairment(int link, const Impairment& toTarget, const Impairment& fromTarget) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < links_.size(); ++i) {
        if (link >= 0 && static_cast<size_t>(link) != i) continue;
        links_[i]->directions[0].impairment = toTarget;
        links_[i]->directions[1].impairment = fromTarget;
    }
}

// A second Start while the worker exists does nothing and reports success.
bool LossyRelay::Start() {
    if (worker_) return true;
    worker_ = std::make_unique<Worker>(*this);
    return worker_->Run(true);
}

// Links and any held or delayed datagrams stay, so Start can be called again.
void LossyRelay::Stop() {
    worker_.reset();
}

RelayStats LossyRelay::Stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

// One pass: wait until a datagram arrives or the earliest release falls due, drain the ready
// sockets, then send whatever is due. fds[i] matches links_[i] because both are built in the same
// order.
void LossyRelay::Loop() {
    std::vector<pollfd> fds;
    fds.reserve(links_.size());
    for (const auto& link : links_) fds.push_back(pollfd{link->socket.Get(), POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), NextTimeoutMs(NowUs()));
    if (ready > 0) {
        for (size_t i = 0; i < fds.size(); ++i)
            if ((fds[i].revents & POLLIN) != 0) Receive(*links_[i]);
    }
    ReleaseDue(NowUs());
}

// Reads at most 256 datagrams per call without blocking, so one busy socket cannot starve the
// others or the releases. The first failed read, normally because the socket is empty, ends the
// drain.
void LossyRelay::Receive(Link& link) {
    // One buffer per worker thread, shared by all links and large enough for any UDP datagram.
    static thread_local uint8_t buffer[65536];
    for (int i = 0; i < 256; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t n = recvfrom(link.socket.Get(), buffer, sizeof(buffer), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) return;
        // A datagram counts as from the target only when both address and port match.
        const bool fromTarget =
            from.sin_addr.s_addr == link.targetAddressRaw && from.sin_port == link.targetPortRaw;
        if (link.targetPortRaw == 0) {
            continue;  // a front's acknowledgement link before the peer's first packet
        } else if (!fromTarget) {
            // A non-target sender replaces any earlier client, so answers go to whoever sent last.
            link.haveClient = true;
            link.clientAddressRaw = from.sin_addr.s_addr;
            link.clientPortRaw = from.sin_port;
            if (link.ackLink != nullptr)
                CarryAckPort(link, buffer, static_cast<size_t>(n), from.sin_addr.s_addr);
        } else if (!link.haveClient) {
            continue;  // nobody to answer yet
        }
        // Client traffic goes to the target with directions[0]; target traffic goes back to the
        // client with directions[1].
        Forward(link, !fromTarget, buffer, static_cast<size_t>(n), NowUs());
    }
}

// Applies the direction's impairment under mutex_, which SetImpairment and Stats also take. The
// decisions come in this order: dropFirst or drop, then duplication, then, for each copy, either
// delay through the heap or the reorder hold.
void LossyRelay::Forward(Link& link, bool toTarget, const uint8_t* data, size_t length,
                         uint64_t nowUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    Direction& dir = link.directions[toTarget ? 0 : 1];
    const Impairment& imp = dir.impairment;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    ++stats_.received;
    // While dropFirst still applies, the || skips the random draw; for example, with dropFirst 3,
    // datagrams 1 to 3 are lost without using the generator.
    if (++dir.seen <= imp.dropFirst || chance(rng_) < imp.drop) {
        ++stats_.dropped;
        return;
    }
    const int copies = chance(rng_) < imp.duplicate ? 2 : 1;
    if (copies == 2) ++stats_.duplicated;
    for (int c = 0; c < copies; ++c) {
        Datagram d;
        d.bytes.assign(data, data + length);
        d.socket = link.socket.Get();
        d.addressRaw = toTarget ? link.targetAddressRaw : link.clientAddressRaw;
        d.portRaw = toTarget ? link.targetPortRaw : link.clientPortRaw;
        d.order = order_++;
        // The delay is delayMs plus a uniform draw in 0..jitterMs; for example, delayMs 10 and
        // jitterMs 4 give 10000 to 14000 µs. A later datagram may draw less and overtake.
        uint64_t delayUs = static_cast<uint64_t>(imp.delayMs) * 1000u;
        if (imp.jitterMs > 0)
            delayUs += std::uniform_int_distribution<uint64_t>(0, imp.jitterMs * 1000ull)(rng_);
        // Delayed copies bypass the hold logic entirely and go to the heap.
        if (delayUs > 0) {
            d.releaseUs = nowUs + delayUs;
            Emit(std::move(d));
            continue;
        }
        if (dir.held) {
            // This datagram overtakes the held one, which follows it.
            SendNow(d);
            SendNow(*dir.held);
            dir.held.reset();
            ++stats_.reordered;
            stats_.forwarded += 2;
        } else if (c == 0 && chance(rng_) < imp.reorder) {
            // The hold ends at holdMs even when nothing overtakes it; ReleaseDue sends it then.
            d.releaseUs = nowUs + static_cast<uint64_t>(imp.holdMs) * 1000u;
            dir.held = std::move(d);
        } else {
            SendNow(d);
            ++stats_.forwarded;
        }
    }
}

// Heap comparator that keeps the earliest release at the front. For equal release times, the lower
// order goes first; for example, two datagrams both due at 5000 with orders 7 and 3 leave in the
// order 3, then 7.
bool LossyRelay::Later(const Datagram& a, const Datagram& b) {
    return a.releaseUs != b.releaseUs ? a.releaseUs > b.releaseUs : a.order > b.order;
}

void LossyRelay::Emit(Datagram&& d) {
    delayed_.push_back(std::move(d));
    std::push_heap(delayed_.begin(), delayed_.end(), &LossyRelay::Later);
}

void LossyRelay::SendNow(const Datagram& d) {
    sockaddr_in to{};
    // The address and port are already in network order, as recorded by Forward.
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = d.addressRaw;
    to.sin_port = d.portRaw;
    // Never block the relay on a full buffer: such a datagram is lost, as in
    // a congested router.
    (void)sendto(d.socket, d.bytes.data(), d.bytes.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

// First sends held datagrams whose hold has expired, then pops the heap while its front is due.
void LossyRelay::ReleaseDue(uint64_t nowUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& link : links_) {
        for (Direction& dir : link->directions) {
            if (dir.held && dir.held->releaseUs <= nowUs) {
                SendNow(*dir.held);
                dir.held.reset();
                ++stats_.forwarded;
            }
        }
    }
    while (!delayed_.empty() && delayed_.front().releaseUs <= nowUs) {
        std::pop_heap(delayed_.begin(), delayed_.end(), &LossyRelay::Later);
        SendNow(delayed_.back());
        delayed_.pop_back();
        ++stats_.forwarded;
    }
}

// The poll timeout runs to the earliest held or delayed release, capped at kIdlePollMs and rounded
// up so poll does not wake too early. For example, now 1000 µs and next 3200 µs give (2200 + 999)
// / 1000 = 3 ms; a release already due gives 0.
int LossyRelay::NextTimeoutMs(uint64_t nowUs) const {
    uint64_t next = nowUs + kIdlePollMs * 1000u;
    for (const auto& link : links_)
        for (const Direction& dir : link->directions)
            if (dir.held) next = std::min(next, dir.held->releaseUs);
    if (!delayed_.empty()) next = std::min(next, delayed_.front().releaseUs);
    if (next <= nowUs) return 0;
    return static_cast<int>((next - nowUs + 999) / 1000);
}

}  // namespace velmora

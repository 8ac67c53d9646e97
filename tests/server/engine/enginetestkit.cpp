/*
 * Gives the engine tests shared helpers: opening an engine on random free loopback ports, settings
 * for step-by-step runs, and a raw peer. The raw peer builds broker packets through MessageCutter
 * and reads back datagrams with poll. A RawPeer must be opened before its ports, SendTo or reads
 * are used, since they all go through its two sockets. Cut advances the peer's counters, so
 * packets built by later calls continue the same sequence. Entry and EntryFrom only build
 * receive-queue entries and touch no socket.
 */
#include "enginetestkit.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <random>

#include "transport/messagecutter.h"

namespace velmora::enginetest {

bool OpenOnFreePorts(ZTSERVER& engine) {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 60000);
    // Up to 200 random ports from 20000 to 60000 are tried. Only kBindFailed leads to another try;
    // any other result ends the search at once.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<uint16_t>(pick(rng));
        const int32_t r = engine.Open("127.0.0.1", port, 300000, 300000);
        if (r == ZTSERVER::kOpened) return true;
        if (r != ZTSERVER::kBindFailed) return false;
    }
    return false;
}

EngineSettings ManualSettings() {
    EngineSettings s;
    // With no manager threads, the tests drive the managers themselves.
    s.startManagerThreads = false;
    s.disconnectWaitMs = 50;
    s.connectWithoutThreadSleepMs = 0;
    s.threadWaitMs = 5;
    return s;
}

std::optional<std::vector<uint8_t>> ReadDatagram(int socket, uint32_t waitMs) {
    pollfd pfd{socket, POLLIN, 0};
    // Returns nothing on a time-out or a poll error. MSG_DONTWAIT keeps recv from blocking after
    // poll reports the socket readable.
    if (poll(&pfd, 1, static_cast<int>(waitMs)) <= 0) return std::nullopt;
    std::vector<uint8_t> bytes(2048);
    const ssize_t n = recv(socket, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

bool RawPeer::Open() {
    // Both sockets bind to the peer's address on port 0, so the system picks each port. Only the
    // data socket gets the larger receive buffer.
    data_ = SocketHandle(OpenUdpSocket(address_, 0));
    ack_ = SocketHandle(OpenUdpSocket(address_, 0));
    return data_.Valid() && ack_.Valid() && SetReceiveBuffer(data_.Get(), 1 << 20, kPacketSize);
}

std::vector<ZTPACKET> RawPeer::Cut(uint8_t channel, const void* data, uint32_t length,
                                   uint8_t noAck) {
    PacketOrigin origin;
    origin.connectionKey = key_;
    origin.ackPortRaw = AckPortRaw();
    origin.senderAddressRaw = address_;
    MessageCutter cutter(static_cast<const uint8_t*>(data), length, channel, noAck, origin);
    std::vector<ZTPACKET> packets;
    // NextFramePackets gives the packet count of the next frame, and 0 ends the message. Each
    // frame is written into the slots just added. The counter is chosen by channel & 1, so
    // channels whose low bit matches share one sequence.
    while (const uint32_t n = cutter.NextFramePackets()) {
        const size_t first = packets.size();
        packets.resize(first + n);
        (void)cutter.WriteFrame(&packets[first], counters_[channel & 1], 1);
    }
    return packets;
}

ZTPACKET RawPeer::Connect(int32_t connectionType) {
    uint8_t id[kPeerIdSize];
    // The peer id is made from the key: key 100 gives bytes 100, 101, 102 and so on, wrapping at
    // 256.
    for (size_t i = 0; i < kPeerIdSize; ++i) id[i] = static_cast<uint8_t>(key_ + i);
    const CONTROL_CONNECT connect = MakeConnect(connectionType, id);
    // Only the first packet is returned; a connect message is taken to fit in one.
    return Cut(kControlChannel, &connect, sizeof(connect)).front();
}

ZTPACKET RawPeer::Control(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> message(bytes);
    return Cut(kControlChannel, message.data(), static_cast<uint32_t>(message.size())).front();
}

PACKETRECEIVED RawPeer::Entry(const ZTPACKET& packet) const {
    return EntryFrom(DataPortRaw(), packet);
}

PACKETRECEIVED RawPeer::EntryFrom(uint16_t sourcePortRaw, const ZTPACKET& packet) const {
    PACKETRECEIVED entry{};
    // The source address is stored both as raw bytes and as the field the engine reads.
    std::memcpy(entry.sourceAddressBytes, &address_, sizeof(address_));
    entry.sourceAddress.setRaw(address_);
    entry.sourcePort.setRaw(sourcePortRaw);
    entry.packet = packet;
    return entry;
}

bool RawPeer::SendTo(uint16_t portRaw, const void* data, size_t length) const {
    ZTUDP udp;
    // Succeeds only when the whole length was sent to the loopback port.
    return udp.SendTo(data_.Get(), LoopbackAddressRaw(), portRaw, 100, data, length) ==
           static_cast<int32_t>(length);
}

std::vector<ZTPACKET> RawPeer::ReadPackets(uint32_t waitMs) const {
    std::vector<ZTPACKET> packets;
    // Reading stops at the first wait of waitMs with nothing. Datagrams of any size other than
    // kPacketSize, such as refusals, are skipped.
    while (auto bytes = ReadData(waitMs))
        if (bytes->size() == kPacketSize) packets.push_back(AsPacket(*bytes));
    return packets;
}

ZTPACKET AsPacket(const std::vector<uint8_t>& bytes) {
    ZTPACKET packet{};
    // A shorter input leaves the rest of the packet zero, and a longer one is cut to its size.
    std::memcpy(&packet, bytes.data(), std::min(bytes.size(), sizeof(packet)));
    return packet;
}

PACKETRETURN AsAck(const std::vector<uint8_t>& bytes) {
    PACKETRETURN record{};
    // Same as AsPacket, for an acknowledgement record.
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(record)));
    return record;
}

}  // namespace velmora::enginetest

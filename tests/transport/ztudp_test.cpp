/*
 * Tests ZTUDP::SendTo and OpenUdpSocket on real sockets. A full packet sent over loopback must
 * arrive as one datagram, byte for byte. A socket that stays unwritable answers kNotWritable, and
 * a closed descriptor answers kFailed. Binding a port already in use answers kUdpNotBound with
 * errno left at EADDRINUSE.
 */
#include "transport/ztudp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport/ztpacket.h"

namespace velmora {
namespace {

TEST(ZtUdp, SendToDeliversOneDatagramToTheAddressAndPort) {
    // Port 0 lets the system pick a free port; BoundPortRaw reads it back to use as the
    // destination.
    SocketHandle receiver(OpenUdpSocket(LoopbackAddressRaw(), 0));
    SocketHandle sender(OpenUdpSocket(LoopbackAddressRaw(), 0));
    ASSERT_TRUE(receiver.Valid() && sender.Valid());
    uint8_t packet[kPacketSize];
    // Multiplying by 7 and truncating to a byte gives a varied pattern, so a shifted or cut copy
    // fails the memcmp.
    for (size_t i = 0; i < sizeof(packet); ++i) packet[i] = static_cast<uint8_t>(i * 7);

    ZTUDP udp;
    // The answer is the byte count sent, which the test expects to be the full 1024-byte packet.
    EXPECT_EQ(udp.SendTo(sender.Get(), LoopbackAddressRaw(), BoundPortRaw(receiver.Get()),
                         kPacketSendWaitMs, packet, sizeof(packet)),
              1024);
    // The buffer is larger than the packet, so an overlong datagram would show in n instead of
    // being cut.
    uint8_t got[2048];
    const ssize_t n = recv(receiver.Get(), got, sizeof(got), 0);
    ASSERT_EQ(n, 1024);
    EXPECT_EQ(std::memcmp(got, packet, sizeof(packet)), 0);
}

TEST(ZtUdp, SendToAnswersMinusTwoWhenTheSocketStaysUnwritable) {
    // A datagram socket pair whose reader never reads: once its queue is full
    // the writer stays unwritable.
    int pair[2];
    // SOCK_NONBLOCK makes the fill loop end with EAGAIN instead of blocking once the queue is
    // full.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, pair), 0);
    SocketHandle writer(pair[0]), reader(pair[1]);
    uint8_t filler[kPacketSize] = {};
    while (send(writer.Get(), filler, sizeof(filler), 0) > 0) {
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    ZTUDP udp;
    // The fourth argument is the wait in ms, in the slot where the first test passes
    // kPacketSendWaitMs; 20 keeps this test short.
    EXPECT_EQ(udp.SendTo(writer.Get(), LoopbackAddressRaw(), 0, 20, filler, sizeof(filler)),
              ZTUDP::kNotWritable);
}

TEST(ZtUdp, APortAlreadyBoundIsToldApartFromNoSocket) {
    SocketHandle first(OpenUdpSocket(LoopbackAddressRaw(), 0));
    ASSERT_TRUE(first.Valid());
    // errno is cleared so that the EADDRINUSE checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(OpenUdpSocket(LoopbackAddressRaw(), BoundPortRaw(first.Get())), kUdpNotBound);
    EXPECT_EQ(errno, EADDRINUSE);
}

TEST(ZtUdp, SendToOnAClosedDescriptorFails) {
    const int fd = OpenUdpSocket(LoopbackAddressRaw(), 0);
    ASSERT_GE(fd, 0);
    close(fd);
    uint8_t packet[4] = {};
    ZTUDP udp;
    // A closed descriptor must give kFailed rather than kNotWritable.
    EXPECT_EQ(udp.SendTo(fd, LoopbackAddressRaw(), 0, 20, packet, sizeof(packet)), ZTUDP::kFailed);
}

}  // namespace
}  // namespace velmora

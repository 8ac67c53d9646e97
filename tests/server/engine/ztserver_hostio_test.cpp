// HostSend and HostReceive on a connected record, with the router and the
// host manager driven step by step.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "enginetestkit.h"
#include "platform/tick.h"
#include "server/engine/zthosts.h"
#include "server/engine/ztpacketrouter.h"
#include "support/messagepattern.h"

namespace velmora {
namespace {

using enginetest::RawPeer;

// Each test starts with one record already in hsConnected. Nothing moves on its own here: packets
// reach the router only through Route, and the host manager acts only when Pass is called, so a
// send reaches the peer only after a Pass.
class HostIoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = std::make_unique<ZTSERVER>(1, 2, enginetest::ManualSettings());
        ASSERT_TRUE(enginetest::OpenOnFreePorts(*engine));
        ASSERT_TRUE(peer.Open());
        // Routing the connect packet and then running one manager pass is enough to bring the
        // record to hsConnected, which the assertions below check before any test runs.
        Route(peer.Connect());
        Pass();
        host = engine->FindHost(LoopbackAddressRaw(), peer.Key(), peer.DataPortRaw());
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(host->State(), hsConnected);
    }
    // Hands the packet, wrapped by peer.Entry, straight to the router, so no socket or receive
    // thread is involved.
    void Route(const ZTPACKET& packet) { engine->Router()->Route(peer.Entry(packet)); }
    // Routes packets[from] up to, but not including, packets[to], clipped to the vector's size.
    // The default `to` of SIZE_MAX means everything from `from` to the end.
    void RouteAll(const std::vector<ZTPACKET>& packets, size_t from = 0, size_t to = SIZE_MAX) {
        for (size_t i = from; i < packets.size() && i < to; ++i) Route(packets[i]);
    }
    // Runs a single pass of manager 0 at the current tick, so any queued sends or disconnects go
    // out at this point.
    void Pass() { engine->Manager(0)->Pass(Tick()); }
    // Builds a deterministic payload from pattern seed 77 and the given index. The resize then
    // truncates it, or pads it with 0x5A, to exactly `size` bytes.
    std::vector<uint8_t> Message(uint32_t index, uint32_t size) {
        std::vector<uint8_t> m;
        MessagePattern(77, size).Fill(index, m);
        m.resize(size, 0x5A);
        return m;
    }

    std::unique_ptr<ZTSERVER> engine;
    RawPeer peer{9};
    // Not owned. It is looked up in SetUp and points into the engine's host list.
    ZTHOSTLIST* host = nullptr;
};

// Sending zero bytes returns 0, yet it still queues exactly one packet, which raises InFlight to
// 1. After one Pass, the packet reaches the peer with both lengths at 0, seq at kFirstSeq, the
// peer's connection key and an ackPort of 0.
TEST_F(HostIoTest, SendOfZeroBytesQueuesOneEmptyPacket) {
    EXPECT_EQ(engine->HostSend(*host, kDataChannel, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(host->sender->InFlight(), 1u);
    Pass();
    const auto packets = peer.ReadPackets(200);
    ASSERT_EQ(packets.size(), 1u);
    const ZTPACKET& p = packets[0];
    EXPECT_EQ(p.dataLength.get(), 0);
    EXPECT_EQ(p.messageLength.get(), 0);
    EXPECT_EQ(p.seq.get(), kFirstSeq);
    EXPECT_EQ(p.channel, kDataChannel);
    EXPECT_EQ(p.connectionKey.get(), peer.Key());
    EXPECT_EQ(p.ackPort.raw(), 0);
    EXPECT_EQ(p.senderAddress.raw(), engine->LocalAddressRaw());
}

// The first 101 one-byte sends are each accepted, returning 1. The 102nd data send returns 0 and
// leaves InFlight at 101. A control-channel send is still queued, so InFlight reaches 102.
TEST_F(HostIoTest, DataChannelIsRefusedAbove100FramesInFlightWhileControlQueues) {
    const uint8_t byte = 1;
    for (int i = 0; i < 101; ++i)
        ASSERT_EQ(engine->HostSend(*host, kDataChannel, 0, &byte, 1, 0), 1) << i;
    EXPECT_EQ(engine->HostSend(*host, kDataChannel, 0, &byte, 1, 0), 0);
    EXPECT_EQ(host->sender->InFlight(), 101u);
    const CONTROL_LIFECHECK probe = MakeLifeCheck();
    EXPECT_EQ(engine->HostSend(*host, kControlChannel, 0, &probe, 1, 0), 1);
    EXPECT_EQ(host->sender->InFlight(), 102u);
}

// A 2000-byte message is cut into 3 packets. bytesReceived counts 997 for every packet, including
// the partly filled last one, so the expected total is 3 * 997 = 2991, not 2000.
TEST_F(HostIoTest, ReceiveRebuildsAMessageAndCounts997PerPacket) {
    const auto message = Message(0, 2000);
    const auto packets = peer.Cut(kDataChannel, message.data(), 2000);
    ASSERT_EQ(packets.size(), 3u);
    RouteAll(packets);
    std::vector<uint8_t> buffer(4096);
    ASSERT_EQ(engine->HostReceive(*host, buffer.data(), 4096, 0), 2000);
    EXPECT_EQ(std::memcmp(buffer.data(), message.data(), 2000), 0);
    EXPECT_EQ(host->bytesReceived.load(), 3u * 997u);
}

// The 3000-byte message does not fit the 1000-byte capacity. The first receive returns
// kMessageTooLong and discards that whole message, so the next call yields the 10-byte one.
TEST_F(HostIoTest, MessageLongerThanTheBufferIsDrainedWholeAndNeverWrittenPastIt) {
    const auto big = Message(1, 3000);
    const auto small = Message(2, 10);
    RouteAll(peer.Cut(kDataChannel, big.data(), 3000));
    RouteAll(peer.Cut(kDataChannel, small.data(), 10));
    // The guard bytes after the capacity must come through untouched (the
    // address sanitizer watches the end of the vector as well).
    std::vector<uint8_t> buffer(1000 + 16, 0xEE);
    EXPECT_EQ(engine->HostReceive(*host, buffer.data(), 1000, 0), ZTSERVER::kMessageTooLong);
    // The 16 guard bytes at indices 1000 through 1015 must still hold 0xEE.
    for (size_t i = 1000; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
    ASSERT_EQ(engine->HostReceive(*host, buffer.data(), 1000, 0), 10);
    EXPECT_EQ(std::memcmp(buffer.data(), small.data(), 10), 0);
}

// The first packet claims 900 data bytes for a 5-byte message. The receive refuses it with
// kLengthMismatch, and the next Pass sends the peer a ccDisconnect.
TEST_F(HostIoTest, LengthsThatDoNotAddUpAreRefusedAndTheHostIsDisconnected) {
    const auto message = Message(3, 5);
    auto packets = peer.Cut(kDataChannel, message.data(), 5);
    packets[0].dataLength = 900;  // more than the 5 bytes announced
    RouteAll(packets);
    std::vector<uint8_t> buffer(5);
    EXPECT_EQ(engine->HostReceive(*host, buffer.data(), 5, 0), ZTSERVER::kLengthMismatch);
    Pass();
    bool disconnectSent = false;
    for (const ZTPACKET& p : peer.ReadPackets(200)) {
        ControlMessage m;
        if (p.channel == kControlChannel && ReadControlPacket(p, m) == cmOk &&
            m.code == ccDisconnect)
            disconnectSent = m.reason == drLengthMismatch;
    }
    EXPECT_TRUE(disconnectSent);
}

TEST_F(HostIoTest, MessageInterruptedByATimeOutOrANoAckPacketGoesOnInTheNextCall) {
    // 64 * 997 + 10 = 63818 bytes, which Cut turns into 65 packets. Routing only the first 64
    // leaves the message one packet short.
    const uint32_t size = 64 * 997 + 10;  // two frames
    const auto message = Message(4, size);
    const auto packets = peer.Cut(kDataChannel, message.data(), size);
    ASSERT_EQ(packets.size(), 65u);
    RouteAll(packets, 0, 64);

    std::vector<uint8_t> first(size), second(size);
    // The 20 ms wait ends while the message is still incomplete, so the call returns 0 and keeps
    // the partial message.
    EXPECT_EQ(engine->HostReceive(*host, first.data(), size, 20), 0);  // the gap ran out

    const uint8_t urgent[] = {0xAB, 0xCD};
    // A single-packet message made by the four-argument Cut is delivered ahead of the unfinished
    // one. The later call then completes the original 63818 bytes.
    Route(peer.Cut(kDataChannel, urgent, 2, 1).front());
    ASSERT_EQ(engine->HostReceive(*host, second.data(), size, 0), 2);
    EXPECT_EQ(second[0], 0xAB);

    RouteAll(packets, 64);
    ASSERT_EQ(engine->HostReceive(*host, second.data(), size, 0), static_cast<int32_t>(size));
    EXPECT_EQ(second, message);
}

TEST_F(HostIoTest, InterruptEndsAReceiveWaitWithNothingAndNeverOvertakesData) {
    std::vector<uint8_t> buffer(64);
    const auto receive = [&] {
        return std::async(std::launch::async,
                          [&] { return engine->HostReceive(*host, buffer.data(), 64, 60000); });
    };
    // A waiting receive ends with "nothing came" (the guard is far below
    // the minute it would wait otherwise).
    auto waiting = receive();
    // The interrupt ends the wait with 0. The 20 s bound is only there to fail the test instead of
    // hanging it.
    engine->HostInterrupt(*host);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);

    // Made while no receive waits, it ends the next wait, after the data
    // that came meanwhile has been taken.
    engine->HostInterrupt(*host);
    // The interrupt made beforehand does not hide this data: the first receive returns all 40
    // bytes, and only the following receive returns 0.
    const auto message = Message(5, 40);
    RouteAll(peer.Cut(kDataChannel, message.data(), 40));
    auto taken = receive();
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(taken.get(), 40);
    EXPECT_EQ(std::memcmp(buffer.data(), message.data(), 40), 0);
    auto next = receive();
    ASSERT_EQ(next.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(next.get(), 0);
}

TEST_F(HostIoTest, ReceiveAnswersHostGoneWhenTheHostIsDroppedWhileWaiting) {
    auto waiting = std::async(std::launch::async, [&] {
        uint8_t buffer[16];
        return engine->HostReceive(*host, buffer, sizeof(buffer), 60000);
    });
    // The peer's ccDisconnect drops the host. The waiting receive then returns kHostGone, and so
    // does any later send on the same record.
    Route(peer.Control({ccDisconnect, 0, 0, 0, 0}));
    EXPECT_EQ(waiting.get(), ZTSERVER::kHostGone);
    EXPECT_EQ(engine->HostSend(*host, kDataChannel, 0, "x", 1, 0), ZTSERVER::kHostGone);
}

}  // namespace
}  // namespace velmora

/*
 * GoogleTest cases for the round-trip estimator and for FrameSender, driven by hand. Each test
 * queues messages, calls SenderPass with explicit ticks into a RecordingSink, feeds built
 * acknowledgements through ApplyAcknowledgements, and checks the seqs sent, the frames in flight
 * and the estimate. Time moves only through the tick passed to each call, or through SteppingClock
 * for Send. The counts below fit 997 data bytes per packet and at most 64 packets per frame.
 */
#include "transport/framesender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "transport/ztnetwork_txrq_time.h"

namespace velmora {
namespace {

// Remembers the seq of every packet sent.
class RecordingSink : public DatagramSink {
  public:
    // Every datagram must be exactly kPacketSize long; the whole packet is kept so tests can read
    // fields other than seq.
    int32_t Send(const void* data, size_t length) override {
        EXPECT_EQ(length, kPacketSize);
        ZTPACKET p;
        std::memcpy(&p, data, sizeof(p));
        seqs.push_back(p.seq.get());
        packets.push_back(p);
        return static_cast<int32_t>(length);
    }
    // Returns the seqs and clears both lists, so each check sees only what the latest passes sent;
    // tests that read packets do so before calling it.
    std::vector<uint16_t> Take() {
        auto out = seqs;
        seqs.clear();
        packets.clear();
        return out;
    }
    std::vector<uint16_t> seqs;
    std::vector<ZTPACKET> packets;
};

// A clock that moves 1 ms per look and can run a step at a given look.
class SteppingClock : public Clock {
  public:
    // Every look counts, fires onLook with the look number, then advances by 1 ms, so the first
    // look returns 1001.
    uint32_t Now() const override {
        ++looks;
        if (onLook) onLook(looks);
        return now += 1;
    }
    mutable uint32_t now = 1000;
    mutable int looks = 0;
    std::function<void(int)> onLook;
};

// Consecutive seqs wrapping at 16 bits: Range(0xFFFF, 3) gives 0xFFFF, 0x0000, 0x0001.
std::vector<uint16_t> Range(uint16_t from, uint32_t count) {
    std::vector<uint16_t> v;
    for (uint32_t i = 0; i < count; ++i) v.push_back(static_cast<uint16_t>(from + i));
    return v;
}

// An acknowledgement from connection key 9, which matches the origin the tests set, with
// framePackets and received left zero for a test to fill.
PACKETRETURN Ack(uint16_t frameSeq, int32_t state, uint32_t sendTick, uint8_t channel = 0) {
    PACKETRETURN r{};
    r.channel = channel;
    r.frameSeq = frameSeq;
    r.connectionKey = 9;
    r.state = state;
    r.sendTick = sendTick;
    return r;
}

class FrameSenderTest : public ::testing::Test {
  protected:
    FrameSenderTest() : sender(kServerSenderParams) {
        PacketOrigin origin;
        origin.connectionKey = 9;
        sender.SetOrigin(origin);
    }
    std::vector<uint8_t> message = std::vector<uint8_t>(200000, 0x11);
    FrameSender sender;
    RecordingSink sink;
    ZTACKS_LIST acks;
};

TEST(RoundTripEstimate, ComputesTheMeanOfTheSmallestSamples) {
    ZTNETWORK_TXRQ_TIME rtt;
    EXPECT_EQ(rtt.Compute(100), 0u) << "a new estimator estimates 0";
    // Fill sets every slot, so any percentage then gives 90; the 64 samples that follow replace
    // all of them, since 2080 is the sum of 1..64.
    rtt.Fill(90);
    EXPECT_EQ(rtt.Compute(90), 90u);
    for (uint32_t v = 64; v >= 1; --v) rtt.AddSample(v);  // order does not matter
    EXPECT_EQ(rtt.Compute(100), 32u) << "2080 / 64 = 32.5, truncated";
    EXPECT_EQ(rtt.Compute(90), 29u) << "the 58 smallest: 1711 / 58";
    EXPECT_EQ(rtt.Compute(0), 1u) << "at least one sample counts";
}

TEST(RoundTripEstimate, TimeoutIsTwiceTheAverageCappedPerEngine) {
    struct Case {
        uint32_t average, cap, timeout;
    };
    // Read across, the time-out is twice the average, except that 0 gives 100, and no more than
    // the engine's cap: 5000 on the server and 20000 on the broker, by these rows. The 0xFFFFFFFF
    // row checks that doubling does not wrap.
    const Case cases[] = {
        {0, kServerSenderParams.timeoutCapMs, 100},
        {0, kBrokerSenderParams.timeoutCapMs, 100},
        {45, kServerSenderParams.timeoutCapMs, 90},
        {3000, kServerSenderParams.timeoutCapMs, 5000},
        {3000, kBrokerSenderParams.timeoutCapMs, 6000},
        {12000, kBrokerSenderParams.timeoutCapMs, 20000},
        {0xFFFFFFFF, kBrokerSenderParams.timeoutCapMs, 20000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RetransmitTimeout(c.average, c.cap), c.timeout) << c.average << " cap " << c.cap;
}

TEST_F(FrameSenderTest, PartialAcknowledgementResendsOnlyTheMissingPackets) {
    // 63808 bytes are exactly 64 packets of 997, one full frame; with a fresh counter its seqs run
    // from 0xFFFF to 0x003E.
    ASSERT_EQ(sender.Queue(kDataChannel, 0, message.data(), 63808, 1000), 63808);
    sender.SenderPass(1000, sink);
    EXPECT_EQ(sink.Take(), Range(0xFFFF, 64));

    // The received bitmap gets 0xFF and 0xC0, which set ten bits: the first ten packets.
    PACKETRETURN partial = Ack(0xFFFF, FRAME_PARTIAL, 1000);
    partial.framePackets = 64;
    partial.received[0] = 0xFF;  // packets 0..9
    partial.received[1] = 0xC0;
    acks.Add(partial);
    sender.ApplyAcknowledgements(kDataChannel, acks, 1005);
    EXPECT_FALSE(sender.Idle());
    sender.SenderPass(1006, sink);
    // Packets 10..63 are missing: seqs 0x0009 to 0x003E, 54 of them.
    EXPECT_EQ(sink.Take(), Range(0x0009, 54));
    EXPECT_EQ(sink.packets.size(), 0u);
}

TEST_F(FrameSenderTest, EveryDoneStateRemovesTheFrameAndSamplesTheRoundTrip) {
    // Each of these states is a final answer; the sender is reset and the estimate restarted at
    // 100 for each, so every round gives the same numbers.
    for (int32_t state : {FRAME_COMPLETE, FRAME_DELIVERED, FRAME_DUPLICATE, FRAME_OLD}) {
        SCOPED_TRACE(state);
        sender.Reset();
        sender.StartEstimate(100, 100);
        uint16_t frameSeq = 0;
        ASSERT_EQ(sender.Queue(kDataChannel, 0, message.data(), 10, 2000, &frameSeq), 10);
        sender.SenderPass(2000, sink);
        const uint64_t before = sender.BytesAcknowledged();
        acks.Add(Ack(frameSeq, state, 2000));
        sender.ApplyAcknowledgements(kDataChannel, acks, 2040);
        EXPECT_EQ(sender.InFlight(), 0u);
        // A 10-byte message takes one packet and counts as a full packet's data.
        EXPECT_EQ(sender.BytesAcknowledged() - before, kPacketDataSize);
        EXPECT_EQ(sender.Average(), 99u) << "(63 * 100 + 40) / 64";
    }
}

TEST_F(FrameSenderTest, RoundTripSampleOfZeroCountsAsTen) {
    // Every sample starts at 10; a zero sample taken as 0 would give (63 * 10 + 0) / 64 = 9.
    sender.StartEstimate(10, 100);
    ASSERT_EQ(sender.Queue(kDataChannel, 0, message.data(), 10, 500), 10);
    sender.SenderPass(500, sink);
    acks.Add(Ack(0xFFFF, FRAME_DELIVERED, 500));
    sender.ApplyAcknowledgements(kDataChannel, acks, 500);
    EXPECT_EQ(sender.Average(), 10u) << "all 64 samples are 10";
}

TEST_F(FrameSenderTest, FrameSentMoreThanOnceGivesNoRoundTripSample) {
    // Its acknowledgement may carry the tick of any transmission: counting
    // it would turn the repair time into round trip and feed on itself.
    sender.StartEstimate(50, 100);  // time-out 100 ms
    ASSERT_EQ(sender.Queue(kDataChannel, 0, message.data(), 10, 0), 10);
    sender.SenderPass(0, sink);
    sender.SenderPass(101, sink);  // timed out, queued again
    sender.SenderPass(102, sink);  // second transmission
    ASSERT_EQ(sink.Take().size(), 2u);
    const uint32_t before = sender.Average();
    // Counted, this sample would be 3000 ms, the whole repair included.
    acks.Add(Ack(0xFFFF, FRAME_DELIVERED, 0));
    sender.ApplyAcknowledgements(kDataChannel, acks, 3000);
    EXPECT_EQ(sender.InFlight(), 0u);
    EXPECT_EQ(sender.Average(), before);
}

// A connection set up with a high first estimate (the broker's 15000 ms:
// time-out 20000 ms) sends its first frames again on a short schedule, first
// after 500 ms and then after twice as long each time, until a round-trip
// sample comes; from then on the estimate's own time-out holds. NextPassIn
// says when each resend is due.
TEST(FrameSenderSchedule, FirstSendsFollowAShortScheduleUntilTheFirstSample) {
    FrameSender sender(kBrokerSenderParams);
    RecordingSink sink;
    ZTACKS_LIST acks;
    const uint8_t hello[5] = {1, 2, 3, 4, 5};
    // A first estimate of 15000, with 500 as the first step of the short schedule.
    sender.StartEstimate(15000, 100, 500);
    ASSERT_EQ(sender.Queue(kControlChannel, 0, hello, sizeof hello, 0), 5);
    EXPECT_EQ(sender.NextPassIn(0), 0u) << "a frame waits to be sent";
    uint32_t now = 0;
    for (uint32_t timeout : {500u, 1000u, 2000u, 4000u, 8000u, 16000u, 20000u, 20000u}) {
        SCOPED_TRACE(timeout);
        sender.SenderPass(now, sink);  // the (re)transmission
        ASSERT_EQ(sink.Take().size(), 1u);
        // A resend is due only once more than the time-out has passed, hence the + 1; the steps
        // double from 500 and stop at the broker's 20000 cap.
        EXPECT_EQ(sender.NextPassIn(now), timeout + 1);
        sender.SenderPass(now + timeout, sink);
        EXPECT_TRUE(sink.Take().empty()) << "not yet due";
        now += timeout + 1;
        sender.SenderPass(now, sink);  // requeued at the front
        EXPECT_TRUE(sink.Take().empty());
        EXPECT_EQ(sender.NextPassIn(now), 0u);
    }

    // A sample ends the schedule: a new frame waits the estimate's time-out.
    FrameSender fresh(kBrokerSenderParams);
    PacketOrigin origin;
    origin.connectionKey = 9;
    fresh.SetOrigin(origin);
    fresh.StartEstimate(15000, 100, 500);
    ASSERT_EQ(fresh.Queue(kControlChannel, 0, hello, sizeof hello, 0), 5);
    fresh.SenderPass(0, sink);
    acks.Add(Ack(0xFFFF, FRAME_DELIVERED, 0, kControlChannel));
    // By the formula of the done-state test, the average becomes (63 * 15000 + 40) / 64 = 14766.
    fresh.ApplyAcknowledgements(kControlChannel, acks, 40);  // a sample of 40 ms
    ASSERT_EQ(fresh.InFlight(), 0u);
    ASSERT_EQ(fresh.Queue(kControlChannel, 0, hello, sizeof hello, 100), 5);
    fresh.SenderPass(100, sink);
    EXPECT_EQ(fresh.NextPassIn(100), fresh.Timeout() + 1);
    EXPECT_GT(fresh.Timeout(), 500u) << "one sample of 40 among 63 of 15000";
    EXPECT_EQ(fresh.NextPassIn(100 + fresh.Timeout() + 1), 0u);
    EXPECT_EQ(FrameSender(kBrokerSenderParams).NextPassIn(0), UINT32_MAX) << "nothing pending";
}

TEST_F(FrameSenderTest, AcknowledgementsOfOtherFramesChannelsOrKeysAreDiscarded) {
    ASSERT_EQ(sender.Queue(kDataChannel, 0, message.data(), 10, 0), 10);
    sender.SenderPass(0, sink);
    // Three wrong answers: frame 0x0000 was never sent, key 10 is not the origin's 9, and the
    // right frame is named on the control channel.
    PACKETRETURN wrongKey = Ack(0xFFFF, FRAME_DELIVERED, 0);
    wrongKey.connectionKey = 10;
    for (const PACKETRETURN& r : {Ack(0x0000, FRAME_DELIVERED, 0), wrongKey}) acks.Add(r);
    sender.ApplyAcknowledgements(kDataChannel, acks, 5);
    acks.Add(Ack(0xFFFF, FRAME_DELIVERED, 0, kControlChannel));
    sender.ApplyAcknowledgements(kControlChannel, acks, 5);
    EXPECT_EQ(sender.InFlight(), 1u);
    // Discarded entries are consumed too: the list ends empty instead of keeping them for a later
    // call.
    EXPECT_EQ(acks.Count(), 0);
}

TEST_F(FrameSenderTest, NoAckMessageLeavesTheListAfterItsOneTransmission) {
    ASSERT_EQ(sender.Queue(kControlChannel, 1, message.data(), 9, 0), 9);
    EXPECT_EQ(sender.InFlight(), 1u);
    sender.SenderPass(0, sink);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].noAck, 1);
    EXPECT_EQ(sender.InFlight(), 0u);
    // A noAck frame counts as acknowledged as soon as it is sent.
    EXPECT_EQ(sender.BytesAcknowledged(), kPacketDataSize);
    sender.SenderPass(5000, sink);
    EXPECT_EQ(sink.packets.size(), 1u) << "never sent again";
}

TEST_F(FrameSenderTest, TimedOutFrameGoesOutBeforeFramesNeverSent) {
    sender.StartEstimate(0, 100);  // time-out 100 ms
    // Three 1-byte frames; each pass here sends one of them.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sender.Queue(kDataChannel, 0, message.data(), 1, 0), 1);
    const uint16_t A = 0xFFFF, B = 0x0000, C = 0x0001;

    sender.SenderPass(0, sink);
    EXPECT_EQ(sink.Take(), std::vector<uint16_t>{A});
    sender.SenderPass(101, sink);  // sends B, then finds A timed out
    EXPECT_EQ(sink.Take(), std::vector<uint16_t>{B});
    // A is waiting again, so the sender is not idle although nothing new was queued.
    EXPECT_FALSE(sender.Idle());
    sender.SenderPass(102, sink);
    EXPECT_EQ(sink.Take(), std::vector<uint16_t>{A});
    sender.SenderPass(103, sink);
    EXPECT_EQ(sink.Take(), std::vector<uint16_t>{C});
}

TEST_F(FrameSenderTest, BusyAnswerResendsAtOnceOnTheServerAndAfterATimeoutOnTheBroker) {
    struct Case {
        SenderParams params;
        std::vector<uint16_t> nextPass;
        std::vector<uint16_t> afterTimeout;
    };
    // On the server, the busy frame goes out on the next pass. On the broker, it times out at 181,
    // more than 100 ms after the answer at 80, and goes out at 182.
    const Case cases[] = {{kServerSenderParams, {0xFFFF}, {}}, {kBrokerSenderParams, {}, {0xFFFF}}};
    for (const Case& c : cases) {
        FrameSender s(c.params);
        PacketOrigin origin;
        origin.connectionKey = 9;
        s.SetOrigin(origin);
        s.StartEstimate(50, 100);
        ASSERT_EQ(s.Queue(kDataChannel, 0, message.data(), 1, 0), 1);
        s.SenderPass(0, sink);
        sink.Take();
        PACKETRETURN busy = Ack(0xFFFF, FRAME_BUSY, 0);
        busy.framePackets = 1;
        acks.Add(busy);
        s.ApplyAcknowledgements(kDataChannel, acks, 80);
        s.SenderPass(81, sink);
        EXPECT_EQ(sink.Take(), c.nextPass);
        s.SenderPass(181, sink);  // the broker's time-out (100 ms) counts from the answer
        s.SenderPass(182, sink);
        EXPECT_EQ(sink.Take(), c.afterTimeout);
    }
}

// The peer's pause holds data only: a control message queued meanwhile (this
// side's own resume, say) goes out and is resent when lost, or two peers
// that paused each other would wait for ever; the data goes on the resume.
TEST_F(FrameSenderTest, APauseHoldsDataButNotControlMessages) {
    sender.StartEstimate(0, 100);  // time-out 100 ms
    // Queued before the pause, it is still held once the pause is set.
    ASSERT_EQ(sender.Queue(kDataChannel, 0, message.data(), 1, 0), 1);
    sender.SetPaused(true);
    ASSERT_EQ(sender.Queue(kControlChannel, 0, message.data(), 2, 0), 2);
    EXPECT_EQ(sender.NextPassIn(0), 0u);
    sender.SenderPass(0, sink);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].channel, kControlChannel);
    sink.Take();
    sender.SenderPass(1, sink);
    EXPECT_TRUE(sink.Take().empty()) << "the data waits for the resume";
    // The control frame sent at 0 times out after 100 ms, at 101, which is 100 ms from tick 1.
    EXPECT_EQ(sender.NextPassIn(1), 100u) << "only the control frame's time-out is due";
    sender.SenderPass(101, sink);  // the control frame timed out: sent again
    sender.SenderPass(102, sink);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].channel, kControlChannel);
    sink.Take();

    sender.SetPaused(false);
    EXPECT_EQ(sender.NextPassIn(103), 0u);
    sender.SenderPass(103, sink);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].channel, kDataChannel);
}

TEST_F(FrameSenderTest, ServerRefusesDataAbove100FramesInFlightButNeverControl) {
    // 101 data frames are accepted, so the refusal comes once more than 100 are in flight; the
    // control message still goes in, giving 102.
    for (int i = 0; i < 101; ++i) ASSERT_EQ(sender.Queue(kDataChannel, 0, message.data(), 1, 0), 1);
    EXPECT_EQ(sender.Queue(kDataChannel, 0, message.data(), 1, 0), FrameSender::kRefused);
    EXPECT_EQ(sender.Queue(kControlChannel, 0, message.data(), 5, 0), 5);
    EXPECT_EQ(sender.InFlight(), 102u);

    FrameSender broker(kBrokerSenderParams);
    // The broker takes 150 without a refusal: this limit belongs to the server.
    for (int i = 0; i < 150; ++i) ASSERT_EQ(broker.Queue(kDataChannel, 0, message.data(), 1, 0), 1);
}

TEST_F(FrameSenderTest, RefusesMessagesThatCannotBeCarriedSafely) {
    std::vector<uint8_t> big(kMaxMessageLength + 1);
    // Channel 2, a noAck message of two packets (998 bytes), an oversized message and a null
    // buffer are each refused, and nothing is queued.
    EXPECT_EQ(sender.Queue(2, 0, message.data(), 1, 0), FrameSender::kInvalidMessage);
    EXPECT_EQ(sender.Queue(kDataChannel, 1, message.data(), 998, 0),
              FrameSender::kInvalidMessage);  // noAck messages are one packet
    EXPECT_EQ(sender.Queue(kDataChannel, 0, big.data(), kMaxMessageLength + 1, 0),
              FrameSender::kInvalidMessage);
    EXPECT_EQ(sender.Queue(kDataChannel, 0, nullptr, 5, 0), FrameSender::kInvalidMessage);
    EXPECT_EQ(sender.InFlight(), 0u);

    // Unacknowledged frames may span at most half the sequence space: beyond
    // it the receiver would take them for old frames.
    FrameSender broker(kBrokerSenderParams);
    // This leaves room on the data channel for exactly one more packet: 997 bytes fit, while 998
    // would need two.
    ASSERT_EQ(broker.Queue(kDataChannel, 0, big.data(), kMaxMessageLength - 997, 0),
              static_cast<int32_t>(kMaxMessageLength - 997));
    EXPECT_EQ(broker.Queue(kDataChannel, 0, big.data(), 998, 0), FrameSender::kRefused);
    EXPECT_EQ(broker.Queue(kDataChannel, 0, big.data(), 997, 0), 997);
    EXPECT_EQ(broker.Queue(kControlChannel, 0, big.data(), 998, 0), 998) << "per channel";
}

TEST_F(FrameSenderTest, FramesBuiltPieceByPieceContinueTheChannelCounter) {
    // A message of 65 packets arriving in two pieces: its frames must carry
    // the same seqs as if it had been cut at once, after an earlier message.
    ASSERT_EQ(sender.Queue(kDataChannel, 0, message.data(), 2000, 0), 2000);  // 0xFFFF..0x0001
    std::vector<ZTPACKET> built(64);
    for (ZTPACKET& p : built) {
        std::memset(&p, 0, sizeof(p));
        p.channel = kDataChannel;
        // QueueFrame keeps these fields and sets seq, frameSeq, framePackets and the origin.
        p.messageLength = 65 * 997;
        p.dataLength = 997;
    }
    uint16_t first = 0;
    ASSERT_EQ(sender.QueueFrame(kDataChannel, built.data(), 64, 5, &first), 64);
    // 0x0002 follows the three packets of the first message.
    EXPECT_EQ(first, 0x0002);
    ASSERT_EQ(sender.QueueFrame(kDataChannel, built.data(), 1, 5, &first), 1);
    EXPECT_EQ(first, 0x0042);
    EXPECT_EQ(sender.Counter(kDataChannel), 0x0043);

    // One frame goes out per pass: the first message, the 64-packet frame, then the 1-packet
    // frame.
    for (int pass = 0; pass < 3; ++pass) sender.SenderPass(7, sink);
    ASSERT_EQ(sink.packets.size(), 3u + 64u + 1u);
    const ZTPACKET& last = sink.packets[3 + 63];
    EXPECT_EQ(last.seq.get(), 0x0041);
    EXPECT_EQ(last.frameSeq.get(), 0x0002);
    EXPECT_EQ(last.framePackets, 64);
    EXPECT_EQ(last.connectionKey.get(), 9) << "origin fields come from the sender";
    EXPECT_EQ(last.messageLength.get(), 65 * 997) << "the caller's fields stay";
    EXPECT_EQ(sink.packets.back().framePackets, 1);

    built[1].channel = kControlChannel;
    // Mixed channels, no packets, and 65 packets (more than one frame holds) are refused; only the
    // three earlier frames stay.
    EXPECT_EQ(sender.QueueFrame(kDataChannel, built.data(), 2, 5), FrameSender::kInvalidMessage);
    EXPECT_EQ(sender.QueueFrame(kDataChannel, built.data(), 0, 5), FrameSender::kInvalidMessage);
    EXPECT_EQ(sender.QueueFrame(kDataChannel, built.data(), 65, 5), FrameSender::kInvalidMessage);
    EXPECT_EQ(sender.InFlight(), 3u);
}

TEST_F(FrameSenderTest, SendAndWaitEndsOnTheAcknowledgementTheTimeOrAClosedConnection) {
    SteppingClock clock;
    // Acknowledged: the acknowledgement arrives while the sender waits.
    clock.onLook = [&](int look) {
        if (look != 5) return;
        sender.SenderPass(clock.now, sink);
        acks.Add(Ack(0x003F, FRAME_DELIVERED, clock.now));  // the second of two frames
        sender.ApplyAcknowledgements(kDataChannel, acks, clock.now);
    };
    // 63809 bytes are one byte over a frame, so they make two frames; Send returns the length once
    // the last frame is acknowledged.
    EXPECT_EQ(sender.Send(kDataChannel, 0, message.data(), 63809, 50, clock, nullptr), 63809);
    EXPECT_EQ(sender.InFlight(), 1u) << "the first frame is still pending";

    clock.onLook = nullptr;
    // With no acknowledgement, the 20 ms wait runs out; the server reports 0 and counts one wait
    // time-out.
    EXPECT_EQ(sender.Send(kDataChannel, 0, message.data(), 10, 20, clock, nullptr), 0)
        << "server: 0 after the wait";
    EXPECT_EQ(sender.WaitTimeouts(), 1u);
    EXPECT_EQ(sender.InFlight(), 2u) << "the frames stay queued";

    FrameSender broker(kBrokerSenderParams);
    EXPECT_EQ(broker.Send(kDataChannel, 0, message.data(), 10, 20, clock, nullptr), -1);
    int looks = 0;
    // The callback answers false on its third call, which reports the connection as closed and
    // ends the wait.
    EXPECT_EQ(
        broker.Send(kDataChannel, 0, message.data(), 10, 5000, clock, [&] { return ++looks < 3; }),
        FrameSender::kClosed);

    EXPECT_EQ(sender.Send(kDataChannel, 1, message.data(), 10, 5000, clock, nullptr), 10)
        << "noAck never waits";
}

}  // namespace
}  // namespace velmora

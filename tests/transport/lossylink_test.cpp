// Two transport peers exchange messages through a relay that drops,
// duplicates and reorders data packets and acknowledgements alike.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/tick.h"
#include "support/lossyrelay.h"
#include "support/messagepattern.h"
#include "support/transportpeer.h"

namespace velmora {
namespace {

// Each direction sends this many messages; a message taken past this count is counted as bad by
// StreamCheck.
constexpr uint32_t kMessages = 2000;
// Used both as the size bound of each MessagePattern and as the peers' maxMessage, so every
// generated message stays within what a peer accepts.
constexpr uint32_t kMaxSize = 200000;

// Checks that the messages of one stream arrive whole, in order, once.
struct StreamCheck {
    explicit StreamCheck(uint64_t stream) : pattern(stream, kMaxSize) {}
    // The index checked is the count taken so far, so a message that is out of order, repeated or
    // on another channel fails Matches at that index.
    void Take(uint8_t channel, const uint8_t* data, size_t size) {
        const uint32_t index = received.load();
        if (channel != kDataChannel || index >= kMessages || !pattern.Matches(index, data, size)) {
            // Only the first failing index is kept, because the store happens only while the value
            // is still -1.
            if (firstBad.load() < 0) firstBad.store(static_cast<int64_t>(index));
        }
        // The count advances even on a bad message, so a duplicate pushes received past kMessages
        // and fails the count checks below.
        received.store(index + 1);
    }
    MessagePattern pattern;
    std::atomic<uint32_t> received{0};
    std::atomic<int64_t> firstBad{-1};
};

// The parameter is the drop probability that every relay link applies.
class LossyLinkTest : public ::testing::TestWithParam<double> {};

TEST_P(LossyLinkTest, EveryMessageArrivesByteExactInOrderExactlyOnceInBothDirections) {
    const double loss = GetParam();
    PeerConfig config;
    config.connectionKey = 7;
    config.maxMessage = kMaxSize;
    config.initialRttMs = 20;
    TransportPeer a(config), b(config);
    // The peers are opened before the relay links are added, because each link is made from a
    // peer's data or ack port.
    ASSERT_TRUE(a.Open() && b.Open());

    Impairment link;
    link.drop = loss;
    link.duplicate = 0.02;
    link.reorder = 0.05;
    // Each loss value gets its own fixed seed: 0.0 gives 11, 0.05 gives 61 and 0.20 gives 211.
    LossyRelay relay(static_cast<uint64_t>(loss * 1000) + 11);
    const uint32_t lo = LoopbackAddressRaw();
    // There is one link per destination socket, so acknowledgements pass through the same
    // impairment as data.
    const uint16_t toBData = relay.AddLink(lo, b.DataPortRaw(), link);
    const uint16_t toBAck = relay.AddLink(lo, b.AckPortRaw(), link);
    const uint16_t toAData = relay.AddLink(lo, a.DataPortRaw(), link);
    const uint16_t toAAck = relay.AddLink(lo, a.AckPortRaw(), link);
    // A zero port from AddLink is treated as failure.
    ASSERT_TRUE(toBData && toBAck && toAData && toAAck);
    // Each peer's remote is the relay, not the other peer, so nothing bypasses the impairment.
    a.SetRemote(lo, toBData, toBAck);
    b.SetRemote(lo, toAData, toAAck);

    StreamCheck aToB(1), bToA(2);
    // b receives what a sends, so b's callback checks the A-to-B stream.
    b.SetOnMessage([&](uint8_t c, const uint8_t* d, size_t n) { aToB.Take(c, d, n); });
    a.SetOnMessage([&](uint8_t c, const uint8_t* d, size_t n) { bToA.Take(c, d, n); });
    ASSERT_TRUE(relay.Start() && a.Start() && b.Start());

    // The feed stops at the first Send that does not accept the whole message; the messages left
    // unsent then show up as a short count.
    auto feed = [](TransportPeer& peer, const MessagePattern& pattern) {
        std::vector<uint8_t> message;
        for (uint32_t i = 0; i < kMessages; ++i) {
            pattern.Fill(i, message);
            if (peer.Send(kDataChannel, message.data(), static_cast<uint32_t>(message.size())) !=
                static_cast<int32_t>(message.size()))
                return;
        }
    };
    // The figure printed at the end is the whole exchange, from the first
    // message queued to the last one taken.
    const uint32_t begin = Tick();
    // Both feeds run at once, so each peer sends while it is also receiving and acknowledging.
    std::thread feedA(feed, std::ref(a), std::cref(aToB.pattern));
    std::thread feedB(feed, std::ref(b), std::cref(bToA.pattern));
    // The joins only wait until every message is queued; the loop below waits for delivery.
    feedA.join();
    feedB.join();

    // Only a broken transport stalls; the bound keeps such a run from
    // hanging until the suite's time-out.
    while ((aToB.received.load() < kMessages || bToA.received.load() < kMessages) &&
           TickSince(begin) < 240000)
        SleepMs(10);
    // Elapsed time is taken before the 100 ms wait, so the printed figure covers only the
    // exchange.
    const uint32_t elapsedMs = TickSince(begin);
    // Late duplicates of the last frames must not make another message.
    SleepMs(100);
    a.Stop();
    b.Stop();
    relay.Stop();

    const RelayStats stats = relay.Stats();
    const PeerStats sa = a.Stats(), sb = b.Stats();
    // The drop count is recorded in the test's result properties as well as printed.
    RecordProperty("dropped", static_cast<int>(stats.dropped));
    // Exactly kMessages is required: fewer means loss or a stall, and more means a duplicate was
    // handed on.
    EXPECT_EQ(aToB.received.load(), kMessages);
    EXPECT_EQ(bToA.received.load(), kMessages);
    EXPECT_EQ(aToB.firstBad.load(), -1) << "first bad message of A to B";
    EXPECT_EQ(bToA.firstBad.load(), -1) << "first bad message of B to A";
    EXPECT_EQ(sa.assemblyErrors + sb.assemblyErrors, 0u);
    // With loss 0 the relay is not expected to drop anything, so only lossy runs require drops.
    if (loss > 0) {
        EXPECT_GT(stats.dropped, 0u) << "the link did lose datagrams";
    }
    // Duplication and reordering are set for every parameter, so every run expects both.
    EXPECT_GT(stats.duplicated, 0u) << "the link did duplicate datagrams";
    EXPECT_GT(stats.reordered, 0u) << "the link did reorder datagrams";
    std::printf(
        "loss %.0f%%: relay %llu received, %llu dropped, %llu duplicated, %llu reordered; "
        "A frames %llu timeouts %llu; B frames %llu timeouts %llu; "
        "rtt A %u B %u; %u ms\n",
        loss * 100, static_cast<unsigned long long>(stats.received),
        static_cast<unsigned long long>(stats.dropped),
        static_cast<unsigned long long>(stats.duplicated),
        static_cast<unsigned long long>(stats.reordered),
        static_cast<unsigned long long>(sa.framesSent),
        static_cast<unsigned long long>(sa.timeouts),
        static_cast<unsigned long long>(sb.framesSent),
        static_cast<unsigned long long>(sb.timeouts), a.RoundTripAverage(), b.RoundTripAverage(),
        elapsedMs);
}

// For example, 0.05 becomes "Percent5", 0.20 becomes "Percent20" and 0.0 becomes "Percent0".
std::string LossName(const ::testing::TestParamInfo<double>& param) {
    return "Percent" + std::to_string(static_cast<int>(param.param * 100));
}

INSTANTIATE_TEST_SUITE_P(Loss, LossyLinkTest, ::testing::Values(0.0, 0.05, 0.20), LossName);

}  // namespace
}  // namespace velmora

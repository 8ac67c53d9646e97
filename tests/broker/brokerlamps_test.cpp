// The status lamps without a window: levels, counts, and the wake-up that
// lets the window's lamp timer run only while a lamp is lit.
#include "broker/brokerlamps.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace velmora {
namespace {

// Polls the wake descriptor with a zero time-out, so it never blocks; poll returns 1 only when
// this single descriptor has a readable wake-up.
bool WakePending(const BrokerLamps& lamps) {
    pollfd p{lamps.WakeFd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

using Lit = std::array<bool, BrokerLamps::kLamps>;

// Five dropped packets count as unknown and two frame time-outs as resend. A lamp raised more than
// once stays lit for two steps, and one raised once for a single step: unknown, raised five times,
// is still dark at the third step.
TEST(BrokerLamps, AHookLightsItsLampForAtMostTwoStepsAndCounts) {
    BrokerLamps lamps;
    lamps.SetActive(true);
    const BrokerStatusHooks hooks = lamps.Hooks();
    for (int i = 0; i < 5; ++i) hooks.onPacketDropped(1);
    hooks.onFrameSent(1);
    hooks.onAckBusy(1);
    hooks.onFrameTimeout(1);
    hooks.onFrameTimeout(1);
    EXPECT_EQ(lamps.CurrentCounts().unknown, 5u);
    EXPECT_EQ(lamps.CurrentCounts().busy, 1u);
    EXPECT_EQ(lamps.CurrentCounts().resend, 2u);

    Lit lit{};
    ASSERT_TRUE(lamps.Step(lit));
    // The first step lights every lamp raised so far; recv was never raised.
    EXPECT_EQ(lit, (Lit{true, true, true, false, true}));  // busy, resend, send, recv, unknown
    ASSERT_TRUE(lamps.Step(lit));
    EXPECT_EQ(lit, (Lit{false, true, false, false, true})) << "raised twice: lit twice";
    EXPECT_FALSE(lamps.Step(lit)) << "all dark: the timer may stop";
    EXPECT_EQ(lit, Lit{});

    lamps.ClearCounts();
    EXPECT_EQ(lamps.CurrentCounts().unknown, 0u);
    EXPECT_EQ(lamps.CurrentCounts().resend, 0u);
}

// A wake-up is written only when a raise finds every lamp dark. TakeWake consumes it, so later
// raises while lamps are lit add nothing to the descriptor.
TEST(BrokerLamps, OnlyTheFirstRaiseAfterTheLampsWentDarkWakesTheWindow) {
    BrokerLamps lamps;
    ASSERT_GE(lamps.WakeFd(), 0);
    lamps.SetActive(true);
    lamps.Raise(Lamp::kRecv);
    EXPECT_TRUE(WakePending(lamps));
    lamps.TakeWake();
    lamps.Raise(Lamp::kRecv);
    lamps.Raise(Lamp::kSend);
    EXPECT_FALSE(WakePending(lamps)) << "the timer runs: no more wake-ups";
    Lit lit{};
    // Steps until Step reports all dark; the next raise then counts as the first one again.
    while (lamps.Step(lit)) {
    }
    EXPECT_FALSE(WakePending(lamps));
    lamps.Raise(Lamp::kBusy);
    EXPECT_TRUE(WakePending(lamps)) << "asleep again: the next raise wakes";
}

// SetActive is never called here: raises neither count nor light nor write a wake-up.
TEST(BrokerLamps, NothingLightsOrCountsWhileInactive) {
    BrokerLamps lamps;
    lamps.Raise(Lamp::kUnknown);
    lamps.Raise(Lamp::kBusy);
    EXPECT_EQ(lamps.CurrentCounts().unknown, 0u);
    EXPECT_EQ(lamps.CurrentCounts().busy, 0u);
    EXPECT_FALSE(WakePending(lamps));
    Lit lit{};
    EXPECT_FALSE(lamps.Step(lit));
    EXPECT_EQ(lit, Lit{});
}

}  // namespace
}  // namespace velmora

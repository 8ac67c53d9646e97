// One broker program serving every slot of its instance list with a real
// connection: 500 connections of one application, spread over two server
// engines (one engine takes 400).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "clientif/ztif_codes.h"
#include "clientif/ztinstance_slot.h"
#include "platform/descriptorlimit.h"
#include "support/brokerendtoend.h"
#include "support/messagepattern.h"
#include "support/waituntil.h"

namespace velmora::test {
namespace {

constexpr uint32_t kSmallMessages = 4096;

std::vector<uint8_t> Message(uint32_t index) {
    std::vector<uint8_t> m;
    MessagePattern(11, kSmallMessages).Fill(index, m);
    if (m.empty()) m.push_back(1);
    return m;
}

TEST_F(BrokerEndToEnd, FiveHundredConnectionsFillTheListAndTheNextConnectIsMinus3) {
    RaiseDescriptorLimit();  // this application holds two named mutexes per connection
    BrokerSettingsForTest("shutdownSettleMs=100,idleWaitMs=1000");
    EngineSettings relaxed;
    relaxed.managerBusySleepMs = 20;
    // One broker's connections, all from 127.0.0.1 and quiet until the end.
    relaxed.quietRecordsPerAddress = kInstanceSlots;
    EchoServer first(relaxed, kSmallMessages), second(relaxed, kSmallMessages);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start(nullptr, 2));

    // Five connecting threads, as the broker sets five connections up at a
    // time.
    std::vector<ZTIF_CONNECTION*> connections(kInstanceSlots, nullptr);
    std::atomic<int32_t> next{0};
    std::vector<std::thread> connecting;
    for (int t = 0; t < 5; ++t) {
        connecting.emplace_back([&] {
            for (int32_t i; (i = next.fetch_add(1)) < kInstanceSlots;) {
                connections[i] = Connect(i % 2 == 0 ? first : second, 30000);
                if (connections[i] == nullptr) return;
            }
        });
    }
    for (std::thread& t : connecting) t.join();
    std::set<int32_t> slots;
    for (int32_t i = 0; i < kInstanceSlots; ++i) {
        ASSERT_NE(connections[i], nullptr)
            << "connection " << i << ": " << ZtifLastError() << " " << ZtifLastErrorText();
        slots.insert(connections[i]->slotIndex);
    }
    EXPECT_EQ(slots.size(), static_cast<size_t>(kInstanceSlots));
    EXPECT_EQ(first.Connections() + second.Connections(), kInstanceSlots);
    EXPECT_EQ(BrokerProcesses(name_).size(), 1u);

    EXPECT_EQ(Connect(first), nullptr);
    EXPECT_EQ(ZtifLastError(), nleServerConnectFull);

    // The connections in the first and the last slot still carry messages.
    for (ZTIF_CONNECTION* c : connections) {
        if (c->slotIndex == 0 || c->slotIndex == kInstanceSlots - 1) {
            SCOPED_TRACE(c->slotIndex);
            for (uint32_t m = 0; m < 5; ++m) ASSERT_TRUE(EchoOnce(c, Message(m)));
        }
    }

    // A slot its application gave back serves a new connection once the
    // broker has closed it.
    ZTIF_CONNECTION* leaving = connections[250];
    const int32_t freed = leaving->slotIndex;
    EXPECT_EQ(ZtifDisconnect(leaving), 1);
    connections[250] = nullptr;
    ZTIF_CONNECTION* again = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (again = Connect(second)) != nullptr; }))
        << ZtifLastError() << " " << ZtifLastErrorText();
    EXPECT_EQ(again->slotIndex, freed);
    EXPECT_TRUE(EchoOnce(again, Message(6)));
    EXPECT_EQ(ZtifDisconnect(again), 1);

    for (ZTIF_CONNECTION* c : connections) {
        if (c != nullptr) {
            EXPECT_EQ(ZtifDisconnect(c), 1);
        }
    }
}

}  // namespace
}  // namespace velmora::test

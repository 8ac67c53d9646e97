// The broker engine on its own: start-up results, the router's treatment of
// packets for slots that are not connected, and set-up on a stopped engine.
#include "broker/ztclient.h"

#include <gtest/gtest.h>

#include <cstring>

#include "broker/ztclientpacketrouter.h"
#include "clientif/ztif_codes.h"
#include "support/brokerfixture.h"
#include "support/waituntil.h"
#include "transport/controlmessages.h"

namespace velmora::test {
namespace {

using BrokerEngine = BrokerFixture;

// Each failing second engine must return its own code, log a level-1 line containing the expected
// text, and leave OpenError non-empty. Meanwhile the running broker's slot 7 must keep the state
// and connection type written into it beforehand.
TEST_F(BrokerEngine, OpenAnswersEachStartFailureWithItsCode) {
    StartBroker(false);
    // The first broker's slots must survive every failed start below.
    Slot(7).connectionType = 1234;
    SetSlotState(Slot(7), nsNewConnection);

    struct Case {
        const char* what;
        std::string name;
        std::string settings;
        int32_t want;
        const char* log;
    };
    // The first two cases fail with kNoInstanceList: name_ is already taken by the running broker,
    // and a 30-character name is one more than the 29 that BrokerLock accepts. The third case uses
    // a fresh name, so it gets as far as binding and fails there.
    const Case cases[] = {
        {"a second broker of the same name", name_, "", ZTCLIENT::kNoInstanceList,
         "Instance List 버퍼가 초기화되지 않았습니다"},
        {"a name of 30 characters", std::string(30, 'n'), "", ZTCLIENT::kNoInstanceList,
         "Instance List 버퍼가 초기화되지 않았습니다"},
        {"sockets that cannot be bound", name_ + "b", "bindAddress=192.0.2.1",
         ZTCLIENT::kBindFailed, "듣기용 소켓을 Bind할 수 없습니다"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BrokerSettings settings = settings_;
        ASSERT_TRUE(ApplyBrokerSettings(c.settings, settings, nullptr));
        ZTCLIENT other(c.name.c_str(), settings);
        std::string line;
        other.LogChannel().SetHandler([&line](int level, std::string_view text) {
            // Only level-1 lines are kept, and each one overwrites the previous, so the check
            // reads the last one.
            if (level == 1) line = text;
        });
        EXPECT_EQ(other.Open(ZTCLIENT::kSocketBufferBytes, ZTCLIENT::kSocketBufferBytes), c.want);
        EXPECT_NE(line.find(c.log), std::string::npos) << line;
        EXPECT_FALSE(other.OpenError().empty());
    }
    // Cleans up what the third case's name may hold before the first broker is checked.
    RemoveNamedMutexes(name_ + "b");
    EXPECT_EQ(SlotState(Slot(7)), nsNewConnection);
    EXPECT_EQ(Slot(7).connectionType.get(), 1234u);
    // The first engine is still open and started, so both calls report it running rather than
    // starting again.
    EXPECT_EQ(engine_->Open(ZTCLIENT::kSocketBufferBytes, ZTCLIENT::kSocketBufferBytes),
              ZTCLIENT::kAlreadyRunning);
    EXPECT_EQ(engine_->Start(), ZTCLIENT::kAlreadyStarted);
}

// Route returns false and counts the packet as unknown for key 500, for free slot 3 and for
// 0xFFFF. A fourth packet, to slot 3 while it is connecting, brings both the statistic and the
// hook's total to 4.
TEST_F(BrokerEngine, PacketsForSlotsThatAreNotConnectedAreCountedAsUnknown) {
    StartBroker(false);
    int dropped = 0;
    BrokerStatusHooks hooks;
    // The hook adds the n it is given; with one drop per call, four drops give 4.
    hooks.onPacketDropped = [&dropped](int32_t n) { dropped += n; };
    engine_->SetStatusHooks(hooks);
    ZTCLIENTPACKETROUTER router(*engine_);
    PACKETRECEIVED entry{};
    entry.packet.framePackets = 1;
    for (uint16_t key : {uint16_t{500}, uint16_t{3}, uint16_t{0xFFFF}}) {
        entry.packet.connectionKey = key;
        EXPECT_FALSE(router.Route(entry, Tick()));
    }
    // A connecting slot gets nothing either: the server sends again.
    SetSlotState(Slot(3), nsConnecting);
    EXPECT_FALSE(router.Route(entry, Tick()));
    EXPECT_EQ(engine_->Statistics().unknownPackets, 4u);
    EXPECT_EQ(dropped, 4);
}

TEST_F(BrokerEngine, SetUpOnAStoppedEngineFailsWithBrokerNotStarted) {
    // The engine is constructed, and so has its instance list, but is never opened or started.
    engine_ = std::make_unique<ZTCLIENT>(name_.c_str(), settings_);
    ASSERT_TRUE(engine_->HasInstanceList());
    Request(2, 9, 100);
    // Setting up a slot on this engine fails, and the failure is recorded in the slot's state and
    // error code.
    EXPECT_FALSE(engine_->ConnectSlot(2, 4, 100));
    EXPECT_EQ(SlotState(Slot(2)), nsError);
    EXPECT_EQ(Slot(2).errorCode.get(), nleBrokerNotStart);
}

// Also to the server of slot 0, whose connection an application's exit
// request hides: the request is written over that slot's state.
TEST_F(BrokerEngine, ShutdownSaysGoodbyeToEveryServerFreesTheSlotsAndRemovesTheList) {
    StartBroker();
    FakeServer& a = AddServer(0);
    FakeServer& b = AddServer(4);
    Request(0, a.Port(), 5000);
    Request(4, b.Port(), 5000);
    ASSERT_TRUE(StateBecomes(0, nsConnected));
    ASSERT_TRUE(StateBecomes(4, nsConnected));
    EXPECT_TRUE(a.SawControl(ccConnect));
    // Overwrites connected slot 0's state. The test waits until the program sees the exit request,
    // then stops the manager before Shutdown.
    SetSlotState(Slot(0), nsBrokerExit);
    ASSERT_TRUE(WaitUntil([&] { return exitRequests_.load() == 1; }));
    manager_->Stop();
    engine_->Shutdown();
    EXPECT_TRUE(
        WaitUntil([&] { return a.SawControl(ccDisconnect) && b.SawControl(ccDisconnect); }));
    // Attaching to the list by name yields no view once Shutdown has removed it.
    ZTSHARED_MEMORY list(name_.c_str(), 0, false);
    EXPECT_EQ(list.View(), nullptr) << "applications learn that the broker has gone";
}

}  // namespace
}  // namespace velmora::test

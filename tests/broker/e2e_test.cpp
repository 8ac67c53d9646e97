// The broker program end to end: started by the client-interface library as
// a process of its own, reached by test applications that use only the
// library, connected to real server engines that echo.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clientif/brokerlock.h"
#include "clientif/brokernames.h"
#include "clientif/instancelist.h"
#include "clientif/ztif_codes.h"
#include "clientif/ztif_connection.h"
#include "clientif/ztinstance_slot.h"
#include "clientif/ztshared_queue.h"
#include "platform/shared_name.h"
#include "platform/ztshared_memory.h"
#include "support/brokerendtoend.h"
#include "support/messagepattern.h"
#include "support/waituntil.h"
#include "transport/ztudp.h"

namespace velmora::test {
namespace {

// A port that takes datagrams and never answers.
struct SilentPort {
    SilentPort() : socket(OpenUdpSocket(LoopbackAddressRaw(), 0)) {}
    uint16_t Port() const { return ntohs(BoundPortRaw(socket.Get())); }
    SocketHandle socket;
};

TEST_F(BrokerEndToEnd, TwoApplicationsShareOneBrokerWithSeparateSlots) {
    EchoServer server;
    ASSERT_TRUE(server.Start());
    ZTIF_CONNECTION* mine = Connect(server);
    ASSERT_NE(mine, nullptr) << ZtifLastErrorText();

    const std::string report = RuntimeFile("app.report");
    const pid_t app =
        SpawnProgram(ProgramFolder() + "/broker_e2e_app",
                     {name_, std::to_string(server.Port()), report, "echo", "60", "70000"},
                     RuntimeFile("app.out"));
    ASSERT_GT(app, 0);
    children_.push_back(app);
    for (uint32_t i = 0; i < 60; ++i) ASSERT_TRUE(EchoOnce(mine, PatternMessage(1, i, 70000)));
    EXPECT_EQ(WaitForExit(app, 60000), 0) << ReadText(report) << ReadText(RuntimeFile("app.out"));
    children_.clear();
    const std::string text = ReadText(report);
    EXPECT_EQ(text, "slot " + std::to_string(mine->slotIndex == 0 ? 1 : 0) + "\nok\n");
    EXPECT_EQ(BrokerProcesses(name_).size(), 1u) << "the second application found the broker";
    EXPECT_EQ(ZtifDisconnect(mine), 1);
}

TEST_F(BrokerEndToEnd, OneApplicationReachesTwoServers) {
    EchoServer first, second;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start(nullptr, 2));
    ZTIF_CONNECTION* a = Connect(first);
    ZTIF_CONNECTION* b = Connect(second);
    ASSERT_NE(a, nullptr) << ZtifLastErrorText();
    ASSERT_NE(b, nullptr) << ZtifLastErrorText();
    EXPECT_NE(a->slotIndex, b->slotIndex);
    const uint64_t firstBefore = first.Echoed();
    for (uint32_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(EchoOnce(a, PatternMessage(1, i, 5000)));
        ASSERT_TRUE(EchoOnce(b, PatternMessage(2, i, 5000)));
    }
    EXPECT_GE(first.Echoed() - firstBefore, 20u);
    EXPECT_EQ(ZtifDisconnect(a), 1);
    EXPECT_EQ(ZtifDisconnect(b), 1);
}

TEST_F(BrokerEndToEnd, StopBrokerReturnsOnceTheListIsGoneAndLaterConnectsAreRefused) {
    SilentPort silent;
    EchoServer server;
    ASSERT_TRUE(server.Start());
    // A failed connect leaves its code, which the refusal must not touch.
    EXPECT_EQ(ZtifConnect(Name(), "127.0.0.1", silent.Port(), 4, 0, 300), nullptr);
    ASSERT_EQ(ZtifLastError(), nleServerConnectFail);
    ZTIF_CONNECTION* c = Connect(server);
    ASSERT_NE(c, nullptr) << ZtifLastErrorText();
    ASSERT_EQ(BrokerProcesses(name_).size(), 1u);

    ASSERT_EQ(server.Connections(), 1);

    ZtifStopBroker(Name());
    ZTSHARED_MEMORY list(Name(), 0, false);
    EXPECT_EQ(list.View(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return BrokerProcesses(name_).empty(); }));
    // The broker closed its connection on the way out (the manager first,
    // then the engine, whose stop says goodbye before the sockets close).
    EXPECT_TRUE(WaitUntil([&] { return server.Connections() == 0; }));
    EXPECT_EQ(Connect(server), nullptr);
    EXPECT_EQ(ZtifLastError(), nleServerConnectFail);
    (void)ZtifDisconnect(c);
}

// Nothing of a broker's names stays in /dev/shm once it has exited and its
// applications have closed their connections; what a live application still
// uses (its connection's two queue mutexes) stays until it lets go.
TEST_F(BrokerEndToEnd, ABrokerThatExitsLeavesNothingOfItsNames) {
    const auto objects = [&] { return SharedObjectsOf(name_); };
    EchoServer server;
    ASSERT_TRUE(server.Start());
    ZTIF_CONNECTION* c = Connect(server);
    ASSERT_NE(c, nullptr) << ZtifLastErrorText();
    ASSERT_TRUE(EchoOnce(c, std::vector<uint8_t>(3000, 0x3C)));
    EXPECT_GE(objects().size(), 6u) << "the list, two queues and three mutexes";

    ZtifStopBroker(Name());
    EXPECT_TRUE(WaitUntil([&] { return BrokerProcesses(name_).empty(); }));
    EXPECT_EQ(objects(),
              (std::set<std::string>{SharedMutexObjectName(ReceiveQueueLockName(name_, 0)),
                                     SharedMutexObjectName(SendQueueLockName(name_, 0))}))
        << "only what this application still holds";
    (void)ZtifDisconnect(c);
    EXPECT_EQ(objects(), std::set<std::string>{});
}

TEST_F(BrokerEndToEnd, AMissingOrFailingBrokerProgramIsReported) {
    EchoServer server;
    ASSERT_TRUE(server.Start());
    ZtifSettings s = ZtifGetSettings();
    s.brokerProgram = RuntimeFile("no-such-dir/ZTBROKER.DLL");
    ZtifSetSettings(s);
    EXPECT_EQ(Connect(server), nullptr);
    EXPECT_EQ(ZtifLastError(), nleHostExcuteNotFound);

    // A broker whose sockets cannot be bound ends with -1 at once.
    s.brokerProgram.clear();
    ZtifSetSettings(s);
    BrokerSettingsForTest("bindAddress=192.0.2.1");
    EXPECT_EQ(Connect(server), nullptr);
    EXPECT_EQ(ZtifLastError(), nleHostExcuteError);
    EXPECT_TRUE(BrokerProcesses(name_).empty());
}

TEST_F(BrokerEndToEnd, ConnectFailuresCarryTheirCodes) {
    SilentPort silent;
    EchoServer server;
    ASSERT_TRUE(server.Start());
    ZTIF_CONNECTION* first = Connect(server);
    ASSERT_NE(first, nullptr) << ZtifLastErrorText();

    // A server that never answers: the broker's verdict after the time-out.
    EXPECT_EQ(ZtifConnect(Name(), "127.0.0.1", silent.Port(), 4, 0, 300), nullptr);
    EXPECT_EQ(ZtifLastError(), nleServerConnectFail);

    // Every slot taken.
    ZTSHARED_MEMORY list(Name(), 0, false);
    ASSERT_NE(list.View(), nullptr);
    std::vector<int32_t> taken;
    for (int32_t i = 0; i < kInstanceSlots; ++i) {
        if (ChangeSlotState(SlotAt(list.View(), i), nsNotUse, nsCreating)) taken.push_back(i);
    }
    EXPECT_EQ(Connect(server), nullptr);
    EXPECT_EQ(ZtifLastError(), nleServerConnectFull);
    for (int32_t i : taken) SetSlotState(SlotAt(list.View(), i), nsNotUse);

    // A broker that does not decide in time: its five set-up threads wait
    // on requests to a silent server, so a sixth request waits its turn
    // beyond the connect time-out (and the library allows no grace).
    for (int32_t i = 0; i < 5; ++i) {
        ZTINSTANCE_SLOT& slot = SlotAt(list.View(), 100 + i);
        slot.connectTimeoutMs = 3000;
        slot.serverAddress.setRaw(LoopbackAddressRaw());
        slot.serverPort.setRaw(htons(silent.Port()));
        SetSlotState(slot, nsNewConnection);
    }
    ASSERT_TRUE(WaitUntil([&] {
        for (int32_t i = 0; i < 5; ++i)
            if (SlotState(SlotAt(list.View(), 100 + i)) == nsNewConnection) return false;
        return true;
    })) << "the five set-up threads are busy";
    ZtifSettings s = ZtifGetSettings();
    s.connectGraceMs = 0;
    ZtifSetSettings(s);
    EXPECT_EQ(Connect(server, 300), nullptr);
    EXPECT_EQ(ZtifLastError(), nleTimeout);
    EXPECT_TRUE(EchoOnce(first, PatternMessage(3, 0, 100))) << "the first connection is untouched";
    EXPECT_EQ(ZtifDisconnect(first), 1);
}

TEST_F(BrokerEndToEnd, ADroppedConnectionAnswersPeekAndSendWithNotConnected) {
    EchoServer server;
    ASSERT_TRUE(server.Start());
    ZTIF_CONNECTION* c = Connect(server);
    ASSERT_NE(c, nullptr) << ZtifLastErrorText();
    ASSERT_TRUE(EchoOnce(c, PatternMessage(4, 0, 100)));
    server.DisconnectAll();
    ASSERT_TRUE(WaitUntil([&] { return ZtifPeek(c) == -5; }));
    EXPECT_EQ(ZtifConnectionError(c), nleNotConnected);
    EXPECT_EQ(ZtifSend(c, "abc", 3, 0, 100), -5);
    EXPECT_EQ(ZtifConnectionError(c), nleNotConnected);
    (void)ZtifDisconnect(c);
}

TEST_F(BrokerEndToEnd, AKilledBrokerIsReplacedByTheNextConnect) {
    EchoServer server;
    ASSERT_TRUE(server.Start());
    ZTIF_CONNECTION* before = Connect(server);
    ASSERT_NE(before, nullptr) << ZtifLastErrorText();
    const std::vector<pid_t> killed = BrokerProcesses(name_);
    ASSERT_EQ(killed.size(), 1u);
    ASSERT_EQ(kill(killed[0], SIGKILL), 0);
    // Until its last thread is gone, a killed process still holds its
    // files, the broker's lifetime lock among them.
    ASSERT_TRUE(WaitUntil([&] { return !BrokerLock::IsBrokerAlive(BrokerLock::LockPath(name_)); }));

    ZTIF_CONNECTION* after = Connect(server);
    ASSERT_NE(after, nullptr) << ZtifLastErrorText();
    const std::vector<pid_t> fresh = BrokerProcesses(name_);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0], killed[0]);
    EXPECT_TRUE(EchoOnce(after, PatternMessage(5, 1, 70000)));
    EXPECT_EQ(ZtifPeek(before), -1) << "the old connection's broker has gone";
    (void)ZtifDisconnect(before);
    EXPECT_EQ(ZtifDisconnect(after), 1);
}

// The application silence check: an application that lives keeps its silent
// connection, as its library clears the silence counter between two checks;
// once it has died, the connection is dropped within two checks. (The test
// process itself holds no connection to this broker: its keep-alive would
// clear the counters of every connection of the broker.)
TEST_F(BrokerEndToEnd, TheApplicationSilenceCheckDropsOnlyTheConnectionOfADeadApplication) {
    BrokerSettingsForTest("shutdownSettleMs=100,lifeCheckIntervalMs=600,applicationSilenceMs=600");
    EchoServer server;
    ASSERT_TRUE(server.Start());
    const std::string report = RuntimeFile("app.report");
    const pid_t app = SpawnProgram(ProgramFolder() + "/broker_e2e_app",
                                   {name_, std::to_string(server.Port()), report, "hold", "50"},
                                   RuntimeFile("app.out"));
    ASSERT_GT(app, 0);
    children_.push_back(app);
    ASSERT_TRUE(WaitUntil([&] { return ReadText(report) == "slot 0\n"; }))
        << ReadText(report) << ReadText(RuntimeFile("app.out"));
    ZTSHARED_MEMORY list(Name(), 0, false);
    ASSERT_NE(list.View(), nullptr);
    ZTINSTANCE_SLOT& slot = SlotAt(list.View(), 0);
    ASSERT_EQ(SlotState(slot), nsConnected);
    const uint32_t setUp = slot.lastApplicationSendTick.get();

    // Five checks find the application silent; each time it answers by
    // clearing its counter before the next one.
    const uint32_t begin = Tick();
    while (TickSince(begin) < 3000) {
        ASSERT_EQ(SlotState(slot), nsConnected) << "a live application lost its connection";
        SleepMs(20);
    }
    EXPECT_NE(slot.lastApplicationSendTick.get(), setUp) << "no check looked at the connection";

    kill(app, SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return SlotState(slot) == nsNotUse; }));
}

// The server life check: a server that has nothing to say but answers the
// probe keeps its connection; one that no longer answers is dropped.
TEST_F(BrokerEndToEnd, TheServerLifeCheckDropsASilentServerThatNoLongerAnswers) {
    BrokerSettingsForTest(
        "shutdownSettleMs=100,lifeCheckIntervalMs=200,serverSilenceMs=200,"
        "lifeCheckAckWaitMs=300,pingWaitMs=0");
    Impairment clean;
    EchoServer server;
    ASSERT_TRUE(server.Start(&clean));
    ZTIF_CONNECTION* c = Connect(server);
    ASSERT_NE(c, nullptr) << ZtifLastErrorText();
    ASSERT_TRUE(EchoOnce(c, PatternMessage(6, 0, 100)));
    ZTSHARED_MEMORY list(Name(), 0, false);
    ASSERT_NE(list.View(), nullptr);
    const ZTINSTANCE_SLOT& slot = SlotAt(list.View(), c->slotIndex);
    const uint32_t lastSend = slot.lastSendTick.get();

    // Neither side sends, so only the checks' probes go out; each is answered.
    const uint32_t begin = Tick();
    while (TickSince(begin) < 1500) {
        ASSERT_EQ(ZtifPeek(c), 0) << "a live server's connection was dropped";
        SleepMs(20);
    }
    EXPECT_NE(slot.lastSendTick.get(), lastSend) << "no check probed the silent server";

    Impairment dead;
    dead.drop = 1.0;
    server.Relay()->SetImpairment(-1, dead, dead);
    EXPECT_TRUE(WaitUntil([&] { return ZtifPeek(c) == -5; }));
    (void)ZtifDisconnect(c);
}

// A broker name longer than 29 characters cannot fit a slot: the library
// refuses it with a reason before anything is started or made; 29 do.
TEST_F(BrokerEndToEnd, ABrokerNameLongerThan29CharactersIsRefusedBeforeAnythingStarts) {
    EchoServer server;
    ASSERT_TRUE(server.Start());
    const std::string tooLong = name_ + std::string(30 - name_.size(), 'x');
    EXPECT_EQ(ZtifConnect(tooLong.c_str(), "127.0.0.1", server.Port(), 4, 0, 10000), nullptr);
    EXPECT_EQ(ZtifLastError(), nleInvalidConnect);
    EXPECT_NE(ZtifLastErrorText().find("at most 29"), std::string::npos) << ZtifLastErrorText();
    EXPECT_TRUE(BrokerProcesses(tooLong).empty());
    EXPECT_TRUE(BrokerProcesses(tooLong.substr(0, 29)).empty());

    name_ = tooLong.substr(0, 29);  // the fixture stops and cleans up this one
    ZTIF_CONNECTION* c = Connect(server);
    ASSERT_NE(c, nullptr) << ZtifLastErrorText();
    EXPECT_EQ(std::string(c->brokerName), name_);
    EXPECT_TRUE(EchoOnce(c, PatternMessage(9, 0, 100)));
    EXPECT_EQ(ZtifDisconnect(c), 1);
}

TEST_F(BrokerEndToEnd, BrokersStartedByHandForATakenOrTooLongNameLeaveTheRunningOneAlone) {
    EchoServer server;
    ASSERT_TRUE(server.Start());
    ZTIF_CONNECTION* c = Connect(server);
    ASSERT_NE(c, nullptr) << ZtifLastErrorText();
    const std::string broker = ProgramFolder() + "/ZTBROKER.DLL";
    struct Case {
        std::string name, mode, says;
    };
    const Case cases[] = {
        {name_, "HIDE", "is running"},
        {name_, "show", "runs without its window"},  // upper-cased: SHOW, and no display
        {std::string(30, 'x'), "HIDE", "at most 29"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name + " " + k.mode);
        const std::string out = RuntimeFile("hand.out");
        std::remove(out.c_str());
        const pid_t pid = SpawnProgram(broker, {k.name, k.mode}, out);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitForExit(pid, 20000), -1);
        EXPECT_NE(ReadText(out).find(k.says), std::string::npos) << ReadText(out);
    }
    EXPECT_TRUE(EchoOnce(c, PatternMessage(7, 0, 5000))) << "the first broker still serves";
    EXPECT_EQ(BrokerProcesses(name_).size(), 1u);
    EXPECT_EQ(ZtifDisconnect(c), 1);
}

// What looks like an option prints the usage and exits with 2; no broker of
// that name starts. The window program answers the same.
TEST_F(BrokerEndToEnd, OptionsPrintTheUsageAndStartNoBroker) {
    std::vector<std::string> programs{ProgramFolder() + "/ZTBROKER.DLL"};
    if (access((ProgramFolder() + "/ZTBrokerWindow").c_str(), X_OK) == 0)
        programs.push_back(ProgramFolder() + "/ZTBrokerWindow");
    const std::vector<std::vector<std::string>> lines = {
        {"--help"}, {"-x", "SHOW"}, {"-", "HIDE"}, {}, {""}};
    for (const std::string& program : programs) {
        for (const std::vector<std::string>& args : lines) {
            SCOPED_TRACE(program + " " + testing::PrintToString(args));
            const std::string out = RuntimeFile("usage.out");
            std::remove(out.c_str());
            const pid_t pid = SpawnProgram(program, args, out);
            ASSERT_GT(pid, 0);
            EXPECT_EQ(WaitForExit(pid, 20000), 2);
            EXPECT_EQ(ReadText(out).rfind("usage: ZTBROKER.DLL <broker name> SHOW|HIDE\n", 0), 0u)
                << ReadText(out);
        }
    }
    EXPECT_TRUE(BrokerProcesses("--help").empty());
    EXPECT_FALSE(std::filesystem::exists(RuntimeFile("--help.lock")));
}

// "SHOW" without a display, or with one that cannot be reached, runs the
// broker as "HIDE" does and says so: it serves, and keeps no log.
TEST_F(BrokerEndToEnd, ShowWithoutAReachableDisplayRunsTheBrokerWithoutItsWindow) {
    EchoServer server;
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* display;  // null: not set
        const char* says;
    };
    for (const Case& k : {Case{nullptr, "no display (DISPLAY is not set)"},
                          Case{":98765", "runs without its window, as with HIDE"}}) {
        SCOPED_TRACE(k.display != nullptr ? k.display : "unset");
        if (k.display != nullptr) setenv("DISPLAY", k.display, 1);
        const std::string out = RuntimeFile("show.out");
        std::remove(out.c_str());
        const pid_t broker = SpawnProgram(ProgramFolder() + "/ZTBROKER.DLL", {name_, "SHOW"}, out);
        unsetenv("DISPLAY");
        ASSERT_GT(broker, 0);
        children_.push_back(broker);
        ASSERT_TRUE(WaitUntil([&] { return InstanceList(name_, {}).IsOpen(); })) << ReadText(out);
        ZTIF_CONNECTION* c = Connect(server);
        ASSERT_NE(c, nullptr) << ZtifLastErrorText();
        PutImpossibleRecord(c);  // a critical line, which a hidden broker does not keep
        EXPECT_TRUE(WaitUntil([&] { return ZtifPeek(c) == -5; }));
        (void)ZtifDisconnect(c);
        c = Connect(server);
        ASSERT_NE(c, nullptr) << ZtifLastErrorText();
        EXPECT_TRUE(EchoOnce(c, PatternMessage(5, 0, 20000)));
        EXPECT_EQ(ZtifDisconnect(c), 1);
        ZtifStopBroker(Name());
        EXPECT_EQ(WaitForExit(broker, 20000), 0);
        children_.clear();
        EXPECT_NE(ReadText(out).find(k.says), std::string::npos) << ReadText(out);
        EXPECT_FALSE(std::filesystem::exists(RuntimeFile("ZTBRK.LOG")));
        ResetLibrary();
    }
}

}  // namespace
}  // namespace velmora::test

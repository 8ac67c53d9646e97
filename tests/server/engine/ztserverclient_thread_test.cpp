// Connection threads of mode emClientThread, on a running engine with
// broker-like peers.
#include "server/engine/ztserverclient_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "enginetestkit.h"
#include "platform/tick.h"
#include "support/brokerpeer.h"
#include "support/waituntil.h"

namespace velmora {
namespace {

// Waits (bounded, so a broken engine fails rather than hangs) until pred.

struct ThreadLog {
    std::atomic<int> started{0}, finished{0}, destroyed{0}, created{0};
};

class LoggedThread : public ZTSERVERCLIENT_THREAD {
  public:
    explicit LoggedThread(ThreadLog& log) : log_(log) {}
    ~LoggedThread() override { ++log_.destroyed; }
    void ThreadStart() override { ++log_.started; }
    void ThreadFinish() override { ++log_.finished; }

  protected:
    ThreadLog& log_;
};

class ReturningThread : public LoggedThread {
  public:
    using LoggedThread::LoggedThread;
    void Execute() override {}
};

// Ignores its stop request until the test opens the gate.
class StuckThread : public LoggedThread {
  public:
    StuckThread(ThreadLog& log, std::mutex& m, std::condition_variable& cv, bool& open)
        : LoggedThread(log), m_(m), cv_(cv), open_(open) {}
    void Execute() override {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex& m_;
    std::condition_variable& cv_;
    bool& open_;
};

class ClientThreadTest : public ::testing::Test {
  protected:
    void Start(int32_t managers, int32_t perManager, EngineSettings settings = {}) {
        settings.threadWaitMs = 5;
        engine = std::make_unique<ZTSERVER>(managers, perManager, settings);
        ASSERT_TRUE(enginetest::OpenOnFreePorts(*engine));
        engine->mode = emClientThread;
        engine->callbacks.OnHostDisconnect = [this](ZTHOSTLIST&) { ++disconnects; };
    }
    std::unique_ptr<BrokerPeer> Connect(uint16_t key, int32_t type = ctViewerSession) {
        auto peer = std::make_unique<BrokerPeer>(key);
        EXPECT_TRUE(peer->Open());
        peer->SetServer(LoopbackAddressRaw(), engine->ReceivePortRaw(), engine->SendPortRaw());
        EXPECT_TRUE(peer->Start());
        EXPECT_EQ(peer->Connect(type, 3000), static_cast<int32_t>(sizeof(CONTROL_CONNECT)));
        return peer;
    }
    ZTHOSTLIST* Find(uint16_t key, const BrokerPeer& peer) {
        return engine->FindHost(LoopbackAddressRaw(), key, peer.DataPortRaw());
    }

    std::unique_ptr<ZTSERVER> engine;
    ThreadLog log;
    std::atomic<int> disconnects{0};
};

TEST_F(ClientThreadTest, ThreadThatReturnsEndsTheConnectionWithReasonMinusOne) {
    Start(1, 1);
    engine->callbacks.OnCreateClientThread = [this](ZTHOSTLIST&, int32_t) {
        ++log.created;
        return std::make_unique<ReturningThread>(log);
    };
    ASSERT_EQ(engine->Start(), 1);
    auto peer = Connect(3);
    std::vector<uint8_t> message;
    ASSERT_TRUE(peer->WaitControl(ccDisconnect, &message, 5000));
    EXPECT_EQ(message, (std::vector<uint8_t>{ccDisconnect, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(log.created.load(), 1);
    EXPECT_EQ(log.started.load(), 1);
}

// The thread that returned is gone at once; its record waits for the peer's
// own ccDisconnect (here the only way out within the minute's wait) or, from
// a peer that never answers, for the disconnect wait.
TEST_F(ClientThreadTest, AReturnedThreadsRecordGoesOnThePeersAnswerOrAfterTheDisconnectWait) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the peer answers" : "the peer never answers");
        EngineSettings settings;
        settings.disconnectWaitMs = answers ? 60000 : 100;
        Start(1, 1, settings);
        ThreadLog returned;
        engine->callbacks.OnCreateClientThread = [&returned](ZTHOSTLIST&, int32_t) {
            return std::make_unique<ReturningThread>(returned);
        };
        ASSERT_EQ(engine->Start(), 1);
        auto peer = Connect(3);
        ZTHOSTLIST* host = Find(3, *peer);
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(peer->WaitControl(ccDisconnect, nullptr, 5000));
        ASSERT_TRUE(WaitUntil([&] { return host->thread && host->thread->Finished(); }));
        if (answers) {
            EXPECT_EQ(host->State(), hsConnected) << "the record waits for the peer";
            const CONTROL_DISCONNECT bye = MakeDisconnect(0);
            ASSERT_GT(peer->SendControl(&bye, sizeof(bye), 3000), 0);
        }
        EXPECT_TRUE(WaitUntil([&] { return host->State() == hsFree; }));
        EXPECT_EQ(returned.destroyed.load(), 1);
        EXPECT_EQ(peer->ControlCount(ccDisconnect), 1u) << "told once";
        peer->Stop();
        engine->Shutdown();
    }
}

TEST_F(ClientThreadTest, StuckThreadIsLeftToEndAndItsRecordWaitsForIt) {
    EngineSettings settings;
    settings.clientStopLimitMs = 100;
    Start(1, 2, settings);
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    engine->callbacks.OnCreateClientThread = [&](ZTHOSTLIST&, int32_t) {
        return std::make_unique<StuckThread>(log, m, cv, open);
    };
    ASSERT_EQ(engine->Start(), 1);

    auto first = Connect(3);
    ZTHOSTLIST* stuck = Find(3, *first);
    ASSERT_NE(stuck, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return log.started.load() == 1; }));
    const CONTROL_DISCONNECT bye = MakeDisconnect(0);
    ASSERT_EQ(first->SendControl(&bye, sizeof(bye), 3000), static_cast<int32_t>(sizeof(bye)));
    first->Stop();

    // The release gave up waiting: the record is out of use but not free,
    // and a new connection of the same peer gets another record.
    ASSERT_TRUE(WaitUntil([&] { return disconnects.load() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return Find(3, *first) == nullptr; }));
    EXPECT_EQ(stuck->State(), hsDropping);
    ASSERT_NE(stuck->thread, nullptr);
    EXPECT_TRUE(stuck->thread->Orphaned());
    EXPECT_EQ(log.finished.load(), 0);
    EXPECT_EQ(log.destroyed.load(), 0);
    auto second = Connect(3);
    ZTHOSTLIST* fresh = Find(3, *second);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, stuck);
    EXPECT_TRUE(WaitUntil([&] { return fresh->State() == hsConnected; }));

    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
    }
    cv.notify_all();
    // Once the thread has left, the record is released and the object goes.
    ASSERT_TRUE(WaitUntil([&] { return stuck->State() == hsFree; }));
    EXPECT_EQ(log.finished.load(), 1);
    EXPECT_EQ(log.destroyed.load(), 1);
    EXPECT_EQ(disconnects.load(), 1);
    second->Stop();
    engine->Shutdown();
}

TEST_F(ClientThreadTest, ShutdownLeavesAStuckThreadRunningAndReleasesEverythingElse) {
    // One limit for all threads together: ample for the calm thread, which
    // looks at its stop request every 100 ms, whichever record comes first.
    EngineSettings settings;
    settings.clientStopLimitMs = 1000;
    Start(1, 2, settings);
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    ThreadLog calm;
    std::atomic<StuckThread*> made{nullptr};
    engine->callbacks.OnCreateClientThread =
        [&](ZTHOSTLIST&, int32_t) -> std::unique_ptr<ZTSERVERCLIENT_THREAD> {
        if (made.load() != nullptr) return std::make_unique<LoggedThread>(calm);
        auto thread = std::make_unique<StuckThread>(log, m, cv, open);
        made.store(thread.get());
        return thread;
    };
    ASSERT_EQ(engine->Start(), 1);
    auto first = Connect(3);
    ZTHOSTLIST* stuckHost = Find(3, *first);
    ASSERT_NE(stuckHost, nullptr);
    auto second = Connect(4);
    ASSERT_TRUE(WaitUntil([&] { return log.started.load() == 1 && calm.started.load() == 1; }));
    first->Stop();
    second->Stop();

    engine->Shutdown();
    StuckThread* stuck = made.load();
    EXPECT_EQ(disconnects.load(), 2);
    EXPECT_EQ(calm.finished.load(), 1);
    EXPECT_EQ(calm.destroyed.load(), 1);
    // The stuck thread and its record are left alone, not freed under it.
    ASSERT_NE(stuck, nullptr);
    EXPECT_TRUE(stuck->Orphaned());
    EXPECT_FALSE(stuck->Finished());
    EXPECT_EQ(log.destroyed.load(), 0);
    engine.reset();

    // Once let go, it ends without touching the destroyed engine (the
    // address sanitizer would see it).
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
    }
    cv.notify_all();
    ASSERT_TRUE(WaitUntil([&] { return stuck->Finished(); }));
    EXPECT_EQ(log.finished.load(), 0);
    // Nobody owns what the engine left behind; freed here for the leak check.
    delete stuck;
    delete stuckHost;
    EXPECT_EQ(log.destroyed.load(), 1);
}

TEST_F(ClientThreadTest, MemoryServiceConnectGetsTheEnginesThreadNotTheApplications) {
    Start(1, 2);
    engine->callbacks.OnCreateClientThread = [this](ZTHOSTLIST&, int32_t) {
        ++log.created;
        return std::make_unique<LoggedThread>(log);
    };
    ThreadLog service;
    engine->createMemoryServiceThread = [&](ZTHOSTLIST&) {
        ++service.created;
        return std::make_unique<LoggedThread>(service);
    };
    ASSERT_EQ(engine->Start(), 1);
    auto peer = Connect(8, ctMemoryService);
    ASSERT_TRUE(WaitUntil([&] { return service.started.load() == 1; }));
    EXPECT_EQ(log.created.load(), 0);
    ZTHOSTLIST* host = Find(8, *peer);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->connectionType, ctMemoryService);
    peer->Stop();
    engine->Shutdown();
    EXPECT_EQ(service.finished.load(), 1);
    EXPECT_EQ(service.destroyed.load(), 1);
}

}  // namespace
}  // namespace velmora

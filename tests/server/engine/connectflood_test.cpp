// A flood of connects from one address against a running engine, with its
// waits shortened: the flooding address holds a few records at a time, a
// viewer from another address connects and is served byte-exact meanwhile,
// and once the flood is over every record, connection thread and host
// manager it caused is gone again.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "enginetestkit.h"
#include "platform/tick.h"
#include "server/engine/ztserverclient_thread.h"
#include "support/brokerpeer.h"
#include "support/messagepattern.h"
#include "support/waituntil.h"

namespace velmora {
namespace {

constexpr uint32_t kFirstMessageWaitMs = 300;
constexpr uint32_t kLargest = 4096;

// Like the viewer's session: a connection that has not sent its first
// message in time is ended; one that has is served (here: echoed).
class FirstMessageThread : public ZTSERVERCLIENT_THREAD {
  public:
    void Execute() override {
        std::vector<uint8_t> buffer(kLargest);
        int32_t n = Engine()->HostReceive(*Host(), buffer.data(), kLargest, kFirstMessageWaitMs);
        if (n == 0) return;
        while (n >= 0 && !StopRequested()) {
            if (n > 0 && Engine()->HostSend(*Host(), kDataChannel, 0, buffer.data(),
                                            static_cast<uint32_t>(n), 2000) < 0)
                return;
            n = Engine()->HostReceive(*Host(), buffer.data(), kLargest, 100);
        }
    }
};

int ThreadsOfThisProcess() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

int InUse(ZTSERVER& engine) {
    int n = 0;
    for (int32_t i = 0; i < engine.TableSize(); ++i) n += engine.Host(i).State() != hsFree;
    return n;
}

TEST(ConnectFlood, AThousandConnectsFromOneAddressLeaveAnotherServedAndNothingBehind) {
    EngineSettings settings;
    settings.threadWaitMs = 5;
    settings.disconnectWaitMs = 200;
    settings.connectWaitMs = 300;
    settings.managerRetireMs = 200;
    ZTSERVER engine(100, 4, settings);
    engine.mode = emClientThread;
    engine.callbacks.OnCreateClientThread = [](ZTHOSTLIST&, int32_t) {
        return std::make_unique<FirstMessageThread>();
    };
    ASSERT_TRUE(enginetest::OpenOnFreePorts(engine));
    ASSERT_EQ(engine.Start(), 1);
    const int idle = ThreadsOfThisProcess();

    const uint32_t flooding = htonl(0x7F000003);
    std::vector<std::unique_ptr<enginetest::RawPeer>> flooders;
    for (int i = 0; i < 10; ++i) {
        flooders.push_back(std::make_unique<enginetest::RawPeer>(0, flooding));
        ASSERT_TRUE(flooders.back()->Open());
    }
    std::atomic<bool> floodDone{false};
    std::atomic<int> mostQuiet{0}, mostThreads{0};
    std::thread flood([&] {
        // 1000 connects in about 2 s, each with its own key, from ten ports;
        // nothing is ever acknowledged or sent after them. Half of them are
        // the first frame of a connection, as a broker's are; the others
        // carry later sequence numbers and so never complete.
        for (uint16_t key = 0; key < 1000; ++key) {
            enginetest::RawPeer& from = *flooders[key % flooders.size()];
            ZTPACKET connect = from.Connect();
            connect.connectionKey = key;
            if (key % 2 == 0) {
                connect.seq = kFirstSeq;
                connect.frameSeq = kFirstSeq;
            }
            (void)from.SendTo(engine.ReceivePortRaw(), &connect, sizeof(connect));
            if (key % 5 == 4) SleepMs(10);
        }
        floodDone = true;
    });
    std::thread watch([&] {
        while (!floodDone.load()) {
            const int quiet = static_cast<int>(engine.QuietRecords(flooding));
            mostQuiet = std::max(mostQuiet.load(), quiet);
            mostThreads = std::max(mostThreads.load(), ThreadsOfThisProcess());
            SleepMs(5);
        }
    });

    {
        // A viewer of another machine connects in the middle of the flood.
        SleepMs(200);
        PeerConfig config;
        config.addressRaw = htonl(0x7F000002);
        BrokerPeer viewer(0, config);
        ASSERT_TRUE(viewer.Open());
        viewer.SetServer(LoopbackAddressRaw(), engine.ReceivePortRaw(), engine.SendPortRaw());
        ASSERT_TRUE(viewer.Start());
        ASSERT_GT(viewer.Connect(ctViewerSession, 5000), 0);
        MessagePattern pattern(7, kLargest);
        for (uint32_t m = 0; m < 20; ++m) {
            std::vector<uint8_t> sent, echoed;
            pattern.Fill(m, sent);
            if (sent.empty()) sent.push_back(1);
            ASSERT_GT(viewer.Send(sent.data(), static_cast<uint32_t>(sent.size()), 5000), 0);
            ASSERT_TRUE(viewer.Receive(echoed, 5000)) << m;
            ASSERT_EQ(echoed, sent) << m;
        }
        const CONTROL_DISCONNECT bye = MakeDisconnect(0);
        EXPECT_GT(viewer.SendControl(&bye, sizeof(bye), 2000), 0);
        viewer.Stop();
    }
    flood.join();
    watch.join();

    EXPECT_LE(mostQuiet.load(), 8);
    EXPECT_GT(engine.ConnectsRefused(), 0u);
    // Besides this test's own (the flood, the watch, the viewer's transport):
    // at most eight quiet sessions, the viewer's, and their managers.
    EXPECT_LE(mostThreads.load(), idle + 2 + 4 + 9 + 3);
    EXPECT_TRUE(WaitUntil([&] { return InUse(engine) == 0; }, 15000)) << InUse(engine);
    EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() == idle; }, 15000))
        << ThreadsOfThisProcess() << " threads, idle " << idle;
    EXPECT_EQ(engine.ManagerCount(), 0u);
    engine.Shutdown();
}

}  // namespace
}  // namespace velmora

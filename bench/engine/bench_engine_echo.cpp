// Echo goodput of the server engine: 1, 4 and 10 broker-like peers on
// loopback each send 64 KB messages as fast as the transport takes them;
// each connection's thread (mode emClientThread) sends every message back.
// One figure per line:
//   echo_<n>peers_mbps  <MB/s of message bytes echoed back, all peers>
//   echo_<n>peers_min_peer_mbps  <the slowest peer's share>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "benchusage.h"
#include "platform/tick.h"
#include "server/engine/ztserver.h"
#include "server/engine/ztserverclient_thread.h"
#include "support/brokerpeer.h"

namespace velmora {
namespace {

// Both the size of each message the peers send and the largest a connection thread takes at once;
// the peers' maxMessage is set to it too.
constexpr uint32_t kMessageSize = 64 * 1024;
constexpr double kSeconds = 5.0;

// The monotonic clock keeps a change of the wall clock out of the measured time.
double NowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One of these runs per connection, made by OnCreateClientThread; it returns, and so ends, when a
// receive or a send answers negative or a stop is asked.
class EchoThread : public ZTSERVERCLIENT_THREAD {
  public:
    void Execute() override {
        std::vector<uint8_t> buffer(kMessageSize);
        while (!StopRequested()) {
            // The 100 ms wait bounds how long a stop request goes unseen; 0 means nothing came in
            // that time.
            const int32_t n = Engine()->HostReceive(*Host(), buffer.data(), kMessageSize, 100);
            if (n < 0) return;
            if (n == 0) continue;
            for (;;) {
                // The same bytes are sent again, 1 ms apart, until one send takes all n of them,
                // so an echo is never cut short or reordered.
                const int32_t r = Engine()->HostSend(*Host(), kDataChannel, 0, buffer.data(),
                                                     static_cast<uint32_t>(n), 0);
                if (r == n) break;
                if (r < 0 || StopRequested()) return;
                SleepMs(1);
            }
        }
    }
};

bool OpenEngine(ZTSERVER& engine) {
    // Tries the even ports 30000, 30002, ... up to 30398 and keeps the first that opens, so a port
    // already taken does not end the run.
    for (uint16_t port = 30000; port < 30400; port += 2)
        if (engine.Open("127.0.0.1", port, 300000, 300000) == ZTSERVER::kOpened) return true;
    return false;
}

void Run(int peersWanted) {
    ZTSERVER engine(100, 4);
    engine.mode = emClientThread;
    engine.callbacks.OnCreateClientThread = [](ZTHOSTLIST&, int32_t) {
        return std::make_unique<EchoThread>();
    };
    // Added to from the engine's threads, hence atomic; they are printed on the resends line.
    std::atomic<uint64_t> serverTimeouts{0}, serverBusy{0};
    engine.callbacks.OnFrameTimeout = [&](uint32_t n) { serverTimeouts.fetch_add(n); };
    engine.callbacks.OnAckBusy = [&](uint32_t n) { serverBusy.fetch_add(n); };
    if (!OpenEngine(engine) || engine.Start() != 1) {
        std::printf("echo_%dpeers_mbps  failed to open the engine\n", peersWanted);
        return;
    }
    PeerConfig config;
    config.maxInFlight = 8;
    config.maxMessage = kMessageSize;
    std::vector<std::unique_ptr<BrokerPeer>> peers;
    // Each counter sits behind its own pointer so the address captured by a peer's data handler
    // stays valid while the vector grows.
    std::vector<std::unique_ptr<std::atomic<uint64_t>>> echoed;
    for (int i = 0; i < peersWanted; ++i) {
        // Each peer a machine of its own (127.0.0.2, .3, ...), as viewers are.
        config.addressRaw = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(i));
        auto peer = std::make_unique<BrokerPeer>(static_cast<uint16_t>(i + 1), config);
        auto bytes = std::make_unique<std::atomic<uint64_t>>(0);
        std::atomic<uint64_t>* counter = bytes.get();
        if (!peer->Open()) return;
        peer->SetServer(LoopbackAddressRaw(), engine.ReceivePortRaw(), engine.SendPortRaw());
        peer->SetOnData([counter](const uint8_t*, size_t n) { counter->fetch_add(n); });
        if (!peer->Start() || peer->Connect(ctViewerSession, 5000) <= 0) {
            std::printf("echo_%dpeers_mbps  a peer could not connect\n", peersWanted);
            return;
        }
        peers.push_back(std::move(peer));
        echoed.push_back(std::move(bytes));
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (auto& peer : peers) {
        // One thread per peer sends as fast as Send returns, and ends when stop is set or a send
        // answers 0 or less.
        feeders.emplace_back([&stop, p = peer.get()] {
            std::vector<uint8_t> message(kMessageSize, 0x5A);
            while (!stop.load())
                if (p->Send(message.data(), kMessageSize) <= 0) return;
        });
    }
    // Counts are taken after the warm-up, so connection start-up is not in the figure.
    SleepMs(500);  // warm-up
    std::vector<uint64_t> start;
    for (auto& e : echoed) start.push_back(e->load());
    const double begin = NowSeconds();
    SleepMs(static_cast<uint32_t>(kSeconds * 1000));
    const double elapsed = NowSeconds() - begin;
    // slowest starts at the largest value so the first peer's count always replaces it.
    uint64_t total = 0, slowest = UINT64_MAX;
    // Only bytes echoed inside the measured window count, each peer's count minus its count at the
    // start.
    for (size_t i = 0; i < echoed.size(); ++i) {
        const uint64_t got = echoed[i]->load() - start[i];
        total += got;
        slowest = std::min(slowest, got);
    }
    // The feeders end once their last message was queued, which needs the
    // peers and the engine still running.
    stop.store(true);
    for (auto& f : feeders) f.join();
    for (auto& peer : peers) peer->Stop();
    // For example 250,000,000 bytes echoed over 5.0 s prints 50.0.
    std::printf("echo_%dpeers_mbps  %.1f\n", peersWanted, total / elapsed / 1e6);
    std::printf("echo_%dpeers_min_peer_mbps  %.1f\n", peersWanted, slowest / elapsed / 1e6);
    uint64_t peerTimeouts = 0, peerBusy = 0;
    for (auto& peer : peers) {
        peerTimeouts += peer->Transport().Stats().timeouts;
        peerBusy += peer->Transport().Stats().busy;
    }
    std::printf(
        "echo_%dpeers_resends  server %llu (busy %llu, queue drops %u), peers %llu (busy %llu)\n",
        peersWanted, static_cast<unsigned long long>(serverTimeouts.load()),
        static_cast<unsigned long long>(serverBusy.load()), engine.QueueOverflows(),
        static_cast<unsigned long long>(peerTimeouts), static_cast<unsigned long long>(peerBusy));
    std::fflush(stdout);
    // The engine is shut down only after every feeder has joined and every peer has stopped.
    engine.Shutdown();
}

}  // namespace
}  // namespace velmora

constexpr char kBenchUsage[] =
    "Usage: bench_engine_echo\nEcho goodput of the server engine with 1, 4 and 10 broker-like "
    "peers on loopback\nsending 64 KB messages.\n";

int main(int argc, char** argv) {
    (void)velmora::bench::Arguments(argc, argv, kBenchUsage);
    // The runs go one after another, each with an engine and peers of its own.
    for (int n : {1, 4, 10}) velmora::Run(n);
    return 0;
}

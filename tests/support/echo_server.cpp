/*
 * Runs a server engine on loopback whose per-connection threads echo each message, optionally
 * behind lossy relay fronts. Start tries random ports until the engine opens, installs a callback
 * that gives every new connection an EchoThread, and with an impairment adds relay fronts and
 * makes Port() report the first of them. The echo count is one process-wide counter, so Echoed()
 * sums the echoes of every EchoServer in the process. DisconnectAll, SendToAll and Connections
 * walk the engine's host table and need a successful Start, since they use engine_ unchecked.
 */
#include "support/echo_server.h"

#include <arpa/inet.h>

#include <atomic>
#include <random>
#include <vector>

#include "server/engine/zthostlist.h"
#include "server/engine/ztserverclient_thread.h"
#include "transport/controlmessages.h"

namespace velmora::test {
namespace {

// Shared by every EchoServer and every EchoThread in the process, not kept per instance.
std::atomic<uint64_t> gEchoed{0};

// Receives each message of its connection and sends it back.
class EchoThread : public ZTSERVERCLIENT_THREAD {
  public:
    explicit EchoThread(uint32_t largestMessage) : largestMessage_(largestMessage) {}

    void Execute() override {
        // One buffer per connection thread; a receive asks for at most largestMessage_ bytes.
        std::vector<uint8_t> buffer(largestMessage_);
        while (!StopRequested()) {
            ZTHOSTLIST* host = Host();
            ZTSERVER* engine = Engine();
            if (host == nullptr || engine == nullptr) return;
            // The 100 ms wait bounds how long a stop request goes unseen.
            const int32_t n = engine->HostReceive(*host, buffer.data(), largestMessage_, 100);
            if (n == ZTSERVER::kHostGone) return;
            // Zero or a negative result other than kHostGone means nothing arrived; the loop waits
            // again.
            if (n <= 0) continue;
            // 0 means more than 100 frames in flight: nothing queued yet.
            int32_t sent = 0;
            // Retries every 1 ms until the engine queues the echo or a stop is asked.
            while (!StopRequested() &&
                   (sent = engine->HostSend(*host, kDataChannel, 0, buffer.data(),
                                            static_cast<uint32_t>(n), 0)) == 0)
                SleepMs(1);
            if (sent < 0) return;
            gEchoed.fetch_add(1);
        }
    }

  private:
    const uint32_t largestMessage_;
};

}  // namespace

EchoServer::EchoServer(const EngineSettings& settings, uint32_t largestMessage)
    : settings_(settings), largestMessage_(largestMessage) {}

EchoServer::~EchoServer() {
    Stop();
}

bool EchoServer::Start(const Impairment* link, uint64_t seed, int fronts) {
    // The process id is mixed into the seed so test processes running at once with the same seed
    // pick different ports.
    std::mt19937 pick(static_cast<uint32_t>(seed * 7919 + static_cast<uint64_t>(getpid())));
    // Up to 50 tries; ports fall in 20000..59999, so the ack port P + 1 reaches at most 60000.
    for (int attempt = 0; attempt < 50 && !engine_; ++attempt) {
        auto engine = std::make_unique<ZTSERVER>(100, 4, settings_);
        const auto port = static_cast<uint16_t>(20000 + pick() % 40000);
        // A port already in use makes Open fail and the next try picks another.
        if (engine->Open("127.0.0.1", port, 230000, 230000) != ZTSERVER::kOpened) continue;
        engine->mode = emClientThread;
        engine->callbacks.OnCreateClientThread = [largest = largestMessage_](ZTHOSTLIST&, int32_t) {
            return std::unique_ptr<ZTSERVERCLIENT_THREAD>(new EchoThread(largest));
        };
        // A failed Start after a successful Open ends at once, with no further port tries.
        if (engine->Start() != 1) return false;
        engine_ = std::move(engine);
        port_ = port;
    }
    if (!engine_) return false;
    if (link == nullptr) return true;
    relay_ = std::make_unique<LossyRelay>(seed);
    // The relay takes ports in network order; the front port it returns is turned back to host
    // order below.
    const uint16_t p = htons(port_), p1 = htons(static_cast<uint16_t>(port_ + 1));
    for (int i = 0; i < fronts; ++i) {
        // The same impairment applies in both directions; 0 means the front could not be made.
        const uint16_t r = relay_->AddServerFront(htonl(INADDR_LOOPBACK), p, p1, *link, *link);
        if (r == 0) return false;
        frontPorts_.push_back(ntohs(r));
    }
    if (frontPorts_.empty() || !relay_->Start()) return false;
    // Applications are sent through the relay; the engine's own port is no longer reported.
    port_ = frontPorts_.front();
    return true;
}

void EchoServer::Stop() {
    // The relay stops first, so no more traffic reaches the engine while it shuts down.
    if (relay_) relay_->Stop();
    if (engine_) engine_->Shutdown();
}

void EchoServer::DisconnectAll() {
    for (int32_t i = 0; i < engine_->TableSize(); ++i) {
        ZTHOSTLIST& host = engine_->Host(i);
        if (host.State() == hsConnected) engine_->HostDisconnect(host, drThreadEnded);
    }
}

int32_t EchoServer::SendToAll(const void* data, uint32_t length) {
    int32_t took = 0;
    for (int32_t i = 0; i < engine_->TableSize(); ++i) {
        ZTHOSTLIST& host = engine_->Host(i);
        // A connected host counts as having taken the message whenever HostSend did not return a
        // negative value.
        if (host.State() == hsConnected &&
            engine_->HostSend(host, kDataChannel, 0, data, length, 0) >= 0)
            ++took;
    }
    return took;
}

int32_t EchoServer::Connections() {
    int32_t up = 0;
    for (int32_t i = 0; i < engine_->TableSize(); ++i) {
        if (engine_->Host(i).State() == hsConnected) ++up;
    }
    return up;
}

uint64_t EchoServer::Echoed() const {
    return gEchoed.load();
}

}  // namespace velmora::test

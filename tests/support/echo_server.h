// A real server engine whose connections' application threads echo every
// message they receive, for the end-to-end tests and benchmarks of the
// broker. It listens on 127.0.0.1 at a free pair of ports P, P + 1; a lossy
// relay front in front of it (R, R + 1, see LossyRelay::AddServerFront)
// impairs what a broker sends and what the server sends back. A relay front
// serves one broker; a test with several brokers asks for several.
//
// Lock: none of its own; the engine locks itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server/engine/ztserver.h"
#include "support/lossyrelay.h"

namespace velmora::test {

class EchoServer {
  public:
    // The engine's settings may be shortened for a test. Each connection's
    // thread echoes messages of up to largestMessage bytes (its buffer).
    static constexpr uint32_t kLargestMessage = 4u << 20;
    explicit EchoServer(const EngineSettings& settings = {},
                        uint32_t largestMessage = kLargestMessage);
    ~EchoServer();

    // Opens the engine on free ports and starts it; with an impairment, puts
    // `fronts` relay fronts in front. False when a port or the relay cannot
    // be had.
    bool Start(const Impairment* link = nullptr, uint64_t seed = 1, int fronts = 1);
    void Stop();

    // The port P (host order) applications should be told: the first relay
    // front's when there is one.
    uint16_t Port() const { return port_; }
    // The port of relay front i (host order).
    uint16_t FrontPort(int i) const { return frontPorts_.at(static_cast<size_t>(i)); }
    ZTSERVER& Engine() { return *engine_; }
    LossyRelay* Relay() { return relay_.get(); }

    // Sends ccDisconnect to every connected broker and drops the connections.
    void DisconnectAll();
    // Queues a message of the server's own to every connection: how many
    // took it.
    int32_t SendToAll(const void* data, uint32_t length);
    // Connections up.
    int32_t Connections();
    // Messages echoed so far.
    uint64_t Echoed() const;

  private:
    const EngineSettings settings_;
    const uint32_t largestMessage_;
    std::unique_ptr<ZTSERVER> engine_;
    std::unique_ptr<LossyRelay> relay_;
    uint16_t port_ = 0;
    std::vector<uint16_t> frontPorts_;
};

}  // namespace velmora::test

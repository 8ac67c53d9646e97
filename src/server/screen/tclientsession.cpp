/*
 * Runs one viewer session on a client thread. The engine's per-host calls are wrapped in a
 * SessionLink, which is handed to ViewerSession::Run until a stop is requested. When the thread
 * finishes, the client takes itself out of the user list.
 */
#include "server/screen/tclientsession.h"

#include "server/engine/zthostlist.h"
#include "server/engine/ztserver.h"
#include "server/screen/sessionlink.h"
#include "server/screen/userlist.h"

namespace velmora {
namespace {

// The engine's operations on one peer, as the session uses them.
class EngineLink final : public SessionLink {
  public:
    EngineLink(ZTSERVER& engine, ZTHOSTLIST& host) : engine_(engine), host_(host) {}

    std::string AddressText() override {
        char text[32] = {};
        return engine_.HostAddressText(host_, text, sizeof text);
    }
    // The engine's too-long code becomes the link's own kTooLong; every other count or code passes
    // through unchanged.
    int Receive(uint8_t* buffer, size_t capacity, uint32_t waitMs) override {
        const int32_t n = engine_.HostReceive(host_, buffer, uint32_t(capacity), waitMs);
        if (n == ZTSERVER::kMessageTooLong) return kTooLong;
        return n;
    }
    int Send(const uint8_t* data, size_t length, uint32_t waitMs) override {
        const int32_t n = engine_.HostSend(host_, 0, 0, data, uint32_t(length), waitMs);
        // A message the transport cannot carry is dropped like a refused one.
        return n == ZTSERVER::kInvalidMessage ? 0 : n;
    }
    void Disconnect(int32_t reason) override { engine_.HostDisconnect(host_, reason); }
    void Interrupt() override { engine_.HostInterrupt(host_); }

  private:
    ZTSERVER& engine_;
    ZTHOSTLIST& host_;
};

}  // namespace

VelClient::~VelClient() {
    ThreadFinish();
}

void VelClient::Execute() {
    ZTSERVER* engine = Engine();
    ZTHOSTLIST* host = Host();
    // Without an engine or a host no session runs, and result_ keeps its earlier value.
    if (engine == nullptr || host == nullptr) return;
    EngineLink link(*engine, *host);
    // The stop check lets the session end as soon as this client thread is asked to stop.
    result_ = ViewerSession::Run(link, [this] { return StopRequested(); });
}

// The destructor also calls this, so the client is removed from the user list at the latest when
// it is destroyed.
void VelClient::ThreadFinish() {
    Services().users->Remove(this);
}

}  // namespace velmora

#include "server/engine/ztnsmthread.h"

#include "platform/tick.h"
#include "server/engine/nsmrequesthandler.h"
#include "server/engine/ztnsm_request.h"
#include "server/engine/ztserver.h"
#include "transport/ztpacket.h"

namespace velmora {

namespace {

// The connection's data channel as the service sees it.
class HostLink : public NsmLink {
  public:
    HostLink(ZTSERVER& engine, ZTHOSTLIST& host, const ZTTHREAD& thread)
        : engine_(engine), host_(host), thread_(thread) {}

    int32_t Receive(void* buffer, uint32_t capacity, uint32_t waitMs) override {
        const int32_t n = engine_.HostReceive(host_, buffer, capacity, waitMs);
        switch (n) {
            case ZTSERVER::kHostGone:
                return kGone;
            case ZTSERVER::kMessageTooLong:
                return kTooLong;
            case ZTSERVER::kLengthMismatch:
                return kBroken;
            default:
                return n;
        }
    }

    bool Send(const void* data, uint32_t length) override {
        for (;;) {
            const int32_t sent = engine_.HostSend(host_, kDataChannel, 0, data, length, 0);
            // 0 for a message of some length: the channel has too many frames
            // in flight and nothing was queued; an answer must not be lost.
            if (sent != 0 || length == 0) return sent != ZTSERVER::kHostGone;
            if (thread_.StopRequested()) return false;
            SleepMs(kBusyRetryMs);
        }
    }

  private:
    static constexpr uint32_t kBusyRetryMs = 2;
    ZTSERVER& engine_;
    ZTHOSTLIST& host_;
    const ZTTHREAD& thread_;
};

}  // namespace

ZTNSMTHREAD::ZTNSMTHREAD(ZTSHARED_NETWORKMEMORY_MANAGER& blocks, const NsmSettings& settings)
    : blocks_(blocks), settings_(settings) {}

void ZTNSMTHREAD::Execute() {
    ZTHOSTLIST* host = Host();
    ZTSERVER* engine = Engine();
    if (host == nullptr || engine == nullptr) return;
    HostLink link(*engine, *host, *this);
    NsmRequestHandler handler(blocks_, settings_, this);
    uint8_t message[sizeof(ZTNSM_REQUEST)];
    while (!StopRequested()) {
        const int32_t n = link.Receive(message, sizeof(message), settings_.requestWaitMs);
        if (n == NsmLink::kGone) return;
        if (n > 0) {
            if (!handler.Handle(message, static_cast<size_t>(n), link)) return;
            continue;
        }
        // A message too long to be a request, or a broken one, is dropped;
        // the pause keeps a broken connection from turning this into a spin.
        if (n < 0) SleepMs(2);
    }
}

}  // namespace velmora

// A server session's logon with a password set, on arbitrary bytes: the
// input is the viewer's first message; the session must answer it with a
// LOGON_ANSWER that accepts exactly a 200-byte request whose password field
// reads "sesame", and refuses anything else with -3. The gate's clock moves
// 13 s per input, so addresses are blocked and let go again on the way.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "protocol/appmessages.h"
#include "server/config/liveconfig.h"
#include "server/config/passwordhash.h"
#include "server/screen/logongate.h"
#include "server/screen/sessionlink.h"
#include "server/screen/tscreencapture.h"
#include "server/screen/userlist.h"
#include "server/screen/viewersession.h"

namespace {

using namespace velmora;

class SteppingClock final : public Clock {
  public:
    uint32_t Now() const override { return now; }
    uint32_t now = 1;
};

class OneMessageLink final : public SessionLink {
  public:
    OneMessageLink(const uint8_t* data, size_t size) : message_(data, data + size) {}
    std::string AddressText() override { return "10.0.0.1"; }
    int Receive(uint8_t* buffer, size_t capacity, uint32_t) override {
        if (taken_) return -1;  // the peer is gone after its one message
        taken_ = true;
        if (message_.empty()) return 0;
        if (message_.size() > capacity) return kTooLong;
        std::copy(message_.begin(), message_.end(), buffer);
        return static_cast<int>(message_.size());
    }
    int Send(const uint8_t* data, size_t length, uint32_t) override {
        sent.emplace_back(data, data + length);
        return static_cast<int>(length);
    }
    void Disconnect(int32_t) override {}
    void Interrupt() override {}
    std::vector<std::vector<uint8_t>> sent;

  private:
    std::vector<uint8_t> message_;
    bool taken_ = false;
};

struct World {
    World() : gate({}, clock) {
        CaptureTimings timings;
        timings.controlHandOverMs = 0;
        capture = std::make_unique<TScreentCapture>(ZTVL::Options{}, config, users,
                                                    CaptureEnvironment{}, timings);
        std::string hash;
        if (HashPassword("sesame", &hash, CheapestPasswordCost()) != phOk) std::abort();
        config.Update([&](VelmoraConfig& c) { c.passwordHash = hash; });
        services.users = &users;
        services.capture = capture.get();
        services.config = &config;
        services.gate = &gate;
    }
    SteppingClock clock;
    LiveConfig config;
    UserList users;
    LogonGate gate;
    std::unique_ptr<TScreentCapture> capture;
    SessionServices services;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    world.clock.now += 13000;
    const bool blocked = world.gate.Blocked("10.0.0.1");
    OneMessageLink link(data, size);
    ViewerSession session(world.services);
    world.users.Add(&session);
    const int result = session.Run(link, [] { return false; });
    if (size == 0) {
        // No first message: no answer.
        if (!link.sent.empty() || result != ViewerSession::kNoLogon) std::abort();
        return 0;
    }
    if (link.sent.empty()) std::abort();
    LOGON_ANSWER answer{};
    if (ReadRecord(link.sent[0].data(), link.sent[0].size(), &answer) != amOk) std::abort();
    LOGON_REQUEST request{};
    const bool right = ReadRecord(data, size, &request) == amOk &&
                       FieldText(request.password) == "sesame" && !blocked;
    if (right != (answer.accepted == 1)) std::abort();
    if (answer.code != (right ? laAccepted : laWrongPassword)) std::abort();
    if (!right && (link.sent.size() != 1 || result != ViewerSession::kWrongPassword)) std::abort();
    return 0;
}

// The server's session with one viewer: the logon exchange, then sending
// what the capture and send threads queued and acting on what the viewer
// sends (mouse, keys, control requests), until the viewer goes or the session
// is asked to stop. VelClient runs it on the engine's per-peer thread.
//
// Logon: with a password set (LogonGate), a request that does not carry it is
// refused with code -3 before it can replace or count as anything. A viewer
// logging on from an address that already has a session replaces it (the old
// session disconnects its peer with reason 0 and ends); sessions being
// replaced do not count against the user limit, nor do connections that have
// not asked to log on yet. The replacement waits for the newer connection's
// LOGON_REQUEST: a connect alone (one forged with the viewer's address, say)
// ends nobody's session. A logon that comes while the capture thread is still
// starting the screen source is answered once the screen is known.
//
// Viewer messages are recognised by exact length (17 mouse, 33 control
// request, 642 keys); anything else, including a message longer than the
// 4000-byte receive buffer, is ignored. Mouse and keys are injected only
// while the session holds the control right.
//
// Threads: Run() and everything it calls run on the session's thread; the
// ScreenSession side (queue, flags) is shared with the capture and send
// threads (see ScreenSession). While its queue is empty the session waits in
// Receive for up to kQuietReceiveWaitMs; queuing a message interrupts that
// wait, so an idle viewer costs a few wake-ups a second, not hundreds.
//
// Lock: servingLock_ guards serving_ (the link being served, which a waker
// interrupts); it is a leaf lock, taken alone or under the user list's lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/screen/screensession.h"
#include "transport/controlmessages.h"

namespace velmora {

class InputInjector;
class LiveConfig;
class LogonGate;
class SessionLink;
class TScreentCapture;
class UserList;
class ViewerSession;

// What every session shares: the session list, the capture thread, the
// injector and the live configuration, and the program's reports (called on
// the session's thread; they must not throw).
struct SessionServices {
    UserList* users = nullptr;
    TScreentCapture* capture = nullptr;
    InputInjector* injector = nullptr;  // none: viewer input is ignored
    LiveConfig* config = nullptr;
    std::function<void(ViewerSession&)> onConnect;     // a viewer logged on
    std::function<void(ViewerSession&)> onDisconnect;  // the session ended
    std::function<void(const std::string&)> onTrace;   // "Mouse Left Button Down"
    // Checks the password when the configuration has one; with none set
    // then, every logon is refused.
    LogonGate* gate = nullptr;
};

class ViewerSession : public ScreenSession {
  public:
    static constexpr size_t kReceiveBuffer = 4000;
    static constexpr uint32_t kLogonWaitMs = 10000;
    static constexpr uint32_t kSendWaitMs = 1000;
    static constexpr uint32_t kReceiveWaitMs = 5;
    // The receive wait while nothing waits to be sent; it bounds how late a
    // stop request is seen.
    static constexpr uint32_t kQuietReceiveWaitMs = 100;
    // Disconnect reason for a session replaced by a newer one.
    static constexpr int32_t kReplacedReason = drReplaced;
    static constexpr const char* kLeftButtonTrace = "Mouse Left Button Down";

    // How a session ended (Run's answer).
    static constexpr int kEndedByStop = 1;
    static constexpr int kNoLogon = -1;      // no LOGON_REQUEST in time, or the peer went
    static constexpr int kRefused = -2;      // over the user limit
    static constexpr int kLogonUnsent = -3;  // the answer or the screen record did not go
    static constexpr int kPeerGone = -4;
    static constexpr int kReplaced = -5;
    static constexpr int kNoScreen = -6;       // the screen source did not come up: no answer
    static constexpr int kWrongPassword = -7;  // refused: not the server's password

    explicit ViewerSession(const SessionServices& services) : services_(services) {
        SetLogonStarted(false);
    }

    // The whole session on `link`; `stop` is looked at between steps. The
    // session is listed in the user list by whoever created it; Run removes
    // it when it ends.
    int Run(SessionLink& link, const std::function<bool()>& stop);

    // Mouse, keys and control requests by length; anything else is ignored.
    // Public for tests; the session's loop calls it.
    void HandleViewerMessage(const uint8_t* data, size_t length);

  protected:
    const SessionServices& Services() const { return services_; }
    void WakeServing() override;

  private:
    int LogOn(SessionLink& link, const std::function<bool()>& stop);
    // The first message, or kNoLogon; its length (or 0 when it was too long
    // for the buffer) in *length.
    int AwaitLogonRequest(SessionLink& link, const std::function<bool()>& stop, size_t* length);
    // With a password set: laAccepted, or laWrongPassword.
    int16_t CheckPassword(const std::string& address, size_t length);
    void ReplaceOlderSession(const std::string& address);
    int CountForLimit() const;
    void Serve(SessionLink& link, const std::function<bool()>& stop, int* result);
    void ServeLoop(SessionLink& link, const std::function<bool()>& stop, int* result);
    void End();
    void Mouse(const uint8_t* data, size_t length);
    void Keys(const uint8_t* data, size_t length);
    void Control(const uint8_t* data, size_t length);
    void Trace(const std::string& text);

    const SessionServices& services_;
    std::mutex servingLock_;
    SessionLink* serving_ = nullptr;
    std::array<uint8_t, kReceiveBuffer> receive_{};
    std::vector<uint8_t> sending_;
};

}  // namespace velmora

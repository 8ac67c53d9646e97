// TVelmoraView: a viewer's connection to one server. Its thread connects
// through the broker, logs on, receives every server message and applies it
// (ViewDispatcher), and sends the held-back mouse moves at most every 100 ms.
// The window (or the headless program) reads the picture, the pointer and
// the member list, and sends mouse, key and control messages through it.
//
// Result: vrConnecting (0) until logon ends, then vrConnected (1), or
// vrNoAnswer (-4) / the server's refusal code (-1 user count, -3 password)
// when connect or logon fails; vrEnded (-6) once the connection ended or the
// view was stopped.
//
// Lock: viewLock_ guards the mouse record, the link's open flag and every
// send (sends on one connection are serialised); it is taken alone, never
// with the dispatcher's picture lock. wakeLock_ guards only the waits
// between turns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "platform/ztthread.h"
#include "protocol/appmessages.h"
#include "viewer/viewcodes.h"
#include "viewer/viewdispatcher.h"
#include "viewer/viewlink.h"

namespace velmora {

struct ViewParams {
    // The target's serverAddress may be what the user typed: a dotted quad
    // or a host name, with ":PORT" or without (then serverPort holds). The
    // thread resolves it before it connects.
    ViewLinkTarget target;
    // The password given for this server; empty: the logon request carries
    // the placeholder. Never logged.
    std::string password;
    uint32_t logonTimeoutMs = 10000;   // each of: request taken, answer, screen description
    uint32_t receiveTimeoutMs = 5000;  // a waiting message
    uint32_t heldMoveMs = 100;         // held-back moves go out at most this often
    uint32_t busySleepMs = 5;          // after a turn that handled a message
    uint32_t idleSleepMs = 20;         // after a turn that found none
    uint32_t endDelayMs = 1000;        // longest wait between the end of the loop and the
                                       // disconnect, for what was sent last to be acknowledged
    const Clock* clock = nullptr;      // the system tick when null
};

class TVelmoraView : public ZTTHREAD {
  public:
    // Messages beyond this are not taken: a server never sends one (its
    // largest is a full batch of blocks that would not compress), and a
    // message that cannot be taken blocks the connection, so it ends it.
    static constexpr int32_t kMaxMessage = 16 * 1024 * 1024;

    // `observer` may be null; it must outlive the view.
    TVelmoraView(ViewParams params, std::unique_ptr<ViewLink> link, ViewObserver* observer);
    ~TVelmoraView() override;

    // Starts the thread (it connects at once); false when it cannot be made.
    bool Start();
    // Sets the stop request and waits until the thread has ended (after the
    // end delay and the disconnect).
    void Stop();

    int Result() const { return result_.load(); }
    // Why the connect failed (the library's sentence), empty otherwise.
    std::string FailureText() const;

    bool HoldsControl() const { return holdsControl_.load(); }
    void SetHoldsControl(bool holds) { holdsControl_.store(holds); }

    // Input, from any thread. Each answers ZtifSend's result, or
    // nleNotConnected (-17) when there is no connection.
    // A move: kept in the mouse record and sent by the view thread at most
    // every heldMoveMs.
    void HoldMove(int32_t x, int32_t y);
    // A button or wheel event, sent at once (100 ms). A held-back move
    // waiting in the mouse record is dropped: this event carries the
    // position itself.
    int32_t SendMouse(int32_t x, int32_t y, int32_t action, int32_t wheel = 0);
    // A KEY_EVENTS of `count` (at most 128) events, sent at once (500 ms).
    int32_t SendKeys(const KEY_EVENT* events, int count);
    // CONTROL_REQUEST: flag 1 asks for the control right, 0 gives it up.
    int32_t SendControlRequest(uint8_t flag);

    const ViewDispatcher& Dispatcher() const { return dispatcher_; }
    ViewFigures Figures() const { return dispatcher_.Figures(); }
    // Turns of the receive loop so far (tests wait on it).
    uint64_t Turns() const { return turns_.load(); }
    // Messages sent to the server so far (every kind, logon included).
    uint64_t Sent() const { return sent_.load(); }

  private:
    static uint32_t Proc(void* self);
    void Main();
    // Splits the port off the typed address and resolves its host.
    static bool ResolveTarget(ViewLinkTarget* target, std::string* why);
    int Logon();
    // One turn of the loop; false when the connection was lost.
    bool Turn(bool* handled);
    void FlushHeldMove();
    // The end delay: until nothing sent is unacknowledged, endDelayMs at most.
    void AwaitSent();
    // Whether Receive can take the message of `length` without waiting for
    // its rest, given the records waiting.
    bool MessageWaitsWhole(int32_t length, int32_t waiting);
    // Whether a message of which only part waits has made no progress for
    // longer than the receive time-out.
    bool PartialStalled(int32_t waiting);
    int32_t SendLocked(const void* data, int32_t length, uint32_t timeoutMs);
    void SetResult(int result);
    void Wait(uint32_t ms, bool wakeOnStop);
    uint32_t Now() const { return clock_.Now(); }

    const ViewParams params_;
    const Clock& clock_;
    std::unique_ptr<ViewLink> link_;
    ViewObserver* observer_;
    ViewDispatcher dispatcher_;

    std::atomic<int> result_{vrConnecting};
    std::atomic<bool> holdsControl_{false};
    std::atomic<uint64_t> turns_{0};
    std::atomic<uint64_t> sent_{0};

    std::mutex viewLock_;
    bool linkOpen_ = false;  // senders may use the link
    MOUSE_EVENT mouse_{};    // the held-back move; pending byte set while one waits
    uint32_t lastFlush_ = 0;
    std::string failure_;  // written before the result leaves vrConnecting

    static constexpr uint32_t kSentPollMs = 5;

    std::vector<uint8_t> receiveBuffer_;  // the view thread's
    int32_t waitingSeen_ = -1;            // records waiting at the start of the turn
    int32_t partialRecords_ = 0;          // of a message only partly there ...
    uint32_t partialSince_ = 0;           // ... since then (0: none)

    std::mutex wakeLock_;
    std::condition_variable wake_;
};

}  // namespace velmora

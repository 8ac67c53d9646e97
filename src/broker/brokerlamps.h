// The broker window's five status lamps and three counts, fed by the
// engine's status hooks:
//
//   lamp      hook               colour  count
//   Busy      OnAckBusy          red     busy
//   Resend    OnFrameTimeout     green   resend
//   Send      OnFrameSent        yellow  -
//   Recv      OnPacketDelivered  blue    -
//   Unknown   OnPacketDropped    red     unknown
//
// A hook, while the lamps are active (the UI flag is set and the window is
// not in the tray), raises its lamp's level by 1 up to 2 and counts. Every
// 5 ms the window steps the lamps: a lamp above 0 shows its colour and goes
// down by 1, a lamp at 0 goes dark. That timer runs only while a lamp is lit:
// once a step finds every lamp at 0 the lamps sleep, and the first raise
// after that wakes the window through WakeFd (an eventfd the window
// watches). So the hooks, which run on the engine's threads, only touch
// atomic counters (and, once per dark-to-lit change, that kernel counter),
// and nothing runs while nothing happens.
//
// Lock: none; every field is atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "broker/brokerstatushooks.h"

namespace velmora {

enum class Lamp : int { kBusy = 0, kResend, kSend, kRecv, kUnknown };

class BrokerLamps {
  public:
    static constexpr int kLamps = 5;
    static constexpr int32_t kMaxLevel = 2;
    static constexpr uint32_t kStepMs = 5;

    struct Counts {
        uint32_t busy = 0, resend = 0, unknown = 0;
    };

    BrokerLamps();
    ~BrokerLamps();
    BrokerLamps(const BrokerLamps&) = delete;
    BrokerLamps& operator=(const BrokerLamps&) = delete;

    // The engine's status hooks, bound to Raise.
    BrokerStatusHooks Hooks();

    // On any thread.
    void Raise(Lamp lamp);
    void SetActive(bool active) { active_.store(active); }
    bool Active() const { return active_.load(); }
    Counts CurrentCounts() const;
    void ClearCounts();

    // The window's side. The eventfd becomes readable when a lamp lights
    // while the lamps sleep; -1 when it could not be made (then Raise wakes
    // nobody and a window steps only while it looks on its own).
    int WakeFd() const { return wakeFd_; }
    void TakeWake();
    // One step: lit[i] tells whether lamp i shows its colour now. False when
    // every lamp is dark and the lamps went to sleep: stop stepping until
    // the next wake.
    bool Step(std::array<bool, kLamps>& lit);

  private:
    bool AnyLevel() const;

    std::array<std::atomic<int32_t>, kLamps> levels_{};
    std::atomic<uint32_t> busy_{0}, resend_{0}, unknown_{0};
    std::atomic<bool> active_{false};
    std::atomic<bool> sleeping_{true};
    int wakeFd_ = -1;
};

}  // namespace velmora

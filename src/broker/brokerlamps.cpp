#include "broker/brokerlamps.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace velmora {

BrokerLamps::BrokerLamps() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BrokerLamps::~BrokerLamps() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

BrokerStatusHooks BrokerLamps::Hooks() {
    BrokerStatusHooks hooks;
    hooks.onAckBusy = [this](int32_t) { Raise(Lamp::kBusy); };
    hooks.onFrameSent = [this](int32_t) { Raise(Lamp::kSend); };
    hooks.onPacketDelivered = [this](int32_t) { Raise(Lamp::kRecv); };
    hooks.onFrameTimeout = [this](int32_t) { Raise(Lamp::kResend); };
    hooks.onPacketDropped = [this](int32_t) { Raise(Lamp::kUnknown); };
    return hooks;
}

void BrokerLamps::Raise(Lamp lamp) {
    if (!active_.load(std::memory_order_relaxed)) return;
    switch (lamp) {
        case Lamp::kBusy:
            busy_.fetch_add(1, std::memory_order_relaxed);
            break;
        case Lamp::kResend:
            resend_.fetch_add(1, std::memory_order_relaxed);
            break;
        case Lamp::kUnknown:
            unknown_.fetch_add(1, std::memory_order_relaxed);
            break;
        default:
            break;
    }
    std::atomic<int32_t>& level = levels_[static_cast<int>(lamp)];
    int32_t was = level.load();
    while (was < kMaxLevel && !level.compare_exchange_weak(was, was + 1)) {
    }
    // Only the raise that finds the lamps asleep wakes the window.
    if (sleeping_.load() && sleeping_.exchange(false) && wakeFd_ >= 0) {
        const uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof(one));
    }
}

BrokerLamps::Counts BrokerLamps::CurrentCounts() const {
    return {busy_.load(), resend_.load(), unknown_.load()};
}

void BrokerLamps::ClearCounts() {
    busy_.store(0);
    resend_.store(0);
    unknown_.store(0);
}

void BrokerLamps::TakeWake() {
    uint64_t value = 0;
    if (wakeFd_ >= 0) (void)!read(wakeFd_, &value, sizeof(value));
}

bool BrokerLamps::AnyLevel() const {
    for (const auto& level : levels_) {
        if (level.load() > 0) return true;
    }
    return false;
}

bool BrokerLamps::Step(std::array<bool, kLamps>& lit) {
    bool any = false;
    for (int i = 0; i < kLamps; ++i) {
        int32_t was = levels_[i].load();
        while (was > 0 && !levels_[i].compare_exchange_weak(was, was - 1)) {
        }
        lit[i] = was > 0;
        any = any || lit[i];
    }
    if (any) return true;
    // Every lamp is dark: sleep. A raise between the look above and this
    // store finds the lamps awake and wakes nobody, so look once more; if it
    // came, take the wake back (unless its raise took it already and wrote
    // the eventfd, which only adds a harmless wake-up).
    sleeping_.store(true);
    if (AnyLevel() && sleeping_.exchange(false)) return true;
    return false;
}

}  // namespace velmora

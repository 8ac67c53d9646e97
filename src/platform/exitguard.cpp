#include "platform/exitguard.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/tick.h"

namespace velmora::exitguard {
namespace {

struct Armed {
    std::function<void()> shutDown;
    int code;
    uint32_t limitMs;
    std::string lateLine;
};

// Heap-held, and kept after Disarm (an exiting thread may still read it):
// static objects made after the exit handler was registered are torn down
// before it runs. g_kept is replaced, and the earlier one freed, by Arm.
std::atomic<Armed*> g_armed{nullptr};
Armed* g_kept = nullptr;
std::atomic<bool> g_exiting{false};

void OnExit() {
    Armed* armed = g_armed.load();
    if (armed == nullptr) return;  // disarmed: the ordinary end
    if (g_exiting.exchange(true)) {
        for (;;) pause();  // another thread runs the shut-down and ends the process
    }
    std::thread([armed] {
        SleepMs(armed->limitMs);
        std::fprintf(stderr, "%s\n", armed->lateLine.c_str());
        std::fflush(stderr);
        _exit(armed->code);
    }).detach();
    armed->shutDown();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(armed->code);
}

}  // namespace

void Arm(std::function<void()> shutDown, int code, uint32_t limitMs, std::string lateLine) {
    static std::once_flag registered;
    std::call_once(registered, [] { (void)std::atexit(OnExit); });
    Armed* earlier = g_kept;
    g_kept = new Armed{std::move(shutDown), code, limitMs, std::move(lateLine)};
    g_armed.store(g_kept);
    delete earlier;
}

void Disarm() {
    g_armed.store(nullptr);
}

}  // namespace velmora::exitguard

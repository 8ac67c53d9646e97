// Waiting in tests and benchmarks for something another thread or process
// does: poll a condition until it holds. The limit is a bound against hangs,
// never a measured time; no test asserts how long the wait took.
#pragma once

#include <cstdint>

#include "platform/tick.h"

namespace velmora {

// Calls `done` every pollMs until it returns true (true) or limitMs have
// passed (then the last answer).
template <typename Condition>
bool WaitUntil(Condition&& done, uint32_t limitMs = 20000, uint32_t pollMs = 5) {
    const uint32_t begin = Tick();
    while (!done()) {
        if (TickSince(begin) >= limitMs) return done();
        SleepMs(pollMs);
    }
    return true;
}

}  // namespace velmora

// The seed of a test that picks random moments: from VELMORA_TEST_SEED when
// set (to repeat a run), otherwise from the clock; printed either way, so a
// failing run can be repeated.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace velmora {

inline uint64_t TestSeed(const char* what) {
    const char* given = std::getenv("VELMORA_TEST_SEED");
    const uint64_t seed =
        given != nullptr
            ? std::strtoull(given, nullptr, 10)
            : static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::printf("%s: VELMORA_TEST_SEED=%llu\n", what, static_cast<unsigned long long>(seed));
    return seed;
}

}  // namespace velmora

// Which refused connects are worth a line in the trace: at most one per
// address per interval, telling how many were refused since that address's
// previous line. A few addresses are remembered; while every one of them
// was named within the interval, refusals from further addresses are only
// counted, so a flood from many addresses cannot flood the trace list.
//
// Used by the router thread alone; not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

class RefusalReports {
  public:
    static constexpr size_t kAddresses = 16;

    explicit RefusalReports(uint32_t intervalMs) : intervalMs_(intervalMs) {}

    // A connect from the address (network order) was refused at `now`. True
    // when a line is due, with *count the refusals from it since its
    // previous line, this one included.
    bool Note(uint32_t addressRaw, uint32_t now, uint32_t* count);

  private:
    struct Entry {
        bool used = false;
        uint32_t address = 0;
        uint32_t lastLine = 0;  // tick of the address's last line
        uint32_t pending = 0;   // refused since then
    };
    const uint32_t intervalMs_;
    std::array<Entry, kAddresses> entries_{};
};

}  // namespace velmora

#include "server/engine/refusalreports.h"

#include "platform/tick.h"

namespace velmora {

bool RefusalReports::Note(uint32_t addressRaw, uint32_t now, uint32_t* count) {
    Entry* oldest = nullptr;
    for (Entry& e : entries_) {
        if (e.used && e.address == addressRaw) {
            if (TickDiff(now, e.lastLine) < intervalMs_) {
                ++e.pending;
                return false;
            }
            *count = e.pending + 1;
            e.pending = 0;
            e.lastLine = now;
            return true;
        }
        if (!e.used) {
            if (oldest == nullptr || oldest->used) oldest = &e;
        } else if (oldest == nullptr ||
                   (oldest->used && TickDiff(now, e.lastLine) > TickDiff(now, oldest->lastLine))) {
            oldest = &e;
        }
    }
    // A new address takes a free place, or the one named longest ago once
    // its interval has passed; otherwise it is only counted by the engine.
    if (oldest->used && TickDiff(now, oldest->lastLine) < intervalMs_) return false;
    *oldest = Entry{true, addressRaw, now, 0};
    *count = 1;
    return true;
}

}  // namespace velmora

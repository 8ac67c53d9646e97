/*
 * Collects pending key events behind one recursive lock. AddKey filters keys by the special table
 * and the character rules, AddEvent appends without filtering, and Take copies the batch out and
 * empties it. Due limits Hangul and Hanja presses to one per kDueMs. Each uses its own flag and
 * timestamp, read from the injected clock.
 */
#include "viewer/virtualkeyboard.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace velmora {
namespace {

// The special keys: forwarded whatever they produce.
constexpr uint8_t kSpecialKeys[] = {
    0x03, 0x08, 0x09, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x19, 0x1B, 0x21,
    0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x5B,
    0x5C, 0x5D, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B,
    0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,
    0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x90, 0x91, 0xA1, 0xA5,
};
// Keeps the table's size in step with the 66 keys the header promises.
static_assert(std::size(kSpecialKeys) == 66);

bool Special(uint8_t code) {
    return std::find(std::begin(kSpecialKeys), std::end(kSpecialKeys), code) !=
           std::end(kSpecialKeys);
}

}  // namespace

// A null clock selects the system clock. Only a reference is kept, so the clock must outlive the
// collector.
TVirtualKeyBoard::TVirtualKeyBoard(const Clock* clock)
    : clock_(clock != nullptr ? *clock : SystemClock::Instance()) {}

bool TVirtualKeyBoard::IsSpecialKey(uint8_t code) {
    return Special(code);
}

bool TVirtualKeyBoard::AddEvent(uint8_t code, int32_t flags) {
    Guard guard(lock_);
    if (count_ >= kMaxEvents) return false;
    events_[count_].virtualKey = code;
    events_[count_].flags = flags;
    ++count_;
    return true;
}

int TVirtualKeyBoard::AddKey(uint8_t code, const LocalKeyMessage& message) {
    Guard guard(lock_);
    // A full collector answers 0, even though events are waiting.
    if (count_ >= kMaxEvents) return 0;
    const int32_t flags = (message.extended ? kfExtended : 0) | (message.released ? kfKeyUp : 0);
    // A non-special key joins only an empty batch, so a character key never follows other waiting
    // events.
    if (Special(code)) {
        (void)AddEvent(code, flags);
    } else if (count_ == 0 && message.makesCharacter &&
               ((code >= 0x20 && code <= 0x7E) || code >= 0xA0)) {
        (void)AddEvent(code, flags);
    }
    // The answer is 1 even when this key was filtered out, as long as earlier events still wait.
    return count_ > 0 ? 1 : 0;
}

int TVirtualKeyBoard::Due(bool* seen, uint32_t* last) {
    Guard guard(lock_);
    const uint32_t now = clock_.Now();
    // The first call always answers 1, because seen starts false. With last 1000, now 1150 gives 0
    // and now 1201 gives 1.
    if (*seen && TickDiff(now, *last) < kDueMs) return 0;
    *seen = true;
    *last = now;
    return 1;
}

int TVirtualKeyBoard::HangulDue() {
    return Due(&hangulSeen_, &lastHangul_);
}

int TVirtualKeyBoard::HanjaDue() {
    return Due(&hanjaSeen_, &lastHanja_);
}

int TVirtualKeyBoard::Count() const {
    Guard guard(lock_);
    return count_;
}

int TVirtualKeyBoard::Take(KEY_EVENT* out) {
    Guard guard(lock_);
    const int n = count_;
    // A null `out` discards the events; the count is reset either way.
    if (out != nullptr) std::memcpy(out, events_, sizeof(KEY_EVENT) * static_cast<size_t>(n));
    count_ = 0;
    return n;
}

}  // namespace velmora

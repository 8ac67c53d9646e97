// TVirtualKeyBoard: the key events a viewer is about to send to the server
// holding its control right. The main window owns one collector that all its
// remote-screen windows share; a window adds a key and, when it was taken,
// flushes the collector into one KEY_EVENTS message.
//
// Rules: at most 128 events wait. A special key (the 66 codes of
// IsSpecialKey: modifiers, navigation, function and keypad keys, Tab, Enter,
// Escape, Hangul, Hanja, ...) is always added. Any other key is added only
// while nothing waits, only when the local keyboard turns it into at least
// one character, and only when its code lies in 0x20..0x7E or 0xA0..0xFF.
// Hangul and Hanja keys are due once per 201 ms, so the press and release
// the keyboard reports together give one full press on the server.
//
// Lock: lock_ (recursive) is the collector's lock of the design; the owner
// holds it around one key's add-and-flush step (Guard). It guards events_
// and the due times; it is a leaf lock (nothing else is taken under it).
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/tick.h"
#include "protocol/appmessages.h"

namespace velmora {

// One key message of the local keyboard, as the collector needs it.
struct LocalKeyMessage {
    bool extended = false;        // the key's extended flag (right-hand modifier, navigation block)
    bool released = false;        // a key release
    bool makesCharacter = false;  // the keyboard's state turns the key into a character
};

class TVirtualKeyBoard {
  public:
    static constexpr int kMaxEvents = kMaxKeyEvents;
    // A Hangul or Hanja key is due once at least this long has passed.
    static constexpr uint32_t kDueMs = 201;

    // `clock` may be null (the system tick); it must outlive the collector.
    explicit TVirtualKeyBoard(const Clock* clock = nullptr);

    // Whether `code` is one of the 66 special keys, forwarded whatever they
    // produce.
    static bool IsSpecialKey(uint8_t code);

    // Adds a key by the rules above; answers 1 when at least one event is
    // collected afterwards (so the caller flushes), 0 when none is, or when
    // 128 events were already collected (the key is refused).
    [[nodiscard]] int AddKey(uint8_t code, const LocalKeyMessage& message);
    // Adds an event as it stands (the secure-attention keys, the two halves
    // of a Hangul press); false when 128 are collected.
    bool AddEvent(uint8_t code, int32_t flags);

    // 1 when at least kDueMs passed since the last time it answered 1 for
    // that key (and notes the time), else 0.
    [[nodiscard]] int HangulDue();
    [[nodiscard]] int HanjaDue();

    int Count() const;
    // Moves every collected event, in order, into `out` (room for
    // kMaxEvents) and answers how many; the collector is empty after.
    int Take(KEY_EVENT* out);

    // The collector's lock, for one key's step.
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    using Guard = std::lock_guard<std::recursive_mutex>;
    std::recursive_mutex& Mutex() { return lock_; }

  private:
    int Due(bool* seen, uint32_t* last);

    const Clock& clock_;
    mutable std::recursive_mutex lock_;
    KEY_EVENT events_[kMaxEvents] = {};
    int count_ = 0;
    bool hangulSeen_ = false, hanjaSeen_ = false;
    uint32_t lastHangul_ = 0, lastHanja_ = 0;
};

}  // namespace velmora

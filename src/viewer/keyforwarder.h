// What the remote-screen window does with one key message of the local
// keyboard while its view holds the control right: the key is turned into
// the design's virtual-key code (through the table the server's injector
// uses the other way), collected in the shared TVirtualKeyBoard and flushed
// as one KEY_EVENTS; or it is passed on to the window.
//
//   - Tab: its press is swallowed; its release sends one full Tab press
//     (down and up).
//   - F2 while Alt is held is Tab (the desktop keeps Alt+Tab for itself, so
//     the control panel tells the user to type Alt+F2): Alt down, Tab down,
//     Tab up, Alt up reach the server.
//   - Hangul and Hanja, when due (once per 201 ms), send one full press
//     (extended, then extended and released); otherwise they are swallowed.
//   - Any other key is added by the collector's rules; when events are
//     collected they are flushed and the key is swallowed, else it is passed
//     on (a key with no code, or one the collector refuses).
//
// Note: the designed Tab sends a press on release and no release, which a
// desktop that repeats held keys (X does) takes for a Tab held for ever; the
// release is sent right behind the press.
//
// Not locked itself: it takes the collector's lock for each key.
#pragma once

#include <cstdint>
#include <functional>

#include "protocol/appmessages.h"
#include "viewer/virtualkeyboard.h"

namespace velmora {

// One key message of the local keyboard.
struct LocalKey {
    uint32_t keysym = 0;          // the X keysym of the key (0: the key has none)
    bool released = false;        // a release, else a press (or its repeat)
    bool altDown = false;         // Alt is held (the message is a "system" key message)
    bool makesCharacter = false;  // the keyboard turns it into at least one character
};

class KeyForwarder {
  public:
    // Sends the flushed events as one KEY_EVENTS (the view's SendKeys).
    using Sink = std::function<void(const KEY_EVENT* events, int count)>;

    KeyForwarder(TVirtualKeyBoard& collector, Sink sink)
        : collector_(collector), sink_(std::move(sink)) {}

    // True when the key was swallowed (sent, or kept from the window), false
    // when the window should handle it as usual.
    bool Forward(const LocalKey& key);

    // The collected events go out now as one message (nothing when none).
    void Flush();

  private:
    TVirtualKeyBoard& collector_;
    Sink sink_;
};

}  // namespace velmora

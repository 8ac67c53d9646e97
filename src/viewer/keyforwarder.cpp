/*
 * Turns local key events into remote virtual-key events. Forward maps the keysym and gives Tab,
 * Alt+F2, Hangul and Hanja special handling. It adds events to the collector while holding the
 * collector's mutex, and Flush hands whatever the collector took to sink_. Forward returns false
 * when a key has no mapping or the collector adds nothing.
 */
#include "viewer/keyforwarder.h"

#include "protocol/virtualkeymap.h"

namespace velmora {
namespace {

constexpr uint8_t kTab = 0x09, kHangul = 0x15, kHanja = 0x19, kF2 = 0x71;

}  // namespace

void KeyForwarder::Flush() {
    KEY_EVENT events[TVirtualKeyBoard::kMaxEvents];
    // Forward calls this while holding the collector's mutex, so Take runs under that lock.
    const int count = collector_.Take(events);
    if (count > 0 && sink_) sink_(events, count);
}

bool KeyForwarder::Forward(const LocalKey& key) {
    VirtualKeyStroke stroke = VirtualKeyForKeysym(key.keysym);
    if (stroke.virtualKey == 0) return false;
    // A press of Tab is a plain key-down only without Alt; with Alt it is a
    // system key message and is sent like a release.
    if (stroke.virtualKey == kTab && !key.released && !key.altDown) return true;

    TVirtualKeyBoard::Guard guard(collector_.Mutex());
    // A Tab that gets this far is sent as a complete down and up pair, whether it was released or
    // pressed with Alt.
    if (stroke.virtualKey == kTab) {
        (void)collector_.AddEvent(kTab, 0);
        (void)collector_.AddEvent(kTab, kfKeyUp);
        Flush();
        return true;
    }
    // Alt+F2 is sent as Tab through the ordinary key path below.
    if (key.altDown && stroke.virtualKey == kF2) stroke = {kTab, false};
    if (stroke.virtualKey == kHangul || stroke.virtualKey == kHanja) {
        const int due =
            stroke.virtualKey == kHangul ? collector_.HangulDue() : collector_.HanjaDue();
        // Hangul and Hanja are sent as an extended down and up pair only when the collector
        // reports them due; otherwise they are swallowed but still reported as handled.
        if (due != 0) {
            (void)collector_.AddEvent(stroke.virtualKey, kfExtended);
            (void)collector_.AddEvent(stroke.virtualKey, kfExtended | kfKeyUp);
            Flush();
        }
        return true;
    }
    LocalKeyMessage message;
    message.extended = stroke.extended;
    message.released = key.released;
    message.makesCharacter = key.makesCharacter;
    // If AddKey adds nothing, nothing is flushed and the key counts as not forwarded.
    if (collector_.AddKey(stroke.virtualKey, message) == 0) return false;
    Flush();
    return true;
}

}  // namespace velmora

// A key event of the window toolkit as the key forwarder takes it: the X
// keysym of the key (what the X platform reports as the native virtual key),
// whether it is a release, whether Alt is held, and whether it types a
// character. Events made without native data (synthesised ones, platforms
// without keysyms) get the keysym of their Qt key from a small table.
#pragma once

#include <cstdint>

#include "viewer/keyforwarder.h"

class QKeyEvent;

namespace velmora {

LocalKey LocalKeyFromEvent(const QKeyEvent& event);

// The X keysym of a Qt key (with the keypad modifier for keypad keys); 0 for
// a key that has none here.
uint32_t KeysymForQtKey(int key, bool keypad);

}  // namespace velmora

// Virtual-key codes of the viewer's keyboard messages and X keysyms, both
// ways, from one table. The keysym values are X's, written as numbers so
// that neither end needs X's headers to use the table.
#pragma once

#include <cstdint>

namespace velmora {

// The keysym for a virtual-key code, or 0 when the code has none. The
// extended flag picks the right-hand modifier (Control, Alt) and, for the
// navigation block (Insert, Delete, Home, End, Page Up/Down, arrows) and
// Enter, the dedicated key rather than its keypad twin.
uint32_t KeysymForVirtualKey(uint8_t virtualKey, bool extended);

// A virtual-key code with its extended flag; virtualKey 0 means no key.
struct VirtualKeyStroke {
    uint8_t virtualKey = 0;
    bool extended = false;
};

// The code and flag whose keysym is `keysym`, so that KeysymForVirtualKey
// gives `keysym` back; {0, false} when no code has it. A keysym several codes
// share gives the first in the table: Control_L the generic Control (0x11),
// not the left-hand code 0xA2. What Shift makes of a key is taken as the key
// itself: upper-case letters give their letter's code, ISO_Left_Tab gives Tab,
// and the shifted digits and punctuation of the US layout give their key
// ('!' the code of 1, ':' that of ;), since the Shift key travels on its own.
// Note: other layouts put some symbols on other keys; the US layout is the
// one the server's injector assumes too.
VirtualKeyStroke VirtualKeyForKeysym(uint32_t keysym);

// The key that types the ASCII character `c` on the US layout and whether
// Shift is held for it; false for a character no key types.
bool UsLayoutKeyForCharacter(char c, uint8_t* virtualKey, bool* shift);

}  // namespace velmora

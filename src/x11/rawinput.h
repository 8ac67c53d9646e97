// XInput 2 raw events of the root window: the pointer's buttons and motion
// as every client of the display may see them, whichever window they go to.
#pragma once

#include <initializer_list>

struct _XDisplay;

namespace velmora {

// Asks for the raw events `events` (XI_RawMotion, ...) of all master
// devices on `root`. Answers the extension's opcode, by which the events are
// recognised, or -1 when the display has no XInput of version 2.minor.
int SelectRawEvents(_XDisplay* display, unsigned long root, std::initializer_list<int> events,
                    int minor);

}  // namespace velmora

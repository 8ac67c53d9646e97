/*
 * Selects XInput 2 raw events for every master device on the root window, after checking that the
 * extension and version 2.minor exist.
 */
#include "x11/rawinput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace velmora {

int SelectRawEvents(_XDisplay* display, unsigned long root, std::initializer_list<int> events,
                    int minor) {
    int opcode = 0;
    int event = 0;
    int errorBase = 0;
    // XIQueryVersion writes the server's supported version back into major and minor.
    int major = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &errorBase) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        return -1;
    }
    // The mask holds one bit per XI event number up to XI_LASTEVENT.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int e : events) XISetMask(bits, e);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, root, &mask, 1);
    return opcode;
}

}  // namespace velmora

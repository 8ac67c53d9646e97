#include "x11/displaywatch.h"

#include <X11/Xlib.h>

namespace velmora {

int DisplayWatch::Fd() const {
    return connection_.IsOpen() ? ConnectionNumber(connection_.Get()) : -1;
}

bool DisplayWatch::Check() {
    if (!connection_.IsOpen() || connection_.Lost()) return !connection_.Lost();
    Display* display = connection_.Get();
    // XPending reads what the socket holds; a closed socket is the loss.
    while (!connection_.Lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
    if (!connection_.Lost()) {
        // A round trip: a socket that shows readable without data (an end
        // of file already read) must still end in the loss.
        XSync(display, False);
    }
    return !connection_.Lost();
}

}  // namespace velmora

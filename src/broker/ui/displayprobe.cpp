/*
 * Checks for a reachable X display with a short-lived XCB connection, and writes the reason to why
 * when a pointer is given.
 */
#include "broker/ui/displayprobe.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace velmora {

bool DisplayReachable(std::string* why) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
        if (why != nullptr) *why = "DISPLAY is not set";
        return false;
    }
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display, &screen);
    // xcb_connect returns a connection object even when it fails, so the error is read from that
    // object and the object is disconnected in both cases.
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error != 0) {
        if (why != nullptr)
            *why = std::string("the X server of DISPLAY=") + display + " cannot be reached";
        return false;
    }
    return true;
}

}  // namespace velmora

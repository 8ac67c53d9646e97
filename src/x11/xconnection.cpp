#include "x11/xconnection.h"

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

namespace velmora {
namespace {

// Xlib's default prints a line and exits; the connection's exit handler
// decides instead (see OnLost). Every display of the process shares this
// handler; one that has no exit handler of ours still exits as before.
int SilentIoError(Display* /*display*/) {
    return 0;
}

std::string WhyRefused(int code) {
    switch (code) {
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "it is not a display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "it has no such screen";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "the connection failed";
        default:
            return "no X server answers there, or it refuses this user (see DISPLAY and "
                   "XAUTHORITY)";
    }
}

}  // namespace

std::string DisplayNameForUser(const std::string& name) {
    if (!name.empty()) return name;
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0' ? display : "(DISPLAY is not set)";
}

void XConnection::InstallQuietIoErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetIOErrorHandler(&SilentIoError); });
}

bool XConnection::Open(const std::string& name, std::string* error) {
    Close();
    InstallQuietIoErrorHandler();
    name_ = DisplayNameForUser(name);
    const char* wanted = name.empty() ? nullptr : name.c_str();
    if (wanted == nullptr && std::getenv("DISPLAY") == nullptr) {
        *error = "cannot open the X display: DISPLAY is not set";
        return false;
    }
    // XCB says nothing on stderr when a display refuses us; Xlib would.
    xcb_connection_t* probe = xcb_connect(wanted, nullptr);
    const int refused = xcb_connection_has_error(probe);
    xcb_disconnect(probe);
    if (refused != 0) {
        *error = "cannot open the X display " + name_ + ": " + WhyRefused(refused);
        return false;
    }
    display_ = XOpenDisplay(wanted);
    if (display_ == nullptr) {
        *error = "cannot open the X display " + name_;
        return false;
    }
    lost_.store(false);
    XSetIOErrorExitHandler(display_, &XConnection::OnLost, this);
    return true;
}

void XConnection::OnLost(Display* display, void* self) {
    static_cast<XConnection*>(self)->lost_.store(true);
    // Xlib holds the display's user lock for the thread that met the error
    // (it expected to exit); without giving it back, any other thread that
    // touches the display, even to close it, would wait for ever.
    XUnlockDisplay(display);
}

void XConnection::Close() {
    if (display_ == nullptr) return;
    XCloseDisplay(display_);
    display_ = nullptr;
}

}  // namespace velmora

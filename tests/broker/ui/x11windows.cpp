/*
 * Counts the windows on an X display whose _NET_WM_PID property equals a given process id, and how
 * many of those are viewable and sit inside a window of class "trayer". FindWindows opens the
 * display and walks the whole window tree depth-first from the default root, reading each window's
 * pid property. For each match it checks the map state, then climbs through the parents with
 * XQueryTree looking for the tray host's class hint. If the display cannot be opened, both counts
 * stay zero.
 */
#include "broker/ui/x11windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <functional>

namespace velmora::test {

WindowsOf FindWindows(const std::string& displayName, pid_t pid) {
    WindowsOf found;
    Display* display = XOpenDisplay(displayName.c_str());
    // An unreachable display gives {0, 0}, the same result as a process with no windows.
    if (display == nullptr) return found;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    // Checks w itself first, then each ancestor, for a "trayer" res_class. It stops with false
    // when the parent is none or the root, or when XQueryTree fails.
    const auto inTrayHost = [display](Window w) {
        for (;;) {
            XClassHint hint{};
            bool trayer = false;
            if (XGetClassHint(display, w, &hint) != 0) {
                trayer = hint.res_class != nullptr && std::strcmp(hint.res_class, "trayer") == 0;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            if (trayer) return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, w, &root, &parent, &children, &count) == 0) return false;
            // Only the parent is needed, so the children list is freed at once.
            if (children != nullptr) XFree(children);
            if (parent == 0 || parent == root) return false;
            w = parent;
        }
    };
    std::function<void(Window)> walk = [&](Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Asks for at most one CARDINAL item. Xlib returns format-32 data as an array of long,
        // which is why the value is read as unsigned long.
        if (XGetWindowProperty(display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr) {
            // Only a property with exactly one item can match.
            if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                ++found.all;
                XWindowAttributes attributes{};
                // IsViewable needs the window and all its ancestors to be mapped, so hidden
                // windows count in all but never in inTray.
                if (XGetWindowAttributes(display, w, &attributes) != 0 &&
                    attributes.map_state == IsViewable && inTrayHost(w))
                    ++found.inTray;
            }
            XFree(data);
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &count) == 0) return;
        // The walk goes into the children whether or not this window matched, so nested windows of
        // the process are counted too.
        for (unsigned int i = 0; i < count; ++i) walk(children[i]);
        if (children != nullptr) XFree(children);
    };
    walk(DefaultRootWindow(display));
    XCloseDisplay(display);
    return found;
}

}  // namespace velmora::test

// What a process shows on an X server, read with Xlib for the end-to-end
// tests of the broker programs (kept apart: Xlib's macros clash with Qt's and
// GoogleTest's names).
#pragma once

#include <sys/types.h>

#include <string>

namespace velmora::test {

// The X windows of a process (by _NET_WM_PID) on the private server: how
// many it has, and how many of them are shown inside the tray host's window.
struct WindowsOf {
    int all = 0;
    int inTray = 0;
};

WindowsOf FindWindows(const std::string& displayName, pid_t pid);

}  // namespace velmora::test

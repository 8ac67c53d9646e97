// VelmoraServer without --headless: the tray program.
//
// A second server of the same user leaves the first alone and exits at once
// with 0, before any display is opened. SIGINT and SIGTERM run the orderly
// shut-down (exit 0). When the X display goes away, Qt's xcb platform ends
// the process itself (it calls exit(1) from its event processing once the
// connection has broken); an exit handler then runs the server's shut-down
// order (capture thread, engine and sessions, hooks) before the process
// ends with 1, and stderr gets one line saying why.
#pragma once

#include "server/app/serveroptions.h"

namespace velmora::serverui {

int RunWindowProgram(const ServerOptions& options, int argc, char** argv);

}  // namespace velmora::serverui

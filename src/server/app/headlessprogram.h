// VelmoraServer's entry, shared by the build with windows and the one
// without: the command line, then the headless loop or the window program.
//
// Headless (--headless): trace lines, the sharing status and user events go
// to stdout, errors to stderr. SIGINT or SIGTERM runs the orderly shut-down
// (the handler only writes a byte to a pipe; the loop does the work); so
// does the X display going away (a log-out), which ends the program with exit
// code 1 and one line on stderr.
#pragma once

#include <string>

#include "server/app/serveroptions.h"

namespace velmora {

// The window program: runs until the server ends and answers the exit code.
using WindowProgramEntry = int (*)(const ServerOptions& options, int argc, char** argv);

// Parses the command line and runs the server: headless, or through
// `window` (null in a build without windows, where only --headless runs).
int ServerMain(int argc, char** argv, WindowProgramEntry window);

// The headless server until a signal, a failed screen source or the loss of
// its display: 0 after a signal, 1 when it could not start, its screen source
// failed or its display went away.
int RunHeadless(const ServerOptions& options);

// The line (after "VelmoraServer: ") both modes write when the X display
// went away.
std::string DisplayGoneLine(const std::string& display);

}  // namespace velmora

// VelmoraServer's entry, shared by the build with windows and the one
// without: the command line, then the headless loop or the window program.
//
// Headless (--headless): trace lines, the sharing status and user events go
// to stdout, errors to stderr. SIGINT or SIGTERM runs the orderly shut-down
// (the handler only writes a byte to a pipe; the loop does the work).
#pragma once

#include "server/app/serveroptions.h"

namespace velmora {

// The window program: runs until the server ends and answers the exit code.
using WindowProgramEntry = int (*)(const ServerOptions& options, int argc, char** argv);

// Parses the command line and runs the server: headless, or through
// `window` (null in a build without windows, where only --headless runs).
int ServerMain(int argc, char** argv, WindowProgramEntry window);

// The headless server until a signal or a failed screen source: 0 after a
// signal, 1 when it could not start or its screen source failed.
int RunHeadless(const ServerOptions& options);

}  // namespace velmora

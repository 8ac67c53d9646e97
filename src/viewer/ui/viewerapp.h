// The window program of VelmoraViewer: the application, its main window, and
// the end on SIGINT or SIGTERM (which closes the main window as its close
// box does, so the broker is stopped and nothing is left behind).
#pragma once

namespace velmora {

// Runs the windows until the main window has closed; the exit code.
int RunWindows(int& argc, char** argv);

}  // namespace velmora

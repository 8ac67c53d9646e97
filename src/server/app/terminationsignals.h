// SIGINT and SIGTERM as a readable pipe, for both ways of running the
// server: the handler only writes a byte, and the program's own loop (poll
// in the headless mode, a socket notifier in the window) sees the pipe
// become readable and runs the orderly shut-down there.
#pragma once

namespace velmora {

class TerminationSignals {
  public:
    // Installs the handlers for the whole process (once); false when it
    // could not.
    static bool Install();
    // The pipe's read end (-1 before Install).
    static int ReadFd();
    // Empties the pipe: true when a signal had come.
    static bool Take();
};

}  // namespace velmora

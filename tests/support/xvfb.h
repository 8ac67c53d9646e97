// A private X server for tests and benchmarks: Xvfb on a display number it
// picks itself (-displayfd, so parallel test programs never collide), with
// the openbox window manager when asked, both ended when the object goes
// away. Both are started with a parent-death signal, so a test program that
// crashes leaves neither behind (the signal follows the thread that called
// Start: call it from the main thread).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

class PrivateXServer {
  public:
    PrivateXServer() = default;
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Starts Xvfb with one width x height x 24 screen and waits until it
    // accepts connections; then, with a window manager, openbox, and waits
    // until it manages the screen. False with a sentence in `error`.
    bool Start(int width, int height, bool windowManager, std::string* error);
    // Starts a tray host (trayer) on this server and waits until it owns the
    // system-tray selection, so tray icons made after it embed. False with a
    // sentence in `error`. Stop ends it with the rest.
    bool StartTrayHost(std::string* error);
    // Ends the tray host alone (a test of a display without a tray).
    void StopTrayHost();
    // Ends the tray host, the window manager and the server and reaps them.
    void Stop();
    // Kills the X server at once (SIGKILL), as a crash or the end of a
    // session would end it, and reaps it; its clients find the display gone.
    void Kill();

    // ":N", valid after Start.
    const std::string& Display() const { return display_; }
    // The X server's process (0 before Start), for benchmarks that count its CPU.
    pid_t ServerPid() const { return server_; }

    // Runs a program (searched on PATH) with DISPLAY set to this server and
    // waits at most limitMs for it: its exit status, or -1 when it could not
    // run or had to be killed. Its output goes to /dev/null.
    int Run(const std::vector<std::string>& argv, uint32_t limitMs = 10000) const;

  private:
    // fork + exec with DISPLAY set and the standard streams on /dev/null.
    pid_t Launch(const std::vector<std::string>& argv) const;
    bool WaitForFile(const char* path, uint32_t limitMs);

    std::string display_;
    pid_t server_ = 0;
    pid_t manager_ = 0;
    pid_t tray_ = 0;
};

}  // namespace velmora

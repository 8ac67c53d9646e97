// The server program without its window: the start-up and shut-down of
// everything the server runs, in a fixed order, and the session factory.
// Both ways of running the server drive this one object: the headless loop
// (headlessprogram.h) and the tray program's window (server/ui).
//
// Start, one stage after the other:
//   ClaimInstance      one server per user (the window claims it first,
//                      before it opens a display, and exits silently when
//                      another server runs)
//   LoadConfiguration  "ZTVLSRV.INI" from the current directory; a missing
//                      file gives the defaults, an unusable port fails
//                      (the allow list of [USER] ALLOW for the engine,
//                      the password of [USER] PASSWORD for the sessions)
//   PrepareDesktop     the shared X display opened and watched (one that
//                      refuses us fails the start), input injection, the
//                      screen-saver guard and its window events
//   CreateCapture      the capture thread's object and the sessions' services
//   OpenEngine         the engine on port P and P + 1 (a port that cannot be
//                      bound fails the start with a clear message), the
//                      session factory installed
//   InstallHooks       the window-event hooks
//   StartCapture       the capture thread, which starts the screen source
//   StartEngine        last, so a viewer logging on finds the capture thread
//                      on its way
// A failed stage stops what the earlier ones started. The capture thread's
// start-up status (Status()) then tells the driver whether the screen
// source came up (1), failed (negative: shut down) or is still starting (0).
//
// Shut-down, in the reverse order: a colour-depth change still running is
// finished, the capture thread is stopped, the engine shut down (which ends
// every session), the hooks removed, the desktop's services and the display
// watch let go. The capture object itself lives until
// the engine is gone, since ending sessions still call into it.
//
// Threads: Start, Status, ChangeColourDepth and Shutdown run on the
// driver's thread (the main thread); the reports are called from the
// sessions' and the capture thread's threads. The colour-depth change runs
// on a thread of its own (it waits for the capture thread and the screen
// source), so the window never waits for it.
//
// The X display being shared (x11 source) is opened first, so that one that
// refuses us fails the start with one sentence, and is then watched through
// that connection: the driver polls DisplayFd() with its other descriptors
// (the headless loop; the window's socket notifier) and, when DisplayGone()
// answers true (the display went away: a log-out), says so and shuts down as
// for a stop. Nothing in the program exits or hangs when the display goes, at
// any moment, shut-down included.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/app/instancelock.h"
#include "server/app/serveroptions.h"
#include "server/engine/allowlist.h"
#include "server/screen/viewersession.h"
#include "x11/displaywatch.h"

namespace velmora {

class IniFile;
class LiveConfig;
class LogonGate;
class TScreentCapture;
class UserList;
class XScreenSaverGuard;
class XTestInjector;
class ZTSERVER;
class ZTSERVERCLIENT_THREAD;
class ZthookEvents;

// Where the program's texts go. Each may be called from any thread and must
// not block.
struct ServerReport {
    std::function<void(const std::string& text)> trace;
    std::function<void(const std::string& text)> status;  // the sharing status
    std::function<void(const std::string& text, const std::string& caption)> error;
    // A setting the program replaced or could not read (also traced).
    std::function<void(const std::string& text)> warning;
    // A viewer logged on (with the logon time as "yy-mm-dd hh:nn:ss"), or
    // its session ended.
    std::function<void(const std::string& name, const std::string& time)> userConnected;
    std::function<void(const std::string& name)> userDisconnected;
};

class ServerProgram {
  public:
    static constexpr int kStarted = 1;
    static constexpr int kAlreadyRunning = -1;
    static constexpr int kNoRuntimeDir = -2;
    static constexpr int kPortUnavailable = -3;  // P or P + 1 cannot be bound
    static constexpr int kEngineFailed = -4;
    static constexpr int kCaptureFailed = -5;
    static constexpr int kBadPort = -6;    // the file's port is not one the server can take
    static constexpr int kNoDisplay = -7;  // the X display to share refused us

    // The engine's size (100 managers of 4 connections) and socket buffers.
    static constexpr int32_t kManagers = 100;
    static constexpr int32_t kHostsPerManager = 4;
    static constexpr uint32_t kSocketBuffer = 300000;
    // The wait after the engine's shut-down, before the session list goes.
    static constexpr uint32_t kFinalWaitMs = 1000;

    ServerProgram(ServerOptions options, ServerReport report);
    ~ServerProgram();
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    // kStarted, or a negative code with a sentence in `error` (everything
    // started so far is stopped again).
    [[nodiscard]] int Start(std::string* error);
    // The first stage alone: kStarted, kAlreadyRunning or kNoRuntimeDir.
    // Start claims the instance itself when it was not claimed before.
    [[nodiscard]] int ClaimInstance(std::string* error);
    // The capture thread's start-up status: 0 starting, 1 running, negative
    // when the screen source could not be started (TScreentCapture's codes;
    // kDisplayLost when its display went away).
    int Status() const;
    // Viewers get `depth` (24, 16 or 8) from now on: the capture thread's
    // colour-depth change, on a thread of its own; a later change waits for
    // an earlier one. Without a running capture thread only the live record
    // says the depth, which the capture thread reads when it starts.
    void ChangeColourDepth(int depth);
    void Shutdown();

    // The watched display's connection: readable when the display sends
    // something or has gone; -1 when no display is watched.
    int DisplayFd() const;
    // Looks at the watched connection (without blocking): true once the
    // display has gone. Call from the driver's thread.
    bool DisplayGone();
    // The watched display's name (":0"), for messages.
    std::string DisplayName() const;

    // The port the engine was opened on (the file's, as read).
    uint16_t Port() const { return port_; }
    // The file's [SOCKET] PORT as written there, for messages about it.
    const std::string& PortText() const { return portText_; }
    UserList* Users() { return users_.get(); }
    LiveConfig* Config() { return config_.get(); }
    IniFile* Ini() { return ini_.get(); }
    TScreentCapture* Capture() { return capture_.get(); }

  private:
    int LoadConfiguration(std::string* error);
    int PrepareDesktop(std::string* error);
    void CreateCapture();
    int OpenEngine(std::string* error);
    void InstallHooks();
    int StartCapture(std::string* error);
    int StartEngine(std::string* error);

    void FinishColourDepthChanges();
    void StopCapture();
    void StopEngine();
    void RemoveHooks();
    void ReleaseDesktop();

    std::unique_ptr<ZTSERVERCLIENT_THREAD> CreateSession(int32_t connectionType);
    void DepthLoop();
    void Trace(const std::string& text);

    ServerOptions options_;
    ServerReport report_;
    InstanceLock lock_;
    bool claimed_ = false;
    bool x11_ = false;
    uint16_t port_ = 0;
    std::string portText_;
    bool hooked_ = false;
    bool started_ = false;

    DisplayWatch display_;
    std::unique_ptr<IniFile> ini_;
    std::unique_ptr<LiveConfig> config_;
    std::unique_ptr<UserList> users_;
    AllowList allowed_;  // read by LoadConfiguration, handed to the engine by OpenEngine
    std::unique_ptr<LogonGate> gate_;  // the sessions' password check
    std::unique_ptr<XTestInjector> injector_;
    std::unique_ptr<XScreenSaverGuard> saver_;
    std::unique_ptr<ZthookEvents> windowEvents_;
    std::unique_ptr<TScreentCapture> capture_;
    std::unique_ptr<ZTSERVER> engine_;
    SessionServices services_;

    // The colour-depth thread. depthLock_ guards pendingDepth_ and
    // depthStop_; a leaf lock (the change itself runs without it).
    std::mutex depthLock_;
    std::condition_variable depthWake_;
    int pendingDepth_ = 0;  // 0: none waiting
    bool depthStop_ = false;
    std::thread depthThread_;
};

}  // namespace velmora

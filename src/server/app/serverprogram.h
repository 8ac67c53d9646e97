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
//   PrepareDesktop     input injection, the screen-saver guard and the
//                      window events of the shared X desktop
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
// every session), the hooks removed. The capture object itself lives until
// the engine is gone, since ending sessions still call into it.
//
// Threads: Start, Status, ChangeColourDepth and Shutdown run on the
// driver's thread (the main thread); the reports are called from the
// sessions' and the capture thread's threads. The colour-depth change runs
// on a thread of its own (it waits for the capture thread and the screen
// source), so the window never waits for it.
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
#include "server/screen/viewersession.h"

namespace velmora {

class IniFile;
class LiveConfig;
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
    static constexpr int kBadPort = -6;  // the file's port is not one the server can take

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
    // when the screen source could not be started.
    int Status() const;
    // Viewers get `depth` (24, 16 or 8) from now on: the capture thread's
    // colour-depth change, on a thread of its own; a later change waits for
    // an earlier one. Without a running capture thread only the live record
    // says the depth, which the capture thread reads when it starts.
    void ChangeColourDepth(int depth);
    void Shutdown();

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
    void PrepareDesktop();
    void CreateCapture();
    int OpenEngine(std::string* error);
    void InstallHooks();
    int StartCapture(std::string* error);
    int StartEngine(std::string* error);

    void FinishColourDepthChanges();
    void StopCapture();
    void StopEngine();
    void RemoveHooks();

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

    std::unique_ptr<IniFile> ini_;
    std::unique_ptr<LiveConfig> config_;
    std::unique_ptr<UserList> users_;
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

// The whole system on one machine, for end-to-end tests and benchmarks:
// VelmoraServer --headless sharing a private X server (or a synthetic
// scene), views connecting to it through the broker exactly as the viewer
// does, and the screen's own picture to compare with theirs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "png/pngcodec.h"
#include "support/childprogram.h"
#include "support/tempfolder.h"
#include "support/waituntil.h"
#include "viewer/snapcompare.h"
#include "viewer/tvelmoraview.h"

namespace velmora::e2e {

// Settings of 0 are left out of the settings file (the server's defaults:
// colour 16, two users, control granted on request).
struct ServerSettings {
    int colour = 24;                       // [COLOR CONVERT] COLOR
    int maxUsers = 2;                      // [USER] CONNECTIONS
    int controlType = 1;                   // [CONTROL] CONTROL TYPE: 1 grant on request, 3 never
    std::vector<std::string> userKeys;     // more "KEY=value" lines of [USER] (ALLOW, PASSWORD)
    std::string display;                   // the X display to share; empty with a synthetic source
    std::vector<std::string> arguments;    // more of VelmoraServer's options
    std::vector<std::string> environment;  // NAME=value for the server
    bool awaitStatus = true;               // Start waits until the server reports its status
    std::string ini;                       // more lines of ZTVLSRV.INI, as written
    std::string program;                   // empty: VelmoraServer of this build
};

// VelmoraServer --headless in a private directory of its own (its settings
// file and runtime directory), on a free port pair.
class ServerRun {
  public:
    ~ServerRun() { Stop(); }
    // Starts the server and waits until it reports its sharing status.
    bool Start(const ServerSettings& settings, std::string* error);
    uint16_t Port() const { return port_; }
    pid_t Pid() const { return program_.Pid(); }
    std::string Output() const { return ReadText(dir_ + "/server.log"); }
    bool OutputHas(const std::string& text) const {
        return Output().find(text) != std::string::npos;
    }
    // How many times the text is in the output.
    int OutputCount(const std::string& text) const;
    const std::string& Directory() const { return dir_; }
    // SIGTERM and wait (the designed shut-down); the exit status.
    int Stop();
    // The running program, for tests that end it their own way.
    ChildProgram& Program() { return program_; }

  private:
    ChildProgram program_;
    std::string dir_;
    uint16_t port_ = 0;
};

// One view in this process, connected through the broker `brokerName` (the
// library starts ZTBROKER.DLL next to the test program when needed). It
// records what the windows would be told.
class ViewRun final : public ViewObserver {
  public:
    ~ViewRun() override { Stop(); }
    // Connects and logs on; false with a sentence when the result is not
    // vrConnected within limitMs.
    bool Connect(const std::string& address, uint16_t port, const std::string& brokerName,
                 std::string* error, uint32_t limitMs = 40000);
    void Stop();
    TVelmoraView& View() { return *view_; }

    // Control right as the window does it: ask, and take the answer.
    bool RequestControl(uint32_t limitMs = 10000);

    // ViewObserver.
    void OnPictureChanged(const ViewRect* rects, int count) override;
    void OnScreenChanged(int width, int height) override;
    void OnControlAnswer(int flag, int code) override;
    void OnMemberListChanged() override { memberLists.fetch_add(1); }
    void OnConnectionLost() override { lost.store(true); }

    std::atomic<uint32_t> lastChange{0};  // tick of the last picture change
    std::atomic<int> answers{0};
    std::atomic<int> lastFlag{-1};
    std::atomic<int> lastCode{0};
    std::atomic<int> memberLists{0};
    std::atomic<bool> lost{false};

  private:
    std::unique_ptr<TVelmoraView> view_;
};

// Runs a program to its end on `display` and returns its output ("" when it
// could not run or did not end within limitMs).
std::string RunForOutput(const std::vector<std::string>& argv, const std::string& display,
                         uint32_t limitMs = 15000);

struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;  // of the client window, on the screen
};
// Where the window of that name is (xwininfo); false when there is none.
bool FindWindow(const std::string& name, const std::string& display, WindowPlace* place);

// The X screen's own picture, through ZTVL --snapshot.
bool ScreenPicture(const std::string& display, PngPicture* out, std::string* error);

// Waits until the view's picture equals the screen's within `tolerance`,
// comparing every pollMs; returns the last comparison.
SnapDifference AwaitSameAsScreen(const TVelmoraView& view, const std::string& display,
                                 int tolerance, uint32_t limitMs);

// The second local address netns_run.sh gives a test program's network
// namespace: a viewer calling it reaches the server from that address, as
// another machine would.
inline constexpr char kSecondLocalAddress[] = "10.77.0.2";
// True when the dotted IPv4 address is one of this machine's (namespace's).
bool IsLocalAddress(const char* text);

// One logon as a broker makes it, from 127.0.0.<host> to the server's port
// on 127.0.0.1: the connect, a 200-byte LOGON_REQUEST carrying the password,
// the answer, the goodbye. Each step waits at most waitMs.
enum class LogonOutcome { kAccepted, kWrongPassword, kConnectRefused, kNoAnswer };
LogonOutcome TryLogon(uint16_t port, uint8_t host, const std::string& password, uint32_t waitMs);

// A broker name of this process (so parallel runs never share a broker).
std::string PrivateBrokerName(const char* prefix);
// Asks that broker to exit, then removes the named mutexes of its name,
// which outlive every user by design, so that runs do not pile them up.
void StopPrivateBroker(const std::string& brokerName);

}  // namespace velmora::e2e

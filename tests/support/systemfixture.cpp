/*
 * Helpers for end-to-end tests that run the real programs. TryLogon drives one logon through a
 * BrokerPeer acting as a viewer. ServerRun writes an INI into a private directory and starts the
 * server there. ViewRun runs a TVelmoraView against a server and records its callbacks. The
 * snapshot helpers compare the view's picture with the X display. Each child program gets a
 * temporary directory that is removed after it, and every wait is bounded through WaitUntil.
 */
#include "support/systemfixture.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "clientif/ztclientif.h"
#include "platform/tick.h"
#include "protocol/appmessages.h"
#include "support/brokerpeer.h"
#include "support/named_mutexes.h"
#include "support/udpports.h"
#include "transport/controlmessages.h"
#include "viewer/brokerlink.h"
#include "viewer/viewcodes.h"

namespace velmora::e2e {

namespace {

// ccConnect, then its acknowledgement (true) or the server's refusal.
bool ConnectOrRefusal(BrokerPeer& peer, uint32_t waitMs, LogonOutcome* refused) {
    if (peer.Connect(ctViewerSession, 0) < 0) return false;
    const uint32_t begin = Tick();
    // Polls in 1 ms control waits. A drained transport counts as the acknowledged connect, and a
    // ccRefused control sets the outcome. Timing out leaves *refused untouched and returns false.
    while (TickSince(begin) < waitMs) {
        if (peer.Transport().Drained()) return true;
        if (peer.WaitControl(ccRefused, nullptr, 1)) {
            *refused = LogonOutcome::kConnectRefused;
            return false;
        }
    }
    return false;
}

}  // namespace

// host picks the loopback address the peer binds, 127.0.0.host in network order; for example, host
// 5 gives 0x7F000005, so tests can log on from different addresses. Every failure before a logon
// answer gives kNoAnswer.
LogonOutcome TryLogon(uint16_t port, uint8_t host, const std::string& password, uint32_t waitMs) {
    PeerConfig config;
    config.addressRaw = htonl(0x7F000000u | host);
    BrokerPeer peer(0, config);
    if (!peer.Open()) return LogonOutcome::kNoAnswer;
    // The server's acknowledgement port is the data port + 1; both are converted to network order.
    peer.SetServer(LoopbackAddressRaw(), htons(port), htons(static_cast<uint16_t>(port + 1)));
    LogonOutcome outcome = LogonOutcome::kNoAnswer;
    if (peer.Start() && ConnectOrRefusal(peer, waitMs, &outcome)) {
        const LOGON_REQUEST request = MakeLogonRequest(password);
        std::vector<uint8_t> answer;
        LOGON_ANSWER parsed{};
        if (peer.Send(&request, sizeof request, 0) >= 0 && peer.Receive(answer, waitMs) &&
            ReadRecord(answer.data(), answer.size(), &parsed) == amOk) {
            // accepted == 1 wins. Otherwise only laWrongPassword is told apart, and any other code
            // counts as no answer.
            outcome = parsed.accepted == 1             ? LogonOutcome::kAccepted
                      : parsed.code == laWrongPassword ? LogonOutcome::kWrongPassword
                                                       : LogonOutcome::kNoAnswer;
        }
        // A disconnect ends every session that got past the connect; its result is not checked.
        const CONTROL_DISCONNECT bye = MakeDisconnect(0);
        (void)peer.SendControl(&bye, sizeof bye, 200);
    }
    peer.Stop();
    return outcome;
}

// The INI goes into the directory that ZTVL_ROOT names for the child. Zero or empty settings leave
// their lines out, and settings.ini is appended unchanged at the end.
bool ServerRun::Start(const ServerSettings& settings, std::string* error) {
    dir_ = MakeTempDir("velmora-e2e-server.");
    port_ = FreeUdpPortPair();
    // A failed temporary directory and a port of 0 are both reported as one error.
    if (dir_.empty() || port_ == 0) {
        *error = "no private directory or free port";
        return false;
    }
    {
        // The inner block closes the stream, so the file is complete before the server starts.
        std::ofstream ini(dir_ + "/ZTVLSRV.INI");
        ini << "[SOCKET]\nPORT=" << port_ << "\n";
        if (settings.colour != 0) ini << "[COLOR CONVERT]\nCOLOR=" << settings.colour << "\n";
        // The [USER] header serves both the connection limit and the user key lines, so it is
        // written once when either is present.
        if (settings.maxUsers != 0 || !settings.userKeys.empty()) ini << "[USER]\n";
        if (settings.maxUsers != 0) ini << "CONNECTIONS=" << settings.maxUsers << "\n";
        for (const std::string& line : settings.userKeys) ini << line << "\n";
        if (settings.controlType != 0) {
            ini << "[CONTROL]\nCONTROL TYPE=" << settings.controlType << "\n";
        }
        ini << settings.ini;
    }
    std::vector<std::string> argv = {
        settings.program.empty() ? BuildProgram("VelmoraServer") : settings.program, "--headless"};
    if (!settings.display.empty()) {
        argv.insert(argv.end(), {"--source", "x11", "--display", settings.display});
    }
    argv.insert(argv.end(), settings.arguments.begin(), settings.arguments.end());
    std::vector<std::string> environment = {"ZTVL_ROOT=" + dir_};
    if (!settings.display.empty()) environment.push_back("DISPLAY=" + settings.display);
    environment.insert(environment.end(), settings.environment.begin(), settings.environment.end());
    if (!program_.Start(argv, environment, dir_, dir_ + "/server.log", error)) return false;
    // Without awaitStatus, Start returns as soon as the process has started.
    if (!settings.awaitStatus) return true;
    // Waits up to 30 s for "status: " in the output. If the process exits first, the start fails
    // and the error carries its output.
    if (!WaitUntil([&] { return OutputHas("status: ") || !program_.Running(); }, 30000) ||
        !program_.Running()) {
        *error = "the server did not start: " + Output();
        return false;
    }
    return true;
}

int ServerRun::OutputCount(const std::string& text) const {
    const std::string out = Output();
    int n = 0;
    // Counts non-overlapping matches: "aa" in "aaaa" counts 2.
    for (size_t at = 0; (at = out.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
}

int ServerRun::Stop() {
    const int status = program_.Stop(15000);
    // The directory is removed after the stop, and its server.log with it.
    RemoveTree(dir_);
    dir_.clear();
    return status;
}

// Builds the view with this object as its event sink, starts its thread and waits up to limitMs
// for the result to leave vrConnecting. The view stays in view_ even on failure, so Stop can end
// it.
bool ViewRun::Connect(const std::string& address, uint16_t port, const std::string& brokerName,
                      std::string* error, uint32_t limitMs) {
    ViewParams params;
    params.target.brokerName = brokerName;
    params.target.serverAddress = address;
    params.target.serverPort = port;
    params.target.showBroker = 0;
    params.endDelayMs = 100;
    view_ = std::make_unique<TVelmoraView>(params, MakeBrokerLink(), this);
    if (!view_->Start()) {
        *error = "the view thread did not start";
        return false;
    }
    WaitUntil([&] { return view_->Result() != vrConnecting; }, limitMs);
    // The WaitUntil result is not used; only the final view result decides, and anything but
    // vrConnected fails with its number and failure text.
    if (view_->Result() != vrConnected) {
        *error = "no logon: result " + std::to_string(view_->Result()) + " (" +
                 view_->FailureText() + ")";
        return false;
    }
    return true;
}

void ViewRun::Stop() {
    if (view_ != nullptr) view_->Stop();
}

bool ViewRun::RequestControl(uint32_t limitMs) {
    // Counting answers before the request makes only a later answer satisfy the wait. Any return
    // other than 33 fails at once.
    const int before = answers.load();
    if (view_->SendControlRequest(1) != 33) return false;
    return WaitUntil([&] { return answers.load() != before && view_->HoldsControl(); }, limitMs);
}

void ViewRun::OnPictureChanged(const ViewRect*, int) {
    // Both change callbacks stamp lastChange with the current tick, so a test can tell how long
    // the view has been unchanged.
    lastChange.store(Tick());
}

void ViewRun::OnScreenChanged(int, int) {
    lastChange.store(Tick());
}

void ViewRun::OnControlAnswer(int flag, int code) {
    view_->SetHoldsControl(flag == 1);  // as the window does
    lastFlag.store(flag);
    lastCode.store(code);
    // answers is incremented last, so a waiter that sees it change also sees the new flag and
    // code.
    answers.fetch_add(1);
}

// Runs a program with only DISPLAY in its environment. Its output is returned only if it exits
// within limitMs, checked every 5 ms; otherwise the result is empty. Kill is called either way
// before the directory is removed.
std::string RunForOutput(const std::vector<std::string>& argv, const std::string& display,
                         uint32_t limitMs) {
    const std::string dir = MakeTempDir("velmora-e2e-run.");
    ChildProgram program;
    std::string error, output;
    if (program.Start(argv, {"DISPLAY=" + display}, dir, dir + "/out", &error) &&
        WaitUntil([&] { return !program.Running(); }, limitMs, 5)) {
        output = ReadText(dir + "/out");
    }
    program.Kill();
    RemoveTree(dir);
    return output;
}

bool FindWindow(const std::string& name, const std::string& display, WindowPlace* place) {
    // xwininfo gives the client window's true place on the screen (xdotool's
    // geometry counts a window manager's frame offset twice).
    const std::string info = RunForOutput({"xwininfo", "-name", name}, display);
    // Reads the integer after a label; atoi skips the blank and stops at the first non-digit, so
    // "Width: 640" gives 640.
    auto field = [&](const std::string& label, int* out) {
        const size_t at = info.find(label);
        if (at == std::string::npos) return false;
        *out = std::atoi(info.c_str() + at + label.size());
        return true;
    };
    // All four fields must be found and the size must be positive. On failure, place may be partly
    // written.
    return field("Absolute upper-left X:", &place->x) &&
           field("Absolute upper-left Y:", &place->y) && field("Width:", &place->width) &&
           field("Height:", &place->height) && place->width > 0 && place->height > 0;
}

// Runs ZTVL in snapshot mode against the display for up to 20 s, then decodes the PNG. A failure
// without a message takes the program's log as its error.
bool ScreenPicture(const std::string& display, PngPicture* out, std::string* error) {
    const std::string dir = MakeTempDir("velmora-e2e-snap.");
    const std::string file = dir + "/screen.png";
    ChildProgram ztvl;
    bool ok = ztvl.Start({BuildProgram("ZTVL"), "--display", display, "--snapshot", file}, {}, dir,
                         dir + "/ztvl.log", error) &&
              WaitUntil([&] { return !ztvl.Running(); }, 20000, 5);
    if (ok && ReadPngFile(file, out, error) != pngOk) ok = false;
    if (!ok && error->empty()) *error = ReadText(dir + "/ztvl.log");
    RemoveTree(dir);
    return ok;
}

// Takes a screen snapshot and a copy of the view's picture every 200 ms until they match within
// tolerance or limitMs passes. It returns the last comparison made, or a default SnapDifference
// when none could be made.
SnapDifference AwaitSameAsScreen(const TVelmoraView& view, const std::string& display,
                                 int tolerance, uint32_t limitMs) {
    SnapDifference last;
    WaitUntil(
        [&] {
            PngPicture screen;
            ViewImage picture;
            std::string error;
            if (!ScreenPicture(display, &screen, &error) ||
                !view.Dispatcher().CopyPicture(&picture)) {
                return false;
            }
            last =
                SnapCompare::Compare(picture.Pixels(), picture.Width(), picture.Height(),
                                     screen.pixels.data(), screen.width, screen.height, tolerance);
            return last.Match();
        },
        limitMs, 200);
    return last;
}

// True only for dotted IPv4 text that some interface holds. Unparsable text or a failed interface
// query gives false.
bool IsLocalAddress(const char* text) {
    in_addr wanted{};
    if (inet_pton(AF_INET, text, &wanted) != 1) return false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // Entries without an address or not IPv4 never match, and a match does not stop the scan.
        found |= a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
                 reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == wanted.s_addr;
    }
    freeifaddrs(list);
    return found;
}

std::string PrivateBrokerName(const char* prefix) {
    // The process id in the name keeps concurrent test processes from sharing a broker.
    return std::string(prefix) + std::to_string(getpid());
}

void StopPrivateBroker(const std::string& brokerName) {
    // The broker is stopped first, and then its named mutexes are removed in case a process left
    // them behind.
    ZtifStopBroker(brokerName.c_str());
    test::RemoveNamedMutexes(brokerName);
}

}  // namespace velmora::e2e

/*
 * Runs the headless viewer on the main thread. Run opens a signalfd and an eventfd, loads the
 * password and the script, connects through a TVelmoraView, and then runs the script, the
 * standard-input commands or a plain wait. Finish writes the last snapshot and figures and stops
 * the view and the broker. Pump is the single wait: it polls the signalfd, the eventfd that the
 * view thread writes and, optionally, standard input, and it drives the periodic snapshot, the
 * figures and the duration limit. Observer callbacks run on the view thread and touch only
 * atomics, the view and Print. Deadlines are Tick values where 0 means none.
 */
#include "viewer/headlessviewer.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "clientif/ztclientif.h"
#include "platform/tick.h"
#include "png/pngcodec.h"
#include "viewer/brokerlink.h"
#include "viewer/passwordfile.h"
#include "viewer/viewcodes.h"

namespace velmora {
namespace {

// How long the broker gets to exit at the end before the program goes on.
constexpr uint32_t kBrokerStopLimitMs = 10000;
// Connect checks the view's result at this interval while the result is still vrConnecting.
constexpr uint32_t kConnectPollMs = 50;

// A deadline `ms` ahead, never 0 (0 means none).
uint32_t Ahead(uint32_t ms) {
    const uint32_t t = Tick() + ms;
    // Tick wraps at 2^32; a sum that lands on 0 is moved to 1 so it is not read as "no deadline".
    return t == 0 ? 1 : t;
}

// Milliseconds until `deadline` (0 when passed); UINT32_MAX for none.
uint32_t Until(uint32_t deadline) {
    if (deadline == 0) return UINT32_MAX;
    // The signed difference stays correct across the wrap. For example, with deadline 5 and Tick
    // 0xFFFFFFF0, 5 - 0xFFFFFFF0 is 21, so 21 ms are left. A passed deadline comes out negative
    // and gives 0.
    const int32_t left = static_cast<int32_t>(deadline - Tick());
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

}  // namespace

HeadlessViewer::HeadlessViewer(HeadlessOptions options) : options_(std::move(options)) {}

HeadlessViewer::~HeadlessViewer() {
    // The view goes first, while the descriptors its callbacks write to are still open.
    view_.reset();
    if (signalFd_ >= 0) close(signalFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void HeadlessViewer::Print(const std::string& line, bool error) {
    // The lock keeps lines from the main thread and the view thread from interleaving. Each line
    // is flushed so it appears at once even through a pipe.
    std::lock_guard<std::mutex> guard(outputLock_);
    std::FILE* out = error ? stderr : stdout;
    std::fprintf(out, "%s%s\n", error ? "VelmoraViewer: " : "", line.c_str());
    std::fflush(out);
}

bool HeadlessViewer::OpenSignals(std::string* error) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    // Blocked before any thread starts, so every thread inherits the mask and
    // only the signalfd sees them.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        *error = "cannot block signals";
        return false;
    }
    // Non-blocking, so Pump's read loop drains every queued signal and stops when none is left.
    signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // The eventfd is a counter: each write adds 1 and one read clears it, so several wakes
    // collapse into one.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd_ < 0 || wakeFd_ < 0) {
        *error = std::string("cannot wait for signals: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void HeadlessViewer::OnScreenChanged(int width, int height) {
    // Settle measures its quiet time from this tick.
    lastChange_.store(Tick());
    // Sizes reported during logon are not printed; Connect prints the screen once it is connected.
    if (view_ != nullptr && view_->Result() == vrConnected) {
        Print("screen " + std::to_string(width) + "x" + std::to_string(height));
    }
}

void HeadlessViewer::OnPictureChanged(const ViewRect*, int) {
    lastChange_.store(Tick());
}

void HeadlessViewer::OnControlAnswer(int flag, int code) {
    // As the window does: the answer decides whether this viewer holds the
    // right, whatever it asked.
    view_->SetHoldsControl(flag == 1);
    // The code is stored before the count rises, so ControlRequest, seeing a new count, reads this
    // answer's code.
    lastControlCode_.store(code);
    controlAnswers_.fetch_add(1);
    if (flag == 1) {
        Print("control granted");
    } else {
        Print("control not granted, code " + std::to_string(code) +
              (code == caTaken       ? " (제어권이 자동 이양 되었습니다.)"
               : code == caForbidden ? " (제어권을 얻을 수 없습니다.(제어금지))"
                                     : ""));
    }
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof(one));
}

void HeadlessViewer::OnMemberListChanged() {}

void HeadlessViewer::OnConnectionLost() {
    // The flag is set before the wake, so the woken Pump sees it and ends.
    lost_.store(true);
    Print(options_.address + "-통신 끊어짐: 연결이 끊어짐 (the connection to the server was lost)",
          true);
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof(one));
}

bool HeadlessViewer::Pump(uint32_t ms, bool readInput) {
    // This is the end of this call only, kept separate from the duration and the periodic timers.
    const uint32_t end = Ahead(ms);
    while (!ending_) {
        // Sleeps until the earliest of the call's end, the next snapshot and the next figures; an
        // unset timer gives UINT32_MAX.
        uint32_t wait = std::min({Until(end), Until(nextSnapshot_), Until(nextFigures_)});
        const uint32_t left =
            Until(options_.durationMs != 0 ? startTick_ + options_.durationMs : 0);
        // startTick_ stays 0 until logon ends, so time spent connecting is not counted. left is
        // measured before the poll, so a limit reached during the poll is caught on the next pass.
        if (options_.durationMs != 0 && startTick_ != 0) wait = std::min(wait, left);
        pollfd fds[3] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = readInput && inputOpen_ ? 3 : 2;
        // poll takes an int timeout, so waits are cut to 60 s and the loop recomputes them.
        const int timeout = wait > 60000 ? 60000 : static_cast<int>(wait);
        // Any poll failure other than EINTR ends the program: ending_ is set and false is
        // returned.
        if (poll(fds, count, timeout) < 0 && errno != EINTR) return !(ending_ = true);
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(signalFd_, &info, sizeof(info)) == sizeof(info)) {
                // SIGUSR1 without --snapshot is ignored; SIGINT and SIGTERM end the program.
                if (info.ssi_signo == SIGUSR1 && !options_.snapshotFile.empty()) {
                    Snapshot(options_.snapshotFile);
                } else if (info.ssi_signo != SIGUSR1) {
                    ending_ = true;
                }
            }
        }
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            (void)!read(wakeFd_, &n, sizeof(n));
        }
        if (lost_.load()) ending_ = true;
        // POLLHUP is included so a closed standard input is noticed. read then returns 0,
        // inputOpen_ clears, and later passes poll only two descriptors.
        if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP))) {
            char buffer[4096];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n <= 0) {
                inputOpen_ = false;
            } else {
                inputPartial_.append(buffer, static_cast<size_t>(n));
            }
            size_t newline;
            // Only whole lines are queued. For example "move 1 2\nclick" queues "move 1 2" and
            // keeps "click" until more data or end of input, when it is queued as the last line.
            while ((newline = inputPartial_.find('\n')) != std::string::npos) {
                inputLines_.push_back(inputPartial_.substr(0, newline));
                inputPartial_.erase(0, newline + 1);
            }
            if (!inputOpen_ && !inputPartial_.empty()) {
                inputLines_.push_back(std::move(inputPartial_));
                inputPartial_.clear();
            }
            // Returning as soon as lines exist or input has ended lets RunCommands act without
            // waiting out the full ms.
            if (!inputLines_.empty() || !inputOpen_) return !ending_;
        }
        if (nextSnapshot_ != 0 && Until(nextSnapshot_) == 0) {
            Snapshot(options_.snapshotFile);
            // Rescheduled from now, not from the missed deadline, so a late pass does not fire
            // several times in a row.
            nextSnapshot_ = Ahead(options_.snapshotEveryMs);
        }
        if (nextFigures_ != 0 && Until(nextFigures_) == 0) {
            PrintFigures();
            nextFigures_ = Ahead(options_.figuresEveryMs);
        }
        if (options_.durationMs != 0 && startTick_ != 0 && left == 0) ending_ = true;
        if (Until(end) == 0) break;
    }
    return !ending_;
}

bool HeadlessViewer::Connect() {
    ViewParams params;
    params.target.brokerName = options_.brokerName;
    params.target.serverAddress = options_.address;
    params.target.serverPort = options_.port;
    params.target.showBroker = options_.showBroker ? 1 : 0;
    params.password = password_;
    view_ = std::make_unique<TVelmoraView>(params, MakeBrokerLink(), this);
    if (!view_->Start()) {
        Print("cannot start the view thread", true);
        return false;
    }
    // Standard input is not read while connecting; a signal or a poll failure during logon ends
    // the program.
    while (view_->Result() == vrConnecting) {
        if (!Pump(kConnectPollMs, false)) return false;
    }
    const int result = view_->Result();
    if (result != vrConnected) {
        Print(options_.address + ": " + ViewResultText(result) + " (" + view_->FailureText() + ")",
              true);
        return false;
    }
    startTick_ = Tick();
    // startTick_ 0 means "never connected" to Pump and Finish, so a tick of 0 is moved to 1.
    if (startTick_ == 0) startTick_ = 1;
    // If no picture change arrives, Settle measures quiet from the end of logon.
    lastChange_.store(startTick_);
    const SCREEN_INFO screen = view_->Dispatcher().Screen();
    Print("connected to " + options_.address + ":" + std::to_string(options_.port) + ", screen " +
          std::to_string(int{screen.width}) + "x" + std::to_string(int{screen.height}) + " depth " +
          std::to_string(int{screen.depth}));
    // The periodic timers start only after the connection, so none fires during logon.
    if (options_.snapshotEveryMs != 0) nextSnapshot_ = Ahead(options_.snapshotEveryMs);
    if (options_.figuresEveryMs != 0) nextFigures_ = Ahead(options_.figuresEveryMs);
    return true;
}

int HeadlessViewer::Run() {
    std::string error;
    if (!OpenSignals(&error)) {
        Print(error, true);
        return kExitNoConnection;
    }
    if (!options_.passwordFile.empty() &&
        ReadPasswordFile(options_.passwordFile, &password_, &error) != pfOk) {
        Print(error, true);
        return kExitBadArguments;
    }
    std::vector<ScriptCommand> script;
    if (!options_.scriptFile.empty() && !ViewerScript::Load(options_.scriptFile, &script, &error)) {
        Print(error, true);
        return kExitBadArguments;
    }
    ZtifSettings settings = ZtifGetSettings();
    // Set before connecting; it bounds how long ZtifStopBroker waits in Finish.
    settings.stopLimitMs = kBrokerStopLimitMs;
    ZtifSetSettings(settings);

    const bool connected = Connect();
    if (connected) {
        bool go = true;
        for (const ScriptCommand& command : script) {
            // The script stops at a command returning false (quit, or a wait that saw the end) or
            // once ending_ is set, and the later phase is then skipped.
            if (!(go = Execute(command) && !ending_)) break;
        }
        if (go && options_.commands) {
            RunCommands();
        } else if (go && (script.empty() || options_.durationMs != 0)) {
            while (Pump(60000, false)) {
            }
        }
    }
    const bool wasConnected = connected;
    Finish();
    // Even without a connection, a loss reported by a view that was created gives kExitLost.
    if (!wasConnected) return view_ != nullptr && lost_.load() ? kExitLost : kExitNoConnection;
    return lost_.load() ? kExitLost : kExitOk;
}

void HeadlessViewer::RunCommands() {
    while (!ending_) {
        if (inputLines_.empty()) {
            // With nothing queued and standard input closed, the commands are over.
            if (!inputOpen_) return;
            if (!Pump(60000, true)) return;
            continue;
        }
        const std::string line = std::move(inputLines_.front());
        inputLines_.pop_front();
        ScriptCommand command;
        std::string error;
        const int parsed = ViewerScript::ParseLine(line, &command, &error);
        // A bad line is only reported; a result of 0 means there is no command to run.
        if (parsed < 0) {
            Print(error, true);
        } else if (parsed > 0 && !Execute(command)) {
            return;
        }
    }
}

void HeadlessViewer::Finish() {
    // The last picture is written even after a lost connection, while the
    // view still holds it.
    if (view_ != nullptr && startTick_ != 0 && !options_.snapshotFile.empty()) {
        Snapshot(options_.snapshotFile);
    }
    if (view_ != nullptr && startTick_ != 0) PrintFigures();
    if (view_ != nullptr) view_->Stop();
    // The broker is stopped even after a failed connection unless --keep-broker is given.
    if (!options_.keepBroker) ZtifStopBroker(options_.brokerName.c_str());
}

}  // namespace velmora

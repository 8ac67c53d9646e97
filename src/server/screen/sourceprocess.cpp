/*
 * Runs the screen source as a child process joined to the server by a Unix socket pair. Start
 * stops any earlier child, hands the child one end of the pair with a --control-fd argument, keeps
 * the other end, and counts the child as started only once it writes exactly its description line.
 * Reap collects the exit status and closes our end; Alive and Stop both go through it, and Stop
 * moves from SIGTERM to SIGKILL.
 */
#include "server/screen/sourceprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mirror/ztvlshare.h"
#include "platform/companionprogram.h"
#include "platform/tick.h"

namespace velmora {
namespace {

// The descriptor number the control socket gets in the child.
constexpr int kChildControlFd = 3;

// Reads the child's ready line: true when it is the description.
bool ReadReadyLine(int fd, uint32_t readyMs, std::string* error) {
    std::string line;
    const uint32_t begin = Tick();
    // Reads until a newline arrives. Each poll waits only for what is left of readyMs, so the
    // whole wait stays within it. More than 256 bytes without a newline ends the loop with a line
    // that cannot match.
    while (line.find('\n') == std::string::npos) {
        const uint32_t spent = TickSince(begin);
        if (spent >= readyMs) {
            *error =
                "the screen source did not report ready within " + std::to_string(readyMs) + " ms";
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, static_cast<int>(readyMs - spent));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) continue;
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means end of file on the socket, so no ready line can come any more.
        if (n <= 0) {
            *error = "the screen source ended before it was ready";
            return false;
        }
        line.append(buffer, static_cast<size_t>(n));
        if (line.size() > 256) break;
    }
    // The whole input must be the description followed by one newline, so extra bytes after the
    // newline also fail the check.
    if (line != std::string(kZtvlDescription) + "\n") {
        *error = "the program is not a screen source (it did not describe itself as \"" +
                 std::string(kZtvlDescription) + "\")";
        return false;
    }
    return true;
}

}  // namespace

SourceProcess::~SourceProcess() {
    (void)Stop(3000);
}

// Any earlier child is stopped and reaped first, so pid_ and control_ describe only the new one.
// On every failure path both are left at 0 and -1.
int SourceProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         uint32_t readyMs, std::string* error) {
    (void)Stop(3000);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = std::string("socketpair: ") + std::strerror(errno);
        return kFailed;
    }
    std::vector<std::string> args = arguments;
    args.push_back("--control-fd");
    args.push_back(std::to_string(kChildControlFd));
    CompanionProgram::StartOptions options;
    options.passFd = pair[1];
    options.childFd = kChildControlFd;
    pid_t pid = 0;
    const int rc = CompanionProgram::Start(program, args, options, &pid);
    // The parent drops its copy of the child's end at once. Without this, reads on pair[0] would
    // never see end of file, because our own copy would keep the socket open.
    close(pair[1]);
    if (rc != 0) {
        close(pair[0]);
        *error = program + ": " + std::strerror(rc);
        return kFailed;
    }
    pid_ = pid;
    control_ = pair[0];
    if (!ReadReadyLine(control_, readyMs, error)) {
        (void)Stop(3000);
        return kFailed;
    }
    return kStarted;
}

bool SourceProcess::Reap(bool block) {
    if (pid_ == 0) return true;
    int status = 0;
    pid_t rc;
    do {
        // With WNOHANG, waitpid returns 0 while the child still runs. Calls interrupted by a
        // signal are retried.
        rc = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return false;  // still running
    // rc < 0 (ECHILD): someone else reaped it, or children are ignored.
    lastStatus_ = rc == pid_ ? status : 0;
    pid_ = 0;
    CloseControl();
    return true;
}

bool SourceProcess::Alive() {
    return pid_ != 0 && !Reap(false);
}

void SourceProcess::CloseControl() {
    if (control_ >= 0) close(control_);
    control_ = -1;
}

int SourceProcess::Stop(uint32_t waitMs) {
    if (pid_ == 0) return kNothing;
    // A child that had already ended counts as stopped, and no signal is sent.
    if (Reap(false)) return kStopped;
    kill(pid_, SIGTERM);
    const uint32_t begin = Tick();
    while (TickSince(begin) < waitMs) {
        if (Reap(false)) return kStopped;
        SleepMs(2);
    }
    // After waitMs, checked every 2 ms, the child is killed and reaped with a blocking wait, so
    // pid_ is 0 when Stop returns.
    kill(pid_, SIGKILL);
    Reap(true);
    return kKilled;
}

}  // namespace velmora

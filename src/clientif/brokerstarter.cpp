/*
 * Finds the broker program, spawns it with the broker name and a show or hide argument, and
 * records each spawned child in children_ under lock_ so that none is left a zombie. A newly
 * started child stays unsettled: only Check polls it, reaps it once it has ended and turns its
 * wait status into a result code. After Settle hands it over, ReapEnded removes it once waitpid
 * reports its end, and AwaitEnd repeats that until no settled child is left or its time runs out.
 */
#include "clientif/brokerstarter.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clientif/brokernames.h"
#include "clientif/ztif_codes.h"
#include "platform/companionprogram.h"
#include "platform/tick.h"

namespace velmora {
namespace {

// The pause between reaping rounds in AwaitEnd; lock_ is not held while it lasts.
constexpr uint32_t kAwaitStepMs = 10;

}  // namespace

std::string BrokerStarter::FindProgram(const std::string& override, std::string* why) {
    std::string program = override;
    if (program.empty()) {
        const char* fromEnvironment = std::getenv(kBrokerProgramVariable);
        program = fromEnvironment != nullptr ? fromEnvironment : "";
    }
    // The order is the caller's override, then the environment variable, then the default program
    // name.
    if (program.empty()) program = kBrokerProgramName;
    const std::string found = CompanionProgram::Find(program);
    if (found.empty() && why != nullptr) {
        // The message depends on whether the program was given as a path (it contains '/') or as a
        // bare name looked for next to this program and on PATH.
        if (program.find('/') != std::string::npos) {
            *why = "the broker program " + program + " does not exist or cannot be run";
        } else {
            const std::string own = CompanionProgram::OwnFolder();
            *why = "the broker program " + program + " was found neither next to this program (" +
                   (own.empty() ? std::string("unknown folder") : own) + ") nor on PATH";
        }
    }
    return found;
}

int32_t BrokerStarter::Start(const std::string& program, const std::string& brokerName, bool show,
                             pid_t* pid, std::string* why) {
    CompanionProgram::StartOptions options;
    options.ownSession = true;
    options.quietInput = true;
    options.closeOthers = true;
    const int rc = CompanionProgram::Start(
        program, {brokerName, show ? kBrokerShowArgument : kBrokerHideArgument}, options, pid);
    // rc is an errno-style code, which is why strerror can describe it.
    if (rc != 0) {
        if (why) *why = "cannot start the broker program " + program + ": " + std::strerror(rc);
        return nleHostExcuteNotFound;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // The child is recorded as unsettled, so ReapEnded leaves it alone and only Check reaps it.
    children_.push_back({*pid, false});
    return nleOk;
}

int BrokerStarter::Poll(pid_t pid, int* status) {
    pid_t done;
    do {
        done = waitpid(pid, status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return 0;
    // Any result other than 0 or pid is the -1 of waitpid failing for a reason other than EINTR.
    return done == pid ? 1 : -1;
}

void BrokerStarter::Forget(pid_t pid) {
    std::erase_if(children_, [pid](const Child& c) { return c.pid == pid; });
}

int32_t BrokerStarter::Check(pid_t pid, bool* ended, std::string* why) {
    std::lock_guard<std::mutex> guard(lock_);
    int status = 0;
    const int polled = Poll(pid, &status);
    *ended = polled != 0;
    if (polled == 0) return nleOk;
    // An ended child has been reaped here, and one that waitpid can no longer ask about will never
    // be reaped, so both are dropped.
    Forget(pid);
    if (polled < 0) {
        if (why)
            *why = "the state of the broker process " + std::to_string(pid) + " cannot be asked";
        return nleHostExcuteNotFound;
    }
    if (WIFSIGNALED(status)) {
        if (why) {
            *why = "the broker process ended at once by signal " +
                   std::to_string(WTERMSIG(status)) + " (" + sigdescr_np(WTERMSIG(status)) + ")";
        }
        return nleHostExcuteError;
    }
    // Exit codes are 8 bits; the broker's -1 arrives as 255.
    const auto code = static_cast<int8_t>(WEXITSTATUS(status));
    if (code < 0) {
        if (why) {
            *why = "the broker program ended at once with exit code " + std::to_string(code) +
                   " (its network engine could not start)";
        }
        return nleHostExcuteError;
    }
    return nleOk;
}

void BrokerStarter::Settle(pid_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Child& child : children_) {
        if (child.pid == pid) child.settled = true;
    }
}

void BrokerStarter::ReapEnded() {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(children_, [](const Child& c) {
        int status = 0;
        // A settled child is dropped both when it has ended and when waitpid fails for it (Poll
        // returns -1).
        return c.settled && Poll(c.pid, &status) != 0;
    });
}

void BrokerStarter::AwaitEnd(uint32_t limitMs) {
    const uint32_t begin = Tick();
    for (;;) {
        ReapEnded();
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (std::none_of(children_.begin(), children_.end(),
                             [](const Child& c) { return c.settled; })) {
                return;
            }
        }
        // The limit is tested after a reaping round, so even a limit of 0 reaps once.
        if (TickSince(begin) >= limitMs) return;
        SleepMs(kAwaitStepMs);
    }
}

}  // namespace velmora

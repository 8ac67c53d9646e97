// VelmoraServer --headless: the server without a window. Trace lines, the
// sharing status and user events go to stdout, errors to stderr. SIGINT or
// SIGTERM runs the orderly shut-down (the handler only writes a byte to a
// pipe; the main loop does the work); so does the X display going away (a
// log-out), which ends the program with exit code 1 and one line on stderr.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/descriptorlimit.h"
#include "server/app/serveroptions.h"
#include "server/app/serverprogram.h"
#include "server/app/setpassword.h"
#include "server/config/velmoraconfig.h"
#include "server/screen/tscreencapture.h"

namespace {

using namespace velmora;

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool InstallSignals() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

std::mutex g_out;

void Print(FILE* stream, const std::string& line) {
    std::lock_guard<std::mutex> guard(g_out);
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

// The start-up status is looked at every 300 ms, as the window's timer does.
constexpr int kStatusPollMs = 300;

}  // namespace

int main(int argc, char** argv) {
    ServerOptions options;
    std::string error;
    const int parsed = options.Parse(argc, argv, &error);
    if (parsed == ServerOptions::kHelp) {
        std::fputs(ServerOptions::HelpText().c_str(), stdout);
        return 0;
    }
    if (parsed != ServerOptions::kRun) {
        Print(stderr, "VelmoraServer: " + error + " (see --help)");
        return 2;
    }
    if (options.setPassword) {
        return RunSetPassword(options.configFile.empty() ? ConfigFilePath() : options.configFile,
                              STDIN_FILENO, stdout, stderr);
    }
    if (!options.headless) {
        Print(stderr,
              "VelmoraServer: the window is not available in this build; run with --headless");
        return 2;
    }
    RaiseDescriptorLimit();  // a named mutex per memory block, up to 1024
    if (!InstallSignals()) {
        Print(stderr, "VelmoraServer: cannot install the signal handlers");
        return 1;
    }

    ServerReport report;
    report.trace = [](const std::string& text) { Print(stdout, "trace: " + text); };
    report.status = [](const std::string& text) { Print(stdout, "status: " + text); };
    report.error = [](const std::string& text, const std::string& caption) {
        Print(stderr, caption + ": " + text);
    };
    report.warning = [](const std::string& text) { Print(stderr, "VelmoraServer: " + text); };
    report.userConnected = [](const std::string& name, const std::string& time) {
        Print(stdout, "user connected: " + name + " " + time);
    };
    report.userDisconnected = [](const std::string& name) {
        Print(stdout, "user disconnected: " + name);
    };

    ServerProgram program(options, report);
    if (program.Start(&error) != ServerProgram::kStarted) {
        Print(stderr, "VelmoraServer: " + error);
        return 1;
    }
    int exitCode = 0;
    const int displayFd = program.DisplayFd();
    for (;;) {
        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {displayFd, POLLIN, 0}};
        (void)poll(fds, displayFd >= 0 ? 2 : 1, kStatusPollMs);
        if ((fds[0].revents & POLLIN) != 0) {
            Print(stdout, "trace: shutting down");
            break;
        }
        const int status = program.Status();
        const bool looked = fds[1].revents != 0 || status < 0;
        if ((looked && program.DisplayGone()) || status == TScreentCapture::kDisplayLost) {
            Print(stderr, "VelmoraServer: the X display " + program.DisplayName() +
                              " went away (the session ended); shutting down");
            exitCode = 1;
            break;
        }
        if (status < 0) {
            Print(stderr, "VelmoraServer: the screen source could not be started; shutting down");
            exitCode = 1;
            break;
        }
    }
    program.Shutdown();
    return exitCode;
}

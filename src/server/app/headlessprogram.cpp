/*
 * Starts VelmoraServer from its command line. ServerMain parses the options and takes one path:
 * the help text, setting the password, the headless loop or the window entry. RunHeadless routes
 * every ServerReport callback through Print to stdout or stderr and starts a ServerProgram. It
 * then polls the signal pipe and the display descriptor, checks Status on each pass, and calls
 * Shutdown when the loop ends.
 */
#include "server/app/headlessprogram.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/descriptorlimit.h"
#include "server/app/serverprogram.h"
#include "server/app/setpassword.h"
#include "server/app/terminationsignals.h"
#include "server/config/velmoraconfig.h"
#include "server/screen/tscreencapture.h"

namespace velmora {
namespace {

std::mutex g_out;

// The lock keeps concurrent callers' lines from interleaving; the flush shows each line at once,
// even when the stream is a pipe.
void Print(FILE* stream, const std::string& line) {
    std::lock_guard<std::mutex> guard(g_out);
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

// The start-up status is looked at every 300 ms, as the window's timer does.
constexpr int kStatusPollMs = 300;

}  // namespace

std::string DisplayGoneLine(const std::string& display) {
    return "the X display " + display + " went away (the session ended); shutting down";
}

int ServerMain(int argc, char** argv, WindowProgramEntry window) {
    ServerOptions options;
    std::string error;
    const int parsed = options.Parse(argc, argv, &error);
    if (parsed == ServerOptions::kHelp) {
        std::fputs(ServerOptions::HelpText().c_str(), stdout);
        return 0;
    }
    // A command line Parse rejects exits with 2, while --help exits with 0.
    if (parsed != ServerOptions::kRun) {
        Print(stderr, "VelmoraServer: " + error + " (see --help)");
        return 2;
    }
    if (options.setPassword) {
        return RunSetPassword(options.configFile.empty() ? ConfigFilePath() : options.configFile,
                              STDIN_FILENO, stdout, stderr);
    }
    RaiseDescriptorLimit();  // a named mutex per memory block, up to 1024
    if (options.headless) return RunHeadless(options);
    if (window == nullptr) {
        Print(stderr,
              "VelmoraServer: the window is not available in this build; run with --headless");
        return 2;
    }
    return window(options, argc, argv);
}

int RunHeadless(const ServerOptions& options) {
    if (!TerminationSignals::Install()) {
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
    std::string error;
    if (program.Start(&error) != ServerProgram::kStarted) {
        Print(stderr, "VelmoraServer: " + error);
        return 1;
    }
    int exitCode = 0;
    // When this is negative, only the signal pipe is polled, so a lost display is then noticed
    // only through Status.
    const int displayFd = program.DisplayFd();
    for (;;) {
        pollfd fds[2] = {{TerminationSignals::ReadFd(), POLLIN, 0}, {displayFd, POLLIN, 0}};
        (void)poll(fds, displayFd >= 0 ? 2 : 1, kStatusPollMs);
        if ((fds[0].revents & POLLIN) != 0) {
            Print(stdout, "trace: shutting down");
            break;
        }
        const int status = program.Status();
        // DisplayGone is asked only after a display event or a failed start-up, not on each
        // timeout; kDisplayLost ends the loop without asking.
        const bool looked = fds[1].revents != 0 || status < 0;
        if ((looked && program.DisplayGone()) || status == TScreentCapture::kDisplayLost) {
            Print(stderr, "VelmoraServer: " + DisplayGoneLine(program.DisplayName()));
            exitCode = 1;
            break;
        }
        if (status < 0) {
            Print(stderr, "VelmoraServer: the screen source could not be started; shutting down");
            exitCode = 1;
            break;
        }
    }
    // Reached on every way out of the loop.
    program.Shutdown();
    return exitCode;
}

}  // namespace velmora

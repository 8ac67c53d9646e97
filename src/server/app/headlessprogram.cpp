#include "server/app/headlessprogram.h"

#include <poll.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "server/app/serverprogram.h"
#include "server/app/terminationsignals.h"

namespace velmora {
namespace {

std::mutex g_out;

void Print(FILE* stream, const std::string& line) {
    std::lock_guard<std::mutex> guard(g_out);
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

// The start-up status is looked at every 300 ms, as the window's timer does.
constexpr int kStatusPollMs = 300;

}  // namespace

int ServerMain(int argc, char** argv, WindowProgramEntry window) {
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
    for (;;) {
        pollfd fd{TerminationSignals::ReadFd(), POLLIN, 0};
        const int ready = poll(&fd, 1, kStatusPollMs);
        if (ready > 0) {
            Print(stdout, "trace: shutting down");
            break;
        }
        if (program.Status() < 0) {
            Print(stderr, "VelmoraServer: the screen source could not be started; shutting down");
            exitCode = 1;
            break;
        }
    }
    program.Shutdown();
    return exitCode;
}

}  // namespace velmora

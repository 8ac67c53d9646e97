// How long the programs take to end, from the moment they are told (or their
// display goes) to the moment the process has ended, in several runs:
//   VelmoraViewer --headless connected through its broker, SIGTERM: it stops
//     the broker too, so the broker has ended as well (target 1.5 s);
//   VelmoraServer --headless sharing a private Xvfb with one viewer, SIGTERM
//     (target 3 s; the designed shut-down holds a 1 s pause);
//   the same server when its X server is killed, as at a log-out (target 3 s).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchusage.h"
#include "platform/tick.h"
#include "support/childprogram.h"
#include "support/systemfixture.h"
#include "support/xvfb.h"

namespace {

using namespace velmora;
using namespace velmora::e2e;
using namespace velmora::bench;

constexpr char kUsage[] =
    "Usage: bench_exit_times [--runs N]\n"
    "Milliseconds from SIGTERM (or the X server killed) to the end of\n"
    "VelmoraViewer --headless (with its broker) and of VelmoraServer --headless with a\n"
    "viewer, N runs each (default 5).\n";

// Milliseconds until the program has ended (polled every millisecond); -1
// when it had not ended after 30 s.
int32_t MsToEnd(ChildProgram& program) {
    const uint32_t begin = Tick();
    while (program.Running()) {
        if (TickSince(begin) > 30000) return -1;
        SleepMs(1);
    }
    return static_cast<int32_t>(TickSince(begin));
}

bool StartViewer(ChildProgram& viewer, uint16_t port, const std::string& broker,
                 const std::string& root, std::string* error) {
    const std::string log = root + "/viewer.log";
    if (!viewer.Start({BuildProgram("VelmoraViewer"), "--headless", "127.0.0.1", "--port",
                       std::to_string(port), "--broker", broker},
                      {}, root, log, error))
        return false;
    if (!WaitForText(log, "connected to", 40000)) {
        *error = "the viewer did not connect: " + ReadText(log);
        return false;
    }
    SleepMs(1000);  // the first picture has come
    return true;
}

void Print(const char* what, const std::vector<int32_t>& ms, const char* target) {
    std::printf("  %-46s", what);
    for (int32_t v : ms) {
        if (v < 0) {
            std::printf("  never");
        } else {
            std::printf(" %6d", v);
        }
    }
    std::printf(" ms   target %s\n", target);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = Arguments(argc, argv, kUsage, {"--runs"});
    const int runs = std::max(1, std::atoi(Option(arguments, "--runs", "5").c_str()));
    const std::string root = MakeTempDir("velmora-bench-exit.");
    setenv("ZTVL_ROOT", (root + "/run").c_str(), 1);
    std::vector<int32_t> viewerEnds, serverEnds, lostEnds;
    std::string error;
    int status = 0;
    for (int run = 0; run < runs && status == 0; ++run) {
        const std::string broker = "ZTBENCHEXIT" + std::to_string(getpid());
        for (int kind = 0; kind < 3 && status == 0; ++kind) {
            PrivateXServer x;
            ServerRun server;
            ServerSettings settings;
            settings.colour = settings.maxUsers = settings.controlType = 0;
            if (!x.Start(1024, 768, false, &error)) {
                status = 1;
                break;
            }
            settings.display = x.Display();
            ChildProgram viewer;
            if (!server.Start(settings, &error) ||
                !StartViewer(viewer, server.Port(), broker, root, &error)) {
                status = 1;
                break;
            }
            if (kind == 0) {
                kill(viewer.Pid(), SIGTERM);
                viewerEnds.push_back(MsToEnd(viewer));
            } else if (kind == 1) {
                kill(server.Program().Pid(), SIGTERM);
                serverEnds.push_back(MsToEnd(server.Program()));
            } else {
                x.Kill();
                lostEnds.push_back(MsToEnd(server.Program()));
            }
            viewer.Stop();
            server.Stop();
        }
    }
    RemoveTree(root);
    if (status != 0) {
        std::printf("bench_exit_times: %s\n", error.c_str());
        return status;
    }
    std::printf("time to end, %d runs:\n", runs);
    Print("VelmoraViewer --headless, SIGTERM (+ broker)", viewerEnds, "<= 1500 ms");
    Print("VelmoraServer --headless + viewer, SIGTERM", serverEnds, "<= 3000 ms");
    Print("VelmoraServer --headless + viewer, X killed", lostEnds, "<= 3000 ms");
    return 0;
}

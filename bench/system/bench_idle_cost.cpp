// What the system costs a machine while little or nothing happens, in % of
// one core, from the kernel's run time of every thread of each program:
//   still screen: VelmoraServer --headless sharing a private Xvfb that shows
//     nothing moving, with its screen source, and one VelmoraViewer --headless
//     connected through its broker;
//   typing: the same with the synthetic typing scene (a few small changes a
//     second), where the broker has traffic to pace.
// Each figure is taken over --seconds after the picture has settled; beside
// it the target and the figures measured before the programs waited on
// what wakes them. The machine should be otherwise idle.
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
#include "support/processcpu.h"
#include "support/systemfixture.h"
#include "support/xvfb.h"
#include "system/processfind.h"

namespace {

using namespace velmora;
using namespace velmora::e2e;
using namespace velmora::bench;

constexpr char kUsage[] =
    "Usage: bench_idle_cost [--seconds N]\n"
    "CPU of VelmoraServer + ZTVL and of VelmoraViewer --headless + ZTBROKER.DLL, in % of\n"
    "one core, each over N seconds (default 30): on a still screen (a private Xvfb) and\n"
    "with the synthetic typing scene, one viewer connected through the broker.\n";

struct Programs {
    pid_t server = 0, source = 0, viewer = 0, broker = 0;
};

struct Cost {
    double server = 0, source = 0, viewer = 0, broker = 0;
};

Cost Measure(const Programs& p, uint32_t seconds) {
    const uint64_t before[4] = {ProcessCpuNs(p.server), ProcessCpuNs(p.source),
                                ProcessCpuNs(p.viewer), ProcessCpuNs(p.broker)};
    const uint32_t begin = Tick();
    SleepMs(seconds * 1000);
    const double wall = TickSince(begin) / 1000.0;
    const uint64_t after[4] = {ProcessCpuNs(p.server), ProcessCpuNs(p.source),
                               ProcessCpuNs(p.viewer), ProcessCpuNs(p.broker)};
    const auto percent = [&](int i) { return 100.0 * (after[i] - before[i]) / 1e9 / wall; };
    return {percent(0), percent(1), percent(2), percent(3)};
}

// Starts the server with `settings`, a headless viewer through `broker`, and
// waits until the picture has settled; false with a sentence.
bool Start(const ServerSettings& settings, const std::string& root, const std::string& broker,
           ServerRun& server, ChildProgram& viewer, Programs* p, std::string* error) {
    if (!server.Start(settings, error)) return false;
    const std::string log = root + "/viewer-" + broker + ".log";
    if (!viewer.Start({BuildProgram("VelmoraViewer"), "--headless", "127.0.0.1", "--port",
                       std::to_string(server.Port()), "--broker", broker},
                      {}, root, log, error))
        return false;
    if (!WaitForText(log, "connected to", 40000)) {
        *error = "the viewer did not connect: " + ReadText(log);
        return false;
    }
    SleepMs(3000);  // the first picture, and the moves it causes
    p->server = server.Program().Pid();
    p->source = FindChild(p->server, "ZTVL");
    p->viewer = viewer.Pid();
    p->broker = FindProcess("ZTBROKER.DLL", broker);
    if (p->source == 0 || p->broker == 0) {
        *error = "the screen source or the broker is not running";
        return false;
    }
    return true;
}

// One scenario: the system started with `settings`, measured, ended. False
// (the line printed) when it could not be started.
bool Scenario(const ServerSettings& settings, const std::string& root, const char* name,
              uint32_t seconds, Cost* cost) {
    ServerRun server;
    ChildProgram viewer;
    Programs p;
    std::string error;
    const bool started =
        Start(settings, root, std::string("ZTBENCH") + name + std::to_string(getpid()), server,
              viewer, &p, &error);
    if (started) {
        *cost = Measure(p, seconds);
    } else {
        std::printf("  %s: failed: %s\n", name, error.c_str());
    }
    viewer.Stop();
    server.Stop();
    return started;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = Arguments(argc, argv, kUsage, {"--seconds"});
    const uint32_t seconds =
        static_cast<uint32_t>(std::max(1, std::atoi(Option(arguments, "--seconds", "30").c_str())));
    const std::string root = MakeTempDir("velmora-bench-idle.");
    setenv("ZTVL_ROOT", (root + "/run").c_str(), 1);
    int status = 0;
    std::printf("idle cost, %% of one core over %u s each (the machine should be idle):\n",
                seconds);

    ServerSettings settings;
    settings.colour = settings.maxUsers = settings.controlType = 0;  // the defaults
    PrivateXServer x;
    std::string error;
    settings.display = x.Start(1024, 768, false, &error) ? x.Display() : "";
    Cost c;
    if (settings.display.empty()) {
        std::printf("  still screen: failed: %s\n", error.c_str());
        status = 1;
    } else if (!Scenario(settings, root, "still", seconds, &c)) {
        status = 1;
    } else {
        std::printf(
            "  still screen, one viewer:\n"
            "    server + source  %5.2f %%  (VelmoraServer %.2f, ZTVL %.2f)"
            "   target <= 0.5 %%, before 0.9-1.2 %%\n"
            "    viewer + broker  %5.2f %%  (VelmoraViewer %.2f, ZTBROKER.DLL %.2f)"
            "   target <= 0.3 %%, before 0.9-1.1 %%\n"
            "    broker           %5.2f %%   target <= 0.2 %%\n",
            c.server + c.source, c.server, c.source, c.viewer + c.broker, c.viewer, c.broker,
            c.broker);
    }
    x.Stop();

    settings.display.clear();
    settings.arguments = {"--source", "synthetic", "--scene", "typing", "--size", "1024x768"};
    if (!Scenario(settings, root, "typing", seconds, &c)) {
        status = 1;
    } else {
        std::printf(
            "  synthetic typing scene, one viewer:\n"
            "    broker           %5.2f %%   target <= 0.5 %%, before 2.9-4.3 %%\n"
            "    (server + source %.2f %%, viewer %.2f %%)\n",
            c.broker, c.server + c.source, c.viewer);
    }
    RemoveTree(root);
    return status;
}

// The window viewer's cost against the headless one's, in the same run on
// the same scene: VelmoraServer --headless with a synthetic scene
// (scrolling unless named; 1024 x 768, 30 frames per second, 24-bit
// colour), VelmoraViewer --headless and VelmoraViewer with its windows on a
// private Xvfb (xcb) in one meeting, both through one broker. A server takes
// a second logon from the same address for the first viewer coming back, so
// the two need two addresses: the benchmark runs itself in a network
// namespace with a second local address (netns_run.sh, as the session
// tests). Where user namespaces are not allowed each viewer gets a server
// of its own, started alike. After both have their first picture, counts
// each process's CPU time (its threads' run time, from /proc) over three
// rounds of the same length, both viewers at once, and prints each round,
// the ratio against the 1.5 the window viewer is allowed (the median of the
// rounds) and the X server's share (painting the window costs the X server
// too, outside the viewer).
//   bench_viewer_windows [SECONDS [SCENE]]   (each round; default 5 s, scrolling)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "support/childprogram.h"
#include "support/processcpu.h"
#include "support/systemfixture.h"
#include "support/tempfolder.h"
#include "support/udpports.h"
#include "support/xvfb.h"

namespace {

using namespace velmora;
using namespace velmora::e2e;

// CPU seconds a process has used so far.
double CpuSeconds(pid_t pid) {
    return static_cast<double>(ProcessCpuNs(pid)) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VELMORA_NETNS_RUN
    // Once into the namespace of netns_run.sh (which runs us as we are
    // where it cannot make one).
    if (std::getenv("VELMORA_BENCH_IN_NETNS") == nullptr) {
        setenv("VELMORA_BENCH_IN_NETNS", "1", 1);
        std::vector<char*> args = {const_cast<char*>(VELMORA_NETNS_RUN)};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execv(VELMORA_NETNS_RUN, args.data());
    }
#endif
    const uint32_t seconds = argc > 1 ? static_cast<uint32_t>(std::max(2, std::atoi(argv[1]))) : 5;
    const std::string scene = argc > 2 ? argv[2] : "scrolling";
    const std::string root = MakeTempDir("velmora-bench-windows.");
    setenv("ZTVL_ROOT", (root + "/run").c_str(), 1);
    const std::string broker = PrivateBrokerName("ZTBENCHW");
    // The second address of netns_run.sh, when the namespace could be made.
    const bool oneMeeting = IsLocalAddress("10.77.0.2");
    std::printf(
        "window viewer vs headless viewer, %s, synthetic %s scene 1024x768 at 30 frames/s, "
        "24-bit colour, 3 rounds of %u s:\n",
        oneMeeting ? "one meeting" : "each with a server of its own (no second address)",
        scene.c_str(), seconds);

    ServerRun server, windowsServer;
    ServerSettings settings;
    settings.colour = 24;
    settings.maxUsers = 2;
    settings.controlType = 0;
    settings.arguments = {"--source", "synthetic", "--scene", scene,
                          "--size",   "1024x768",  "--rate",  "30"};
    PrivateXServer x;
    std::string error;
    if (!server.Start(settings, &error) ||
        (!oneMeeting && !windowsServer.Start(settings, &error)) ||
        !x.Start(1280, 1024, false, &error)) {
        std::printf("  failed: %s\n", error.c_str());
        RemoveTree(root);
        return 1;
    }
    const std::string target = "127.0.0.1:" + std::to_string(server.Port());
    const std::string windowsTarget = oneMeeting
                                          ? "10.77.0.2:" + std::to_string(server.Port())
                                          : "127.0.0.1:" + std::to_string(windowsServer.Port());
    ChildProgram headless, windows;
    const std::string headlessLog = root + "/headless.log", windowsLog = root + "/windows.log";
    if (!headless.Start({BuildProgram("VelmoraViewer"), "--headless", target, "--broker", broker},
                        {}, root, headlessLog, &error) ||
        !windows.Start({BuildProgram("VelmoraViewer"), "--call", windowsTarget, "--broker", broker},
                       {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb"}, root, windowsLog,
                       &error)) {
        std::printf("  failed: %s\n", error.c_str());
        RemoveTree(root);
        return 1;
    }
    const bool connected = WaitUntil(
        [&] {
            return ReadText(headlessLog).find("connected to") != std::string::npos &&
                   ReadText(windowsLog).find("connected to") != std::string::npos;
        },
        60000, 50);
    if (!connected) {
        std::printf("  the viewers did not connect:\n%s\n%s\n", ReadText(headlessLog).c_str(),
                    ReadText(windowsLog).c_str());
        RemoveTree(root);
        return 1;
    }
    SleepMs(3000);  // both have their first full picture and run steadily

    const pid_t xPid = x.ServerPid();
    constexpr int kRounds = 3;
    std::array<double, kRounds> ratios{};
    for (int round = 0; round < kRounds; ++round) {
        const double h0 = CpuSeconds(headless.Pid()), w0 = CpuSeconds(windows.Pid());
        const double x0 = xPid > 0 ? CpuSeconds(xPid) : -1;
        const uint32_t start = Tick();
        SleepMs(seconds * 1000);
        const double elapsed = TickSince(start) / 1000.0;
        const double h = (CpuSeconds(headless.Pid()) - h0) / elapsed;
        const double w = (CpuSeconds(windows.Pid()) - w0) / elapsed;
        const double xs = x0 >= 0 ? (CpuSeconds(xPid) - x0) / elapsed : -1;
        ratios[round] = h > 0 ? w / h : 0;
        std::printf(
            "  round %d: headless viewer %5.1f %%, window viewer %5.1f %% of a core "
            "(ratio %.2f), its X server %5.1f %%\n",
            round + 1, h * 100, w * 100, ratios[round], xs * 100);
    }
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios[kRounds / 2];
    std::printf("  window viewer / headless viewer: %.2f (median of the rounds; allowed 1.5: %s)\n",
                ratio, ratio <= 1.5 ? "within" : "OVER");

    windows.Stop(20000);
    headless.Stop(20000);
    server.Stop();
    windowsServer.Stop();
    StopPrivateBroker(broker);
    x.Stop();
    RemoveTree(root);
    return 0;
}

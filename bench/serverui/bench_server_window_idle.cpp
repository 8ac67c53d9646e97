// The idle cost of VelmoraServer's tray program beside the headless server,
// measured in the same run: each program shares a still screen with one
// viewer connected and idle, and the CPU time of the server process (and of
// its screen source) is read from /proc over the measured time. The rounds
// alternate headless and tray, so a load that changes during the run
// touches both alike.
//   bench_server_window_idle [--seconds S] [--rounds N] [--source x11|synthetic]
// x11 (the default) shares the private X server the tray program shows its
// icon on, where nothing moves; synthetic shares a static 1024 x 768 scene.
// Figures are percent of one core.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "support/childprogram.h"
#include "support/processcpu.h"
#include "support/processinfo.h"
#include "support/systemfixture.h"
#include "support/tempfolder.h"
#include "support/udpports.h"
#include "support/waituntil.h"
#include "support/xvfb.h"

namespace velmora {
namespace {

using namespace velmora::e2e;

constexpr uint32_t kSettleMs = 3000;  // the first picture and the start-up

// CPU time of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
    return double(ProcessCpuNs(pid)) / 1e9;
}

struct Figures {
    double server = 0;
    double source = 0;
    bool ok = false;
};

Figures Measure(bool tray, const std::string& display, const std::string& source, uint32_t seconds,
                const std::string& broker) {
    Figures figures;
    const std::string dir = MakeTempDir("velmora-bench-idle.");
    const uint16_t port = FreeUdpPortPair();
    std::ofstream(dir + "/ZTVLSRV.INI") << "[SOCKET]\nPORT=" << port << "\n";
    std::vector<std::string> argv = {BuildProgram("VelmoraServer")};
    if (!tray) argv.push_back("--headless");
    if (source == "synthetic") {
        argv.insert(argv.end(), {"--source", "synthetic", "--scene", "static", "--size", "1024x768",
                                 "--rate", "30"});
    } else {
        argv.insert(argv.end(), {"--source", "x11", "--display", display});
    }
    ChildProgram server;
    std::string error;
    if (!server.Start(argv, {"ZTVL_ROOT=" + dir + "/run", "DISPLAY=" + display}, dir,
                      dir + "/server.log", &error)) {
        std::printf("  cannot start the server: %s\n", error.c_str());
        RemoveTree(dir);
        return figures;
    }
    pid_t ztvl = 0;
    WaitUntil(
        [&] {
            return (ztvl = procinfo::ChildNamed(server.Pid(), "ZTVL")) != 0 || !server.Running();
        },
        30000);
    ViewRun view;
    if (ztvl == 0 || !view.Connect("127.0.0.1", port, broker, &error)) {
        std::printf("  the %s server did not serve: %s %s\n", tray ? "tray" : "headless",
                    error.c_str(), ReadText(dir + "/server.log").c_str());
        server.Stop();
        RemoveTree(dir);
        return figures;
    }
    SleepMs(kSettleMs);
    const double server0 = CpuSeconds(server.Pid()), source0 = CpuSeconds(ztvl);
    const uint32_t begin = Tick();
    SleepMs(seconds * 1000);
    const double wall = TickSince(begin) / 1000.0;
    figures.server = 100.0 * (CpuSeconds(server.Pid()) - server0) / wall;
    figures.source = 100.0 * (CpuSeconds(ztvl) - source0) / wall;
    figures.ok = server.Running();
    view.Stop();
    server.Stop();
    RemoveTree(dir);
    return figures;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    using namespace velmora;
    uint32_t seconds = 30;
    int rounds = 2;
    std::string source = "x11";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "Usage: bench_server_window_idle [--seconds S] [--rounds N] "
                "[--source x11|synthetic]\n"
                "The tray program's CPU beside the headless server's, one idle viewer, a still\n"
                "screen, alternating rounds (default 30 s, 2 rounds, x11).\n");
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value (see --help)\n", arg.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--seconds") {
            seconds = static_cast<uint32_t>(std::max(1, std::atoi(value.c_str())));
        } else if (arg == "--rounds") {
            rounds = std::max(1, std::atoi(value.c_str()));
        } else if (arg == "--source" && (value == "x11" || value == "synthetic")) {
            source = value;
        } else {
            std::fprintf(stderr, "unknown argument %s %s (see --help)\n", arg.c_str(),
                         value.c_str());
            return 2;
        }
    }

    PrivateXServer x;
    std::string error;
    if (!x.Start(1024, 768, true, &error) || !x.StartTrayHost(&error)) {
        std::fprintf(stderr, "no private X server: %s\n", error.c_str());
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::string broker = e2e::PrivateBrokerName("ZTIDLE");
    std::printf(
        "idle cost, one viewer connected, still screen (%s), %u s per measurement, "
        "percent of one core:\n",
        source.c_str(), seconds);
    double sum[2][2] = {};
    int count[2] = {};
    for (int round = 0; round < rounds; ++round) {
        for (const bool tray : {false, true}) {
            const Figures f = Measure(tray, x.Display(), source, seconds, broker);
            if (!f.ok) {
                e2e::StopPrivateBroker(broker);
                return 1;
            }
            std::printf("  round %d  %-8s  server %5.2f  source %5.2f  together %5.2f\n", round + 1,
                        tray ? "tray" : "headless", f.server, f.source, f.server + f.source);
            std::fflush(stdout);
            sum[tray][0] += f.server;
            sum[tray][1] += f.source;
            ++count[tray];
        }
    }
    e2e::StopPrivateBroker(broker);
    const double headless = sum[0][0] / count[0], trayServer = sum[1][0] / count[1];
    std::printf(
        "mean  headless server %.2f (source %.2f), tray server %.2f (source %.2f): "
        "the tray program costs %+.2f %% of a core more (allowed: 1)\n",
        headless, sum[0][1] / count[0], trayServer, sum[1][1] / count[1], trayServer - headless);
    return 0;
}

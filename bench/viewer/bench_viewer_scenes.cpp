// What a viewer receives for each synthetic scene of the screen source:
// VelmoraServer --headless with a synthetic source (1024 x 768, 30 frames
// per second) and otherwise default settings, one view through the broker
// over loopback. After the first full picture, counts for a few seconds the
// bytes, messages and blocks that reach the view and its decode time.
//   bench_viewer_scenes [SECONDS] [SCENE...]   (default 8 s, every scene)
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "benchusage.h"
#include "mirror/syntheticscene.h"
#include "platform/tick.h"
#include "support/systemfixture.h"
#include "viewer/brokerlink.h"
#include "viewer/viewcodes.h"

namespace {

constexpr char kUsage[] =
    "Usage: bench_viewer_scenes [SECONDS] [SCENE...]\n"
    "What a viewer receives for each synthetic scene (1024 x 768 at 30 frames/s, the\n"
    "default settings), one view through the broker: bytes, updates and blocks per\n"
    "second and its decode time, each scene over SECONDS (default 8); the scenes:\n"
    "static, typing, scrolling, window, noise (default all).\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    using namespace velmora::e2e;
    const std::vector<std::string> arguments = bench::Arguments(argc, argv, kUsage);
    const uint32_t seconds =
        !arguments.empty() ? static_cast<uint32_t>(std::max(1, std::atoi(arguments[0].c_str())))
                           : 8;
    std::vector<std::string> scenes(arguments.begin() + std::min<size_t>(arguments.size(), 1),
                                    arguments.end());
    if (scenes.empty())
        scenes.assign(std::begin(SyntheticScene::kNames), std::end(SyntheticScene::kNames));
    const std::string root = MakeTempDir("velmora-bench.");
    setenv("ZTVL_ROOT", (root + "/run").c_str(), 1);
    const std::string broker = PrivateBrokerName("ZTBENCH");
    std::printf(
        "viewer receive per synthetic scene, 1024x768 at 30 frames/s, default settings "
        "(LAN 50/10/100, 16-bit), %u s each:\n",
        seconds);
    int status = 0;
    for (const std::string& scene : scenes) {
        ServerRun server;
        ServerSettings settings;
        settings.colour = settings.maxUsers = settings.controlType = 0;
        settings.arguments = {"--source", "synthetic", "--scene", scene,
                              "--size",   "1024x768",  "--rate",  "30"};
        std::string error;
        ViewRun view;
        if (!server.Start(settings, &error) ||
            !view.Connect("127.0.0.1", server.Port(), broker, &error)) {
            std::printf("  %-10s failed: %s\n", scene.c_str(), error.c_str());
            status = 1;
            continue;
        }
        SleepMs(2000);  // the first full picture
        const ViewFigures a = view.View().Figures();
        const uint32_t start = Tick();
        SleepMs(seconds * 1000);
        const ViewFigures b = view.View().Figures();
        const double s = TickSince(start) / 1000.0;
        const uint64_t messages = b.blockMessages - a.blockMessages;
        std::printf(
            "  %-10s %9.1f KB/s  %6.1f updates/s  %7.1f blocks/s  %8.1f KB/s expanded"
            "  decode %.3f ms per update\n",
            scene.c_str(), (b.bytes - a.bytes) / 1024.0 / s, messages / s,
            (b.blocks - a.blocks) / s, (b.pixelBytes - a.pixelBytes) / 1024.0 / s,
            messages != 0 ? (b.decodeNs - a.decodeNs) / 1e6 / messages : 0.0);
        view.Stop();
        server.Stop();
    }
    StopPrivateBroker(broker);
    RemoveTree(root);
    return status;
}

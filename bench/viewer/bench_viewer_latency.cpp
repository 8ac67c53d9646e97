// Latency from a change on the X screen to the viewer having it in its back
// buffer: VelmoraServer --headless shares a private Xvfb, a view connects
// through the broker over loopback, and a window of this program changes
// colour at random moments. Each change is timed from the X server's
// acknowledgement of the drawing (XSync) to the view's observer seeing the
// new colour at the window's centre. Prints p50, p95, mean and max over the
// changes, for each configuration and run:
//   default  no ZTVLSRV.INI: the LAN preset as an absent file gives it
//            (50 ms check time, 10 ms service delay, 100 blocks), 16-bit colour;
//   lan      the LAN preset's designed defaults, as the settings page's Default
//            button writes them (20 ms, 50 ms, 70 blocks).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "benchusage.h"
#include "clientif/ztclientif.h"
#include "support/systemfixture.h"
#include "support/xvfb.h"
#include "viewer/brokerlink.h"
#include "viewer/viewcodes.h"

namespace {

using namespace velmora;
using namespace velmora::e2e;
using SteadyClock = std::chrono::steady_clock;

constexpr int kProbeX = 500, kProbeY = 400;

// Tells the waiting main thread when the probe pixel shows the colour it
// waits for.
class Probe final : public ViewObserver {
  public:
    void Expect(uint32_t pixel) {
        std::lock_guard<std::mutex> guard(lock_);
        expected_ = pixel;
        seen_ = false;
    }
    // The time the colour was seen, or nothing within limitMs.
    bool Await(uint32_t limitMs, SteadyClock::time_point* when) {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return seen_; })) {
            return false;
        }
        *when = seenAt_;
        return true;
    }
    void OnPictureChanged(const ViewRect* rects, int count) override {
        const auto now = SteadyClock::now();
        bool covers = false;
        for (int i = 0; i < count; ++i) {
            covers |= kProbeX >= rects[i].x && kProbeX < rects[i].x + rects[i].width &&
                      kProbeY >= rects[i].y && kProbeY < rects[i].y + rects[i].height;
        }
        if (!covers || view == nullptr) return;
        const uint32_t pixel = view->Dispatcher().PixelAt(kProbeX, kProbeY);
        std::lock_guard<std::mutex> guard(lock_);
        if (!seen_ && pixel == expected_) {
            seen_ = true;
            seenAt_ = now;
            changed_.notify_all();
        }
    }
    const TVelmoraView* view = nullptr;

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    uint32_t expected_ = 0;
    bool seen_ = false;
    SteadyClock::time_point seenAt_;
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

constexpr char kUsage[] =
    "Usage: bench_viewer_latency [--changes N] [--runs N] [--preset default|lan|both]\n"
    "Latency from a change on a private X screen to the viewer's back buffer, through\n"
    "VelmoraServer --headless, the broker and a view: p50, p95, mean and max over N\n"
    "changes (default 120), for the default settings (no ZTVLSRV.INI: 50 ms check time)\n"
    "and the LAN preset's designed defaults (20 ms), each run N times (default 3).\n";

struct Preset {
    const char* name;
    const char* description;
    const char* ini;
};

constexpr Preset kPresets[] = {
    {"default", "no ZTVLSRV.INI (LAN 50/10/100, 16-bit)", ""},
    {"lan", "LAN preset's defaults (20/50/70, 16-bit)",
     "[BASIC]\nNETWORK=LAN\n[LAN]\nFRAME CHECK TIME=20\nFRAME SERVICE DELAY=50\n"
     "MAX SEND BLOCK=70\n"},
};

// One run: the latencies of `changes` changes, and the view's figures.
int Run(const Preset& preset, int changes) {
    PrivateXServer x;
    std::string error;
    if (!x.Start(1024, 768, false, &error)) {
        std::fprintf(stderr, "bench_viewer_latency: %s\n", error.c_str());
        return 1;
    }
    ServerRun server;
    ServerSettings settings;  // the defaults, but for the display
    settings.colour = settings.maxUsers = settings.controlType = 0;
    settings.display = x.Display();
    settings.ini = preset.ini;
    if (!server.Start(settings, &error)) {
        std::fprintf(stderr, "bench_viewer_latency: %s\n", error.c_str());
        return 1;
    }
    const std::string broker = PrivateBrokerName("ZTBENCH");
    Probe probe;
    ViewParams params;
    params.target = {broker, "127.0.0.1", server.Port(), 4, 0, 15000};
    TVelmoraView view(params, MakeBrokerLink(), &probe);
    probe.view = &view;
    view.Start();
    WaitUntil([&] { return view.Result() != vrConnecting; }, 40000);
    if (view.Result() != vrConnected) {
        std::fprintf(stderr, "bench_viewer_latency: no logon (%s)\n", view.FailureText().c_str());
        return 1;
    }

    Display* d = XOpenDisplay(x.Display().c_str());
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window w =
        XCreateWindow(d, DefaultRootWindow(d), kProbeX - 100, kProbeY - 100, 200, 200, 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(d, w);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSync(d, False);
    SleepMs(2000);  // the window and the first full picture settle

    std::mt19937 random(7);
    std::vector<double> ms;
    int missed = 0;
    for (int i = 0; i < changes; ++i) {
        // Levels that are multiples of 8 come through 16-bit colour unchanged.
        const uint32_t rgb =
            ((i * 5 + 3) % 32 * 8) << 16 | ((i * 11 + 7) % 32 * 8) << 8 | ((i * 3 + 1) % 32 * 8);
        probe.Expect(0xFF000000u | rgb);
        XSetForeground(d, gc, rgb);
        XFillRectangle(d, w, gc, 0, 0, 200, 200);
        XSync(d, False);
        const auto drawn = SteadyClock::now();
        SteadyClock::time_point seen;
        if (probe.Await(5000, &seen)) {
            ms.push_back(std::chrono::duration<double, std::milli>(seen - drawn).count());
        } else {
            ++missed;
        }
        SleepMs(60 + random() % 120);
    }
    const velmora::ViewFigures f = view.Figures();
    view.Stop();
    StopPrivateBroker(broker);
    ZtifResetForTesting();  // the next run's view may connect again
    XFreeGC(d, gc);
    XCloseDisplay(d);
    server.Stop();
    x.Stop();

    if (ms.empty()) {
        std::printf("  %-8s no change arrived (%d missed)\n", preset.name, missed);
        return 1;
    }
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf(
        "  %-8s p50 %5.1f ms  p95 %5.1f ms  mean %5.1f ms  max %6.1f ms  (%zu changes, %d "
        "missed; decode %.3f ms mean, %.3f max)\n",
        preset.name, Percentile(ms, 0.5), Percentile(ms, 0.95), sum / ms.size(),
        *std::max_element(ms.begin(), ms.end()), ms.size(), missed,
        f.blockMessages != 0 ? f.decodeNs / 1e6 / f.blockMessages : 0.0, f.maxDecodeNs / 1e6);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments =
        velmora::bench::Arguments(argc, argv, kUsage, {"--changes", "--runs", "--preset"});
    const std::vector<std::string> positional = velmora::bench::Positional(arguments);
    // A bare number is the count of changes, as before.
    const std::string changesText = velmora::bench::Option(
        arguments, "--changes", positional.empty() ? "120" : positional.front());
    const int changes = std::max(1, std::atoi(changesText.c_str()));
    const int runs =
        std::max(1, std::atoi(velmora::bench::Option(arguments, "--runs", "3").c_str()));
    const std::string which = velmora::bench::Option(arguments, "--preset", "both");
    const std::string root = MakeTempDir("velmora-bench.");
    setenv("ZTVL_ROOT", (root + "/run").c_str(), 1);
    std::printf("viewer latency, X change to back buffer, %d runs of %d changes each:\n", runs,
                changes);
    for (const Preset& preset : kPresets) {
        if (which != "both" && which != preset.name) continue;
        std::printf(" %s:\n", preset.description);
        for (int run = 0; run < runs; ++run) {
            if (Run(preset, changes) != 0) {
                RemoveTree(root);
                return 1;
            }
        }
    }
    RemoveTree(root);
    return 0;
}

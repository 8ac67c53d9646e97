// Latency from a change on the X screen to the viewer having it in its back
// buffer: VelmoraServer --headless with its default settings (LAN preset,
// 16-bit colour) shares a private Xvfb, a view connects through the broker
// over loopback, and a window of this program changes colour at random
// moments. Each change is timed from the X server's acknowledgement of the
// drawing (XSync) to the view's observer seeing the new colour at the
// window's centre. Prints p50, p95, mean and max over the changes.
//   bench_viewer_latency [CHANGES]   (default 120)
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

}  // namespace

int main(int argc, char** argv) {
    const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    const std::string root = MakeTempDir("velmora-bench.");
    setenv("ZTVL_ROOT", (root + "/run").c_str(), 1);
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
    XFreeGC(d, gc);
    XCloseDisplay(d);
    server.Stop();
    x.Stop();
    RemoveTree(root);

    if (ms.empty()) {
        std::printf("viewer latency: no change arrived (%d missed)\n", missed);
        return 1;
    }
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf(
        "viewer latency, X change to back buffer, default settings (LAN 50/10/100, 16-bit), "
        "%zu changes (%d missed):\n  p50 %.1f ms  p95 %.1f ms  mean %.1f ms  max %.1f ms\n",
        ms.size(), missed, Percentile(ms, 0.5), Percentile(ms, 0.95), sum / ms.size(),
        *std::max_element(ms.begin(), ms.end()));
    std::printf("  viewer decode: %.3f ms mean per SCREEN_BLOCKS message, %.3f ms max\n",
                f.blockMessages != 0 ? f.decodeNs / 1e6 / f.blockMessages : 0.0,
                f.maxDecodeNs / 1e6);
    return 0;
}

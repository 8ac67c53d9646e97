/*
 * Runs the capture thread's life cycle. StartUp attaches the screen source, maps its files and
 * starts the send thread; Pass repeats until a stop is asked; ShutDown drains the send queue and
 * detaches. Each pass follows pending size changes, reports the sharing status, idles while no
 * viewer is active, checks every driverCheckMs that the source still shares, and queues changed
 * blocks with the sender. ChangeScreen and SetColourDepth both pause the sender, remap the source
 * and give the sender a new frame view before resuming.
 */
#include "server/screen/tscreencapture.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/tick.h"
#include "server/screen/inputinjector.h"
#include "server/screen/screensaverguard.h"
#include "server/screen/windoweventsource.h"

namespace velmora {

// What drag following needs, served by the capture thread.
class TScreentCapture::DragBridge final : public DragContext {
  public:
    explicit DragBridge(TScreentCapture& capture) : c_(capture) {}
    uint32_t Now() override { return Tick(); }
    void Sleep(uint32_t ms) override { SleepMs(ms); }
    bool ShouldStop() override { return c_.StopRequested(); }
    bool TakeWindowEvent(HOOKEVENT* record) override { return c_.env_.windowEvents->Take(record); }
    void PointerPosition(int32_t* x, int32_t* y) override {
        c_.env_.windowEvents->PointerPosition(x, y);
    }
    void SendWindowDrag(const WINDOW_DRAG& notice) override {
        c_.users_.Broadcast(RecordBytes(notice), sizeof notice);
    }
    void SendPointerUpdate() override { c_.SendPointerUpdate(nullptr); }
    int ScanBlocks(int32_t* list, int capacity) override {
        return c_.ztvl_.ScanChangedBlocks(list, capacity);
    }
    int BlocksCovering(int minX, int minY, int maxX, int maxY, int32_t* list,
                       int capacity) override {
        return c_.ztvl_.BlocksCovering(minX, minY, maxX, maxY, list, capacity);
    }
    int GridBlocks() override { return c_.ztvl_.Grid().Count(); }
    void QueueBlocks(const int32_t* numbers, int count) override {
        c_.sender_.QueueBlocks(numbers, count);
    }
    bool SendQueueEmpty() override { return c_.sender_.QueueEmpty(); }

  private:
    TScreentCapture& c_;
};

TScreentCapture::TScreentCapture(ZTVL::Options source, LiveConfig& config, UserList& users,
                                 CaptureEnvironment environment, CaptureTimings timings)
    : config_(config),
      users_(users),
      env_(std::move(environment)),
      timings_(timings),
      ztvl_(std::move(source)),
      sender_(config, users),
      changed_(kChangedListSize) {
    // The thread runs ThreadProc with this object as its argument, and ThreadProc forwards to
    // Loop.
    threadProc = &TScreentCapture::ThreadProc;
    pointerLz_.SetLevel(6);
}

TScreentCapture::~TScreentCapture() {
    Stop();
}

bool TScreentCapture::Start() {
    return Run(true);
}

void TScreentCapture::Stop() {
    if (IsStarted()) StopAndWait(10);
}

uint32_t TScreentCapture::ThreadProc(void* self) {
    static_cast<TScreentCapture*>(self)->Loop();
    return 0;
}

void TScreentCapture::Loop() {
    BeginLoop();
    // ShutDown runs only after a successful StartUp, because a failed StartUp has already undone
    // its own steps. EndLoop runs in both cases.
    if (StartUp()) {
        while (!StopRequested()) Pass();
        ShutDown();
    }
    EndLoop();
}

void TScreentCapture::Trace(const std::string& text) {
    if (env_.onTrace) env_.onTrace(text);
}

FrameView TScreentCapture::View() const {
    if (!ztvl_.Mapped()) return {};
    return {&ztvl_.Grid(), ztvl_.FrameBuffer(), ztvl_.Grid().FrameBytes()};
}

bool TScreentCapture::StartUp() {
    CsGuard guard(captureLock_);
    // The saver is suspended before the attach and restored on failure, so Suspend and Restore
    // stay paired on every path.
    if (env_.screenSaver != nullptr) env_.screenSaver->Suspend();
    if (ztvl_.Attach() != ZTVL::kOk) {
        Trace(ztvl_.LastError());
        if (env_.onError) env_.onError(kSourceMissingText, kErrorCaption);
        if (env_.screenSaver != nullptr) env_.screenSaver->Restore();
        // kSourceMissing makes AwaitStartUp return false to sessions waiting for the start-up.
        initialised_.store(kSourceMissing);
        return false;
    }
    Trace("screen source running (pid " + std::to_string(ztvl_.SourcePid()) + "), files in " +
          ztvl_.Directory());
    // A mapping failure is only traced and the thread keeps running. View gives an empty frame
    // while nothing is mapped.
    if (ztvl_.MapFiles() != ZTVL::kOk) Trace("screen source: " + ztvl_.LastError());
    (void)ztvl_.SetSharing(1);
    {
        std::lock_guard<std::mutex> info(infoLock_);
        screenInfo_ =
            MakeScreenInfo(config_.ColorBits(), int16_t(ztvl_.Width()), int16_t(ztvl_.Height()));
    }
    ReleaseModifiers();
    sender_.SetFrame(View());
    if (!sender_.Start()) Trace("the send thread could not be started");
    // Both timers start now, so the first pointer update and the first source check come a full
    // period after start-up.
    lastPointerMs_ = lastSourceCheckMs_ = Tick();
    // This is set last, after screenInfo_ holds the source's size, so a session released by
    // AwaitStartUp reads the real screen.
    initialised_.store(kRunning);
    return true;
}

void TScreentCapture::ShutDown() {
    // The queue gets up to stopDrainLimitMs, checked every 10 ms, to send blocks already found
    // before the source is detached and the sender stops.
    const uint32_t begin = Tick();
    while (!sender_.QueueEmpty() && TickSince(begin) < timings_.stopDrainLimitMs) SleepMs(10);
    {
        CsGuard guard(captureLock_);
        (void)ztvl_.SetSharing(0);
        (void)ztvl_.Detach();
    }
    sender_.Stop();
    if (env_.screenSaver != nullptr) env_.screenSaver->Restore();
    ReleaseModifiers();
}

void TScreentCapture::ReleaseModifiers() {
    if (env_.injector != nullptr) ReleaseModifierKeys(*env_.injector);
}

void TScreentCapture::RequestResolutionChange(int width, int height) {
    // The size is stored before the flag is raised, so a pass that takes the flag finds these
    // values.
    pendingWidth_.store(width);
    pendingHeight_.store(height);
    resolutionPending_.store(true);
}

void TScreentCapture::SetColourDepth(int depth) {
    CsGuard guard(captureLock_);
    // The sender stays paused until the remapped frame is set and viewers have been told, so it
    // encodes nothing while the depth and the frame change.
    sender_.Pause();
    {
        std::lock_guard<std::mutex> info(infoLock_);
        screenInfo_.depth = uint8_t(depth);
    }
    // The live record's depth is the one the send thread encodes with.
    config_.Update([depth](VelmoraConfig& c) { c.colorBits = uint8_t(depth); });
    if (ztvl_.ReattachAndRemap() != ZTVL::kOk) Trace("screen source: " + ztvl_.LastError());
    (void)ztvl_.SetSharing(1);
    sender_.SetFrame(View());
    // This settle sleep runs with captureLock_ held, so a capture pass waits through it as well.
    SleepMs(timings_.settleMs);
    BroadcastScreenInfo();
    sender_.Resume();
}

void TScreentCapture::ChangeScreen() {
    sender_.Pause();
    if (ztvl_.ReattachAndRemap() != ZTVL::kOk) Trace("screen source: " + ztvl_.LastError());
    (void)ztvl_.SetSharing(1);
    bool sizeChanged = false;
    {
        std::lock_guard<std::mutex> info(infoLock_);
        // The size is compared before the new one is stored. Only a real size change is broadcast;
        // a remap at the same size is not.
        sizeChanged = screenInfo_.width != ztvl_.Width() || screenInfo_.height != ztvl_.Height();
        screenInfo_.width = int16_t(ztvl_.Width());
        screenInfo_.height = int16_t(ztvl_.Height());
    }
    sender_.SetFrame(View());
    SleepMs(timings_.settleMs);
    if (sizeChanged) BroadcastScreenInfo();
    sender_.Resume();
}

void TScreentCapture::Pass() {
    {
        // 1. A new screen size, announced by the program or found in the
        // file; 2. the status text.
        CsGuard guard(captureLock_);
        if (resolutionPending_.exchange(false)) {
            const SCREEN_INFO info = ScreenInfo();
            // A request for the size already known is dropped. Several requests made before one
            // pass collapse into the last stored size.
            if (pendingWidth_.load() != info.width || pendingHeight_.load() != info.height) {
                ChangeScreen();
            }
        }
        // This can call ChangeScreen a second time in the same pass.
        if (ztvl_.NeedsRemap()) ChangeScreen();
        ShowStatus();
    }
    // 3. Nobody watches: sleep.
    if (users_.CountActive() == 0) {
        // With no active viewer the pass ends here, so no source check, scan or pointer update
        // runs.
        if (env_.screenSaver != nullptr) env_.screenSaver->Recheck();
        SleepMs(timings_.idleSleepMs);
        return;
    }
    // 4. The source stopped sharing (it ended or switched modes).
    if (TickSince(lastSourceCheckMs_) >= timings_.driverCheckMs) {
        // True means the source was attached again, so the pass waits settleMs before scanning.
        if (CheckSource()) SleepMs(timings_.settleMs);
        lastSourceCheckMs_ = Tick();
    }
    // 5 - 7.
    const uint32_t start = Tick();
    ScanAndQueue();
    // 8, 9.
    const uint32_t took = TickSince(start);
    const uint32_t period = config_.Current().frameCheckTime;
    // Pads the pass to frameCheckTime. For example, with a 50 ms period a 20 ms scan sleeps 30 ms,
    // while a 60 ms scan sleeps only minPassSleepMs.
    SleepMs(took < period ? period - took : timings_.minPassSleepMs);
    if (env_.screenSaver != nullptr) env_.screenSaver->Recheck();
}

void TScreentCapture::ShowStatus() {
    // Any sharing value other than 1 counts as not sharing.
    const int sharing = ztvl_.Sharing() == 1 ? 1 : 0;
    // shownSharing_ starts at -1, so the first call always reports a status; later calls report
    // only changes.
    if (sharing == shownSharing_) return;
    shownSharing_ = sharing;
    if (env_.onStatus) env_.onStatus(sharing == 1 ? kSharingText : kNotSharingText);
}

bool TScreentCapture::CheckSource() {
    CsGuard guard(captureLock_);
    // A sharing source needs nothing. Only a sharing flag of 0 leads on to a remap or a new
    // attach.
    if (ztvl_.Sharing() != 0) return false;
    if (!ztvl_.Mapped() || ztvl_.NeedsRemap()) {
        ChangeScreen();
        return false;  // ChangeScreen waited already
    }
    const pid_t before = ztvl_.SourcePid();
    const int attached = ztvl_.Attach();
    if (attached == ZTVL::kDisplayLost) {
        // The exchange makes the lost display traced once; later passes that find it still lost
        // trace nothing.
        if (initialised_.exchange(kDisplayLost) != kDisplayLost) Trace(ztvl_.LastError());
        return false;
    }
    if (attached != ZTVL::kOk) {
        Trace("screen source: " + ztvl_.LastError());
        return false;
    }
    // A different pid means the attach started a new source process.
    if (ztvl_.SourcePid() != before) {
        Trace("screen source started again (pid " + std::to_string(ztvl_.SourcePid()) + ")");
    }
    (void)ztvl_.SetSharing(1);
    return true;
}

void TScreentCapture::ScanAndQueue() {
    CsGuard guard(captureLock_);
    HOOKEVENT record{};
    // Only one window event is taken per pass. Drag following starts only for an enter-size-move
    // event while full-window dragging is on.
    if (env_.windowEvents != nullptr && env_.windowEvents->Take(&record) &&
        record.message == kWmEnterSizeMove && env_.windowEvents->FullWindowDrag()) {
        DragBridge bridge(*this);
        drag_.Run(bridge, record, lastPointerMs_);
    }
    int n = ztvl_.ScanChangedBlocks(changed_.data(), kChangedListSize);
    // A negative scan result counts as no changed blocks.
    n = std::max(n, 0);
    // Drag blocks that do not fit wait for the next pass.
    std::vector<int32_t>& pending = drag_.PendingBlocks();
    // Drag blocks only fill the room the scan left. For example, with 1000 changed blocks and 40
    // pending, 24 are added and 16 wait for the next pass.
    const int take = std::min<int>(kChangedListSize - n, int(pending.size()));
    std::copy_n(pending.begin(), take, changed_.begin() + n);
    pending.erase(pending.begin(), pending.begin() + take);
    n += take;
    if (n > 0) sender_.QueueBlocks(changed_.data(), n);
    if (TickSince(lastPointerMs_) >= timings_.pointerPeriodMs) {
        SendPointerUpdate(nullptr);
        lastPointerMs_ = Tick();
    }
}

}  // namespace velmora

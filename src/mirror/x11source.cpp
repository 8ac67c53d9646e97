/*
 * Keeps the shared screen files in step with an X display. Run connects, opens the writer at the
 * screen size, and copies the whole screen and the cursor. It then loops: HandleEvent only sets
 * the damagePending_ and pointerMoved_ flags, and Run acts on them on its own schedule. Damage is
 * read through CopyDamage, CopyRect and the converter into the writer's canvas, using a MIT-SHM
 * segment when MakeImageMemory could attach one. A RandR size change goes through SwitchMode, and
 * a lost display ends Run through DisplayLost.
 */
#include "mirror/x11source.h"

#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "x11/rawinput.h"

namespace velmora {
namespace {

// A damage region of more rectangles than this is read as its bounding box:
// one larger read costs less than many round trips.
constexpr int kMaxDamageRects = 32;
// Pointer read period while motion is being reported, or all the time when XInput 2 is absent.
constexpr auto kPointerPollPeriod = std::chrono::milliseconds(50);
// Without motion the pointer is still read this often: a warp by a program
// makes no raw motion.
constexpr auto kQuietPointerPollPeriod = std::chrono::milliseconds(1000);

// X reports protocol errors asynchronously through a process-wide handler;
// the source has one display, so the last error code is all it needs. (The
// display going away is XConnection's business.)
int g_lastXError = 0;

// Replacing Xlib's default handler keeps a protocol error from ending the process; MakeImageMemory
// reads the recorded code after a sync.
int OnXError(Display* /*display*/, XErrorEvent* event) {
    g_lastXError = event->error_code;
    return 0;
}

// Bits per pixel the server uses to store images of `depth`, taken from its pixmap formats; 0 when
// the depth is not listed. Depth 24 may be stored in 32 bits, so the depth alone cannot set up the
// converter.
int BitsPerPixelOfDepth(Display* display, int depth) {
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    int bits = 0;
    for (int i = 0; i < count; ++i) {
        if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
    }
    if (formats != nullptr) XFree(formats);
    return bits;
}

}  // namespace

// With a live display the segment is detached on both sides and the damage object is freed. Once
// the display is gone, only the local mapping is undone, because any request would go to a dead
// connection.
X11Source::~X11Source() {
    if (display_ != nullptr && !connection_.Lost()) {
        FreeImageMemory();
        if (damage_ != 0) XDamageDestroy(display_, damage_);
    } else if (shmAttached_) {
        shmdt(shm_.shmaddr);  // the server that had it attached is gone
    }
    connection_.Close();
}

int X11Source::DisplayLost(std::string* error) const {
    *error = "the X display " + connection_.Name() + " went away";
    return SourceOptions::kExitDisplayLost;
}

// The error handler is installed before the connection opens, so setup errors are recorded. DAMAGE
// and XFIXES 2 are required, and RANDR is optional. On the first missing piece it returns false
// with *error set.
bool X11Source::Connect(std::string* error) {
    XSetErrorHandler(&OnXError);
    if (!connection_.Open(options_.display, error)) return false;
    display_ = connection_.Get();
    const int screen = DefaultScreen(display_);
    root_ = RootWindow(display_, screen);
    visual_ = DefaultVisual(display_, screen);
    depth_ = DefaultDepth(display_, screen);
    if (!converter_.Configure(
            BitsPerPixelOfDepth(display_, depth_), ImageByteOrder(display_) == MSBFirst,
            static_cast<uint32_t>(visual_->red_mask), static_cast<uint32_t>(visual_->green_mask),
            static_cast<uint32_t>(visual_->blue_mask))) {
        *error = "the X screen's pixel format (depth " + std::to_string(depth_) +
                 ") is not a true-colour format of 16, 24 or 32 bits";
        return false;
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XDamageQueryExtension(display_, &damageEvent_, &errorBase) ||
        !XDamageQueryVersion(display_, &major, &minor)) {
        *error = "the X server has no DAMAGE extension";
        return false;
    }
    if (!XFixesQueryExtension(display_, &fixesEvent_, &errorBase) ||
        !XFixesQueryVersion(display_, &major, &minor) || major < 2) {
        *error = "the X server has no XFIXES extension of version 2 or later";
        return false;
    }
    if (XRRQueryExtension(display_, &eventBase, &errorBase)) {
        randrEvent_ = eventBase;
        XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
    } else {
        std::fputs("ZTVL: the X server has no RANDR extension; size changes are not followed\n",
                   stderr);
        randrEvent_ = -1;
    }
    useShm_ = XShmQueryExtension(display_) != 0;
    // XDamageReportNonEmpty notifies when the damage turns non-empty; the subtract in CopyDamage
    // empties it again, so the next change notifies once more.
    damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
    XFixesSelectCursorInput(display_, root_, XFixesDisplayCursorNotifyMask);
    SelectMotion();
    return true;
}

void X11Source::SelectMotion() {
    // Without XInput 2 (-1) the pointer is polled instead.
    inputOpcode_ = SelectRawEvents(display_, root_, {XI_RawMotion}, 0);
}

// Makes a segment of width*height*4 bytes, large enough for any rectangle CopyRect clips to a
// canvas of that size. Each failure clears useShm_, so CopyRect falls back to XGetImage; the
// result is true on every path.
bool X11Source::MakeImageMemory(int width, int height) {
    if (!useShm_) return true;
    shm_.shmid = shmget(IPC_PRIVATE, size_t(width) * size_t(height) * 4, IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
        useShm_ = false;
        return true;
    }
    shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        useShm_ = false;
        return true;
    }
    g_lastXError = 0;
    XShmAttach(display_, &shm_);
    // The sync makes the server handle the attach now, so any error from it reaches OnXError
    // before the check below.
    XSync(display_, False);
    // Marked for removal now: it goes away when both sides have detached.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (g_lastXError != 0) {
        // A server that cannot reach our memory (another host or container).
        shmdt(shm_.shmaddr);
        useShm_ = false;
        return true;
    }
    shmAttached_ = true;
    return true;
}

void X11Source::FreeImageMemory() {
    if (!shmAttached_) return;
    XShmDetach(display_, &shm_);
    XSync(display_, False);
    shmdt(shm_.shmaddr);
    shmAttached_ = false;
}

// Clips `area` to the canvas and converts it into the canvas at the same place: row r.top + row
// gets r.Width()*4 bytes from byte r.left*4. If the read fails, the canvas is left unchanged.
void X11Source::CopyRect(const ScreenRect& area) {
    const FrameCanvas canvas = writer_.Canvas();
    const ScreenRect r = area.Intersect(canvas.Bounds());
    if (r.Empty()) return;
    XImage* image = nullptr;
    if (shmAttached_) {
        image = XShmCreateImage(display_, visual_, unsigned(depth_), ZPixmap, shm_.shmaddr, &shm_,
                                unsigned(r.Width()), unsigned(r.Height()));
        if (image != nullptr && !XShmGetImage(display_, root_, image, r.left, r.top, AllPlanes)) {
            XDestroyImage(image);  // frees only the header of a shared-memory image
            image = nullptr;
        }
    } else {
        image = XGetImage(display_, root_, r.left, r.top, unsigned(r.Width()), unsigned(r.Height()),
                          AllPlanes, ZPixmap);
    }
    if (image == nullptr) return;  // the screen changed size under the request
    for (int row = 0; row < r.Height(); ++row) {
        const auto* src = reinterpret_cast<const uint8_t*>(image->data) +
                          size_t(row) * size_t(image->bytes_per_line);
        converter_.ConvertRow(src, canvas.Row(r.top + row) + size_t(r.left) * 4, r.Width());
    }
    XDestroyImage(image);
}

// Moves the collected damage into a fresh region and clears it in one request. It reads each
// rectangle, or only the bounding box past kMaxDamageRects, so 40 rectangles become one read.
// Every call advances the frame counter and marks the frame drawn.
void X11Source::CopyDamage() {
    XserverRegion region = XFixesCreateRegion(display_, nullptr, 0);
    XDamageSubtract(display_, damage_, None, region);
    int count = 0;
    XRectangle bounds{};
    XRectangle* rects = XFixesFetchRegionAndBounds(display_, region, &count, &bounds);
    if (count > kMaxDamageRects) {
        CopyRect({bounds.x, bounds.y, bounds.x + bounds.width, bounds.y + bounds.height});
    } else {
        for (int i = 0; i < count; ++i) {
            const XRectangle& x = rects[i];
            CopyRect({x.x, x.y, x.x + x.width, x.y + x.height});
        }
    }
    if (rects != nullptr) XFree(rects);
    XFixesDestroyRegion(display_, region);
    writer_.SetFrameCounter(++copies_);
    writer_.MarkDrawn();
}

// Clearing the damage before the full read means changes made during the read are reported again
// rather than lost.
void X11Source::CopyAll() {
    XDamageSubtract(display_, damage_, None, None);
    CopyRect(writer_.Canvas().Bounds());
    writer_.SetFrameCounter(++copies_);
    writer_.MarkDrawn();
}

// cursor_ is a member, so its storage is reused between shape changes. A null answer leaves the
// shape as it was.
void X11Source::UpdateCursor() {
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (image == nullptr) return;
    const size_t count = size_t(image->width) * size_t(image->height);
    cursor_.resize(count);
    // The pixels are ARGB in the low 32 bits of each long.
    for (size_t i = 0; i < count; ++i) cursor_[i] = static_cast<uint32_t>(image->pixels[i]);
    writer_.SetPointerShape(cursor_.data(), image->width, image->height, image->xhot, image->yhot,
                            image->x, image->y);
    XFree(image);
}

void X11Source::PollPointer() {
    Window rootReturn = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int wx = 0;
    int wy = 0;
    unsigned int mask = 0;
    // The call answers false when the pointer is on another screen, and the last position is then
    // kept.
    if (XQueryPointer(display_, root_, &rootReturn, &child, &x, &y, &wx, &wy, &mask)) {
        writer_.MovePointer(x, y);
    }
}

// XRRUpdateConfiguration has already refreshed Xlib's screen size. The segment is released before
// the writer switches, then made again at the new size.
bool X11Source::SwitchMode(std::string* error) {
    const int screen = DefaultScreen(display_);
    const int width = DisplayWidth(display_, screen);
    const int height = DisplayHeight(display_, screen);
    if (width == writer_.Width() && height == writer_.Height()) return true;
    FreeImageMemory();
    if (writer_.SwitchMode(width, height) != ShareFileWriter::kOk) {
        *error = writer_.LastError();
        return false;
    }
    MakeImageMemory(width, height);
    CopyAll();
    UpdateCursor();
    return true;
}

// Returns false only when a size change fails, with *error set.
bool X11Source::HandleEvent(XEvent& event, std::string* error) {
    if (event.type == GenericEvent && event.xcookie.extension == inputOpcode_) {
        pointerMoved_ = true;  // a raw motion; its data is not needed
    } else if (event.type == damageEvent_ + XDamageNotify) {
        damagePending_ = true;
    } else if (event.type == fixesEvent_ + XFixesCursorNotify) {
        UpdateCursor();
    } else if (randrEvent_ >= 0 && event.type == randrEvent_ + RRScreenChangeNotify) {
        XRRUpdateConfiguration(&event);
        return SwitchMode(error);
    }
    return true;
}

// With XInput 2, no motion and a poll at t = 0, the due time is max(50, 1000) = 1000 ms. A raw
// motion at 200 ms brings it back to 50 ms, already past, so the next pass reads the pointer.
X11Source::Clock::time_point X11Source::PointerDue() const {
    if (inputOpcode_ < 0 || pointerMoved_) return nextPointerPoll_;
    return std::max(nextPointerPoll_, lastPointerPoll_ + kQuietPointerPollPeriod);
}

// Rounds up, so 2.3 ms left waits 3 ms and never wakes before the due time.
int X11Source::NextTimeoutMs(Clock::time_point now) const {
    Clock::time_point due = PointerDue();
    if (damagePending_) due = std::min(due, nextCopy_);
    if (due <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

int X11Source::Run(const std::string& directory, std::string* error) {
    if (!Connect(error)) return SourceOptions::kExitFailed;
    const int screen = DefaultScreen(display_);
    if (writer_.Open(directory, DisplayWidth(display_, screen), DisplayHeight(display_, screen)) !=
        ShareFileWriter::kOk) {
        *error = writer_.LastError();
        return SourceOptions::kExitFailed;
    }
    MakeImageMemory(writer_.Width(), writer_.Height());
    CopyAll();
    UpdateCursor();
    PollPointer();
    if (connection_.Lost()) return DisplayLost(error);
    control_.ReportReady();

    // Rate 30 gives 33333 µs between damage copies.
    const auto period = std::chrono::microseconds(1000000 / options_.Rate());
    nextCopy_ = lastPointerPoll_ = Clock::now();
    nextPointerPoll_ = nextCopy_ + kPointerPollPeriod;
    XEvent event;
    // Every Xlib call may find the display gone; the loop then ends.
    while (!control_.Stopped()) {
        while (!connection_.Lost() && XPending(display_) > 0) {
            XNextEvent(display_, &event);
            if (!HandleEvent(event, error)) return SourceOptions::kExitFailed;
        }
        if (connection_.Lost()) return DisplayLost(error);
        const auto now = Clock::now();
        // Damage is copied as soon as it is reported, but at most once per
        // period: what comes meanwhile joins the next copy.
        if (damagePending_ && now >= nextCopy_) {
            damagePending_ = false;
            CopyDamage();
            nextCopy_ = now + period;
        }
        if (now >= PointerDue()) {
            pointerMoved_ = false;
            PollPointer();
            lastPointerPoll_ = now;
            nextPointerPoll_ = now + kPointerPollPeriod;
        }
        if (connection_.Lost()) return DisplayLost(error);
        // Events Xlib has already queued do not make the descriptor readable, so waiting now could
        // sleep through them.
        if (XPending(display_) > 0) continue;
        control_.Wait(ConnectionNumber(display_), NextTimeoutMs(Clock::now()));
    }
    return SourceOptions::kExitStopped;
}

}  // namespace velmora

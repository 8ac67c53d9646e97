// Viewer input reaching real X clients through XTest, on a private X server.
#include "server/screen/xtestinjector.h"

// gtest before Xlib: Xlib's None macro breaks gtest's headers.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/tick.h"
#include "support/tempfolder.h"
#include "support/waituntil.h"
#include "support/xserverenvironment.h"

namespace velmora {
namespace {

// One private 800x600 X server without a window manager serves every test here; its size sets the
// clamp limits 799 and 599 used below.
XServerEnvironment* const g_x =
    AddXServerEnvironment({.width = 800, .height = 600, .windowManager = false});

// A plain window that takes the keyboard focus and records what reaches it.
class TestWindow {
  public:
    TestWindow(int x, int y, int w, int h) {
        display_ = XOpenDisplay(g_x->Server().Display().c_str());
        if (display_ == nullptr) return;
        XSetWindowAttributes attrs{};
        // Override-redirect keeps the window at exactly x, y, so the click test can predict
        // window-relative coordinates.
        attrs.override_redirect = True;
        attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                           ExposureMask | StructureNotifyMask;
        window_ =
            XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                          static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWEventMask, &attrs);
        XMapRaised(display_, window_);
        // Focus is set only after MapNotify, because X refuses focus on a window that is not yet
        // viewable. XSync makes sure the focus is in place before any input is injected.
        WaitFor(MapNotify);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    ~TestWindow() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool Ok() const { return display_ != nullptr; }

    // Events of `type` (or of both key types, for CollectKeys) that arrive
    // within limitMs; other events are dropped.
    std::vector<XEvent> Collect(int type, size_t want, uint32_t limitMs = 3000) {
        // The result can be shorter than want if time runs out. It can also be longer, because
        // each pass drains everything pending.
        return CollectWhere([type](int t) { return t == type; }, want, limitMs);
    }
    std::vector<XEvent> CollectKeys(size_t want, uint32_t limitMs = 3000) {
        return CollectWhere([](int t) { return t == KeyPress || t == KeyRelease; }, want, limitMs);
    }

    // Converts key presses to text with the server's keyboard map. Presses that produce no
    // characters, such as Shift, add nothing, so the 8 presses in the typing test give the 7
    // characters expected there.
    std::string TypedText(size_t presses) {
        std::string text;
        for (XEvent& ev : Collect(KeyPress, presses)) {
            char buffer[8] = {};
            KeySym sym = 0;
            const int n = XLookupString(&ev.xkey, buffer, sizeof buffer, &sym, nullptr);
            text.append(buffer, static_cast<size_t>(n > 0 ? n : 0));
        }
        return text;
    }

  private:
    template <typename Pred>
    std::vector<XEvent> CollectWhere(Pred wanted, size_t want, uint32_t limitMs) {
        std::vector<XEvent> got;
        const uint32_t begin = Tick();
        // Checks every 5 ms. Events that do not match are consumed and lost, so a later Collect
        // cannot see them.
        while (got.size() < want && TickSince(begin) < limitMs) {
            while (XPending(display_) > 0) {
                XEvent ev;
                XNextEvent(display_, &ev);
                if (wanted(ev.type)) got.push_back(ev);
            }
            SleepMs(5);
        }
        return got;
    }

    // Blocks with no time limit until an event of this type arrives.
    void WaitFor(int type) {
        for (;;) {
            XEvent ev;
            XNextEvent(display_, &ev);
            if (ev.type == type) return;
        }
    }
    Display* display_ = nullptr;
    Window window_ = 0;
};

void PointerPosition(int* x, int* y) {
    // A separate connection leaves the test window's event queue untouched. A failed ASSERT
    // returns only from this function, leaving x and y as the caller set them.
    Display* d = XOpenDisplay(g_x->Server().Display().c_str());
    ASSERT_NE(d, nullptr);
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, x, y, &wx, &wy, &mask);
    XCloseDisplay(d);
}

// A key down and up, optionally wrapped in Shift down and Shift up.
void Press(InputInjector& in, uint8_t vk, bool shifted = false) {
    if (shifted) in.Key(kVkShift, 0);
    in.Key(vk, 0);
    in.Key(vk, kKeyReleased);
    if (shifted) in.Key(kVkShift, kKeyReleased);
}

TEST(XTestInjector, MovesThePointerAndClampsToTheScreen) {
    XTestInjector in(g_x->Server().Display());
    ASSERT_TRUE(in.Available()) << in.LastError();
    struct Case {
        int32_t x, y, wantX, wantY;
    };
    for (const Case& c :
         {Case{123, 45, 123, 45}, Case{-50, 9999, 0, 599}, Case{5000, -1, 799, 0}}) {
        in.MoveTo(c.x, c.y);
        int x = -1, y = -1;
        // The result of WaitUntil is ignored; the EXPECT lines report the last position that was
        // read.
        WaitUntil([&] {
            PointerPosition(&x, &y);
            return x == c.wantX && y == c.wantY;
        });
        EXPECT_EQ(x, c.wantX);
        EXPECT_EQ(y, c.wantY);
    }
}

TEST(XTestInjector, ClicksAndWheelReachTheWindowUnderThePointer) {
    TestWindow window(100, 100, 200, 150);
    ASSERT_TRUE(window.Ok());
    XTestInjector in(g_x->Server().Display());
    in.MoveTo(150, 150);
    in.MouseButton(kMouseLeftDown);
    in.MouseButton(kMouseLeftUp);
    in.MouseButton(kMouseRightDown);
    in.MouseButton(kMouseRightUp);
    in.Wheel(-240);  // two notches towards the user
    in.Wheel(60);    // half a notch: held until the next half
    in.Wheel(60);
    // Wheel input arrives as button presses: -240 is two notches of 120, giving two presses of
    // button 5. The two halves of 60 add up to one notch, giving a single press of button 4. Left
    // is 1 and right is 3.
    const auto presses = window.Collect(ButtonPress, 5);
    ASSERT_EQ(presses.size(), 5u);
    const unsigned want[] = {1, 3, 5, 5, 4};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(presses[i].xbutton.button, want[i]) << "press " << i;
        // The pointer at 150, 150 in a window placed at 100, 100 gives 50, 50 in window
        // coordinates.
        EXPECT_EQ(presses[i].xbutton.x, 50);
        EXPECT_EQ(presses[i].xbutton.y, 50);
    }
}

TEST(XTestInjector, KeysTypeTextIntoTheFocusedWindow) {
    TestWindow window(0, 0, 300, 100);
    ASSERT_TRUE(window.Ok());
    XTestInjector in(g_x->Server().Display());
    Press(in, 'H', /*shifted=*/true);
    Press(in, 'I');
    Press(in, 0x20);
    Press(in, '4');
    Press(in, 0x6B);             // keypad +
    in.Key(0x2E, kKeyExtended);  // Delete
    in.Key(0x2E, kKeyExtended | kKeyReleased);
    Press(in, 0xBE);  // period
    EXPECT_EQ(window.TypedText(8), "Hi 4+\x7f.");
}

TEST(XTestInjector, SecureAttentionRunsTheConfiguredCommandAndInjectsNothing) {
    TestWindow window(0, 0, 300, 100);
    ASSERT_TRUE(window.Ok());
    TempFolder dir("velmora-sas-");
    const std::string marker = dir.File("ran");
    XTestInjector in(g_x->Server().Display(), "echo requested > " + marker);
    in.SecureAttention();
    EXPECT_TRUE(WaitUntil([&] { return ReadText(marker) == "requested\n"; }));
    // Nothing may be typed; the window is watched for 300 ms.
    EXPECT_TRUE(window.Collect(KeyPress, 1, 300).empty());
}

TEST(XTestInjector, SecureAttentionWithoutACommandInjectsTheChord) {
    TestWindow window(0, 0, 300, 100);
    ASSERT_TRUE(window.Ok());
    XTestInjector in(g_x->Server().Display());
    in.SecureAttention();
    // Expects three presses and three releases. The presses are checked in order against the
    // chord's keysyms.
    const auto events = window.CollectKeys(6);
    std::vector<XEvent> presses;
    size_t releases = 0;
    for (const XEvent& ev : events) {
        if (ev.type == KeyPress) presses.push_back(ev);
        if (ev.type == KeyRelease) ++releases;
    }
    ASSERT_EQ(presses.size(), 3u);
    Display* d = XOpenDisplay(g_x->Server().Display().c_str());
    ASSERT_NE(d, nullptr);
    const KeySym want[] = {XK_Control_L, XK_Alt_L, XK_Delete};
    for (size_t i = 0; i < 3; ++i) {
        // The keycode is mapped back to a keysym at group 0, level 0, so the result does not
        // depend on modifiers.
        EXPECT_EQ(XkbKeycodeToKeysym(d, static_cast<KeyCode>(presses[i].xkey.keycode), 0, 0),
                  want[i]);
    }
    XCloseDisplay(d);
    EXPECT_EQ(releases, 3u) << "nothing stays pressed afterwards";
}

TEST(XTestInjector, WithoutADisplayEveryCallIsHarmless) {
    // No X server answers on display 4093. The calls below only need to return without crashing.
    XTestInjector in(":4093");  // no server there
    EXPECT_FALSE(in.Available());
    EXPECT_NE(in.LastError().find("cannot open the X display"), std::string::npos);
    in.MoveTo(1, 1);
    in.Key('A', 0);
    in.SecureAttention();
}

}  // namespace
}  // namespace velmora

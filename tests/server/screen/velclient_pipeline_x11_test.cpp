// A viewer driving a real X desktop through a whole server: the x11 screen
// source and XTest injection on a private X server, the viewer on the
// transport.
// Our headers and gtest before Xlib, whose None and Status macros break them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "server/screen/xscreensaverguard.h"
#include "serverfixture.h"
#include "support/xserverenvironment.h"
#include "testviewer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora {
namespace {

using testing::TestViewer;

// This is a private 800 x 600 X server with no window manager. Its size is what the clamping check
// at (799, 0) depends on.
XServerEnvironment* const g_x = AddXServerEnvironment(
    {.width = 800, .height = 600, .windowManager = false, .exportDisplay = true});

// A red window that takes the keyboard focus and records what reaches it.
class TestWindow {
  public:
    // The window uses its own connection. Focus is set only after MapNotify, because X refuses
    // focus on a window that is not yet viewable.
    TestWindow(int x, int y, int w, int h) {
        display_ = XOpenDisplay(g_x->Server().Display().c_str());
        if (display_ == nullptr) return;
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = 0xFF0000;
        // StructureNotifyMask is needed for the MapNotify wait below. The key and button masks
        // feed Collect.
        attrs.event_mask = KeyPressMask | ButtonPressMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, unsigned(w),
                                unsigned(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask | CWBackPixel, &attrs);
        XMapRaised(display_, window_);
        XEvent ev;
        do XNextEvent(display_, &ev);
        while (ev.type != MapNotify);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        // The sync makes sure the focus request has reached the server before any injected input
        // arrives.
        XSync(display_, False);
    }
    ~TestWindow() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    // When the display could not be opened, the other methods would use a null display, so each
    // test checks Ok first.
    bool Ok() const { return display_ != nullptr; }

    // This polls every 5 ms until `want` events of `type` arrive or the limit passes, and it
    // discards events of other types. On timeout it returns fewer events. Because the inner loop
    // drains everything pending, it can also return more than `want`.
    std::vector<XEvent> Collect(int type, size_t want, uint32_t limitMs = 5000) {
        std::vector<XEvent> got;
        const uint32_t begin = Tick();
        while (got.size() < want && TickSince(begin) < limitMs) {
            while (XPending(display_) > 0) {
                XEvent ev;
                XNextEvent(display_, &ev);
                if (ev.type == type) got.push_back(ev);
            }
            SleepMs(5);
        }
        return got;
    }
    // Each collected key press is turned into text through XLookupString.
    std::string TypedText(size_t presses) {
        std::string text;
        for (XEvent& ev : Collect(KeyPress, presses)) {
            char buffer[8] = {};
            KeySym sym = 0;
            const int n = XLookupString(&ev.xkey, buffer, sizeof buffer, &sym, nullptr);
            // n is 0 for keys that produce no text; a negative n is treated the same way.
            text.append(buffer, size_t(n > 0 ? n : 0));
        }
        return text;
    }

  private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// Each call opens and closes a fresh connection and compares the pointer's root-window
// coordinates.
bool PointerAt(int wantX, int wantY) {
    Display* d = XOpenDisplay(g_x->Server().Display().c_str());
    if (d == nullptr) return false;
    Window root = 0, child = 0;
    int x = -1, y = -1, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    XCloseDisplay(d);
    return x == wantX && y == wantY;
}

// Each test gets a server sharing the private display, plus a viewer that is logged on and already
// holds the control right.
class PipelineX11Test : public testing::ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        marker_ = dir_ + "/secure-attention";
        ini_["SCREEN SOURCE"] = {{"SOURCE", "x11"}, {"DISPLAY", g_x->Server().Display()}};
        // The command's output lands in marker_, which the Ctrl-Alt-Delete test reads back.
        ini_["SECURE ATTENTION"] = {{"COMMAND", "echo requested > " + marker_}};
        StartServer();
        ASSERT_TRUE(viewer_.Connect(port_));
        ASSERT_EQ(viewer_.LogOn().answer.accepted, 1);
        // Input counts only from the holder of the control right.
        ASSERT_TRUE(viewer_.Send(MakeControlRequest(1)));
        ASSERT_TRUE(WaitUntil([&] {
            viewer_.Pump(20);
            return !viewer_.ControlAnswers().empty();
        }));
        ASSERT_EQ(viewer_.ControlAnswers().back().code, caGranted);
    }
    // All the pairs (virtual key, flags) go out in one key-events message. The test stops if any
    // pair cannot be added.
    void Keys(std::initializer_list<std::pair<uint8_t, int32_t>> keys) {
        KEY_EVENTS k = MakeKeyEvents();
        for (const auto& [vk, flags] : keys) ASSERT_TRUE(AddKeyEvent(k, vk, flags));
        ASSERT_TRUE(viewer_.Send(k));
    }

    std::string marker_;
    TestViewer viewer_{2, 1};
};

TEST_F(PipelineX11Test, MouseEventsMoveThePointerAndClickTheWindowTheViewerSees) {
    TestWindow window(100, 100, 200, 150);
    ASSERT_TRUE(window.Ok());
    // The window's red reaches the viewer's picture.
    EXPECT_TRUE(WaitUntil([&] {
        viewer_.Pump(20);
        // (200, 175) is the window's centre: 100 + 200 / 2 and 100 + 150 / 2.
        const uint8_t* p = viewer_.Picture()->Pixel(200, 175);
        return p[0] == 0 && p[1] == 0 && p[2] == 0xFF;
    }));

    ASSERT_TRUE(viewer_.Send(MakeMouseEvent(123, 45, maMove)));
    EXPECT_TRUE(WaitUntil([] { return PointerAt(123, 45); }, 5000));
    ASSERT_TRUE(viewer_.Send(MakeMouseEvent(5000, -1, maMove)));
    // Out-of-range coordinates end up at the screen edge: x at width - 1 = 799 and y at 0.
    EXPECT_TRUE(WaitUntil([] { return PointerAt(799, 0); }, 5000)) << "clamped to the screen";

    ASSERT_TRUE(viewer_.Send(MakeMouseEvent(150, 150, maLeftDown)));
    ASSERT_TRUE(viewer_.Send(MakeMouseEvent(150, 150, maLeftUp)));
    const auto presses = window.Collect(ButtonPress, 1);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].xbutton.button, 1u);
    // The press is reported relative to the window: 150 - 100 = 50 on each axis.
    EXPECT_EQ(presses[0].xbutton.x, 50);
    EXPECT_EQ(presses[0].xbutton.y, 50);
}

TEST_F(PipelineX11Test, KeyEventsTypeTextIntoTheFocusedWindow) {
    TestWindow window(0, 0, 300, 100);
    ASSERT_TRUE(window.Ok());
    Keys({{0x10, 0}, {'H', 0}, {'H', kfKeyUp}, {0x10, kfKeyUp}, {'I', 0}, {'I', kfKeyUp}});
    EXPECT_EQ(window.TypedText(2), "Hi");
}

TEST_F(PipelineX11Test, ControlAltDeleteRunsTheSecureAttentionPathAndInjectsNothing) {
    TestWindow window(0, 0, 300, 100);
    ASSERT_TRUE(window.Ok());
    // The trailing 'Q' is checked below along with the rest. No KeyPress at all may reach the
    // window within 500 ms.
    Keys({{vkControl, 0}, {vkAlt, 0}, {vkDelete, 0}, {'Q', 0}});
    std::string line;
    EXPECT_TRUE(WaitUntil(
        [&] {
            // The file is reopened on each poll so that it is found once the command has created
            // it.
            std::ifstream f(marker_);
            return bool(std::getline(f, line));
        },
        5000));
    EXPECT_EQ(line, "requested");
    EXPECT_TRUE(window.Collect(KeyPress, 1, 500).empty());
}

// The window-event watcher follows the display being shared, not whatever
// $DISPLAY the server was started with.
class SharedDisplayTest : public testing::ServerFixture {};

TEST_F(SharedDisplayTest, WindowEventsAreWatchedOnTheSharedDisplay) {
    // DISPLAY is pointed at a display with no server, so the watcher can start only by using the
    // configured shared display.
    setenv("DISPLAY", ":4093", 1);  // no X server there
    ini_["SCREEN SOURCE"] = {{"SOURCE", "x11"}, {"DISPLAY", g_x->Server().Display()}};
    StartServer();
    EXPECT_FALSE(
        Noted("trace: window drags are not followed: the window-event watcher did not start"));
    // DISPLAY is put back for the tests that follow.
    setenv("DISPLAY", g_x->Server().Display().c_str(), 1);
}

// The saver guard on its own: off while sharing, turned off again if
// something turns it on, the user's setting back at the end.
TEST(XScreenSaverGuard, SuspendsTheSaverAndPutsTheSettingBack) {
    Display* d = XOpenDisplay(g_x->Server().Display().c_str());
    ASSERT_NE(d, nullptr);
    auto timeout = [d] {
        int t = -1, interval = 0, blanking = 0, exposures = 0;
        XGetScreenSaver(d, &t, &interval, &blanking, &exposures);
        return t;
    };
    // 321 is a value the guard would not pick itself, which makes its restoration observable.
    XSetScreenSaver(d, 321, 0, DefaultBlanking, DefaultExposures);
    XSync(d, False);
    {
        XScreenSaverGuard guard(g_x->Server().Display());
        guard.Suspend();
        EXPECT_EQ(timeout(), 0);
        // This stands in for another client turning the saver back on while the guard is active.
        XSetScreenSaver(d, 100, 0, DefaultBlanking, DefaultExposures);  // another client
        XSync(d, False);
        EXPECT_TRUE(WaitUntil(
            [&] {
                // Recheck runs inside the wait, so the guard gets repeated chances to turn the
                // saver off again.
                guard.Recheck();
                return timeout() == 0;
            },
            5000));
    }  // the destructor restores
    // The value restored is the one from before Suspend (321), not the 100 set in between.
    EXPECT_EQ(timeout(), 321);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace velmora

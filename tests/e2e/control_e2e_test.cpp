// The whole system, driven: a window dragged on the server's screen, a
// viewer holding the control right clicking and typing into X clients, and
// VelmoraViewer --headless itself run by a script.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clientif/brokerlock.h"
#include "clientif/ztclientif.h"
#include "e2e/desktoptest.h"
#include "platform/tick.h"
#include "support/systemfixture.h"
#include "support/xvfb.h"
#include "viewer/viewerscript.h"

namespace velmora::e2e {
namespace {

class Driven : public DesktopTest {
  protected:
    Driven() : DesktopTest("ZTE2D") {}

    void StartClient(const std::vector<std::string>& argv, const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(DesktopTest::StartClient(argv));
        ASSERT_NO_FATAL_FAILURE(AwaitWindow(name));
    }
    void StartAndConnect() {
        ASSERT_NO_FATAL_FAILURE(StartServer(24));
        view_ = &Connect();
        ASSERT_FALSE(HasFailure()) << "the view did not connect";
    }
    // The picture's pixel, as the view has it.
    uint32_t ViewPixel(int x, int y) { return view_->View().Dispatcher().PixelAt(x, y); }

    ViewRun* view_ = nullptr;
};

TEST_F(Driven, AWindowDraggedWithTheMouseAppearsAtItsNewPlace) {
    // An all-white window that stands out from the black root.
    StartClient({"xlogo", "-geometry", "160x160+100+120", "-bg", "white", "-fg", "white"}, "xlogo");
    ASSERT_NO_FATAL_FAILURE(StartAndConnect());
    SnapDifference d = AwaitSameAsScreen(view_->View(), x_.Display(), 0, kSettleLimitMs);
    ASSERT_TRUE(d.Match()) << d.Describe(0);
    WindowPlace from;
    ASSERT_TRUE(FindWindow("xlogo", x_.Display(), &from));
    // Press on the title bar just above the client window, move in steps
    // with the button held (the server sends window-drag notices), release.
    // The pauses between steps stay: the server's hook takes a change of
    // place for a drag only while it sees the button down, and openbox
    // moves the frame only as it gets to each motion.
    const int dx = 440, dy = 300;
    const int grabX = from.x + from.width / 2, grabY = from.y - 10;
    std::vector<std::string> drag = {
        "xdotool", "mousemove", std::to_string(grabX), std::to_string(grabY), "mousedown", "1"};
    for (int step = 1; step <= 20; ++step) {
        drag.insert(drag.end(),
                    {"sleep", "0.05", "mousemove", std::to_string(grabX + dx * step / 20),
                     std::to_string(grabY + dy * step / 20)});
    }
    drag.insert(drag.end(), {"sleep", "0.3", "mouseup", "1"});
    ASSERT_EQ(x_.Run(drag, 20000), 0);
    // xdotool is done once its events are sent; openbox may still be moving.
    WindowPlace to;
    WaitUntil(
        [&] {
            return FindWindow("xlogo", x_.Display(), &to) && to.x - from.x == dx &&
                   to.y - from.y == dy;
        },
        10000, 100);
    ASSERT_EQ(to.x - from.x, dx) << "the window manager did not move the window";
    ASSERT_EQ(to.y - from.y, dy);

    d = AwaitSameAsScreen(view_->View(), x_.Display(), 0, kSettleLimitMs);
    EXPECT_TRUE(d.Match()) << d.Describe(0);
    // The window's white is at its new place in the viewer's picture, and
    // its old place shows the root again.
    EXPECT_EQ(ViewPixel(to.x + 5, to.y + 5), 0xFFFFFFFFu);
    EXPECT_EQ(ViewPixel(to.x + to.width - 5, to.y + to.height - 5), 0xFFFFFFFFu);
    EXPECT_NE(ViewPixel(from.x + 5, from.y + 5), 0xFFFFFFFFu);
    EXPECT_GT(view_->View().Figures().drags, 0u) << "no window-drag notice reached the viewer";
}

TEST_F(Driven, AViewerHoldingTheControlRightClicksAndTypesIntoXClients) {
    // Two terminals writing what is typed into them to files; the second
    // one started has the focus, so text reaches the first only if the
    // click gave it the focus.
    const std::string first = root_ + "/first.txt", second = root_ + "/second.txt";
    StartClient(
        {"xterm", "-T", "first", "-geometry", "50x10+520+420", "-e", "sh", "-c", "cat > " + first},
        "first");
    StartClient(
        {"xterm", "-T", "second", "-geometry", "50x10+40+40", "-e", "sh", "-c", "cat > " + second},
        "second");
    ASSERT_NO_FATAL_FAILURE(StartAndConnect());
    // Without the right nothing is sent (as the window does) and the server
    // answers the request with the grant.
    ASSERT_TRUE(view_->RequestControl()) << "code " << view_->lastCode.load();

    WindowPlace place;
    ASSERT_TRUE(FindWindow("first", x_.Display(), &place));
    const int x = place.x + place.width / 2, y = place.y + place.height / 2;
    ASSERT_GT(view_->View().SendMouse(x, y, maLeftDown), 0);
    ASSERT_GT(view_->View().SendMouse(x, y, maLeftUp), 0);
    // Give the window manager the click before the keys come.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return x_.Run({"sh", "-c", "xdotool getwindowfocus getwindowname | grep -q first"},
                          5000) == 0;
        },
        10000, 100));
    std::vector<KEY_EVENT> keys;
    std::string error;
    ASSERT_TRUE(ViewerScript::TextKeys("Hello, Velmora!", &keys, &error)) << error;
    ASSERT_TRUE(ViewerScript::NamedKeys("enter", &keys, &error)) << error;
    ASSERT_GT(view_->View().SendKeys(keys.data(), static_cast<int>(keys.size())), 0);

    EXPECT_TRUE(WaitUntil([&] { return ReadText(first) == "Hello, Velmora!\n"; }, 15000))
        << "first: '" << ReadText(first) << "'";
    EXPECT_EQ(ReadText(second), "");
}

// The program itself, as the demo and a user run it: a script asks for the
// control right, clicks and types; input before the right is refused; the
// picture written at exit is the screen's; the figures are printed; and the
// broker it started is gone when it has ended.
TEST_F(Driven, TheHeadlessViewerProgramRunsItsScriptWritesItsPictureAndStopsItsBroker) {
    const std::string typed = root_ + "/typed.txt";
    StartClient(
        {"xterm", "-T", "typed", "-geometry", "50x10+200+150", "-e", "sh", "-c", "cat > " + typed},
        "typed");
    ASSERT_NO_FATAL_FAILURE(StartServer(24));
    WindowPlace place;
    ASSERT_TRUE(FindWindow("typed", x_.Display(), &place));
    const std::string x = std::to_string(place.x + place.width / 2);
    const std::string y = std::to_string(place.y + place.height / 2);
    const std::string script = root_ + "/viewer.script", picture = root_ + "/viewer.png";
    std::ofstream(script) << "type refused\n"  // no control right yet: nothing is sent
                          << "control on\n"
                          << "click " << x << " " << y << "\n"
                          << "sleep 500\n"
                          << "type Typed by a script\n"
                          << "key enter\n"
                          << "settle 2000 20000\n";

    ChildProgram viewer;
    std::string error;
    const std::string log = root_ + "/viewer.log";
    ASSERT_TRUE(viewer.Start(
        {BuildProgram("VelmoraViewer"), "--headless", "127.0.0.1:" + std::to_string(server_.Port()),
         "--broker", broker_, "--script", script, "--snapshot", picture},
        {}, root_, log, &error))
        << error;
    ASSERT_TRUE(WaitUntil([&] { return !viewer.Running(); }, 120000)) << ReadText(log);
    ASSERT_TRUE(WIFEXITED(viewer.ExitStatus())) << ReadText(log);
    EXPECT_EQ(WEXITSTATUS(viewer.ExitStatus()), 0) << ReadText(log);

    EXPECT_TRUE(WaitUntil([&] { return ReadText(typed) == "Typed by a script\n"; }, 15000))
        << "typed: '" << ReadText(typed) << "'";
    const std::string output = ReadText(log);
    for (const char* line : {"not holding the control right; input not sent", "control granted",
                             "settled after", "figures: "}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    EXPECT_NE(output.find("snapshot " + picture + " 1024x768"), std::string::npos) << output;

    PngPicture written, screen;
    ASSERT_EQ(ReadPngFile(picture, &written, &error), pngOk) << error;
    ASSERT_TRUE(ScreenPicture(x_.Display(), &screen, &error)) << error;
    const SnapDifference d =
        SnapCompare::Compare(written.pixels.data(), written.width, written.height,
                             screen.pixels.data(), screen.width, screen.height, 0);
    EXPECT_TRUE(d.Match()) << d.Describe(0);

    // The viewer stopped its broker before it ended.
    const std::string lock = BrokerLock::LockPath(broker_, &error);
    ASSERT_FALSE(lock.empty()) << error;
    EXPECT_FALSE(BrokerLock::IsBrokerAlive(lock));
}

}  // namespace
}  // namespace velmora::e2e

// The remote-screen window's picture against a scripted server: a block
// update repaints its own rectangle only, a new screen size makes a new
// black picture (larger than the local screen: it scrolls), and a lost
// connection is shown in the caption and over the last picture.
#include <QElapsedTimer>
#include <QEvent>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "viewer/scriptedlink.h"
#include "viewer/servermessages.h"
#include "viewer/ui/viewerwindowtest.h"
#include "viewer/ui/viewpaintbox.h"

namespace velmora::windowtest {
namespace {

using velmora::testing::AsBytes;
using velmora::testing::BlocksMessage;
using velmora::testing::ScreenInfoMessage;
using velmora::testing::ScriptedLink;
using velmora::testing::ScriptedServer;
using velmora::testing::TestBlock;

// Records the region of every paint of a widget.
class PaintLog final : public QObject {
  public:
    explicit PaintLog(QWidget* widget) {
        widget->installEventFilter(this);
        sinceLast.start();
    }
    // Waits until no paint came for a while: the window's own repaints
    // (mapping, a closed box's area) are over.
    bool AwaitQuiet() {
        return QTest::qWaitFor([&] { return sinceLast.elapsed() >= 500; }, 30000);
    }
    std::vector<QRegion> regions;
    QElapsedTimer sinceLast;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
            sinceLast.start();
        }
        return false;
    }
};

bool AllBlack(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if ((row[x] & 0xFFFFFF) != 0) return false;
        }
    }
    return true;
}

class ScriptedCalls : public ViewerWindows {
  protected:
    void SetUp() override {
        ViewerWindows::SetUp();
        MainFormSettings settings = Settings();
        settings.viewEndDelayMs = 0;
        settings.makeLink = [server = server_] { return std::make_unique<ScriptedLink>(server); };
        ASSERT_NO_FATAL_FAILURE(OpenForm(settings));
    }
    // A scripted server that accepts the logon with a screen of this size.
    TViewer* ConnectScripted(int width, int height) {
        server_->Queue(AsBytes(MakeLogonAnswer(true, laAccepted)));
        server_->Queue(
            AsBytes(MakeScreenInfo(24, static_cast<int16_t>(width), static_cast<int16_t>(height))));
        return Connect(QStringLiteral("10.0.0.1"));
    }

    std::shared_ptr<ScriptedServer> server_ = std::make_shared<ScriptedServer>();
};

TEST_F(ScriptedCalls, ABlockUpdateRepaintsOnlyItsRectangle) {
    TViewer* window = ConnectScripted(320, 240);
    ASSERT_NE(window, nullptr);
    auto* paintBox = Control<ViewPaintBox>(window, "PB");
    ASSERT_EQ(paintBox->size(), QSize(320, 240));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(AllBlack(paintBox->grab().toImage()));

    PaintLog paints(paintBox);
    ASSERT_TRUE(paints.AwaitQuiet());
    paints.regions.clear();
    TestBlock block;
    block.left = 112;
    block.bottom = 168;  // rows 112..167
    block.width = block.height = 56;
    velmora::testing::FillBlock(block, 24, 0x80);
    server_->Queue(BlocksMessage(24, {block}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paints.regions.empty(); }, kLimitMs));
    ASSERT_TRUE(paints.AwaitQuiet());
    const QRect drawn(112, 112, 56, 56);
    for (const QRegion& region : paints.regions) {
        EXPECT_EQ(region.boundingRect(), drawn);
    }
    // Block pixel (x, y), counted from its lowest row: blue x, green y, red 0x80.
    const QImage picture = paintBox->grab().toImage();
    EXPECT_EQ(picture.pixel(112 + 3, 167 - 5) & 0xFFFFFF, 0x800503u);
    EXPECT_EQ(picture.pixel(111, 112) & 0xFFFFFF, 0u);
}

TEST_F(ScriptedCalls, ANewScreenSizeGivesANewBlackPictureThatScrollsWhenLarger) {
    TViewer* window = ConnectScripted(320, 240);
    ASSERT_NE(window, nullptr);
    auto* paintBox = Control<ViewPaintBox>(window, "PB");
    TestBlock block;
    block.bottom = block.width = block.height = 56;
    velmora::testing::FillBlock(block, 24, 0xFF);
    server_->Queue(BlocksMessage(24, {block}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !AllBlack(paintBox->grab().toImage()); }, kLimitMs));

    // Larger than the local screen (1280 x 1024): the window scrolls.
    server_->Queue(ScreenInfoMessage(24, 2000, 1500));
    ASSERT_TRUE(QTest::qWaitFor([&] { return paintBox->size() == QSize(2000, 1500); }, kLimitMs));
    EXPECT_TRUE(AllBlack(paintBox->grab().toImage()));
    auto* scroll = Control<QScrollArea>(window, "SCR");
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    server_->Queue(BlocksMessage(24, {block}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !AllBlack(paintBox->grab().toImage()); }, kLimitMs));
    EXPECT_EQ(window->View()->Result(), vrConnected);
}

TEST_F(ScriptedCalls, ALostConnectionIsShownInTheCaptionAndOverTheLastPicture) {
    TViewer* window = ConnectScripted(640, 480);
    ASSERT_NE(window, nullptr);
    auto* paintBox = Control<ViewPaintBox>(window, "PB");
    {
        std::lock_guard<std::mutex> guard(server_->lock);
        server_->peekFailure = -1;  // the broker went away
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return paintBox->Lost(); }, kLimitMs));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("10.0.0.1-통신 끊어짐"));
    // "연결이 끊어짐" in red at the top left, over the black picture.
    const QImage picture = paintBox->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int red = 0;
    for (int y = 10; y < 100; ++y) {
        for (int x = 10; x < 400; ++x) red += picture.pixel(x, y) == qRgb(255, 0, 0);
    }
    EXPECT_GT(red, 200);
    Screenshot(window, "viewer_remote_screen_window_lost");
    // The main window's timer goes on (closed windows are still destroyed).
    EXPECT_TRUE(Control<QTimer>(form_.get(), "TM_MINI")->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->View()->Result() == vrEnded; }, kLimitMs));
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form_->Windows().empty(); }, kLimitMs));
}

}  // namespace
}  // namespace velmora::windowtest

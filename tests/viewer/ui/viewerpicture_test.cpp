// The windows against a scripted server, where what is sent and received
// must be seen byte for byte: a block update repaints its own rectangle
// only, a new screen size makes a new black picture (larger than the local
// screen: it scrolls), a lost connection is shown in the caption and over
// the last picture; the control right's answers, the Ctrl+Alt+Del button,
// full screen, and calls by Enter and double click.
#include <QElapsedTimer>
#include <QEvent>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>
#include <utility>
#include <vector>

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

// The KEY_EVENTS messages the window sent, as (code, flags) lists.
std::vector<std::vector<std::pair<int, int>>> SentKeys(ScriptedServer& server) {
    std::vector<std::vector<std::pair<int, int>>> out;
    for (const std::vector<uint8_t>& message : server.Sent()) {
        KEY_EVENTS keys;
        if (ReadKeyEvents(message.data(), message.size(), &keys) != amOk) continue;
        std::vector<std::pair<int, int>> events;
        for (int i = 0; i < keys.count; ++i) {
            events.emplace_back(keys.entries[i].virtualKey, int32_t{keys.entries[i].flags});
        }
        out.push_back(std::move(events));
    }
    return out;
}

TEST_F(ScriptedCalls, TheControlRightsAnswersAndTheCtrlAltDelButton) {
    TViewer* window = ConnectScripted(640, 480);
    ASSERT_NE(window, nullptr);
    auto* want = Control<QPushButton>(window, "BTN_WANTCONTROL");
    auto* release = Control<QPushButton>(window, "BTN_LOSSCONTROL");
    auto* cad = Control<QPushButton>(window, "CAD");
    auto* paintBox = Control<ViewPaintBox>(window, "PB");

    // Refusals and the right taken away, each with its box.
    struct Case {
        int16_t code;
        QString box;
    };
    const Case refusals[] = {
        {caForbidden, QStringLiteral("제어권을 얻을 수 없습니다.(제어금지)")},
        {caTaken, QStringLiteral("제어권이 자동 이양 되었습니다.")},
    };
    for (const Case& c : refusals) {
        QTest::mouseClick(want, Qt::LeftButton);
        EXPECT_FALSE(want->isEnabled());
        server_->Queue(velmora::testing::ControlAnswerMessage("", 0, c.code));
        QMessageBox* box = AwaitBox(c.box);
        ASSERT_NE(box, nullptr) << c.code;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("확인"));
        box->button(QMessageBox::Ok)->click();
        EXPECT_TRUE(want->isEnabled());
        EXPECT_FALSE(release->isEnabled() || cad->isEnabled());
        EXPECT_FALSE(window->View()->HoldsControl());
    }

    QTest::mouseClick(want, Qt::LeftButton);
    server_->Queue(velmora::testing::ControlAnswerMessage("", 1, caGranted));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cad->isEnabled(); }, kLimitMs));
    EXPECT_EQ(form_->Users().At(0).image, ViewerUsers::kImageControl);
    // The three keys wait for the next key forwarded, which goes out with
    // them (the server then runs the secure-attention sequence instead).
    QTest::mouseClick(cad, Qt::LeftButton);
    QMessageBox* box = AwaitBox(QStringLiteral("어허 쫌만 기둘리시라!!"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("확인"));
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(SentKeys(*server_).empty());
    QTest::keyClick(paintBox, Qt::Key_F5);
    using Events = std::vector<std::pair<int, int>>;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !SentKeys(*server_).empty(); }, kLimitMs));
    EXPECT_EQ(SentKeys(*server_).front(), (Events{{0x11, 0}, {0x12, 0}, {0x2E, 0}, {0x74, 0}}));

    // Giving the right up sends the release request and ends the input.
    QTest::mouseClick(release, Qt::LeftButton);
    EXPECT_EQ(form_->Users().At(0).image, ViewerUsers::kImageConnected);
    const size_t sent = SentKeys(*server_).size();
    QTest::keyClick(paintBox, Qt::Key_F5);
    const std::vector<uint8_t> last = server_->Sent().back();
    CONTROL_REQUEST request;
    ASSERT_EQ(ReadRecord(last.data(), last.size(), &request), amOk);
    EXPECT_EQ(request.flag, 0);
    EXPECT_EQ(SentKeys(*server_).size(), sent);
}

TEST_F(ScriptedCalls, FullScreenAndReturn) {
    // A remote screen smaller than the local one (1280 x 1024): the window
    // takes its size.
    TViewer* small = ConnectScripted(400, 300);
    ASSERT_NE(small, nullptr);
    QTest::mouseClick(Control<QPushButton>(small, "BTN_FS"), Qt::LeftButton);
    auto* panel = Control<QWidget>(small, "PNL_CONTROL");
    EXPECT_EQ(small->size(), QSize(400, 300 + panel->height()));
    EXPECT_FALSE(small->isFullScreen());
    small->close();

    // As large as the local screen: full screen, with "복귀" in the corner.
    TViewer* large = nullptr;
    server_->Queue(AsBytes(MakeLogonAnswer(true, laAccepted)));
    server_->Queue(AsBytes(MakeScreenInfo(24, 1280, 1024)));
    large = Connect(QStringLiteral("10.0.0.2"));
    ASSERT_NE(large, nullptr);
    QTest::mouseClick(Control<QPushButton>(large, "BTN_FS"), Qt::LeftButton);
    auto* back = Control<QWidget>(large, "BTN_PNL");
    ASSERT_TRUE(QTest::qWaitFor([&] { return large->isFullScreen(); }, kLimitMs));
    EXPECT_TRUE(back->isVisible());
    EXPECT_FALSE(Control<QWidget>(large, "PNL_CONTROL")->isVisible());
    QTest::mouseClick(Control<QPushButton>(large, "BTN_RETURN"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !large->isFullScreen(); }, kLimitMs));
    EXPECT_TRUE(Control<QWidget>(large, "PNL_CONTROL")->isVisible());
    EXPECT_FALSE(back->isVisible());
    EXPECT_EQ(large->size(), QSize(1280 - 50, 1024 - 50));
}

TEST_F(ScriptedCalls, EnterAndADoubleClickCallToo) {
    auto* address = FormControl<QLineEdit>("E_IP");
    auto* disconnect = FormControl<QPushButton>("E_DISCONNECT");
    server_->Queue(AsBytes(MakeLogonAnswer(true, laAccepted)));
    server_->Queue(AsBytes(MakeScreenInfo(24, 320, 240)));
    address->setText(QStringLiteral("10.0.0.3"));
    QTest::keyClick(address, Qt::Key_Return);
    QMessageBox* box = AwaitBox(QStringLiteral("10.0.0.3와 연결되었습니다."));
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Ok)->click();
    ASSERT_EQ(form_->Windows().size(), 1u);
    EXPECT_FALSE(form_->Windows().front()->ByConnectButton());
    // A call by Enter (or a double click) leaves "끊기" enabled; it closes
    // the selected entry's window.
    EXPECT_TRUE(disconnect->isEnabled());
    auto* list = FormControl<QTreeWidget>("LV_USER");
    list->setCurrentItem(list->topLevelItem(0));
    QTest::mouseClick(disconnect, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->Windows().empty(); }, kLimitMs));

    // A double click on the entry calls it again.
    server_->Queue(AsBytes(MakeLogonAnswer(true, laAccepted)));
    server_->Queue(AsBytes(MakeScreenInfo(24, 320, 240)));
    const QRect entry = list->visualItemRect(list->topLevelItem(0));
    // (QTest's double click needs the press it follows.)
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, entry.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, entry.center());
    ASSERT_EQ(form_->Windows().size(), 1u);
    box = AwaitBox(QStringLiteral("10.0.0.3와 연결되었습니다."));
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Ok)->click();
    EXPECT_EQ(form_->Users().At(0).image, ViewerUsers::kImageConnected);
    EXPECT_TRUE(disconnect->isEnabled());
}

}  // namespace
}  // namespace velmora::windowtest

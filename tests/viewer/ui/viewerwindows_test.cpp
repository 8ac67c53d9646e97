// The viewer's windows as a person uses them, with a real VelmoraServer
// sharing a private desktop and the real broker behind them: calling,
// the picture, the called-servers list and its file, the failure boxes,
// the control right with the mouse and keyboard, and closing. (Two viewers
// of one meeting need two addresses: viewersessions_test.cpp.)
#include <sys/stat.h>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTreeWidget>

#include "clientif/brokerlock.h"
#include "png/pngcodec.h"
#include "viewer/snapcompare.h"
#include "viewer/ui/viewericons.h"
#include "viewer/ui/viewerwindowtest.h"
#include "viewer/ui/viewpaintbox.h"

namespace velmora::windowtest {
namespace {

QString FileText(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool SameImage(const QImage& a, const QImage& b) {
    return a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

class Calls : public ViewerWindows {
  protected:
    // The paint box's picture against the desktop's own, compared at most
    // four times a second until they match; the last difference.
    SnapDifference AwaitPictureOfDesktop(TViewer* window) {
        auto* paintBox = Control<ViewPaintBox>(window, "PB");
        SnapDifference last;
        QElapsedTimer since;
        (void)QTest::qWaitFor(
            [&] {
                if (since.isValid() && since.elapsed() < 250) return false;
                since.start();
                PngPicture screen;
                std::string error;
                if (!e2e::ScreenPicture(desktop_.Display(), &screen, &error)) return false;
                const QImage grab =
                    paintBox->grab().toImage().convertToFormat(QImage::Format_RGB32);
                last = SnapCompare::Compare(reinterpret_cast<const uint32_t*>(grab.constBits()),
                                            grab.width(), grab.height(), screen.pixels.data(),
                                            screen.width, screen.height, 0);
                return last.Match();
            },
            kLimitMs);
        return last;
    }
};

TEST_F(Calls, CallingAnAddressShowsTheServersPictureAndRemembersTheAddress) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop(true));
    ASSERT_EQ(desktop_.Run({"xsetroot", "-solid", "#2F4F6F"}), 0);
    ASSERT_NO_FATAL_FAILURE(
        StartClient({"xlogo", "-geometry", "220x220+120+100", "-fg", "#D04020"}, "xlogo"));
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // An address file of an earlier run: keys 1, 2 and 4.
    {
        QFile ini(QString::fromStdString(root_ + "/ZTVL.INI"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[CURRENT]\nCURRENT=10.9.9.9\n[USER]\n1=10.9.9.9\n2=10.9.9.8\n4=10.9.9.6\n");
    }
    ASSERT_NO_FATAL_FAILURE(OpenForm());
    auto* list = FormControl<QTreeWidget>("LV_USER");
    EXPECT_EQ(FormControl<QLineEdit>("E_IP")->text(), QStringLiteral("10.9.9.9"));
    ASSERT_EQ(list->topLevelItemCount(), 2);

    const QString address = ServerAddress();
    TViewer* window = CallByButton(address);
    ASSERT_NE(window, nullptr);
    // Until the outcome the call's controls rest and the status shows the call.
    EXPECT_FALSE(FormControl<QPushButton>("SB_CONNECT")->isEnabled());
    EXPECT_FALSE(FormControl<QLineEdit>("E_IP")->isEnabled());
    EXPECT_FALSE(list->isEnabled());
    EXPECT_EQ(Status(), address + QStringLiteral(" 와 연결 중..."));
    EXPECT_EQ(window->windowTitle(), address + QStringLiteral(" 와 연결 중..."));

    QMessageBox* box = AwaitBox(address + QStringLiteral("와 연결되었습니다."));
    ASSERT_NE(box, nullptr) << Status().toStdString() << "\n" << server_.Output();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("확인"));
    box->button(QMessageBox::Ok)->click();
    EXPECT_EQ(window->windowTitle(), address + QStringLiteral(" 와 통신 중...."));
    EXPECT_TRUE(Control<QWidget>(window, "PNL_CONTROL")->isVisible());
    EXPECT_TRUE(FormControl<QPushButton>("SB_CONNECT")->isEnabled());
    EXPECT_TRUE(Status().isEmpty());

    const SnapDifference d = AwaitPictureOfDesktop(window);
    EXPECT_TRUE(d.Match()) << d.Describe(0);

    // The new address joined the list, connected, with its logon time, and
    // both keys of the file were written.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    QTreeWidgetItem* entry = list->topLevelItem(2);
    EXPECT_EQ(entry->text(0), address);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d$"))
                    .match(entry->text(1))
                    .hasMatch())
        << entry->text(1).toStdString();
    EXPECT_EQ(form_->Users().At(2).image, ViewerUsers::kImageConnected);
    EXPECT_TRUE(SameImage(entry->icon(0).pixmap(16, 16).toImage(),
                          UserStateIcon(2).pixmap(16, 16).toImage()));
    EXPECT_FALSE(SameImage(UserStateIcon(1).pixmap(16, 16).toImage(),
                           UserStateIcon(2).pixmap(16, 16).toImage()));
    const QString ini = FileText(root_ + "/ZTVL.INI");
    EXPECT_TRUE(ini.contains(QStringLiteral("[CURRENT]\nCURRENT=") + address + "\n"))
        << ini.toStdString();
    EXPECT_TRUE(ini.contains(QStringLiteral("[USER]\n1=10.9.9.9\n2=10.9.9.8\n3=") + address + "\n"))
        << ini.toStdString();

    // Selected, the entry shows its meeting: the miniature and the members.
    list->setCurrentItem(entry);
    EXPECT_EQ(FormControl<QLineEdit>("E_IP")->text(), address);
    EXPECT_TRUE(FormControl<QPushButton>("E_DISCONNECT")->isEnabled());
    auto* members = FormControl<QTreeWidget>("LV_MEMBER");
    auto* miniature = FormControl<QLabel>("IMG_MINISCR");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return miniature->isVisible() && !miniature->pixmap().isNull() &&
                   members->topLevelItemCount() == 1;
        },
        kLimitMs));
    EXPECT_EQ(members->topLevelItem(0)->text(1), QStringLiteral("127.0.0.1"));
    Screenshot(form_.get(), "viewer_main_window");
    Screenshot(window, "viewer_remote_screen_window");

    // The same address again: the open window comes back, no second call.
    const size_t windows = form_->Windows().size();
    QTest::mouseClick(FormControl<QPushButton>("SB_CONNECT"), Qt::LeftButton);
    box = AwaitBox(QStringLiteral("이미 열려 있는 데스크탑 입니다."));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("확인"));
    box->button(QMessageBox::Ok)->click();
    EXPECT_EQ(form_->Windows().size(), windows);

    // "끊기" closes the window: the entry goes back to image 1, the member
    // list empties, and the closed window is destroyed by the timer.
    QTest::mouseClick(FormControl<QPushButton>("E_DISCONNECT"), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(form_->Users().At(2).image, ViewerUsers::kImageClosed);
    EXPECT_EQ(members->topLevelItemCount(), 0);
    EXPECT_FALSE(FormControl<QPushButton>("E_DISCONNECT")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->Windows().empty(); }, kLimitMs));
    EXPECT_FALSE(miniature->isVisible());

    // "삭제" removes the middle entry and rewrites the file.
    list->setCurrentItem(list->topLevelItem(1));
    QTest::mouseClick(FormControl<QPushButton>("BTN_DELETEUSER"), Qt::LeftButton);
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_TRUE(FileText(root_ + "/ZTVL.INI")
                    .contains(QStringLiteral("[USER]\n1=10.9.9.9\n2=") + address + "\n"));
}

// A read-only address file (root included: Save leaves a file without
// write bits alone) is read, and said once in the status bar at start.
TEST_F(Calls, AnAddressFileThatCannotBeWrittenIsReadAndSaidAtStart) {
    const std::string path = root_ + "/ZTVL.INI";
    {
        QFile ini(QString::fromStdString(path));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[CURRENT]\nCURRENT=10.9.9.9\n[USER]\n1=10.9.9.9\n");
    }
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_NO_FATAL_FAILURE(OpenForm());
    EXPECT_EQ(FormControl<QTreeWidget>("LV_USER")->topLevelItemCount(), 1);
    EXPECT_EQ(FormControl<QStatusBar>("SB")->currentMessage(),
              QStringLiteral("ZTVL.INI에 쓸 수 없습니다: ") + QString::fromStdString(path));
}

TEST_F(Calls, FailedCallsShowTheirBoxCloseTheWindowAndFreeTheConnectControls) {
    const QString noAnswer = QStringLiteral("원격지에 연결할 수 없습니다.(응답없음)");
    ASSERT_NO_FATAL_FAILURE(StartDesktop(false));
    // Nothing listens on a free port pair; the connect's time-out is short.
    ZtifSettings library = ZtifGetSettings();
    library.connectGraceMs = 300;
    ZtifSetSettings(library);
    MainFormSettings settings = Settings();
    settings.connectTimeoutMs = 1500;
    ASSERT_NO_FATAL_FAILURE(OpenForm(settings));

    const auto expectFailure = [&](TViewer* window, const QString& text) {
        ExpectFailedCall(window, text);
        // A failed call leaves no entry.
        EXPECT_EQ(form_->Users().Count(), 0);
    };

    {
        SCOPED_TRACE("no answer");
        const QString address =
            QStringLiteral("127.0.0.1:") + QString::number(velmora::FreeUdpPortPair());
        expectFailure(CallByButton(address), noAnswer);
    }
    {
        SCOPED_TRACE("no address: at once, and the status bar says why");
        expectFailure(CallByButton(QStringLiteral("10.0.7")), noAnswer);
        EXPECT_TRUE(
            Status().startsWith(QStringLiteral("10.0.7: IPv4 주소도 호스트 이름도 아닙니다")))
            << Status().toStdString();
    }
    ZtifSetSettings(ZtifSettings{});
    ASSERT_NO_FATAL_FAILURE(StartServer());
    {
        SCOPED_TRACE("ended: the connection ends before the window hears of the logon");
        TViewer* window = CallByButton(ServerAddress("localhost"));
        ASSERT_NE(window, nullptr);
        // No events run meanwhile, so the window sees the outcome only once
        // the view has ended: the broker is stopped under it.
        ASSERT_TRUE(
            velmora::WaitUntil([&] { return window->View()->Result() != vrConnecting; }, kLimitMs));
        ASSERT_EQ(window->View()->Result(), vrConnected);
        ZtifStopBroker(broker_.c_str());
        ASSERT_TRUE(
            velmora::WaitUntil([&] { return window->View()->Result() == vrEnded; }, kLimitMs));
        expectFailure(window, QStringLiteral("연결이 종료되었습니다."));
    }
}

TEST_F(Calls, WithTheControlRightTheMouseAndKeysDriveTheServersDesktop) {
    // No window manager on the desktop: keys go to the window under the
    // pointer, and Alt+Tab reaches the clients.
    ASSERT_NO_FATAL_FAILURE(StartDesktop(false));
    const std::string typed = root_ + "/typed.txt", events = root_ + "/xev.log";
    ASSERT_NO_FATAL_FAILURE(StartClient(
        {"xterm", "-T", "typed", "-geometry", "40x8+40+40", "-e", "sh", "-c", "cat > " + typed},
        "typed"));
    ASSERT_NO_FATAL_FAILURE(StartClient(
        {"xev", "-geometry", "300x200+560+300", "-event", "keyboard"}, "Event Tester", events));
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(OpenForm());
    TViewer* window = Connect(ServerAddress());
    ASSERT_NE(window, nullptr);
    auto* paintBox = Control<ViewPaintBox>(window, "PB");
    TVelmoraView* view = window->View();
    e2e::WindowPlace terminal, tester;
    ASSERT_TRUE(e2e::FindWindow("typed", desktop_.Display(), &terminal));
    ASSERT_TRUE(e2e::FindWindow("Event Tester", desktop_.Display(), &tester));
    const QPoint onTerminal(terminal.x + terminal.width / 2, terminal.y + terminal.height / 2);
    const QPoint onTester(tester.x + tester.width / 2, tester.y + tester.height / 2);

    // Without the right a move sends nothing and shows "not allowed".
    const uint64_t sent = view->Sent();
    QTest::mouseMove(paintBox, onTerminal);
    EXPECT_EQ(paintBox->cursor().shape(), Qt::ForbiddenCursor);
    QTest::keyClick(paintBox, Qt::Key_A);
    const uint64_t turns = view->Turns() + 20;  // well past a held-back move's 100 ms
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->Turns() >= turns; }, kLimitMs));
    EXPECT_EQ(view->Sent(), sent);

    QTest::mouseClick(Control<QPushButton>(window, "BTN_WANTCONTROL"), Qt::LeftButton);
    auto* release = Control<QPushButton>(window, "BTN_LOSSCONTROL");
    ASSERT_TRUE(QTest::qWaitFor([&] { return release->isEnabled(); }, kLimitMs));
    EXPECT_TRUE(Control<QPushButton>(window, "CAD")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(window, "BTN_WANTCONTROL")->isEnabled());
    EXPECT_EQ(form_->Users().At(0).image, ViewerUsers::kImageControl);

    // The remote pointer is the cursor over the picture (the pointer moves:
    // a move to where it is already is no move).
    QTest::mouseMove(paintBox, onTerminal + QPoint(2, 2));
    EXPECT_EQ(paintBox->cursor().shape(), Qt::BitmapCursor);
    QTest::mouseClick(paintBox, Qt::LeftButton, {}, onTerminal);
    QTest::keyClicks(paintBox, "typed in the window");
    QTest::keyClick(paintBox, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return velmora::ReadText(typed) == "typed in the window\n"; },
                                kLimitMs))
        << "typed: '" << velmora::ReadText(typed) << "'";

    // Alt+F2 over the event tester: the server types Alt, Tab, Tab up, Alt up.
    QTest::mouseMove(paintBox, onTester);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string at =
                e2e::RunForOutput({"xdotool", "getmouselocation", "--shell"}, desktop_.Display());
            return at.find("X=" + std::to_string(onTester.x()) + "\n") != std::string::npos &&
                   at.find("Y=" + std::to_string(onTester.y()) + "\n") != std::string::npos;
        },
        kLimitMs));
    QTest::keyClick(paintBox, Qt::Key_F2, Qt::AltModifier);
    const auto keys = [&] {
        // "KeyPress event ... keysym 0xffe9, Alt_L)" lines, in order.
        std::string out;
        const std::string log = velmora::ReadText(events);
        for (size_t at = log.find("Key"); at != std::string::npos; at = log.find("Key", at + 1)) {
            if (log.compare(at, 8, "KeyPress") != 0 && log.compare(at, 10, "KeyRelease") != 0) {
                continue;
            }
            const size_t sym = log.find("keysym ", at);
            const size_t comma = log.find(", ", sym);
            const size_t end = log.find(')', comma);
            if (sym == std::string::npos || comma == std::string::npos ||
                end == std::string::npos) {
                break;
            }
            out += log.substr(at, log.compare(at, 8, "KeyPress") == 0 ? 8 : 10) + " " +
                   log.substr(comma + 2, end - comma - 2) + "; ";
        }
        return out;
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return keys() == "KeyPress Alt_L; KeyPress Tab; KeyRelease Tab; KeyRelease Alt_L; ";
        },
        kLimitMs))
        << keys();

    // Giving the right up: nothing is sent any more, the entry shows image 2.
    QTest::mouseClick(release, Qt::LeftButton);
    EXPECT_FALSE(view->HoldsControl());
    EXPECT_TRUE(Control<QPushButton>(window, "BTN_WANTCONTROL")->isEnabled());
    EXPECT_EQ(form_->Users().At(0).image, ViewerUsers::kImageConnected);
}

TEST_F(Calls, ClosingStopsTheBrokerAndEndsTheProgram) {
    ASSERT_NO_FATAL_FAILURE(
        StartServer(2, {"--source", "synthetic", "--scene", "static", "--size", "320x240"}));
    ASSERT_NO_FATAL_FAILURE(OpenForm());
    ASSERT_NE(Connect(ServerAddress()), nullptr);
    QSignalSpy finished(form_.get(), &TMainForm::Finished);
    form_->close();
    ASSERT_TRUE(finished.wait(kLimitMs));
    EXPECT_TRUE(form_->Windows().empty());
    EXPECT_FALSE(form_->isVisible());
    std::string error;
    const std::string lock = BrokerLock::LockPath(broker_, &error);
    ASSERT_FALSE(lock.empty()) << error;
    EXPECT_FALSE(BrokerLock::IsBrokerAlive(lock));
}

TEST_F(Calls, ABrokerThatDoesNotExitIsWaitedForBoundedlyAndSaidSo) {
    // This process holds the broker's name as a live broker would, and never
    // answers the request to exit.
    BrokerLock held;
    ASSERT_EQ(held.Acquire(broker_.c_str()), BrokerLock::kAcquired) << held.LastError();
    MainFormSettings settings = Settings();
    settings.brokerStopLimitMs = 300;
    settings.lingerMs = 200;
    ASSERT_NO_FATAL_FAILURE(OpenForm(settings));
    QSignalSpy finished(form_.get(), &TMainForm::Finished);
    form_->close();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Status().contains(QStringLiteral("브로커가")); }, kLimitMs));
    EXPECT_EQ(Status(), QStringLiteral("브로커가 0.3초 안에 끝나지 않았습니다 (") +
                            QString::fromStdString(broker_) + ")");
    EXPECT_TRUE(finished.wait(kLimitMs));
    held.Release();
}

}  // namespace
}  // namespace velmora::windowtest

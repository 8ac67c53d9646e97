// The window-test fixture itself: windows are real X windows of the private
// server, the tray host makes a tray exist and its absence makes it vanish,
// and screenshots are written.
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTest>
#include <QtGlobal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/windows/windowtest.h"

namespace velmora::windowtest {
namespace {

TEST(WindowTestFixture, RunsOnThePrivateXServerThroughXcb) {
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_EQ(std::string(std::getenv("DISPLAY")), XServer().Display());
}

TEST(WindowTestFixture, TrayExistsOnceTheTrayHostRuns) {
    XServer().StopTrayHost();
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    std::string error;
    ASSERT_TRUE(XServer().StartTrayHost(&error)) << error;
    EXPECT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
}

TEST(WindowTestFixture, ScreenshotHoldsTheWindowAsShown) {
    QLabel label(QStringLiteral("화면보기"));
    label.setObjectName("L_TEST");
    label.resize(200, 60);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    EXPECT_EQ(Control<QLabel>(&label, "L_TEST"), nullptr);  // a window is not its own child
    const std::string path = SaveScreenshot(&label, "windowtest_fixture");
    ASSERT_FALSE(path.empty());
    QImage picture(QString::fromStdString(path));
    EXPECT_EQ(picture.size(), label.size());
}

}  // namespace
}  // namespace velmora::windowtest

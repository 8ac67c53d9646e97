// The tray program as a person meets it: the icon in the tray and the
// window hidden at start, a left click opens the window, the close box hides
// it again while the server keeps serving, a right click pops the menu up
// (its About box names the ports); without a tray the window shows at start
// and its close box minimises it.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <string>

#include "protocol/appmessages.h"
#include "server/ui/tmainform.h"
#include "server/ui/userspage.h"
#include "serverwindowfixture.h"
#include "support/windows/windowtest.h"
#include "viewer/viewcodes.h"

namespace velmora::serverui::test {
namespace {

using windowtest::SaveScreenshot;
using windowtest::XServer;

// Clicks the tray icon with the real pointer of the X server (XTest), as a
// person does: the tray host hands the click to the icon's window.
bool ClickTrayIcon(QSystemTrayIcon* tray, const char* button) {
    // Embedded: the icon has left the origin where it is made for its place in
    // the tray (the tray host sits at the top right).
    if (!WaitFor([&] { return tray->geometry().width() > 0 && tray->geometry().x() > 0; })) {
        return false;
    }
    const QPoint at = tray->geometry().center();
    return XServer().Run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()),
                          "click", button}) == 0;
}

TEST_F(ServerWindowTest, StartsInTheTrayOpensOnAClickAndItsCloseBoxHidesItWhileServingGoesOn) {
    ASSERT_EQ(StartProgram(), WindowProgram::kRunning);
    ASSERT_TRUE(window_->TrayAvailable());
    QSystemTrayIcon* tray = window_->Tray();
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(tray->toolTip(), QStringLiteral("ZT Velmora Server 0.6"));
    EXPECT_FALSE(window_->Window()->isVisible());

    auto viewer = ConnectViewer();
    ASSERT_NE(viewer, nullptr);

    // A left click on the icon opens the window and takes the icon away.
    ASSERT_TRUE(ClickTrayIcon(tray, "1"));
    ASSERT_TRUE(WaitFor([&] { return window_->Window()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->Window()));
    EXPECT_FALSE(tray->isVisible());
    TMainForm* form = window_->Window();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("ZT Velmora Server 0.7"));
    EXPECT_EQ(form->size(), QSize(400, 371));
    EXPECT_EQ(form->Pages()->tabPosition(), QTabWidget::East);
    EXPECT_TRUE(WaitFor([&] {
        return form->SharingText() == QStringLiteral("데스크탑 공유중...");
    })) << form->SharingText().toStdString();
    EXPECT_EQ(Find<QLabel>("SB_STATE")->text(), QStringLiteral("상태"));

    // Every page as it looks, with the viewer listed.
    const char* pages[] = {"serverwindow_settings", "serverwindow_users", "serverwindow_trace"};
    ASSERT_TRUE(WaitFor([&] { return Find<QTreeWidget>("LV_USER")->topLevelItemCount() == 1; }));
    ASSERT_EQ(viewer->View().SendMouse(10, 10, maLeftDown), 17);  // a line for the trace page
    ASSERT_TRUE(WaitFor([&] { return Find<QListWidget>("LB_TRACE")->count() > 0; }));
    for (int page = 0; page < 3; ++page) {
        form->Pages()->setCurrentIndex(page);
        form->repaint();  // painted and flushed to the X server before it is photographed
        EXPECT_FALSE(SaveScreenshot(form, pages[page]).empty());
    }

    // The close box hides the window and puts the icon back; the viewer is
    // still served: its control request is answered.
    form->close();
    EXPECT_TRUE(WaitFor([&] { return !form->isVisible() && tray->isVisible(); }));
    EXPECT_TRUE(window_->Running());
    EXPECT_TRUE(viewer->RequestControl()) << "the session answers after the window was closed";
    EXPECT_EQ(viewer->View().Result(), vrConnected);
}

TEST_F(ServerWindowTest, ARightClickPopsTheMenuUpWhoseItemsOpenAndEndTheProgram) {
    ASSERT_EQ(StartProgram(), WindowProgram::kRunning);
    QMenu* pop = window_->Pop();
    ASSERT_TRUE(ClickTrayIcon(window_->Tray(), "3"));
    ASSERT_TRUE(WaitFor([&] { return pop->isVisible(); }));
    QStringList items;
    for (QAction* action : pop->actions()) {
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("열기(&O)"), QStringLiteral("-"),
                                  QStringLiteral("About ZT Velmora..."), QStringLiteral("-"),
                                  QStringLiteral("종료(&X)")}));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pop));
    pop->repaint();
    EXPECT_FALSE(SaveScreenshot(pop, "serverwindow_pop").empty());

    // "About ZT Velmora..." names the program and the ports it serves on.
    QAction* info = pop->findChild<QAction*>(QStringLiteral("MIINFO"));
    ASSERT_NE(info, nullptr);
    {
        BoxAnswerer answerer({QMessageBox::Ok}, "serverwindow_about_box");
        QTest::mouseClick(pop, Qt::LeftButton, {}, pop->actionGeometry(info).center());
        ASSERT_TRUE(WaitFor([&] { return answerer.Done(); }));
        ASSERT_EQ(answerer.Boxes().size(), 1u);
        EXPECT_EQ(answerer.Boxes()[0].caption, QStringLiteral("About ZT Velmora..."));
        EXPECT_TRUE(answerer.Boxes()[0].text.startsWith(QStringLiteral("ZT Velmora Server 0.7")));
        EXPECT_TRUE(answerer.Boxes()[0].text.contains(
            QStringLiteral("UDP 포트 %1, %2").arg(port_).arg(port_ + 1)))
            << answerer.Boxes()[0].text.toStdString();
    }
    EXPECT_FALSE(window_->Window()->isVisible()) << "the box opens nothing else";
    ASSERT_TRUE(ClickTrayIcon(window_->Tray(), "3"));
    ASSERT_TRUE(WaitFor([&] { return pop->isVisible(); }));

    // "열기(&O)", picked with the mouse.
    QAction* open = pop->findChild<QAction*>(QStringLiteral("MIOPEN"));
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(pop, Qt::LeftButton, {}, pop->actionGeometry(open).center());
    EXPECT_TRUE(WaitFor([&] { return window_->Window()->isVisible(); }));
    EXPECT_FALSE(window_->Tray()->isVisible());

    // "종료(&X)" ends the program in order.
    QSignalSpy finished(window_.get(), &WindowProgram::finished);
    pop->findChild<QAction*>(QStringLiteral("MIEXIT"))->trigger();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 0);
    EXPECT_FALSE(window_->Running());
    EXPECT_FALSE(window_->Window()->isVisible());
    EXPECT_EQ(program_->Capture(), nullptr) << "the server was shut down";
}

TEST_F(ServerWindowTest, WithoutATrayTheWindowShowsAtStartAndItsCloseBoxMinimisesIt) {
    XServer().StopTrayHost();  // before anything asks Qt about the tray
    ASSERT_EQ(StartProgram(), WindowProgram::kRunning);
    EXPECT_FALSE(window_->TrayAvailable());
    TMainForm* form = window_->Window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    EXPECT_FALSE(window_->Tray()->isVisible());

    form->close();
    EXPECT_TRUE(WaitFor([&] { return form->isMinimized(); }));
    EXPECT_TRUE(form->isVisible()) << "a minimised window can still be found";
    EXPECT_TRUE(window_->Running());

    // "파일(&F)" / "서비스 종료(&X)" ends the program.
    QSignalSpy finished(window_.get(), &WindowProgram::finished);
    QAction* exit = form->findChild<QAction*>(QStringLiteral("MI_EXIT"));
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->text(), QStringLiteral("서비스 종료(&X)"));
    exit->trigger();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 0);
    EXPECT_EQ(program_->Capture(), nullptr);
}

}  // namespace
}  // namespace velmora::serverui::test

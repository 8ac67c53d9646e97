// LB_TRACE: a session's trace line reaches it; it keeps the last 300 lines;
// a flood of reports from other threads (very long lines, thousands of
// logons and logoffs) is taken in without holding any reporting thread and
// leaves the window with what it should show.
#include <QListWidget>
#include <QTreeWidget>
#include <string>
#include <thread>

#include "protocol/appmessages.h"
#include "server/ui/userspage.h"
#include "serverwindowfixture.h"

namespace velmora::serverui::test {
namespace {

TEST_F(ServerWindowTest, TraceLinesOfSessionsFillTheListWhichKeepsTheLast300) {
    ASSERT_EQ(StartProgram(), WindowProgram::kRunning);
    QListWidget* list = Find<QListWidget>("LB_TRACE");
    ASSERT_NE(list, nullptr);
    auto viewer = ConnectViewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(viewer->RequestControl());
    ASSERT_EQ(viewer->View().SendMouse(5, 5, maLeftDown), 17);
    ASSERT_TRUE(WaitFor([&] {
        return !list->findItems(QStringLiteral("Mouse Left Button Down"), Qt::MatchExactly)
                    .isEmpty();
    }));

    // 310 lines from a thread of the server's side.
    std::thread session([this] {
        for (int i = 1; i <= 310; ++i) events_.Trace("line " + std::to_string(i));
    });
    session.join();
    ASSERT_TRUE(WaitFor(
        [&] { return list->count() > 0 && list->item(list->count() - 1)->text() == "line 310"; }));
    EXPECT_EQ(list->count(), 300);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("line 11"));
}

TEST_F(ServerWindowTest, AFloodOfReportsIsTakenInWithoutHoldingTheReporters) {
    ASSERT_EQ(StartProgram(), WindowProgram::kRunning);
    window_->Open();
    QListWidget* trace = Find<QListWidget>("LB_TRACE");
    QTreeWidget* users = Find<QTreeWidget>("LV_USER");
    constexpr int kAddresses = 500;
    constexpr int kRounds = 20;
    const std::string longLine(4 << 20, 'x');  // 4 MB in one line
    // The reporters run while the window thread is busy elsewhere: their
    // reports only land in the inbox.
    std::thread sessions([&] {
        for (int round = 0; round < kRounds; ++round) {
            for (int a = 0; a < kAddresses; ++a) {
                const std::string name =
                    "10.1." + std::to_string(a / 256) + "." + std::to_string(a % 256);
                events_.UserConnected(name, "25-01-02 03:04:05");
                events_.UserDisconnected(name);
                events_.Trace(a % 100 == 0 ? longLine : "line " + std::to_string(a));
            }
        }
        events_.Trace("the last line");
    });
    sessions.join();  // never waits for the window thread, which runs no event meanwhile
    ASSERT_TRUE(WaitFor([&] {
        return trace->count() > 0 && trace->item(trace->count() - 1)->text() == "the last line";
    }));
    EXPECT_EQ(trace->count(), 300);
    for (int i = 0; i < trace->count(); ++i) {
        ASSERT_LE(trace->item(i)->text().size(), 1024 + 3) << "line " << i;
    }
    ASSERT_EQ(users->topLevelItemCount(), kAddresses);
    for (int i = 0; i < kAddresses; ++i) {
        ASSERT_EQ(users->topLevelItem(i)->data(0, UsersPage::kImageRole).toInt(), 1) << i;
    }
    window_->Window()->repaint();  // and it still paints
}

}  // namespace
}  // namespace velmora::serverui::test

// LV_USER fed by real viewers: a logon adds the viewer's line with image 2
// and its time, the viewer's leaving sets image 1, and a second logon from
// the same address (another program, VelmoraViewer --headless) updates that
// line instead of adding one.
#include <sys/wait.h>
#include <QRegularExpression>
#include <QTreeWidget>
#include <string>

#include "server/ui/userspage.h"
#include "serverwindowfixture.h"
#include "support/childprogram.h"

namespace velmora::serverui::test {
namespace {

int Image(const QTreeWidgetItem* item) {
    return item->data(0, UsersPage::kImageRole).toInt();
}

TEST_F(ServerWindowTest, ViewersLoggingOnAndLeavingAreListedOneLinePerAddress) {
    ASSERT_EQ(StartProgram(), WindowProgram::kRunning);
    QTreeWidget* list = Find<QTreeWidget>("LV_USER");
    ASSERT_NE(list, nullptr);
    const QStringList columns = {QStringLiteral("이름"), QStringLiteral("로그인 시간"),
                                 QStringLiteral("연결시간")};
    for (int c = 0; c < 3; ++c) EXPECT_EQ(list->headerItem()->text(c), columns[c]);

    // The logon completes while this thread, the window's, waits in
    // ConnectViewer without taking its events: a session never waits for the
    // window, whose line comes once it runs its events again.
    auto first = ConnectViewer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(list->topLevelItemCount(), 0);
    ASSERT_TRUE(WaitFor([&] { return list->topLevelItemCount() == 1; }));
    QTreeWidgetItem* line = list->topLevelItem(0);
    EXPECT_EQ(line->text(0), QStringLiteral("127.0.0.1"));
    const QRegularExpression time(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_TRUE(time.match(line->text(1)).hasMatch()) << line->text(1).toStdString();
    EXPECT_TRUE(line->text(2).isEmpty()) << "연결시간 is never filled";
    EXPECT_EQ(Image(line), 2);
    EXPECT_FALSE(line->icon(0).isNull());

    first->Stop();
    EXPECT_TRUE(WaitFor([&] { return Image(line) == 1; }));

    // VelmoraViewer --headless, from the same address, through a broker of
    // its own.
    ChildProgram second;
    std::string error;
    ASSERT_TRUE(second.Start({BuildProgram("VelmoraViewer"), "--headless", "127.0.0.1", "--port",
                              std::to_string(port_), "--broker", brokerName_ + "h"},
                             {}, dir_, dir_ + "/viewer.log", &error))
        << error;
    EXPECT_TRUE(WaitFor([&] { return Image(line) == 2; })) << ReadText(dir_ + "/viewer.log");
    EXPECT_EQ(list->topLevelItemCount(), 1) << "the address's line was updated";
    EXPECT_TRUE(time.match(line->text(1)).hasMatch());
    const int status = second.Stop();
    EXPECT_TRUE(WIFEXITED(status)) << "the viewer had to be killed: " << status;
    EXPECT_TRUE(WaitFor([&] { return Image(line) == 1; })) << ReadText(dir_ + "/viewer.log");
    e2e::StopPrivateBroker(brokerName_ + "h");
}

}  // namespace
}  // namespace velmora::serverui::test

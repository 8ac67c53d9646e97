// Two viewers of one meeting, through the windows. The server replaces a
// session when the same address logs on again, so the two calls come from
// two addresses: the program runs in a network namespace of its own with a
// second local address (tests/e2e/netns_run.sh); where user namespaces are
// not allowed these tests are skipped.
#include <QSignalSpy>
#include <QTreeWidget>

#include "viewer/ui/viewerwindowtest.h"

namespace velmora::windowtest {
namespace {

constexpr char kSecondAddress[] = "10.77.0.2";

class Meeting : public ViewerWindows {
  protected:
    void SetUp() override {
        if (!e2e::IsLocalAddress(kSecondAddress)) {
            GTEST_SKIP() << "needs the second local address " << kSecondAddress
                         << " of netns_run.sh (user namespaces are not allowed here)";
        }
        ViewerWindows::SetUp();
    }
};

TEST_F(Meeting, ACallBeyondTheUserLimitIsRefused) {
    ASSERT_NO_FATAL_FAILURE(
        StartServer(1, {"--source", "synthetic", "--scene", "static", "--size", "320x240"}));
    ASSERT_NO_FATAL_FAILURE(OpenForm());
    e2e::ViewRun first;
    std::string error;
    ASSERT_TRUE(first.Connect("127.0.0.1", server_.Port(), broker_, &error)) << error;
    ExpectFailedCall(CallByButton(ServerAddress(kSecondAddress)),
                     QStringLiteral("사용자수를 초과했습니다."));
    EXPECT_EQ(form_->Users().Count(), 0);
    first.Stop();
}

TEST_F(Meeting, TwoViewersListBothAndASameSizedListIsNotRebuilt) {
    ASSERT_NO_FATAL_FAILURE(
        StartServer(2, {"--source", "synthetic", "--scene", "static", "--size", "640x480"}));
    ASSERT_NO_FATAL_FAILURE(OpenForm());
    TViewer* first = Connect(ServerAddress("127.0.0.1"));
    ASSERT_NE(first, nullptr);
    TViewer* second = Connect(ServerAddress(kSecondAddress));
    ASSERT_NE(second, nullptr);
    auto* list = FormControl<QTreeWidget>("LV_USER");
    auto* members = FormControl<QTreeWidget>("LV_MEMBER");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    list->setCurrentItem(list->topLevelItem(1));
    const auto names = [&] {
        QStringList out;
        for (int row = 0; row < members->topLevelItemCount(); ++row) {
            out << members->topLevelItem(row)->text(1);
        }
        out.sort();
        return out;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return members->topLevelItemCount() == 2; }, kLimitMs));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("10.77.0.2"), QStringLiteral("127.0.0.1")}));
    const QTreeWidgetItem* before[2] = {members->topLevelItem(0), members->topLevelItem(1)};
    EXPECT_TRUE(before[0]->icon(0).isNull() && before[1]->icon(0).isNull());

    // The first viewer takes the right: the second's list now says so, but
    // its size is the same, so the rows stay as they were.
    QTest::mouseClick(Control<QPushButton>(first, "BTN_WANTCONTROL"), Qt::LeftButton);
    const MemberList& heard = second->View()->Dispatcher().Members();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const MemberList::Member& m : heard.Members()) {
                if (m.holdsControl) return true;
            }
            return false;
        },
        kLimitMs));
    QSignalSpy ticks(Control<QTimer>(form_.get(), "TM_MINI"), &QTimer::timeout);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, kLimitMs));
    ASSERT_EQ(members->topLevelItemCount(), 2);
    EXPECT_EQ(members->topLevelItem(0), before[0]);
    EXPECT_EQ(members->topLevelItem(1), before[1]);
    EXPECT_TRUE(before[0]->icon(0).isNull() && before[1]->icon(0).isNull());
    EXPECT_EQ(form_->Users().At(0).image, ViewerUsers::kImageControl);
    Screenshot(form_.get(), "viewer_main_window_meeting");

    // A list of another size is rebuilt: the second window's meeting once
    // the first has left it shows one row.
    first->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return names() == QStringList{QStringLiteral("10.77.0.2")}; },
                                kLimitMs));
}

}  // namespace
}  // namespace velmora::windowtest

// The meeting's members: a second viewer sees the first in its member list,
// and a viewer that dies leaves the meeting within the life checks. Two
// viewers on one machine need two addresses (the server replaces a session
// when the same address logs on again): netns_run.sh gives the test a
// second local address, and without it these tests are skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clientif/ztclientif.h"
#include "platform/tick.h"
#include "support/systemfixture.h"
#include "support/xvfb.h"

namespace velmora::e2e {
namespace {

constexpr const char* kSecondAddress = kSecondLocalAddress;

std::vector<std::string> Names(ViewRun& view) {
    std::vector<std::string> names;
    for (const MemberList::Member& m : view.View().Dispatcher().Members().Members()) {
        names.push_back(m.name + (m.holdsControl ? "*" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Sessions : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!IsLocalAddress(kSecondAddress)) {
            GTEST_SKIP() << "needs the second local address " << kSecondAddress
                         << " of netns_run.sh (user namespaces are not allowed here)";
        }
        root_ = MakeTempDir("velmora-e2e.");
        ASSERT_FALSE(root_.empty());
        setenv("ZTVL_ROOT", (root_ + "/run").c_str(), 1);
        broker_ = PrivateBrokerName("ZTE2S");
        std::string error;
        ASSERT_TRUE(x_.Start(640, 480, true, &error)) << error;
        ServerSettings settings;
        settings.colour = 16;
        settings.display = x_.Display();
        ASSERT_TRUE(server_.Start(settings, &error)) << error;
    }
    void TearDown() override {
        first_.Stop();
        second_.Stop();
        if (!broker_.empty()) StopPrivateBroker(broker_);
        ZtifResetForTesting();  // a later test of this process may connect again
        server_.Stop();
        x_.Stop();
        RemoveTree(root_);
    }

    std::string root_;
    std::string broker_;
    PrivateXServer x_;
    ServerRun server_;
    ViewRun first_, second_;
};

TEST_F(Sessions, ASecondViewerSeesTheFirstInItsMemberList) {
    std::string error;
    ASSERT_TRUE(first_.Connect("127.0.0.1", server_.Port(), broker_, &error)) << error;
    ASSERT_TRUE(second_.Connect(kSecondAddress, server_.Port(), broker_, &error)) << error;
    const std::vector<std::string> both = {"10.77.0.2", "127.0.0.1"};
    EXPECT_TRUE(WaitUntil([&] { return Names(second_) == both; }, 15000))
        << ::testing::PrintToString(Names(second_));
    EXPECT_TRUE(WaitUntil([&] { return Names(first_) == both; }, 15000))
        << ::testing::PrintToString(Names(first_));
    // The list follows the control right.
    ASSERT_TRUE(first_.RequestControl());
    const std::vector<std::string> firstHolds = {"10.77.0.2", "127.0.0.1*"};
    EXPECT_TRUE(WaitUntil([&] { return Names(second_) == firstHolds; }, 15000))
        << ::testing::PrintToString(Names(second_));
}

// The children of a process, from every one of its threads (the broker is
// started by whichever thread connects first).
std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::istringstream list(ReadText(task.path().string() + "/children"));
        pid_t child;
        while (list >> child) children.push_back(child);
    }
    return children;
}

TEST_F(Sessions, AKilledViewerLeavesTheMeetingWithinTheLifeCheck) {
    std::string error;
    ASSERT_TRUE(first_.Connect("127.0.0.1", server_.Port(), broker_, &error)) << error;
    // The second viewer is its own process with its own broker, whose
    // application check is shortened from 30 s to a second.
    const std::string secondBroker = PrivateBrokerName("ZTE2K");
    ChildProgram viewer;
    ASSERT_TRUE(viewer.Start({BuildProgram("VelmoraViewer"), "--headless",
                              std::string(kSecondAddress) + ":" + std::to_string(server_.Port()),
                              "--broker", secondBroker},
                             {"ZTVL_ROOT=" + root_ + "/run",
                              "ZTBROKER_TEST_SETTINGS=lifeCheckIntervalMs=250,"
                              "applicationSilenceMs=1000"},
                             root_, root_ + "/viewer.log", &error))
        << error;
    const std::vector<std::string> both = {"10.77.0.2", "127.0.0.1"};
    ASSERT_TRUE(WaitUntil([&] { return Names(first_) == both; }, 30000))
        << ::testing::PrintToString(Names(first_)) << ReadText(root_ + "/viewer.log");
    const std::vector<pid_t> broker = Children(viewer.Pid());
    ASSERT_EQ(broker.size(), 1u) << "the viewer's broker was not found";

    // No goodbye: the viewer is killed. Its broker notices the silence of
    // its application and closes the connection, and the server ends the
    // session.
    viewer.Kill();
    EXPECT_TRUE(WaitUntil([&] { return server_.OutputHas("user disconnected: 10.77.0.2"); }, 20000))
        << server_.Output();
    const std::vector<std::string> alone = {"127.0.0.1"};
    EXPECT_TRUE(WaitUntil([&] { return Names(first_) == alone; }, 10000))
        << ::testing::PrintToString(Names(first_));
    // The broker is still alive (it serves every application of its name);
    // it is asked to exit as the viewer would have done.
    EXPECT_EQ(kill(broker[0], 0), 0);
    StopPrivateBroker(secondBroker);
    EXPECT_TRUE(WaitUntil([&] { return kill(broker[0], 0) != 0; }, 10000));
}

}  // namespace
}  // namespace velmora::e2e

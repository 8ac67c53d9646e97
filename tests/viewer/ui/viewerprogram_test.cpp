// VelmoraViewer's window program as a process of its own, on an X server of
// its own, calling a real server through the real broker: SIGTERM (what
// closing its main window does) ends it with 0, and its display going away
// ends it with 1 and one line of its own; either way the broker it used is
// stopped. The times are printed, not asserted.
#include <signal.h>
#include <sys/wait.h>

#include <iostream>
#include <sstream>

#include "clientif/brokerlock.h"
#include "platform/tick.h"
#include "viewer/ui/viewerwindowtest.h"

namespace velmora::windowtest {
namespace {

class ViewerProgram : public ViewerWindows {
  protected:
    // The window program on `display_`, called to the server, connected.
    // With `hiddenBroker` the broker runs already, without a window (the
    // program would start it with one, on its display, sharing its output).
    void StartViewer(bool hiddenBroker = false) {
        std::string error;
        ASSERT_TRUE(display_.Start(640, 480, true, &error)) << error;
        lock_ = BrokerLock::LockPath(broker_, &error);
        ASSERT_FALSE(lock_.empty()) << error;
        if (hiddenBroker) {
            ASSERT_TRUE(
                brokerProgram_.Start({velmora::BuildProgram("ZTBROKER.DLL"), broker_, "HIDE"}, {},
                                     root_, root_ + "/broker.log", &error))
                << error;
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return BrokerLock::IsBrokerAlive(lock_); }, kLimitMs));
        }
        log_ = root_ + "/viewer.log";
        ASSERT_TRUE(viewer_.Start(
            {velmora::BuildProgram("VelmoraViewer"), "--call", ServerAddress().toStdString(),
             "--broker", broker_},
            {"DISPLAY=" + display_.Display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + root_},
            root_, log_, &error))
            << error;
        ASSERT_TRUE(velmora::WaitForText(log_, "connected to", kLimitMs))
            << velmora::ReadText(log_);
        ASSERT_TRUE(BrokerLock::IsBrokerAlive(lock_));
    }
    // The exit code once the program ended by itself, or -1.
    int AwaitExit() {
        if (!QTest::qWaitFor([&] { return !viewer_.Running(); }, kLimitMs)) return -1;
        const int status = viewer_.ExitStatus();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The lines of the program's output that start with `prefix`.
    std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
        std::vector<std::string> lines;
        std::istringstream in(velmora::ReadText(log_));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        }
        return lines;
    }

    PrivateXServer display_;
    ChildProgram brokerProgram_;
    ChildProgram viewer_;
    std::string log_;
    std::string lock_;
};

TEST_F(ViewerProgram, SigtermClosesTheWindowsStopsTheBrokerAndEndsWithZero) {
    ASSERT_NO_FATAL_FAILURE(
        StartServer(2, {"--source", "synthetic", "--scene", "static", "--size", "320x240"}));
    ASSERT_NO_FATAL_FAILURE(StartViewer());

    const uint32_t signalled = Tick();
    kill(viewer_.Pid(), SIGTERM);
    EXPECT_EQ(AwaitExit(), 0) << velmora::ReadText(log_);
    std::cout << "the window program ended " << TickSince(signalled) << " ms after SIGTERM\n";
    EXPECT_FALSE(BrokerLock::IsBrokerAlive(lock_)) << "the broker was stopped";
    EXPECT_TRUE(LinesStartingWith("VelmoraViewer:").empty()) << velmora::ReadText(log_);
}

TEST_F(ViewerProgram, TheDisplayGoingAwayEndsItWithOneLineAndExitCodeOne) {
    ASSERT_NO_FATAL_FAILURE(
        StartServer(2, {"--source", "synthetic", "--scene", "static", "--size", "320x240"}));
    ASSERT_NO_FATAL_FAILURE(StartViewer(true));

    const std::string name = display_.Display();
    const uint32_t gone = Tick();
    display_.Stop();
    EXPECT_EQ(AwaitExit(), 1) << velmora::ReadText(log_);
    std::cout << "the window program ended " << TickSince(gone)
              << " ms after its display went away\n";
    EXPECT_EQ(LinesStartingWith("VelmoraViewer:"),
              std::vector<std::string>{"VelmoraViewer: the X display " + name +
                                       " went away; shutting down"})
        << velmora::ReadText(log_);
    EXPECT_EQ(velmora::ReadText(log_).find("X11 connection broke"), std::string::npos)
        << "Qt's line is answered by ours";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !BrokerLock::IsBrokerAlive(lock_); }, kLimitMs))
        << "the broker was stopped";
}

}  // namespace
}  // namespace velmora::windowtest

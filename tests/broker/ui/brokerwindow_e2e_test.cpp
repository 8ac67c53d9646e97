// The broker programs end to end on a private X server with a tray host:
// ZTBROKER.DLL started as an application would start it (by the
// client-interface library, or by hand with the same arguments), test
// applications that use only the library, real server engines that echo.
// A shown broker puts its icon into the tray and writes its critical lines
// to ZTBRK.LOG; a hidden one touches no display and keeps no log; an
// application's exit request ends a shown broker without a question.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "broker/ui/x11windows.h"
#include "clientif/brokerlock.h"
#include "clientif/brokernames.h"
#include "clientif/instancelist.h"
#include "clientif/ztif_codes.h"
#include "clientif/ztif_connection.h"
#include "clientif/ztshared_queue.h"
#include "platform/shared_name.h"
#include "platform/ztshared_memory.h"
#include "support/brokerendtoend.h"
#include "support/testseed.h"
#include "support/windows/windowtest.h"
#include "support/xvfb.h"

namespace velmora::test {
namespace {

// Whether the process has mapped a library whose name contains `part`.
bool Maps(pid_t pid, const std::string& part) {
    return ReadText("/proc/" + std::to_string(pid) + "/maps").find(part) != std::string::npos;
}

// "yyyy-mm-dd  hh:nn:ss" followed by `line`, as a whole line of the file.
bool HasDesignedLine(const std::string& file, const std::string& line) {
    for (size_t at = file.find(line); at != std::string::npos; at = file.find(line, at + 1)) {
        if (at < 20 || (at > 20 && file[at - 21] != '\n')) continue;
        const std::string time = file.substr(at - 20, 20);
        bool form = time[4] == '-' && time[7] == '-' && time.substr(10, 2) == "  " &&
                    time[14] == ':' && time[17] == ':';
        for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 12u, 13u, 15u, 16u, 18u, 19u})
            form = form && std::isdigit(static_cast<unsigned char>(time[i])) != 0;
        if (form && file.compare(at + line.size(), 2, "\r\n") == 0) return true;
    }
    return false;
}

// The lines of `text` that contain `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(part) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

class ShownBrokerEndToEnd : public BrokerEndToEnd {
  protected:
    void SetUp() override {
        BrokerEndToEnd::SetUp();
        setenv("DISPLAY", windowtest::XServer().Display().c_str(), 1);
    }

    // A broker started by hand with `mode`, found serving once its list is up.
    pid_t StartByHand(const std::string& mode) {
        const pid_t pid = SpawnProgram(ProgramFolder() + "/ZTBROKER.DLL", {name_, mode},
                                       RuntimeFile(mode + ".out"));
        EXPECT_GT(pid, 0);
        children_.push_back(pid);
        EXPECT_TRUE(WaitUntil([&] { return InstanceList(name_, {}).IsOpen(); }))
            << ReadText(RuntimeFile(mode + ".out"));
        return pid;
    }
};

// "show" in lower case gives the broker its window and tray icon; "HIDE"
// gives none and loads no GUI or X library at all. Both serve applications
// and end at an application's exit request, the shown one without a
// question.
TEST_F(ShownBrokerEndToEnd, ShowInAnyCaseGivesTheTrayIconAndHideTouchesNoDisplay) {
    EchoServer server;
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* mode;
        bool shown;
    };
    for (const Case& k : {Case{"show", true}, Case{"HIDE", false}}) {
        SCOPED_TRACE(k.mode);
        const pid_t broker = StartByHand(k.mode);
        ZTIF_CONNECTION* c = Connect(server);
        ASSERT_NE(c, nullptr) << ZtifLastErrorText();
        EXPECT_TRUE(EchoOnce(c, PatternMessage(1, 0, 30000)));
        EXPECT_EQ(BrokerProcesses(name_), std::vector<pid_t>{broker}) << "listed as ZTBROKER.DLL";
        if (k.shown) {
            EXPECT_TRUE(WaitUntil([&] {
                return FindWindows(windowtest::XServer().Display(), broker).inTray == 1;
            })) << "its icon shows in the tray";
            EXPECT_TRUE(Maps(broker, "libQt6Widgets"));
        } else {
            EXPECT_EQ(FindWindows(windowtest::XServer().Display(), broker).all, 0);
            for (const char* library : {"libQt6", "libxcb", "libX11"})
                EXPECT_FALSE(Maps(broker, library)) << library;
        }
        EXPECT_EQ(ZtifDisconnect(c), 1);
        ZtifStopBroker(Name());
        EXPECT_EQ(WaitForExit(broker, 20000), 0)
            << ReadText(RuntimeFile(std::string(k.mode) + ".out"));
        children_.clear();
        EXPECT_FALSE(InstanceList(name_, {}).IsOpen());
        ResetLibrary();
    }
}

// SIGTERM closes a shown broker's window without a question and the broker
// shuts down: its instance list goes.
TEST_F(ShownBrokerEndToEnd, SigtermEndsAShownBrokerInOrder) {
    EchoServer server;
    ASSERT_TRUE(server.Start());
    const pid_t broker = StartByHand("SHOW");
    ZTIF_CONNECTION* c = Connect(server);
    ASSERT_NE(c, nullptr) << ZtifLastErrorText();
    ASSERT_TRUE(WaitUntil(
        [&] { return FindWindows(windowtest::XServer().Display(), broker).inTray == 1; }));
    kill(broker, SIGTERM);
    EXPECT_EQ(WaitForExit(broker, 20000), 0) << ReadText(RuntimeFile("SHOW.out"));
    children_.clear();
    EXPECT_FALSE(InstanceList(name_, {}).IsOpen());
    EXPECT_LT(ZtifPeek(c), 0) << "the application sees the broker gone";
    (void)ZtifDisconnect(c);
}

TEST_F(ShownBrokerEndToEnd, ImpossibleRecordsEndTheirConnectionAndOnlyAShownBrokerLogsIt) {
    EchoServer server;
    ASSERT_TRUE(server.Start());
    const std::string line = "의 전송데이터의 크기가 맞지 않아 연결을 종료합니다.";
    // A broker started with HIDE keeps no log; one started with SHOW writes
    // its critical lines to the file, in the designed form. The line is
    // written before the slot leaves nsConnected, and the window writes the
    // file as soon as it takes the line.
    for (const int32_t show : {0, 1}) {
        SCOPED_TRACE(show != 0 ? "SHOW" : "HIDE");
        ZTIF_CONNECTION* c = ZtifConnect(Name(), "127.0.0.1", server.Port(), 4, show, 10000);
        ASSERT_NE(c, nullptr) << ZtifLastErrorText();
        const std::string full =
            "MANAGER:연결자 " + std::to_string(c->connectionKey) + " (이)" + line;
        PutImpossibleRecord(c);
        EXPECT_TRUE(WaitUntil([&] { return ZtifPeek(c) == -5; }));
        EXPECT_EQ(ZtifConnectionError(c), nleNotConnected);
        if (show != 0) {
            EXPECT_TRUE(WaitUntil([&] {
                return HasDesignedLine(ReadText(RuntimeFile("ZTBRK.LOG")), full);
            })) << ReadText(RuntimeFile("ZTBRK.LOG"));
        } else {
            EXPECT_EQ(ReadText(RuntimeFile("ZTBRK.LOG")), "");
        }
        (void)ZtifDisconnect(c);
        // The next case needs a broker started afresh.
        ZtifStopBroker(Name());
        ResetLibrary();
    }
}

// Send-queue contents that cannot be right, in the broker program: each ends
// its own connection with the designed error and its critical line, and
// nothing else. The broker lives on, its other connection still echoes, and
// a slot whose kept queues were damaged serves the next connection afresh.
TEST_F(ShownBrokerEndToEnd, ImpossibleSendQueueContentsEndOnlyTheirConnection) {
    EchoServer server;
    ASSERT_TRUE(server.Start());
    // Started with SHOW, so its critical lines reach ZTBRK.LOG.
    ZTIF_CONNECTION* bystander = ZtifConnect(Name(), "127.0.0.1", server.Port(), 4, 1, 10000);
    ASSERT_NE(bystander, nullptr) << ZtifLastErrorText();
    const std::vector<pid_t> broker = BrokerProcesses(name_);
    ASSERT_EQ(broker.size(), 1u);
    struct Case {
        const char* what;
        void (*damage)(ZTIF_CONNECTION&);
    };
    const Case cases[] = {
        {"a record longer than its message", [](ZTIF_CONNECTION& c) { PutImpossibleRecord(&c); }},
        {"more records waiting than the queue holds",
         [](ZTIF_CONNECTION& c) {
             reinterpret_cast<ZTSHARED_QUEUE*>(c.sendMemory->View())->count =
                 static_cast<uint16_t>(kQueueCapacity + 1);
         }},
        {"a capacity beyond the queue's memory",
         [](ZTIF_CONNECTION& c) {
             reinterpret_cast<ZTSHARED_QUEUE*>(c.sendMemory->View())->capacity =
                 static_cast<uint16_t>(kQueueCapacity + 1);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ZTIF_CONNECTION* c = Connect(server);
        ASSERT_NE(c, nullptr) << ZtifLastErrorText();
        ASSERT_TRUE(EchoOnce(c, PatternMessage(8, 0, 3000)));
        const std::string line = "MANAGER:연결자 " + std::to_string(c->connectionKey) +
                                 " (이)의 전송데이터의 크기가 맞지 않아 연결을 종료합니다.";
        const auto lines = [&] {
            const std::string log = ReadText(RuntimeFile("ZTBRK.LOG"));
            size_t n = 0;
            for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
                ++n;
            return n;
        };
        const size_t before = lines();
        k.damage(*c);
        EXPECT_TRUE(WaitUntil([&] { return ZtifPeek(c) == -5; }));
        EXPECT_EQ(ZtifConnectionError(c), nleNotConnected);
        EXPECT_TRUE(WaitUntil([&] { return lines() == before + 1; })) << line;
        (void)ZtifDisconnect(c);
    }
    EXPECT_TRUE(EchoOnce(bystander, PatternMessage(8, 1, 70000)));
    EXPECT_EQ(BrokerProcesses(name_), broker) << "the broker process lives on";
    EXPECT_EQ(ZtifDisconnect(bystander), 1);
}

// The X display going away under a shown broker (the session ended), with
// its icon in a tray or its window shown, an application connected or not,
// at a random moment once the window is up: the broker ends by itself with
// exit code 1 and one line, its connections closed (the application sees
// the broker gone) and nothing of its names left in /dev/shm but what the
// application still holds. The wait is bounded only against a hang; the time
// the end took is printed, never asserted (bench_exit_times measures it).
// The moments come from a seeded generator: VELMORA_TEST_SEED repeats a run.
TEST_F(ShownBrokerEndToEnd, TheDisplayGoingAwayEndsAShownBrokerInOrder) {
    std::mt19937_64 random(TestSeed("display-loss rounds"));
    std::uniform_int_distribution<uint32_t> pause(0, 300);
    EchoServer server;
    ASSERT_TRUE(server.Start());
    for (int round = 0; round < 4; ++round) {
        const bool tray = round % 2 == 0, application = round >= 2;
        SCOPED_TRACE("round " + std::to_string(round) + (tray ? ", in the tray" : ", shown") +
                     (application ? ", an application connected" : ""));
        PrivateXServer x;
        std::string error;
        ASSERT_TRUE(x.Start(640, 480, false, &error)) << error;
        if (tray) {
            ASSERT_TRUE(x.StartTrayHost(&error)) << error;
        }
        setenv("DISPLAY", x.Display().c_str(), 1);
        const std::string out = RuntimeFile("lost" + std::to_string(round) + ".out");
        const pid_t broker = SpawnProgram(ProgramFolder() + "/ZTBROKER.DLL", {name_, "SHOW"}, out);
        ASSERT_GT(broker, 0);
        children_.push_back(broker);
        ASSERT_TRUE(WaitUntil([&] {
            const WindowsOf windows = FindWindows(x.Display(), broker);
            return tray ? windows.inTray == 1 : windows.all > 0;
        })) << ReadText(out);
        ZTIF_CONNECTION* c = nullptr;
        if (application) {
            c = Connect(server);
            ASSERT_NE(c, nullptr) << ZtifLastErrorText();
            EXPECT_TRUE(EchoOnce(c, PatternMessage(round, 0, 30000)));
        }
        SleepMs(pause(random));
        x.Kill();

        const uint32_t begin = Tick();
        EXPECT_EQ(WaitForExit(broker, 20000), 1) << ReadText(out);
        std::printf("round %d: the broker ended %u ms after the display\n", round,
                    TickSince(begin));
        children_.clear();
        // One line of ours; none of the X libraries' own.
        const std::string output = ReadText(out);
        EXPECT_EQ(LinesWith(output, "ZTBROKER.DLL:"),
                  std::vector<std::string>{
                      "ZTBROKER.DLL: \"" + name_ + "\": the X display " + x.Display() +
                      " went away (the session ended); the broker shuts down"});
        EXPECT_EQ(LinesWith(output, "X11"), std::vector<std::string>{}) << output;
        EXPECT_EQ(LinesWith(output, "X connection"), std::vector<std::string>{}) << output;
        EXPECT_FALSE(InstanceList(name_, {}).IsOpen());
        if (application) {
            EXPECT_LT(ZtifPeek(c), 0) << "the application sees the broker gone";
            EXPECT_EQ(SharedObjectsOf(name_),
                      (std::set<std::string>{SharedMutexObjectName(ReceiveQueueLockName(name_, 0)),
                                             SharedMutexObjectName(SendQueueLockName(name_, 0))}))
                << "only what the application still holds";
            (void)ZtifDisconnect(c);
        }
        EXPECT_EQ(SharedObjectsOf(name_), std::set<std::string>{});
        ResetLibrary();
    }
}

}  // namespace
}  // namespace velmora::test

// The X display going away at any moment: a private X server is killed at a
// random moment of VelmoraServer's life (starting, sharing, sharing with a
// viewer, shutting down) and of the screen source's alone, twenty rounds
// each. The program must always end by itself, without a signal, with the
// exit code and the one line the moment calls for. The wait for its end is
// bounded only to catch a hang; how long the end took is printed, never
// asserted (bench_exit_times measures it).
//
// The moments come from a seeded generator; the seed is printed, and
// VELMORA_TEST_SEED repeats a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "clientif/ztclientif.h"
#include "mirror/ztvlshare.h"
#include "platform/tick.h"
#include "support/childprogram.h"
#include "support/systemfixture.h"
#include "support/testseed.h"
#include "support/xvfb.h"

namespace velmora::e2e {
namespace {

constexpr int kRounds = 20;
constexpr uint32_t kExitBoundMs = 20000;  // only against a hang

// Lines of `text` that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0)
            lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Waits until the program has ended by itself; the milliseconds it took.
bool AwaitEnd(ChildProgram& program, uint32_t* tookMs) {
    const uint32_t begin = Tick();
    const bool ended = WaitUntil([&] { return !program.Running(); }, kExitBoundMs, 5);
    *tookMs = TickSince(begin);
    return ended;
}

class DisplayLoss : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = MakeTempDir("velmora-displayloss.");
        ASSERT_FALSE(root_.empty());
        setenv("ZTVL_ROOT", (root_ + "/run").c_str(), 1);
        broker_ = PrivateBrokerName("ZTXLOSS");
    }
    void TearDown() override {
        StopPrivateBroker(broker_);
        ZtifResetForTesting();
        RemoveTree(root_);
    }
    std::string root_;
    std::string broker_;
};

enum Moment { kStarting, kSharing, kSharingWithAViewer, kShuttingDown };
const char* const kMomentNames[] = {"starting", "sharing", "sharing with a viewer",
                                    "shutting down"};

TEST_F(DisplayLoss, TheServerAlwaysEndsWhateverMomentTheDisplayGoes) {
    std::mt19937_64 random(TestSeed("display-loss rounds"));
    for (int round = 0; round < kRounds; ++round) {
        const auto moment = static_cast<Moment>(round % 4);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + kMomentNames[moment]);
        PrivateXServer x;
        std::string error;
        ASSERT_TRUE(x.Start(640, 480, false, &error)) << error;
        ServerSettings settings;
        settings.display = x.Display();
        settings.awaitStatus = moment != kStarting;
        ServerRun server;
        ASSERT_TRUE(server.Start(settings, &error)) << error;
        ViewRun view;
        if (moment == kSharingWithAViewer) {
            ASSERT_TRUE(view.Connect("127.0.0.1", server.Port(), broker_, &error)) << error;
        }
        std::uniform_int_distribution<uint32_t> pause(0, moment == kShuttingDown ? 1200 : 500);
        if (moment == kShuttingDown) kill(server.Program().Pid(), SIGTERM);
        SleepMs(pause(random));
        x.Kill();

        uint32_t tookMs = 0;
        ASSERT_TRUE(AwaitEnd(server.Program(), &tookMs)) << "the server never ended";
        const int status = server.Program().ExitStatus();
        const std::string output = server.Output();
        std::printf("round %2d, %-22s the server ended %5u ms after the display\n", round,
                    kMomentNames[moment], tookMs);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal\n" << output;
        const std::vector<std::string> said = LinesStartingWith(output, "VelmoraServer:");
        switch (moment) {
            case kStarting:
                // The display may go before the server opened it, or after.
                EXPECT_EQ(WEXITSTATUS(status), 1) << output;
                break;
            case kSharing:
            case kSharingWithAViewer:
                EXPECT_EQ(WEXITSTATUS(status), 1) << output;
                ASSERT_EQ(said.size(), 1u) << output;
                EXPECT_NE(said[0].find("the X display " + x.Display() + " went away"),
                          std::string::npos)
                    << said[0];
                break;
            case kShuttingDown:
                // A loss noticed before the stop was handled says so.
                EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1) << output;
                EXPECT_LE(said.size(), 1u) << output;
                break;
        }
        view.Stop();
        server.Stop();
    }
}

TEST_F(DisplayLoss, TheScreenSourceAloneAlwaysEndsWhateverMomentTheDisplayGoes) {
    std::mt19937_64 random(TestSeed("display-loss rounds"));
    for (int round = 0; round < kRounds; ++round) {
        const bool starting = round % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round) + (starting ? ", starting" : ", copying"));
        PrivateXServer x;
        std::string error;
        ASSERT_TRUE(x.Start(640, 480, false, &error)) << error;
        const std::string dir = root_ + "/source" + std::to_string(round);
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
        ChildProgram source;
        ASSERT_TRUE(source.Start({BuildProgram("ZTVL"), "--display", x.Display(), "--dir", dir}, {},
                                 dir, dir + "/source.log", &error))
            << error;
        if (!starting) {
            // Copying: the whole screen is in the file.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    const std::string header = ReadText(dir + "/" + kScreenFileName);
                    return header.size() >= sizeof(SCREENFILE_HEADER) &&
                           reinterpret_cast<const SCREENFILE_HEADER*>(header.data())->drawn.get() ==
                               1;
                },
                10000))
                << ReadText(dir + "/source.log");
        }
        std::uniform_int_distribution<uint32_t> pause(0, 300);
        SleepMs(pause(random));
        x.Kill();

        uint32_t tookMs = 0;
        ASSERT_TRUE(AwaitEnd(source, &tookMs)) << "the screen source never ended";
        const int status = source.ExitStatus();
        const std::string output = ReadText(dir + "/source.log");
        std::printf("round %2d, %-9s the source ended %5u ms after the display\n", round,
                    starting ? "starting" : "copying", tookMs);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal\n" << output;
        const std::vector<std::string> said = LinesStartingWith(output, "ZTVL:");
        if (starting) {
            EXPECT_TRUE(WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 3) << output;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 3) << output;
            ASSERT_EQ(said.size(), 1u) << output;
            EXPECT_NE(said[0].find("went away"), std::string::npos) << said[0];
        }
    }
}

// A display that takes no connection at start (nothing answers there, or it
// refuses this user): the server and the screen source each say so in one
// line and end with 1.
TEST_F(DisplayLoss, ADisplayThatRefusesTheStartIsOneLineAndExitCodeOne) {
    int number = 970;
    while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) ++number;
    const std::string display = ":" + std::to_string(number);
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
    };
    for (const Case& k : {Case{"VelmoraServer", {"--headless", "--source", "x11", "--display"}},
                          Case{"ZTVL", {"--dir", root_, "--display"}}}) {
        SCOPED_TRACE(k.program);
        std::vector<std::string> argv{BuildProgram(k.program)};
        argv.insert(argv.end(), k.arguments.begin(), k.arguments.end());
        argv.push_back(display);
        const std::string log = root_ + "/" + k.program + ".log";
        ChildProgram program;
        std::string error;
        ASSERT_TRUE(program.Start(argv, {"DISPLAY=" + display}, root_, log, &error)) << error;
        uint32_t tookMs = 0;
        ASSERT_TRUE(AwaitEnd(program, &tookMs)) << "it never ended";
        const std::string output = ReadText(log);
        ASSERT_TRUE(WIFEXITED(program.ExitStatus())) << output;
        EXPECT_EQ(WEXITSTATUS(program.ExitStatus()), 1) << output;
        EXPECT_EQ(LinesStartingWith(output, ""),
                  std::vector<std::string>{std::string(k.program) + ": cannot open the X display " +
                                           display +
                                           ": no X server answers there, or it refuses this user "
                                           "(see DISPLAY and XAUTHORITY)"});
    }
}

}  // namespace
}  // namespace velmora::e2e

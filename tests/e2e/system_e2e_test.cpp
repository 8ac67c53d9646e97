// The whole system on this machine: a private X server with openbox and real
// clients, VelmoraServer --headless sharing it, views connecting through the
// broker as the viewer does. Each test runs in a network namespace of its
// own when the machine allows it (netns_run.sh).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clientif/ztclientif.h"
#include "e2e/systemfixture.h"
#include "platform/tick.h"
#include "support/xvfb.h"
#include "viewer/viewcodes.h"

namespace velmora::e2e {
namespace {

constexpr uint32_t kSettleLimitMs = 30000;

class System : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = MakeTempDir("velmora-e2e.");
        ASSERT_FALSE(root_.empty());
        // The broker the library starts inherits this runtime directory.
        setenv("ZTVL_ROOT", (root_ + "/run").c_str(), 1);
        broker_ = PrivateBrokerName("ZTE2E");
        std::string error;
        ASSERT_TRUE(x_.Start(1024, 768, true, &error)) << error;
    }
    void TearDown() override {
        views_.clear();
        StopPrivateBroker(broker_);
        ZtifResetForTesting();  // a later test of this process may connect again
        server_.Stop();
        clients_.clear();
        x_.Stop();
        RemoveTree(root_);
    }

    // A real client on the private display, ended with the test.
    void StartClient(const std::vector<std::string>& argv) {
        auto client = std::make_unique<ChildProgram>();
        std::string error;
        ASSERT_TRUE(
            client->Start(argv, {"DISPLAY=" + x_.Display()}, root_, root_ + "/clients.log", &error))
            << error;
        clients_.push_back(std::move(client));
    }
    // Waits until a window of that name is mapped (xdotool --sync).
    void AwaitWindow(const std::string& name) {
        ASSERT_EQ(x_.Run({"xdotool", "search", "--sync", "--onlyvisible", "--name", name}, 15000),
                  0)
            << "no window " << name;
    }
    void StartServer(int colour, int maxUsers = 2) {
        ServerSettings settings;
        settings.colour = colour;
        settings.maxUsers = maxUsers;
        settings.display = x_.Display();
        std::string error;
        ASSERT_TRUE(server_.Start(settings, &error)) << error;
    }
    ViewRun& Connect(const std::string& address = "127.0.0.1") {
        views_.push_back(std::make_unique<ViewRun>());
        std::string error;
        EXPECT_TRUE(views_.back()->Connect(address, server_.Port(), broker_, &error))
            << error << "\nserver:\n"
            << server_.Output();
        return *views_.back();
    }
    void ExpectSameAsScreen(ViewRun& view, int tolerance) {
        const SnapDifference d =
            AwaitSameAsScreen(view.View(), x_.Display(), tolerance, kSettleLimitMs);
        EXPECT_TRUE(d.Match()) << d.Describe(tolerance);
    }

    std::string root_;
    std::string broker_;
    PrivateXServer x_;
    ServerRun server_;
    std::vector<std::unique_ptr<ChildProgram>> clients_;
    std::vector<std::unique_ptr<ViewRun>> views_;
};

TEST_F(System, AfterTheScreenSettlesTheViewersPictureIsTheScreensAtEachDepth) {
    StartClient({"xlogo", "-geometry", "200x150+40+60"});
    StartClient({"xterm", "-T", "velmora-term", "-geometry", "60x12+300+200", "-bg", "#203040",
                 "-fg", "#E0C080", "-e", "sh", "-c",
                 "printf 'Velmora end to end\\n'; ls -l /; sleep 600"});
    AwaitWindow("xlogo");
    AwaitWindow("velmora-term");
    struct Case {
        int colour;
        int tolerance;  // depth 16: see SnapCompare::kDepth16Tolerance
    } cases[] = {{24, 0}, {16, SnapCompare::kDepth16Tolerance}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        StartServer(c.colour);
        ViewRun& view = Connect();
        EXPECT_EQ(view.View().Dispatcher().Screen().depth, c.colour);
        ExpectSameAsScreen(view, c.tolerance);
        EXPECT_EQ(view.View().Figures().dropped, 0u);
        views_.clear();
        server_.Stop();
    }
}

}  // namespace
}  // namespace velmora::e2e

// The fixture of the end-to-end tests on a desktop: a private X server with a
// window manager, real X clients on it, VelmoraServer sharing it and views
// connecting through a broker of this test's own. Everything a test starts
// ends with it, the broker's named mutexes included.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "clientif/ztclientif.h"
#include "support/childprogram.h"
#include "support/systemfixture.h"
#include "support/xvfb.h"

namespace velmora::e2e {

class DesktopTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kSettleLimitMs = 30000;

    // brokerPrefix tells the brokers of the test programs apart.
    explicit DesktopTest(const char* brokerPrefix) : brokerPrefix_(brokerPrefix) {}

    void SetUp() override {
        root_ = MakeTempDir("velmora-e2e.");
        ASSERT_FALSE(root_.empty());
        // The broker the library starts inherits this runtime directory.
        setenv("ZTVL_ROOT", (root_ + "/run").c_str(), 1);
        broker_ = PrivateBrokerName(brokerPrefix_);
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

    const char* brokerPrefix_;
    std::string root_;
    std::string broker_;
    PrivateXServer x_;
    ServerRun server_;
    std::vector<std::unique_ptr<ChildProgram>> clients_;
    std::vector<std::unique_ptr<ViewRun>> views_;
};

}  // namespace velmora::e2e

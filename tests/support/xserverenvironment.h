// One private X server for a whole test program: started before its first
// test, stopped after its last. Register it once, at namespace scope:
//
//     XServerEnvironment* const g_x = AddXServerEnvironment({800, 600});
//
// and reach the server through g_x->Server() in the tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/xvfb.h"

namespace velmora {

struct XServerOptions {
    int width = 1024;
    int height = 768;
    bool windowManager = true;   // openbox on it
    bool exportDisplay = false;  // DISPLAY names it, for what connects by itself
};

class XServerEnvironment : public ::testing::Environment {
  public:
    explicit XServerEnvironment(const XServerOptions& options) : options_(options) {}

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server_.Start(options_.width, options_.height, options_.windowManager, &error))
            << error;
        if (options_.exportDisplay) setenv("DISPLAY", server_.Display().c_str(), 1);
    }
    void TearDown() override { server_.Stop(); }

    PrivateXServer& Server() { return server_; }

  private:
    XServerOptions options_;
    PrivateXServer server_;
};

// Registers the environment with the test framework, which owns it.
template <typename Environment = XServerEnvironment>
Environment* AddXServerEnvironment(const XServerOptions& options) {
    auto* environment = new Environment(options);
    ::testing::AddGlobalTestEnvironment(environment);
    return environment;
}

}  // namespace velmora

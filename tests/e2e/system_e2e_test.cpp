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
#include "e2e/desktoptest.h"
#include "platform/tick.h"
#include "support/systemfixture.h"
#include "support/xvfb.h"
#include "viewer/viewcodes.h"

namespace velmora::e2e {
namespace {

class System : public DesktopTest {
  protected:
    System() : DesktopTest("ZTE2E") {}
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

// What a user may type to call a server, and what the view connects to.
#include "viewer/serveraddress.h"

#include <gtest/gtest.h>

#include <memory>

#include "viewer/scriptedlink.h"
#include "viewer/tvelmoraview.h"
#include "viewer/viewcodes.h"

namespace velmora {
namespace {

TEST(ServerAddressText, SplitsThePortAndRefusesWhatIsNoAddress) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"10.0.0.7", true, "10.0.0.7", 0},
        {"10.0.0.7:9000", true, "10.0.0.7", 9000},
        {"  server-1.example.org:65534 ", true, "server-1.example.org", 65534},
        {"localhost", true, "localhost", 0},
        {"", false, "", 0},
        {":8888", false, "", 0},
        {"10.0.0.7:", false, "", 0},
        {"10.0.0.7:0", false, "", 0},
        {"10.0.0.7:65535", false, "", 0},  // the server also uses P + 1
        {"10.0.0.7:88a", false, "", 0},
        {"10.0.7", false, "", 0},  // digits and dots that are no quad
        {"256.0.0.1", false, "", 0},
        {"bad host", false, "", 0},
        {"host..example", false, "", 0},
        {"-host", false, "", 0},
        {"서버", false, "", 0},
    };
    for (const Case& c : cases) {
        ServerAddress address;
        std::string why;
        EXPECT_EQ(ParseServerAddress(c.text, &address, &why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address.host, c.host);
            EXPECT_EQ(address.port, c.port);
        } else {
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
    ServerAddress address;
    std::string why;
    EXPECT_FALSE(ParseServerAddress(std::string(300, 'a'), &address, &why));
}

TEST(ServerAddressText, ResolvesQuadsAsTheyStandAndNamesThroughTheResolver) {
    std::string dotted, why;
    ASSERT_TRUE(ResolveServerHost("192.0.2.4", &dotted, &why));
    EXPECT_EQ(dotted, "192.0.2.4");
    ASSERT_TRUE(ResolveServerHost("localhost", &dotted, &why)) << why;
    EXPECT_EQ(dotted, "127.0.0.1");
}

// The view connects to what the typed text resolves to, on the port it
// names; text that is no address ends the call at once with a reason.
TEST(ServerAddressText, TheViewConnectsToTheResolvedAddressOrFailsAtOnce) {
    using testing::ScriptedLink;
    using testing::ScriptedServer;
    struct Case {
        const char* typed;
        int result;
        const char* connectedTo;
        uint16_t port;
    };
    const Case cases[] = {
        {"localhost:9100", vrNoAnswer, "127.0.0.1", 9100},
        {"10.1.2", vrNoAnswer, "", 0},
    };
    for (const Case& c : cases) {
        auto server = std::make_shared<ScriptedServer>();
        server->connectResult = -2;  // the server does not answer: the result is the same
        ViewParams params;
        params.target.serverAddress = c.typed;
        params.endDelayMs = 0;
        TVelmoraView view(params, std::make_unique<ScriptedLink>(server), nullptr);
        ASSERT_TRUE(view.Start());
        view.Stop();
        EXPECT_EQ(view.Result(), c.result);
        EXPECT_EQ(server->target.serverAddress, c.connectedTo) << c.typed;
        EXPECT_EQ(server->target.serverPort, c.port == 0 ? 8888 : c.port) << c.typed;
        EXPECT_FALSE(view.FailureText().empty());
    }
}

}  // namespace
}  // namespace velmora

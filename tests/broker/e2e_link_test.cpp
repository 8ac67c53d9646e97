// Messages of the boundary sizes travel from a test application through the
// broker program to a real server engine and back, byte-exact, on a clean
// link and through a relay that loses 5 % of the datagrams both ways; an
// empty message of the server reaches the application as one.
#include <gtest/gtest.h>

#include "clientif/ztif_codes.h"
#include "support/brokerendtoend.h"
#include "support/messagepattern.h"

namespace velmora::test {
namespace {

class BrokerLink : public BrokerEndToEnd, public ::testing::WithParamInterface<double> {};

TEST_P(BrokerLink, MessagesOfEveryBoundarySizeCrossByteExactBothWays) {
    Impairment link;
    link.drop = GetParam();
    EchoServer server;
    ASSERT_TRUE(server.Start(GetParam() > 0 ? &link : nullptr, 5));
    ZTIF_CONNECTION* c = Connect(server);
    ASSERT_NE(c, nullptr) << ZtifLastErrorText();

    // An empty message from the application never travels: the library
    // queues no record for it. One from the server is one empty packet; it
    // reaches the application as an empty message, in its place.
    EXPECT_EQ(ZtifSend(c, "", 0, 0, 1000), 0);
    const uint8_t after = 0xA5;
    ASSERT_EQ(server.SendToAll("", 0), 1);
    ASSERT_EQ(server.SendToAll(&after, 1), 1);
    uint8_t byte = 0;
    EXPECT_EQ(ZtifReceive(c, &byte, 1, 30000), 0);
    EXPECT_EQ(ZtifConnectionError(c), nleOk) << "an empty message, not a time-out";
    EXPECT_EQ(ZtifReceive(c, &byte, 1, 30000), 1);
    EXPECT_EQ(byte, after);
    for (uint32_t size : {1u, 997u, 998u, 63808u, 63809u, 1000000u}) {
        SCOPED_TRACE(size);
        MessagePattern pattern(size, size);
        std::vector<uint8_t> message;
        pattern.Fill(3, message);
        message.resize(size);
        ASSERT_TRUE(EchoOnce(c, message));
    }
    EXPECT_EQ(ZtifPeek(c), 0) << "nothing more came back";
    EXPECT_EQ(ZtifDisconnect(c), 1);
}

std::string LinkName(const ::testing::TestParamInfo<double>& link) {
    return link.param > 0 ? "FivePercentLoss" : "CleanLink";
}

INSTANTIATE_TEST_SUITE_P(Loss, BrokerLink, ::testing::Values(0.0, 0.05), LinkName);

}  // namespace
}  // namespace velmora::test

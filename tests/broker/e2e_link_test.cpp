// Messages of the boundary sizes travel from a test application through the
// broker program to a real server engine and back, byte-exact, on a clean
// link and through a relay that loses 5 % of the datagrams both ways; an
// empty message of the server reaches the application as one. Two brokers of
// one machine, both using key 0, are two connections.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "broker/e2e_fixture.h"
#include "clientif/brokerlock.h"
#include "clientif/ztif_codes.h"
#include "support/messagepattern.h"
#include "support/named_mutexes.h"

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

// Stops the broker of a second name at the end, whatever happened.
class SecondBroker {
  public:
    explicit SecondBroker(std::string name) : name_(std::move(name)) {}
    ~SecondBroker() {
        ZtifStopBroker(name_.c_str());
        for (pid_t pid : BrokerProcesses(name_)) kill(pid, SIGKILL);
        BrokerLock::RemoveSharedObjects(name_);
        RemoveNamedMutexes(name_);
    }
    const char* Name() const { return name_.c_str(); }

  private:
    std::string name_;
};

// Two broker programs of one machine each connect their slot 0 (key 0) to
// one server through relays that lose 5 %: the server keeps them apart by
// their ports, and both echo byte-exact at the same time.
TEST_F(BrokerEndToEnd, TwoBrokersOfOneMachineBothWithKeyZeroKeepTwoByteExactConnections) {
    Impairment lossy;
    lossy.drop = 0.05;
    lossy.duplicate = 0.01;
    lossy.reorder = 0.02;
    EchoServer server;
    ASSERT_TRUE(server.Start(&lossy, 11, 2));
    SecondBroker second(name_ + "b");
    ZTIF_CONNECTION* a = ZtifConnect(Name(), "127.0.0.1", server.FrontPort(0), 4, 0, 10000);
    ASSERT_NE(a, nullptr) << ZtifLastErrorText();
    ZTIF_CONNECTION* b = ZtifConnect(second.Name(), "127.0.0.1", server.FrontPort(1), 4, 0, 10000);
    ASSERT_NE(b, nullptr) << ZtifLastErrorText();
    EXPECT_EQ(a->connectionKey, 0);
    EXPECT_EQ(b->connectionKey, 0);
    EXPECT_EQ(server.Connections(), 2);

    const auto stream = [](ZTIF_CONNECTION* c, uint64_t seed) {
        for (uint32_t size : {1u, 997u, 998u, 63808u, 63809u, 300000u}) {
            MessagePattern pattern(seed, size);
            std::vector<uint8_t> message;
            pattern.Fill(size, message);
            message.resize(size, static_cast<uint8_t>(seed));
            ::testing::AssertionResult echoed = EchoOnce(c, message);
            if (!echoed) return echoed << " (size " << size << ")";
        }
        return ::testing::AssertionSuccess();
    };
    ::testing::AssertionResult fromB = ::testing::AssertionSuccess();
    std::thread other([&] { fromB = stream(b, 2); });
    EXPECT_TRUE(stream(a, 1));
    other.join();
    EXPECT_TRUE(fromB);
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(ZtifPeek(a), 0);
    EXPECT_EQ(ZtifPeek(b), 0);
    EXPECT_EQ(ZtifDisconnect(a), 1);
    EXPECT_EQ(ZtifDisconnect(b), 1);
}

std::string LinkName(const ::testing::TestParamInfo<double>& link) {
    return link.param > 0 ? "FivePercentLoss" : "CleanLink";
}

INSTANTIATE_TEST_SUITE_P(Loss, BrokerLink, ::testing::Values(0.0, 0.05), LinkName);

}  // namespace
}  // namespace velmora::test

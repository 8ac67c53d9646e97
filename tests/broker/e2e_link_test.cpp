// Messages of the boundary sizes travel from a test application through the
// broker program to a real server engine and back, byte-exact, on a clean
// link and through a relay that loses 5 % of the datagrams both ways; an
// empty message of the server reaches the application as one. Two brokers of
// one machine, both using key 0, are two connections. A call survives the
// loss of its connect request or of that request's acknowledgement.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "clientif/brokerlock.h"
#include "clientif/ztif_codes.h"
#include "support/brokerendtoend.h"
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

// The first datagram lost on one road of the set-up: the broker's connect
// request on its way to the server, or the server's acknowledgement of it on
// its way back. The broker's first estimate of the round trip is 15000 ms,
// whose time-out would send the request again only after 20 s, past the
// connect's 15 s; the first sends follow a short schedule instead, so the
// call succeeds within its designed time-out, and then carries messages.
struct SetUpLoss {
    const char* name;
    bool requestLost;  // else its acknowledgement
};

void PrintTo(const SetUpLoss& loss, std::ostream* out) {
    *out << loss.name;
}

class BrokerSetUpLoss : public BrokerEndToEnd, public ::testing::WithParamInterface<SetUpLoss> {};

TEST_P(BrokerSetUpLoss, ACallSurvivesTheLossOfOneSetUpDatagram) {
    // The relay's data link carries the request to the server, its second
    // link the server's acknowledgements back.
    Impairment clean, firstLost;
    firstLost.dropFirst = 1;
    EchoServer server;
    ASSERT_TRUE(server.Start(&clean, 7));
    server.Relay()->SetImpairment(GetParam().requestLost ? 0 : 1, firstLost, clean);
    ZTIF_CONNECTION* c = Connect(server, 15000);
    ASSERT_NE(c, nullptr) << ZtifLastErrorText();
    EXPECT_EQ(server.Relay()->Stats().dropped, 1u) << "the datagram was lost on its road";
    MessagePattern pattern(2000, 2000);
    std::vector<uint8_t> message;
    pattern.Fill(1, message);
    message.resize(2000);
    EXPECT_TRUE(EchoOnce(c, message));
    EXPECT_EQ(ZtifDisconnect(c), 1);
}

INSTANTIATE_TEST_SUITE_P(Lost, BrokerSetUpLoss,
                         ::testing::Values(SetUpLoss{"ConnectRequest", true},
                                           SetUpLoss{"ItsAcknowledgement", false}),
                         [](const ::testing::TestParamInfo<SetUpLoss>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
}  // namespace velmora::test

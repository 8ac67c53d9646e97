// Whose packet is whose, with the real programs: VelmoraServer --headless on
// a synthetic screen, viewers of this machine through brokers of their own.
// A viewer replaced by a newer logon from its address is told so and ends
// with exit code 3; a connect and a disconnect forged with a viewer's address
// and key from another port leave its session alone.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clientif/ztclientif.h"
#include "platform/tick.h"
#include "support/systemfixture.h"
#include "transport/controlmessages.h"
#include "transport/messagecutter.h"
#include "transport/ztudp.h"

namespace velmora::e2e {
namespace {

class Connections : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = MakeTempDir("velmora-e2e.");
        ASSERT_FALSE(root_.empty());
        setenv("ZTVL_ROOT", (root_ + "/run").c_str(), 1);
        broker_ = PrivateBrokerName("ZTE2C");
        ServerSettings settings;
        settings.arguments = {"--source", "synthetic", "--scene", "typing", "--size", "320x200"};
        std::string error;
        ASSERT_TRUE(server_.Start(settings, &error)) << error;
    }
    void TearDown() override {
        view_.Stop();
        for (ChildProgram& v : viewers_) v.Stop();
        StopPrivateBroker(broker_);
        for (const std::string& b : otherBrokers_) StopPrivateBroker(b);
        ZtifResetForTesting();
        server_.Stop();
        RemoveTree(root_);
    }

    // VelmoraViewer --headless as its own process, with a broker of its own.
    void StartHeadless(ChildProgram& viewer, const std::string& log) {
        // A broker of its own for each viewer: a viewer stops its broker when
        // it ends, which must not end another viewer's connection.
        otherBrokers_.push_back(PrivateBrokerName("ZTE2H") + "_" +
                                std::to_string(otherBrokers_.size()));
        std::string error;
        ASSERT_TRUE(viewer.Start(
            {BuildProgram("VelmoraViewer"), "--headless",
             "127.0.0.1:" + std::to_string(server_.Port()), "--broker", otherBrokers_.back()},
            {"ZTVL_ROOT=" + root_ + "/run", "ZTBROKER_TEST_SETTINGS=shutdownSettleMs=100"}, root_,
            log, &error))
            << error;
    }
    int Logons() const {
        const std::string out = server_.Output();
        int n = 0;
        for (size_t at = 0; (at = out.find("user connected: 127.0.0.1", at)) != std::string::npos;
             ++at)
            ++n;
        return n;
    }

    std::string root_;
    std::string broker_;
    std::vector<std::string> otherBrokers_;
    ServerRun server_;
    ViewRun view_;
    ChildProgram viewers_[2];
};

TEST_F(Connections, AViewerReplacedByANewerLogonFromItsAddressEndsWithExitThree) {
    StartHeadless(viewers_[0], root_ + "/first.log");
    ASSERT_TRUE(WaitUntil([&] { return Logons() == 1; }, 30000)) << server_.Output();
    // A second viewer of this machine (another broker, whose slot 0 is key 0
    // as well) logs on: the first one's session is replaced, and its viewer
    // learns it at once.
    StartHeadless(viewers_[1], root_ + "/second.log");
    ASSERT_TRUE(WaitUntil([&] { return Logons() == 2; }, 30000)) << server_.Output();
    // Told at once: it shows the lost connection, then ends (stopping its
    // broker takes a moment) with exit code 3.
    EXPECT_TRUE(WaitForText(root_ + "/first.log", "the connection to the server was lost", 5000))
        << ReadText(root_ + "/first.log");
    ASSERT_TRUE(WaitUntil([&] { return !viewers_[0].Running(); }, 15000))
        << ReadText(root_ + "/first.log");
    ASSERT_TRUE(WIFEXITED(viewers_[0].ExitStatus()));
    EXPECT_EQ(WEXITSTATUS(viewers_[0].ExitStatus()), 3) << ReadText(root_ + "/first.log");
    EXPECT_TRUE(viewers_[1].Running()) << ReadText(root_ + "/second.log");
}

// One packet of a control message on channel 1, as a broker of key 0 whose
// sockets are `socket` would send it.
ZTPACKET ControlPacket(int socket, const std::vector<uint8_t>& message) {
    PacketOrigin origin;
    origin.connectionKey = 0;
    origin.ackPortRaw = BoundPortRaw(socket);
    origin.senderAddressRaw = LoopbackAddressRaw();
    MessageCutter cutter(message.data(), static_cast<uint32_t>(message.size()), kControlChannel, 0,
                         origin);
    ZTPACKET packet{};
    uint16_t counter = kFirstSeq;
    (void)cutter.WriteFrame(&packet, counter, Tick());
    return packet;
}

// What comes back to a socket within waitMs: its length, or 0.
size_t AnswerLength(int socket, uint32_t waitMs) {
    pollfd pfd{socket, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(waitMs)) <= 0) return 0;
    uint8_t buffer[2048];
    const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

TEST_F(Connections, AForgedConnectAndDisconnectFromAnotherPortLeaveTheViewersSessionAlone) {
    std::string error;
    ASSERT_TRUE(view_.Connect("127.0.0.1", server_.Port(), broker_, &error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return Logons() == 1; }, 30000)) << server_.Output();

    // Both claim 127.0.0.1 and key 0, the viewer's, from ports of their own.
    SocketHandle disconnecting(OpenUdpSocket(LoopbackAddressRaw(), 0));
    SocketHandle connecting(OpenUdpSocket(LoopbackAddressRaw(), 0));
    ASSERT_TRUE(disconnecting.Valid() && connecting.Valid());
    const uint16_t serverPort = htons(server_.Port());
    ZTUDP udp;
    const ZTPACKET bye = ControlPacket(disconnecting.Get(), {ccDisconnect, 0, 0, 0, 0});
    ASSERT_EQ(
        udp.SendTo(disconnecting.Get(), LoopbackAddressRaw(), serverPort, 100, &bye, sizeof bye),
        static_cast<int32_t>(sizeof bye));
    const uint8_t peerId[kPeerIdSize] = {1, 2, 3};
    const CONTROL_CONNECT connect = MakeConnect(ctViewerSession, peerId);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&connect);
    const ZTPACKET hello =
        ControlPacket(connecting.Get(), std::vector<uint8_t>(bytes, bytes + sizeof connect));
    ASSERT_EQ(
        udp.SendTo(connecting.Get(), LoopbackAddressRaw(), serverPort, 100, &hello, sizeof hello),
        static_cast<int32_t>(sizeof hello));

    // The disconnect is refused; the connect is taken as a connection of its
    // own (acknowledged to the port it named).
    EXPECT_EQ(AnswerLength(disconnecting.Get(), 5000), kPacketSize);
    EXPECT_EQ(AnswerLength(connecting.Get(), 5000), kPacketReturnSize);
    // The viewer's picture goes on changing and its session stays.
    const uint32_t answered = Tick();
    EXPECT_TRUE(WaitUntil([&] { return TickDiff(view_.lastChange.load(), answered) < 0x80000000u; },
                          10000));
    EXPECT_FALSE(view_.lost.load());
    EXPECT_FALSE(server_.OutputHas("user disconnected: 127.0.0.1")) << server_.Output();
}

}  // namespace
}  // namespace velmora::e2e

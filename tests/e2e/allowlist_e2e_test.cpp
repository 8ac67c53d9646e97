// Who may connect, with the real programs in a network namespace of the
// test's own (netns_run.sh): VelmoraServer --headless allows only
// 127.0.0.1. A viewer calling 127.0.0.1 is served; one calling the second
// local address reaches the server from that address and is refused with
// ccRefused, and the server takes no thread for it. The trace names the
// refused address once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "clientif/ztclientif.h"
#include "platform/tick.h"
#include "support/processcpu.h"
#include "support/systemfixture.h"
#include "support/tempfolder.h"
#include "support/udpports.h"
#include "support/waituntil.h"
#include "transport/controlmessages.h"
#include "transport/messagecutter.h"
#include "transport/ztudp.h"

namespace velmora::e2e {
namespace {

class AllowList : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!IsLocalAddress(kSecondLocalAddress)) {
            GTEST_SKIP() << "needs the second local address " << kSecondLocalAddress
                         << " of netns_run.sh (user namespaces are not allowed here)";
        }
        root_ = MakeTempDir("velmora-e2e.");
        ASSERT_FALSE(root_.empty());
        setenv("ZTVL_ROOT", (root_ + "/run").c_str(), 1);
        broker_ = PrivateBrokerName("ZTE2A");
        ServerSettings settings;
        settings.arguments = {"--source", "synthetic", "--scene", "typing", "--size", "320x200"};
        settings.userKeys = {"ALLOW=127.0.0.1, 10.0.0.300"};
        std::string error;
        ASSERT_TRUE(server_.Start(settings, &error)) << error;
    }
    void TearDown() override {
        view_.Stop();
        if (!broker_.empty()) StopPrivateBroker(broker_);
        if (!otherBroker_.empty()) StopPrivateBroker(otherBroker_);
        ZtifResetForTesting();
        server_.Stop();
        RemoveTree(root_);
    }

    std::string root_, broker_, otherBroker_;
    ServerRun server_;
    ViewRun view_;
};

TEST_F(AllowList, AViewerFromTheListIsServedAndOneFromOutsideIsRefusedWithNothingTaken) {
    // The malformed entry is named at start and left out.
    EXPECT_TRUE(server_.OutputHas("\"10.0.0.300\" is not an IPv4 address or range"))
        << server_.Output();
    const int idle = ProcessThreadCount(server_.Pid());

    // A connect from the second address is answered with itself as a
    // refusal.
    in_addr outside{};
    ASSERT_EQ(inet_pton(AF_INET, kSecondLocalAddress, &outside), 1);
    SocketHandle socket(OpenUdpSocket(outside.s_addr, 0));
    ASSERT_TRUE(socket.Valid());
    const uint8_t peerId[kPeerIdSize] = {7};
    const CONTROL_CONNECT connect = MakeConnect(ctViewerSession, peerId);
    PacketOrigin origin;
    origin.ackPortRaw = BoundPortRaw(socket.Get());
    origin.senderAddressRaw = outside.s_addr;
    MessageCutter cutter(reinterpret_cast<const uint8_t*>(&connect), sizeof connect,
                         kControlChannel, 0, origin);
    ZTPACKET packet{};
    uint16_t counter = kFirstSeq;
    ASSERT_GT(cutter.WriteFrame(&packet, counter, Tick()), 0);
    ZTUDP udp;
    ASSERT_EQ(udp.SendTo(socket.Get(), outside.s_addr, htons(server_.Port()), 100, &packet,
                         sizeof packet),
              static_cast<int32_t>(sizeof packet));
    pollfd pfd{socket.Get(), POLLIN, 0};
    ASSERT_GT(poll(&pfd, 1, 5000), 0) << "no answer to the connect";
    ZTPACKET answer{};
    ASSERT_EQ(recv(socket.Get(), &answer, sizeof answer, 0), static_cast<ssize_t>(sizeof answer));
    EXPECT_TRUE(IsRefusal(answer));

    // A whole viewer calling the second address: refused, exit code 1.
    otherBroker_ = PrivateBrokerName("ZTE2B");
    ChildProgram viewer;
    std::string error;
    ASSERT_TRUE(
        viewer.Start({BuildProgram("VelmoraViewer"), "--headless",
                      std::string(kSecondLocalAddress) + ":" + std::to_string(server_.Port()),
                      "--broker", otherBroker_},
                     {"ZTVL_ROOT=" + root_ + "/run", "ZTBROKER_TEST_SETTINGS=shutdownSettleMs=100"},
                     root_, root_ + "/outside.log", &error))
        << error;
    ASSERT_TRUE(WaitUntil([&] { return !viewer.Running(); }, 60000))
        << ReadText(root_ + "/outside.log");
    ASSERT_TRUE(WIFEXITED(viewer.ExitStatus()));
    EXPECT_EQ(WEXITSTATUS(viewer.ExitStatus()), 1) << ReadText(root_ + "/outside.log");
    EXPECT_EQ(ProcessThreadCount(server_.Pid()), idle)
        << "no thread was taken for a refused address";

    // One from the list is served meanwhile.
    ASSERT_TRUE(view_.Connect("127.0.0.1", server_.Port(), broker_, &error)) << error;
    EXPECT_TRUE(WaitUntil([&] { return server_.OutputHas("user connected: 127.0.0.1"); }, 15000));
    EXPECT_FALSE(server_.OutputHas("user connected: 10.77.0.2")) << server_.Output();
    EXPECT_EQ(server_.OutputCount("connects from 10.77.0.2 refused: the address is not in "
                                  "[USER] ALLOW (1 connect since the last line)"),
              1)
        << server_.Output();
}

}  // namespace
}  // namespace velmora::e2e

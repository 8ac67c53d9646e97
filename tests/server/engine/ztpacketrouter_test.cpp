// The router, driven entry by entry on an engine whose host managers run
// only when the test calls their pass, so every state in between is seen.
#include "server/engine/ztpacketrouter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "enginetestkit.h"
#include "platform/tick.h"
#include "server/engine/zthosts.h"

namespace velmora {
namespace {

using enginetest::AsAck;
using enginetest::AsPacket;
using enginetest::RawPeer;

class RouterTest : public ::testing::Test {
  protected:
    void MakeEngine(int32_t managers, int32_t perManager) {
        engine = std::make_unique<ZTSERVER>(managers, perManager, enginetest::ManualSettings());
        engine->callbacks.OnPacketDropped = [this](uint32_t n) { dropped += n; };
        engine->callbacks.OnHostConnect = [this](ZTHOSTLIST&) { ++connects; };
        engine->callbacks.OnHostDisconnect = [this](ZTHOSTLIST&) { ++disconnects; };
        ASSERT_TRUE(enginetest::OpenOnFreePorts(*engine));
    }
    void SetUp() override {
        MakeEngine(2, 2);
        ASSERT_TRUE(peer.Open());
    }

    void Route(const RawPeer& from, const ZTPACKET& packet) {
        engine->Router()->Route(from.Entry(packet));
    }
    void PassAll() {
        for (uint32_t i = 0; ZTHOSTS* m = engine->Manager(i); ++i) m->Pass(Tick());
    }
    ZTHOSTLIST* Find(const RawPeer& p) {
        return engine->FindHost(p.AddressRaw(), p.Key(), p.DataPortRaw());
    }
    int InUse() {
        int n = 0;
        for (int32_t i = 0; i < engine->TableSize(); ++i) n += engine->Host(i).State() != hsFree;
        return n;
    }
    // Sends are synchronous on loopback; the short wait only guards against
    // a slow scheduler.
    bool NothingOn(const std::optional<std::vector<uint8_t>>& d) { return !d.has_value(); }

    std::unique_ptr<ZTSERVER> engine;
    RawPeer peer{5};
    int dropped = 0, connects = 0, disconnects = 0;
};

TEST_F(RouterTest, ConnectTakesARecordAndAManagerAndCompletesOnTheManagersPass) {
    Route(peer, peer.Connect(ctViewerSession));
    ZTHOSTLIST* host = Find(peer);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->State(), hsConnecting);
    EXPECT_EQ(engine->ManagerCount(), 1u);
    EXPECT_EQ(engine->Manager(0)->Count(), 1u);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(host->port, peer.DataPortRaw());
    EXPECT_EQ(host->ackPort, peer.AckPortRaw());

    const auto ack = peer.ReadAck(1000);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(AsAck(*ack).state.get(), FRAME_DELIVERED);
    EXPECT_EQ(AsAck(*ack).frameSeq.get(), kFirstSeq);

    PassAll();
    EXPECT_EQ(host->State(), hsConnected);
    EXPECT_EQ(host->connectionType, ctViewerSession);
    EXPECT_EQ(host->peerId[0], peer.Key());
}

TEST_F(RouterTest, SecondCopyOfAConnectWhileConnectingIsDroppedWithoutAnswer) {
    const ZTPACKET connect = peer.Connect();
    Route(peer, connect);
    ASSERT_TRUE(peer.ReadAck(1000).has_value());
    Route(peer, connect);
    EXPECT_TRUE(NothingOn(peer.ReadAck(50)));
    EXPECT_TRUE(NothingOn(peer.ReadData(0)));
    EXPECT_EQ(InUse(), 1);
    EXPECT_EQ(connects, 1);
}

TEST_F(RouterTest, ConnectCopyAfterCompletionReplacesTheRecord) {
    const ZTPACKET connect = peer.Connect();
    Route(peer, connect);
    PassAll();
    ZTHOSTLIST* old = Find(peer);
    ASSERT_EQ(old->State(), hsConnected);

    Route(peer, connect);
    EXPECT_EQ(old->State(), hsDropping);
    EXPECT_EQ(InUse(), 2);
    PassAll();  // releases the old record, completes the new one
    EXPECT_EQ(old->State(), hsFree);
    EXPECT_EQ(disconnects, 1);
    ZTHOSTLIST* fresh = Find(peer);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->State(), hsConnected);
}

TEST_F(RouterTest, DisconnectMarksTheRecordOnceAndItsManagerReleasesIt) {
    Route(peer, peer.Connect());
    PassAll();
    ZTHOSTLIST* host = Find(peer);
    ASSERT_TRUE(peer.ReadAck(1000).has_value());

    const ZTPACKET disconnect = peer.Control({ccDisconnect, 0, 0, 0, 0});
    Route(peer, disconnect);
    EXPECT_EQ(host->State(), hsDropping);
    EXPECT_TRUE(peer.ReadAck(1000).has_value());
    Route(peer, disconnect);  // a copy for a record being dropped: no answer
    EXPECT_TRUE(NothingOn(peer.ReadAck(50)));

    PassAll();
    EXPECT_EQ(host->State(), hsFree);
    EXPECT_EQ(host->Allocation(), haKept);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(engine->Manager(0)->Count(), 0u);
    EXPECT_EQ(engine->ManagerCount(), 1u);  // only the router's own thread retires managers
}

TEST_F(RouterTest, ARecordTakenAgainKeepsItsListsButStartsItsSequencesAfresh) {
    Route(peer, peer.Connect());
    PassAll();
    ZTHOSTLIST* host = Find(peer);
    ASSERT_NE(host, nullptr);
    // The first connection moves both directions' sequences on.
    const uint8_t one[] = {1};
    Route(peer, peer.Cut(kDataChannel, one, 1).front());
    uint8_t buffer[8];
    ASSERT_EQ(engine->HostReceive(*host, buffer, sizeof(buffer), 0), 1);
    ASSERT_EQ(engine->HostSend(*host, kDataChannel, 0, one, 1, 0), 1);
    PassAll();
    const ZTPACKET_INLIST* inList = host->dataInList.get();
    Route(peer, peer.Control({ccDisconnect, 0, 0, 0, 0}));
    PassAll();
    ASSERT_EQ(host->State(), hsFree);
    ASSERT_EQ(host->Allocation(), haKept);

    // The peer comes back with its sequences restarted and gets the same
    // record: its first data packet is delivered, not taken for an old one,
    // and the server's first packet carries the first sequence again.
    RawPeer again(peer.Key());
    ASSERT_TRUE(again.Open());
    Route(again, again.Connect());
    ASSERT_EQ(Find(again), host);
    EXPECT_EQ(host->Allocation(), haInUse);
    EXPECT_EQ(host->dataInList.get(), inList);
    PassAll();
    ASSERT_EQ(host->State(), hsConnected);
    const uint8_t two[] = {2, 2};
    Route(again, again.Cut(kDataChannel, two, 2).front());
    ASSERT_EQ(engine->HostReceive(*host, buffer, sizeof(buffer), 0), 2);
    EXPECT_EQ(buffer[0], 2);
    ASSERT_EQ(engine->HostSend(*host, kDataChannel, 0, two, 2, 0), 2);
    PassAll();
    const auto packets = again.ReadPackets(200);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].seq.get(), kFirstSeq);
    EXPECT_EQ(packets[0].dataLength.get(), 2);
}

TEST_F(RouterTest, EveryManagerFullRefusesTheConnectWithItsOwnPacket) {
    MakeEngine(1, 1);
    Route(peer, peer.Connect());
    RawPeer other(6);
    ASSERT_TRUE(other.Open());
    const ZTPACKET connect = other.Connect();
    Route(other, connect);

    const auto reply = other.ReadData(1000);
    ASSERT_TRUE(reply.has_value());
    ZTPACKET expected = connect;
    expected.channel = kControlChannel;
    expected.noAck = 1;
    expected.data[0] = ccRefused;
    ASSERT_EQ(reply->size(), kPacketSize);
    EXPECT_EQ(std::memcmp(reply->data(), &expected, kPacketSize), 0);
    EXPECT_EQ(Find(other), nullptr);
    EXPECT_EQ(engine->ManagerCount(), 1u);
}

TEST_F(RouterTest, DataForAConnectingRecordIsCountedAsDroppedAndNotAnswered) {
    Route(peer, peer.Connect());
    ASSERT_TRUE(peer.ReadAck(1000).has_value());
    int seen = 0;
    engine->callbacks.OnPacket = [&](ZTHOSTLIST&, const ZTPACKET&) { ++seen; };
    const uint8_t data[] = {1, 2, 3};
    Route(peer, peer.Cut(kDataChannel, data, sizeof(data)).front());
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(dropped, 1);
    EXPECT_TRUE(NothingOn(peer.ReadAck(50)));
    EXPECT_EQ(Find(peer)->dataCompleteList->Count(), 0u);
}

TEST_F(RouterTest, PacketsOfUnknownPeersAreRefusedOnceEachAndChangeNothing) {
    const uint8_t data[] = {9, 9};
    ZTPACKET otherChannel = peer.Cut(kDataChannel, data, sizeof(data)).front();
    otherChannel.channel = 2;
    struct Case {
        const char* what;
        ZTPACKET packet;
    };
    const Case cases[] = {
        {"data", peer.Cut(kDataChannel, data, sizeof(data)).front()},
        {"echo", peer.Control({ccEcho, 1, 2})},
        {"disconnect", peer.Control({ccDisconnect, 0, 0, 0, 0})},
        {"connect shorter than its payload", peer.Control({ccConnect, 4, 0})},
        {"channel 2", otherChannel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Route(peer, c.packet);
        const auto reply = peer.ReadData(1000);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(IsRefusal(AsPacket(*reply)));
        EXPECT_TRUE(NothingOn(peer.ReadData(0)));
    }
    EXPECT_EQ(InUse(), 0);
    EXPECT_EQ(engine->ManagerCount(), 0u);
    EXPECT_TRUE(NothingOn(peer.ReadAck(0)));
}

TEST_F(RouterTest, OtherChannelOfAKnownConnectionIsCountedAsDropped) {
    Route(peer, peer.Connect());
    PassAll();
    const uint8_t data[] = {1};
    ZTPACKET packet = peer.Cut(kDataChannel, data, sizeof(data)).front();
    packet.channel = 2;
    Route(peer, packet);
    EXPECT_EQ(dropped, 1);
    EXPECT_TRUE(NothingOn(peer.ReadData(50)));
}

TEST_F(RouterTest, ConnectStormBeyondTheTableIsRefusedWithoutHarm) {
    MakeEngine(100, 4);
    int refused = 0;
    for (uint16_t key = 1; key <= 450; ++key) {
        // Eight peers to an address (127.0.x.y), as many as one may connect
        // without having spoken.
        const uint32_t address = htonl(0x7F000000u + 0x100u * (1u + (key - 1u) / 8u) + 1u);
        RawPeer one(key, address);
        ASSERT_TRUE(one.Open());
        Route(one, one.Connect());
        if (const auto reply = one.ReadData(key > 400 ? 1000 : 0))
            refused += IsRefusal(AsPacket(*reply)) ? 1 : 0;
    }
    EXPECT_EQ(refused, 50);
    EXPECT_EQ(InUse(), 400);
    EXPECT_EQ(engine->ManagerCount(), 100u);
    PassAll();
    for (int32_t i = 0; i < engine->TableSize(); ++i)
        ASSERT_EQ(engine->Host(i).State(), hsConnected) << i;
    EXPECT_EQ(engine->ConnectsRefused(), 50u);
}

// Two connections of one address with one key (two brokers of one machine,
// both using slot 0) are two records, and a packet that only claims their
// address and key, from a port that is not theirs, touches neither.
TEST_F(RouterTest, ConnectionsOfOneAddressAndKeyAreToldApartByTheirPorts) {
    MakeEngine(2, 4);
    RawPeer a(0), b(0), forger(0);
    for (RawPeer* p : {&a, &b, &forger}) ASSERT_TRUE(p->Open());
    Route(a, a.Connect());
    Route(b, b.Connect());
    PassAll();
    ZTHOSTLIST* ra = Find(a);
    ZTHOSTLIST* rb = Find(b);
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    ASSERT_NE(ra, rb);
    ASSERT_EQ(ra->State(), hsConnected);
    ASSERT_EQ(rb->State(), hsConnected);
    while (a.ReadAck(0) || b.ReadAck(0)) {
    }

    // Each one's data reaches its own record.
    const uint8_t fromA[] = {0xA}, fromB[] = {0xB, 0xB};
    Route(a, a.Cut(kDataChannel, fromA, sizeof(fromA)).front());
    Route(b, b.Cut(kDataChannel, fromB, sizeof(fromB)).front());
    uint8_t buffer[8] = {};
    ASSERT_EQ(engine->HostReceive(*ra, buffer, sizeof(buffer), 0), 1);
    EXPECT_EQ(buffer[0], 0xA);
    ASSERT_EQ(engine->HostReceive(*rb, buffer, sizeof(buffer), 0), 2);
    EXPECT_EQ(buffer[0], 0xB);

    // Packets claiming a's address and key from another port are refused
    // (the refusal goes to that port), as is one from a's port that names
    // another acknowledgement port.
    ZTPACKET otherAckPort = a.Cut(kDataChannel, fromA, sizeof(fromA)).front();
    otherAckPort.ackPort.setRaw(forger.AckPortRaw());
    struct Case {
        const char* what;
        PACKETRECEIVED entry;
        const RawPeer* answered;
    };
    const Case cases[] = {
        {"disconnect from another port", forger.Entry(forger.Control({ccDisconnect, 0, 0, 0, 0})),
         &forger},
        {"data from another port", forger.Entry(forger.Cut(kDataChannel, fromA, 1).front()),
         &forger},
        {"echo from another port", forger.Entry(forger.Control({ccEcho, 1})), &forger},
        {"data naming another ackPort", a.Entry(otherAckPort), &a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine->Router()->Route(c.entry);
        const auto reply = c.answered->ReadData(1000);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(IsRefusal(AsPacket(*reply)));
        PassAll();
        EXPECT_EQ(ra->State(), hsConnected);
        EXPECT_EQ(rb->State(), hsConnected);
        EXPECT_EQ(ra->dataCompleteList->Count(), 0u);
    }
    EXPECT_EQ(InUse(), 2);

    // A connect from another port is another connection: a record of its
    // own, and a's stays.
    Route(forger, forger.Connect());
    PassAll();
    ZTHOSTLIST* rf = Find(forger);
    ASSERT_NE(rf, nullptr);
    EXPECT_NE(rf, ra);
    EXPECT_EQ(ra->State(), hsConnected);
    EXPECT_EQ(rb->State(), hsConnected);
    EXPECT_EQ(InUse(), 3);
    EXPECT_EQ(disconnects, 0);
}

// Acknowledgements belong to the connection whose acknowledgement port
// (the socket its packets name) they come from.
TEST_F(RouterTest, AcknowledgementsAreMatchedByTheirSourceAddressPortAndKey) {
    RawPeer a(0), b(0);
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    Route(a, a.Connect());
    Route(b, b.Connect());
    ZTHOSTLIST* ra = Find(a);
    ZTHOSTLIST* rb = Find(b);
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    const uint32_t lo = LoopbackAddressRaw();
    EXPECT_EQ(engine->FindHostByAck(lo, a.AckPortRaw(), 0), ra);
    EXPECT_EQ(engine->FindHostByAck(lo, b.AckPortRaw(), 0), rb);
    EXPECT_EQ(engine->FindHostByAck(lo, a.DataPortRaw(), 0), nullptr);
    EXPECT_EQ(engine->FindHostByAck(lo, a.AckPortRaw(), 1), nullptr);
    EXPECT_EQ(engine->FindHostByAck(htonl(0x7F000002), a.AckPortRaw(), 0), nullptr);
}

// A flood of connects from one address takes a few records, not the table:
// eight that have not spoken, then refusals; other addresses are served, and
// a record that has spoken makes room.
TEST_F(RouterTest, AnAddressHoldsAtMostEightRecordsThatHaveNotSpoken) {
    MakeEngine(4, 4);
    const uint32_t flooding = htonl(0x7F000003), other = htonl(0x7F000004);
    std::vector<std::unique_ptr<RawPeer>> quiet;
    for (uint16_t key = 0; key < 8; ++key) {
        quiet.push_back(std::make_unique<RawPeer>(key, flooding));
        ASSERT_TRUE(quiet.back()->Open());
        Route(*quiet.back(), quiet.back()->Connect());
    }
    EXPECT_EQ(InUse(), 8);
    RawPeer ninth(8, flooding);
    ASSERT_TRUE(ninth.Open());
    const ZTPACKET connect = ninth.Connect();
    Route(ninth, connect);
    const auto reply = ninth.ReadData(1000);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(IsRefusal(AsPacket(*reply)));
    EXPECT_EQ(Find(ninth), nullptr);
    EXPECT_EQ(engine->ConnectsRefused(), 1u);

    RawPeer elsewhere(0, other);
    ASSERT_TRUE(elsewhere.Open());
    Route(elsewhere, elsewhere.Connect());
    EXPECT_NE(Find(elsewhere), nullptr);

    // One of the eight logs on (a data packet): the ninth may connect now.
    PassAll();
    const uint8_t logon[] = {1, 2, 3};
    Route(*quiet[0], quiet[0]->Cut(kDataChannel, logon, sizeof(logon)).front());
    Route(ninth, connect);
    EXPECT_NE(Find(ninth), nullptr);
    EXPECT_EQ(InUse(), 10);
}

}  // namespace
}  // namespace velmora

// What the broker window shows of the engine, without a window: the rows of
// the connection list and of the slot list, and the statistics thread.
#include "broker/brokerstatistics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "broker/tinstanceinfotr.h"
#include "support/brokerfixture.h"

namespace velmora::test {
namespace {

ConnectionFigures Connection(int32_t slot, uint32_t setupTick) {
    ConnectionFigures f;
    f.slot = slot;
    f.setupTick = setupTick;
    f.key = slot;
    f.address = "10.0.0.5";
    f.port = 8888;
    f.receiveRate = 5000;
    f.sendRate = 2048;
    f.bytesReceived = 5000000000ull;
    f.bytesSent = 77;
    f.packetsWaiting = 3;
    f.framesWaiting = 4;
    f.dataAcks = 5;
    f.controlAcks = 6;
    f.dataCounter = 321;
    f.roundTrip = 90;
    return f;
}

TEST(InstanceTable, ANewConnectionsRowReadsSlashThenColonFromTheNextUpdate) {
    InstanceTable table;
    std::vector<InstanceRow> rows = table.Update({Connection(7, 1000)});
    ASSERT_EQ(rows.size(), 1u);
    const std::array<std::string, kInstanceColumns> first = {
        "7(10.0.0.5/8888)", "5000", "2048", "5000000000", "77", "3", "4", "5", "6", "0", "0"};
    EXPECT_EQ(rows[0].cells, first);

    rows = table.Update({Connection(7, 1000), Connection(2, 1500)});
    ASSERT_EQ(rows.size(), 2u);
    const std::array<std::string, kInstanceColumns> later = {
        "7(10.0.0.5:8888)", "4Kb", "2Kb", "5000000000", "77", "3", "4", "5", "6", "321", "90"};
    EXPECT_EQ(rows[0].cells, later);
    EXPECT_EQ(rows[1].cells[0], "2(10.0.0.5/8888)");

    // Slot 7 set up again (a new set-up tick) is a new connection; slot 2's
    // connection ended.
    rows = table.Update({Connection(7, 9000)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[0], "7(10.0.0.5/8888)");
    EXPECT_NE(rows[0].connection, InstanceTable().Update({Connection(7, 1000)})[0].connection);
}

// "???-" and a number; spelt so that no trigraph warning is raised.
std::string Unnamed(int32_t value) {
    return "?\?\?-" + std::to_string(value);
}

TEST(DetailRows, StatesAndErrorsWithoutANameShowTheirNumber) {
    ZTINSTANCE_SLOT slot{};
    ResetSlot(slot);
    struct Case {
        int32_t state, error;
        std::string status;
        std::string errorText;
        int image;
    };
    const Case cases[] = {
        {nsConnected, nleOk, "nsConnected", "nleOk", kImageConnected},
        {nsNotUse, nleInvalidConnect, "nsNotUse", "nleInvalidConnect", kImageNotUsed},
        {nsError, nleSetUpFailed, "nsError", Unnamed(-18), kImageNone},
        {nsCreating, nleOk, Unnamed(7), "nleOk", kImageUnknown},
        {nsBrokerExit, nleUnknownError, Unnamed(8), "nleUnknownError", kImageUnknown},
        {-5, 12345, Unnamed(-5), Unnamed(12345), kImageUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SetSlotState(slot, c.state);
        slot.errorCode = c.error;
        const DetailRow row = DetailOf(41, slot);
        EXPECT_EQ(row.cells[0], "42");
        EXPECT_EQ(row.cells[1], c.status);
        EXPECT_EQ(row.cells[2], c.errorText);
        EXPECT_EQ(row.image, c.image);
    }

    std::memset(slot.applicationGuid, 0xAB, sizeof(slot.applicationGuid));
    std::memcpy(slot.serverAddressText, "192.168.1.20", 13);
    slot.serverPortHost = 8888;
    slot.connectionType = 4;
    slot.lastReceiveTick = 4000000000u;
    slot.lastSendTick = 17;
    slot.lastApplicationSendTick = 18;
    const DetailRow row = DetailOf(0, slot);
    EXPECT_EQ(row.cells[3], "{ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB}");
    EXPECT_EQ(row.cells[4], "192.168.1.20:8888");
    EXPECT_EQ(row.cells[5], "4");
    EXPECT_EQ(row.cells[6], "4000000000");
    EXPECT_EQ(row.cells[7], "17");
    EXPECT_EQ(row.cells[8], "18");

    // An address text that another process left without its NUL, or with
    // bytes that are not text, is shown up to its field's end.
    std::memset(slot.serverAddressText, 'A', sizeof(slot.serverAddressText));
    slot.serverAddressText[3] = '\x01';
    EXPECT_EQ(DetailOf(0, slot).cells[4], "AAA?" + std::string(16, 'A') + ":8888");
}

using Statistics = BrokerFixture;

// The statistics thread on a real engine: connected slots become rows, and
// LV_DETAIL's rows come only while the window wants them.
TEST_F(Statistics, TheThreadPublishesRowsOfConnectedSlotsAndCountsEverySlot) {
    StartBroker();
    FakeServer& server = AddServer(3);
    Request(3, server.Port(), 5000);
    ASSERT_TRUE(StateBecomes(3, nsConnected));
    SetSlotState(Slot(10), nsCreating);

    BrokerLamps lamps;
    std::mutex mutex;
    std::vector<std::shared_ptr<const BrokerSnapshot>> snapshots;
    TInstanceInfoTr thread(
        *engine_, lamps,
        [&](std::shared_ptr<const BrokerSnapshot> s) {
            std::lock_guard<std::mutex> lock(mutex);
            snapshots.push_back(std::move(s));
        },
        20);
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return snapshots.size();
    };
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return count() >= 2; }));
    thread.SetDetailWanted(true);
    const size_t before = count();
    ASSERT_TRUE(WaitUntil([&] { return count() >= before + 2; }));
    thread.Stop();
    const size_t stopped = count();

    std::lock_guard<std::mutex> lock(mutex);
    const BrokerSnapshot& first = *snapshots[0];
    EXPECT_FALSE(first.hasDetail);
    ASSERT_EQ(first.instances.size(), 1u);
    EXPECT_EQ(first.instances[0].cells[0], "3(127.0.0.1/" + std::to_string(server.Port()) + ")");
    EXPECT_EQ(snapshots[1]->instances[0].cells[0],
              "3(127.0.0.1:" + std::to_string(server.Port()) + ")");
    const BrokerSnapshot& last = *snapshots.back();
    ASSERT_TRUE(last.hasDetail);
    ASSERT_EQ(last.detail.rows.size(), static_cast<size_t>(kInstanceSlots));
    EXPECT_EQ(last.detail.connected, 1);
    EXPECT_EQ(last.detail.others, 1);
    EXPECT_EQ(last.detail.notUsed, kInstanceSlots - 2);
    EXPECT_EQ(last.detail.rows[10].cells[1], Unnamed(7));
    EXPECT_EQ(last.figures.busy, "000");
    EXPECT_EQ(snapshots.size(), stopped) << "nothing is published after Stop";
}

}  // namespace
}  // namespace velmora::test

// ZTINSTANCE_MANAGER: the routines that move data between a connection and
// its application's queues, called on the connection's thread.
#include <cstdio>
#include <cstring>

#include "broker/ztinstance_manager.h"
#include "clientif/ztif_codes.h"
#include "platform/tick.h"

namespace velmora {
namespace {

// Pause between attempts to put into a full receive queue.
constexpr uint32_t kRoomPollMs = 2;

}  // namespace

int32_t ZTINSTANCE_MANAGER::CloseWithError(ZTCLIENTINSTANCE& connection, int32_t error,
                                           const char* line) {
    connection.Slot().errorCode = error;
    engine_.Log(line, true);
    return kClose;
}

// Retries Put until it succeeds, the queue reports damage, the slot leaves nsConnected, a stop is
// requested, or the application takes nothing for deliveryStallMs. A slow but steady reader never
// stalls, because every drop in the count restarts the timer.
int32_t ZTINSTANCE_MANAGER::PutRecord(ZTCLIENTINSTANCE& connection, const ZTRECV_RECORD& record) {
    ReceiveQueue& queue = connection.Receives();
    // The count before the first attempt is the baseline for the first drop test.
    int32_t seen = queue.Count();
    uint32_t stallStart = Tick();
    for (;;) {
        const int32_t put = queue.Put(record);
        if (put == kQueueDone) {
            // A reader waits only on an empty queue: the first record rings
            // at once (the connection thread rings again after its turn).
            if (queue.Count() == 1) RingReceiveDoorbell(connection.Slot());
            return kPut;
        }
        if (put == kQueueDamaged) return kPutDamaged;
        SleepMs(kRoomPollMs);
        // Checked after each sleep, so a slot that is closing does not keep this thread waiting
        // out the whole stall time.
        if (SlotState(connection.Slot()) != nsConnected || connection.StopRequested()) {
            return kPutSlotLeft;
        }
        const int32_t now = queue.Count();
        // A negative count means the queue cannot be read, so it is treated as damaged.
        if (now < 0) return kPutDamaged;
        if (now < seen) stallStart = Tick();  // the application took something
        seen = now;
        if (TickSince(stallStart) >= settings_.deliveryStallMs) return kPutStalled;
    }
}

// Returns kDone without delivering when the manager or engine is stopping or the slot is not
// connected, so the packet is dropped.
int32_t ZTINSTANCE_MANAGER::Deliver(ZTCLIENTINSTANCE& connection, const ZTPACKET& packet) {
    ZTINSTANCE_SLOT& slot = connection.Slot();
    if (!managerRunning_.load() || !engine_.IsEngineRunning() || SlotState(slot) != nsConnected)
        return kDone;
    delivered_.fetch_add(1);
    const int32_t key = slot.connectionKey.get();
    char line[160];
    // The server's packet is not trusted: a record carries at most 997
    // bytes and never more than the message it belongs to.
    const uint32_t length = packet.dataLength.get();
    const int32_t total = packet.messageLength.get();
    // total is tested for < 0 before the widened comparison. For example, a length of 500 with a
    // total of 300 is rejected, as is any length above kPacketDataSize.
    if (length > kPacketDataSize || total < 0 || static_cast<int64_t>(length) > total) {
        std::snprintf(line, sizeof(line),
                      "MANAGER:연결자 %d (이)의 수신데이터의 크기가 맞지 않아 연결을 종료합니다.",
                      key);
        return CloseWithError(connection, nleInvalidPacket, line);
    }
    // A full queue is counted as busy before the put that will then wait for room.
    if (connection.Receives().Count() >= kQueueCapacity) connection.CountReceiveBusy();
    ZTRECV_RECORD record;
    // Zeroing the record keeps stale stack bytes out of the unused part of data and out of the
    // padding written into the shared queue.
    std::memset(&record, 0, sizeof(record));
    record.totalLength = total;
    record.dataLength = static_cast<int32_t>(length);
    record.noAck = packet.noAck;
    std::memcpy(record.data, packet.data, length);
    switch (PutRecord(connection, record)) {
        case kPutSlotLeft:
            std::snprintf(line, sizeof(line), "MANAGER:연결자 %d (이)가 연결이 끊어졌습니다.", key);
            return CloseWithError(connection, nleNotConnected, line);
        case kPutStalled:
            std::snprintf(line, sizeof(line),
                          "MANAGER:연결자 %d 수신용 버퍼가 넘쳐 연결을 종료합니다.", key);
            return CloseWithError(connection, nleShareMemOverFlow, line);
        case kPutDamaged:
            std::snprintf(line, sizeof(line),
                          "MANAGER:연결자 %d 수신용 버퍼가 손상되어 연결을 종료합니다.", key);
            return CloseWithError(connection, nleInvalidPacket, line);
        default:
            return kDone;
    }
}

// nsDisConnected yields kNothing and leaves the close to its own thread, while any state other
// than connected, connecting or disconnecting closes the connection.
int32_t ZTINSTANCE_MANAGER::Take(ZTCLIENTINSTANCE& connection) {
    ZTINSTANCE_SLOT& slot = connection.Slot();
    const int32_t state = SlotState(slot);
    if (state == nsDisConnected) return kNothing;
    if (!managerRunning_.load() || !engine_.IsEngineRunning() ||
        (state != nsConnected && state != nsConnecting && state != nsDisConnecting))
        return kClose;
    const uint32_t now = Tick();
    uint32_t frames = 0;
    const MessageTaker::Limits limits{settings_.maxInFlight, settings_.takeStallMs};
    const int32_t taken =
        connection.Taker().Take(connection.Sends(), connection.Sender(), now, limits, &frames);
    // The slot's send tick and counters change only when frames were taken; that tick is what the
    // application silence check reads.
    if (frames > 0) {
        slot.lastApplicationSendTick = now;
        slot.dataCounter = connection.Sender().Counter(kDataChannel);
        slot.controlCounter = connection.Sender().Counter(kControlChannel);
    }
    // A negative result means a malformed record in the send queue.
    if (taken >= 0) return taken;
    char line[160];
    std::snprintf(line, sizeof(line),
                  "MANAGER:연결자 %d (이)의 전송데이터의 크기가 맞지 않아 연결을 종료합니다.",
                  slot.connectionKey.get());
    return CloseWithError(connection, nleInvalidPacket, line);
}

}  // namespace velmora

/*
 * Pops received packets off the engine's receive queue on one thread and hands each to the in-list
 * of its connection's channel, sending an acknowledgement when the in-list returns an answer, then
 * wakes that connection's thread. Packets whose key is outside the slot range, whose channel is
 * above the control channel, or whose slot has no connected connection are counted as unknown. The
 * thread also totals the bytes routed and reports them as the router's receive rate about once a
 * second. Stop requests the stop, interrupts the receive queue and then waits for the thread to
 * end.
 */
#include "broker/ztclientpacketrouter.h"

#include "broker/ztclient.h"
#include "clientif/ztif_codes.h"
#include "platform/tick.h"

namespace velmora {

ZTCLIENTPACKETROUTER::ZTCLIENTPACKETROUTER(ZTCLIENT& engine) : engine_(engine) {
    threadProc = &ZTCLIENTPACKETROUTER::Proc;
}

ZTCLIENTPACKETROUTER::~ZTCLIENTPACKETROUTER() {
    Stop();
}

void ZTCLIENTPACKETROUTER::Stop() {
    RequestStop();
    // The stop is requested before the queue is interrupted, so a WaitForEntry that returns early
    // is followed by a loop check that already sees it.
    engine_.ReceiveQueue().Interrupt();
    (void)StopAndWait(1);
}

uint32_t ZTCLIENTPACKETROUTER::Proc(void* self) {
    static_cast<ZTCLIENTPACKETROUTER*>(self)->Loop();
    return 0;
}

void ZTCLIENTPACKETROUTER::Loop() {
    BeginLoop();
    ZTFLATQUEUE& queue = engine_.ReceiveQueue();
    const uint32_t waitMs = engine_.Settings().socketWaitMs;
    while (!StopRequested()) {
        if (queue.Pop(entry_) <= 0) {
            // An empty pass still counts zero bytes, so the one-second report keeps firing and the
            // rate falls to 0 when traffic stops.
            CountSecond(Tick(), 0);
            // Blocks until the receive thread pushes (it wakes this wait).
            (void)queue.WaitForEntry(waitMs);
            continue;
        }
        (void)Route(entry_, Tick());
    }
    EndLoop();
}

void ZTCLIENTPACKETROUTER::CountSecond(uint32_t now, uint32_t bytes) {
    secondBytes_ += bytes;
    // Reports once at least 1000 ms have passed; with a start of 5000 and now at 6000 the
    // difference of 1000 passes the test.
    if (TickDiff(now, secondStart_) > 999) {
        engine_.SetRouterReceiveRate(secondBytes_);
        secondBytes_ = 0;
        secondStart_ = now;
    }
}

bool ZTCLIENTPACKETROUTER::Route(const PACKETRECEIVED& entry, uint32_t now) {
    const ZTPACKET& packet = entry.packet;
    const uint32_t key = packet.connectionKey.get();
    const uint8_t channel = packet.channel;
    bool routed = false;
    // The key is unsigned, so one comparison rejects every out-of-range slot, and the channel
    // bound keeps the inList and completeList index in range.
    if (key < static_cast<uint32_t>(kInstanceSlots) && channel <= kControlChannel) {
        const auto index = static_cast<int32_t>(key);
        engine_.WithSlot(index, [&](ZTCLIENT::SlotLists& lists, ZTCLIENTINSTANCE* connection) {
            // Looked at under the useLock: a release that has begun is seen.
            if (connection == nullptr || SlotState(engine_.Slot(index)) != nsConnected) return;
            ZTPACKET_INLIST& in = lists.inList[channel];
            if (auto answer = in.AddPacket(packet, lists.completeList[channel]))
                engine_.SendAck(index, *answer, in.FrameCount());
            engine_.Slot(index).lastReceiveTick = now;
            connection->Wake();
            routed = true;
        });
    }
    if (!routed) {
        engine_.CountUnknownPacket();
        return false;
    }
    // Every routed packet counts as kPacketDataSize bytes, whatever its dataLength.
    CountSecond(now, static_cast<uint32_t>(kPacketDataSize));
    return true;
}

}  // namespace velmora

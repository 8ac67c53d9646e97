// ZTCLIENT: setting connections up in slots, closing and freeing them, and
// sending on their behalf.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "broker/ztclient.h"
#include "clientif/ztif_codes.h"
#include "platform/tick.h"
#include "transport/controlmessages.h"

namespace velmora {
namespace {

// The source address the kernel picks toward the server: the address the
// server sees, so its acknowledgements find their way back. 0 when there is
// no route (the connect request then goes unanswered and times out).
uint32_t OwnAddressToward(uint32_t serverRaw, uint16_t portRaw) {
    // Connecting a datagram socket sends nothing, but it makes the kernel choose a route and a
    // source address, which getsockname then reports. Any failure along the way yields 0, and the
    // socket closes when `scratch` goes out of scope.
    SocketHandle scratch(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!scratch.Valid()) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = serverRaw;
    to.sin_port = portRaw;
    if (connect(scratch.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) return 0;
    sockaddr_in self{};
    socklen_t length = sizeof(self);
    if (getsockname(scratch.Get(), reinterpret_cast<sockaddr*>(&self), &length) != 0) return 0;
    return self.sin_addr.s_addr;
}

// SendControl's acknowledgement wait ends with -1 as soon as the slot's state is none of these
// four, for instance nsNotUse or nsError.
bool InConnectedStates(int32_t state) {
    return state == nsConnected || state == nsConnecting || state == nsDisConnecting ||
           state == nsDisConnected;
}

}  // namespace

// The state becomes nsConnecting before the other fields are written. The name is zeroed and then
// copied with at most sizeof(name) - 1 bytes, so it always ends in a zero byte: with a 16-byte
// field, a 20-character broker name keeps its first 15 characters.
void ZTCLIENT::FillSlotForConnect(ZTINSTANCE_SLOT& slot, int32_t index, uint32_t connectionType) {
    SetSlotState(slot, nsConnecting);
    StoreShared(slot.silenceCounter, 0);
    slot.connectionKey = index;
    std::memset(slot.name, 0, sizeof(slot.name));
    std::memcpy(slot.name, name_.data(), std::min(name_.size(), sizeof(slot.name) - 1));
    slot.dataCounter = kFirstSeq;
    slot.controlCounter = kFirstSeq;
    slot.errorCode = nleOk;
    slot.connectionType = connectionType;
    // One tick seeds all four times, so the set-up, silence and send timers start from the same
    // instant.
    const uint32_t now = Tick();
    slot.setupTick = now;
    slot.lastReceiveTick = now;
    slot.lastSendTick = now;
    slot.lastApplicationSendTick = now;
}

// Counterpart of FillSlotForConnect. It leaves the slot state alone, because each caller sets the
// state itself.
void ZTCLIENT::ClearSlotFields(ZTINSTANCE_SLOT& slot) {
    slot.connectionKey = -1;
    std::memset(slot.name, 0, sizeof(slot.name));
    slot.dataCounter = kFirstSeq;
    slot.controlCounter = kFirstSeq;
    slot.connectionType = 0;
    slot.setupTick = 0;
    slot.lastReceiveTick = 0;
    slot.lastSendTick = 0;
    slot.lastApplicationSendTick = 0;
    StoreShared(slot.silenceCounter, 0);
}

// The object, its shared queues and its locks are built outside the useLock. Only the finished
// object is published under the lock, so the router and the listener never see a half-made one. On
// any failure the unique_ptr frees whatever was made.
bool ZTCLIENT::MakeConnection(int32_t index) {
    std::unique_ptr<ZTCLIENTINSTANCE> connection;
    try {
        connection = std::make_unique<ZTCLIENTINSTANCE>(*this, index);
    } catch (...) {
        Log("ZTCLIENTINSTANCE...생성실패...", true);
        return false;
    }
    static const char* const kFailure[] = {nullptr, "c_RcvQue...생성실패...",
                                           "c_SendQue...생성실패...", "c_RcvMutex...생성실패...",
                                           "c_SendMutex...생성실패..."};
    // The failure message is looked up in kFailure by the returned CreateResult.
    const ZTCLIENTINSTANCE::CreateResult made = connection->CreateQueues(name_.c_str());
    if (made != ZTCLIENTINSTANCE::kCreated) {
        Log(kFailure[made], true);
        return false;
    }
    std::lock_guard<std::mutex> guard(slots_[index].useLock);
    slots_[index].connection = std::move(connection);
    return true;
}

// Order: fill the slot, reuse a kept object or make one, find the own address, Prepare, start a
// new thread, then queue ccConnect. The answer to ccConnect arrives later through the router, not
// in this call.
bool ZTCLIENT::ConnectSlot(int32_t index, uint32_t connectionType, uint32_t initialRttMs) {
    if (index < 0 || index >= kInstanceSlots || !HasInstanceList()) return false;
    ZTINSTANCE_SLOT& slot = Slot(index);
    if (!engineRunning_.load()) {
        slot.errorCode = nleBrokerNotStart;
        SetSlotState(slot, nsError);
        Log("ZTBROKER:서비스를 시작하지 않은 상태에서 연결을 시도했습니다.", true);
        return false;
    }
    FillSlotForConnect(slot, index, connectionType);
    // This 90 ms is only a starting figure; the sender's RoundTrip event overwrites roundTripMs
    // with its average.
    slot.roundTripMs = 90;
    // A slot kept by DisconnectSlot still has its object and its running, idle thread, so only its
    // queues are reset. `kept` is false when the slot has no object.
    const bool kept = WithConnection(index, [](ZTCLIENTINSTANCE& c) { c.InitialiseQueues(); });
    if (!kept && !MakeConnection(index)) {
        ReleaseSlot(index, false);
        return false;
    }
    // The own address is found before Prepare so that the sender stamps it into each packet's
    // origin and SendAck can read it from ownAddress_. A 0 is stored as well; the connect request
    // then goes unanswered.
    const uint32_t own = OwnAddressToward(slot.serverAddress.raw(), slot.serverPort.raw());
    if (own == 0) Logf(false, "%d: 서버로 가는 경로가 없습니다.", index);
    ownAddress_[index].store(own);
    bool threadMade = true;
    (void)WithConnection(index, [&](ZTCLIENTINSTANCE& c) {
        c.Prepare(own, initialRttMs);
        // A new connection's thread waits at its gate until the set-up
        // thread lets it run; a kept one is already running, idle.
        if (!kept) threadMade = c.Run(false);
    });
    // When Run fails, the object has no thread, and ReleaseSlot(index, false) destroys it.
    if (!threadMade) {
        Log("ZTCLIENTINSTANCE...생성실패...", true);
        ReleaseSlot(index, false);
        return false;
    }
    // The peer id is the first kPeerIdSize bytes of the application's GUID.
    uint8_t peerId[kPeerIdSize];
    std::memcpy(peerId, slot.applicationGuid, sizeof(peerId));
    const CONTROL_CONNECT hello = MakeConnect(static_cast<int32_t>(connectionType), peerId);
    (void)SendControl(index, kControlChannel, 0, sizeof(hello), &hello, 0);
    return true;
}

// Only a slot that is in use and not already kept is closed. A kept slot asked with keep false is
// freed instead. The result is 1 on every path.
int32_t ZTCLIENT::DisconnectSlot(int32_t index, uint32_t waitMs, bool keep) {
    if (index < 0 || index >= kInstanceSlots || !HasInstanceList()) return 1;
    ZTINSTANCE_SLOT& slot = Slot(index);
    const int32_t cache = LoadShared(slot.cacheState);
    if (SlotState(slot) != nsNotUse && cache != kCacheKept) {
        SetSlotState(slot, nsDisConnecting);
        const CONTROL_DISCONNECT bye = MakeDisconnect(0);
        (void)SendControl(index, kControlChannel, waitMs, sizeof(bye), &bye, 0);
        // The key is read before ReleaseSlot sets connectionKey to -1, so the log line below names
        // the right connection.
        const int32_t key = slot.connectionKey.get();
        AddConnection(-1);
        slot.errorCode = nleInvalidConnect;
        // A connection whose thread ended after a fault is not worth keeping.
        bool alive = false;
        (void)WithConnection(index, [&](ZTCLIENTINSTANCE& c) { alive = !c.HasExited(); });
        // If keep was asked for but the thread has already ended, the connection is freed anyway.
        keep = keep && alive;
        if (keep) {
            StoreShared(slot.cacheState, kCacheKept);
            // The thread notices the kept state at its next turn and idles.
            ZTCLIENTINSTANCE* connection = nullptr;
            (void)WithConnection(index, [&](ZTCLIENTINSTANCE& c) {
                connection = &c;
                c.Wake();
            });
            // The wait polls every 5 ms until the thread's Loop sees kCacheKept and marks itself
            // idle, or the thread has exited; the loop itself sets no time limit.
            while (connection != nullptr && !connection->IsIdle() && !connection->HasExited())
                SleepMs(5);
            // The parked thread runs at the lowest priority while it waits in the cache.
            if (connection != nullptr) connection->SetNice(19);
        } else {
            StoreShared(slot.cacheState, kCacheNone);
        }
        // The slot is released before it is marked nsNotUse, so it appears free only after its
        // lists and fields are cleared; AnnounceSlot then rings the application.
        ReleaseSlot(index, keep);
        SetSlotState(slot, nsNotUse);
        AnnounceSlot(index);
        Logf(false, "%d 의 연결을 종료했습니다.", key);
    } else if (!keep && cache == kCacheKept) {
        ReleaseSlot(index, false);
        StoreShared(slot.cacheState, kCacheNone);
    }
    return 1;
}

// With keep, the lists are emptied and the connection is Clear()ed, but the object and its thread
// stay. Without keep, the thread is stopped and the object is destroyed.
void ZTCLIENT::ReleaseSlot(int32_t index, bool keep) {
    if (index < 0 || index >= kInstanceSlots || !HasInstanceList()) return;
    SlotHolder& holder = slots_[index];
    std::unique_ptr<ZTCLIENTINSTANCE> released;
    if (!keep) {
        // Stopped before the useLock is taken: the thread itself may need
        // that lock (a flow-control message) to finish its turn.
        ZTCLIENTINSTANCE* connection = nullptr;
        {
            std::lock_guard<std::mutex> guard(holder.useLock);
            connection = holder.connection.get();
        }
        // Stop asks the thread to end, rings it and waits for it through StopAndWait(5).
        if (connection != nullptr) connection->Stop();
    }
    {
        std::lock_guard<std::mutex> guard(holder.useLock);
        // The lists live as long as the engine and are only emptied here, under the useLock, so
        // the router and the listener are never part-way through them.
        SlotLists& lists = lists_[index];
        for (int c = 0; c < 2; ++c) {
            lists.inList[c].Reset();
            lists.completeList[c].Clear();
            lists.acks[c].Clear();
        }
        if (holder.connection) {
            if (keep) {
                holder.connection->Clear();
            } else {
                released = std::move(holder.connection);
            }
        }
    }
    // The object is destroyed outside the useLock.
    released.reset();  // unmaps the queues and removes them
    ownAddress_[index].store(0);
    ClearSlotFields(Slot(index));
}

int32_t ZTCLIENT::SendControl(int32_t index, uint8_t channel, uint32_t waitMs, uint32_t length,
                              const void* data, uint8_t noAck) {
    if (index < 0 || index >= kInstanceSlots) return -1;
    int32_t queued = -1;
    uint16_t lastFrameSeq = 0;
    (void)WithConnection(index, [&](ZTCLIENTINSTANCE& c) {
        queued = c.Sender().Queue(channel, noAck, data, length, Tick(), &lastFrameSeq);
        // The sender's counters are copied into the slot, where the application can read the
        // sequence numbers.
        Slot(index).dataCounter = c.Sender().Counter(kDataChannel);
        Slot(index).controlCounter = c.Sender().Counter(kControlChannel);
        c.Wake();
    });
    // `queued` stays -1 when the slot has no connection, and any result other than `length` means
    // the sender refused the message.
    if (queued != static_cast<int32_t>(length)) return -1;  // refused or invalid
    const auto done = static_cast<int32_t>(length);
    if (waitMs == 0 || noAck != 0) return done;
    const uint32_t begin = Tick();
    for (;;) {
        // The acknowledgement is checked before the deadline, so a frame acknowledged at the last
        // poll still counts. With waitMs 100 and controlPollMs 10, that is about ten polls.
        if (IsFramePending(index, channel, lastFrameSeq) == 1) return done;
        if (TickSince(begin) > waitMs) return -1;
        if (!InConnectedStates(SlotState(Slot(index)))) return -1;
        SleepMs(settings_.controlPollMs);
    }
}

int32_t ZTCLIENT::IsFramePending(int32_t index, uint8_t channel, uint16_t frameSeq) {
    // A stopped engine or a missing connection answers 0 ("pending"), so a waiting SendControl
    // then ends only by time-out or by a state change.
    if (!engineRunning_.load()) return 0;
    int32_t gone = 0;
    (void)WithConnection(index, [&](ZTCLIENTINSTANCE& c) {
        gone = c.Sender().IsFramePending(channel, frameSeq) ? 0 : 1;
    });
    return gone;
}

int32_t ZTCLIENT::SendPacket(int32_t index, const void* packet, size_t length) {
    ZTINSTANCE_SLOT& slot = Slot(index);
    const int32_t sent = udp_.SendTo(dataSocket_.Get(), slot.serverAddress.raw(),
                                     slot.serverPort.raw(), kPacketSendWaitMs, packet, length);
    // lastSendTick is updated even when SendTo fails.
    slot.lastSendTick = Tick();
    return sent;
}

void ZTCLIENT::SendAck(int32_t index, PACKETRETURN record, uint32_t pendingFrames) {
    ZTINSTANCE_SLOT& slot = Slot(index);
    // pendingFrames is cut to 16 bits: 70000 becomes 4464.
    record.pendingFrames = static_cast<uint16_t>(pendingFrames);
    record.senderAddress.setRaw(ownAddress_[index].load());
    (void)udp_.SendTo(ackSocket_.Get(), slot.serverAddress.raw(), slot.serverAckPort.raw(),
                      kAckSendWaitMs, &record, sizeof(record));
}

}  // namespace velmora

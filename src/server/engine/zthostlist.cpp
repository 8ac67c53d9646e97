#include "server/engine/zthostlist.h"

#include <cstring>

#include "platform/tick.h"
#include "server/engine/ztserver.h"
#include "server/engine/ztserverclient_thread.h"

namespace velmora {
namespace {

// The estimate a connection starts with: every sample 90 ms, averaged over
// the smallest 90 %.
constexpr uint32_t kInitialRttMs = 90;
constexpr uint32_t kInitialRttPercent = 90;

}  // namespace

ZTHOSTLIST::ZTHOSTLIST(ZTSERVER& engine) : engine_(engine) {}

ZTHOSTLIST::~ZTHOSTLIST() = default;

void ZTHOSTLIST::CreateLists() {
    dataAcks = std::make_unique<ZTACKS_LIST>();
    controlAcks = std::make_unique<ZTACKS_LIST>();
    dataInList = std::make_unique<ZTPACKET_INLIST>();
    controlInList = std::make_unique<ZTPACKET_INLIST>();
    dataCompleteList = std::make_unique<ZTPACKET_COMPLETELIST>();
    controlCompleteList = std::make_unique<ZTPACKET_COMPLETELIST>();
    sender = std::make_unique<FrameSender>(kServerSenderParams, this);
}

void ZTHOSTLIST::EmptyLists() {
    if (!HasLists()) return;
    dataAcks->Clear();
    controlAcks->Clear();
    dataInList->Reset();
    controlInList->Reset();
    dataCompleteList->Clear();
    controlCompleteList->Clear();
    sender->Reset();
}

void ZTHOSTLIST::DestroyLists() {
    sender.reset();
    dataAcks.reset();
    controlAcks.reset();
    dataInList.reset();
    controlInList.reset();
    dataCompleteList.reset();
    controlCompleteList.reset();
}

void ZTHOSTLIST::ResetForConnection(const PacketOrigin& origin, uint32_t now) {
    if (!HasLists()) CreateLists();
    // Kept lists were emptied at release; a packet routed to the record
    // while it was being released may have slipped in since.
    EmptyLists();
    sender->SetOrigin(origin);
    sender->StartEstimate(kInitialRttMs, kInitialRttPercent);
    std::memset(peerId, 0, sizeof(peerId));
    sendTimeouts.store(0);
    txRate.store(0);
    rxRate.store(0);
    bytesSent.store(0);
    bytesReceived.store(0);
    lastSendProgress.store(0);
    lastReceive.store(0);
    rxWindowStart = txWindowStart = 0;
    rxWindowBytes.store(0);
    txWindowBytes.store(0);
    pauseSent = false;
    lastLifeCheck = lastProbe = takenAt = now;
    messageReceived.store(false);
    disconnectSent.store(false);
    closedAt.store(0);
    rx = ReceiveState{};
    // An interrupt meant for the record's previous connection.
    receiveInterrupted.store(false);
}

void ZTHOSTLIST::FrameSent(const ZTPacketFrame& frame) {
    // Counted at a frame's first transmission only; resends show up as
    // time-outs and busy answers.
    if (frame.sendCount == 1) Guarded(engine_.callbacks.OnFrameSent, 1u);
}

void ZTHOSTLIST::FrameTimedOut() {
    Guarded(engine_.callbacks.OnFrameTimeout, 1u);
}

void ZTHOSTLIST::AckBusy() {
    Guarded(engine_.callbacks.OnAckBusy, 1u);
}

void ZTHOSTLIST::FrameDone(uint32_t bytes) {
    bytesSent.fetch_add(bytes);
    txWindowBytes.fetch_add(bytes);
    lastSendProgress.store(Tick());
}

}  // namespace velmora

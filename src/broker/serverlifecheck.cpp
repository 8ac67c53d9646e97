/*
 * Runs one pass of the server life check on its own thread. Proc calls RunOnce, which visits the
 * slots until a stop is requested. A connected slot that has neither sent nor received for longer
 * than serverSilenceMs gets an echo request. Without a reply the slot is closed; otherwise a
 * control life-check message is sent, and a negative answer closes the slot. closed_ counts the
 * slots this pass closed.
 */
#include "broker/serverlifecheck.h"

#include "broker/ztclient.h"
#include "clientif/ztif_codes.h"
#include "platform/tick.h"
#include "transport/controlmessages.h"

namespace velmora {

ServerLifeCheck::ServerLifeCheck(ZTCLIENT& engine, EchoSocketOpener pingOpener)
    : engine_(engine), ping_(std::move(pingOpener)) {
    threadProc = &ServerLifeCheck::Proc;
}

ServerLifeCheck::~ServerLifeCheck() {
    (void)StopAndWait(5);
}

uint32_t ServerLifeCheck::Proc(void* self) {
    auto* check = static_cast<ServerLifeCheck*>(self);
    check->BeginLoop();
    check->RunOnce();
    check->EndLoop();
    return 0;
}

void ServerLifeCheck::RunOnce() {
    closed_ = 0;
    if (!engine_.HasInstanceList()) return;
    // The stop request is checked between slots, so a pass ends after the slot in hand.
    for (int32_t i = 0; i < kInstanceSlots && !StopRequested(); ++i) CheckSlot(i);
}

void ServerLifeCheck::CheckSlot(int32_t index) {
    const BrokerSettings& settings = engine_.Settings();
    ZTINSTANCE_SLOT& slot = engine_.Slot(index);
    if (SlotState(slot) != nsConnected) return;
    // The ticks before the clock: a tick stored after the clock was read
    // would lie ahead of it, and the difference would wrap to "silent".
    const uint32_t lastSend = slot.lastSendTick.get();
    const uint32_t lastReceive = slot.lastReceiveTick.get();
    const uint32_t now = Tick();
    // Traffic in either direction within serverSilenceMs spares the slot. With 30000, a slot that
    // received 40000 ms ago but sent 10000 ms ago is not checked.
    if (TickDiff(now, lastSend) <= settings.serverSilenceMs ||
        TickDiff(now, lastReceive) <= settings.serverSilenceMs)
        return;
    const int32_t echo = ping_.Ping(slot.serverAddress.raw(), 1, settings.pingWaitMs);
    if (echo == ZTPING::kNoReply) {
        // The slot is counted, announced and the manager woken only when ChangeSlotState reports
        // that it made the change from nsConnected.
        if (ChangeSlotState(slot, nsConnected, nsDisConnected)) {
            ++closed_;
            engine_.AnnounceSlot(index);
            engine_.WakeManager();
            engine_.Logf(false, "%d 와 연결된 네트웍이 응답이없습니다. 연결을 해제합니다", index);
        }
        return;
    }
    // A reply, or no echo check possible here: the transport decides.
    const CONTROL_LIFECHECK probe = MakeLifeCheck();
    const int32_t answered = engine_.SendControl(
        index, kControlChannel, settings.lifeCheckAckWaitMs, sizeof(probe), &probe, 0);
    // The slot is closed only on a negative answer and only if it is still connected at that
    // moment.
    if (answered < 0 && ChangeSlotState(slot, nsConnected, nsDisConnected)) {
        ++closed_;
        engine_.AnnounceSlot(index);
        engine_.WakeManager();
        engine_.Logf(false, "%d 의 서버 연결이 오랫동안 응답이 없어 연결을 해제합니다", index);
    }
}

}  // namespace velmora

#include "clientif/ztinstance_slot.h"

#include <cstring>

#include "platform/futex.h"

namespace velmora {
namespace {

// Zeroes the slot's bytes [from, to).
void Clear(ZTINSTANCE_SLOT& slot, size_t from, size_t to) {
    std::memset(reinterpret_cast<uint8_t*>(&slot) + from, 0, to - from);
}

}  // namespace

void ResetSlot(ZTINSTANCE_SLOT& slot) {
    // Everything after the state field first, then the state: an application
    // that sees the slot free never sees the old contents. The doorbells are
    // left to count on.
    Clear(slot, sizeof(slot.state), offsetof(ZTINSTANCE_SLOT, sendDoorbell));
    Clear(slot, offsetof(ZTINSTANCE_SLOT, sendDoorbell) + sizeof(slot.sendDoorbell),
          offsetof(ZTINSTANCE_SLOT, receiveDoorbell));
    Clear(slot, offsetof(ZTINSTANCE_SLOT, listDoorbell) + sizeof(slot.listDoorbell), sizeof(slot));
    slot.errorCode = nleInvalidConnect;
    SetSlotState(slot, nsNotUse);
}

void RingSendDoorbell(ZTINSTANCE_SLOT& slot) {
    Doorbell::Ring(slot.sendDoorbell.bytes, true);
}

void RingReceiveDoorbell(ZTINSTANCE_SLOT& slot) {
    Doorbell::Ring(slot.receiveDoorbell.bytes, true);
}

void RingListDoorbell(ZTINSTANCE_SLOT& first) {
    Doorbell::Ring(first.listDoorbell.bytes, true);
}

}  // namespace velmora

/*
 * Runs the thread that receives acknowledgements and hands each one to the acknowledgement list it
 * belongs to. The receiver's look-up finds the host by source address, port and connection key,
 * then picks the control or data list by channel.
 */
#include "server/engine/ztackslisten.h"

#include "server/engine/ztserver.h"

namespace velmora {

ZTACKSLISTEN::ZTACKSLISTEN(int socket, ZTSERVER& engine, uint32_t waitMs)
    : receiver_(socket,
                [&engine](const PACKETRETURN& record, const AckSource& source) -> ZTACKS_LIST* {
                    ZTHOSTLIST* host = engine.FindHostByAck(source.addressRaw, source.portRaw,
                                                            record.connectionKey.get());
                    // A record in use always has its lists; they live until
                    // Shutdown, after this thread has stopped.
                    if (host == nullptr || !host->HasLists()) return nullptr;
                    // Null makes the receiver drop the acknowledgement.
                    return record.channel == kControlChannel ? host->controlAcks.get()
                                                             : host->dataAcks.get();
                }),
      waitMs_(waitMs) {
    threadProc = &ZTACKSLISTEN::Proc;
}

ZTACKSLISTEN::~ZTACKSLISTEN() {
    // Stops the thread before the receiver it uses is destroyed.
    StopAndWait(1);
}

uint32_t ZTACKSLISTEN::Proc(void* parameter) {
    auto* self = static_cast<ZTACKSLISTEN*>(static_cast<ZTTHREAD*>(parameter));
    self->BeginLoop();
    while (!self->StopRequested()) {
        // Only a fatal result ends the loop early; other results go on until a stop is requested.
        if (self->receiver_.ReceiveOnce(self->waitMs_) == AckReceiver::kFatal) break;
    }
    self->EndLoop();
    return 0;
}

}  // namespace velmora

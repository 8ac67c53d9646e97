#include "server/engine/ztpacketrouter.h"

#include <algorithm>
#include <chrono>

#include "platform/tick.h"
#include "server/engine/zthosts.h"
#include "server/engine/ztserver.h"
#include "transport/controlmessages.h"
#include "transport/ztflatqueue.h"

namespace velmora {

ZTPACKETROUTER::ZTPACKETROUTER(ZTFLATQUEUE& queue, ZTSERVER& engine)
    : queue_(queue), engine_(engine) {
    threadProc = &ZTPACKETROUTER::Proc;
}

ZTPACKETROUTER::~ZTPACKETROUTER() {
    StopAndWait(1);
}

namespace {

// The record found by address, key and data port is the packet's connection
// only when the packet names the same acknowledgement port.
ZTHOSTLIST* SameConnection(ZTHOSTLIST* host, const ZTPACKET& packet) {
    return host != nullptr && host->ackPort == packet.ackPort.raw() ? host : nullptr;
}

}  // namespace

uint32_t ZTPACKETROUTER::Proc(void* parameter) {
    auto* self = static_cast<ZTPACKETROUTER*>(static_cast<ZTTHREAD*>(parameter));
    const EngineSettings& settings = self->engine_.Settings();
    // Idle managers are looked for this often (and not per packet).
    const uint32_t retireCheckMs = std::clamp(settings.managerRetireMs / 2, 1u, 1000u);
    uint32_t lastRetireCheck = Tick();
    PACKETRECEIVED entry;
    self->BeginLoop();
    while (!self->StopRequested()) {
        if (self->queue_.Pop(entry) > 0)
            self->Route(entry);
        else
            (void)self->queue_.WaitForEntry(settings.threadWaitMs);
        const uint32_t now = Tick();
        if (TickDiff(now, lastRetireCheck) >= retireCheckMs) {
            lastRetireCheck = now;
            self->engine_.RetireIdleManagers(now);
        }
    }
    self->EndLoop();
    return 0;
}

void ZTPACKETROUTER::Route(const PACKETRECEIVED& entry) {
    const ZTPACKET& packet = entry.packet;
    const auto begin = std::chrono::steady_clock::now();
    ZTHOSTLIST* host = engine_.FindHost(entry.sourceAddress.raw(), packet.connectionKey.get(),
                                        entry.sourcePort.raw());
    lookupTimeUs_.store(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::steady_clock::now() - begin)
                                                  .count()));
    if (packet.channel == kControlChannel)
        RouteControl(entry, host);
    else
        RouteData(entry, SameConnection(host, packet));
}

void ZTPACKETROUTER::RouteControl(const PACKETRECEIVED& entry, ZTHOSTLIST* host) {
    const ZTPACKET& packet = entry.packet;
    // Connect and disconnect are read only from whole, long enough messages;
    // anything else on the channel is "other".
    ControlMessage m;
    const bool whole = IsSinglePacketMessage(packet) && ReadControlPacket(packet, m) == cmOk;
    if (whole && m.code == ccConnect) {
        RouteConnect(entry, host, m.connectionType);
        return;
    }
    host = SameConnection(host, packet);
    if (whole && m.code == ccDisconnect && host != nullptr) {
        const int32_t state = host->State();
        if (state == hsDropping) return;  // dropped, no answer
        if (state == hsConnected) (void)engine_.MarkDropping(*host, host->Generation());
    }
    if (host != nullptr)
        AddControl(*host, packet);
    else
        engine_.Refuse(entry);
}

void ZTPACKETROUTER::RouteConnect(const PACKETRECEIVED& entry, ZTHOSTLIST* host,
                                  int32_t connectionType) {
    const ZTPACKET& packet = entry.packet;
    const uint32_t address = entry.sourceAddress.raw();
    const uint16_t key = packet.connectionKey.get();
    const uint16_t port = entry.sourcePort.raw();
    const uint16_t ackPort = packet.ackPort.raw();
    // An address the allow list leaves out never gets a record (so it never
    // has one to replace either).
    if (!engine_.allowList_.Allows(address)) {
        RefuseNotAllowed(entry);
        return;
    }
    bool refused = false;
    if (engine_.callbacks.RefusesConnect)
        Guarded([&] { refused = engine_.callbacks.RefusesConnect(address); });
    if (refused) {
        engine_.connectsRefused_.fetch_add(1);
        engine_.Refuse(entry);
        return;
    }
    if (host != nullptr) {
        const int32_t state = host->State();
        // A copy of the request while the first is still being handled.
        if (state == hsConnecting && host->ackPort == ackPort) return;
        // A new request from the data port of a connection replaces it (one
        // naming another acknowledgement port comes from a new socket that
        // got the port); a record being dropped is left to its manager.
        // Either way a new one is taken.
        if (state == hsConnected || state == hsConnecting)
            (void)engine_.MarkDropping(*host, host->Generation());
    }
    // A peer address gets a few records that have not spoken yet, not the
    // table: a flood of connects from one address is refused beyond them.
    if (engine_.QuietRecords(address) >= engine_.Settings().quietRecordsPerAddress) {
        engine_.connectsRefused_.fetch_add(1);
        engine_.Refuse(entry);
        return;
    }

    ZTHOSTS* manager = engine_.FindManagerWithRoom();
    ZTHOSTLIST* taken = nullptr;
    if (manager == nullptr) {
        if (engine_.ManagerCount() >= static_cast<uint32_t>(engine_.MaxManagers())) {
            engine_.connectsRefused_.fetch_add(1);
            engine_.Refuse(entry);
            SleepMs(1);
            return;
        }
        taken = engine_.Take(address, key, port, ackPort, connectionType);
        if (taken == nullptr) return;
        manager = engine_.CreateManager();
    } else {
        taken = engine_.Take(address, key, port, ackPort, connectionType);
        if (taken == nullptr) return;
    }
    manager->Add(*taken);
    taken->controlInList->Reset();
    AddControl(*taken, packet);
}

void ZTPACKETROUTER::RefuseNotAllowed(const PACKETRECEIVED& entry) {
    engine_.connectsRefused_.fetch_add(1);
    engine_.connectsNotAllowed_.fetch_add(1);
    engine_.Refuse(entry);
    const uint32_t address = entry.sourceAddress.raw();
    uint32_t refusals = 0;
    if (engine_.refusalReports_.Note(address, Tick(), &refusals))
        Guarded(engine_.callbacks.OnAddressRefused, address, refusals);
}

void ZTPACKETROUTER::RouteData(const PACKETRECEIVED& entry, ZTHOSTLIST* host) {
    const ZTPACKET& packet = entry.packet;
    if (host == nullptr) {
        engine_.Refuse(entry);
        return;
    }
    Guarded(engine_.callbacks.OnPacket, *host, packet);
    if (host->State() != hsConnected || packet.channel != kDataChannel) {
        Guarded(engine_.callbacks.OnPacketDropped, 1u);
        return;
    }
    const uint32_t before = host->dataCompleteList->Count();
    const auto answer = host->dataInList->AddPacket(packet, *host->dataCompleteList);
    host->lastReceive.store(Tick());
    host->messageReceived.store(true);
    if (answer) engine_.SendAck(*host, *answer, *host->dataInList);
    if (host->dataCompleteList->Count() != before) host->dataSignal.Raise();
    if (ZTHOSTS* manager = host->manager.load()) manager->Wake();
}

void ZTPACKETROUTER::AddControl(ZTHOSTLIST& host, const ZTPACKET& packet) {
    if (const auto answer = host.controlInList->AddPacket(packet, *host.controlCompleteList))
        engine_.SendAck(host, *answer, *host.controlInList);
    if (ZTHOSTS* manager = host.manager.load()) manager->Wake();
}

}  // namespace velmora

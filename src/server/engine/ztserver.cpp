/*
 * Runs the engine's lifecycle and its host-table lookups. Open binds the two UDP sockets and
 * builds the packet receiver that fills the shared queue. Start then runs the receive loop on this
 * object's own thread, followed by the router, the acknowledgement thread and, in emMasterThread,
 * the master thread. The router calls FindHost, FindHostByAck and QuietRecords, which scan every
 * record under tableLock_. Shutdown stops the producers before their consumers, then the managers
 * and the master, then the acknowledgement thread, and only then releases records and closes the
 * sockets.
 */
#include "server/engine/ztserver.h"

#include <netinet/in.h>

#include "platform/tick.h"
#include "server/engine/localaddress.h"
#include "server/engine/ztackslisten.h"
#include "server/engine/zthosts.h"
#include "server/engine/ztpacketrouter.h"
#include "server/engine/ztserverclient_thread.h"
#include "server/engine/ztservermaster_thread.h"

namespace velmora {

namespace {

// Best-effort nice value of the threads the design runs at the highest
// priority; without the right to raise it nothing changes.
constexpr int kHighestNice = -10;

}  // namespace

// Non-positive counts become 0. Every record is created up front: 4 managers of 8 hosts give a
// table of 32 records.
ZTSERVER::ZTSERVER(int32_t maxManagers, int32_t hostsPerManager, const EngineSettings& settings)
    : settings_(settings),
      maxManagers_(maxManagers > 0 ? maxManagers : 0),
      hostsPerManager_(hostsPerManager > 0 ? hostsPerManager : 0),
      tableSize_(maxManagers_ * hostsPerManager_),
      memoryBlocks_(settings.nsm),
      queue_(std::make_unique<ZTFLATQUEUE>(settings.receiveQueueCapacity)) {
    threadProc = &ZTSERVER::ReceiveProc;
    router_ = std::make_unique<ZTPACKETROUTER>(*queue_, *this);
    hosts_.reserve(static_cast<size_t>(tableSize_));
    for (int32_t i = 0; i < tableSize_; ++i) hosts_.push_back(std::make_unique<ZTHOSTLIST>(*this));
}

ZTSERVER::~ZTSERVER() {
    Shutdown();
}

int32_t ZTSERVER::Open(const char* address, uint16_t port, uint32_t receiveBufferBytes,
                       uint32_t sendBufferBytes) {
    // Once Shutdown has run, this also answers kAlreadyRunning. Reopening before Start closes the
    // sockets of the earlier Open first.
    if (started_.load() || destroyed_.load()) return kAlreadyRunning;
    CloseSockets();
    // An empty address binds any address but reports the first reachable one as localAddress_.
    uint32_t bindAddress = htonl(INADDR_ANY);
    if (address != nullptr && address[0] != '\0') {
        if (!ParseAddress(address, bindAddress)) return kNoAddress;
        localAddress_ = bindAddress;
    } else {
        localAddress_ = FirstReachableAddress();
    }
    AddressToText(localAddress_, addressText_, sizeof(addressText_));
    // P + 1 must exist; port 0 would let the system pick unrelated ports.
    if (port == 0 || port == UINT16_MAX) return kBindFailed;
    receivePort_ = htons(port);
    sendPort_ = htons(static_cast<uint16_t>(port + 1));

    const int receive = OpenUdpSocket(bindAddress, receivePort_);
    // Nothing is open yet, so there is nothing to close.
    if (receive < 0) return receive == kUdpNoSocket ? kNoReceiveSocket : kBindFailed;
    receiveSocket_ = SocketHandle(receive);
    (void)SetReceiveBuffer(receive, receiveBufferBytes, kPacketSize);

    const int send = OpenUdpSocket(bindAddress, sendPort_);
    if (send == kUdpNoSocket) return kNoSendSocket;
    // A bind failure on P + 1 closes the receive socket that was already bound.
    if (send < 0) {
        receiveSocket_.Close();
        return kBindFailed;
    }
    sendSocket_ = SocketHandle(send);
    (void)SetSendBuffer(send, sendBufferBytes, kPacketReturnSize);

    PacketReceiver::Hooks hooks;
    // Runs on the receive thread for every datagram.
    hooks.rawPacket = [this](const ZTPACKET& packet) { Guarded(callbacks.OnReceive, packet); };
    receiver_ = std::make_unique<PacketReceiver>(receive, *queue_, std::move(hooks));
    // Lets Shutdown end the receiver's socket wait at once.
    receiver_->SetWakeFd(receiveWake_.Fd());
    return kOpened;
}

void ZTSERVER::CloseSockets() {
    receiveSocket_.Close();
    sendSocket_.Close();
}

int32_t ZTSERVER::Start() {
    // Both sockets from a successful Open are needed. A second Start answers 0 because started_ is
    // already set.
    if (started_.load() || destroyed_.load() || !receiveSocket_.Valid() || !sendSocket_.Valid())
        return 0;
    started_.store(true);
    Run(true);
    SetNice(kHighestNice);
    router_->Run(true);
    router_->SetNice(kHighestNice);
    // The acknowledgement thread gets its wake descriptor before it runs, so Shutdown can always
    // reach it.
    acks_ = std::make_unique<ZTACKSLISTEN>(sendSocket_.Get(), *this, settings_.threadWaitMs);
    acks_->SetWakeFd(ackWake_.Fd());
    acks_->Run(true);
    if (mode == emMasterThread) {
        // A factory that throws or answers null falls back to the default master thread.
        try {
            if (callbacks.OnCreateMasterThread) master_ = callbacks.OnCreateMasterThread(*this);
        } catch (...) {
            master_.reset();
        }
        if (!master_) master_ = std::make_unique<ZTSERVERMASTER_THREAD>();
        // The engine is stored before Run, so the thread sees it from its first step.
        master_->engine_.store(this);
        master_->Run(true);
    }
    return 1;
}

uint32_t ZTSERVER::ReceiveProc(void* parameter) {
    static_cast<ZTSERVER*>(static_cast<ZTTHREAD*>(parameter))->ReceiveLoop();
    return 0;
}

void ZTSERVER::ReceiveLoop() {
    BeginLoop();
    while (!StopRequested()) {
        // A socket error is retried; the pause keeps a broken socket from
        // turning the loop into a spin.
        if (receiver_->ReceiveOnce(settings_.threadWaitMs) < 0) SleepMs(1);
    }
    EndLoop();
}

uint32_t ZTSERVER::QueueOverflows() const {
    // Answers 0 until Open has created the receiver.
    return receiver_ ? receiver_->Counters().overflows.load() : 0;
}

uint32_t ZTSERVER::BadLength() const {
    return receiver_ ? receiver_->Counters().badLength.load() : 0;
}

ZTHOSTS* ZTSERVER::Manager(uint32_t index) {
    CsGuard guard(tableLock_);
    return index < managers_.size() ? managers_[index].get() : nullptr;
}

template <typename Match>
ZTHOSTLIST* ZTSERVER::FindInUse(Match match) {
    CsGuard guard(tableLock_);
    for (const auto& host : hosts_) {
        // Orphaned records are skipped, so no packet or acknowledgement is ever matched to them.
        if (host->State() != hsFree && !host->orphaned_.load() && match(*host)) return host.get();
    }
    return nullptr;
}

ZTHOSTLIST* ZTSERVER::FindHost(uint32_t addressRaw, uint16_t connectionKey, uint16_t portRaw) {
    return FindInUse([&](const ZTHOSTLIST& h) {
        return h.address == addressRaw && h.connectionKey == connectionKey && h.port == portRaw;
    });
}

ZTHOSTLIST* ZTSERVER::FindHostByAck(uint32_t sourceAddressRaw, uint16_t sourcePortRaw,
                                    uint16_t connectionKey) {
    return FindInUse([&](const ZTHOSTLIST& h) {
        return h.address == sourceAddressRaw && h.ackPort == sourcePortRaw &&
               h.connectionKey == connectionKey;
    });
}

uint32_t ZTSERVER::QuietRecords(uint32_t addressRaw) {
    CsGuard guard(tableLock_);
    uint32_t quiet = 0;
    // Unlike FindInUse, this counts orphaned records too. messageReceived is set by the router on
    // a peer's first data packet.
    for (const auto& host : hosts_) {
        if (host->State() != hsFree && host->address == addressRaw && !host->messageReceived.load())
            ++quiet;
    }
    return quiet;
}

void ZTSERVER::Progress(const char* text, int32_t percent) {
    Guarded(callbacks.OnShutdownProgress, text, percent);
}

void ZTSERVER::Shutdown() {
    if (destroyed_.load()) return;
    Guarded(callbacks.OnDestroy);

    Progress("Main Receive Thread Shutdown", 0);
    // The wake signal makes ReceiveOnce return now instead of after threadWaitMs.
    RequestStop();
    receiveWake_.Signal();
    (void)StopAndWait(1);

    Progress("Main Packet Router Thread Shutdown", 20);
    if (router_) {
        router_->RequestStop();
        // Wakes the router out of WaitForEntry so it can see the stop.
        if (queue_) queue_->Interrupt();
        (void)router_->StopAndWait(1);
    }

    Progress("Host Manager Thread Shutdown", 40);
    // Each manager is removed under the lock but stopped after the lock is released. This keeps
    // tableLock_ a leaf while the manager stops.
    for (;;) {
        std::unique_ptr<ZTHOSTS> manager;
        {
            CsGuard guard(tableLock_);
            if (managers_.empty()) break;
            manager = std::move(managers_.front());
            managers_.erase(managers_.begin());
        }
        manager->Stop();
    }
    if (master_) {
        // Note: as designed, no time limit; Execute must honour the stop.
        (void)master_->StopAndWait(1);
        try {
            master_->ThreadFinish();
        } catch (...) {
        }
        master_.reset();
    }

    Progress("Acks Listen Thread Shutdown", 60);
    if (acks_) {
        acks_->RequestStop();
        ackWake_.Signal();
        (void)acks_->StopAndWait(1);
    }
    // These objects are destroyed only after their threads have stopped. The queue goes last
    // because both the router and the receiver refer to it.
    router_.reset();
    acks_.reset();
    queue_.reset();

    ReleaseAllAtShutdown();

    Progress("Close Sockets", 80);
    CloseSockets();

    Progress("Destory Success", 100);
    destroyed_.store(true);
}

}  // namespace velmora

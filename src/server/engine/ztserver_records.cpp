// The host table's records: take, release, marks, managers, and the two
// datagrams the router and the managers send for a record (acknowledgements
// and refusals).
#include "platform/tick.h"
#include "server/engine/zthosts.h"
#include "server/engine/ztnsmthread.h"
#include "server/engine/ztserver.h"
#include "server/engine/ztserverclient_thread.h"
#include "server/engine/ztservermaster_thread.h"
#include "transport/controlmessages.h"

namespace velmora {

ZTHOSTLIST* ZTSERVER::Take(uint32_t addressRaw, uint16_t key, uint16_t portRaw, uint16_t ackPortRaw,
                           int32_t connectionType) {
    // Only the router takes records, so the one found stays free while it is
    // prepared outside the table lock (which stays a leaf).
    ZTHOSTLIST* host = nullptr;
    {
        CsGuard guard(tableLock_);
        for (const auto& h : hosts_) {
            if (h->State() == hsFree) {
                host = h.get();
                break;
            }
        }
    }
    if (host == nullptr) return nullptr;
    PacketOrigin origin;
    origin.connectionKey = key;
    origin.senderAddressRaw = localAddress_;
    host->ResetForConnection(origin, Tick());
    {
        CsGuard guard(tableLock_);
        host->allocation_ = haInUse;
        host->generation_.fetch_add(1);
        host->address = addressRaw;
        host->connectionKey = key;
        host->port = portRaw;
        host->ackPort = ackPortRaw;
        host->connectionType = connectionType;
        host->state_.store(hsConnecting);
    }

    std::unique_ptr<ZTSERVERCLIENT_THREAD> thread;
    try {
        // The memory-block service gives type 3 its own thread; the
        // application is not asked for one.
        if (connectionType == ctMemoryService) {
            thread = createMemoryServiceThread
                         ? createMemoryServiceThread(*host)
                         : std::make_unique<ZTNSMTHREAD>(memoryBlocks_, settings_.nsm);
        } else if (mode == emClientThread && callbacks.OnCreateClientThread) {
            thread = callbacks.OnCreateClientThread(*host, connectionType);
        }
    } catch (...) {
        thread.reset();
    }
    if (thread) {
        thread->Attach(*this, *host);
        if (thread->Run(false)) host->thread = std::move(thread);
    }
    if (mode == emMasterThread && master_) {
        ZTSERVERMASTER_THREAD* master = master_.get();
        Guarded([master](ZTHOSTLIST& h) { master->HostAdded(h); }, *host);
    }
    Guarded(callbacks.OnHostConnect, *host);
    return host;
}

bool ZTSERVER::CompleteConnect(ZTHOSTLIST& host) {
    int32_t expected = hsConnecting;
    if (!host.state_.compare_exchange_strong(expected, hsConnected)) return false;
    if (host.thread) host.thread->Run(true);
    host.dataSignal.Raise();
    return true;
}

bool ZTSERVER::MarkDropping(ZTHOSTLIST& host, uint32_t generation) {
    for (;;) {
        int32_t state = host.state_.load();
        if (state != hsConnected && state != hsConnecting) return false;
        if (host.generation_.load() != generation) return false;
        if (host.state_.compare_exchange_weak(state, hsDropping)) break;
    }
    host.dataSignal.Raise();
    // The manager releases the record on its next pass.
    if (ZTHOSTS* manager = host.manager.load()) manager->Wake();
    return true;
}

bool ZTSERVER::StopClientThread(ZTHOSTLIST& host, uint32_t limitMs) {
    ZTSERVERCLIENT_THREAD* thread = host.thread.get();
    thread->RequestStop();
    host.dataSignal.Raise();
    return thread->StopAndWait(1, limitMs);
}

bool ZTSERVER::Release(ZTHOSTLIST& host, bool keepLists) {
    return Release(host, keepLists, settings_.clientStopLimitMs);
}

bool ZTSERVER::Release(ZTHOSTLIST& host, bool keepLists, uint32_t stopLimitMs) {
    if (host.State() != hsFree) {
        Guarded(callbacks.OnHostDisconnect, host);
        if (mode == emMasterThread && master_) {
            ZTSERVERMASTER_THREAD* master = master_.get();
            Guarded([master](ZTHOSTLIST& h) { master->HostRemoved(h); }, host);
        }
        if (host.thread && !StopClientThread(host, stopLimitMs)) {
            // The thread may still hold the record (or a lock of its lists):
            // nothing of it is touched until the thread has left.
            host.thread->orphaned_.store(true);
            host.orphaned_.store(true);
            int32_t state = host.state_.load();
            while (state != hsDropping && !host.state_.compare_exchange_weak(state, hsDropping)) {
            }
            return false;
        }
    }
    CompleteRelease(host, keepLists);
    return true;
}

bool ZTSERVER::FinishOrphan(ZTHOSTLIST& host, bool keepLists) {
    if (host.thread && !host.thread->HasExited()) return false;
    CompleteRelease(host, keepLists);
    return true;
}

void ZTSERVER::CompleteRelease(ZTHOSTLIST& host, bool keepLists) {
    if (host.thread) {
        try {
            host.thread->ThreadFinish();
        } catch (...) {
        }
        host.thread.reset();
    }
    if (keepLists) {
        host.EmptyLists();
    } else {
        host.DestroyLists();
    }
    {
        CsGuard guard(tableLock_);
        host.allocation_ = keepLists && host.HasLists() ? haKept : haNone;
        host.address = 0;
        host.connectionKey = 0;
        host.connectionType = 0;
        host.sendTimeouts.store(0);
        host.txRate.store(0);
        host.rxRate.store(0);
        host.lastSendProgress.store(0);
        host.lastReceive.store(0);
        host.orphaned_.store(false);
        host.state_.store(hsFree);
    }
    host.dataSignal.Raise();
}

void ZTSERVER::ReleaseAllAtShutdown() {
    // Every application thread is asked first (a thread whose connection
    // never completed leaves its start gate without running), so that they
    // end together; records still in use stop counting as connected, so
    // their threads' calls answer at once. All of them then share one stop
    // limit rather than one each: a stuck thread cannot hold the shut-down
    // for a limit per record.
    for (const auto& host : hosts_) {
        if (host->thread) (void)host->thread->StopAndWait(1, 0);
        (void)MarkDropping(*host, host->Generation());
    }
    const uint32_t begin = Tick();
    const auto remaining = [&] {
        const uint32_t waited = TickSince(begin);
        return waited < settings_.clientStopLimitMs ? settings_.clientStopLimitMs - waited : 0;
    };
    for (auto& host : hosts_) {
        if (host->State() == hsFree && host->Allocation() == haNone) continue;
        bool released = false;
        if (host->orphaned_.load()) {
            if (host->thread) (void)host->thread->StopAndWait(1, remaining());
            released = FinishOrphan(*host, false);
        } else {
            released = Release(*host, false, remaining());
        }
        if (released) continue;
        // Note: a thread that has not left by then keeps its object and its
        // record alive for the rest of the process (nothing of them is
        // freed under it); it must not call the engine once asked to stop,
        // for the engine is destroyed.
        (void)host->thread.release();
        (void)host.release();
    }
    hosts_.clear();
}

ZTHOSTS* ZTSERVER::FindManagerWithRoom() {
    CsGuard guard(tableLock_);
    for (const auto& manager : managers_)
        if (manager->Count() < static_cast<uint32_t>(manager->Capacity())) return manager.get();
    return nullptr;
}

void ZTSERVER::RetireIdleManagers(uint32_t now) {
    std::vector<std::unique_ptr<ZTHOSTS>> retired;
    {
        CsGuard guard(tableLock_);
        for (auto it = managers_.begin(); it != managers_.end();) {
            const uint32_t since = (*it)->EmptySince();
            if ((*it)->Count() == 0 && since != 0 &&
                TickDiff(now, since) >= settings_.managerRetireMs) {
                retired.push_back(std::move(*it));
                it = managers_.erase(it);
                managerCount_.fetch_sub(1);
            } else {
                ++it;
            }
        }
    }
    // Outside the table lock: a stop waits for the thread's pass to end.
    for (const auto& manager : retired) manager->Stop();
}

ZTHOSTS* ZTSERVER::CreateManager() {
    CsGuard guard(tableLock_);
    managers_.push_back(std::make_unique<ZTHOSTS>(*this, hostsPerManager_));
    ZTHOSTS* manager = managers_.back().get();
    managerCount_.fetch_add(1);
    if (settings_.startManagerThreads && manager->Run(true)) manager->SetNice(-10);
    return manager;
}

void ZTSERVER::SendAck(const ZTHOSTLIST& host, PACKETRETURN answer, const ZTPACKET_INLIST& inList) {
    answer.pendingFrames = static_cast<uint16_t>(inList.FrameCount());
    (void)udp_.SendTo(sendSocket_.Get(), answer.senderAddress.raw(), host.ackPort, kAckSendWaitMs,
                      &answer, sizeof(answer));
}

void ZTSERVER::Refuse(const PACKETRECEIVED& entry) {
    ZTPACKET packet = entry.packet;
    MakeRefusal(packet);
    (void)udp_.SendTo(receiveSocket_.Get(), entry.sourceAddress.raw(), entry.sourcePort.raw(),
                      settings_.refusalWaitMs, &packet, sizeof(packet));
}

}  // namespace velmora

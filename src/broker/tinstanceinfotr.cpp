/*
 * Runs the statistics loop on its own ZTTHREAD: Start launches Proc, which enters Loop, and each
 * period Loop builds a new snapshot and passes it to publish. Stop wakes the wait and ends the
 * thread.
 */
#include "broker/tinstanceinfotr.h"

#include <chrono>

namespace velmora {

TInstanceInfoTr::TInstanceInfoTr(ZTCLIENT& engine, const BrokerLamps& lamps, Publish publish,
                                 uint32_t periodMs)
    : engine_(engine), lamps_(lamps), publish_(std::move(publish)), periodMs_(periodMs) {
    threadProc = &TInstanceInfoTr::Proc;
}

TInstanceInfoTr::~TInstanceInfoTr() {
    Stop();
}

void TInstanceInfoTr::Start() {
    if (!IsStarted()) (void)Run(true);
}

void TInstanceInfoTr::Stop() {
    {
        // The stop request is raised under waitMutex_, so Loop cannot miss it between testing its
        // predicate and going to sleep; the notify then wakes Loop at once instead of after
        // periodMs_.
        std::lock_guard<std::mutex> guard(waitMutex_);
        RequestStop();
    }
    waitCv_.notify_all();
    (void)StopAndWait(1);
}

uint32_t TInstanceInfoTr::Proc(void* self) {
    static_cast<TInstanceInfoTr*>(self)->Loop();
    return 0;
}

void TInstanceInfoTr::Loop() {
    BeginLoop();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(waitMutex_);
            waitCv_.wait_for(lock, std::chrono::milliseconds(periodMs_),
                             [this] { return StopRequested(); });
        }
        if (StopRequested()) break;
        // Each round makes a new snapshot, because a published one is shared with the window
        // thread.
        auto snapshot = std::make_shared<BrokerSnapshot>();
        snapshot->figures = CollectFigures(engine_, lamps_.CurrentCounts());
        snapshot->instances = table_.Update(CollectConnections(engine_));
        if (detailWanted_.load()) {
            snapshot->detail = CollectDetail(engine_);
            snapshot->hasDetail = true;
        }
        if (publish_) publish_(std::move(snapshot));
    }
    EndLoop();
}

}  // namespace velmora

// The broker window's statistics thread: every periodMs (500 ms) it reads
// the engine into a snapshot (figures, LV_INSTANCE's rows, and LV_DETAIL's
// rows while the window wants them) and hands it to `publish`, which posts
// it to the window thread. Reading happens here, so the window thread only
// puts texts in place and never waits for an engine lock.
//
// Lock: waitMutex_ guards the stop wake-up and is a leaf. table_ belongs to
// the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "broker/brokerlamps.h"
#include "broker/brokerstatistics.h"
#include "platform/ztthread.h"

namespace velmora {

class ZTCLIENT;

struct BrokerSnapshot {
    BrokerFiguresText figures;
    std::vector<InstanceRow> instances;
    bool hasDetail = false;
    DetailList detail;
};

class TInstanceInfoTr : public ZTTHREAD {
  public:
    static constexpr uint32_t kPeriodMs = 500;
    using Publish = std::function<void(std::shared_ptr<const BrokerSnapshot>)>;

    TInstanceInfoTr(ZTCLIENT& engine, const BrokerLamps& lamps, Publish publish,
                    uint32_t periodMs = kPeriodMs);
    ~TInstanceInfoTr() override;

    void Start();
    // Ends the thread; no publish call runs once it returns.
    void Stop();
    // Whether the snapshots carry LV_DETAIL's rows.
    void SetDetailWanted(bool wanted) { detailWanted_.store(wanted); }

  private:
    static uint32_t Proc(void* self);
    void Loop();

    ZTCLIENT& engine_;
    const BrokerLamps& lamps_;
    const Publish publish_;
    const uint32_t periodMs_;
    std::atomic<bool> detailWanted_{false};
    InstanceTable table_;
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
};

}  // namespace velmora

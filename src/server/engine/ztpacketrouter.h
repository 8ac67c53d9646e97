// The router thread: takes each entry of the receive queue, finds the
// connection it belongs to and hands the packet to the right in-list,
// answering with the acknowledgement the in-list gives. It is the only thread
// that takes records: a connect request takes one (creating a host manager
// when none has room); packets of no connection are refused with ccRefused.
//
// A packet belongs to the connection of its source address, its key, its
// source port and the ackPort it carries. A connect from a new port is a new
// connection; anything else that matches no connection (a disconnect forged
// with a viewer's address and key, say) is refused. An address may hold
// quietRecordsPerAddress records whose peer has not sent data yet; a connect
// beyond them is refused, and so is every connect from an address the
// engine's allow list leaves out. The router also retires host managers that have
// been idle for managerRetireMs.
//
// Only the router's own thread (or a test driving Route) touches its state;
// lookupTimeUs is atomic for readers elsewhere.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ztthread.h"

namespace velmora {

class ZTSERVER;
class ZTHOSTLIST;
class ZTFLATQUEUE;
struct PACKETRECEIVED;
struct ZTPACKET;

class ZTPACKETROUTER : public ZTTHREAD {
  public:
    ZTPACKETROUTER(ZTFLATQUEUE& queue, ZTSERVER& engine);
    ~ZTPACKETROUTER() override;

    // Handles one received entry, as the loop does for each entry it pops.
    void Route(const PACKETRECEIVED& entry);

    // Microseconds the last FindHost took.
    uint32_t LookupTimeUs() const { return lookupTimeUs_.load(); }

  private:
    static uint32_t Proc(void* parameter);
    void RouteControl(const PACKETRECEIVED& entry, ZTHOSTLIST* host);
    void RouteConnect(const PACKETRECEIVED& entry, ZTHOSTLIST* host, int32_t connectionType);
    void RefuseNotAllowed(const PACKETRECEIVED& entry);
    void RouteData(const PACKETRECEIVED& entry, ZTHOSTLIST* host);
    void AddControl(ZTHOSTLIST& host, const ZTPACKET& packet);

    ZTFLATQUEUE& queue_;
    ZTSERVER& engine_;
    std::atomic<uint32_t> lookupTimeUs_{0};
};

}  // namespace velmora

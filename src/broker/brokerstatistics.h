// What the broker window shows of the engine, read off the engine and the
// instance list and turned into the texts of its controls, so the window
// only puts them in place:
//
//  - the broker figures (cache hits, kept slots, the three lamp counts,
//    datagrams waiting for the router, frames waiting and the send and
//    receive rates of the connected slots);
//  - one row per connected slot for LV_INSTANCE. A connection's first row
//    reads "key(address/port)" with the rates in bytes and "0" for the last
//    two columns; from the next update on "key(address:port)" with the rates
//    in Kb, the slot's data-channel counter and the round trip. A connection
//    is its slot and its set-up tick, so a slot that is set up again is a
//    new connection;
//  - the 500 rows of LV_DETAIL: state and error names ("???-" and the number
//    for a value without one), the application's GUID, the server, the
//    connection type and the raw ticks, with the counts of connected, free
//    and other slots.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "broker/brokerlamps.h"

namespace velmora {

class ZTCLIENT;
struct ZTINSTANCE_SLOT;

struct BrokerFiguresText {
    std::string cacheHits, keptSlots;   // L_CACHE, L_FCHE
    std::string busy, resend, unknown;  // L_BUSYCOUNT, L_RESENDCOUNT, L_UNKNOWNCOUNT
    std::string receiveQueued;          // E_TOTALRCVPACKET
    std::string sendStandby;            // E_SENDSDBY
    std::string receiveCps, sendCps;    // E_RCVCPS, E_SENDCPS
};

// The figures of one connected slot.
struct ConnectionFigures {
    int32_t slot = 0;
    uint32_t setupTick = 0;
    int32_t key = 0;
    std::string address;
    uint32_t port = 0;
    uint32_t receiveRate = 0, sendRate = 0;  // bytes per second
    uint64_t bytesReceived = 0, bytesSent = 0;
    uint32_t packetsWaiting = 0, framesWaiting = 0;
    int32_t dataAcks = 0, controlAcks = 0;  // acknowledgements waiting to be applied
    uint32_t dataCounter = 0;
    uint32_t roundTrip = 0;
};

inline constexpr int kInstanceColumns = 11;
inline constexpr int kDetailColumns = 9;

struct InstanceRow {
    uint64_t connection = 0;  // slot and set-up tick
    std::array<std::string, kInstanceColumns> cells;
};

// LV_DETAIL's images.
inline constexpr int kImageNone = -1;
inline constexpr int kImageConnected = 0;
inline constexpr int kImageNotUsed = 1;
inline constexpr int kImageUnknown = 2;

struct DetailRow {
    int image = kImageUnknown;
    std::array<std::string, kDetailColumns> cells;  // cells[0]: "1" ... "500"
};

struct DetailList {
    std::vector<DetailRow> rows;
    int connected = 0, notUsed = 0, others = 0;
};

// The connected slots, in slot order.
std::vector<ConnectionFigures> CollectConnections(ZTCLIENT& engine);
BrokerFiguresText CollectFigures(ZTCLIENT& engine, const BrokerLamps::Counts& counts);
DetailRow DetailOf(int32_t index, const ZTINSTANCE_SLOT& slot);
DetailList CollectDetail(ZTCLIENT& engine);

// The rows of LV_INSTANCE, update after update.
class InstanceTable {
  public:
    std::vector<InstanceRow> Update(const std::vector<ConnectionFigures>& connections);

  private:
    std::set<uint64_t> known_;
};

}  // namespace velmora

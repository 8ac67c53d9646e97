/*
 * Turns the engine's totals and the instance list's slots into the texts of the broker window's
 * controls. CollectConnections walks the slots in order and keeps only connected ones. For each,
 * it reads the slot's shared fields, then the live connection's rates and queue counts through
 * WithConnection, then the pending acknowledgement lists. CollectFigures formats one Statistics
 * snapshot together with the lamp counts. CollectDetail builds a DetailOf row for every slot and
 * tallies them by image. InstanceTable::Update keeps the set of connection ids from its previous
 * call, so a connection's first row is written differently from its later ones.
 */
#include "broker/brokerstatistics.h"

#include <cstdio>
#include <cstring>

#include "broker/ztclient.h"
#include "clientif/ztif_codes.h"
#include "clientif/ztinstance_slot.h"
#include "platform/guid.h"

namespace velmora {
namespace {

std::string Number(uint64_t value) {
    return std::to_string(value);
}

// Integer division truncates, so 1500 bytes per second reads "1Kb" and 1023 reads "0Kb".
std::string Kb(uint32_t bytesPerSecond) {
    return std::to_string(bytesPerSecond / 1024) + "Kb";
}

// A count label: at least three digits, as the labels read at start.
std::string Count(uint32_t value) {
    char text[16];
    // %03u only pads: 7 gives "007" but 1234 keeps all four digits. Sixteen bytes hold any 32-bit
    // value's ten digits and the NUL.
    std::snprintf(text, sizeof(text), "%03u", value);
    return text;
}

// The slot's server address text: another process wrote it, so it is read
// up to its field's end whether or not a NUL came.
std::string AddressText(const ZTINSTANCE_SLOT& slot) {
    // strnlen stops at the field's size, so text that lacks a NUL is never read past its field.
    const size_t n = strnlen(slot.serverAddressText, sizeof(slot.serverAddressText));
    std::string text(slot.serverAddressText, n);
    for (char& c : text) {
        // Each byte outside printable ASCII becomes '?', byte by byte, so multibyte text turns
        // into several question marks.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    }
    return text;
}

bool Unnamed(const std::string& name) {
    return name.rfind("?\?\?-", 0) == 0;
}

uint64_t ConnectionId(int32_t slot, uint32_t setupTick) {
    // The slot goes in the high 32 bits and the set-up tick in the low 32. Slot 3 set up at tick
    // 1000 gives 0x00000003000003E8, and setting that slot up again gives a different id.
    return (static_cast<uint64_t>(static_cast<uint32_t>(slot)) << 32) | setupTick;
}

}  // namespace

std::vector<ConnectionFigures> CollectConnections(ZTCLIENT& engine) {
    std::vector<ConnectionFigures> connections;
    if (!engine.HasInstanceList()) return connections;
    for (int32_t i = 0; i < kInstanceSlots; ++i) {
        ZTINSTANCE_SLOT& slot = engine.Slot(i);
        // Only connected slots are reported. The slot's own fields are copied before the
        // connection object is asked for its figures.
        if (SlotState(slot) != nsConnected) continue;
        ConnectionFigures f;
        f.slot = i;
        f.setupTick = slot.setupTick;
        f.key = slot.connectionKey;
        f.address = AddressText(slot);
        f.port = slot.serverPortHost;
        f.dataCounter = slot.dataCounter;
        f.roundTrip = slot.roundTripMs;
        // WithConnection reports whether the connection object was there to run the lambda on.
        const bool present = engine.WithConnection(i, [&f](ZTCLIENTINSTANCE& c) {
            f.receiveRate = c.ReceiveRate();
            f.sendRate = c.SendRate();
            f.bytesReceived = c.BytesReceived();
            f.bytesSent = c.BytesSent();
            f.packetsWaiting = c.PacketsWaiting();
            f.framesWaiting = c.FramesWaiting();
        });
        // The slot fields already copied are dropped along with the row.
        if (!present) continue;  // released meanwhile
        ZTCLIENT::SlotLists& lists = engine.Lists(i);
        f.dataAcks = lists.acks[kDataChannel].Count();
        f.controlAcks = lists.acks[kControlChannel].Count();
        connections.push_back(std::move(f));
    }
    return connections;
}

BrokerFiguresText CollectFigures(ZTCLIENT& engine, const BrokerLamps::Counts& counts) {
    // All the texts come from this one snapshot, so they agree with each other.
    const ZTCLIENT::Figures f = engine.Statistics();
    BrokerFiguresText text;
    text.cacheHits = Number(f.cacheHits);
    text.keptSlots = std::to_string(f.keptSlots);
    text.busy = Count(counts.busy);
    text.resend = Count(counts.resend);
    text.unknown = Count(counts.unknown);
    text.receiveQueued = Number(f.queued);
    text.sendStandby = Number(f.framesWaiting);
    text.receiveCps = Kb(f.receiveRate);
    text.sendCps = Kb(f.sendRate);
    return text;
}

DetailRow DetailOf(int32_t index, const ZTINSTANCE_SLOT& slot) {
    DetailRow row;
    const int32_t state = SlotState(slot);
    const std::string stateName = SlotStateName(state);
    if (state == nsConnected) {
        row.image = kImageConnected;
    } else if (state == nsNotUse) {
        row.image = kImageNotUsed;
    } else if (Unnamed(stateName)) {
        row.image = kImageUnknown;
    } else {
        row.image = kImageNone;
    }
    Guid guid;
    // The GUID is copied byte for byte from the slot's field, as many bytes as a Guid holds.
    std::memcpy(guid.bytes.data(), slot.applicationGuid, guid.bytes.size());
    // The first cell is 1-based, so index 0 shows "1". Address and port are joined with ":" here
    // in every row.
    row.cells = {std::to_string(index + 1),
                 stateName,
                 ErrorCodeName(slot.errorCode),
                 GuidText(guid),
                 AddressText(slot) + ":" + std::to_string(slot.serverPortHost.get()),
                 Number(slot.connectionType),
                 Number(slot.lastReceiveTick),
                 Number(slot.lastSendTick),
                 Number(slot.lastApplicationSendTick)};
    return row;
}

DetailList CollectDetail(ZTCLIENT& engine) {
    DetailList list;
    if (!engine.HasInstanceList()) return list;
    list.rows.reserve(kInstanceSlots);
    for (int32_t i = 0; i < kInstanceSlots; ++i) {
        list.rows.push_back(DetailOf(i, engine.Slot(i)));
        // Rows with kImageNone and kImageUnknown are both counted under others.
        const int image = list.rows.back().image;
        if (image == kImageConnected) {
            ++list.connected;
        } else if (image == kImageNotUsed) {
            ++list.notUsed;
        } else {
            ++list.others;
        }
    }
    return list;
}

std::vector<InstanceRow> InstanceTable::Update(const std::vector<ConnectionFigures>& connections) {
    std::vector<InstanceRow> rows;
    // This update's ids replace the remembered set once the loop ends.
    std::set<uint64_t> seen;
    for (const ConnectionFigures& f : connections) {
        InstanceRow row;
        row.connection = ConnectionId(f.slot, f.setupTick);
        seen.insert(row.connection);
        // A connection is known only if it appeared in the previous update.
        const bool known = known_.count(row.connection) != 0;
        // The separator marks a first row: key 12 on port 7000 reads "12(host/7000)" at first and
        // "12(host:7000)" afterwards.
        const std::string where = f.address + (known ? ":" : "/") + std::to_string(f.port);
        // A new row shows the rates in bytes and no counter or round trip yet.
        row.cells = {std::to_string(f.key) + "(" + where + ")",
                     known ? Kb(f.receiveRate) : Number(f.receiveRate),
                     known ? Kb(f.sendRate) : Number(f.sendRate),
                     Number(f.bytesReceived),
                     Number(f.bytesSent),
                     Number(f.packetsWaiting),
                     Number(f.framesWaiting),
                     std::to_string(f.dataAcks),
                     std::to_string(f.controlAcks),
                     known ? Number(f.dataCounter) : "0",
                     known ? Number(f.roundTrip) : "0"};
        rows.push_back(std::move(row));
    }
    // The set is replaced, not merged. A connection missing from one update is forgotten and shows
    // as new if it comes back.
    known_ = std::move(seen);
    return rows;
}

}  // namespace velmora

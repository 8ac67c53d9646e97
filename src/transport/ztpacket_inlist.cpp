/*
 * Reassembles one channel's frames and hands them on in order. AddPacket classifies each packet's
 * frameSeq against the window and answers duplicates, old frames and busy refusals. It adds the
 * packet to its frame or inserts a new frame in sorted place, and hands the head frame on when it
 * completes as the expected one. DeliverNext hands on a head frame that became deliverable later.
 * HandOnFirst advances expectedSeq_ and copies the packets into the complete list.
 */
#include "transport/ztpacket_inlist.h"

#include <cstring>
#include <memory>
#include <utility>

namespace velmora {

void ZTPACKET_INLIST::Reset() {
    CsGuard guard(lock_);
    frames_.clear();
    frameCount_.store(0, std::memory_order_relaxed);
    expectedSeq_ = kFirstSeq;
    busySeq_ = 0x7FFF;
    busyReplied_.store(false, std::memory_order_relaxed);
    lastPartial_ = PACKETRETURN{};
    // connectionKey 0xFFFF is the mark AddPacket reads as "no partial frame recorded yet".
    lastPartial_.connectionKey = 0xFFFF;
    lastDelivered_ = PACKETRETURN{};
    haveDelivered_ = false;
}

PACKETRETURN ZTPACKET_INLIST::ReplyFor(const ZTPACKET& packet, int32_t state) const {
    PACKETRETURN reply = StatusFromPacket(packet);
    reply.state = state;
    return reply;
}

std::optional<PACKETRETURN> ZTPACKET_INLIST::AddPacket(const ZTPACKET& packet,
                                                       ZTPACKET_COMPLETELIST& completeList) {
    CsGuard guard(lock_);
    const uint16_t frameSeq = packet.frameSeq.get();
    // The window's upper end is the last held frame's sequence, or expectedSeq_ itself when no
    // frame is held.
    const uint16_t hi = frames_.empty() ? expectedSeq_ : frames_.back().status.frameSeq.get();
    const SeqClass cls = ClassifySeq(frameSeq, expectedSeq_, hi);

    // noAck packets are handled before any window test, so their frameSeq never moves the window.
    // When the complete list already holds more than kBusyLimit packets, they are dropped without
    // a reply.
    if (packet.noAck != 0) {
        // Single-packet messages skip frames, order and acknowledgement.
        if (completeList.Count() > kBusyLimit) return std::nullopt;
        auto copy = std::make_unique<ZTPACKET>();
        std::memcpy(copy.get(), &packet, sizeof(ZTPACKET));
        completeList.Add(std::move(copy));
        return std::nullopt;
    }
    // Any packet of the frame handed on last gets the stored delivery record back, with its state
    // changed to FRAME_DUPLICATE.
    if (haveDelivered_ && frameSeq == lastDelivered_.frameSeq.get()) {
        lastDelivered_.state = FRAME_DUPLICATE;
        return lastDelivered_;
    }
    if (cls == SEQ_OLD) return ReplyFor(packet, FRAME_OLD);

    auto frame = frames_.begin();
    while (frame != frames_.end() && !frame->Matches(packet)) ++frame;

    // A packet is refused only when no held frame matches it, a limit is exceeded, and its frame
    // would either start an empty list or lie ahead of the last frame held. A frame filling a gap
    // inside the window passes, so the frame that unblocks delivery still gets in.
    if (frame == frames_.end() &&
        (completeList.Count() > kBusyLimit || FrameCount() > kBusyLimit) &&
        (FrameCount() == 0 || cls == SEQ_AHEAD)) {
        if (frameSeq == busySeq_) return std::nullopt;  // this frame was refused already
        busyReplied_.store(true, std::memory_order_relaxed);
        busySeq_ = frameSeq;
        return ReplyFor(packet, FRAME_BUSY);
    }
    // Any packet that gets past the refusal clears the busy flag the owner reads.
    busyReplied_.store(false, std::memory_order_relaxed);

    int32_t r;
    if (frame != frames_.end()) {
        r = frame->AddPacket(packet);
    } else {
        // A packet that cannot start a frame is dropped before a frame is made
        // for it: its framePackets may be anything.
        if (packet.framePackets < 1 || packet.framePackets > kMaxFramePackets) return std::nullopt;
        ZTPacketFrame created(packet.framePackets);
        r = created.AddPacket(packet);
        if (r == ZTPacketFrame::kRejected) return std::nullopt;
        frame = InsertFrame(std::move(created), cls);
    }
    if (r == ZTPacketFrame::kRejected) return std::nullopt;

    if (r == ZTPacketFrame::kComplete) {
        // Only a completed frame that is both the expected one and at the head is handed on here.
        // Any other completed frame is answered with its own status and waits for DeliverNext.
        if (frameSeq == expectedSeq_ && frame == frames_.begin()) return HandOnFirst(completeList);
        return frame->status;
    }
    // A partial frame draws an acknowledgement only when it differs from the frame last answered
    // as partial. The first partial frame after Reset is recorded silently, and further packets of
    // the same frame get nothing.
    if (lastPartial_.connectionKey.get() == 0xFFFF) {
        lastPartial_ = frame->status;
        return std::nullopt;
    }
    if (frame->status.frameSeq.get() != lastPartial_.frameSeq.get()) {
        lastPartial_ = frame->status;
        return lastPartial_;
    }
    return std::nullopt;
}

std::list<ZTPacketFrame>::iterator ZTPACKET_INLIST::InsertFrame(ZTPacketFrame&& frame,
                                                                SeqClass cls) {
    // Frames ahead are appended. Any other frame goes before the first held frame it precedes,
    // which keeps the list in sequence order; e.g. 12 goes between 10 and 14.
    auto at = frames_.end();
    if (!frames_.empty() && cls != SEQ_AHEAD) {
        const uint16_t seq = frame.status.frameSeq.get();
        at = frames_.begin();
        while (at != frames_.end() && !SeqPrecedes(seq, at->status.frameSeq.get())) ++at;
    }
    frameCount_.fetch_add(1, std::memory_order_relaxed);
    return frames_.insert(at, std::move(frame));
}

PACKETRETURN ZTPACKET_INLIST::HandOnFirst(ZTPACKET_COMPLETELIST& completeList) {
    ZTPacketFrame& frame = frames_.front();
    // Steps by the frame's packet count modulo 65536: a frame at 0xFFFF with 64 packets makes
    // expectedSeq_ 0x003F.
    expectedSeq_ = static_cast<uint16_t>(frame.status.frameSeq.get() + frame.status.framePackets);
    lastDelivered_ = frame.status;
    lastDelivered_.state = FRAME_DELIVERED;
    haveDelivered_ = true;
    for (uint32_t i = 0; i < frame.receivedCount; ++i) {
        auto copy = std::make_unique<ZTPACKET>();
        std::memcpy(copy.get(), &frame.Packet(i), sizeof(ZTPACKET));
        completeList.Add(std::move(copy));
    }
    frames_.pop_front();
    frameCount_.fetch_sub(1, std::memory_order_relaxed);
    // A frame that does not line up with the stream (a late packet of an
    // earlier set-up of the connection) can be left behind the window by this
    // hand-on. It can never be handed on, and at the head of the list it would
    // stop every later frame: it goes now. Its packets draw FRAME_OLD as
    // before.
    while (!frames_.empty() && SeqPrecedes(frames_.front().status.frameSeq.get(), expectedSeq_)) {
        frames_.pop_front();
        frameCount_.fetch_sub(1, std::memory_order_relaxed);
    }
    return lastDelivered_;
}

std::optional<PACKETRETURN> ZTPACKET_INLIST::DeliverNext(ZTPACKET_COMPLETELIST& completeList) {
    CsGuard guard(lock_);
    if (frames_.empty()) return std::nullopt;
    const ZTPacketFrame& first = frames_.front();
    // The head frame must be complete and its first packet must carry expectedSeq_. Otherwise
    // nothing moves, and the caller stops repeating.
    if (first.status.state.get() != FRAME_COMPLETE ||
        first.Packet(0).frameSeq.get() != expectedSeq_)
        return std::nullopt;
    return HandOnFirst(completeList);
}

}  // namespace velmora

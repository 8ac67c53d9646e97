/*
 * Keeps one connection's pending frames and drives their transmission, retransmission and removal.
 * Queue, Send and QueueFrame append frames under pendingLock_ and number their packets from the
 * channel's counter. The engine's thread calls SenderPass to transmit and time out frames, and
 * NextPassIn to learn how long it may sleep. ApplyAcknowledgements consumes the records an
 * AckReceiver collected and either removes frames, feeding the round-trip estimator, or marks them
 * for a partial resend. FrameTimeout combines the estimator with the optional doubling schedule
 * set by StartEstimate.
 */
#include "transport/framesender.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

// Sequence distance covered from a frame's start to the counter.
uint32_t Distance(uint16_t from, uint16_t to) {
    // The subtraction wraps in 16 bits. For example, from 0xFFFF to 2 gives 3.
    return static_cast<uint16_t>(to - from);
}

}  // namespace

FrameSender::FrameSender(const SenderParams& params, SenderEvents* events)
    : params_(params), events_(events != nullptr ? events : &noEvents_) {}

FrameSender::~FrameSender() = default;

void FrameSender::SetOrigin(const PacketOrigin& origin) {
    CsGuard guard(pendingLock_);
    origin_ = origin;
}

void FrameSender::Reset() {
    CsGuard guard(pendingLock_);
    frames_.clear();
    inFlight_.store(0);
    // Both channels restart together, so any frameSeq seen before the reset may be reused.
    counters_[0] = counters_[1] = kFirstSeq;
    idle_.store(true);
    paused_.store(false);
}

uint16_t FrameSender::Counter(uint8_t channel) {
    CsGuard guard(pendingLock_);
    // The & 1 keeps any channel value inside the two-entry array.
    return counters_[channel & 1];
}

uint32_t FrameSender::OutstandingSpan(uint8_t channel) const {
    uint32_t span = 0;
    // The result is the largest distance from a pending frame's start to the next sequence number.
    // The caller must hold pendingLock_.
    for (const ZTPacketFrame& f : frames_) {
        const ZTPACKET& first = f.Packet(0);
        if (first.channel == channel)
            span = std::max(span, Distance(first.frameSeq.get(), counters_[channel]));
    }
    return span;
}

int32_t FrameSender::Queue(uint8_t channel, uint8_t noAck, const void* data, uint32_t length,
                           uint32_t now, uint16_t* lastFrameSeq) {
    bool queued = false;
    uint16_t last = 0;
    const int32_t result = QueueMessage(channel, noAck, data, length, now, queued, last);
    // lastFrameSeq is written only when frames were actually queued, so on kRefused or
    // kInvalidMessage the caller's value is left as it was.
    if (queued && lastFrameSeq != nullptr) *lastFrameSeq = last;
    return result;
}

int32_t FrameSender::QueueMessage(uint8_t channel, uint8_t noAck, const void* data, uint32_t length,
                                  uint32_t now, bool& queued, uint16_t& lastFrameSeq) {
    // A noAck message is never resent, so it must fit in one packet's data.
    if (channel > kControlChannel || length > kMaxMessageLength ||
        (length > 0 && data == nullptr) || (noAck != 0 && length > kPacketDataSize))
        return kInvalidMessage;
    CsGuard guard(pendingLock_);
    // The data channel is refused only once more than dataInFlightLimit frames are in flight. A
    // limit of 0 disables this check.
    if (channel == kDataChannel && params_.dataInFlightLimit != 0 &&
        inFlight_.load() > params_.dataInFlightLimit)
        return kRefused;
    // Frames spread over more than half the sequence space would look old to
    // the receiver and be answered FRAME_OLD, that is, lost.
    if (OutstandingSpan(channel) + MessageCutter::PacketCount(length) > kMaxMessagePackets)
        return kRefused;

    MessageCutter cutter(static_cast<const uint8_t*>(data), length, channel, noAck ? 1 : 0,
                         origin_);
    // NextFramePackets answers 0 once the whole message is cut. Each frame is numbered from the
    // channel's counter, and the frameSeq WriteFrame answers is the one Send waits on.
    while (const uint32_t n = cutter.NextFramePackets()) {
        ZTPacketFrame& frame = frames_.emplace_back(n);
        lastFrameSeq = cutter.WriteFrame(frame.Packets(), counters_[channel], now);
        frame.status = StatusFromPacket(frame.Packet(0));
        // The state is PARTIAL from the start, so a frame nobody has acknowledged yet counts as
        // still missing packets.
        frame.status.state = FRAME_PARTIAL;
        inFlight_.fetch_add(1);
    }
    queued = true;
    return static_cast<int32_t>(length);
}

int32_t FrameSender::QueueFrame(uint8_t channel, ZTPACKET* packets, uint32_t count, uint32_t now,
                                uint16_t* frameSeq) {
    if (channel > kControlChannel || packets == nullptr || count < 1 || count > kMaxFramePackets)
        return kInvalidMessage;
    for (uint32_t i = 0; i < count; ++i)
        if (packets[i].channel != channel) return kInvalidMessage;
    CsGuard guard(pendingLock_);
    if (channel == kDataChannel && params_.dataInFlightLimit != 0 &&
        inFlight_.load() > params_.dataInFlightLimit)
        return kRefused;
    if (OutstandingSpan(channel) + count > kMaxMessagePackets) return kRefused;

    // For example, with the counter at 0xFFFF and count 3, the packets get seq 0xFFFF, 0 and 1,
    // every frameSeq is 0xFFFF, and the counter ends at 2.
    uint16_t& counter = counters_[channel];
    const uint16_t first = counter;
    ZTPacketFrame& frame = frames_.emplace_back(count);
    for (uint32_t i = 0; i < count; ++i) {
        ZTPACKET& p = frame.Packet(i);
        // The caller's packet is copied whole, and then every field this sender owns is
        // overwritten, so stale numbering or origin data in the input does not survive.
        std::memcpy(&p, &packets[i], sizeof(ZTPACKET));
        p.seq = counter;
        counter = static_cast<uint16_t>(counter + 1);
        p.framePackets = static_cast<uint8_t>(count);
        p.frameSeq = first;
        p.reserved1 = 0;
        p.reserved2 = 0;
        p.connectionKey = origin_.connectionKey;
        p.ackPort.setRaw(origin_.ackPortRaw);
        p.sendTick = now;
        p.senderAddress.setRaw(origin_.senderAddressRaw);
    }
    frame.status = StatusFromPacket(frame.Packet(0));
    frame.status.state = FRAME_PARTIAL;
    inFlight_.fetch_add(1);
    if (frameSeq != nullptr) *frameSeq = first;
    return static_cast<int32_t>(count);
}

void FrameSender::AddRoundTripSample(uint32_t ms) {
    CsGuard guard(pendingLock_);
    estimator_.AddSample(ms);
    estimator_.Compute(100);
}

int32_t FrameSender::Send(uint8_t channel, uint8_t noAck, const void* data, uint32_t length,
                          uint32_t waitMs, const Clock& clock,
                          const std::function<bool()>& stillOpen) {
    bool queued = false;
    uint16_t lastFrameSeq = 0;
    const int32_t result =
        QueueMessage(channel, noAck, data, length, clock.Now(), queued, lastFrameSeq);
    // A refused, invalid, noAck or no-wait call returns at once. Only an acknowledged frame ever
    // leaves the list through an acknowledgement.
    if (!queued || waitMs == 0 || noAck != 0) return result;
    const uint32_t begin = clock.Now();
    for (;;) {
        // The message's last frame is checked, which assumes earlier frames are no longer needed
        // once it is gone.
        if (!IsFramePending(channel, lastFrameSeq)) return result;
        if (stillOpen && !stillOpen()) return kClosed;
        // The time-out leaves the frames queued. Only the wait ends.
        if (TickDiff(clock.Now(), begin) > waitMs) {
            waitTimeouts_.fetch_add(1);
            return params_.waitTimeoutResult;
        }
        SleepMs(params_.waitPollMs);
    }
}

bool FrameSender::IsFramePending(uint8_t channel, uint16_t frameSeq) {
    CsGuard guard(pendingLock_);
    for (const ZTPacketFrame& f : frames_) {
        const ZTPACKET& first = f.Packet(0);
        if (first.frameSeq.get() == frameSeq && first.channel == channel) return true;
    }
    return false;
}

void FrameSender::Transmit(ZTPacketFrame& frame, uint32_t now, DatagramSink& sink) {
    frame.status.sendTick = now;
    const uint32_t count = frame.PacketCount();
    for (uint32_t i = 0; i < count; ++i) {
        // If the sink goes inactive partway, the remaining packets are skipped. sendTick was
        // already updated, so the frame times out and is resent.
        if (!sink.Active()) return;
        // Packets the receiver's bitmap reports as held are skipped, so a partial resend sends
        // only the gaps.
        if (ReceivedBit(frame.status, i)) continue;
        ZTPACKET& packet = frame.Packet(i);
        packet.sendTick = now;
        // Send errors are not looked at: the time-out covers them.
        (void)sink.Send(&packet, sizeof(ZTPACKET));
    }
}

void FrameSender::Remove(FrameList::iterator frame) {
    frames_.erase(frame);
    // Every frame adds one to inFlight_ when queued and loses one here, so the count matches
    // frames_.size().
    inFlight_.fetch_sub(1);
}

void FrameSender::MoveToFront(FrameList::iterator frame) {
    // splice relinks the node in place, so the frame's iterator and references stay valid.
    if (frame != frames_.begin()) frames_.splice(frames_.begin(), frames_, frame);
}

bool FrameSender::HasFrames() {
    CsGuard guard(pendingLock_);
    return !frames_.empty();
}

void FrameSender::SenderPass(uint32_t now, DatagramSink& sink) {
    if (!sink.Active()) return;
    CsGuard guard(pendingLock_);
    if (frames_.empty()) {
        // idle_ becomes true only when the list is empty, and false when a frame is requeued.
        idle_.store(true);
        return;
    }
    const bool paused = paused_.load();

    // The list is searched front to back, so requeued frames moved to the front go before new
    // ones.
    auto next = std::find_if(frames_.begin(), frames_.end(), [&](const ZTPacketFrame& f) {
        return f.sent == 0 && MayGo(f, paused);
    });
    if (next != frames_.end()) {
        next->sent = 1;
        ++next->sendCount;
        Transmit(*next, now, sink);
        events_->FrameSent(*next);
        // A noAck frame expects no acknowledgement, so it is counted as done and dropped right
        // after its one transmission. Its bytes count as whole packets, not the real message
        // length.
        if (next->Packet(0).noAck != 0) {
            const uint32_t bytes = next->PacketCount() * static_cast<uint32_t>(kPacketDataSize);
            bytesDone_.fetch_add(bytes);
            events_->FrameDone(bytes);
            Remove(next);
        }
    }

    // The frame just transmitted has a fresh sendTick, so this search cannot pick it in the same
    // pass.
    auto late = std::find_if(frames_.begin(), frames_.end(), [&](const ZTPacketFrame& f) {
        return f.sent == 1 && MayGo(f, paused) &&
               TickDiff(now, f.status.sendTick.get()) > FrameTimeout(f);
    });
    if (late != frames_.end()) {
        late->sent = 0;
        // The frame is marked unsent and moved to the front, so the next pass resends it before
        // any new frame.
        MoveToFront(late);
        idle_.store(false);
        events_->FrameTimedOut();
        // Each time-out lengthens the estimate by 10 ms through an extra sample, but only while
        // the average stays under 1000 ms.
        if (estimator_.Average() < 1000) {
            estimator_.AddSample(estimator_.Average() + 10);
            estimator_.Compute(100);
        }
    }
}

bool FrameSender::MayGo(const ZTPacketFrame& frame, bool paused) {
    // The peer's pause holds the data channel only. Control messages still
    // go and are resent: among them this side's own resume, which a peer
    // paused in turn waits for before it can take what would let it resume
    // this side.
    return !paused || frame.Packet(0).channel == kControlChannel;
}

uint32_t FrameSender::FrameTimeout(const ZTPacketFrame& frame) const {
    const uint32_t timeout = RetransmitTimeout(estimator_.Average(), params_.timeoutCapMs);
    if (firstResendMs_ == 0) return timeout;
    // With firstResendMs set, a frame sent once waits firstResendMs, a frame sent twice waits
    // twice that, and so on. For example, 200 ms after three sends gives 800 ms, limited by the
    // estimator's time-out. The shift stops at 16 doublings.
    const uint32_t doublings =
        std::min<uint32_t>(frame.sendCount > 0 ? frame.sendCount - 1 : 0, 16);
    const uint64_t scheduled = static_cast<uint64_t>(firstResendMs_) << doublings;
    return static_cast<uint32_t>(std::min<uint64_t>(scheduled, timeout));
}

uint32_t FrameSender::NextPassIn(uint32_t now) {
    CsGuard guard(pendingLock_);
    uint32_t next = UINT32_MAX;
    const bool paused = paused_.load();
    for (const ZTPacketFrame& f : frames_) {
        // Data frames held by a pause are ignored, so a paused sender with only data frames
        // answers UINT32_MAX.
        if (!MayGo(f, paused)) continue;  // the resume wakes the sender
        if (f.sent == 0) return 0;
        const uint32_t age = TickDiff(now, f.status.sendTick.get());
        const uint32_t timeout = FrameTimeout(f);
        // Due once its age exceeds the time-out.
        next = std::min(next, age > timeout ? 0 : timeout - age + 1);
    }
    return next;
}

FrameSender::FrameList::iterator FrameSender::FindFrame(uint8_t channel, uint16_t frameSeq,
                                                        uint16_t connectionKey) {
    return std::find_if(frames_.begin(), frames_.end(), [&](const ZTPacketFrame& f) {
        const ZTPACKET& first = f.Packet(0);
        // Matching the connectionKey as well means a record carrying another connection's key
        // finds no frame and is skipped.
        return first.frameSeq.get() == frameSeq && first.connectionKey.get() == connectionKey &&
               first.channel == channel;
    });
}

void FrameSender::ApplyAcknowledgements(uint8_t channel, ZTACKS_LIST& acks, uint32_t now) {
    // An empty list returns without taking pendingLock_.
    if (acks.Count() == 0) return;
    CsGuard guard(pendingLock_);
    while (const auto record = acks.Get()) {
        const auto frame = FindFrame(channel, record->frameSeq.get(), record->connectionKey.get());
        if (frame == frames_.end()) continue;  // already done, or never ours
        const int32_t state = record->state.get();
        if (FrameStateIsDone(state)) {
            const uint32_t bytes =
                frame->Packet(0).framePackets * static_cast<uint32_t>(kPacketDataSize);
            bytesDone_.fetch_add(bytes);
            // The send count is read before Remove, because the iterator is invalid afterwards.
            const bool sentOnce = frame->sendCount <= 1;
            Remove(frame);
            // The record carries the tick of the first packet the receiver
            // got, which for a frame sent more than once may belong to any of
            // its transmissions: such a sample would count the repair time as
            // round trip, and each longer time-out would lengthen the next
            // sample until the estimate reaches its cap. Only frames sent
            // once give a sample.
            if (sentOnce) {
                uint32_t sample = TickDiff(now, record->sendTick.get());
                // A zero sample becomes 10 ms, so it does not pull the average down to nothing.
                if (sample == 0) sample = 10;
                // The first real sample ends the short doubling schedule, and from then on only
                // the estimator sets the time-out.
                firstResendMs_ = 0;
                estimator_.AddSample(sample);
                events_->RoundTrip(estimator_.Compute(100));
            }
            events_->FrameDone(bytes);
        } else if (state == FRAME_PARTIAL || state == FRAME_BUSY) {
            // The record's bitmap says which packets the receiver holds; only
            // the others go out again. The frame's slots stay the bound of
            // what a transmission covers, whatever framePackets it announces.
            frame->status = *record;
            if (state == FRAME_BUSY) {
                frame->status.state = FRAME_PARTIAL;
                // A BUSY frame's sendTick restarts at now, so when busyResendsAtOnce is false it
                // waits a full time-out from this answer.
                frame->status.sendTick = now;
                events_->AckBusy();
                frame->sent = params_.busyResendsAtOnce ? 0 : 1;
            } else {
                frame->sent = 0;
            }
            MoveToFront(frame);
            idle_.store(false);
        }
    }
}

void FrameSender::StartEstimate(uint32_t ms, uint32_t percent, uint32_t firstResendMs) {
    CsGuard guard(pendingLock_);
    firstResendMs_ = firstResendMs;
    // Fill seeds every sample slot with ms, so the first Compute already yields that average.
    estimator_.Fill(ms);
    estimator_.Compute(percent);
}

uint32_t FrameSender::Average() {
    CsGuard guard(pendingLock_);
    return estimator_.Average();
}

uint32_t FrameSender::Timeout() {
    CsGuard guard(pendingLock_);
    // This is the estimator's time-out alone. A frame's actual wait may be shorter under the
    // firstResendMs schedule.
    return RetransmitTimeout(estimator_.Average(), params_.timeoutCapMs);
}

}  // namespace velmora

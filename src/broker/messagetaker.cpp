/*
 * Builds an application's send records into packets in a fixed frame buffer and hands whole frames
 * to the FrameSender. Take wraps TakeRecords and latches any negative result in failed_.
 * TakeRecords first retries a frame the sender refused. It then takes records one at a time,
 * checks each with Accept and copies it into the buffer with AddPacket. A frame is closed when the
 * message ends or the buffer is full. The buffer, remaining length, channel and empty-queue timer
 * persist between calls, so one message can span many calls.
 */
#include "broker/messagetaker.h"

#include <cstring>

#include "platform/tick.h"

namespace velmora {

// The trailing () value-initialises the buffer, so every packet starts zeroed.
MessageTaker::MessageTaker() : buffer_(new ZTPACKET[kMaxFramePackets]()) {}

void MessageTaker::Reset() {
    buffered_ = 0;
    frameClosed_ = false;
    inMessage_ = false;
    total_ = 0;
    remaining_ = 0;
    waitingSince_ = false;
    failed_ = false;
}

bool MessageTaker::Accept(const ZTSEND_RECORD& record) {
    const int32_t total = record.totalLength.get();
    const int32_t length = record.dataLength.get();
    if (!inMessage_) {
        // The first record of a message fixes its total, channel and noAck for every record that
        // follows.
        if (total < 0 || record.channel > kControlChannel) return false;
        if (!RecordFitsMessage(total, length, total, total, kPacketDataSize)) return false;
        inMessage_ = true;
        total_ = total;
        remaining_ = static_cast<uint32_t>(total);
        channel_ = record.channel;
        // noAck is honoured only when the whole message fits one packet. A longer noAck message
        // goes reliably.
        noAck_ = record.noAck != 0 && total <= static_cast<int32_t>(kPacketDataSize) ? 1 : 0;
        return true;
    }
    // Later records must keep the channel and fit the still-missing length that RecordFitsMessage
    // is given.
    return record.channel == channel_ &&
           RecordFitsMessage(total, length, total_, static_cast<int32_t>(remaining_),
                             kPacketDataSize);
}

void MessageTaker::AddPacket(const ZTSEND_RECORD& record) {
    const auto length = static_cast<uint32_t>(record.dataLength.get());
    ZTPACKET& p = buffer_[buffered_++];
    // The packet is cleared first, so fields not set below are zero rather than left over from an
    // earlier frame.
    std::memset(&p, 0, sizeof(p));
    p.messageLength = total_;
    p.dataLength = static_cast<uint16_t>(length);
    p.channel = channel_;
    p.noAck = noAck_;
    std::memcpy(p.data, record.data, length);
    remaining_ -= length;
}

bool MessageTaker::FlushFrame(FrameSender& sender, uint32_t now, uint32_t* framesQueued) {
    if (!frameClosed_) return true;
    const int32_t r = sender.QueueFrame(channel_, buffer_.get(), buffered_, now);
    // A refused frame stays buffered with frameClosed_ set and goes first at the next call.
    if (r == FrameSender::kRefused) return false;
    // kInvalidMessage cannot happen: channel and count were checked here.
    buffered_ = 0;
    frameClosed_ = false;
    ++*framesQueued;
    return true;
}

int32_t MessageTaker::Take(SendQueue& queue, FrameSender& sender, uint32_t now,
                           const Limits& limits, uint32_t* framesQueued) {
    *framesQueued = 0;
    // After a fault, every call answers kNothing until Reset.
    if (failed_) return kNothing;
    const int32_t result = TakeRecords(queue, sender, now, limits, framesQueued);
    if (result < 0) failed_ = true;
    return result;
}

int32_t MessageTaker::TakeRecords(SendQueue& queue, FrameSender& sender, uint32_t now,
                                  const Limits& limits, uint32_t* framesQueued) {
    // A frame the sender refused last time goes first.
    if (!FlushFrame(sender, now, framesQueued)) return kNothing;
    ZTSEND_RECORD record;
    for (;;) {
        const int32_t got = queue.Take(record);
        if (got == velmora::kQueueDamaged) return kDamagedQueue;
        if (got == kQueueNone) {
            if (!inMessage_) return kNothing;
            // The stall timer starts at the first empty look in the middle of a message. With
            // stallMs 10000 and the queue empty at tick 5000, a look at tick 15001 still finding
            // it empty answers kStalled.
            if (!waitingSince_) {
                waitingSince_ = true;
                emptySince_ = now;
            } else if (TickDiff(now, emptySince_) > limits.stallMs) {
                return kStalled;
            }
            return kNothing;
        }
        // Any record that arrives restarts the stall timing.
        waitingSince_ = false;
        if (!Accept(record)) return kBadRecord;
        AddPacket(record);
        const bool messageDone = remaining_ == 0;
        // With 64 packets per frame, a 100-packet message goes as a frame of 64 and then a frame
        // of 36.
        if (messageDone || buffered_ == kMaxFramePackets) {
            if (messageDone) inMessage_ = false;
            frameClosed_ = true;
            if (!FlushFrame(sender, now, framesQueued)) return kNothing;
            if (messageDone) {
                const int32_t left = queue.Count();
                // A negative count is taken as a damaged queue.
                if (left < 0) return kDamagedQueue;
                return left > 0 ? kMore : kNothing;
            }
            // A mid-message frame ends the call only when the sender holds more than maxInFlight
            // frames; otherwise taking goes on.
            if (sender.InFlight() > limits.maxInFlight) return kNothing;
        }
    }
}

}  // namespace velmora

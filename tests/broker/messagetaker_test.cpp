/*
 * Tests MessageTaker, which reads the send records the library writes into a SendQueue and hands
 * each whole message to a FrameSender as frames. Each test writes records into a queue laid over
 * plain memory and calls Take with a chosen tick and in-flight limit. It then drives SenderPass
 * into a PacketLog to inspect what would go on the wire. Queue, sender and taker keep state
 * between calls, so tests that run several cases reset all three between them.
 */
#include "broker/messagetaker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/messagepattern.h"

namespace velmora {
namespace {

// Every packet the sender transmits, in order.
class PacketLog : public DatagramSink {
  public:
    // Copies one ZTPACKET out of each datagram and reports the whole length as sent, so the sender
    // never sees a short write.
    int32_t Send(const void* data, size_t length) override {
        ZTPACKET p;
        std::memcpy(&p, data, sizeof(p));
        packets.push_back(p);
        return static_cast<int32_t>(length);
    }
    std::vector<ZTPACKET> packets;
};

class MessageTakerTest : public ::testing::Test {
  protected:
    MessageTakerTest()
        : memory(kSendQueueSize),
          queue(memory.data(), memory.size(), nullptr),
          sender(kBrokerSenderParams) {
        // The queue's header lives in the buffer itself, so it must be written before any Put or
        // Take.
        queue.Initialise();
    }

    // Writes a message as the library does: records of up to 997 bytes.
    void Write(const std::vector<uint8_t>& message, uint8_t noAck = 0) {
        const auto total = static_cast<int32_t>(message.size());
        size_t offset = 0;
        // A do-while, so an empty message still writes one record of total 0 and length 0. For
        // example, 998 bytes become records of 997 and 1, each carrying total 998.
        do {
            const size_t n = std::min<size_t>(997, message.size() - offset);
            ASSERT_EQ(
                queue.Put(Record(total, static_cast<int32_t>(n), message.data() + offset, noAck)),
                kQueueDone);
            offset += n;
        } while (offset < message.size());
    }

    static ZTSEND_RECORD Record(int32_t total, int32_t length, const uint8_t* data = nullptr,
                                uint8_t noAck = 0, uint8_t channel = 0) {
        ZTSEND_RECORD r;
        // Zeroing gives every unused field and data byte a known value, so packets built from the
        // record compare the same on every run.
        std::memset(&r, 0, sizeof(r));
        r.totalLength = total;
        r.dataLength = length;
        r.channel = channel;
        r.noAck = noAck;
        // The copy is clamped to the record's data field, so a bad case can claim a dataLength
        // larger than the bytes actually stored.
        if (data != nullptr && length > 0)
            std::memcpy(r.data, data,
                        std::min<size_t>(static_cast<size_t>(length), sizeof(r.data)));
        return r;
    }

    int32_t Take(uint32_t now = 1000, uint32_t maxInFlight = 500) {
        uint32_t frames = 0;
        // The second limit is how long a half-taken message may wait for its rest. With 10000, a
        // first empty look at 1000 keeps waiting through 11000 and stalls at 11001. The frame
        // count is not checked.
        return taker.Take(queue, sender, now, {maxInFlight, 10000}, &frames);
    }

    std::vector<uint8_t> memory;
    SendQueue queue;
    FrameSender sender;
    MessageTaker taker;
};

// The frame sizes of the packets sent, frame by frame.
std::vector<uint32_t> FrameSizes(const std::vector<ZTPACKET>& packets) {
    std::vector<uint32_t> sizes;
    // Steps from the first packet of each frame by its framePackets count, so a frame's packets
    // must be sent one after another.
    for (size_t i = 0; i < packets.size(); i += packets[i].framePackets)
        sizes.push_back(packets[i].framePackets);
    return sizes;
}

TEST_F(MessageTakerTest, MessagesBecomeFramesOfAtMost64PacketsWithTheirBytesInOrder) {
    struct Case {
        uint32_t size;
        std::vector<uint32_t> frames;
    };
    // 63808 is 64 records of 997, the largest single frame; one more byte starts a second frame of
    // one packet. An empty message still takes one packet.
    const Case cases[] = {
        {0, {1}}, {1, {1}}, {997, {1}}, {998, {2}}, {63808, {64}}, {63809, {64, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        MessagePattern pattern(c.size, c.size);
        std::vector<uint8_t> message;
        pattern.Fill(0, message);
        message.resize(c.size);
        sender.Reset();
        Write(message);
        EXPECT_EQ(Take(), MessageTaker::kNothing);
        EXPECT_FALSE(taker.InMessage());
        PacketLog log;
        // One sender pass per expected frame sends them all.
        for (size_t f = 0; f < c.frames.size(); ++f) sender.SenderPass(1000, log);
        EXPECT_EQ(FrameSizes(log.packets), c.frames);
        std::vector<uint8_t> rebuilt;
        for (const ZTPACKET& p : log.packets) {
            EXPECT_EQ(p.messageLength.get(), static_cast<int32_t>(c.size));
            rebuilt.insert(rebuilt.end(), p.data, p.data + p.dataLength.get());
        }
        EXPECT_EQ(rebuilt, message);
    }
}

TEST_F(MessageTakerTest, OneCallTakesOneMessageAndSaysWhetherMoreWait) {
    const std::vector<uint8_t> a(10, 1), b(20, 2);
    Write(a);
    Write(b);
    // kMore says another message waits; only the first one has gone in flight so far.
    EXPECT_EQ(Take(), MessageTaker::kMore);
    EXPECT_EQ(sender.InFlight(), 1u);
    EXPECT_EQ(Take(), MessageTaker::kNothing);
    EXPECT_EQ(sender.InFlight(), 2u);
}

TEST_F(MessageTakerTest, ALongMessageIsTakenInStepsWhileTooManyFramesAreInFlight) {
    // 1 000 000 bytes are 16 frames; with at most 3 in flight the taker hands
    // them over as the sender makes room, and the application keeps writing
    // as the queue empties (it holds 500 records, the message 1004).
    MessagePattern pattern(7, 1000000);
    std::vector<uint8_t> message;
    pattern.Fill(0, message);
    message.resize(1000000);
    const auto total = static_cast<int32_t>(message.size());
    size_t written = 0;
    PacketLog log;
    // The round cap only bounds a hang. The loop ends once every byte is written and the taker
    // holds no partial message.
    for (int round = 0; round < 5000 && (written < message.size() || taker.InMessage()); ++round) {
        while (written < message.size()) {
            const size_t n = std::min<size_t>(997, message.size() - written);
            // A full queue refuses the record; the rest is retried next round, after taking has
            // made room.
            if (queue.Put(Record(total, static_cast<int32_t>(n), &message[written])) != kQueueDone)
                break;
            written += n;
        }
        // As the connection thread does: taking only while at most 3 are out.
        if (sender.InFlight() <= 3) (void)Take(1000, 3);
        // Taking only while at most 3 are out can add one frame, so 4 is the most that can be in
        // flight.
        EXPECT_LE(sender.InFlight(), 4u);
        sender.SenderPass(1000, log);
        // The receiver acknowledges every frame sent so far.
        ZTACKS_LIST acks;
        for (const ZTPACKET& p : log.packets) {
            // Only the first packet of each frame (seq equal to frameSeq) is acknowledged, once
            // per frame.
            if (p.seq.get() != p.frameSeq.get()) continue;
            PACKETRETURN r = StatusFromPacket(p);
            r.state = FRAME_DELIVERED;
            (void)acks.Add(r);
        }
        sender.ApplyAcknowledgements(kDataChannel, acks, 1001);
    }
    ASSERT_FALSE(taker.InMessage());
    // Frames taken in the last rounds still need passes to go out before the bytes can be
    // compared.
    for (int pass = 0; pass < 20; ++pass) sender.SenderPass(1000, log);  // the last frames
    std::vector<uint8_t> rebuilt;
    for (const ZTPACKET& p : log.packets)
        rebuilt.insert(rebuilt.end(), p.data, p.data + p.dataLength.get());
    EXPECT_EQ(rebuilt, message);
}

TEST_F(MessageTakerTest, ImpossibleRecordsEndTheConnection) {
    const uint8_t data[997] = {};
    struct Case {
        const char* what;
        std::vector<ZTSEND_RECORD> records;
    };
    const Case cases[] = {
        {"negative total", {Record(-5, 5, data)}},
        {"channel 2", {Record(5, 5, data, 0, 2)}},
        {"no data in a message of 5", {Record(5, 0, data)}},
        {"more data than 997", {Record(2000, 998, data)}},
        {"more data than the message", {Record(5, 6, data)}},
        {"data in an empty message", {Record(0, 1, data)}},
        {"second record of another total", {Record(1000, 997, data), Record(999, 3, data)}},
        {"second record beyond the total", {Record(1000, 997, data), Record(1000, 4, data)}},
        {"second record on the other channel",
         {Record(1000, 997, data), Record(1000, 3, data, 0, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh header, taker and sender, because a bad record leaves the taker
        // refusing all later records.
        queue.Initialise();
        taker.Reset();
        sender.Reset();
        for (const ZTSEND_RECORD& r : c.records) ASSERT_EQ(queue.Put(r), kQueueDone);
        EXPECT_EQ(Take(), MessageTaker::kBadRecord);
        // The connection is closing: what follows is left alone, and the
        // fault is not answered twice.
        ASSERT_EQ(queue.Put(Record(3, 3, data)), kQueueDone);
        // After kBadRecord, a valid record put into the queue must stay there untouched, and Take
        // reports nothing rather than a second fault.
        const int32_t waiting = queue.Count();
        EXPECT_EQ(Take(), MessageTaker::kNothing);
        EXPECT_EQ(queue.Count(), waiting);
        EXPECT_EQ(sender.InFlight(), 0u);
    }
}

TEST_F(MessageTakerTest, AMessageWhoseRestDoesNotComeStallsAfterTheLimit) {
    const uint8_t data[997] = {};
    ASSERT_EQ(queue.Put(Record(1500, 997, data)), kQueueDone);
    EXPECT_EQ(Take(1000), MessageTaker::kNothing);
    EXPECT_TRUE(taker.InMessage());
    EXPECT_EQ(Take(11000), MessageTaker::kNothing) << "the wait began at the first empty look";
    EXPECT_EQ(Take(11001), MessageTaker::kStalled);

    // The rest arriving in time completes the message instead.
    taker.Reset();
    sender.Reset();
    ASSERT_EQ(queue.Put(Record(1500, 997, data)), kQueueDone);
    EXPECT_EQ(Take(1000), MessageTaker::kNothing);
    EXPECT_EQ(Take(9000), MessageTaker::kNothing);
    // The rest is taken at 20000, past the limit counted from 1000, because it is already in the
    // queue when the taker looks.
    ASSERT_EQ(queue.Put(Record(1500, 503, data)), kQueueDone);
    EXPECT_EQ(Take(20000), MessageTaker::kNothing);
    EXPECT_FALSE(taker.InMessage());
    EXPECT_EQ(sender.InFlight(), 1u);
}

TEST_F(MessageTakerTest, NoAckTravelsOnlyWithSinglePacketMessages) {
    Write(std::vector<uint8_t>(997, 3), 1);
    Write(std::vector<uint8_t>(998, 4), 1);
    EXPECT_EQ(Take(), MessageTaker::kMore);
    EXPECT_EQ(Take(), MessageTaker::kNothing);
    PacketLog log;
    sender.SenderPass(1000, log);
    sender.SenderPass(1000, log);
    // The 997-byte message is one packet and the 998-byte message is two.
    ASSERT_EQ(log.packets.size(), 3u);
    EXPECT_EQ(log.packets[0].noAck, 1);
    EXPECT_EQ(log.packets[1].noAck, 0) << "a longer message is sent reliably";
    EXPECT_EQ(log.packets[2].noAck, 0);
    EXPECT_EQ(sender.InFlight(), 1u) << "the noAck frame is gone, the reliable one waits";
}

TEST_F(MessageTakerTest, ADamagedQueueHeaderIsReportedOnceUntilTheConnectionIsSetUpAgain) {
    // Writes the count straight into the header, bypassing Put.
    StoreLe<uint16_t>(memory.data() + 6, 600);  // a count beyond the capacity
    EXPECT_EQ(Take(), MessageTaker::kDamagedQueue);
    EXPECT_EQ(Take(), MessageTaker::kNothing) << "the connection is closing already";
    // A new connection in the slot: fresh header, fresh taker.
    queue.Initialise();
    taker.Reset();
    Write(std::vector<uint8_t>(10, 7));
    // Once the queue is initialised and the taker reset, taking works normally again: the 10-byte
    // message goes in flight as one frame.
    EXPECT_EQ(Take(), MessageTaker::kNothing);
    EXPECT_EQ(sender.InFlight(), 1u);
}

}  // namespace
}  // namespace velmora

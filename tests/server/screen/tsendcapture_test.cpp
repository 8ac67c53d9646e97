// The send thread over a frame in memory, with sessions that are only their
// outgoing queues.
#include "server/screen/tsendcapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "picturemodel.h"
#include "platform/tick.h"
#include "support/screenlike_frame.h"
#include "support/waituntil.h"

namespace velmora {
namespace {

class SendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        grid_.Build(frame_.width, frame_.height, frame_.stride, 4);  // 6 x 4 blocks
        config_.Update([](VelmoraConfig& c) {
            c.colorBits = 24;
            c.current = {50, 5, 10};  // at most 10 blocks per message
        });
        // idle_ is registered with the user list but never made active, so it stands for a session
        // that must receive nothing.
        for (ScreenSession* s : {&a_, &b_, &idle_}) users_.Add(s);
        a_.SetActive(true);
        b_.SetActive(true);
        // The frame is handed over in SetUp, before any test calls Start, so the send thread
        // always has pixels to encode.
        sender_.SetFrame({&grid_, frame_.pixels.data(), grid_.FrameBytes()});
    }
    void Queue(std::vector<int32_t> numbers) {
        sender_.QueueBlocks(numbers.data(), int(numbers.size()));
    }

    const testing::ScreenlikeFrame frame_ = testing::MakeScreenlikeFrame(320, 200, 2);
    BlockGrid grid_;
    LiveConfig config_;
    UserList users_;
    ScreenSession a_, b_, idle_;
    TSendCapture sender_{config_, users_};
};

// All 24 numbers are queued before the thread starts. Each message is decoded into a picture model
// and checked against the frame's own pixels.
TEST_F(SendTest, EachBatchIsEncodedOnceAndCopiedToEveryActiveSession) {
    std::vector<int32_t> all;
    for (int n = 0; n < grid_.Count(); ++n) all.push_back(n);
    Queue(all);
    ASSERT_TRUE(sender_.Start());
    ASSERT_TRUE(WaitUntil([&] { return sender_.QueueEmpty(); }));
    // An empty queue alone does not show that the copies reached the sessions, so this also waits
    // for b's three messages.
    ASSERT_TRUE(WaitUntil([&] { return b_.QueuedCount() == 3; }));

    // 24 blocks at most 10 a message: 10, 10, 4; the same bytes for both.
    const SendStats stats = sender_.Stats();
    EXPECT_EQ(stats.batches, 3u);
    // Copies are batches times active sessions: 3 x 2 = 6, with idle_ not counted.
    EXPECT_EQ(stats.copies, 6u);
    EXPECT_EQ(idle_.QueuedCount(), 0);
    testing::PictureModel picture(frame_.width, frame_.height);
    std::vector<uint8_t> ma, mb;
    int blocks = 0;
    // a's and b's messages are taken in step, so each pair must be byte-for-byte equal.
    while (a_.TakeMessage(ma)) {
        ASSERT_TRUE(b_.TakeMessage(mb));
        EXPECT_EQ(ma, mb);
        // Apply returns how many blocks the message carried and compares each decoded block with
        // the frame.
        const int n = picture.Apply(ma.data(), ma.size(), frame_.pixels.data(), frame_.stride);
        EXPECT_LE(n, 10);
        blocks += n;
    }
    EXPECT_EQ(blocks, 24);
    // Uncovered 0 means every pixel was covered by some block, and Mismatches 0 means every
    // decoded pixel equals the frame.
    EXPECT_EQ(picture.Uncovered(), 0u);
    EXPECT_EQ(picture.Mismatches(), 0);
}

TEST_F(SendTest, PausedSendsNothingAndNumbersWithoutAnActiveSessionAreDropped) {
    ASSERT_TRUE(sender_.Start());
    sender_.Pause();
    Queue({1, 2, 3});
    Queue({1});   // changed again while waiting: moves to the front
    SleepMs(60);  // a dozen passes
    // Three, not four: the repeated 1 is merged with its earlier entry rather than queued twice.
    EXPECT_EQ(sender_.QueueSize(), 3);
    EXPECT_EQ(sender_.Stats().batches, 0u);
    sender_.Resume();
    // A single message is expected because three blocks are under the limit of ten per message.
    ASSERT_TRUE(WaitUntil([&] { return a_.QueuedCount() == 1; }));
    {
        // One message: block 1 first and once, then the others newest first.
        std::vector<uint8_t> m, payload;
        ASSERT_TRUE(a_.TakeMessage(m));
        TLZ lz;
        MESSAGE_HEADER header{};
        // The expanded payload's header supplies the block count and depth that the reader needs.
        ASSERT_GT(ExpandMessagePayload(lz, m.data(), m.size(), &header, payload), 0);
        ScreenBlocksReader reader;
        ASSERT_EQ(reader.Begin(payload.data(), payload.size(), header.blockCount, header.depth,
                               frame_.width, frame_.height),
                  amOk);
        std::vector<int> order;
        BlockView block;
        while (reader.Next(&block) == 1) order.push_back(block.index);
        // 1 comes first because it was queued again. 3 comes before 2 because it was queued later.
        EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
    }

    a_.SetActive(false);
    b_.SetActive(false);
    Queue({4, 5});
    // With no active session, the queued numbers are drained without producing a batch.
    ASSERT_TRUE(WaitUntil([&] { return sender_.QueueEmpty(); }));
    // The pause gives the thread time to encode any batch it might still make, so the unchanged
    // count below means something.
    SleepMs(20);
    EXPECT_EQ(sender_.Stats().batches, 1u);
    EXPECT_EQ(a_.QueuedCount(), 0);
}

}  // namespace
}  // namespace velmora

// One memory block: its lock state by the conflict table, bounded reads and
// writes, and waits for its system-wide mutex.
#include "server/engine/ztshared_networkmemory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared_name.h"
#include "platform/tick.h"
#include "platform/ztthread.h"
#include "server/engine/ztnsm_request.h"

namespace velmora {
namespace {

// A thread that does nothing; tests set its stop request.
class IdleThread : public ZTTHREAD {};

// Blocks made here are not in a store, which would remove their mutex
// objects: the fixture does.
class NsmBlock : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const std::string& name : mutexNames_) {
            const std::string object = SharedMutexObjectName(name);
            if (!object.empty()) shm_unlink(object.c_str());
        }
    }

    std::shared_ptr<ZTSHARED_NETWORKMEMORY> MakeBlock(const std::string& what, uint32_t size,
                                                      uint8_t type) {
        const std::string name = "nsmtest" + std::to_string(getpid()) + "_" + what;
        std::string why;
        auto block = ZTSHARED_NETWORKMEMORY::Make(name, size, type, &why);
        EXPECT_NE(block, nullptr) << why;
        mutexNames_.push_back(ZTSHARED_NETWORKMEMORY::MutexName(name));
        return block;
    }

  private:
    std::vector<std::string> mutexNames_;
};

TEST_F(NsmBlock, ConflictTableRefusesExactlyTheListedTypes) {
    // Refused requested types for each held type; 5 and above refuse none.
    const std::vector<std::vector<int>> refused = {
        {}, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6}, {2, 4, 5}, {1, 2, 3, 5}, {}, {}};
    for (int held = 0; held < static_cast<int>(refused.size()); ++held) {
        for (int requested = 0; requested <= 6; ++requested) {
            const bool expected = std::find(refused[held].begin(), refused[held].end(),
                                            requested) != refused[held].end();
            EXPECT_EQ(ZTSHARED_NETWORKMEMORY::Conflicts(static_cast<uint8_t>(held),
                                                        static_cast<uint8_t>(requested)),
                      expected)
                << "held " << held << ", requested " << requested;
        }
    }
    EXPECT_FALSE(ZTSHARED_NETWORKMEMORY::Conflicts(255, 2));
}

TEST_F(NsmBlock, CreatorHoldsTheFirstLockUntilItUnlocks) {
    auto block = MakeBlock("creator", 8, 1);
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->InUse());
    EXPECT_EQ(block->LockCount(), 1);
    for (uint8_t t = 0; t <= 5; ++t) EXPECT_EQ(block->Lock(t, 100), nsrConflict) << int(t);

    EXPECT_EQ(block->Unlock(100), nsrDone);
    EXPECT_FALSE(block->InUse());
    EXPECT_EQ(block->LockCount(), 0);
    // Unlocking a block nobody holds changes nothing.
    EXPECT_EQ(block->Unlock(100), nsrDone);
    EXPECT_EQ(block->LockCount(), 0);

    // A free block takes any type, which becomes the holders' type.
    EXPECT_EQ(block->Lock(4, 100), nsrDone);
    EXPECT_EQ(block->AccessType(), 4);
    EXPECT_EQ(block->Lock(3, 100), nsrConflict);
    EXPECT_EQ(block->Lock(0, 100), nsrDone);
    EXPECT_EQ(block->AccessType(), 4) << "a later holder does not change the type";
    EXPECT_EQ(block->LockCount(), 2);
}

TEST_F(NsmBlock, SharedTypeThreeAdmitsThreeAndOne) {
    auto block = MakeBlock("three", 8, 3);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->Lock(3, 100), nsrDone);
    EXPECT_EQ(block->Lock(1, 100), nsrDone);
    for (uint8_t t : {2, 4, 5}) EXPECT_EQ(block->Lock(t, 100), nsrConflict) << int(t);
    EXPECT_EQ(block->LockCount(), 3);
    EXPECT_EQ(block->AccessType(), 3);
}

TEST_F(NsmBlock, LockersOfConflictingTypesNeverBothGetAFreeBlock) {
    auto block = MakeBlock("race", 4, 0);
    ASSERT_TRUE(block);
    ASSERT_EQ(block->Unlock(100), nsrDone);
    // Both lockers find the block free and queue up at its mutex, held here;
    // once it is let go, the check under the mutex admits only one type.
    ZTMUTEX holder;
    ASSERT_TRUE(holder.Create(block->MutexObjectName().c_str())) << holder.LastError();
    ASSERT_TRUE(holder.TryLock(1000));
    auto a = std::async(std::launch::async, [&] { return block->Lock(1, 20000); });
    auto b = std::async(std::launch::async, [&] { return block->Lock(4, 20000); });
    SleepMs(100);  // lets both reach the mutex; either order is right
    holder.Unlock();
    const int32_t ra = a.get(), rb = b.get();
    EXPECT_TRUE((ra == nsrDone) != (rb == nsrDone)) << ra << " " << rb;
    EXPECT_EQ(block->LockCount(), 1);
}

TEST_F(NsmBlock, TransfersStayInsideTheBlock) {
    auto block = MakeBlock("bounds", 16, 0);
    ASSERT_TRUE(block);
    const struct {
        uint32_t offset, length;
        int32_t result;
    } cases[] = {
        {0, 16, nsrDone},
        {15, 1, nsrDone},
        {16, 0, nsrDone},
        {16, 1, nsrOutOfRange},
        {1, 16, nsrOutOfRange},
        {17, 0, nsrOutOfRange},
        {0xFFFFFFFFu, 2, nsrOutOfRange},  // the 32-bit sum would wrap to 1
        {0xFFFFFFF0u, 0x20, nsrOutOfRange},
        {4, 0xFFFFFFFDu, nsrOutOfRange},
    };
    std::vector<uint8_t> bytes(64, 0xAB);
    for (const auto& c : cases) {
        EXPECT_EQ(block->Write(c.offset, c.length, bytes.data(), 100), c.result)
            << c.offset << "+" << c.length;
        EXPECT_EQ(block->Read(c.offset, c.length, bytes.data(), 100), c.result)
            << c.offset << "+" << c.length;
    }
}

TEST_F(NsmBlock, WritesLandWhereAskedAndTheRestStaysZero) {
    auto block = MakeBlock("data", 10, 0);
    ASSERT_TRUE(block);
    int writes = 0;
    block->SetOnWrite([&](ZTSHARED_NETWORKMEMORY& b) {
        EXPECT_EQ(&b, block.get());
        ++writes;
    });
    const uint8_t in[] = {1, 2, 3};
    ASSERT_EQ(block->Write(7, 3, in, 100), nsrDone);
    ASSERT_EQ(block->Write(8, 3, in, 100), nsrOutOfRange);
    EXPECT_EQ(writes, 1) << "only a write that happened is reported";
    std::vector<uint8_t> out(10, 0xFF);
    ASSERT_EQ(block->Read(0, 10, out.data(), 100), nsrDone);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 2, 3}));
}

TEST_F(NsmBlock, AMutexHeldElsewhereTimesTheWaitOut) {
    auto block = MakeBlock("held", 4, 0);
    ASSERT_TRUE(block);
    // Another holder of the same system-wide mutex, on another thread (the
    // mutex is recursive for the thread that holds it).
    ZTMUTEX other;
    ASSERT_TRUE(other.Create(block->MutexObjectName().c_str())) << other.LastError();
    std::promise<bool> held;
    std::promise<void> release;
    std::thread holder([&] {
        held.set_value(other.TryLock(1000));
        release.get_future().wait();
        other.Unlock();
    });
    if (!held.get_future().get()) {
        release.set_value();
        holder.join();
        FAIL() << "the test could not take the mutex";
    }
    uint8_t b[4] = {};
    EXPECT_EQ(block->Write(0, 4, b, 30), nsrTimeout);
    EXPECT_EQ(block->Read(0, 4, b, 0), nsrTimeout);
    EXPECT_EQ(block->Lock(0, 30), nsrTimeout);
    EXPECT_EQ(block->Unlock(30), nsrTimeout);
    EXPECT_EQ(block->LockCount(), 1) << "nothing changed without the mutex";

    // A stop request of the waiting thread ends a long wait.
    IdleThread caller;
    caller.RequestStop();
    auto stopped =
        std::async(std::launch::async, [&] { return block->Write(0, 4, b, 600000, &caller); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), nsrTimeout);

    release.set_value();
    holder.join();
    EXPECT_EQ(block->Write(0, 4, b, 1000), nsrDone);
}

TEST_F(NsmBlock, EveryNameTheWireAllowsGetsAMutex) {
    const std::string longest(119, 'x');
    const std::string cases[] = {"plain-Name_1.2",  "",      "with space",
                                 "slash/and\\back", longest, std::string("\x01\xED\x95\x9C", 4)};
    std::vector<std::string> seen;
    for (const std::string& name : cases) {
        const std::string mutexName = ZTSHARED_NETWORKMEMORY::MutexName(name);
        EXPECT_FALSE(SharedMutexObjectName(mutexName).empty()) << "\"" << name << "\"";
        EXPECT_EQ(std::find(seen.begin(), seen.end(), mutexName), seen.end()) << mutexName;
        seen.push_back(mutexName);
    }
    // Names the per-user namespace takes are the mutex's name as they are.
    for (const char* name : {"plain-Name_1.2", "with space"})
        EXPECT_EQ(ZTSHARED_NETWORKMEMORY::MutexName(name), name);
    EXPECT_TRUE(MakeBlock(longest, 1, 0));
}

}  // namespace
}  // namespace velmora

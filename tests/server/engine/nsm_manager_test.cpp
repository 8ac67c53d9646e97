// The store of memory blocks: names, limits, blocks kept alive by their
// users, and the mutex objects it removes.
#include "server/engine/ztshared_networkmemory_manager.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared_name.h"
#include "platform/ztmutex.h"
#include "server/engine/ztnsm_request.h"

namespace velmora {
namespace {

std::string Name(const std::string& what) {
    return "nsmstore" + std::to_string(getpid()) + "_" + what;
}

bool MutexObjectExists(const ZTSHARED_NETWORKMEMORY& block) {
    return std::filesystem::exists("/dev/shm" + SharedMutexObjectName(block.MutexObjectName()));
}

TEST(NsmStore, CreateFindDuplicateAndDelete) {
    ZTSHARED_NETWORKMEMORY_MANAGER store;
    std::shared_ptr<ZTSHARED_NETWORKMEMORY> made, again;
    ASSERT_EQ(store.Create(Name("a"), 100, 3, &made), nsrDone);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Size(), 100u);
    EXPECT_EQ(made->LockCount(), 1);

    // A second create of the name leaves the block as it was.
    EXPECT_EQ(store.Create(Name("a"), 5, 1, &again), nsrExists);
    EXPECT_EQ(again, made);
    EXPECT_EQ(made->Size(), 100u);
    EXPECT_EQ(made->AccessType(), 3);
    EXPECT_EQ(made->LockCount(), 1);

    EXPECT_EQ(store.Find(Name("a")), made);
    EXPECT_EQ(store.Find(Name("A")), nullptr) << "names are case-sensitive";
    EXPECT_EQ(store.Find(Name("a") + "x"), nullptr);
    EXPECT_EQ(store.TotalBytes(), 100u);

    EXPECT_TRUE(store.Delete(Name("a")));
    EXPECT_FALSE(store.Delete(Name("a")));
    EXPECT_EQ(store.Find(Name("a")), nullptr);
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_EQ(store.TotalBytes(), 0u);
}

TEST(NsmStore, LimitsRefuseABlockAndTheStoreGoesOn) {
    NsmSettings limits;
    limits.maxBlockBytes = 1000;
    limits.maxTotalBytes = 1500;
    limits.maxBlocks = 3;
    ZTSHARED_NETWORKMEMORY_MANAGER store(limits);
    EXPECT_EQ(store.Create(Name("huge"), 0xFFFFFFFFu, 0), nsrNotCreated);
    EXPECT_EQ(store.Create(Name("big"), 1001, 0), nsrNotCreated);
    ASSERT_EQ(store.Create(Name("1"), 1000, 0), nsrDone);
    EXPECT_EQ(store.Create(Name("2"), 501, 0), nsrNotCreated) << "beyond the total";
    ASSERT_EQ(store.Create(Name("2"), 500, 0), nsrDone);
    ASSERT_EQ(store.Create(Name("3"), 0, 0), nsrDone);
    EXPECT_EQ(store.Create(Name("4"), 0, 0), nsrNotCreated) << "beyond the count";
    EXPECT_EQ(store.Count(), 3u);
    // Room made by a delete is there to use again.
    EXPECT_TRUE(store.Delete(Name("1")));
    EXPECT_EQ(store.Create(Name("4"), 1000, 0), nsrDone);
}

TEST(NsmStore, ADeletedBlockServesTheRequestThatHoldsItAndItsNameStartsAfresh) {
    ZTSHARED_NETWORKMEMORY_MANAGER store;
    std::shared_ptr<ZTSHARED_NETWORKMEMORY> old;
    ASSERT_EQ(store.Create(Name("kept"), 8, 0, &old), nsrDone);
    ASSERT_TRUE(MutexObjectExists(*old));
    const uint8_t in[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_EQ(old->Write(0, 8, in, 100), nsrDone);

    ASSERT_TRUE(store.Delete(Name("kept")));
    EXPECT_FALSE(MutexObjectExists(*old)) << "the name of its mutex is gone with it";
    // The request that found the block before the delete still has its bytes.
    uint8_t out[8] = {};
    EXPECT_EQ(old->Read(0, 8, out, 100), nsrDone);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(in, in + 8));

    std::shared_ptr<ZTSHARED_NETWORKMEMORY> fresh;
    ASSERT_EQ(store.Create(Name("kept"), 8, 0, &fresh), nsrDone);
    EXPECT_NE(fresh, old);
    ASSERT_EQ(fresh->Read(0, 8, out, 100), nsrDone);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(8, 0));
}

TEST(NsmStore, DestructionRemovesEveryBlocksMutexObject) {
    std::vector<std::shared_ptr<ZTSHARED_NETWORKMEMORY>> blocks(2);
    {
        ZTSHARED_NETWORKMEMORY_MANAGER store;
        ASSERT_EQ(store.Create(Name("x"), 1, 0, &blocks[0]), nsrDone);
        ASSERT_EQ(store.Create(Name("with space"), 1, 0, &blocks[1]), nsrDone);
        for (const auto& b : blocks) EXPECT_TRUE(MutexObjectExists(*b));
    }
    for (const auto& b : blocks) EXPECT_FALSE(MutexObjectExists(*b)) << b->Name();
}

TEST(NsmStore, RemovesOnlyMutexObjectsItMadeOnceNoBlockUsesThem) {
    ZTSHARED_NETWORKMEMORY_MANAGER store;
    // A mutex of this name exists before the block (another part of the
    // system, or another store): its object outlives the block.
    ZTMUTEX theirs;
    ASSERT_TRUE(theirs.Create(Name("theirs").c_str())) << theirs.LastError();
    std::shared_ptr<ZTSHARED_NETWORKMEMORY> block;
    ASSERT_EQ(store.Create(Name("theirs"), 1, 0, &block), nsrDone);
    ASSERT_TRUE(store.Delete(Name("theirs")));
    EXPECT_TRUE(MutexObjectExists(*block)) << "a name the store did not make stays";
    shm_unlink(SharedMutexObjectName(Name("theirs")).c_str());

    // Two names that give one object share it; it goes with the last of them.
    std::shared_ptr<ZTSHARED_NETWORKMEMORY> spaced, underscored;
    ASSERT_EQ(store.Create(Name("a b"), 1, 0, &spaced), nsrDone);
    ASSERT_EQ(store.Create(Name("a_b"), 1, 0, &underscored), nsrDone);
    ASSERT_EQ(SharedMutexObjectName(spaced->MutexObjectName()),
              SharedMutexObjectName(underscored->MutexObjectName()));
    ASSERT_TRUE(store.Delete(Name("a b")));
    EXPECT_TRUE(MutexObjectExists(*underscored));
    ASSERT_TRUE(store.Delete(Name("a_b")));
    EXPECT_FALSE(MutexObjectExists(*underscored));
}

TEST(NsmStore, ConcurrentCreatesDeletesAndTransfersOfOneName) {
    // Every thread works on the same few names; whatever the interleaving,
    // no transfer may touch freed bytes (the sanitizer watches) and each
    // create answers either done or exists.
    ZTSHARED_NETWORKMEMORY_MANAGER store;
    std::atomic<int> oddResults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            uint8_t bytes[64] = {};
            for (int i = 0; i < 1500; ++i) {
                const std::string name = Name("shared" + std::to_string(i % 3));
                switch ((i + t) % 4) {
                    case 0: {
                        const int32_t r = store.Create(name, 64, 0);
                        if (r != nsrDone && r != nsrExists) ++oddResults;
                        break;
                    }
                    case 1:
                        (void)store.Delete(name);
                        break;
                    default:
                        if (auto block = store.Find(name)) {
                            if (block->Write(0, 64, bytes, 1000) != nsrDone ||
                                block->Read(0, 64, bytes, 1000) != nsrDone)
                                ++oddResults;
                        }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(oddResults.load(), 0);
}

}  // namespace
}  // namespace velmora

#include "platform/ztmutex.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/shared_name.h"
#include "platform/tick.h"
#include "platform/ztshared_memory.h"
#include "support/child_process.h"

namespace velmora {
namespace {

using test::ChildProcess;
using test::ProcessSignal;

// Polls until `done` holds; the limit only keeps a broken build from hanging.
bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) SleepMs(1);
    return done();
}

// Each case uses a name of its own and removes the mutex object afterwards,
// should a case leave it.
class ZtMutexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        name_ = "mx" + std::to_string(getpid()) + "." +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override { shm_unlink(SharedMutexObjectName(name_).c_str()); }
    const char* Name() const { return name_.c_str(); }

    // Whether a thread other than the caller can take the mutex right now.
    bool FreeForAnotherThread() {
        bool got = false;
        std::thread other([&] {
            ZTMUTEX mine;
            got = mine.Create(Name()) && mine.TryLock(0);
            if (got) (void)mine.Unlock();
        });
        other.join();
        return got;
    }

    bool ObjectExists() {
        struct stat st {};
        return stat(("/dev/shm" + SharedMutexObjectName(name_)).c_str(), &st) == 0;
    }

    std::string name_;
};

// Whether a flock on the file of this inode waits in /proc/locks (a blocked
// request shows as "->").
bool SomeoneWaitsToLock(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string mark = ":";  // appended: GCC 12 -O2 misreads + here (-Wrestrict)
    mark.append(std::to_string(inode)).append(" ");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(ZtMutexTest, TwoProcessesCreatingAtOnceShareOneMutex) {
    constexpr int kTurns = 5000;
    ZTSHARED_MEMORY counter(Name(), sizeof(uint32_t), true);
    ASSERT_NE(counter.View(), nullptr) << counter.LastError();
    ProcessSignal childReady, go;

    // Both sides create the mutex after the barrier, then bump a counter in
    // shared memory with a gap between read and write: only real exclusion
    // keeps every increment.
    auto work = [&](bool child) -> int {
        ZTSHARED_MEMORY memory(Name(), 0, false);
        if (memory.View() == nullptr) return 10;
        if (child) {
            childReady.Post();
            if (!go.Await()) return 11;
        }
        ZTMUTEX mutex;
        if (!mutex.Create(Name())) return 12;
        auto* value = reinterpret_cast<volatile uint32_t*>(memory.View());
        for (int i = 0; i < kTurns; ++i) {
            if (mutex.Lock() != 1) return 13;
            const uint32_t seen = *value;
            sched_yield();  // lets the other side run inside the gap, even on one core
            *value = seen + 1;
            if (mutex.Unlock() != 1) return 14;
        }
        return 0;
    };
    ChildProcess child([&] { return work(true); });
    ASSERT_TRUE(childReady.Await());
    go.Post();
    EXPECT_EQ(work(false), 0);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(counter.View()), 2u * kTurns);
}

TEST_F(ZtMutexTest, BoundedWaitFailsWhileAnotherProcessHoldsIt) {
    ZTMUTEX mutex;
    ASSERT_TRUE(mutex.Create(Name())) << mutex.LastError();
    ASSERT_EQ(mutex.Lock(), 1);
    ProcessSignal tried, released;
    ChildProcess child([&] {
        ZTMUTEX theirs;
        if (!theirs.Create(Name())) return 10;
        const bool whileHeld = theirs.TryLock(50) || theirs.TryLock(0);
        tried.Post();
        if (whileHeld) return 11;
        if (!released.Await()) return 12;
        if (!theirs.TryLock(5000)) return 13;
        return theirs.Unlock() == 1 ? 0 : 14;
    });
    ASSERT_TRUE(tried.Await());
    EXPECT_EQ(mutex.Unlock(), 1);
    released.Post();
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(ZtMutexTest, AHolderThatDiesLeavesItToTheNextLocker) {
    ProcessSignal locked;
    ChildProcess holder([&] {
        ZTMUTEX theirs;
        if (!theirs.Create(Name()) || theirs.Lock() != 1 || theirs.Lock() != 1) return 10;
        locked.Post();
        _exit(0);  // dies holding it twice
    });
    ASSERT_TRUE(locked.Await());
    ASSERT_EQ(holder.Wait(), 0);

    ZTMUTEX mutex;
    ASSERT_TRUE(mutex.Create(Name())) << mutex.LastError();
    ASSERT_TRUE(mutex.TryLock(5000));
    // We own it once (the dead holder's count is gone) and it stays usable.
    EXPECT_EQ(mutex.Unlock(), 1);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_TRUE(mutex.TryLock(0));
    EXPECT_EQ(mutex.Unlock(), 1);
    ChildProcess next([&] {
        ZTMUTEX theirs;
        return theirs.Create(Name()) && theirs.TryLock(0) && theirs.Unlock() == 1 ? 0 : 1;
    });
    EXPECT_EQ(next.Wait(), 0);
}

TEST_F(ZtMutexTest, IsRecursiveForItsOwnerAndExclusiveForOthers) {
    ZTMUTEX mutex;
    ASSERT_TRUE(mutex.Create(Name())) << mutex.LastError();
    ASSERT_EQ(mutex.Lock(), 1);
    ASSERT_TRUE(mutex.TryLock(0));
    EXPECT_FALSE(FreeForAnotherThread());
    EXPECT_EQ(mutex.Unlock(), 1);
    EXPECT_FALSE(FreeForAnotherThread());
    EXPECT_EQ(mutex.Unlock(), 1);
    EXPECT_TRUE(FreeForAnotherThread());
    EXPECT_EQ(mutex.Unlock(), 0);  // not held by this thread
}

TEST_F(ZtMutexTest, DestroyingItReleasesTheHoldsOfTheDestroyingThread) {
    {
        ZTMUTEX mutex;
        ASSERT_TRUE(mutex.Create(Name())) << mutex.LastError();
        ASSERT_EQ(mutex.Lock(), 1);
        ASSERT_EQ(mutex.Lock(), 1);
    }
    EXPECT_TRUE(FreeForAnotherThread());
}

// The object goes with its last user: not while another user of this process
// or a live process holds it, and a process that died holding it (without
// closing) does not count.
TEST_F(ZtMutexTest, TheLastUserToCloseRemovesTheObject) {
    auto first = std::make_unique<ZTMUTEX>();
    auto second = std::make_unique<ZTMUTEX>();
    ASSERT_TRUE(first->Create(Name())) << first->LastError();
    ASSERT_TRUE(second->Create(Name())) << second->LastError();
    first.reset();
    EXPECT_TRUE(ObjectExists()) << "another user still has it";
    EXPECT_TRUE(second->TryLock(0));
    EXPECT_EQ(second->Unlock(), 1);

    ProcessSignal opened, letGo;
    ChildProcess user([&] {
        ZTMUTEX theirs;
        if (!theirs.Create(Name())) return 10;
        opened.Post();
        return letGo.Await() ? 0 : 11;
    });
    ASSERT_TRUE(opened.Await());
    second.reset();
    EXPECT_TRUE(ObjectExists()) << "a live process still has it";
    letGo.Post();
    ASSERT_EQ(user.Wait(), 0);
    EXPECT_FALSE(ObjectExists()) << "its last user has closed it";

    ProcessSignal held;
    ChildProcess dies([&] {
        ZTMUTEX theirs;
        if (!theirs.Create(Name()) || theirs.Lock() != 1) return 10;
        held.Post();
        _exit(0);  // no close: the kernel lets its lock go
    });
    ASSERT_TRUE(held.Await());
    ASSERT_EQ(dies.Wait(), 0);
    EXPECT_TRUE(ObjectExists());
    {
        ZTMUTEX mine;
        ASSERT_TRUE(mine.Create(Name())) << mine.LastError();
        EXPECT_TRUE(mine.TryLock(5000)) << "the dead holder left it to us";
        EXPECT_EQ(mine.Unlock(), 1);
    }
    EXPECT_FALSE(ObjectExists());
}

// The removal cannot hurt a process that is opening the mutex at that
// moment: an opener that got the object's descriptor just before the last
// user removed its name waits for that user's look, finds the name gone and
// opens the name anew, so it never uses a mutex that nobody else can reach.
// Here the test plays the last user: it holds the exclusive lock while the
// opener has opened the object, then removes the name and lets go.
TEST_F(ZtMutexTest, AnOpenerNeverKeepsAnObjectItsLastUserRemoved) {
    const std::string object = SharedMutexObjectName(Name());
    const int closing = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(closing, 0);
    ASSERT_EQ(fchmod(closing, 0600), 0);
    struct stat old {};
    ASSERT_EQ(fstat(closing, &old), 0);
    ASSERT_EQ(flock(closing, LOCK_EX), 0);

    ZTMUTEX opener;
    bool created = false;
    std::thread opening([&] { created = opener.Create(Name()); });
    ASSERT_TRUE(WaitUntil([&] { return SomeoneWaitsToLock(old.st_ino); }));
    shm_unlink(object.c_str());
    close(closing);
    opening.join();
    ASSERT_TRUE(created) << opener.LastError();

    // The opener's mutex is the one the name gives now.
    struct stat now {};
    ASSERT_EQ(stat(("/dev/shm" + object).c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino);
    ASSERT_EQ(opener.Lock(), 1);
    EXPECT_FALSE(FreeForAnotherThread());
    EXPECT_EQ(opener.Unlock(), 1);
}

TEST_F(ZtMutexTest, WithoutAMutexEveryCallAnswersNothing) {
    ZTMUTEX never;
    ZTMUTEX refused;
    ASSERT_FALSE(refused.Create(""));
    for (ZTMUTEX* mutex : {&never, &refused}) {
        EXPECT_FALSE(mutex->IsCreated());
        EXPECT_EQ(mutex->Lock(), 0);
        EXPECT_FALSE(mutex->TryLock(10));
        EXPECT_EQ(mutex->Unlock(), 0);
    }
}

// Objects left behind under the mutex's name: a creator that died before
// sizing its object, or while setting the mutex up, must not make the name
// unusable; an object that is not a mutex, or is open to others, is refused.
TEST_F(ZtMutexTest, LeftoverObjectsAreRecoveredOrRefused) {
    ChildProcess gone([] { return 0; });
    const auto deadPid = static_cast<uint32_t>(gone.Pid());
    ASSERT_EQ(gone.Wait(), 0);
    const off_t mutexSize = static_cast<off_t>(8 + sizeof(pthread_mutex_t));

    struct Case {
        const char* what;
        off_t size;
        uint32_t state;
        mode_t mode;
        bool usable;
    };
    const Case cases[] = {
        {"never sized", 0, 0, 0600, true},
        {"set-up claimed by a dead process", mutexSize, deadPid, 0600, true},
        {"wrong size", 10, 0, 0600, false},
        {"open to others", mutexSize, 0, 0644, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string object = SharedMutexObjectName(Name());
        const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchmod(fd, c.mode), 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        if (c.size >= 4) {
            ASSERT_EQ(pwrite(fd, &c.state, sizeof c.state, 0), 4);
        }
        close(fd);

        ZTMUTEX mutex;
        EXPECT_EQ(mutex.Create(Name()), c.usable) << mutex.LastError();
        if (c.usable) {
            EXPECT_TRUE(mutex.TryLock(0));
            EXPECT_EQ(mutex.Unlock(), 1);
        } else {
            EXPECT_NE(mutex.LastError().find(object), std::string::npos) << mutex.LastError();
        }
        shm_unlink(object.c_str());
    }
}

}  // namespace
}  // namespace velmora

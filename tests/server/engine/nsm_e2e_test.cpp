// The memory-block service end to end: this test program is the
// application, connects with connection type 3 through a real broker process
// (started by the client-interface library) to a real server engine, and
// speaks the 146-byte request record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/engine/zthostlist.h"
#include "server/engine/ztnsm_request.h"
#include "support/brokerendtoend.h"
#include "support/echo_server.h"
#include "support/waituntil.h"
#include "transport/controlmessages.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Bounds every send and receive through the broker, so a lost or missing message ends the call
// after 15 s instead of blocking the test.
constexpr uint32_t kWaitMs = 15000;
// A write's data message is waited for this long (the program waits 5 s).
constexpr uint32_t kDataWaitMs = 300;

// Each test gets the broker from the base fixture and a fresh echo server whose engine holds the
// block store, so no blocks carry over between tests.
class NsmEndToEnd : public BrokerEndToEnd {
  protected:
    void SetUp() override {
        BrokerEndToEnd::SetUp();
        EngineSettings settings;
        // With 300 ms, the write whose data never comes gets its timeout answer quickly, well
        // inside kWaitMs.
        settings.nsm.dataWaitMs = kDataWaitMs;
        settings.nsm.requestWaitMs = 100;
        server_ = std::make_unique<EchoServer>(settings);
        // A fatal failure here makes gtest skip the test body, so no test runs without a server.
        ASSERT_TRUE(server_->Start());
    }
    void TearDown() override {
        BrokerEndToEnd::TearDown();
        server_.reset();
    }

    // Connects as the application Name() with connection type ctMemoryService and a 10 s limit. On
    // failure it records a non-fatal failure with the library's error text and returns nullptr, so
    // callers follow with ASSERT_NE.
    ZTIF_CONNECTION* ConnectService() {
        ZTIF_CONNECTION* c = ZtifConnect(Name(), "127.0.0.1", server_->Port(),
                                         static_cast<uint32_t>(ctMemoryService), 0, 10000);
        EXPECT_NE(c, nullptr) << ZtifLastErrorText();
        return c;
    }
    // Block names carry name_ as a prefix, so blocks of different tests do not share names.
    std::string Block(const std::string& what) const { return name_ + "_" + what; }
    // Reads the engine's own store, so tests can check lock counts and existence without a request
    // round trip.
    ZTSHARED_NETWORKMEMORY_MANAGER& Store() { return server_->Engine().MemoryBlocks(); }

    static void Send(ZTIF_CONNECTION* c, const void* data, size_t length) {
        // The whole message must go out as one send. The cast means a length must fit in int32_t.
        EXPECT_EQ(ZtifSend(c, data, static_cast<int32_t>(length), 0, kWaitMs),
                  static_cast<int32_t>(length))
            << "error " << ZtifConnectionError(c);
    }
    // Takes one message of at most `capacity` bytes. A negative count gives an empty vector, so
    // the caller sees a size mismatch, not stale bytes.
    static Bytes Receive(ZTIF_CONNECTION* c, size_t capacity) {
        Bytes m(capacity);
        const int32_t n = ZtifReceive(c, m.data(), static_cast<int32_t>(m.size()), kWaitMs);
        EXPECT_GE(n, 0) << "error " << ZtifConnectionError(c);
        m.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return m;
    }
    // Sends a request (and the data message of a write) and takes the
    // answer, which must be the same request with its result filled in.
    static ZTNSM_REQUEST Ask(ZTIF_CONNECTION* c, const ZTNSM_REQUEST& r,
                             const Bytes* data = nullptr) {
        Send(c, &r, sizeof(r));
        if (data != nullptr) Send(c, data->data(), data->size());
        // The buffer holds exactly one record, and ReadNsmRequest accepts only a whole one, so a
        // longer or shorter answer fails the parse below.
        const Bytes m = Receive(c, sizeof(ZTNSM_REQUEST));
        ZTNSM_REQUEST answer{};
        if (!ReadNsmRequest(m.data(), m.size(), answer)) {
            ADD_FAILURE() << "an answer of " << m.size() << " bytes";
            answer.result = 0;
            return answer;
        }
        // Requests are answered in order, so a different request byte means the messages are out
        // of step, for example after an unexpected answer to a delete.
        EXPECT_EQ(answer.request, r.request) << "the answer of another request";
        return answer;
    }
    static int32_t Result(ZTIF_CONNECTION* c, const ZTNSM_REQUEST& r, const Bytes* data = nullptr) {
        return Ask(c, r, data).result.get();
    }
    // A read: its result, and the data message that follows it in `out`.
    static int32_t Read(ZTIF_CONNECTION* c, const std::string& name, uint32_t offset,
                        uint32_t length, Bytes& out) {
        // The third argument is the length and the fourth is the offset. A read answers first,
        // then sends a data message of `length` bytes.
        const int32_t result = Result(c, MakeNsmRequest(nsmRead, name, length, offset));
        out = Receive(c, length);
        return result;
    }

    std::unique_ptr<EchoServer> server_;
};

TEST_F(NsmEndToEnd, ABlockIsCreatedWrittenReadQueriedUnlockedAndDeleted) {
    ZTIF_CONNECTION* c = ConnectService();
    ASSERT_NE(c, nullptr);
    const std::string b = Block("life");
    const ZTNSM_REQUEST created = Ask(c, MakeNsmRequest(nsmCreate, b, 100));
    EXPECT_EQ(created.result.get(), nsrDone);
    // A create's answer puts the block size into value.
    EXPECT_EQ(created.value.get(), 100u);
    // The name is taken, so the size 5 is ignored and the answer is exists.
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmCreate, b, 5)), nsrExists);

    const Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Offset 90 plus 10 ends exactly at the size 100, which is allowed. At 91 the write would end
    // at 101, one byte beyond.
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmWrite, b, 10, 90), &ten), nsrDone) << "up to the end";
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmWrite, b, 10, 91), &ten), nsrOutOfRange);
    Bytes got;
    // Bytes 88 and 89 were never written and stay zero. The ten written bytes follow them.
    EXPECT_EQ(Read(c, b, 88, 12, got), nsrDone);
    EXPECT_EQ(got, (Bytes{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    const ZTNSM_REQUEST query = Ask(c, MakeNsmRequest(nsmQuery, b));
    // A query of an existing block answers nsrExists, not nsrDone, and puts its size in value.
    EXPECT_EQ(query.result.get(), nsrExists);
    EXPECT_EQ(query.value.get(), 100u);

    // The creator's lock, then an unlock with nobody holding.
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmUnlock, b)), nsrDone);
    // There is no holder left, yet the unlock still answers done and the count stays zero.
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmUnlock, b)), nsrDone);
    ASSERT_TRUE(Store().Find(b));
    EXPECT_EQ(Store().Find(b)->LockCount(), 0);
    EXPECT_FALSE(Store().Find(b)->InUse());

    // Delete has no answer: the next message is the query's.
    const ZTNSM_REQUEST del = MakeNsmRequest(nsmDelete, b);
    // Sent without waiting for an answer. If delete answered, the query below would read that
    // answer and fail the request check in Ask.
    Send(c, &del, sizeof(del));
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmQuery, b)), nsrNoBlock);
    // Every test here expects 1 from a clean disconnect.
    EXPECT_EQ(ZtifDisconnect(c), 1);
}

TEST_F(NsmEndToEnd, LocksFollowTheConflictTable) {
    ZTIF_CONNECTION* c = ConnectService();
    ASSERT_NE(c, nullptr);
    const std::string b = Block("locks");
    // The fifth argument is the lock type. The creator holds the first lock, here of type 1, which
    // the table sets against every requested type.
    ASSERT_EQ(Result(c, MakeNsmRequest(nsmCreate, b, 8, 0, 1)), nsrDone);
    // Type 1 held by the creator refuses everyone.
    for (uint8_t t : {0, 1, 3, 5})
        EXPECT_EQ(Result(c, MakeNsmRequest(nsmLock, b, 0, 0, t)), nsrConflict) << int(t);
    ASSERT_EQ(Result(c, MakeNsmRequest(nsmUnlock, b)), nsrDone);

    // Once the block is free, it takes type 3. A lock answer also puts the size, 8, in value.
    const ZTNSM_REQUEST first = Ask(c, MakeNsmRequest(nsmLock, b, 0, 0, 3));
    EXPECT_EQ(first.result.get(), nsrDone);
    EXPECT_EQ(first.value.get(), 8u);
    // A held type 3 admits further locks of types 3 and 1.
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmLock, b, 0, 0, 3)), nsrDone);
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmLock, b, 0, 0, 1)), nsrDone);
    for (uint8_t t : {2, 4, 5})
        EXPECT_EQ(Result(c, MakeNsmRequest(nsmLock, b, 0, 0, t)), nsrConflict) << int(t);
    ASSERT_TRUE(Store().Find(b));
    // There are three holders. The block's type stays 3, the type of the first holder.
    EXPECT_EQ(Store().Find(b)->LockCount(), 3);
    EXPECT_EQ(Store().Find(b)->AccessType(), 3);
    EXPECT_EQ(ZtifDisconnect(c), 1);
}

TEST_F(NsmEndToEnd, AWriteWhoseDataNeverComesAnswersTimeoutAndServiceGoesOn) {
    ZTIF_CONNECTION* c = ConnectService();
    ASSERT_NE(c, nullptr);
    const std::string b = Block("late");
    ASSERT_EQ(Result(c, MakeNsmRequest(nsmCreate, b, 8)), nsrDone);
    // No data message follows the write. The server waits kDataWaitMs, 300 ms, then answers
    // timeout.
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmWrite, b, 8)), nsrTimeout);
    // The next message is handled as a request, not as late data, and the block is untouched.
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmQuery, b)), nsrExists);
    EXPECT_EQ(ZtifDisconnect(c), 1);
}

TEST_F(NsmEndToEnd, TwoConnectionsShareABlockThatOutlivesItsCreator) {
    ZTIF_CONNECTION* creator = ConnectService();
    ZTIF_CONNECTION* other = ConnectService();
    ASSERT_NE(creator, nullptr);
    ASSERT_NE(other, nullptr);
    const std::string b = Block("shared");
    // The block is 200000 bytes, so the write of 150000 at offset 1000, which ends at 151000,
    // fits.
    ASSERT_EQ(Result(creator, MakeNsmRequest(nsmCreate, b, 200000)), nsrDone);
    Bytes data(150000);  // several frames of the transport
    // The pattern keeps neighbouring bytes and frames distinct. For example, i=1 gives 131 and
    // i=512 gives 512*131+1, which truncates to 1, so a misplaced frame would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    // The sixth argument, 1000, is the wait field of the record.
    ASSERT_EQ(Result(creator, MakeNsmRequest(nsmWrite, b, 150000, 1000, 0, 1000), &data), nsrDone);

    Bytes got;
    EXPECT_EQ(Read(other, b, 1000, 150000, got), nsrDone);
    EXPECT_TRUE(got == data) << "the other connection reads what the creator wrote";

    EXPECT_EQ(ZtifDisconnect(creator), 1);
    ZTSERVER& engine = server_->Engine();
    // Counts host-table entries in the connected state. Once the creator's connection has ended,
    // only `other` remains.
    const auto connected = [&] {
        int n = 0;
        for (int32_t i = 0; i < engine.TableSize(); ++i)
            n += engine.Host(i).State() == hsConnected ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return connected() == 1; })) << "the creator's connection ended";

    ZTIF_CONNECTION* later = ConnectService();
    ASSERT_NE(later, nullptr);
    // The block lives in the engine's store, so it outlives the connection that made it.
    EXPECT_EQ(Result(later, MakeNsmRequest(nsmQuery, b)), nsrExists);
    EXPECT_EQ(Read(later, b, 1000, 150000, got), nsrDone);
    EXPECT_TRUE(got == data);
    EXPECT_EQ(ZtifDisconnect(other), 1);
    EXPECT_EQ(ZtifDisconnect(later), 1);
}

TEST_F(NsmEndToEnd, BadRequestsAreIgnoredOrRefusedAndTheServerKeepsServing) {
    ZTIF_CONNECTION* c = ConnectService();
    ASSERT_NE(c, nullptr);
    const std::string b = Block("bad");
    ASSERT_EQ(Result(c, MakeNsmRequest(nsmCreate, b, 64)), nsrDone);

    // One byte short of a request: no answer, so the next message is the
    // query's.
    const ZTNSM_REQUEST shortOne = MakeNsmRequest(nsmDelete, b);
    // A record one byte short is ignored without an answer.
    Send(c, &shortOne, sizeof(shortOne) - 1);
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmQuery, b)), nsrExists);

    ZTNSM_REQUEST unnamed = MakeNsmRequest(nsmCreate, "", 8);
    // All name bytes are 'q' and no NUL ends the name, so the request names nothing.
    std::memset(unnamed.name, 'q', sizeof(unnamed.name));
    EXPECT_EQ(Result(c, unnamed), nsrNotCreated) << "a name without its NUL";

    const Bytes wrap(0x20, 1);
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, but the write is still refused. Its data message
    // is taken either way.
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmWrite, b, 0x20, 0xFFFFFFF0u), &wrap), nsrOutOfRange);
    Bytes got;
    // A refused read still sends its data message of the announced length.
    EXPECT_EQ(Read(c, b, 0xFFFFFFF0u, 0x20, got), nsrOutOfRange);
    EXPECT_EQ(got, Bytes(0x20, 0)) << "a failed read's data message holds zeros";

    EXPECT_EQ(Result(c, MakeNsmRequest(nsmCreate, Block("huge"), 0xFFFFFFFFu)), nsrNotCreated);
    EXPECT_EQ(Result(c, MakeNsmRequest(nsmCreate, Block("after"), 16)), nsrDone);
    // Only "bad" and "after" are stored. The unnamed and the huge creates left nothing behind.
    EXPECT_EQ(Store().Count(), 2u);
    EXPECT_EQ(ZtifDisconnect(c), 1);
}

}  // namespace
}  // namespace velmora::test

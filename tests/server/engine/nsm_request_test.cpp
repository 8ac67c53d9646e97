// The request record and what the service makes of each request, driven
// through a scripted link: answers, the data messages around reads and
// writes, and input that must be ignored or refused.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "nsm_scriptedlink.h"
#include "server/engine/nsmrequesthandler.h"
#include "server/engine/ztnsm_request.h"

namespace velmora {
namespace {

using nsmtest::ScriptedNsmLink;
using Bytes = std::vector<uint8_t>;

// The wire layout, read from the table below, is: request byte at 0, 120 name bytes from 1, length
// at 121, offset at 125, result at 129, reserved at 133, value at 137, type byte at 141, wait at
// 142, for 146 bytes in all.
TEST(NsmRequestRecord, FieldsSitLittleEndianAtTheirOffsets) {
    ZTNSM_REQUEST r = MakeNsmRequest(nsmWrite, "blk", 0x04030201, 0x08070605, 0x33, 0x0D0C0B0A);
    // -2 in two's complement gives the bytes FE FF FF FF at the result offset.
    r.result = -2;
    r.reserved = 0x11223344;
    r.value = 0xA1B2C3D4;
    Bytes b(sizeof(r));
    // Copying the struct's memory shows that its in-memory layout is the wire layout.
    std::memcpy(b.data(), &r, sizeof(r));
    const struct {
        size_t offset;
        Bytes bytes;
    } fields[] = {
        {0, {nsmWrite}},
        {1, {'b', 'l', 'k', 0}},
        {121, {1, 2, 3, 4}},
        {125, {5, 6, 7, 8}},
        {129, {0xFE, 0xFF, 0xFF, 0xFF}},
        {133, {0x44, 0x33, 0x22, 0x11}},
        {137, {0xD4, 0xC3, 0xB2, 0xA1}},
        {141, {0x33}},
        {142, {0x0A, 0x0B, 0x0C, 0x0D}},
    };
    for (const auto& f : fields)
        EXPECT_EQ(Bytes(b.begin() + f.offset, b.begin() + f.offset + f.bytes.size()), f.bytes)
            << "offset " << f.offset;
}

TEST(NsmRequestRecord, OnlyAWholeRecordWithANulInItsNameFieldHasAName) {
    ZTNSM_REQUEST r{};
    // The buffer is one byte longer than a record, so the over-long call below reads valid memory.
    // Every byte is 'n', so the name field has no NUL.
    Bytes raw(sizeof(r) + 1, 'n');
    // Only a length equal to the record size is accepted, whether shorter or longer.
    EXPECT_FALSE(ReadNsmRequest(raw.data(), sizeof(r) - 1, r));
    EXPECT_FALSE(ReadNsmRequest(raw.data(), sizeof(r) + 1, r));
    ASSERT_TRUE(ReadNsmRequest(raw.data(), sizeof(r), r));
    std::string_view name;
    EXPECT_FALSE(NsmRequestName(r, name)) << "120 name bytes without a NUL";
    // A NUL in the last name byte gives the longest name, 119 characters.
    r.name[119] = 0;
    ASSERT_TRUE(NsmRequestName(r, name));
    EXPECT_EQ(name, std::string(119, 'n'));
}

class NsmRequests : public ::testing::Test {
  protected:
    // store_ is declared before handler_, so it is built first. This matters because the handler
    // takes the store as an argument.
    NsmRequests() : store_(Limits()), handler_(store_, Limits()) {}

    static NsmSettings Limits() {
        NsmSettings s;
        s.maxBlockBytes = 4096;
        s.maxTotalBytes = 8192;
        // The handler passes this value to the link's wait for a write's data, as checked after
        // the first write below.
        s.dataWaitMs = 5000;
        s.lockWaitMs = 100;
        return s;
    }
    std::string Name(const std::string& what) const {
        return "nsmreq" + std::to_string(getpid()) + "_" + what;
    }

    // Hands one message to the service; what it sent in return.
    std::vector<Bytes> Handle(const void* message, size_t length) {
        // Clearing `sent` makes each call return only what this one message produced.
        link_.sent.clear();
        // Handle reports false only once the link is gone, as the last test shows.
        EXPECT_TRUE(handler_.Handle(message, length, link_));
        return link_.sent;
    }
    std::vector<Bytes> Handle(const ZTNSM_REQUEST& r) { return Handle(&r, sizeof(r)); }
    // The one answer of a request, checked to be the request with result
    // (and value) filled in.
    ZTNSM_REQUEST Ask(const ZTNSM_REQUEST& r, size_t messages = 1) {
        const std::vector<Bytes> sent = Handle(r);
        ZTNSM_REQUEST answer{};
        EXPECT_EQ(sent.size(), messages);
        // Only the first message is parsed as the answer. A read's data message comes after it.
        if (sent.empty() || !ReadNsmRequest(sent[0].data(), sent[0].size(), answer)) {
            ADD_FAILURE() << "no answer";
            return answer;
        }
        EXPECT_EQ(answer.request, r.request);
        EXPECT_EQ(std::memcmp(answer.name, r.name, sizeof(r.name)), 0);
        EXPECT_EQ(answer.reserved.get(), r.reserved.get());
        EXPECT_EQ(answer.wait.get(), r.wait.get());
        return answer;
    }
    void Create(const std::string& what, uint32_t size, uint8_t type = 0) {
        // This ASSERT ends only this helper, not the calling test.
        ASSERT_EQ(Ask(MakeNsmRequest(nsmCreate, Name(what), size, 0, type)).result.get(), nsrDone);
    }

    ZTSHARED_NETWORKMEMORY_MANAGER store_;
    NsmRequestHandler handler_;
    ScriptedNsmLink link_;
};

TEST_F(NsmRequests, AnswersCarryResultAndValueAndEveryOtherByteAsSent) {
    ZTNSM_REQUEST create = MakeNsmRequest(nsmCreate, Name("blk"), 64, 7, 3, 9);
    create.reserved = 0xDEADBEEF;
    create.result = 12345;
    // The byte after the name's NUL is not part of the name, but the answer's name field still
    // returns it, as the memcmp in Ask checks.
    create.name[100] = 'z';  // after the NUL: not part of the name, returned as is
    ZTNSM_REQUEST a = Ask(create);
    EXPECT_EQ(a.result.get(), nsrDone);
    EXPECT_EQ(a.value.get(), 64u);
    EXPECT_EQ(a.offset.get(), 7u);

    create.value = 77;
    // The same create again: the block exists, so value keeps the 77 that was sent instead of the
    // size.
    a = Ask(create);
    EXPECT_EQ(a.result.get(), nsrExists);
    EXPECT_EQ(a.value.get(), 77u) << "an existing block's create leaves value alone";

    a = Ask(MakeNsmRequest(nsmQuery, Name("blk")));
    EXPECT_EQ(a.result.get(), nsrExists);
    EXPECT_EQ(a.value.get(), 64u);
    // The creator holds type 3, which refuses a requested type 2.
    a = Ask(MakeNsmRequest(nsmLock, Name("blk"), 0, 0, 2));
    EXPECT_EQ(a.result.get(), nsrConflict);
    EXPECT_EQ(a.value.get(), 64u) << "a refused lock still tells the size";
    EXPECT_EQ(Ask(MakeNsmRequest(nsmQuery, Name("other"))).result.get(), nsrNoBlock);
    // A read of a missing block gets one message only, the answer, because Ask expects exactly
    // one.
    for (uint8_t request : {nsmLock, nsmRead, nsmUnlock})
        EXPECT_EQ(Ask(MakeNsmRequest(request, Name("other"), 4)).result.get(), nsrNoBlock);
}

TEST_F(NsmRequests, ReadsAndWritesMoveTheirBytesAndAFailedReadSendsZeros) {
    Create("rw", 16);
    const Bytes data = {1, 2, 3, 4};
    // The data is queued first, so the handler's wait for the write's data message finds it at
    // once.
    link_.Queue(data.data(), data.size());
    EXPECT_EQ(Ask(MakeNsmRequest(nsmWrite, Name("rw"), 4, 12)).result.get(), nsrDone);
    EXPECT_EQ(link_.lastWaitMs, Limits().dataWaitMs);

    // A read of 6 bytes at offset 10 covers bytes 10 and 11, never written and zero, and then
    // bytes 12 to 15 from the write.
    const std::vector<Bytes> read = Handle(MakeNsmRequest(nsmRead, Name("rw"), 6, 10));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1], (Bytes{0, 0, 1, 2, 3, 4}));

    const struct {
        uint32_t offset, length;
    } outside[] = {{11, 6}, {0xFFFFFFFFu, 2}, {0xFFFFFFF0u, 0x20}};
    for (const auto& c : outside) {
        const std::vector<Bytes> sent =
            Handle(MakeNsmRequest(nsmRead, Name("rw"), c.length, c.offset));
        ASSERT_EQ(sent.size(), 2u);
        ZTNSM_REQUEST a{};
        ASSERT_TRUE(ReadNsmRequest(sent[0].data(), sent[0].size(), a));
        EXPECT_EQ(a.result.get(), nsrOutOfRange) << c.offset << "+" << c.length;
        EXPECT_EQ(sent[1], Bytes(c.length, 0));
    }
}

TEST_F(NsmRequests, AWriteAlwaysTakesItsDataMessage) {
    Create("w", 16);
    const ZTNSM_REQUEST deleteOther = MakeNsmRequest(nsmDelete, Name("w"));
    const struct {
        const char* what;
        ZTNSM_REQUEST request;
        Bytes data;
        int32_t result;
    } cases[] = {
        {"fits", MakeNsmRequest(nsmWrite, Name("w"), 4, 12), Bytes(4, 7), nsrDone},
        {"one byte beyond", MakeNsmRequest(nsmWrite, Name("w"), 4, 13), Bytes(4, 7), nsrOutOfRange},
        {"offset and length wrap", MakeNsmRequest(nsmWrite, Name("w"), 0x20, 0xFFFFFFF0u),
         Bytes(0x20, 7), nsrOutOfRange},
        {"data shorter than announced", MakeNsmRequest(nsmWrite, Name("w"), 4, 0), Bytes(3, 7),
         nsrTimeout},
        {"data longer than announced", MakeNsmRequest(nsmWrite, Name("w"), 4, 0), Bytes(5, 7),
         nsrTimeout},
        {"no block: the data looks like a request",
         MakeNsmRequest(nsmWrite, Name("none"), sizeof(deleteOther)),
         Bytes(reinterpret_cast<const uint8_t*>(&deleteOther),
               reinterpret_cast<const uint8_t*>(&deleteOther) + sizeof(deleteOther)),
         nsrNoBlock},
        {"beyond any transfer", MakeNsmRequest(nsmWrite, Name("w"), 4097), Bytes(4097, 7),
         nsrNoMemory},
    };
    for (const auto& c : cases) {
        link_.Queue(c.data.data(), c.data.size());
        EXPECT_EQ(Ask(c.request).result.get(), c.result) << c.what;
        EXPECT_TRUE(link_.incoming.empty()) << c.what << ": the data message is taken";
    }
    EXPECT_TRUE(store_.Find(Name("w"))) << "no data was acted on as a request";
    Bytes out(16);
    ASSERT_EQ(store_.Find(Name("w"))->Read(0, 16, out.data(), 100), nsrDone);
    // Only bytes 12 to 15 changed. Every refused or timed-out write left the block as it was.
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7}))
        << "only the write that fitted changed bytes";
}

TEST_F(NsmRequests, AWriteWhoseDataNeverComesTimesOutAndTheNextMessageIsARequest) {
    Create("late", 8);
    // Nothing is queued, so the wait for data runs out.
    EXPECT_EQ(Ask(MakeNsmRequest(nsmWrite, Name("late"), 8)).result.get(), nsrTimeout);
    // A write of nothing waits for no data message.
    link_.Queue(MakeNsmRequest(nsmQuery, Name("late")));
    // Offset 8 with length 0 ends exactly at the size, so it is done without taking the queued
    // query.
    EXPECT_EQ(Ask(MakeNsmRequest(nsmWrite, Name("late"), 0, 8)).result.get(), nsrDone);
    EXPECT_EQ(link_.incoming.size(), 1u);
}

TEST_F(NsmRequests, MalformedRequestsAreIgnoredOrRefused) {
    Create("m", 8);
    ZTNSM_REQUEST query = MakeNsmRequest(nsmQuery, Name("m"));
    EXPECT_TRUE(Handle(&query, sizeof(query) - 1).empty()) << "shorter than a record";
    Bytes longer(sizeof(query) + 1);
    std::memcpy(longer.data(), &query, sizeof(query));
    EXPECT_TRUE(Handle(longer.data(), longer.size()).empty()) << "longer than a record";
    EXPECT_TRUE(Handle(nullptr, 0).empty());
    // Unknown request codes get no answer.
    for (uint8_t unknown : {0, 4, 9, 255}) {
        query.request = unknown;
        EXPECT_TRUE(Handle(query).empty()) << int(unknown);
    }

    // A name field without its NUL names nothing.
    ZTNSM_REQUEST unnamed = MakeNsmRequest(nsmCreate, "", 8);
    std::memset(unnamed.name, 'm', sizeof(unnamed.name));
    EXPECT_EQ(Ask(unnamed).result.get(), nsrNotCreated);
    for (uint8_t request : {nsmQuery, nsmLock, nsmUnlock, nsmRead}) {
        unnamed.request = request;
        EXPECT_EQ(Ask(unnamed).result.get(), nsrNoBlock) << int(request);
    }
    unnamed.request = nsmWrite;
    // A write with no name still takes its data message.
    link_.Queue(Bytes(8, 1).data(), 8);
    EXPECT_EQ(Ask(unnamed).result.get(), nsrNoBlock);
    EXPECT_TRUE(link_.incoming.empty());
    unnamed.request = nsmDelete;
    // A delete with no name stays silent and removes nothing, so the one block remains.
    EXPECT_TRUE(Handle(unnamed).empty());
    EXPECT_EQ(store_.Count(), 1u);
}

TEST_F(NsmRequests, OversizedRequestsAreRefusedAndServiceGoesOn) {
    EXPECT_EQ(Ask(MakeNsmRequest(nsmCreate, Name("huge"), 0xFFFFFFFFu)).result.get(),
              nsrNotCreated);
    Create("small", 8);
    // No data message follows a read that got no transfer buffer.
    EXPECT_EQ(Ask(MakeNsmRequest(nsmRead, Name("small"), 0xFFFFFFFFu, 1)).result.get(),
              nsrNoMemory);
    EXPECT_EQ(Ask(MakeNsmRequest(nsmQuery, Name("small"))).value.get(), 8u);
}

TEST_F(NsmRequests, DeleteIsNeverAnsweredAndALostLinkEndsTheService) {
    Create("d", 8);
    EXPECT_TRUE(Handle(MakeNsmRequest(nsmDelete, Name("d"))).empty());
    // Deleting a name that no longer exists is just as silent.
    EXPECT_TRUE(Handle(MakeNsmRequest(nsmDelete, Name("d"))).empty());
    EXPECT_EQ(store_.Count(), 0u);

    Create("d", 8);
    // Once the link is gone, both the write waiting for its data and the query sending its answer
    // report false.
    link_.gone = true;
    const ZTNSM_REQUEST write = MakeNsmRequest(nsmWrite, Name("d"), 8);
    EXPECT_FALSE(handler_.Handle(&write, sizeof(write), link_)) << "gone while waiting for data";
    const ZTNSM_REQUEST query = MakeNsmRequest(nsmQuery, Name("d"));
    EXPECT_FALSE(handler_.Handle(&query, sizeof(query), link_)) << "gone while answering";
}

}  // namespace
}  // namespace velmora

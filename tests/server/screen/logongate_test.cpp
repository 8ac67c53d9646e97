// The password check of a logon: right and wrong passwords, requests of
// other lengths, a field without a NUL, a lock that cannot be checked, and
// the block of an address that failed five times within a minute, on a fake
// clock with a matcher that counts the hash computations.
#include "server/screen/logongate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/appmessages.h"
#include "server/config/passwordhash.h"

namespace velmora {
namespace {

class FakeClock final : public Clock {
  public:
    uint32_t Now() const override { return now; }
    uint32_t now = 1000;
};

std::vector<uint8_t> Request(std::string_view password) {
    const LOGON_REQUEST r = MakeLogonRequest(password);
    return {RecordBytes(r), RecordBytes(r) + sizeof r};
}

class LogonGateTest : public ::testing::Test {
  protected:
    LogonGateTest()
        : gate_([this](const std::string& t) { traces_.push_back(t); }, clock_,
                [this](std::string_view h, std::string_view p) {
                    ++hashes_;
                    return PasswordMatches(h, p);
                }) {
        EXPECT_EQ(HashPassword("sesame", &hash_, CheapestPasswordCost()), phOk);
    }
    int16_t Check(const std::string& address, const std::vector<uint8_t>& request) {
        return gate_.Check(hash_, address, request.data(), request.size());
    }

    FakeClock clock_;
    std::vector<std::string> traces_;
    int hashes_ = 0;
    LogonGate gate_;
    std::string hash_;
};

TEST_F(LogonGateTest, OnlyAWholeRequestCarryingThePasswordIsAccepted) {
    const std::vector<uint8_t> whole = Request("sesame");
    std::vector<uint8_t> extra = whole;
    extra.push_back(0);
    const struct {
        const char* what;
        std::vector<uint8_t> request;
        int16_t code;
    } cases[] = {
        {"right", Request("sesame"), laAccepted},
        {"wrong", Request("sesam"), laWrongPassword},
        {"placeholder", Request(""), laWrongPassword},
        {"one byte short", std::vector<uint8_t>(whole.begin(), whole.end() - 1), laWrongPassword},
        {"one byte more", extra, laWrongPassword},
        {"nothing", {}, laWrongPassword},
    };
    for (const auto& c : cases) {
        // Each from an address of its own: no case is blocked by another.
        EXPECT_EQ(Check(std::string("10.0.0.") + c.what, c.request), c.code) << c.what;
    }
    EXPECT_EQ(hashes_, 3) << "requests of another length are refused without hashing";
}

TEST_F(LogonGateTest, AFieldWithoutNulIsComparedOverItsHundredBytesOnly) {
    const std::string hundred(100, 'p');
    std::string hash;
    ASSERT_EQ(HashPassword(std::string(99, 'p'), &hash, CheapestPasswordCost()), phOk);
    // The request alone on the heap, exactly 200 bytes: a read past the
    // field's end would run off the buffer (AddressSanitizer).
    auto heap = std::make_unique<uint8_t[]>(sizeof(LOGON_REQUEST));
    LOGON_REQUEST r = MakeLogonRequest();
    std::memcpy(r.password, hundred.data(), 100);
    std::memcpy(heap.get(), &r, sizeof r);
    EXPECT_EQ(gate_.Check(hash, "10.0.0.1", heap.get(), sizeof r), laWrongPassword);
    // The field's 100 bytes are the text: its first 99 are not the password.
    std::memcpy(r.password + 99, "\0", 1);
    std::memcpy(heap.get(), &r, sizeof r);
    EXPECT_EQ(gate_.Check(hash, "10.0.0.1", heap.get(), sizeof r), laAccepted);
}

TEST_F(LogonGateTest, AHashThatCannotBeCheckedRefusesEveryLogon) {
    for (const std::string broken : {"letmein", "$argon2id$v=19$m=65536,t=2,p=1$abc"}) {
        const std::vector<uint8_t> request = Request(broken);
        EXPECT_EQ(gate_.Check(broken, "10.0.0.9", request.data(), request.size()), laWrongPassword);
        clock_.now += LogonGate::kBlockMs;  // no block in the way
    }
}

TEST_F(LogonGateTest, FiveFailuresWithinAMinuteRefuseTheAddressForAMinuteWithoutHashing) {
    const std::vector<uint8_t> wrong = Request("guess"), right = Request("sesame");
    // Failures at 0, 20, 40, 50 and 60 s: the first has left the minute when
    // the fifth comes; at 61 s five are within it.
    const uint32_t start = clock_.now;
    for (const uint32_t at : {0u, 20000u, 40000u, 50000u, 60000u}) {
        clock_.now = start + at;
        EXPECT_EQ(Check("10.0.0.66", wrong), laWrongPassword);
        EXPECT_FALSE(gate_.Blocked("10.0.0.66")) << at;
    }
    clock_.now = start + 61000;
    EXPECT_EQ(Check("10.0.0.66", wrong), laWrongPassword);
    EXPECT_TRUE(gate_.Blocked("10.0.0.66"));
    EXPECT_EQ(hashes_, 6);

    // The sixth and later, the right password included, are not checked.
    EXPECT_EQ(Check("10.0.0.66", wrong), laWrongPassword);
    EXPECT_EQ(Check("10.0.0.66", right), laWrongPassword);
    clock_.now += LogonGate::kBlockMs - 1;
    EXPECT_EQ(Check("10.0.0.66", right), laWrongPassword);
    EXPECT_EQ(hashes_, 6);
    // Another address is not affected.
    EXPECT_EQ(Check("10.0.0.67", right), laAccepted);
    EXPECT_EQ(hashes_, 7);

    int blockLines = 0;
    for (const std::string& t : traces_) {
        blockLines += t.find("10.0.0.66 are refused for 60 s") != std::string::npos;
        EXPECT_EQ(t.find("guess"), std::string::npos) << "no password in the trace: " << t;
    }
    EXPECT_EQ(blockLines, 1) << "the trace says so once";

    // After the minute the address is checked again, with a clean slate.
    clock_.now += 1;
    EXPECT_FALSE(gate_.Blocked("10.0.0.66"));
    EXPECT_EQ(Check("10.0.0.66", wrong), laWrongPassword);
    EXPECT_EQ(Check("10.0.0.66", right), laAccepted);
    EXPECT_EQ(hashes_, 9);
}

TEST_F(LogonGateTest, RequestsArrivingTogetherFromOneAddressAreHashedAtMostFiveTimes) {
    std::atomic<int> hashes{0};
    LogonGate gate({}, clock_, [&](std::string_view h, std::string_view p) {
        hashes.fetch_add(1);
        return PasswordMatches(h, p);
    });
    const std::vector<uint8_t> wrong = Request("guess");
    std::vector<std::thread> viewers;
    for (int i = 0; i < 20; ++i) {
        viewers.emplace_back([&] {
            EXPECT_EQ(gate.Check(hash_, "10.0.0.8", wrong.data(), wrong.size()), laWrongPassword);
        });
    }
    for (std::thread& t : viewers) t.join();
    EXPECT_EQ(hashes.load(), LogonGate::kFailuresToBlock);
    EXPECT_TRUE(gate.Blocked("10.0.0.8"));
}

TEST_F(LogonGateTest, ASuccessForgetsTheAddressesFailures) {
    const std::vector<uint8_t> wrong = Request("guess"), right = Request("sesame");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Check("10.0.0.5", wrong), laWrongPassword);
    EXPECT_EQ(Check("10.0.0.5", right), laAccepted);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Check("10.0.0.5", wrong), laWrongPassword);
    EXPECT_FALSE(gate_.Blocked("10.0.0.5"));
}

TEST_F(LogonGateTest, ManyAddressesDoNotGrowTheTableWithoutBound) {
    const std::vector<uint8_t> wrong = Request("guess");
    // A matcher that does not hash keeps this quick; the table is the point.
    LogonGate gate({}, clock_, [](std::string_view, std::string_view) { return false; });
    for (size_t i = 0; i < 3 * LogonGate::kAddresses; ++i) {
        ++clock_.now;  // all within one block's minute
        for (int f = 0; f < LogonGate::kFailuresToBlock; ++f)
            (void)gate.Check(hash_, "a" + std::to_string(i), wrong.data(), wrong.size());
    }
    // The latest addresses are still blocked; the oldest were forgotten.
    EXPECT_TRUE(gate.Blocked("a" + std::to_string(3 * LogonGate::kAddresses - 1)));
    EXPECT_FALSE(gate.Blocked("a0"));
}

}  // namespace
}  // namespace velmora

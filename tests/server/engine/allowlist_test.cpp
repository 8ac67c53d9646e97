// Who may connect: the allow list's reading of [USER] ALLOW, the trace
// lines of refused connects, and a running engine that refuses a connect
// from an address outside the list before anything is taken for it.
#include "server/engine/allowlist.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "enginetestkit.h"
#include "platform/tick.h"
#include "server/engine/refusalreports.h"
#include "server/engine/ztserverclient_thread.h"
#include "support/brokerpeer.h"
#include "support/processcpu.h"

namespace velmora {
namespace {

// Returns the address in network byte order, as inet_pton writes it into s_addr; a text inet_pton
// rejects fails the test and gives 0.
uint32_t Raw(const char* dotted) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return a.s_addr;
}

TEST(AllowListTest, EntriesGiveTheRangesTheySayAndMalformedOnesAreNamedAndLeftOut) {
    struct Case {
        const char* text;
        std::vector<const char*> allowed;
        std::vector<const char*> refused;
        std::vector<std::string> malformed;
    };
    const Case cases[] = {
        {"", {"1.2.3.4", "255.255.255.255", "0.0.0.0"}, {}, {}},
        {" ,\t, ", {"1.2.3.4"}, {}, {}},  // separators only: nothing named
        {"0.0.0.0/0", {"0.0.0.0", "10.0.0.1", "255.255.255.255"}, {}, {}},
        {"192.168.1.7/32", {"192.168.1.7"}, {"192.168.1.6", "192.168.1.8"}, {}},
        {"192.168.1.7", {"192.168.1.7"}, {"192.168.1.6"}, {}},
        {"10.1.2.3/24", {"10.1.2.0", "10.1.2.255"}, {"10.1.3.0", "10.1.1.255"}, {}},
        {"10.0.0.0/8,127.0.0.1  172.16.0.0/12",
         {"10.255.255.255", "127.0.0.1", "172.31.0.9"},
         {"11.0.0.0", "127.0.0.2", "172.32.0.0"},
         {}},
        {"127.0.0.1, 10.0.0.300, 10.0.0.1/33, 10.0.0.1/, /8, 10.0.0.01, 10.0.0.1/x, 1.2.3",
         {"127.0.0.1"},
         {"10.0.0.1", "1.2.3.0"},
         {"10.0.0.300", "10.0.0.1/33", "10.0.0.1/", "/8", "10.0.0.01", "10.0.0.1/x", "1.2.3"}},
        // Only garbage: no address may connect (a mistyped list does not
        // open the door).
        {"everyone", {}, {"127.0.0.1", "0.0.0.0"}, {"everyone"}},
        // Touching and overlapping ranges, and the top of the address space.
        {"10.0.0.0/25 10.0.0.128/25 10.0.0.5 255.255.255.0/24 255.255.255.255",
         {"10.0.0.0", "10.0.0.255", "255.255.255.255", "255.255.255.0"},
         {"10.0.1.0", "9.255.255.255", "255.255.254.255"},
         {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> malformed;
        const AllowList list = AllowList::Parse(c.text, &malformed);
        for (const char* a : c.allowed) EXPECT_TRUE(list.Allows(Raw(a))) << c.text << " / " << a;
        for (const char* a : c.refused) EXPECT_FALSE(list.Allows(Raw(a))) << c.text << " / " << a;
        EXPECT_EQ(malformed, c.malformed) << c.text;
    }
    EXPECT_EQ(AllowList::Parse("10.0.0.0/25 10.0.0.128/25 10.0.0.5").RangeCount(), 1u);
}

TEST(AllowListTest, ALineOfAnyLengthIsRead) {
    std::string text;
    // Entry i is 10.(i/256 % 256).(i % 256).1. A block of 5000 'x' follows each i that is a
    // multiple of 1000 (0, 1000, …, 19000), which makes 20 garbage entries. Each block ends in a
    // comma, so it stays separate from the next address.
    for (int i = 0; i < 20000; ++i) {
        text += "10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".1 ";
        if (i % 1000 == 0) text += std::string(5000, 'x') + ",";  // garbage between them
    }
    std::vector<std::string> malformed;
    const AllowList list = AllowList::Parse(text, &malformed);
    EXPECT_EQ(malformed.size(), 20u);
    EXPECT_TRUE(list.Allows(Raw("10.78.31.1")));  // entry 19999
    EXPECT_FALSE(list.Allows(Raw("10.78.31.2")));
    EXPECT_FALSE(list.Allows(Raw("10.78.32.1")));
}

// The interval is 60000 ticks. Address a is named at 1000 with 1 refusal and next at 61000 with 4
// (1001, 30000, 60999, 61000); 60999 is one tick short. After the wrap, 100 is only 356 ticks past
// 0xFFFFFF00, so no line. 59900 is 60156 ticks past it, so a line with 2.
TEST(RefusalReportsTest, AnAddressIsNamedOncePerIntervalWithItsRefusalsSinceItsLastLine) {
    RefusalReports reports(60000);
    struct Step {
        uint32_t address;
        uint32_t now;
        bool line;
        uint32_t count;
    };
    // Any raw values serve as addresses here; the reports only compare them.
    const uint32_t a = 1, b = 2;
    const Step steps[] = {
        {a, 1000, true, 1},
        {a, 1001, false, 0},
        {a, 30000, false, 0},
        {b, 30000, true, 1},
        {a, 60999, false, 0},
        {a, 61000, true, 4},
        {a, 61001, false, 0},
        {b, 89999, false, 0},
        {b, 90000, true, 2},
        // The tick wraps: still one line per interval.
        {a, 0xFFFFFF00u, true, 2},
        {a, 100, false, 0},
        {a, 59900, true, 2},
    };
    for (const Step& s : steps) {
        uint32_t count = 0;
        // The count is checked only when a line is due; otherwise its value is not expected.
        EXPECT_EQ(reports.Note(s.address, s.now, &count), s.line) << s.address << "@" << s.now;
        if (s.line) {
            EXPECT_EQ(count, s.count) << s.address << "@" << s.now;
        }
    }
}

TEST(RefusalReportsTest, AFloodFromManyAddressesNamesOnlyAFewPerInterval) {
    RefusalReports reports(60000);
    int lines = 0;
    uint32_t count = 0;
    // All 10000 addresses are refused at the same tick. Only kAddresses of them may be named in
    // that interval.
    for (uint32_t address = 1; address <= 10000; ++address)
        lines += reports.Note(address, 5, &count);
    EXPECT_EQ(lines, static_cast<int>(RefusalReports::kAddresses));
    // A minute later the places are free again.
    EXPECT_TRUE(reports.Note(20000, 60005, &count));
}

// The session thread overrides nothing; the tests only count how many are created.
class Idle : public ZTSERVERCLIENT_THREAD {};

// Counts every host record in the table whose state is not hsFree.
int InUse(ZTSERVER& engine) {
    int n = 0;
    for (int32_t i = 0; i < engine.TableSize(); ++i) n += engine.Host(i).State() != hsFree;
    return n;
}

// Connects from `addressRaw`, each answered with its own packet as a
// refusal, none taking a record, a manager or a thread.
void ExpectConnectsRefusedWithNothingTaken(ZTSERVER& engine, uint32_t addressRaw, uint16_t count) {
    // Threads are counted before the first connect. Equality after each refusal then shows that no
    // thread was started for it.
    const int idle = ProcessThreadCount(getpid());
    enginetest::RawPeer outsider(0, addressRaw);
    ASSERT_TRUE(outsider.Open());
    // Each connect carries its own key. The key echoed in the refusal shows the answer belongs to
    // that connect.
    for (uint16_t key = 0; key < count; ++key) {
        ZTPACKET connect = outsider.Connect();
        connect.connectionKey = key;
        ASSERT_TRUE(outsider.SendTo(engine.ReceivePortRaw(), &connect, sizeof(connect)));
        const auto answer = outsider.ReadData(2000);
        ASSERT_TRUE(answer.has_value()) << key;
        ASSERT_EQ(answer->size(), sizeof(ZTPACKET));
        // The size was checked just above, so the bytes hold a whole ZTPACKET.
        const ZTPACKET& refused = *reinterpret_cast<const ZTPACKET*>(answer->data());
        EXPECT_TRUE(IsRefusal(refused)) << key;
        EXPECT_EQ(refused.connectionKey.get(), key);
        EXPECT_EQ(InUse(engine), 0);
        EXPECT_EQ(engine.ManagerCount(), 0u);
        EXPECT_EQ(ProcessThreadCount(getpid()), idle);
    }
}

// A viewer from 127.0.0.1 is served.
void ExpectLoopbackServed(ZTSERVER& engine) {
    BrokerPeer viewer(0);
    ASSERT_TRUE(viewer.Open());
    viewer.SetServer(LoopbackAddressRaw(), engine.ReceivePortRaw(), engine.SendPortRaw());
    ASSERT_TRUE(viewer.Start());
    EXPECT_GT(viewer.Connect(ctViewerSession, 5000), 0);
    EXPECT_EQ(InUse(engine), 1);
    viewer.Stop();
}

TEST(AllowListEngineTest, AConnectFromOutsideIsRefusedBeforeAnythingIsTakenForIt) {
    ZTSERVER engine(100, 4);
    engine.SetAllowList(AllowList::Parse("127.0.0.1"));
    engine.mode = emClientThread;
    std::atomic<int> sessions{0};
    engine.callbacks.OnCreateClientThread = [&sessions](ZTHOSTLIST&, int32_t) {
        sessions.fetch_add(1);
        return std::make_unique<Idle>();
    };
    // The lock guards lines between the refusal callback and the checks below.
    std::mutex linesLock;
    std::vector<std::pair<uint32_t, uint32_t>> lines;
    engine.callbacks.OnAddressRefused = [&](uint32_t address, uint32_t refusals) {
        std::lock_guard<std::mutex> guard(linesLock);
        lines.emplace_back(address, refusals);
    };
    ASSERT_TRUE(enginetest::OpenOnFreePorts(engine));
    ASSERT_EQ(engine.Start(), 1);

    // All 50 refusals are counted in ConnectsNotAllowed. The callback gives only one line within
    // the minute, for the first refusal, so its count is 1.
    ExpectConnectsRefusedWithNothingTaken(engine, htonl(0x7F000002), 50);
    EXPECT_EQ(sessions, 0);
    EXPECT_EQ(engine.ConnectsNotAllowed(), 50u);
    {
        std::lock_guard<std::mutex> guard(linesLock);
        ASSERT_EQ(lines.size(), 1u) << "one line per address per minute";
        EXPECT_EQ(lines[0].first, htonl(0x7F000002));
        EXPECT_EQ(lines[0].second, 1u);
    }

    ExpectLoopbackServed(engine);
    EXPECT_EQ(sessions, 1);
    engine.Shutdown();
}

// The application's own refusal (an address whose logons are blocked) costs
// no more than the allow list's; a callback that throws refuses nobody.
TEST(AllowListEngineTest, AConnectTheApplicationRefusesTakesNothing) {
    ZTSERVER engine(100, 4);
    engine.mode = emClientThread;
    engine.callbacks.OnCreateClientThread = [](ZTHOSTLIST&, int32_t) {
        return std::make_unique<Idle>();
    };
    engine.callbacks.RefusesConnect = [](uint32_t address) {
        if (address == LoopbackAddressRaw()) throw std::runtime_error("not asked");
        return address == htonl(0x7F000002);
    };
    ASSERT_TRUE(enginetest::OpenOnFreePorts(engine));
    ASSERT_EQ(engine.Start(), 1);

    ExpectConnectsRefusedWithNothingTaken(engine, htonl(0x7F000002), 20);
    // These refusals go to ConnectsRefused; ConnectsNotAllowed stays 0, since no allow list is
    // set.
    EXPECT_EQ(engine.ConnectsRefused(), 20u);
    EXPECT_EQ(engine.ConnectsNotAllowed(), 0u);
    ExpectLoopbackServed(engine);
    engine.Shutdown();
}

}  // namespace
}  // namespace velmora

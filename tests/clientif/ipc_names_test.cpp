/*
 * Tests the naming of a broker's shared objects and lock file, the checks on broker names, the
 * names shown for slot states and error codes, and the reset of a freed instance slot.
 */
#include <gtest/gtest.h>

#include <string>

#include "clientif/brokernames.h"
#include "clientif/ztif_codes.h"
#include "clientif/ztinstance_slot.h"

namespace velmora {
namespace {

// Each name is the broker name plus a suffix: SHARE for the list lock, R or S and the slot number
// for the queues, RM or SM for their locks.
TEST(BrokerNames, BuildsEverySharedObjectNameFromTheBrokerNameAndSlot) {
    EXPECT_EQ(InstanceListLockName("ZTVLVIEW_BROKER"), "ZTVLVIEW_BROKERSHARE");
    EXPECT_EQ(ReceiveQueueName("ZTVLVIEW_BROKER", 0), "ZTVLVIEW_BROKERR0");
    EXPECT_EQ(SendQueueName("ZTVLVIEW_BROKER", 499), "ZTVLVIEW_BROKERS499");
    EXPECT_EQ(ReceiveQueueLockName("ZTVLVIEW_BROKER", 17), "ZTVLVIEW_BROKERRM17");
    EXPECT_EQ(SendQueueLockName("ZTVLVIEW_BROKER", 17), "ZTVLVIEW_BROKERSM17");
    // Characters that could change the directory, such as slashes, dots and spaces, become
    // underscores.
    EXPECT_EQ(BrokerLockFileName("ZTVLVIEW_BROKER"), "ZTVLVIEW_BROKER.lock");
    // No broker name can lead its lock file out of the runtime directory.
    EXPECT_EQ(BrokerLockFileName("../x/y z"), ".._x_y_z.lock");
}

TEST(BrokerNames, RefusesNamesThatDoNotFitTheSlotWithAClearReason) {
    struct Case {
        std::string name;
        bool accepted;
        const char* reason;
    };
    const Case cases[] = {
        {"A", true, ""},
        {std::string(29, 'n'), true, ""},
        {std::string(30, 'n'), false, "has 30 characters; at most 29"},
        {"", false, "empty"},
        {"tab\there", false, "control or non-ASCII character at position 4"},
        {"caf\xc3\xa9", false, "non-ASCII"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(CheckBrokerName(c.name, &why), c.accepted);
        if (!c.accepted) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        }
    }
}

TEST(IpcCodes, NamesAsTheBrokerWindowShowsThem) {
    EXPECT_EQ(SlotStateName(nsConnected), "nsConnected");
    EXPECT_EQ(SlotStateName(nsDisConnected), "nsDisConnected");
    // Codes without a name show as question marks and their number; each question mark is escaped
    // so that no trigraph is read.
    EXPECT_EQ(SlotStateName(nsCreating), "?\?\?-7");
    EXPECT_EQ(SlotStateName(nsBrokerExit), "?\?\?-8");
    EXPECT_EQ(ErrorCodeName(nleOk), "nleOk");
    EXPECT_EQ(ErrorCodeName(nleHostExcuteError), "nleHostExcuteError");
    EXPECT_EQ(ErrorCodeName(nleUnknownError), "nleUnknownError");
    EXPECT_EQ(ErrorCodeName(nleSetUpFailed), "?\?\?--18");
}

TEST(InstanceSlot, AFreedSlotKeepsNothingOfItsConnection) {
    // Both slots start as 0xA5, so a byte the reset leaves alone still reads 0xA5, and a write
    // outside slot 1 shows up.
    uint8_t list[kInstanceSlotSize * 2];
    std::memset(list, 0xA5, sizeof(list));
    ZTINSTANCE_SLOT& slot = SlotAt(list, 1);
    ResetSlot(slot);
    EXPECT_EQ(SlotState(slot), nsNotUse);
    EXPECT_EQ(slot.errorCode.get(), nleInvalidConnect);
    // Little-endian -8 at offset 60, zero everywhere else after the state,
    // but for the doorbells (128, 208 and 212), which only ever count on: a
    // waiter must see every ring as a change.
    const uint8_t* raw = list + kInstanceSlotSize;
    EXPECT_EQ(raw[0], nsNotUse);
    // The doorbells are three 4-byte counters: one at 128 and two at 208.
    const auto doorbell = [](size_t i) { return (i >= 128 && i < 132) || (i >= 208 && i < 216); };
    for (size_t i = 1; i < kInstanceSlotSize; ++i) {
        const uint8_t expected = doorbell(i) ? 0xA5
                                 : i == 60   ? 0xF8
                                             : (i > 60 && i < 64 ? 0xFF : 0);
        ASSERT_EQ(raw[i], expected) << "offset " << i;
    }
    // The slot before is untouched.
    EXPECT_EQ(list[kInstanceSlotSize - 1], 0xA5);
}

}  // namespace
}  // namespace velmora

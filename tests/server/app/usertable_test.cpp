#include "server/app/usertable.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(UserTable, ARowPerAddressUpdatedByLaterLogonsAndMarkedWhenItsSessionEnds) {
    UserTable table;
    EXPECT_EQ(table.Connected("127.0.0.1", "25-01-02 03:04:05"), 0);
    EXPECT_EQ(table.Connected("10.0.0.7", "25-01-02 03:04:06"), 1);
    EXPECT_EQ(table.Disconnected("127.0.0.1"), 0);
    EXPECT_EQ(table.Rows()[0].image, UserTable::kImageGone);
    EXPECT_EQ(table.Rows()[0].logonTime, "25-01-02 03:04:05") << "the time stays";

    // The same address again: its row, not a new one.
    EXPECT_EQ(table.Connected("127.0.0.1", "25-01-02 04:00:00"), 0);
    ASSERT_EQ(table.Rows().size(), 2u);
    EXPECT_EQ(table.Rows()[0].image, UserTable::kImageConnected);
    EXPECT_EQ(table.Rows()[0].logonTime, "25-01-02 04:00:00");

    // A replaced session that ends after its successor logged on marks the
    // row gone, whichever session of the address it was.
    EXPECT_EQ(table.Disconnected("127.0.0.1"), 0);
    EXPECT_EQ(table.Rows()[0].image, UserTable::kImageGone);
    EXPECT_EQ(table.Disconnected("192.0.2.1"), -1) << "never listed: nothing changes";
    EXPECT_EQ(table.Rows().size(), 2u) << "rows are never removed";
}

}  // namespace
}  // namespace velmora

/*
 * Checks that HeadlessOptions::Parse applies one rule to broker names, whether they follow
 * --broker or --stop-broker. Names of up to 29 characters are accepted. Names of 30 characters, an
 * empty name, a control character or non-ASCII text are refused with kBadArgument, and the error
 * then mentions the broker name.
 */
#include "viewer/headlessoptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(HeadlessOptions, BrokerNamesAreCheckedAlikeForCallingAndForStopping) {
    struct Case {
        const char* what;
        std::string name;
        bool accepted;
    };
    const Case cases[] = {
        {"an ordinary name", "MEETING_ROOM_2", true},
        {"29 characters", std::string(29, 'B'), true},
        {"30 characters", std::string(30, 'B'), false},
        {"empty", "", false},
        {"a control character", "ROOM\x01", false},
        {"beyond ASCII", "회의실", false},
    };
    for (const Case& c : cases) {
        // Every case runs with both options, so the two paths cannot drift apart.
        for (const char* option : {"--broker", "--stop-broker"}) {
            SCOPED_TRACE(std::string(c.what) + " with " + option);
            const std::vector<const char*> argv{"VelmoraViewer", "--headless", "192.0.2.10", option,
                                                c.name.c_str()};
            HeadlessOptions options;
            std::string error;
            // argc comes from the vector's size, and argv carries no terminating null.
            const int result = options.Parse(static_cast<int>(argv.size()), argv.data(), &error);
            if (c.accepted) {
                // An accepted name gives kParsed after --broker and kStopBroker after
                // --stop-broker, and is stored in brokerName either way.
                EXPECT_EQ(result, std::string(option) == "--broker" ? HeadlessOptions::kParsed
                                                                    : HeadlessOptions::kStopBroker)
                    << error;
                EXPECT_EQ(options.brokerName, c.name);
            } else {
                EXPECT_EQ(result, HeadlessOptions::kBadArgument);
                EXPECT_NE(error.find("broker name"), std::string::npos) << error;
            }
        }
    }
}

}  // namespace
}  // namespace velmora

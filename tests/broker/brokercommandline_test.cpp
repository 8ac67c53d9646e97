// The broker program's command line: the mode is compared after
// upper-casing, and anything that looks like an option asks for the usage
// instead of starting a broker of that name.
#include "broker/brokercommandline.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

TEST(BrokerCommandLine, ShowIsRecognisedInAnyCaseAndOptionsAskForTheUsage) {
    struct Case {
        std::vector<const char*> args;  // after the program name
        bool usage;
        const char* name;
        bool shown;
    };
    const Case cases[] = {
        {{"ZTVLVIEW_BROKER", "SHOW"}, false, "ZTVLVIEW_BROKER", true},
        {{"b", "show"}, false, "b", true},
        {{"b", "sHoW"}, false, "b", true},
        {{"b", "HIDE"}, false, "b", false},
        {{"b", "SHOWN"}, false, "b", false},
        {{"b"}, false, "b", false},
        {{"b", ""}, false, "b", false},
        {{}, true, "", false},
        {{""}, true, "", false},
        {{"--help"}, true, "", false},
        {{"-h", "SHOW"}, true, "", false},
        {{"-"}, true, "", false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"ZTBROKER.DLL"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(c.args));
        const BrokerCommandLine line =
            ParseBrokerCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line.usage, c.usage);
        EXPECT_EQ(line.name, c.name);
        EXPECT_EQ(line.shown, c.shown);
    }
}

}  // namespace
}  // namespace velmora

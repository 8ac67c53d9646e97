/*
 * Tests how the server's command line is parsed, and how command-line values, the settings file
 * and defaults combine into the arguments passed to the screen source. The Parse helper adds the
 * program name as the first argument, so each case lists only options. A settings file is built in
 * memory and applied after parsing.
 */
#include "server/app/serveroptions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ini_file.h"

namespace velmora {
namespace {

// The vector is taken by value so that inserting argv[0] leaves the caller's list alone; its
// data() gives the char** style array that Parse expects.
int Parse(ServerOptions& options, std::vector<const char*> args, std::string* error) {
    args.insert(args.begin(), "VelmoraServer");
    return options.Parse(int(args.size()), args.data(), error);
}

TEST(ServerOptions, TheCommandLineIsTakenOrRefusedWithAReason) {
    struct Case {
        std::vector<const char*> args;
        int result;
        std::string error;
    };
    const Case cases[] = {
        {{"--headless", "--source", "synthetic", "--size", "640x480"}, ServerOptions::kRun, ""},
        {{"--headless", "--help"}, ServerOptions::kHelp, ""},
        {{"--headless", "--scene"}, ServerOptions::kBadArgument, "--scene needs a value"},
        {{"--verbose"}, ServerOptions::kBadArgument, "unknown argument: --verbose"},
        {{"--source", "vnc"},
         ServerOptions::kBadArgument,
         "--source must be x11 or synthetic, not vnc"},
    };
    for (const Case& c : cases) {
        ServerOptions options;
        std::string error;
        // The last argument is streamed on failure to show which case failed; error must stay
        // empty for kRun and kHelp.
        EXPECT_EQ(Parse(options, c.args, &error), c.result) << c.args.back();
        EXPECT_EQ(error, c.error);
    }
}

TEST(ServerOptions, TheCommandLineWinsOverTheSettingsFileWhichWinsOverTheDefault) {
    IniFile ini("/nonexistent/ZTVLSRV.INI");  // the lines are held even though unwritten
    const std::pair<const char*, const char*> keys[] = {
        {"SOURCE", "synthetic"}, {"SCENE", "typing"}, {"SIZE", "800x600"}};
    // WriteString keeps the keys in memory even though the file's folder does not exist, which is
    // enough for ApplyIni.
    for (const auto& [key, value] : keys) (void)ini.WriteString("SCREEN SOURCE", key, value);

    ServerOptions options;
    std::string error;
    ASSERT_EQ(Parse(options, {"--headless", "--scene", "scrolling", "--rate", "30"}, &error),
              ServerOptions::kRun);
    EXPECT_TRUE(options.headless);
    // ApplyIni runs after Parse and only fills what the command line left unset: SCENE "typing"
    // loses to --scene scrolling, while SOURCE and SIZE come from the file.
    options.ApplyIni(ini);
    EXPECT_EQ(options.SourceArguments(),
              (std::vector<std::string>{"--source", "synthetic", "--scene", "scrolling", "--size",
                                        "800x600", "--rate", "30"}));

    ServerOptions neither;
    neither.ApplyIni(IniFile("/nonexistent/empty.ini"));
    // With no option and no file key, only the source is given, and its default is x11.
    EXPECT_EQ(neither.SourceArguments(), (std::vector<std::string>{"--source", "x11"}));
}

}  // namespace
}  // namespace velmora

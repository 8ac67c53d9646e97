/*
 * Chooses between the headless program and the window program. Any of four options anywhere on the
 * command line sends the whole line to the headless parser, which also handles printing help and
 * stopping a broker before a viewer is built. Otherwise the window function from the caller runs,
 * and a null one ends with the bad-arguments exit code.
 */
#include "viewer/viewerprogram.h"

#include <cstdio>
#include <string_view>

#include "clientif/ztclientif.h"
#include "viewer/headlessoptions.h"
#include "viewer/headlessviewer.h"

namespace velmora {
namespace {

// Options that select the headless program whatever else is given.
bool WantsHeadless(int argc, const char* const* argv) {
    // The scan starts at 1 to skip the program name, and the options are matched in any position.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--headless" || arg == "--help" || arg == "-h" || arg == "--stop-broker") {
            return true;
        }
    }
    return false;
}

int RunHeadless(int argc, char** argv) {
    HeadlessOptions options;
    std::string error;
    switch (options.Parse(argc, argv, &error)) {
        case HeadlessOptions::kHelp:
            // Help prints both texts, the headless one first, then the window one.
            std::fputs(HeadlessOptions::HelpText().c_str(), stdout);
            std::fputs(WindowOptions::HelpText().c_str(), stdout);
            return 0;
        case HeadlessOptions::kStopBroker: {
            ZtifSettings settings = ZtifGetSettings();
            // Before the stop is asked for, the stop wait in the client interface's settings is
            // set to 10000 ms.
            settings.stopLimitMs = 10000;
            ZtifSetSettings(settings);
            ZtifStopBroker(options.brokerName.c_str());
            return 0;
        }
        case HeadlessOptions::kParsed:
            break;
        // Any other parse result is an error: the parser's sentence is printed and the program
        // ends.
        default:
            std::fprintf(stderr, "VelmoraViewer: %s (see VelmoraViewer --help)\n", error.c_str());
            return HeadlessViewer::kExitBadArguments;
    }
    HeadlessViewer viewer(options);
    return viewer.Run();
}

}  // namespace

int WindowOptions::Parse(int argc, const char* const* argv, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The check i + 1 < argc makes sure a value follows, and ++i consumes that value so it is
        // not read as an option.
        if ((arg == "--broker" || arg == "--call") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--call") {
                callAddress = value;
            } else if (value.empty() || value.size() > 29) {
                *error = "a broker name has 1 to 29 characters";
                return kBadArgument;
            } else {
                brokerName = value;
            }
        } else if (arg == "--broker" || arg == "--call") {
            *error = std::string(arg) + " needs a value";
            return kBadArgument;
        } else {
            *error = "unknown argument " + std::string(arg);
            return kBadArgument;
        }
    }
    return kParsed;
}

std::string WindowOptions::HelpText() {
    return "\n"
           "Usage: VelmoraViewer [--call ADDRESS[:PORT]] [--broker NAME]\n"
           "Without --headless the viewer opens its main window (it needs a display).\n"
           "  --call ADDRESS[:PORT]  call this server at start, as if typed and \"호출\" pressed\n"
           "  --broker NAME          broker name (default ZTVLVIEW_BROKER)\n";
}

int RunViewerProgram(int argc, char** argv, WindowProgram windows) {
    // The headless check comes first, so --help and --headless also work in a build without
    // windows.
    if (WantsHeadless(argc, argv)) return RunHeadless(argc, argv);
    if (windows == nullptr) {
        std::fprintf(stderr,
                     "VelmoraViewer: this build has no windows; use --headless ADDRESS[:PORT] "
                     "(see VelmoraViewer --help)\n");
        return HeadlessViewer::kExitBadArguments;
    }
    return windows(argc, argv);
}

}  // namespace velmora

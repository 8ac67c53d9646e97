// The broker program's command line: "ZTBROKER.DLL <broker name> SHOW|HIDE".
// The second argument is compared after upper-casing; anything but "SHOW"
// (or nothing) runs the broker without a window. A missing name, "--help"
// or a name that begins with "-" asks for the usage, which the program
// prints before it exits with kUsageExitCode: an option typed by hand must
// never start a broker of that name.
#pragma once

#include <string>

namespace velmora {

// The broker with its window: a program of its own next to ZTBROKER.DLL,
// which ZTBROKER.DLL becomes (exec) when it is shown, so that ZTBROKER.DLL
// itself never loads a GUI library.
inline constexpr char kBrokerWindowProgram[] = "ZTBrokerWindow";

struct BrokerCommandLine {
    static constexpr int kUsageExitCode = 2;

    bool usage = false;  // print BrokerUsageText() and exit with kUsageExitCode
    std::string name;
    bool shown = false;  // "SHOW": the window and the tray icon
};

BrokerCommandLine ParseBrokerCommandLine(int argc, const char* const* argv);

const char* BrokerUsageText();

}  // namespace velmora

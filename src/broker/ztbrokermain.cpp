// The broker program ZTBROKER.DLL: "ZTBROKER.DLL <broker name> SHOW|HIDE".
//
// It runs the broker engine and the instance manager for that name until an
// application asks it to exit (slot 0 set to nsBrokerExit) or the system
// ends it (SIGTERM, SIGINT, SIGHUP); then it stops the manager, then the
// engine, whose shut-down closes every connection and removes the instance
// list. When the engine cannot start (its sockets cannot be opened, or there
// is no instance list: a bad name, or another live broker of the name) the
// program says why on stderr and ends at once with exit code -1, touching
// nothing of another broker. A missing name, "--help" or a name beginning
// with "-" prints the usage and exits with 2.
//
// This program links no GUI library and never talks to an X server. With
// "SHOW" (compared after upper-casing) and a display it becomes the window
// program next to it (same process, same arguments), which runs the same
// broker under its window and tray icon. Without a display, or when that
// program cannot run, it says so on stderr and runs as with "HIDE": no
// window, no log.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "broker/brokercommandline.h"
#include "broker/brokerservice.h"
#include "broker/exitsignals.h"

namespace {

std::string OwnFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return {};
    path[n] = '\0';
    std::string text(path);
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

// Returns only when the window program could not take over.
void BecomeWindowProgram(const std::string& name, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
        std::fprintf(stderr,
                     "ZTBROKER.DLL: \"%s\": no display (DISPLAY is not set); the broker runs "
                     "without its window, as with HIDE\n",
                     name.c_str());
        return;
    }
    const std::string program = OwnFolder() + "/" + velmora::kBrokerWindowProgram;
    execv(program.c_str(), argv);  // argv[0] stays ZTBROKER.DLL, as process lists show it
    std::fprintf(stderr,
                 "ZTBROKER.DLL: \"%s\": the window program %s cannot run (%s); the broker runs "
                 "without its window, as with HIDE\n",
                 name.c_str(), program.c_str(), std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    const velmora::BrokerCommandLine line = velmora::ParseBrokerCommandLine(argc, argv);
    if (line.usage) {
        std::fputs(velmora::BrokerUsageText(), stderr);
        return velmora::BrokerCommandLine::kUsageExitCode;
    }
    if (line.shown) BecomeWindowProgram(line.name, argv);
    velmora::ExitSignals exitSignals;
    return velmora::RunBrokerWithoutWindow(line.name, exitSignals);
}

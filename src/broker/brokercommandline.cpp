/*
 * Parses the broker program's arguments into a BrokerCommandLine and holds the usage text printed
 * when those arguments ask for it.
 */
#include "broker/brokercommandline.h"

#include <cctype>

#include "clientif/brokernames.h"

namespace velmora {

BrokerCommandLine ParseBrokerCommandLine(int argc, const char* const* argv) {
    BrokerCommandLine line;
    const char* name = argc >= 2 ? argv[1] : nullptr;
    // An empty first argument, or one beginning with '-' such as "--help", asks for the usage and
    // is never taken as a broker name, so line.name stays empty.
    if (name == nullptr || name[0] == '\0' || name[0] == '-') {
        line.usage = true;
        return line;
    }
    line.name = name;
    // A missing or null second argument becomes an empty mode, which never matches, so the broker
    // runs hidden. The mode is upper-cased before it is compared with kBrokerShowArgument. The
    // cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
    std::string mode = argc >= 3 && argv[2] != nullptr ? argv[2] : "";
    for (char& c : mode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    line.shown = mode == kBrokerShowArgument;
    return line;
}

const char* BrokerUsageText() {
    return "usage: ZTBROKER.DLL <broker name> SHOW|HIDE\n"
           "\n"
           "Runs the broker <broker name> (1 to 29 printable characters, not beginning\n"
           "with '-') for the applications that reach servers through it, until one of\n"
           "them asks it to exit or it gets SIGTERM, SIGINT or SIGHUP. Applications start\n"
           "it themselves when they need it.\n"
           "\n"
           "  SHOW   with a display: an icon in the system tray and the broker window\n"
           "         (connections, slot states, event and critical logs); critical lines\n"
           "         also go to ZTBRK.LOG in the runtime directory\n"
           "  HIDE   (or anything else) no window and no log; needs no display\n";
}

}  // namespace velmora

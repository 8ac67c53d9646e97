/*
 * Turns the server's command line and the [SCREEN SOURCE] section of the settings file into one
 * screen-source choice, and then into the argument list for the screen source program. Parse fills
 * the string fields from argv and sets the two switches. ApplyIni must come after Parse, because
 * it fills only fields that are still empty, so the command line wins over the file.
 * SourceArguments then passes on only the fields that are set, with x11 used when no source was
 * chosen.
 */
#include "server/app/serveroptions.h"

#include <cstring>

#include "platform/ini_file.h"

namespace velmora {
namespace {

constexpr char kSourceSection[] = "SCREEN SOURCE";

}  // namespace

int ServerOptions::Parse(int argc, const char* const* argv, std::string* error) {
    struct Valued {
        const char* flag;
        std::string* value;
    };
    // Each valued flag writes straight into its member, so a flag given twice keeps its last
    // value.
    const Valued valued[] = {{"--source", &source}, {"--scene", &scene},   {"--size", &size},
                             {"--rate", &rate},     {"--frames", &frames}, {"--display", &display}};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Help returns at once, so the arguments after it are never checked: "--help --bogus"
        // gives kHelp.
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return kHelp;
        if (std::strcmp(arg, "--headless") == 0) {
            headless = true;
            continue;
        }
        if (std::strcmp(arg, "--set-password") == 0) {
            setPassword = true;
            continue;
        }
        bool known = false;
        for (const Valued& v : valued) {
            if (std::strcmp(arg, v.flag) != 0) continue;
            // A valued flag given as the last argument has no value: with argc 2 and argv[1]
            // "--rate", i + 1 == 2 fails this test.
            if (i + 1 >= argc) {
                *error = std::string(arg) + " needs a value";
                return kBadArgument;
            }
            *v.value = argv[++i];
            known = true;
        }
        // An argument that matches no switch and no valued flag stops the parse, and the fields
        // set before it stay set.
        if (!known) {
            *error = std::string("unknown argument: ") + arg;
            return kBadArgument;
        }
    }
    // Only the source's value is checked here, and the others pass on as text. An empty source
    // lets the settings file or the default decide.
    if (!source.empty() && source != "x11" && source != "synthetic") {
        *error = "--source must be x11 or synthetic, not " + source;
        return kBadArgument;
    }
    return kRun;
}

void ServerOptions::ApplyIni(const IniFile& ini) {
    const struct {
        const char* key;
        std::string* value;
    } keys[] = {{"SOURCE", &source}, {"SCENE", &scene},   {"SIZE", &size},
                {"RATE", &rate},     {"FRAMES", &frames}, {"DISPLAY", &display}};
    for (const auto& k : keys) {
        // An empty field means the command line did not give it. A key the file lacks reads as "",
        // so the field stays empty and SourceArguments leaves it out.
        if (k.value->empty()) *k.value = ini.ReadString(kSourceSection, k.key, "");
    }
}

std::vector<std::string> ServerOptions::SourceArguments() const {
    // The source always comes first and defaults to x11, so an empty choice gives {"--source",
    // "x11"}.
    std::vector<std::string> args = {"--source", source.empty() ? "x11" : source};
    const struct {
        const char* flag;
        const std::string& value;
    } passed[] = {{"--scene", scene},
                  {"--size", size},
                  {"--rate", rate},
                  {"--frames", frames},
                  {"--display", display}};
    for (const auto& p : passed) {
        // Unset options are left out, so the screen source program uses its own defaults. For
        // example, only rate "30" gives --source x11 --rate 30.
        if (p.value.empty()) continue;
        args.push_back(p.flag);
        args.push_back(p.value);
    }
    return args;
}

std::string ServerOptions::HelpText() {
    return "Usage: VelmoraServer [--headless] [options]\n"
           "Shares this desktop with up to ten viewers. Reads ZTVLSRV.INI in the current\n"
           "directory. Without --headless it is a tray program: its icon opens the window\n"
           "with the settings, the connected viewers and the trace list (on a display\n"
           "without a tray the window opens at start). One server runs per user; a\n"
           "second window program leaves the first running and exits at once.\n"
           "\n"
           "  --headless              run without a window: trace lines and user events on\n"
           "                          stdout; SIGINT or SIGTERM shuts it down\n"
           "  --source x11|synthetic  the screen source (INI [SCREEN SOURCE] SOURCE;\n"
           "                          default x11)\n"
           "  --display NAME          x11: the X display (INI DISPLAY; default $DISPLAY)\n"
           "  --scene NAME            synthetic: static, typing, scrolling, window or noise\n"
           "                          (INI SCENE)\n"
           "  --size WxH              synthetic: the screen size (INI SIZE)\n"
           "  --rate N                frames per second (INI RATE)\n"
           "  --frames N              synthetic: stop changing after frame N (INI FRAMES)\n"
           "  --help                  this text\n"
           "\n"
           "VelmoraServer --set-password sets the logon password in ZTVLSRV.INI (only its\n"
           "hash is kept): asked twice on a terminal, else one line of standard input; an\n"
           "empty password removes it. [USER] ALLOW in the file limits the addresses that\n"
           "may connect (a.b.c.d or a.b.c.d/n, separated by commas or blanks).\n";
}

}  // namespace velmora

// VelmoraViewer's start: with --headless (or --help, --stop-broker) the
// headless program, exactly as it always ran; otherwise the windows, when
// this build has them.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// What the window program takes from its command line (after the window
// toolkit took its own options out).
struct WindowOptions {
    static constexpr int kParsed = 1;
    static constexpr int kBadArgument = -1;

    std::string brokerName = "ZTVLVIEW_BROKER";
    std::string callAddress;  // called at start as if typed and "호출" pressed; empty: none

    // Parses argv[1..]: kParsed, or kBadArgument with a sentence.
    [[nodiscard]] int Parse(int argc, const char* const* argv, std::string* error);
    static std::string HelpText();
};

// The window program: runs the windows until the main window closes and
// answers the exit code. It gets argc and argv untouched.
using WindowProgram = int (*)(int& argc, char** argv);

// The program's main. `windows` is null in a build without windows.
int RunViewerProgram(int argc, char** argv, WindowProgram windows);

}  // namespace velmora

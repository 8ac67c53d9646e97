// The screen source's command line.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

class SourceOptions {
  public:
    enum class Source { kX11, kSynthetic };

    static constexpr int kParsed = 1;    // run the source
    static constexpr int kDescribe = 2;  // print the description and service name
    static constexpr int kHelp = 3;      // print the help text

    // The program's exit codes.
    static constexpr int kExitStopped = 0;
    static constexpr int kExitFailed = 1;
    static constexpr int kExitBadArguments = 2;
    static constexpr int kExitDisplayLost = 3;
    static constexpr int kBadArgument = -1;

    Source source = Source::kX11;
    std::string scene = "static";
    int width = 1024;  // synthetic screen size
    int height = 768;
    // Frames (synthetic) or copies (x11) per second, at most; 0 = the
    // source's own default (Rate()).
    uint32_t rate = 0;
    int64_t frames = -1;       // synthetic: stop changing after this frame; -1 = never
    int64_t switchFrame = -1;  // synthetic: mode switch at this frame; -1 = none
    int switchWidth = 0;
    int switchHeight = 0;
    std::string display;       // x11: the X display; empty = $DISPLAY
    std::string directory;     // where the shared files go; empty = the runtime dir
    int controlFd = -1;        // the server's control socket, when it started us
    std::string snapshotFile;  // x11: write the screen to this PNG file and exit

    static constexpr uint32_t kSyntheticRate = 30;
    // The x11 source copies what changed as soon as it changed, but at most
    // once per 8 ms: a storm of damage (a video) is coalesced.
    static constexpr uint32_t kX11CopyRate = 125;
    uint32_t Rate() const {
        return rate != 0 ? rate : source == Source::kX11 ? kX11CopyRate : kSyntheticRate;
    }

    // Parses argv[1..]: kParsed, kDescribe, kHelp, or kBadArgument with a
    // sentence in `error`.
    [[nodiscard]] int Parse(int argc, const char* const* argv, std::string* error);

    static std::string HelpText();
    static std::string DescribeText();
};

}  // namespace velmora

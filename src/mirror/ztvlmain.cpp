// ZTVL, the screen source program: fills the shared screen and pointer files
// from the X display or from a synthetic scene (see --help).
#include <cstdio>
#include <string>

#include "mirror/sharefilewriter.h"
#include "mirror/sourcecontrol.h"
#include "mirror/sourceoptions.h"
#include "mirror/syntheticsource.h"
#include "mirror/x11snapshot.h"
#include "mirror/x11source.h"
#include "platform/runtime_dir.h"

int main(int argc, char** argv) {
    using namespace velmora;
    SourceOptions options;
    std::string error;
    // kDescribe and kHelp print text and exit 0. Any result other than kParsed is a bad command
    // line, reported with `error`.
    switch (options.Parse(argc, argv, &error)) {
        case SourceOptions::kDescribe:
            std::fputs(SourceOptions::DescribeText().c_str(), stdout);
            return 0;
        case SourceOptions::kHelp:
            std::fputs(SourceOptions::HelpText().c_str(), stdout);
            return 0;
        case SourceOptions::kParsed:
            break;
        default:
            std::fprintf(stderr, "ZTVL: %s (see ZTVL --help)\n", error.c_str());
            return SourceOptions::kExitBadArguments;
    }
    // A snapshot file means one picture and then exit; no control channel, runtime directory or
    // shared files are used.
    if (!options.snapshotFile.empty()) {
        if (!WriteX11Snapshot(options.display, options.snapshotFile, &error)) {
            std::fprintf(stderr, "ZTVL: %s\n", error.c_str());
            return SourceOptions::kExitFailed;
        }
        return SourceOptions::kExitStopped;
    }
    std::string directory = options.directory;
    // With no directory given, the shared files go in the runtime directory.
    if (directory.empty()) {
        directory = RuntimeDir(&error);
        if (directory.empty()) {
            std::fprintf(stderr, "ZTVL: no runtime directory: %s\n", error.c_str());
            return SourceOptions::kExitFailed;
        }
    }
    // The control channel is opened before any source runs, from options.controlFd.
    SourceControl control;
    if (!control.Open(options.controlFd, &error)) {
        std::fprintf(stderr, "ZTVL: %s\n", error.c_str());
        return SourceOptions::kExitFailed;
    }
    ShareFileWriter writer;
    int code = 0;
    // Each source runs until it stops or fails, and returns the exit code with `error` set on
    // failure.
    if (options.source == SourceOptions::Source::kSynthetic) {
        code = SyntheticSource(options, writer, control).Run(directory, &error);
    } else {
        code = X11Source(options, writer, control).Run(directory, &error);
    }
    writer.Close();  // sharing 0: the server sees the source gone
    // A server that started us says itself that its display went away, once.
    const bool serverSays = code == SourceOptions::kExitDisplayLost && options.controlFd >= 0;
    // Every exit other than a plain stop prints the error, except a lost display that the starting
    // server reports itself.
    if (code != SourceOptions::kExitStopped && !serverSays)
        std::fprintf(stderr, "ZTVL: %s\n", error.c_str());
    return code;
}

// Every benchmark program answers --help (or -h) with what it measures and
// how it is called, and refuses an option it does not know rather than take
// it for an argument.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace velmora::bench {

inline bool IsHelp(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

// For a benchmark with arguments of its own: --help prints `usage` and ends
// the program with 0; any other argument that begins with '-' but is not one
// of `options` (each "--name", taking the argument that follows) ends it
// with 2. Answers the arguments in order, options included.
inline std::vector<std::string> Arguments(int argc, char** argv, const char* usage,
                                          const std::vector<std::string>& options = {}) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        bool known = argv[i][0] != '-' || std::strcmp(argv[i], "-") == 0;
        for (const std::string& option : options) known = known || option == argv[i];
        if (!known || (argv[i][0] == '-' && i + 1 >= argc && argv[i][1] != '\0')) {
            std::fprintf(stderr, "%s: %s: %s\n\n%s", argv[0],
                         known ? "missing the value of" : "unknown option", argv[i], usage);
            std::exit(2);
        }
        out.emplace_back(argv[i]);
    }
    return out;
}

// The value that follows `option` in arguments, or `fallback`.
inline std::string Option(const std::vector<std::string>& arguments, const std::string& option,
                          const std::string& fallback) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option) return arguments[i + 1];
    return fallback;
}

// The arguments that are not options or their values.
inline std::vector<std::string> Positional(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i].size() > 1 && arguments[i][0] == '-') {
            ++i;  // its value
            continue;
        }
        out.push_back(arguments[i]);
    }
    return out;
}

// For a Google Benchmark program: --help first says what it measures, then
// the library prints its own options (and ends the program).
inline void DescribeOnHelp(int argc, char** argv, const char* what) {
    static char help[] = "--help";
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            std::printf("%s\nOptions of the benchmark library:\n", what);
            std::fflush(stdout);
            argv[i] = help;  // the library knows only the long form
            return;
        }
    }
}

// The whole main of a Google Benchmark program that says `what` it measures
// on --help: answers the program's exit code.
inline int RunGoogleBenchmarks(int argc, char** argv, const char* what) {
    DescribeOnHelp(argc, argv, what);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace velmora::bench

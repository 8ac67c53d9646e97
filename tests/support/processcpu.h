// The CPU time and threads of a process, for benchmarks of idle costs and
// tests that nothing was taken.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace velmora {

// CPU time of every thread of a process, in nanoseconds (0 once it is gone).
inline uint64_t ProcessCpuNs(pid_t pid) {
    uint64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::ifstream in(task.path() / "schedstat");
        uint64_t ns = 0;
        if (in >> ns) total += ns;
    }
    return total;
}

// CPU time of a process in nanoseconds, threads that have ended included
// (utime + stime of /proc/PID/stat, at the clock tick's resolution): for a
// process that starts and ends threads under load, which ProcessCpuNs,
// summing the threads alive, would undercount. 0 once it is gone.
inline uint64_t ProcessCpuNsWithEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The name in parentheses may hold blanks: fields are counted after it.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    uint64_t ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::strtoull(field.c_str(), nullptr, 10);  // utime, stime
    }
    return ticks * 1000000000ull / static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
}

// The threads of a process now (0 once it is gone).
inline int ProcessThreadCount(pid_t pid) {
    int n = 0;
    std::error_code ignored;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored))
        ++n;
    return n;
}

}  // namespace velmora

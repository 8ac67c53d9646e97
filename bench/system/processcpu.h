// The CPU time of whole processes, for the system benchmarks: the kernel's
// run time of every thread (schedstat, in nanoseconds), summed. Threads that
// end between two readings take their time with them; the programs measured
// keep their threads while they are idle.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::bench {

inline uint64_t ProcessCpuNs(pid_t pid) {
    uint64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
        uint64_t ns = 0;
        if (in >> ns) total += ns;
    }
    closedir(dir);
    return total;
}

// The first process whose command name is `comm` and whose command line holds
// `argument` (any, when empty); 0 when there is none.
inline pid_t FindProcess(const std::string& comm, const std::string& argument) {
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(dir)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream commFile("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (!std::getline(commFile, name) || name != comm.substr(0, 15)) continue;
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::stringstream text;
        text << cmdline.rdbuf();
        if (argument.empty() || text.str().find(argument) != std::string::npos) {
            found = pid;
            break;
        }
    }
    closedir(dir);
    return found;
}

// The first child of `parent` whose command name is `comm`; 0 when none.
inline pid_t FindChild(pid_t parent, const std::string& comm) {
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(dir)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the name may hold spaces and parentheses.
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && line.substr(open + 1, close - open - 1) == comm) {
            found = pid;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace velmora::bench

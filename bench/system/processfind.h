// Finding the processes a system benchmark measures: a program by its name
// and an argument, a child of a program by its name.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::bench {

// The first process for which match(pid) holds; 0 when there is none.
template <typename Match>
pid_t FirstProcess(Match match) {
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(dir)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid > 0 && match(pid)) {
            found = pid;
            break;
        }
    }
    closedir(dir);
    return found;
}

inline std::string ProcFile(pid_t pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first process whose command name is `comm` and whose command line holds
// `argument` (any, when empty); 0 when there is none.
inline pid_t FindProcess(const std::string& comm, const std::string& argument) {
    return FirstProcess([&](pid_t pid) {
        return ProcFile(pid, "comm") == comm.substr(0, 15) + "\n" &&
               (argument.empty() || ProcFile(pid, "cmdline").find(argument) != std::string::npos);
    });
}

// The first child of `parent` whose command name is `comm`; 0 when none.
inline pid_t FindChild(pid_t parent, const std::string& comm) {
    return FirstProcess([&](pid_t pid) {
        // pid (comm) state ppid ...: the name may hold spaces and parentheses.
        const std::string line = ProcFile(pid, "stat");
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) return false;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        return ppid == parent && line.substr(open + 1, close - open - 1) == comm;
    });
}

}  // namespace velmora::bench

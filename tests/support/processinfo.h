// What /proc tells about a process, for the tests and benchmarks that watch
// the programs they start: its children and their names. (Its CPU time:
// processcpu.h.)
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace velmora::procinfo {

// The children of a process, whichever of its threads started them.
inline std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return children;
    while (const dirent* task = readdir(dir)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream list(tasks + "/" + task->d_name + "/children");
        for (pid_t child = 0; list >> child;) children.push_back(child);
    }
    closedir(dir);
    return children;
}

// The process's name (its comm), "" when it is gone.
inline std::string Name(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(f, name);
    return name;
}

// The first child of that name, or 0.
inline pid_t ChildNamed(pid_t pid, const std::string& name) {
    for (pid_t child : Children(pid)) {
        if (Name(child) == name) return child;
    }
    return 0;
}

}  // namespace velmora::procinfo

// The programs that come with this one (the broker, the screen source):
// found next to the running program first, then on PATH, and started with
// posix_spawn.
//
// A name holding a slash is a path and is taken as it stands, when it names
// a program. A plain name is looked for in the folder of the running program
// (/proc/self/exe), then in each PATH entry in order. An empty PATH entry,
// which a shell takes as the current folder, is skipped: what the current
// folder holds is never started by accident.
//
// A started child has no blocked signals and default signal dispositions,
// whatever the starting thread has blocked or ignored, so SIGTERM ends it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora {

class CompanionProgram {
  public:
    struct StartOptions {
        int passFd = -1;           // a descriptor of ours the child gets ...
        int childFd = -1;          // ... as this number (close-on-exec cleared there)
        bool ownSession = false;   // a session of its own: it outlives our terminal
        bool quietInput = false;   // standard input from /dev/null
        bool closeOthers = false;  // nothing inherited above stderr but childFd
    };

    // The program for `name`, or empty when there is none.
    static std::string Find(const std::string& name);
    // The same lookup with the running program's folder and PATH given ("" and
    // nullptr: none).
    static std::string Find(const std::string& name, const std::string& ownFolder,
                            const char* path);
    // The folder of the running program, without a trailing slash; empty when
    // it cannot be read.
    static std::string OwnFolder();

    // Starts `program` with argv[0] = program, then `arguments`, in this
    // process's environment. 0 with *pid set, or the errno value of the
    // failure.
    [[nodiscard]] static int Start(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const StartOptions& options, pid_t* pid);
};

}  // namespace velmora

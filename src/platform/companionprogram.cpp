/*
 * Finds and starts the helper programs. Find takes a path with a slash as it is, or else searches
 * the running program's folder and then each non-empty PATH entry; IsProgram accepts only an
 * executable regular file. Start builds argv and calls posix_spawn, with file actions and
 * attributes set from StartOptions.
 */
#include "platform/companionprogram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

extern char** environ;

namespace velmora {
namespace {

bool IsProgram(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string CompanionProgram::OwnFolder() {
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so its length builds the string; n <= 0 gives an empty
    // folder.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    const std::string exe(self, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string CompanionProgram::Find(const std::string& name) {
    return Find(name, OwnFolder(), std::getenv("PATH"));
}

std::string CompanionProgram::Find(const std::string& name, const std::string& ownFolder,
                                   const char* path) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return IsProgram(name) ? name : std::string();
    if (!ownFolder.empty() && IsProgram(ownFolder + "/" + name)) return ownFolder + "/" + name;
    const std::string entries = path != nullptr ? path : "";
    size_t begin = 0;
    // The <= visits the entry after a trailing colon and the lone entry of an empty PATH:
    // "/usr/bin::/bin" yields "/usr/bin", "" (skipped) and "/bin".
    while (begin <= entries.size()) {
        const size_t colon = std::min(entries.find(':', begin), entries.size());
        const std::string folder = entries.substr(begin, colon - begin);
        if (!folder.empty() && IsProgram(folder + "/" + name)) return folder + "/" + name;
        begin = colon + 1;
    }
    return {};
}

int CompanionProgram::Start(const std::string& program, const std::vector<std::string>& arguments,
                            const StartOptions& options, pid_t* pid) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into `words`, which must outlive posix_spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.quietInput) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // dup2 onto another number clears close-on-exec on the child's copy only.
    if (options.passFd >= 0 && options.childFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.passFd, options.childFd);
    }
    if (options.closeOthers) {
        // Closing starts above the larger of stderr and childFd; with childFd -1, everything from
        // 3 up is closed.
        posix_spawn_file_actions_addclosefrom_np(&actions,
                                                 std::max(STDERR_FILENO, options.childFd) + 1);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    int flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags));

    // posix_spawn does not search PATH, so `program` must be a path, such as Find returns. Its
    // error number is returned as it is.
    const int rc = posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

}  // namespace velmora

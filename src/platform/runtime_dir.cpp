#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace velmora {
namespace {

// The fallback's parent and user, changed only by tests.
std::mutex gFallbackLock;
std::string gFallbackParent;
uid_t gFallbackUser = 0;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// mkdir -p with mode 0700 for every directory it makes.
bool MakeDirs(const std::string& dir, std::string* why) {
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0700) == 0) {
            // The umask may have taken the owner's bits away.
            chmod(part.c_str(), 0700);
        } else if (errno != EEXIST) {
            if (why) *why = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

std::string Refused(const std::string& dir, const std::string& what) {
    return "the runtime directory " + dir + " is refused: " + what +
           ". Set ZTVL_ROOT to a directory of your own (for example: export ZTVL_ROOT=$HOME/" +
           ".velmora) or remove " + dir;
}

// The /tmp fallback, made or found as the user's own private directory.
std::string Fallback(std::string* why) {
    std::string parent;
    uid_t user = geteuid();
    {
        std::lock_guard<std::mutex> guard(gFallbackLock);
        if (!gFallbackParent.empty()) {
            parent = gFallbackParent;
            user = gFallbackUser;
        }
    }
    if (parent.empty()) parent = "/tmp";
    const std::string dir = parent + "/velmora-" + std::to_string(user);
    const bool made = mkdir(dir.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        if (why) *why = "cannot create " + dir + ": " + std::strerror(errno);
        return {};
    }
    struct stat seen {};
    if (lstat(dir.c_str(), &seen) != 0) {
        if (why) *why = "cannot examine " + dir + ": " + std::strerror(errno);
        return {};
    }
    if (S_ISLNK(seen.st_mode)) {
        if (why) *why = Refused(dir, "it is a symbolic link, which someone may have planted");
        return {};
    }
    // Opened without following a link in its place, and looked at through
    // the descriptor: what is checked is what is used.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (why) {
            *why = errno == ENOTDIR || errno == ELOOP
                       ? Refused(dir, "it is not a directory")
                       : "cannot open " + dir + ": " + std::strerror(errno);
        }
        return {};
    }
    // The umask may have taken the owner's bits from one just made.
    if (made) (void)fchmod(fd, 0700);
    struct stat st {};
    const bool examined = fstat(fd, &st) == 0;
    close(fd);
    if (!examined || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
        if (why) *why = Refused(dir, "it changed while it was examined");
        return {};
    }
    if (st.st_uid != user) {
        if (why) *why = Refused(dir, "it belongs to user " + std::to_string(st.st_uid));
        return {};
    }
    if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        if (why) *why = Refused(dir, std::string("its mode is ") + mode + ", not 0700");
        return {};
    }
    return dir;
}

}  // namespace

void SetRuntimeFallbackForTesting(const std::string& parent, uid_t uid) {
    std::lock_guard<std::mutex> guard(gFallbackLock);
    gFallbackParent = parent;
    gFallbackUser = uid;
}

std::string RuntimeDir(std::string* why) {
    std::string dir = Env("ZTVL_ROOT");
    if (dir.empty()) {
        const std::string xdg = Env("XDG_RUNTIME_DIR");
        if (xdg.empty()) return Fallback(why);
        dir = xdg + "/velmora";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!MakeDirs(dir, why)) return {};

    // The shared screen file and the broker's lock live here: a directory
    // that another user owns or may write to (one planted in /tmp, say) would
    // let that user replace them.
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        if (why) *why = "cannot examine " + dir + ": " + std::strerror(errno);
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        if (why) *why = dir + " is not a directory";
        return {};
    }
    if (st.st_uid != geteuid() || (st.st_mode & 0022) != 0) {
        if (why) *why = dir + " is refused: it belongs to another user or others may write to it";
        return {};
    }
    return dir;
}

std::string RuntimePath(const std::string& fileName, std::string* why) {
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." ||
        fileName == "..") {
        if (why) *why = "\"" + fileName + "\" is not a plain file name";
        return {};
    }
    const std::string dir = RuntimeDir(why);
    return dir.empty() ? std::string() : dir + "/" + fileName;
}

}  // namespace velmora

#include "platform/shared_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tick.h"

namespace velmora {
namespace {

// Attempts at creating or opening a joined object: it may vanish between a
// failed exclusive create and the open, or lose its name just before our lock.
constexpr int kJoinAttempts = 5;

int Fail(int error, const std::string& what, std::string* why) {
    if (why) *why = what + ": " + std::strerror(error);
    return -error;
}

}  // namespace

int CreateSharedObject(const std::string& objectName, std::string* why) {
    const int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(errno, "cannot create " + objectName, why);
    // The umask may have taken bits away; the mode is exactly 0600.
    if (fchmod(fd, 0600) != 0) {
        const int error = errno;
        close(fd);
        shm_unlink(objectName.c_str());
        return Fail(error, "cannot set the mode of " + objectName, why);
    }
    return fd;
}

int OpenSharedObject(const std::string& objectName, std::string* why) {
    const int fd = shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        return Fail(error,
                    error == ENOENT ? objectName + " does not exist" : "cannot open " + objectName,
                    why);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return Fail(error, "cannot examine " + objectName, why);
    }
    if (st.st_uid != geteuid() || (st.st_mode & 0077) != 0) {
        close(fd);
        if (why) {
            *why = objectName + " is refused: it belongs to another user or others may open it";
        }
        return -EACCES;
    }
    return fd;
}

int JoinSharedObject(const std::string& objectName, std::string* why) {
    int fd = -ENOENT;
    for (int attempt = 0; attempt < kJoinAttempts && fd == -ENOENT; ++attempt) {
        fd = CreateSharedObject(objectName, why);
        if (fd == -EEXIST) fd = OpenSharedObject(objectName, why);
        if (fd < 0) continue;
        int rc;
        do {
            rc = flock(fd, LOCK_SH);  // waits only while a leaving user looks
        } while (rc != 0 && errno == EINTR);
        struct stat st {};
        if (rc != 0 || fstat(fd, &st) != 0 || st.st_nlink == 0) {
            close(fd);
            fd = -ENOENT;
            if (why) *why = objectName + " was removed while it was opened";
        }
    }
    return fd;
}

void LeaveSharedObject(int fd, const std::string& objectName) {
    if (fd < 0) return;
    // No other descriptor holds a shared lock, and the name is still this
    // object's (not removed and made anew by someone else).
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_nlink > 0) shm_unlink(objectName.c_str());
    }
    close(fd);  // lets our lock go
}

off_t SharedObjectSize(int fd, uint32_t waitMs) {
    const uint32_t begin = Tick();
    for (;;) {
        struct stat st {};
        if (fstat(fd, &st) != 0) return -1;
        if (st.st_size != 0 || TickSince(begin) >= waitMs) return st.st_size;
        SleepMs(1);
    }
}

}  // namespace velmora

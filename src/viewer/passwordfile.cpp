/*
 * Reads a password file's first line into `password`, without its trailing "\n" or "\r\n". It
 * refuses a file that cannot be opened or is not a plain file, a line beyond
 * kMaxViewerPasswordBytes, and a line holding a NUL. The bytes pass through a stack buffer that is
 * wiped before the function returns, and every error names only the path.
 */
#include "viewer/passwordfile.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

int ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
    password->clear();
    // O_NONBLOCK: a pipe or FIFO given by mistake must not hang the viewer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // errno is taken before close, which may change it; a file that opens but fails these
        // checks is reported as EINVAL.
        const int why = fd < 0 ? errno : EINVAL;
        if (fd >= 0) close(fd);
        *error = "the password file " + path + " cannot be read" +
                 (why == EINVAL ? std::string(" (not a plain file)")
                                : " (" + std::string(strerror(why)) + ")");
        return pfUnreadable;
    }
    // The first line, and one byte more to tell a long one.
    char buffer[kMaxViewerPasswordBytes + 3];
    size_t have = 0;
    bool failed = false;
    while (have < sizeof buffer) {
        const ssize_t n = read(fd, buffer + have, sizeof buffer - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
        // Reading stops at the first newline, at end of file or when the buffer is full; an empty
        // file gives an empty password and pfOk.
        if (memchr(buffer, '\n', have) != nullptr) break;
    }
    close(fd);
    int result = pfOk;
    if (failed) {
        *error = "the password file " + path + " cannot be read";
        result = pfUnreadable;
    } else {
        size_t length = have;
        if (const void* end = memchr(buffer, '\n', have))
            length = static_cast<size_t>(static_cast<const char*>(end) - buffer);
        if (length > 0 && buffer[length - 1] == '\r') --length;
        // A 100-byte line is seen whole and refused; a longer one fills all 102 bytes without a
        // newline and is refused too.
        if (length > kMaxViewerPasswordBytes) {
            *error = "the password in " + path + " is longer than 99 bytes";
            result = pfTooLong;
        } else if (memchr(buffer, '\0', length) != nullptr) {
            *error = "the password in " + path + " holds a NUL byte";
            result = pfHasNul;
        } else {
            password->assign(buffer, length);
        }
    }
    // explicit_bzero is not optimised away, so the read bytes do not stay on the stack.
    explicit_bzero(buffer, sizeof buffer);
    return result;
}

}  // namespace velmora

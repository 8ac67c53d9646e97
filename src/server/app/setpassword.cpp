/*
 * Carries out --set-password. It reads a new logon password from a terminal (asked twice, without
 * echo) or from one line of piped input. It then checks the password's length and bytes and stores
 * only its hash in the settings file, or removes the password when the line is empty.
 * RunSetPassword drives the whole sequence, writes one sentence on err for each failure and
 * returns kSetPasswordDone or kSetPasswordFailed. Once the password has been checked,
 * ForgetPassword wipes it before each return that follows.
 */
#include "server/app/setpassword.h"

#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ini_file.h"
#include "server/config/passwordhash.h"
#include "server/config/velmoraconfig.h"

namespace velmora {
namespace {

// More than any password may have, so that a longer line is told apart.
constexpr size_t kLineLimit = 4096;

// One line from fd, without its end ("\n" or "\r\n"). False when nothing at
// all could be read (an input that is empty reads as an empty line).
bool ReadLine(int fd, std::string* line, bool* tooLong) {
    // Clearing the line first means a string the caller reuses starts empty.
    line->clear();
    *tooLong = false;
    char c = 0;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        // A signal that interrupts the read retries it instead of ending the line.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // End of input ends the line just as a newline does, so an empty input gives an empty line
        // and true.
        if (n == 0 || c == '\n') break;
        // Bytes past kLineLimit are still read, so the rest of the line is used up, but they are
        // dropped. tooLong tells the caller that the kept text is not the whole line.
        if (line->size() < kLineLimit) {
            line->push_back(c);
        } else {
            *tooLong = true;
        }
    }
    // Only one trailing carriage return is stripped, so that "\r\n" endings give the same line as
    // "\n".
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

// Asks on the terminal with its echo off; the echo comes back whatever
// happens.
bool AskWithoutEcho(int fd, std::FILE* out, const char* prompt, std::string* line, bool* tooLong) {
    // The echo goes off before the prompt shows, so nothing typed after it
    // is echoed (or thrown away).
    termios saved{};
    // When fd is not a terminal, tcgetattr fails, the echo is left alone and the prompt is still
    // written.
    const bool terminal = tcgetattr(fd, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL keeps the newline echoed, so the next prompt starts on a line of its own.
        quiet.c_lflag |= ECHONL;
        (void)tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt, out);
    std::fflush(out);
    const bool read = ReadLine(fd, line, tooLong);
    // The saved settings are restored whether or not the read succeeded.
    if (terminal) (void)tcsetattr(fd, TCSANOW, &saved);
    return read;
}

}  // namespace

int RunSetPassword(const std::string& iniPath, int inFd, std::FILE* out, std::FILE* err) {
    IniFile ini(iniPath);
    const int loaded = ini.Load();
    // A missing file is accepted, and the password is written to it later. Any other load result
    // stops before anything is asked.
    if (loaded != iniOk && loaded != iniNoFile) {
        std::fprintf(err, "VelmoraServer: %s cannot be read as a settings file; nothing changed\n",
                     iniPath.c_str());
        return kSetPasswordFailed;
    }

    std::string password, again;
    bool tooLong = false, againTooLong = false;
    if (isatty(inFd)) {
        if (!AskWithoutEcho(inFd, out, "New logon password (empty: no password): ", &password,
                            &tooLong) ||
            !AskWithoutEcho(inFd, out, "The same again: ", &again, &againTooLong)) {
            std::fprintf(err, "VelmoraServer: the password could not be read; nothing changed\n");
            return kSetPasswordFailed;
        }
        // The two lines must match, and both must be cut short or neither. Two different overlong
        // entries could otherwise share their first kLineLimit bytes and pass as the same.
        const bool same = password == again && tooLong == againTooLong;
        ForgetPassword(&again);
        if (!same) {
            ForgetPassword(&password);
            std::fprintf(err, "VelmoraServer: the two passwords differ; nothing changed\n");
            return kSetPasswordFailed;
        }
    } else if (!ReadLine(inFd, &password, &tooLong)) {
        std::fprintf(err, "VelmoraServer: the password could not be read; nothing changed\n");
        return kSetPasswordFailed;
    }

    std::string hash;
    // tooLong catches a line cut at kLineLimit, whose kept part alone does not show how long the
    // input was.
    if (tooLong || password.size() > kMaxPasswordBytes) {
        ForgetPassword(&password);
        std::fprintf(err, "VelmoraServer: a password has at most %zu bytes; nothing changed\n",
                     kMaxPasswordBytes);
        return kSetPasswordFailed;
    }
    // Piped input can carry NUL bytes, because read passes every byte through.
    if (password.find('\0') != std::string::npos) {
        ForgetPassword(&password);
        std::fprintf(err, "VelmoraServer: a password cannot hold a NUL byte; nothing changed\n");
        return kSetPasswordFailed;
    }
    // An empty password skips hashing and leaves hash empty, and WritePassword gets that empty
    // hash when the password is removed.
    if (!password.empty() && HashPassword(password, &hash) != phOk) {
        ForgetPassword(&password);
        std::fprintf(err,
                     "VelmoraServer: the password's hash could not be computed (out of "
                     "memory?); nothing changed\n");
        return kSetPasswordFailed;
    }
    ForgetPassword(&password);
    if (WritePassword(ini, hash) != iniOk) {
        std::fprintf(err, "VelmoraServer: %s cannot be written; nothing changed\n",
                     iniPath.c_str());
        return kSetPasswordFailed;
    }
    if (hash.empty()) {
        std::fprintf(out, "VelmoraServer: the logon password is removed from %s\n",
                     iniPath.c_str());
    } else {
        std::fprintf(out, "VelmoraServer: the logon password is set in %s (only its hash)\n",
                     iniPath.c_str());
    }
    // The server reads the settings file while it starts, so the running one keeps its old
    // password until then.
    std::fputs("A running server takes the change when it starts next.\n", out);
    return kSetPasswordDone;
}

}  // namespace velmora

/*
 * Runs a build program as a forked child whose arguments, environment, directory and output are
 * prepared before the fork, then watches, stops and reaps it. Start first stops any earlier child,
 * so one object holds at most one child at a time. Running polls with WNOHANG, reaps an ended
 * child and records its status in status_; Stop and Kill build on it and on pid_. ProgramFolder
 * reads /proc/self/exe so that BuildProgram finds programs next to the running test, and
 * WaitForText rereads a file every 20 ms.
 */
#include "support/childprogram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/tick.h"
#include "support/tempfolder.h"
#include "support/waituntil.h"

namespace velmora {

bool ChildProgram::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, const std::string& directory,
                         const std::string& outputFile, std::string* error) {
    // A reused object would otherwise lose track of its earlier child and leave it running.
    Stop();
    if (argv.empty()) {
        *error = "no program";
        return false;
    }
    // O_APPEND lets several children share one output file; O_CLOEXEC keeps this descriptor out of
    // other children, while the dup2 copies made in this child survive exec.
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
        *error = "cannot open " + outputFile + ": " + std::strerror(errno);
        return false;
    }
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed (the parent has threads).
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    // An inherited entry is dropped when some given entry begins with the same "NAME=" including
    // the '=': with "PATH=/x" given, "PATH=/usr/bin" goes but "PATHX=1" stays. Inherited entries
    // without '=' are always kept.
    for (char** e = environ; *e != nullptr; ++e) {
        const char* equals = std::strchr(*e, '=');
        bool replaced = false;
        for (const std::string& mine : environment) {
            replaced |= equals != nullptr &&
                        mine.compare(0, size_t(equals - *e) + 1, *e, size_t(equals - *e) + 1) == 0;
        }
        if (!replaced) envp.push_back(*e);
    }
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // The death signal only covers a parent that dies after prctl, so the child compares getppid
    // with this value to catch a parent that died before.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        close(out);
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        // A mask inherited from the forking thread would survive exec and could block the SIGTERM
        // that Stop sends.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // 126 for a directory that cannot be entered, distinct from the 127 of a failed exec.
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent's copy is closed; the child keeps its duplicates.
    close(out);
    pid_ = pid;
    status_ = -1;
    return true;
}

bool ChildProgram::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    // When waitpid fails (-1), status_ keeps its old value; pid_ is cleared either way, so later
    // calls return false without waiting.
    if (r == pid_) status_ = status;
    pid_ = 0;
    return false;
}

int ChildProgram::Stop(uint32_t graceMs) {
    if (!Running()) return status_;
    kill(pid_, SIGTERM);
    const uint32_t start = Tick();
    // Polls every 5 ms; with the default graceMs of 5000, a child that ignores SIGTERM gets
    // SIGKILL after about 5 s.
    while (Running()) {
        if (TickSince(start) >= graceMs) {
            Kill();
            break;
        }
        SleepMs(5);
    }
    return status_;
}

void ChildProgram::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) status_ = status;
    pid_ = 0;
}

std::string ProgramFolder() {
    char self[4096];
    // readlink writes no terminator, so one byte of the buffer is kept for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return ".";
    self[n] = '\0';
    return std::filesystem::path(self).parent_path().string();
}

std::string BuildProgram(const std::string& name) {
    return ProgramFolder() + "/" + name;
}

bool WaitForText(const std::string& file, const std::string& text, uint32_t limitMs) {
    return WaitUntil([&] { return ReadText(file).find(text) != std::string::npos; }, limitMs, 20);
}

}  // namespace velmora

// VelmoraServer --set-password as the user runs it: on a terminal (a pseudo
// terminal here) it asks twice without echo; from a pipe it reads one line.
// Only the hash lands in ZTVLSRV.INI, which is then private; an empty
// password removes it; two entries that differ change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ini_file.h"
#include "platform/tick.h"
#include "server/config/passwordhash.h"

// Passed to posix_spawn so that the child inherits the test's environment.
extern char** environ;

namespace velmora {
namespace {

// The server binary is expected beside the test binary. If readlink fails the path is empty, rfind
// gives npos, and the result is just "/VelmoraServer".
std::string ServerProgramPath() {
    char self[PATH_MAX] = {};
    // readlink does not add a terminator, so the returned length bounds the string.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    return path.substr(0, path.rfind('/')) + "/VelmoraServer";
}

// The whole file as bytes; a file that cannot be opened yields an empty string.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The exit status, or -1 when the child did not end within the limit.
int Reap(pid_t pid, uint32_t limitMs = 30000) {
    // Polls every 10 ms. After the limit the child is killed and reaped with a blocking waitpid,
    // so no zombie is left; a child ended by a signal also gives -1.
    const uint32_t begin = Tick();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (TickSince(begin) > limitMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        SleepMs(10);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SetPassword : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array; each test
        // gets its own directory and settings file.
        char name[] = "/tmp/velmora-setpw-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        ini_ = dir_ + "/ZTVLSRV.INI";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs the command with `input` on a pipe; its output in *output.
    int FromPipe(const std::string& input, std::string* output) {
        // The pipe's read end becomes the child's stdin, and the child closes its copy of the
        // write end, so it sees end of input once the parent closes its own.
        int in[2];
        if (pipe(in) != 0) return -1;
        const std::string out = dir_ + "/out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        // stdout goes to a file and stderr is duplicated onto it, so every message the child
        // prints lands in one place.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The child runs in the test directory, so ZTVLSRV.INI is looked up there.
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        const std::string program = ServerProgramPath();
        const char* argv[] = {program.c_str(), "--set-password", nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                        const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        if (spawned != 0) {
            close(in[1]);
            return -1;
        }
        (void)!write(in[1], input.data(), input.size());
        close(in[1]);
        // The output file is read only after the child is reaped, so it is complete.
        const int status = Reap(pid);
        *output = Read(out);
        return status;
    }

    // Runs the command on a pseudo terminal, answering each prompt with the
    // next line of `answers`; everything the terminal showed in *shown.
    int OnTerminal(const std::vector<std::string>& answers, std::string* shown) {
        int master = -1;
        const std::string program = ServerProgramPath();
        // forkpty makes the pseudo terminal the child's controlling terminal and standard streams;
        // the parent reads and writes through master.
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) return -1;
        if (pid == 0) {
            // The distinct exit codes tell a failed chdir from a failed exec; _exit skips the
            // parent's atexit handlers and stdio flushing in the forked copy.
            if (chdir(dir_.c_str()) != 0) _exit(126);
            execl(program.c_str(), program.c_str(), "--set-password", static_cast<char*>(nullptr));
            _exit(127);
        }
        size_t answered = 0;
        const uint32_t begin = Tick();
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[256];
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) break;  // the child closed the terminal
                shown->append(buffer, size_t(n));
            }
            // Each prompt ends with ": "; answer it once the echo is off.
            const size_t prompts = CountPrompts(*shown);
            // One answer goes out per newly seen prompt, so the second answer waits until the
            // second prompt has appeared.
            if (answered < answers.size() && prompts > answered) {
                const std::string line = answers[answered++] + "\n";
                (void)!write(master, line.data(), line.size());
            }
            // After 30 s the loop gives up, and Reap then kills the child if it is still running.
            if (TickSince(begin) > 30000) break;
        }
        close(master);
        return Reap(pid);
    }
    // Counts which prompt texts appear, not how often, so the result is at most 2.
    static size_t CountPrompts(const std::string& shown) {
        size_t n = 0;
        for (const char* p : {"New logon password (empty: no password): ", "The same again: "})
            n += shown.find(p) != std::string::npos;
        return n;
    }
    // Only the permission bits; 0 when the file is missing.
    unsigned Mode() const {
        struct stat st {};
        return stat(ini_.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
    // Empty when the file cannot be loaded or has no password key.
    std::string Hash() const {
        IniFile ini(ini_);
        if (ini.Load() != iniOk) return "";
        return ini.ReadString("USER", "PASSWORD", "");
    }

    std::string dir_, ini_;
};

TEST_F(SetPassword, FromAPipeOneLineIsTakenAndOnlyItsHashIsKept) {
    // An unrelated key and mode 0644 let the test see that the key survives and the mode is
    // tightened.
    std::ofstream(ini_) << "[USER]\nCONNECTIONS=4\n";
    ASSERT_EQ(chmod(ini_.c_str(), 0644), 0);
    std::string output;
    // Only the first line is the password: the second must be neither stored nor matched.
    ASSERT_EQ(FromPipe("correct horse\nsecond line\n", &output), 0) << output;
    EXPECT_NE(output.find("the logon password is set in " + ini_), std::string::npos) << output;
    const std::string file = Read(ini_);
    EXPECT_EQ(file.find("correct horse"), std::string::npos) << file;
    EXPECT_EQ(file.find("second"), std::string::npos) << file;
    EXPECT_NE(file.find("CONNECTIONS=4\n"), std::string::npos) << file;
    EXPECT_TRUE(PasswordMatches(Hash(), "correct horse"));
    EXPECT_FALSE(PasswordMatches(Hash(), "second line"));
    EXPECT_EQ(Mode(), 0600u);

    // Too long: nothing changes.
    const std::string before = Read(ini_);
    // 100 bytes is one more than the limit the message names; the exit status is 1 and the file is
    // left unchanged byte for byte.
    EXPECT_EQ(FromPipe(std::string(100, 'x') + "\n", &output), 1);
    EXPECT_NE(output.find("at most 99 bytes"), std::string::npos) << output;
    EXPECT_EQ(Read(ini_), before);

    // An empty line removes the password and leaves the rest.
    ASSERT_EQ(FromPipe("\n", &output), 0) << output;
    EXPECT_NE(output.find("removed"), std::string::npos) << output;
    // The file equals its original content exactly, so only the password line went.
    EXPECT_EQ(Read(ini_), "[USER]\nCONNECTIONS=4\n");
}

TEST_F(SetPassword, OnATerminalItAsksTwiceWithoutEchoAndTwoDifferentAnswersChangeNothing) {
    std::string shown;
    ASSERT_EQ(OnTerminal({"tErMiNaL-pw", "tErMiNaL-pw"}, &shown), 0) << shown;
    EXPECT_EQ(CountPrompts(shown), 2u) << shown;
    // A terminal echoes input by default, so the answer missing from the shown text proves echo
    // was off.
    EXPECT_EQ(shown.find("tErMiNaL-pw"), std::string::npos) << "echoed: " << shown;
    EXPECT_TRUE(PasswordMatches(Hash(), "tErMiNaL-pw"));
    const std::string before = Read(ini_);

    shown.clear();
    // Two answers that differ give exit status 1 and leave the file as it was.
    EXPECT_EQ(OnTerminal({"one-thing", "another"}, &shown), 1) << shown;
    EXPECT_NE(shown.find("the two passwords differ; nothing changed"), std::string::npos) << shown;
    EXPECT_EQ(Read(ini_), before);
}

}  // namespace
}  // namespace velmora

// VelmoraServer --headless as its own process: the single instance, a port
// that cannot be bound, and the shut-down on SIGTERM with a viewer logged on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "serverfixture.h"
#include "testviewer.h"

// The child gets this test's own environment, so settings such as a display variable reach the
// server unchanged.
extern char** environ;

namespace velmora {
namespace {

// Resolves the running test binary through /proc/self/exe and swaps its file name for
// VelmoraServer, so the server must sit in the same folder. If readlink fails, n is -1, the path
// is empty, rfind gives npos and the result is just "/VelmoraServer".
std::string ProgramPath() {
    char self[PATH_MAX] = {};
    // One byte is held back, and the returned length is used, because readlink does not terminate
    // what it writes.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    return path.substr(0, path.rfind('/')) + "/VelmoraServer";
}

// Returns the whole file as text; a file that cannot be opened yields an empty string rather than
// an error.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One VelmoraServer run in `dir`, its output in dir/out.N and dir/err.N.
class ServerProcess {
  public:
    // Standard output and error go to fresh files for run n, so several runs in one folder keep
    // their output apart. The child starts in dir, so relative paths resolve where WriteIni puts
    // ZTVLSRV.INI.
    ServerProcess(const std::string& dir, int n)
        : out_(dir + "/out." + std::to_string(n)), err_(dir + "/err." + std::to_string(n)) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        const std::string program = ProgramPath();
        const char* argv[] = {program.c_str(), "--headless", nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv),
                        environ) != 0) {
            // A failed spawn leaves pid_ at 0: Running reports false and the destructor signals
            // nothing.
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    // Kills and reaps a child that Wait has not seen end, so a failed assertion leaves neither a
    // running server nor a zombie behind.
    ~ServerProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Running() const { return pid_ > 0; }
    std::string Out() const { return ReadAll(out_); }
    std::string Err() const { return ReadAll(err_); }
    bool OutHas(const std::string& text) const { return Out().find(text) != std::string::npos; }
    // The exit code, or -1 when it did not end within limitMs.
    int Wait(uint32_t limitMs) {
        int status = 0;
        // Polls waitpid without blocking until the child is reaped or limitMs runs out.
        const bool ended =
            WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limitMs);
        if (!ended) return -1;
        exited_ = true;
        // A death by signal is mapped as shells do: SIGKILL (9) gives 128 + 9 = 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void Signal(int sig) const { kill(pid_, sig); }

  private:
    std::string out_, err_;
    pid_t pid_ = 0;
    bool exited_ = false;
};

class VelmoraServerTest : public testing::ServerFixture {
  protected:
    // Writes ini_ as sections in key=value form into the folder the server starts in; each call
    // overwrites the previous file.
    void WriteIni() {
        std::ofstream ini(dir_ + "/ZTVLSRV.INI");
        for (const auto& [section, keys] : ini_) {
            ini << "[" << section << "]\n";
            for (const auto& [key, value] : keys) ini << key << "=" << value << "\n";
        }
    }
};

TEST_F(VelmoraServerTest, ASecondServerOfTheSameUserExitsWithAClearMessage) {
    WriteIni();
    ServerProcess first(dir_, 1);
    ASSERT_TRUE(first.Running());
    // The first must be up before the second starts, or both could race for the single instance.
    // Output containing "status: " is taken as the sign that it is serving.
    ASSERT_TRUE(WaitUntil([&] { return first.OutHas("status: "); })) << first.Out() << first.Err();
    ServerProcess second(dir_, 2);
    EXPECT_EQ(second.Wait(10000), 1);
    EXPECT_NE(second.Err().find("already running"), std::string::npos) << second.Err();
    // The first goes on serving, and stops cleanly.
    first.Signal(SIGINT);
    // SIGINT must also end it with exit code 0 after it refused the second.
    EXPECT_EQ(first.Wait(15000), 0);
}

TEST_F(VelmoraServerTest, APortThatCannotBeBoundIsReportedAndTheExitIsNonZero) {
    // Something else holds P + 1.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_ + 1));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    WriteIni();
    ServerProcess server(dir_, 1);
    EXPECT_EQ(server.Wait(10000), 1);
    EXPECT_NE(server.Err().find("cannot bind UDP ports " + std::to_string(port_)),
              std::string::npos)
        << server.Err();
    close(holder);
}

TEST_F(VelmoraServerTest, APortBeyondSixteenBitsIsRefusedNotWrapped) {
    // 65536 + P, or 2^32 + P for the 32-bit reader, would otherwise be read
    // as P and served.
    int n = 0;
    // Each value equals port_ modulo 2^16 or modulo 2^32. n numbers the runs so each one gets its
    // own output files.
    for (const uint64_t wrapped : {65536ull + port_, 4294967296ull + port_}) {
        const std::string text = std::to_string(wrapped);
        ini_["SOCKET"]["PORT"] = text;
        WriteIni();
        ServerProcess server(dir_, ++n);
        EXPECT_EQ(server.Wait(10000), 1);
        EXPECT_NE(server.Err().find("[SOCKET] PORT \"" + text + "\""), std::string::npos)
            << server.Err();
        EXPECT_NE(server.Err().find("is not a usable port"), std::string::npos) << server.Err();
    }
}

TEST_F(VelmoraServerTest, ReplacedSettingsAreNamedOnceOnTheErrorStreamAndInTheTrace) {
    ini_["USER"]["CONNECTIONS"] = "1000";
    ini_["COLOR CONVERT"]["COLOR"] = "7";
    WriteIni();
    ServerProcess server(dir_, 1);
    ASSERT_TRUE(WaitUntil([&] { return server.OutHas("status: "); })) << server.Err();
    // The search restarts one past each match, so overlapping matches count too: "aa" occurs 3
    // times in "aaaa".
    const auto count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    // Each replaced setting must be named exactly once on the error stream and once as a trace
    // line on standard output.
    for (const char* replaced : {"[USER] CONNECTIONS \"1000\"", "[COLOR CONVERT] COLOR \"7\""}) {
        SCOPED_TRACE(replaced);
        EXPECT_EQ(count(server.Err(), replaced), 1) << server.Err();
        EXPECT_EQ(count(server.Out(), std::string("trace: ") + replaced), 1) << server.Out();
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(20000), 0) << server.Err();
}

TEST_F(VelmoraServerTest, SigtermEndsSessionsAndTheScreenSourceAndExitsZero) {
    WriteIni();
    ServerProcess server(dir_, 1);
    ASSERT_TRUE(WaitUntil([&] { return server.OutHas("status: "); })) << server.Err();
    const std::string out = server.Out();
    const std::string mark = "screen source running (pid ";
    const size_t at = out.find(mark);
    ASSERT_NE(at, std::string::npos) << out;
    // atol reads the digits right after the mark and stops at the first non-digit: "(pid 4321)"
    // gives 4321.
    const pid_t source = pid_t(std::atol(out.c_str() + at + mark.size()));
    ASSERT_GT(source, 0);

    testing::TestViewer viewer(2, 1);
    ASSERT_TRUE(viewer.Connect(port_));
    ASSERT_EQ(viewer.LogOn().answer.accepted, 1);
    ASSERT_TRUE(WaitUntil([&] { return server.OutHas("user connected: 127.0.0.2 "); }));

    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(20000), 0) << server.Err();
    EXPECT_TRUE(server.OutHas("trace: shutting down"));
    EXPECT_TRUE(server.OutHas("user disconnected: 127.0.0.2"));
    // Signal 0 only tests whether the process exists; ESRCH means no such process is left.
    EXPECT_TRUE(kill(source, 0) != 0 && errno == ESRCH) << "the screen source was stopped";
}

}  // namespace
}  // namespace velmora

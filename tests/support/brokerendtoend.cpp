/*
 * Test helpers and the fixture for broker end-to-end tests. Free functions find a broker's shared
 * objects in /dev/shm and its live processes in /proc, and they start and reap child programs.
 * BrokerEndToEnd::SetUp gives each test a temporary root, a broker name unique to the test and a
 * freshly reset client library. TearDown undoes this in order: it stops the broker, kills leftover
 * processes, then removes the shared objects, the mutexes, the directory and the environment
 * variables.
 */
#include "support/brokerendtoend.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "clientif/brokerlock.h"
#include "clientif/brokernames.h"
#include "clientif/ztif_connection.h"
#include "clientif/ztshared_queue.h"
#include "platform/shared_name.h"
#include "support/messagepattern.h"
#include "support/named_mutexes.h"

extern char** environ;

namespace velmora::test {

// Builds every name a broker called name may create (its main object, its instance-list lock, and
// four names per slot) and returns only the ones present in /dev/shm.
std::set<std::string> SharedObjectsOf(const std::string& name) {
    std::set<std::string> names = {SharedObjectName(name),
                                   SharedMutexObjectName(InstanceListLockName(name))};
    for (int32_t i = 0; i < kInstanceSlots; ++i) {
        names.insert({SharedObjectName(ReceiveQueueName(name, i)),
                      SharedObjectName(SendQueueName(name, i)),
                      SharedMutexObjectName(ReceiveQueueLockName(name, i)),
                      SharedMutexObjectName(SendQueueLockName(name, i))});
    }
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        // The names built above carry a leading slash, while /dev/shm file names do not.
        std::string object = "/";  // appended: GCC 12 -O2 misreads + here (-Wrestrict)
        object.append(entry.path().filename().string());
        if (names.count(object) != 0) found.insert(object);
    }
    return found;
}

// stdout is opened for appending at outputPath and stderr is duplicated onto it. posix_spawn does
// not search PATH, so program must be a path. Returns -1 if the spawn fails.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& outputPath) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers point into the strings of all, which stay alive until posix_spawn has copied
    // them.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Polls every 5 ms without blocking. It returns the exit code, or -2000 minus the signal number
// (SIGKILL 9 gives -2009), or -1000 on timeout or a waitpid error.
int WaitForExit(pid_t pid, uint32_t boundMs) {
    const uint32_t begin = Tick();
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // The cast to int8_t makes the code signed, so exit(255) reads as -1.
            if (WIFEXITED(status)) return static_cast<int8_t>(WEXITSTATUS(status));
            return -2000 - (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        if (r < 0 || TickSince(begin) > boundMs) return -1000;
        SleepMs(5);
    }
}

// A file of /proc/<pid>, or what could be read of it: the process may end
// while we read (read() then fails with ESRCH, which a stream would throw).
static std::string ReadProcFile(const char* pid, const char* file) {
    std::string text;
    const int fd = open(("/proc/" + std::string(pid) + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// Non-numeric /proc entries give atoi 0 and are skipped. A process matches when its argv[0] ends
// with ZTBROKER.DLL and its argv[1] is name.
std::vector<pid_t> BrokerProcesses(const std::string& name) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string cmdline = ReadProcFile(entry->d_name, "cmdline");
        std::vector<std::string> words;
        std::stringstream split(cmdline);
        for (std::string w; std::getline(split, w, '\0');) words.push_back(w);
        if (words.size() >= 2 && words[0].ends_with("ZTBROKER.DLL") && words[1] == name) {
            // A zombie that is not reaped yet no longer serves.
            const std::string text = ReadProcFile(entry->d_name, "stat");
            // In stat the state letter comes after the last ')' and a space. rfind is used because
            // the command name in parentheses may itself contain ')'.
            const size_t close = text.rfind(')');
            if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
                continue;
            found.push_back(pid);
        }
    }
    closedir(proc);
    return found;
}

std::vector<uint8_t> BrokerEndToEnd::PatternMessage(uint64_t stream, uint32_t index,
                                                    uint32_t maxSize) {
    std::vector<uint8_t> m;
    MessagePattern(stream, maxSize).Fill(index, m);
    // An empty pattern is given one byte so that each message sends something.
    if (m.empty()) m.push_back(1);
    return m;
}

// Puts the record straight into the send queue, bypassing ZtifSend. Its dataLength of 500 exceeds
// its totalLength of 10.
void BrokerEndToEnd::PutImpossibleRecord(ZTIF_CONNECTION* c) {
    ZTSEND_RECORD bad{};
    bad.connectionKey = c->connectionKey;
    bad.totalLength = 10;
    bad.dataLength = 500;  // longer than its message
    ASSERT_EQ(c->sendQueue.Put(bad), kQueueDone);
}

void BrokerEndToEnd::ResetLibrary() {
    ZtifResetForTesting();
    ZtifSettings s = ZtifGetSettings();
    // Leaves 15 seconds for a stop once the settings are reset.
    s.stopLimitMs = 15000;
    ZtifSetSettings(s);
}

void BrokerEndToEnd::BrokerSettingsForTest(const std::string& settings) {
    // Processes spawned later with this environment inherit the value.
    setenv("ZTBROKER_TEST_SETTINGS", settings.c_str(), 1);
}

void BrokerEndToEnd::SetUp() {
    runtimeDir_ = MakeTempDir("velmora-e2e-");
    ASSERT_FALSE(runtimeDir_.empty());
    setenv("ZTVL_ROOT", runtimeDir_.c_str(), 1);
    unsetenv("DISPLAY");  // the broker must not need one
    // The broker ends an exit quickly in tests.
    BrokerSettingsForTest("shutdownSettleMs=100");
    static int serial = 0;
    // The name is unique per process and per test: for example, the second test in pid 4242 gets
    // "e2e4242_2".
    name_ = "e2e" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    ResetLibrary();
}

void BrokerEndToEnd::TearDown() {
    // Asks the broker to stop first; brokers still listed afterwards are killed.
    ZtifStopBroker(Name());
    for (pid_t pid : BrokerProcesses(name_)) kill(pid, SIGKILL);
    for (pid_t pid : children_) {
        kill(pid, SIGKILL);
        (void)WaitForExit(pid, 5000);
    }
    // The library is reset only after every process is gone, and the shared objects are removed by
    // name after that.
    ZtifResetForTesting();
    BrokerLock::RemoveSharedObjects(name_);
    RemoveNamedMutexes(name_);
    RemoveTree(runtimeDir_);
    unsetenv("ZTBROKER_TEST_SETTINGS");
    unsetenv("ZTVL_ROOT");
}

::testing::AssertionResult BrokerEndToEnd::EchoOnce(ZTIF_CONNECTION* c,
                                                    const std::vector<uint8_t>& m) {
    // Sends with a 20 s bound and expects the same bytes back within 30 s.
    const auto n = static_cast<int32_t>(m.size());
    const int32_t sent = ZtifSend(c, m.data(), n, 0, 20000);
    if (sent != n)
        return ::testing::AssertionFailure()
               << "sent " << sent << " of " << n << ", error " << ZtifConnectionError(c);
    // The extra byte lets an echo longer than the message show up as r greater than n.
    std::vector<uint8_t> got(m.size() + 1);
    const int32_t r = ZtifReceive(c, got.data(), static_cast<int32_t>(got.size()), 30000);
    if (r != n)
        return ::testing::AssertionFailure()
               << "received " << r << " of " << n << ", error " << ZtifConnectionError(c);
    if (std::memcmp(got.data(), m.data(), m.size()) != 0)
        return ::testing::AssertionFailure() << "the echo of " << n << " bytes differs";
    return ::testing::AssertionSuccess();
}

}  // namespace velmora::test

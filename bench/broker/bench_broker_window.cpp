// The idle cost of a shown broker beside a hidden one, measured in the same
// run: two broker programs ZTBROKER.DLL, one started with "HIDE" and one with
// "SHOW" on a private X server with a tray host (its window closed, behind
// its tray icon), each holding kConnections idle connections of this program
// to a real echoing server engine. Once the connections have been quiet for
// a while, the CPU time of both processes over the same 10 s, in % of one
// core:
//   broker_window_idle_connections        the idle connections each holds
//   broker_idle_cpu_percent_hide          the hidden broker
//   broker_idle_cpu_percent_show_in_tray  the shown broker, window closed
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchusage.h"
#include "clientif/brokerlock.h"
#include "clientif/instancelist.h"
#include "clientif/ztclientif.h"
#include "platform/tick.h"
#include "support/echo_server.h"
#include "support/named_mutexes.h"
#include "support/processcpu.h"
#include "support/tempfolder.h"
#include "support/xvfb.h"

extern char** environ;

namespace velmora {
namespace {

constexpr int kConnections = 4;
constexpr uint32_t kQuietMs = 1500;  // past the connection threads' quiet time
constexpr uint32_t kMeasureMs = 10000;

std::string OwnFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

pid_t StartBroker(const std::string& name, const char* mode) {
    std::string program = OwnFolder() + "/ZTBROKER.DLL", first = name, second = mode;
    char* argv[] = {program.data(), first.data(), second.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    const uint32_t begin = Tick();
    while (!InstanceList(name, {}).IsOpen()) {
        if (TickSince(begin) > 20000) return -1;
        SleepMs(10);
    }
    return pid;
}

struct Broker {
    Broker(const char* m, const char* f, std::string n) : mode(m), figure(f), name(std::move(n)) {}

    const char* mode;
    const char* figure;
    std::string name;
    pid_t pid = -1;
    std::vector<ZTIF_CONNECTION*> connections;
    uint64_t cpuBefore = 0;
};

}  // namespace
}  // namespace velmora

constexpr char kBenchUsage[] =
    "Usage: bench_broker_window\nThe idle cost of a shown broker (window closed, behind its tray "
    "icon on a private\nX server with a tray host) beside a hidden one, each holding idle "
    "connections to an\nechoing server engine: the CPU of both over the same 10 s, in % of one "
    "core.\n";

int main(int argc, char** argv) {
    (void)velmora::bench::Arguments(argc, argv, kBenchUsage);
    using namespace velmora;
    const std::string dir = MakeTempDir("velmora-bench-");
    if (dir.empty()) return 1;
    setenv("ZTVL_ROOT", dir.c_str(), 1);
    PrivateXServer x;
    std::string error;
    if (!x.Start(1280, 1024, true, &error) || !x.StartTrayHost(&error)) {
        std::printf("broker window bench: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", x.Display().c_str(), 1);
    test::EchoServer server;
    if (!server.Start()) {
        std::printf("broker window bench: no server\n");
        return 1;
    }

    const std::string stem = "benchwin" + std::to_string(getpid());
    Broker brokers[] = {{"HIDE", "broker_idle_cpu_percent_hide", stem + "h"},
                        {"SHOW", "broker_idle_cpu_percent_show_in_tray", stem + "s"}};
    int status = 0;
    for (Broker& b : brokers) {
        b.pid = StartBroker(b.name, b.mode);
        for (int i = 0; b.pid > 0 && i < kConnections; ++i) {
            ZTIF_CONNECTION* c =
                ZtifConnect(b.name.c_str(), "127.0.0.1", server.Port(), 4, 0, 10000);
            if (c == nullptr) break;
            b.connections.push_back(c);
            uint8_t message[100] = {1}, echo[100];
            if (ZtifSend(c, message, 100, 0, 5000) != 100 || ZtifReceive(c, echo, 100, 5000) != 100)
                break;
        }
        if (static_cast<int>(b.connections.size()) != kConnections) {
            std::printf("broker window bench: the %s broker did not serve (%d): %s\n", b.mode,
                        ZtifLastError(), ZtifLastErrorText().c_str());
            status = 1;
        }
    }
    if (status == 0) {
        SleepMs(kQuietMs);
        for (Broker& b : brokers) b.cpuBefore = ProcessCpuNs(b.pid);
        const uint32_t begin = Tick();
        SleepMs(kMeasureMs);
        const double seconds = TickSince(begin) / 1000.0;
        std::printf("broker_window_idle_connections %d\n", kConnections);
        for (Broker& b : brokers) {
            const double used = static_cast<double>(ProcessCpuNs(b.pid) - b.cpuBefore) / 1e9;
            std::printf("%s %.3f\n", b.figure, used / seconds * 100);
        }
        std::fflush(stdout);
    }

    for (Broker& b : brokers) {
        for (ZTIF_CONNECTION* c : b.connections) (void)ZtifDisconnect(c);
        if (b.pid <= 0) continue;
        ZtifStopBroker(b.name.c_str());
        int exitStatus = 0;
        (void)waitpid(b.pid, &exitStatus, 0);
        BrokerLock::RemoveSharedObjects(b.name);
        test::RemoveNamedMutexes(b.name);
    }
    server.Stop();
    x.Stop();
    RemoveTree(dir);
    return status;
}

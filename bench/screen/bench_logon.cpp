// What the logon password costs, with the release programs.
//   check  one check of a password against a hash of the server's cost
//          (libsodium's interactive Argon2id), the mean of ten; and one
//          logon check of an address that is blocked (no hash)
//   flood  VelmoraServer --headless with a password, on a synthetic screen:
//          wrong logons from 127.0.0.3 at up to 1000 a second for 20 s,
//          each a whole connection as a broker makes it (connect, the
//          200-byte LOGON_REQUEST, the answer, the goodbye), from 16
//          workers; 5 s in, a viewer from 127.0.0.2 logs on with the
//          right password
// Figures: per second of the flood, the logons tried and answered -3 and the
// server's CPU (percent of one core) and threads; then the server's idle
// CPU before, the password checks it computed (its trace lines), whether it
// blocked the address, and the newcomer's logon time.
//   bench_logon [--seconds N] [--rate N]
#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clientif/ztclientif.h"
#include "e2e/systemfixture.h"
#include "platform/tick.h"
#include "protocol/appmessages.h"
#include "server/config/passwordhash.h"
#include "server/screen/logongate.h"
#include "support/brokerpeer.h"
#include "transport/controlmessages.h"

namespace {

using namespace velmora;
using namespace velmora::e2e;

constexpr char kPassword[] = "the right one";
constexpr int kWorkers = 16;

uint32_t Loopback(uint8_t host) {
    return htonl(0x7F000000u | host);
}

// The process's CPU time so far, in clock ticks (utime + stime).
long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

int Threads(pid_t pid) {
    int n = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
}

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void CheckCosts() {
    std::string hash;
    if (HashPassword(kPassword, &hash) != phOk) {
        std::printf("the hash could not be made\n");
        return;
    }
    const int rounds = 10;
    const auto begin = std::chrono::steady_clock::now();
    int matched = 0;
    for (int i = 0; i < rounds; ++i) matched += PasswordMatches(hash, i == 0 ? kPassword : "wrong");
    const double check = Ms(std::chrono::steady_clock::now() - begin) / rounds;
    std::printf("%-44s %10.2f ms (%d of %d matched)\n", "one password check (interactive cost)",
                check, matched, rounds);

    // A blocked address: five failures, then checks that compute nothing.
    LogonGate gate;
    const LOGON_REQUEST wrong = MakeLogonRequest("wrong");
    for (int i = 0; i < LogonGate::kFailuresToBlock; ++i)
        (void)gate.Check(hash, "10.0.0.1", RecordBytes(wrong), sizeof wrong);
    const int blocked = 100000;
    const auto b2 = std::chrono::steady_clock::now();
    for (int i = 0; i < blocked; ++i)
        (void)gate.Check(hash, "10.0.0.1", RecordBytes(wrong), sizeof wrong);
    std::printf("%-44s %10.2f us\n", "one logon check of a blocked address",
                Ms(std::chrono::steady_clock::now() - b2) * 1000.0 / blocked);
}

struct FloodCounts {
    std::atomic<uint64_t> tried{0};
    std::atomic<uint64_t> refused{0};   // answered -3
    std::atomic<uint64_t> noAnswer{0};  // connect or answer failed
    std::atomic<uint64_t> accepted{0};  // must stay 0
};

// One wrong logon as a broker makes it; the outcome is counted.
void WrongLogon(uint16_t port, FloodCounts* counts) {
    PeerConfig config;
    config.addressRaw = Loopback(3);
    config.connectionKey = 0;
    BrokerPeer peer(0, config);
    counts->tried.fetch_add(1);
    if (!peer.Open()) {
        counts->noAnswer.fetch_add(1);
        return;
    }
    peer.SetServer(LoopbackAddressRaw(), htons(port), htons(static_cast<uint16_t>(port + 1)));
    if (!peer.Start() || peer.Connect(ctViewerSession, 2000) <= 0) {
        counts->noAnswer.fetch_add(1);
        peer.Stop();
        return;
    }
    const LOGON_REQUEST request = MakeLogonRequest("not the password");
    std::vector<uint8_t> answer;
    LOGON_ANSWER parsed{};
    if (peer.Send(&request, sizeof request, 0) < 0 || !peer.Receive(answer, 3000) ||
        ReadRecord(answer.data(), answer.size(), &parsed) != amOk) {
        counts->noAnswer.fetch_add(1);
    } else if (parsed.accepted == 1) {
        counts->accepted.fetch_add(1);
    } else if (parsed.code == laWrongPassword) {
        counts->refused.fetch_add(1);
    }
    const CONTROL_DISCONNECT bye = MakeDisconnect(0);
    (void)peer.SendControl(&bye, sizeof bye, 200);
    peer.Stop();
}

// A viewer from 127.0.0.2 with the right password: ms to its accepted answer,
// or -1.
long RightLogon(uint16_t port) {
    PeerConfig config;
    config.addressRaw = Loopback(2);
    BrokerPeer peer(0, config);
    const uint32_t begin = Tick();
    if (!peer.Open()) return -1;
    peer.SetServer(LoopbackAddressRaw(), htons(port), htons(static_cast<uint16_t>(port + 1)));
    long ms = -1;
    if (peer.Start() && peer.Connect(ctViewerSession, 5000) > 0) {
        const LOGON_REQUEST request = MakeLogonRequest(kPassword);
        std::vector<uint8_t> answer;
        LOGON_ANSWER parsed{};
        if (peer.Send(&request, sizeof request, 0) >= 0 && peer.Receive(answer, 10000) &&
            ReadRecord(answer.data(), answer.size(), &parsed) == amOk && parsed.accepted == 1)
            ms = static_cast<long>(TickSince(begin));
    }
    const CONTROL_DISCONNECT bye = MakeDisconnect(0);
    (void)peer.SendControl(&bye, sizeof bye, 200);
    peer.Stop();
    return ms;
}

int Flood(uint32_t seconds, uint32_t rate) {
    std::string hash;
    if (HashPassword(kPassword, &hash) != phOk) return 1;
    const std::string root = MakeTempDir("velmora-bench.");
    setenv("ZTVL_ROOT", (root + "/run").c_str(), 1);
    ServerSettings settings;
    settings.arguments = {"--source", "synthetic", "--scene", "typing", "--size", "640x480"};
    settings.userKeys = {"PASSWORD=" + hash};
    ServerRun server;
    std::string error;
    if (!server.Start(settings, &error)) {
        std::printf("the server did not start: %s\n", error.c_str());
        return 1;
    }
    const pid_t pid = server.Pid();
    const long hz = sysconf(_SC_CLK_TCK);
    SleepMs(2000);
    const long idleStart = CpuTicks(pid);
    SleepMs(3000);
    const double idle = (CpuTicks(pid) - idleStart) * 100.0 / hz / 3.0;
    std::printf("%-44s %10.1f %% of a core, %d threads\n", "server before the flood", idle,
                Threads(pid));

    FloodCounts counts;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> next{0};
    const uint32_t begin = Tick();
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                // Attempt n starts no sooner than n / rate seconds in.
                const uint64_t n = next.fetch_add(1);
                const uint64_t due = n * 1000 / rate;
                while (!stop.load() && TickSince(begin) < due) SleepMs(1);
                if (stop.load()) break;
                WrongLogon(server.Port(), &counts);
            }
        });
    }
    std::atomic<long> newcomerMs{-2};
    std::thread newcomer([&] {
        SleepMs(5000);
        newcomerMs = RightLogon(server.Port());
    });

    std::printf("%6s %10s %10s %10s %10s %8s\n", "second", "tried/s", "refused/s", "no answer",
                "server CPU", "threads");
    uint64_t lastTried = 0, lastRefused = 0, lastNoAnswer = 0;
    long lastCpu = CpuTicks(pid);
    double blockedCpu = 0;
    int blockedSeconds = 0;
    for (uint32_t s = 1; s <= seconds; ++s) {
        while (TickSince(begin) < s * 1000) SleepMs(5);
        const long cpu = CpuTicks(pid);
        const uint64_t tried = counts.tried.load(), refused = counts.refused.load(),
                       noAnswer = counts.noAnswer.load();
        const double percent = (cpu - lastCpu) * 100.0 / hz;
        std::printf("%6u %10llu %10llu %10llu %9.1f%% %8d\n", s,
                    static_cast<unsigned long long>(tried - lastTried),
                    static_cast<unsigned long long>(refused - lastRefused),
                    static_cast<unsigned long long>(noAnswer - lastNoAnswer), percent,
                    Threads(pid));
        std::fflush(stdout);
        if (s > 5) {
            blockedCpu += percent;
            ++blockedSeconds;
        }
        lastTried = tried;
        lastRefused = refused;
        lastNoAnswer = noAnswer;
        lastCpu = cpu;
    }
    stop = true;
    for (std::thread& t : workers) t.join();
    newcomer.join();

    const std::string out = server.Output();
    std::printf("%-44s %10llu tried, %llu refused -3, %llu without answer, %llu accepted\n",
                "wrong logons", static_cast<unsigned long long>(counts.tried.load()),
                static_cast<unsigned long long>(counts.refused.load()),
                static_cast<unsigned long long>(counts.noAnswer.load()),
                static_cast<unsigned long long>(counts.accepted.load()));
    std::printf("%-44s %10d\n", "password checks computed (trace lines)",
                Count(out, "logon from 127.0.0.3 refused: wrong password"));
    std::printf("%-44s %10d\n", "block lines in the trace",
                Count(out, "logons from 127.0.0.3 are refused for 60 s"));
    std::printf("%-44s %10.1f %% of a core\n", "server CPU from second 6 on (blocked)",
                blockedSeconds != 0 ? blockedCpu / blockedSeconds : 0.0);
    std::printf("%-44s %10ld ms\n", "newcomer 127.0.0.2 logged on after", newcomerMs.load());
    ZtifResetForTesting();
    server.Stop();
    RemoveTree(root);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t seconds = 20, rate = 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = static_cast<uint32_t>(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--rate" && i + 1 < argc) {
            rate = static_cast<uint32_t>(std::max(1, std::atoi(argv[++i])));
        } else {
            std::printf(
                "Usage: bench_logon [--seconds N] [--rate N]\n"
                "The cost of one password check, and the server's CPU under a flood of wrong\n"
                "logons from one address (default 1000 a second for 20 s).\n");
            return arg == "--help" ? 0 : 2;
        }
    }
    CheckCosts();
    return Flood(seconds, rate);
}

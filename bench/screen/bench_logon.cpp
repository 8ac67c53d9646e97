// What the logon password costs, with the release programs.
//   check  one check of a password against a hash of the server's cost
//          (libsodium's interactive Argon2id), the mean of ten; and one
//          logon check of an address that is blocked (no hash)
//   flood  VelmoraServer --headless with a password, on a synthetic screen:
//          wrong logons from 127.0.0.3 at up to 1000 a second for 20 s,
//          each a whole connection as a broker makes it (connect, the
//          200-byte LOGON_REQUEST, the answer, the goodbye), from 16
//          workers; once the address is blocked its connects are refused
//          (ccRefused) and the attempt ends there; 5 s in, a viewer from
//          127.0.0.2 logs on with the right password
// Figures: per second of the flood, the logons tried, answered -3 and
// refused at their connect, and the server's CPU (percent of one core) and
// threads; then the server's idle
// CPU before, the password checks it computed (its trace lines), whether it
// blocked the address, and the newcomer's logon time.
//   bench_logon [--seconds N] [--rate N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "clientif/ztclientif.h"
#include "platform/tick.h"
#include "protocol/appmessages.h"
#include "server/config/passwordhash.h"
#include "server/screen/logongate.h"
#include "support/processcpu.h"
#include "support/systemfixture.h"
#include "support/tempfolder.h"
#include "support/udpports.h"
#include "support/waituntil.h"

namespace {

using namespace velmora;
using namespace velmora::e2e;

constexpr char kPassword[] = "the right one";
constexpr int kWorkers = 16;

// CPU nanoseconds of one second as a percentage of a core.
double Percent(uint64_t ns) {
    return static_cast<double>(ns) / 1e7;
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
    std::atomic<uint64_t> refused{0};         // answered -3
    std::atomic<uint64_t> connectRefused{0};  // ccRefused: the address is blocked
    std::atomic<uint64_t> noAnswer{0};        // connect or answer failed
    std::atomic<uint64_t> accepted{0};        // must stay 0
};

// One wrong logon from 127.0.0.3; the outcome is counted.
void WrongLogon(uint16_t port, FloodCounts* counts) {
    counts->tried.fetch_add(1);
    switch (TryLogon(port, 3, "not the password", 3000)) {
        case LogonOutcome::kAccepted:
            counts->accepted.fetch_add(1);
            break;
        case LogonOutcome::kWrongPassword:
            counts->refused.fetch_add(1);
            break;
        case LogonOutcome::kConnectRefused:
            counts->connectRefused.fetch_add(1);
            break;
        case LogonOutcome::kNoAnswer:
            counts->noAnswer.fetch_add(1);
            break;
    }
}

// A viewer from 127.0.0.2 with the right password: ms to its accepted answer,
// or -1.
long RightLogon(uint16_t port) {
    const uint32_t begin = Tick();
    if (TryLogon(port, 2, kPassword, 10000) != LogonOutcome::kAccepted) return -1;
    return static_cast<long>(TickSince(begin));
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
    SleepMs(2000);
    const uint64_t idleStart = ProcessCpuNsWithEnded(pid);
    SleepMs(3000);
    const double idle = Percent(ProcessCpuNsWithEnded(pid) - idleStart) / 3.0;
    std::printf("%-44s %10.1f %% of a core, %d threads\n", "server before the flood", idle,
                ProcessThreadCount(pid));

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

    std::printf("%6s %10s %10s %10s %10s %10s %8s\n", "second", "tried/s", "-3/s", "ccRefused/s",
                "no answer", "server CPU", "threads");
    struct Snapshot {
        uint64_t tried, refused, connectRefused, noAnswer;
        uint64_t cpuNs;
    };
    const auto take = [&] {
        return Snapshot{counts.tried.load(), counts.refused.load(), counts.connectRefused.load(),
                        counts.noAnswer.load(), ProcessCpuNsWithEnded(pid)};
    };
    Snapshot last = take();
    double blockedCpu = 0;
    int blockedSeconds = 0;
    for (uint32_t s = 1; s <= seconds; ++s) {
        while (TickSince(begin) < s * 1000) SleepMs(5);
        const Snapshot now = take();
        const double percent = Percent(now.cpuNs - last.cpuNs);
        std::printf("%6u %10llu %10llu %10llu %10llu %9.1f%% %8d\n", s,
                    static_cast<unsigned long long>(now.tried - last.tried),
                    static_cast<unsigned long long>(now.refused - last.refused),
                    static_cast<unsigned long long>(now.connectRefused - last.connectRefused),
                    static_cast<unsigned long long>(now.noAnswer - last.noAnswer), percent,
                    ProcessThreadCount(pid));
        std::fflush(stdout);
        if (s > 5) {
            blockedCpu += percent;
            ++blockedSeconds;
        }
        last = now;
    }
    stop = true;
    for (std::thread& t : workers) t.join();
    newcomer.join();

    std::printf(
        "%-44s %10llu tried, %llu refused -3, %llu refused at connect, %llu without answer, "
        "%llu accepted\n",
        "wrong logons", static_cast<unsigned long long>(counts.tried.load()),
        static_cast<unsigned long long>(counts.refused.load()),
        static_cast<unsigned long long>(counts.connectRefused.load()),
        static_cast<unsigned long long>(counts.noAnswer.load()),
        static_cast<unsigned long long>(counts.accepted.load()));
    std::printf("%-44s %10d\n", "password checks computed (trace lines)",
                server.OutputCount("logon from 127.0.0.3 refused: wrong password"));
    std::printf("%-44s %10d\n", "block lines in the trace",
                server.OutputCount("logons from 127.0.0.3 are refused for 60 s"));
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

// The server's front door under floods, with the release programs:
// VelmoraServer --headless on a synthetic typing scene (640 x 480, 25 frames
// per second) and one view connected through its broker from 127.0.0.1, as
// the viewer does. Then, one after another:
//   garbage   100 000 random datagrams in 20 s to ports P and P + 1 (a
//             quarter 1024 bytes long, an eighth 28), from 127.0.0.3
//   connects  1000 ccConnect requests in 5 s from 127.0.0.3 (ten ports, a
//             key each), never followed by anything; 1 s in, a newcomer from
//             127.0.0.2 connects and logs on
//   forged    a ccDisconnect and a ccConnect claiming the view's address and
//             key (127.0.0.1, 0) from other ports
//   dead peer (with --dead-peer) a viewer from 127.0.0.2 logs on, then its
//             broker dies without a word: how long until the server drops it
// Figures, one per line: the view's update rate (SCREEN_BLOCKS messages per
// second) before and during each flood as a share of the quiet rate, the
// server's threads before, at most during, and after (with the time they took
// to come back), its open descriptors and resident memory before and after,
// what the flooders got back (refusals, acknowledgements), the newcomer's
// logon time, and whether the view was ever cut off.
// With --rounds N the three floods are repeated N times (resident memory is
// printed after each round: a leak grows with every round, a cache does not).
//   bench_viewer_floods [--rounds N] [--dead-peer]
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchusage.h"
#include "clientif/ztclientif.h"
#include "platform/tick.h"
#include "protocol/appmessages.h"
#include "support/brokerpeer.h"
#include "support/systemfixture.h"
#include "transport/controlmessages.h"
#include "transport/messagecutter.h"
#include "transport/ztudp.h"

namespace {

using namespace velmora;
using namespace velmora::e2e;

constexpr uint32_t kQuietMs = 10000;
constexpr uint32_t kGarbage = 100000;
constexpr uint32_t kGarbageMs = 20000;
constexpr uint32_t kConnects = 1000;
constexpr uint32_t kConnectsMs = 5000;
constexpr uint32_t kSettleLimitMs = 60000;

uint32_t Loopback(uint8_t host) {
    return htonl(0x7F000000u | host);
}

int CountEntries(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

int Threads(pid_t pid) {
    return CountEntries("/proc/" + std::to_string(pid) + "/task");
}
int Descriptors(pid_t pid) {
    return CountEntries("/proc/" + std::to_string(pid) + "/fd");
}
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The view's SCREEN_BLOCKS messages per second over a stretch.
class RateWindow {
  public:
    explicit RateWindow(ViewRun& view) : view_(view) { Restart(); }
    void Restart() {
        start_ = Tick();
        blocks_ = view_.View().Figures().blockMessages;
    }
    double PerSecond() const {
        const uint32_t ms = std::max<uint32_t>(1, TickSince(start_));
        return (view_.View().Figures().blockMessages - blocks_) * 1000.0 / ms;
    }

  private:
    ViewRun& view_;
    uint32_t start_ = 0;
    uint64_t blocks_ = 0;
};

// Samples the server's thread count until stopped; keeps the largest.
class ThreadWatch {
  public:
    explicit ThreadWatch(pid_t pid) : pid_(pid), thread_([this] { Run(); }) {}
    ~ThreadWatch() { Stop(); }
    int Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return most_.load();
    }

  private:
    void Run() {
        while (!stop_.load()) {
            most_ = std::max(most_.load(), Threads(pid_));
            SleepMs(20);
        }
    }
    pid_t pid_;
    std::atomic<bool> stop_{false};
    std::atomic<int> most_{0};
    std::thread thread_;
};

// One packet of a control message on channel 1, from `socket` with `key`.
ZTPACKET ControlPacket(int socket, uint16_t key, const void* message, size_t length) {
    PacketOrigin origin;
    origin.connectionKey = key;
    origin.ackPortRaw = BoundPortRaw(socket);
    sockaddr_in own{};
    socklen_t size = sizeof own;
    getsockname(socket, reinterpret_cast<sockaddr*>(&own), &size);
    origin.senderAddressRaw = own.sin_addr.s_addr;
    MessageCutter cutter(static_cast<const uint8_t*>(message), static_cast<uint32_t>(length),
                         kControlChannel, 0, origin);
    ZTPACKET packet{};
    uint16_t counter = kFirstSeq;
    (void)cutter.WriteFrame(&packet, counter, Tick());
    return packet;
}

struct Replies {
    uint64_t refusals = 0;
    uint64_t acknowledgements = 0;
    uint64_t other = 0;
};

void Drain(int socket, Replies* replies) {
    uint8_t buffer[2048];
    for (;;) {
        const ssize_t n = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return;
        if (n == static_cast<ssize_t>(kPacketSize)) {
            ZTPACKET p;
            std::memcpy(&p, buffer, sizeof p);
            if (IsRefusal(p)) {
                ++replies->refusals;
                continue;
            }
        }
        if (n == static_cast<ssize_t>(kPacketReturnSize)) {
            ++replies->acknowledgements;
        } else {
            ++replies->other;
        }
    }
}

// Waits until the server's threads are back to `idle`: the milliseconds it
// took, or -1 when they were not within the limit.
long SettleMs(pid_t pid, int idle) {
    const uint32_t begin = Tick();
    while (Threads(pid) > idle) {
        if (TickSince(begin) > kSettleLimitMs) return -1;
        SleepMs(50);
    }
    return static_cast<long>(TickSince(begin));
}

void Report(const char* name, double value, const char* unit) {
    std::printf("%-40s %10.1f %s\n", name, value, unit);
    std::fflush(stdout);
}

struct Phase {
    const char* name;
    pid_t pid;
    int idleThreads;
    double quietRate;
    RateWindow rate;
    ThreadWatch watch;
    Phase(const char* n, pid_t p, int idle, double quiet, ViewRun& view)
        : name(n), pid(p), idleThreads(idle), quietRate(quiet), rate(view), watch(p) {}
    void End(ViewRun& view) {
        const double during = rate.PerSecond();
        const int most = watch.Stop();
        const long settle = SettleMs(pid, idleThreads);
        std::string prefix(name);
        Report((prefix + "_update_rate_kept").c_str(), 100.0 * during / quietRate, "%");
        Report((prefix + "_threads_most").c_str(), most, "threads");
        Report((prefix + "_threads_after").c_str(), Threads(pid), "threads");
        Report((prefix + "_threads_back_after").c_str(), static_cast<double>(settle),
               settle < 0 ? "ms (not within 60 s)" : "ms");
        Report((prefix + "_view_cut_off").c_str(), view.lost.load() ? 1 : 0, "(1 = yes)");
    }
};

// A viewer of 127.0.0.2 (a broker-side peer of this program): connects and
// logs on; the milliseconds from the connect to the accepted answer, or -1.
long LogOnFromElsewhere(BrokerPeer& peer, uint16_t port) {
    const uint32_t begin = Tick();
    if (!peer.Open()) return -1;
    peer.SetServer(LoopbackAddressRaw(), htons(port), htons(static_cast<uint16_t>(port + 1)));
    if (!peer.Start() || peer.Connect(ctViewerSession, 10000) <= 0) return -1;
    const LOGON_REQUEST request = MakeLogonRequest();
    if (peer.Send(RecordBytes(request), sizeof request, 10000) <= 0) return -1;
    std::vector<uint8_t> m;
    LOGON_ANSWER answer{};
    if (!peer.Receive(m, 10000) || ReadRecord(m.data(), m.size(), &answer) != amOk ||
        answer.accepted != 1)
        return -1;
    return static_cast<long>(TickSince(begin));
}

PeerConfig Elsewhere() {
    PeerConfig config;
    config.addressRaw = Loopback(2);
    config.maxMessage = 64u << 20;
    return config;
}

}  // namespace

constexpr char kUsage[] =
    "Usage: bench_viewer_floods [--rounds N] [--dead-peer]\n"
    "The server's front door under floods of garbage datagrams, unanswered connects and\n"
    "forged disconnects, with one view connected: the view's update rate, the server's\n"
    "threads, descriptors and memory, the newcomer's logon time; --rounds N repeats the\n"
    "floods, --dead-peer adds a viewer whose broker dies without a word.\n";

int main(int argc, char** argv) {
    bool deadPeer = false;
    int rounds = 1;
    for (int i = 1; i < argc; ++i) {
        if (velmora::bench::IsHelp(argv[i])) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--dead-peer") == 0) {
            deadPeer = true;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "%s: unknown option: %s\n\n%s", argv[0], argv[i], kUsage);
            return 2;
        }
    }
    const std::string root = MakeTempDir("velmora-bench-floods.");
    setenv("ZTVL_ROOT", (root + "/run").c_str(), 1);
    const std::string broker = PrivateBrokerName("ZTBFL");
    ServerRun server;
    ServerSettings settings;
    settings.maxUsers = 4;
    settings.arguments = {"--source", "synthetic", "--scene", "typing",
                          "--size",   "640x480",   "--rate",  "25"};
    std::string error;
    if (!server.Start(settings, &error)) {
        std::printf("floods  the server did not start: %s\n", error.c_str());
        return 1;
    }
    const pid_t pid = server.Pid();
    const uint16_t port = server.Port();
    auto view = std::make_unique<ViewRun>();
    if (!view->Connect("127.0.0.1", port, broker, &error)) {
        std::printf("floods  the view did not log on: %s\n", error.c_str());
        return 1;
    }
    SleepMs(2000);  // the whole picture first
    const int idle = Threads(pid);
    const int fdsBefore = Descriptors(pid);
    const long rssBefore = ResidentKb(pid);
    RateWindow quiet(*view);
    SleepMs(kQuietMs);
    const double quietRate = quiet.PerSecond();
    Report("quiet_update_rate", quietRate, "updates/s");
    Report("quiet_threads", idle, "threads");
    Report("quiet_descriptors", fdsBefore, "fds");
    Report("quiet_resident", rssBefore, "KB");

    for (int round = 1; round <= rounds; ++round) {
        if (rounds > 1) std::printf("round %d\n", round);
        // Garbage: random datagrams, paced over 20 s.
        {
            Phase phase("garbage", pid, idle, quietRate, *view);
            std::vector<SocketHandle> sockets;
            for (int i = 0; i < 4; ++i) sockets.emplace_back(OpenUdpSocket(Loopback(3), 0));
            std::mt19937 rng(2024);
            std::uniform_int_distribution<int> byte(0, 255);
            std::vector<uint8_t> datagram(1500);
            const uint32_t begin = Tick();
            for (uint32_t i = 0; i < kGarbage; ++i) {
                const int kind = static_cast<int>(rng() % 8);
                size_t length = 1 + rng() % 1400;
                if (kind < 2) length = kPacketSize;
                if (kind == 2) length = kPacketReturnSize;
                for (size_t b = 0; b < length; ++b) datagram[b] = static_cast<uint8_t>(byte(rng));
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = LoopbackAddressRaw();
                to.sin_port =
                    htons(static_cast<uint16_t>(kind == 2 || kind == 3 ? port + 1 : port));
                (void)sendto(sockets[i % sockets.size()].Get(), datagram.data(), length,
                             MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                // Paced: datagram i goes out i * 20 s / 100 000 after the first.
                const auto due = static_cast<uint32_t>(uint64_t{i} * kGarbageMs / kGarbage);
                while (TickSince(begin) < due) SleepMs(1);
            }
            Report("garbage_sent_in", TickSince(begin), "ms");
            phase.End(*view);
        }

        // Connects: 1000 requests in 5 s, replies counted; a newcomer meanwhile.
        {
            Phase phase("connects", pid, idle, quietRate, *view);
            std::vector<SocketHandle> sockets;
            for (int i = 0; i < 10; ++i) sockets.emplace_back(OpenUdpSocket(Loopback(3), 0));
            Replies replies;
            std::atomic<long> newcomerMs{-2};
            std::unique_ptr<BrokerPeer> newcomer;
            std::thread logon;
            const uint8_t peerId[kPeerIdSize] = {};
            const CONTROL_CONNECT connect = MakeConnect(ctViewerSession, peerId);
            ZTUDP udp;
            const uint32_t begin = Tick();
            for (uint32_t i = 0; i < kConnects; ++i) {
                const int s = sockets[i % sockets.size()].Get();
                const ZTPACKET packet =
                    ControlPacket(s, static_cast<uint16_t>(i), &connect, sizeof connect);
                (void)udp.SendTo(s, LoopbackAddressRaw(), htons(port), 10, &packet, sizeof packet);
                if (i == kConnects / 5) {
                    newcomer = std::make_unique<BrokerPeer>(0, Elsewhere());
                    logon = std::thread([&] { newcomerMs = LogOnFromElsewhere(*newcomer, port); });
                }
                const uint32_t due = i * kConnectsMs / kConnects;
                while (TickSince(begin) < due) {
                    for (const SocketHandle& h : sockets) Drain(h.Get(), &replies);
                    SleepMs(1);
                }
            }
            Report("connects_sent_in", TickSince(begin), "ms");
            if (logon.joinable()) logon.join();
            for (int i = 0; i < 100; ++i) {  // what is still on its way
                for (const SocketHandle& h : sockets) Drain(h.Get(), &replies);
                SleepMs(10);
            }
            Report("connects_refused", static_cast<double>(replies.refusals), "of 1000");
            Report("connects_acknowledged", static_cast<double>(replies.acknowledgements),
                   "of 1000");
            Report("connects_newcomer_logon", static_cast<double>(newcomerMs.load()),
                   newcomerMs.load() < 0 ? "ms (refused or no answer)" : "ms");
            if (newcomer) {
                const CONTROL_DISCONNECT bye = MakeDisconnect(0);
                (void)newcomer->SendControl(&bye, sizeof bye, 5000);
                newcomer->Stop();
            }
            phase.End(*view);
        }

        // Forged: the view's address and key from other ports.
        {
            Phase phase("forged", pid, idle, quietRate, *view);
            SocketHandle a(OpenUdpSocket(LoopbackAddressRaw(), 0));
            SocketHandle b(OpenUdpSocket(LoopbackAddressRaw(), 0));
            ZTUDP udp;
            const CONTROL_DISCONNECT bye = MakeDisconnect(0);
            const ZTPACKET disconnect = ControlPacket(a.Get(), 0, &bye, sizeof bye);
            (void)udp.SendTo(a.Get(), LoopbackAddressRaw(), htons(port), 10, &disconnect,
                             sizeof disconnect);
            const uint8_t peerId[kPeerIdSize] = {};
            const CONTROL_CONNECT hello = MakeConnect(ctViewerSession, peerId);
            const ZTPACKET connect = ControlPacket(b.Get(), 0, &hello, sizeof hello);
            (void)udp.SendTo(b.Get(), LoopbackAddressRaw(), htons(port), 10, &connect,
                             sizeof connect);
            SleepMs(5000);
            phase.End(*view);
        }

        Report("after_descriptors", Descriptors(pid), "fds");
        Report("after_resident", ResidentKb(pid), "KB");
    }

    if (deadPeer) {
        // The newcomer of the connect flood left from this address already.
        const auto drops = [&server] {
            const std::string out = server.Output();
            int n = 0;
            for (size_t at = 0;
                 (at = out.find("user disconnected: 127.0.0.2", at)) != std::string::npos; ++at)
                ++n;
            return n;
        };
        BrokerPeer peer(0, Elsewhere());
        if (LogOnFromElsewhere(peer, port) >= 0) {
            const int before = drops();
            const uint32_t begin = Tick();
            peer.Stop();  // its broker is gone: not a word more
            while (drops() == before && TickSince(begin) < 200000) SleepMs(100);
            Report("dead_peer_dropped_after", TickSince(begin), "ms");
        } else {
            Report("dead_peer_dropped_after", -1, "ms (no logon)");
        }
    }

    view.reset();
    StopPrivateBroker(broker);
    ZtifResetForTesting();
    server.Stop();
    RemoveTree(root);
    return 0;
}

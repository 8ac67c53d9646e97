// A free pair of UDP ports for a server of a test or benchmark.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>

namespace velmora {

// A port P such that UDP P and P + 1 were free on every address a moment
// ago, or 0. Random, so parallel test programs rarely try the same pair.
inline uint16_t FreeUdpPortPair() {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<uint16_t>(20000 + random() % 40000);
        bool free = true;
        int fds[2] = {-1, -1};
        for (int k = 0; k < 2 && free; ++k) {
            fds[k] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port + k));
            free = fds[k] >= 0 &&
                   bind(fds[k], reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        }
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
        if (free) return port;
    }
    return 0;
}

}  // namespace velmora

#pragma once

// Ports of 127.0.0.1 for the peers the tests and benchmarks start.

#include <arpa/inet.h>
#include <cstdint>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

// A TCP port that nothing listens on just now, on any address, for a peer
// that cannot tell its own; 0 when none could be had. It lies below the
// range the system hands out to connections and to port 0 (and at 1024 or
// above): between this choice and the peer's start, the many connections of
// tests running alongside cannot take it.
inline int FreeLoopbackPort()
{
    int first = 0; // of the system's range; 0 when it cannot be read
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first;
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> port(1024, first > 1024 ? first - 1 : 65535);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int candidate = port(pick);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(candidate));
        const bool unused = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (unused)
            return candidate;
    }
    return 0;
}

// Whether a server accepts connections on 127.0.0.1:port now.
inline bool LoopbackListening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return up;
}

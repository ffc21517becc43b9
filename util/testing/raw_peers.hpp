#pragma once
// Bare peers for the attack tests: a TCP connection from a chosen loopback
// source address (each address is its own group to the listener) and the
// CPU time a program under attack has spent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

namespace vesk::testing {

// A TCP connection from `source` to 127.0.0.1:`port`, as a bare descriptor;
// -1 when it failed. A non-blocking one may still be connecting.
inline int connect_from(const std::string& source, std::uint16_t port, bool nonblocking = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    bool connecting = bound && (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 ||
                                (nonblocking && errno == EINPROGRESS));
    if (!connecting) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// CPU seconds the process has used (user and system). The programs measured
// have no space in their name (field 2); fields 14 and 15 are the times.
inline double cpu_seconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace vesk::testing

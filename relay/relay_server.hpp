#pragma once
// The relay: endpoints keep a TLS connection to it, prove their endpoint id
// by signing its challenge, and it forwards their (already encrypted) QUIC
// packets to other endpoints that have proved theirs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "util/error.hpp"

namespace vesk::relay {

struct RelayOptions {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 8443;  // 0: any free port
    std::filesystem::path cert;  // PEM
    std::filesystem::path key;   // PEM
    // Connections at once, proved or not.
    std::size_t max_connections = 4096;
    // Connections from one address (an IPv6 host by its /64): still proving
    // their id, and proved. Anyone can make a key, so a proof earns no more
    // than a share.
    std::size_t max_unproved_per_address = 16;
    std::size_t max_proved_per_address = 128;
    // What one endpoint may send through the relay: a steady rate and a burst;
    // packets past it are dropped (the tunnel's congestion control slows down).
    // The rate is above what one tunnel connection moves on loopback, so the
    // default bounds an endpoint without being what a transfer waits on.
    std::size_t bytes_per_second_per_endpoint = 256 * 1024 * 1024;
    std::size_t burst_bytes_per_endpoint = 16 * 1024 * 1024;
    // From the TCP accept to a proved id.
    std::chrono::milliseconds hello_timeout{10000};
    // A proved endpoint that sends no frame for this long is closed (endpoints
    // send a keepalive well within it).
    std::chrono::milliseconds idle_timeout{120000};
    // Bytes of frames waiting for one endpoint; past it, packets for it are
    // dropped (QUIC sends them again, slower).
    std::size_t queue_bytes_per_endpoint = 2 * 1024 * 1024;
};

class RelayServer {
public:
    // Listens and serves on a thread of its own.
    static Result<std::unique_ptr<RelayServer>> start(RelayOptions options);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;
    std::uint16_t port() const;
    void stop();
    // Blocks until stop() (the program's main thread).
    void wait();

    struct Impl;  // defined in relay_server.cpp only

private:
    explicit RelayServer(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace vesk::relay

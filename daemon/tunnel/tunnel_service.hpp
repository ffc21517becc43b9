#pragma once
// The daemon's relay tunnel endpoint: its key (kept in the data folder, 0600),
// its link to the relay, and every tunnel stream handed to the daemon's own
// server in this process, so that a tunnel client meets the same message
// handling, limits and authentication as a WebSocket client.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace vesk::daemon {

class MessageStream;

struct TunnelServiceOptions {
    std::filesystem::path key_path;
    std::string relay_url;
    std::optional<std::filesystem::path> relay_ca;
    bool direct_path = true;
    // Hands one tunnel stream to the daemon's server as a client counted and
    // named as `address` ("tunnel:<endpoint id>"); false: turned away.
    std::function<bool(std::shared_ptr<MessageStream> stream, const std::string& address)> attach;
    // Until this daemon answers its auth with success, a tunnel peer may send
    // this much on its stream in all (the WebSocket path's own bound)...
    std::size_t unauthenticated_max_bytes = 64 * 1024;
    // ...and this many tunnel connections may wait so, in all and from one
    // endpoint id; a full cap ends the oldest of them.
    std::size_t max_unauthenticated = 128;
    std::size_t max_unauthenticated_per_peer = 32;
};

class TunnelService {
public:
    static Result<std::unique_ptr<TunnelService>> create(TunnelServiceOptions options);
    ~TunnelService();
    TunnelService(const TunnelService&) = delete;
    TunnelService& operator=(const TunnelService&) = delete;

    // Turns the endpoint on (idempotent): binds it and starts its relay link.
    Status enable();
    void disable();
    bool enabled() const;
    std::string endpoint_id() const;
    const std::string& relay_url() const;

private:
    struct Impl;
    explicit TunnelService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::daemon

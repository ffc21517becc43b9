#pragma once
// Daemon addresses given as text ("host", "host:port", "[v6]:port") and the
// variable that points this program at a daemon.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::connect {

inline constexpr std::uint16_t default_daemon_port = 9178;

struct HostPort {
    std::string host;  // an IPv6 literal keeps its square brackets
    std::uint16_t port = default_daemon_port;
    bool operator==(const HostPort&) const = default;
};

// None when the text is not a usable address; never logs.
std::optional<HostPort> parse_host_port(std::string_view text);

// TORMIL_DAEMON_SOCKET / VESK_DAEMON_SOCKET; a bind-all address (0.0.0.0,
// ::, [::]) is ignored with one warning.
std::optional<HostPort> daemon_socket_from_env();

}  // namespace vesk::connect

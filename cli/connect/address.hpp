#pragma once
// Daemon addresses given as text ("host", "host:port", "[v6]:port") and the
// variable that points this program at a daemon.

#include <optional>

#include "util/host_port.hpp"

namespace vesk::connect {

using vesk::default_daemon_port;
using vesk::HostPort;
using vesk::parse_host_port;

// TORMIL_DAEMON_SOCKET / VESK_DAEMON_SOCKET; a bind-all address (0.0.0.0,
// ::, [::]) is ignored with one warning.
std::optional<HostPort> daemon_socket_from_env();

}  // namespace vesk::connect

#pragma once
// A daemon reached through the relay tunnel by its endpoint id.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/connection.hpp"
#include "tunnel/endpoint.hpp"

namespace vesk::app {

// The relay of the app's dialer endpoint, and every daemon's for which the
// caller names none; `TUNNEL_RELAY_URL` (either prefix) replaces it.
inline constexpr std::string_view built_in_relay_url = tunnel::default_relay_url;
std::string default_relay_url();

// The four timed steps: endpoint, dial, stream, authentication (each within
// `times.auth_send`, 8 s). The relay's TLS roots may be named by
// `TUNNEL_RELAY_CA`; `TUNNEL_DIRECT_PATH=0` keeps every packet on the relay.
Task<ConnectOutcome> connect_tunnel(std::optional<std::string> client_name, std::string endpoint_text,
                                    std::string token, std::optional<std::string> relay_url, bool prefer_leader,
                                    const ConnectionTimes& times);

}  // namespace vesk::app

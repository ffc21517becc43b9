#pragma once
// The tasks of one live connection (reader, ping) and the router that turns
// each pushed message into state changes and front-end events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/connection.hpp"
#include "app/core/runtime.hpp"
#include "wire/json.hpp"
#include "wire/server_message.hpp"

namespace vesk::app {

struct AppState;
struct ActiveConnection;

// What a connection record needs besides the authenticated socket.
struct ConnectionIdentity {
    std::string address;
    std::string token;
    std::optional<std::string> cluster_token;
    std::optional<std::string> profile_name;
    bool use_tls = false;
};

// Starts the writer, then the reader and the ping task, of an authenticated
// connection (last-pong time reset first) and returns its record, ready to
// install.
ActiveConnection start_connection(AppState& state, const AuthenticatedConnection& connection,
                                  ConnectionIdentity identity, std::uint64_t attempt_id);

// One message from the daemon: state changes, then the events.
Task<> handle_server_message(AppState& state, wire::ServerMessage message);

// One binary frame from the daemon (session output).
void handle_binary_frame(AppState& state, std::string_view bytes);

// The JSON payload of a message: its body's members under their wire names.
json::Value message_body_value(const wire::ServerMessage& message);

}  // namespace vesk::app

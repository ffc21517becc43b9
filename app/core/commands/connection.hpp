#pragma once
// What connect and the redirect followers share.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_core.hpp"
#include "app/core/profiles.hpp"
#include "app/core/runtime.hpp"

namespace vesk::app {

struct AppState;

struct ConnectRequest {
    std::vector<std::string> addresses;
    std::string token;
    bool use_tls = false;
    std::optional<std::string> profile_name;
    std::vector<IrohNodeArg> iroh_nodes;
    std::size_t preferred_address_count = 0;
    std::size_t preferred_iroh_count = 0;
};

struct ConnectResult {
    std::string address;
    std::optional<std::string> daemon_version;
    std::optional<std::string> platform;
    std::optional<std::string> cluster_token;
    std::optional<std::string> effective_token;
    std::optional<std::string> connection_id;
};

// The members in their order: address, daemon_version, platform,
// cluster_token, effective_token, connection_id.
CommandAnswer connect_result_text(const ConnectResult& result);

Task<std::expected<ConnectResult, std::string>> connect_to_daemon(AppState& state, ConnectRequest request);

// Replaces the active connection with one to `leader` (host:port as the
// daemon sent it), following one further redirect.
Task<std::expected<ConnectResult, std::string>> reconnect_inner(AppState& state, std::string leader);

}  // namespace vesk::app

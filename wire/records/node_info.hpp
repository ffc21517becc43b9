#pragma once
// One peer node of a cluster as the answering daemon sees it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/records/node_command.hpp"
#include "wire/records/node_metrics.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct NodeInfo {
    Uuid id;
    std::optional<std::string> display_name;
    NodeRole role{};
    std::string address;       // host:port for clients
    std::string peer_address;  // host:port for the other nodes
    bool connected = true;
    std::optional<Timestamp> last_heartbeat;
    std::optional<std::string> version;
    std::optional<std::string> platform;
    std::vector<std::string> addresses;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
    std::optional<std::string> daemon_hash;
    std::vector<NodeCommand> commands;
    std::optional<std::string> build_date;
    std::uint32_t client_artifact_count = 0;
    std::vector<std::string> daemon_platforms;
    std::optional<std::string> cli_version;
    std::optional<NodeMetricsSummary> metrics;
    bool tls_enabled = false;
    std::optional<std::string> tunnel_endpoint_id;
    std::optional<std::string> tunnel_relay_url;

    bool operator==(const NodeInfo&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::NodeInfo);

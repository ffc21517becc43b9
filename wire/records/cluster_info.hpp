#pragma once
// The cluster as the answering daemon sees it: the node itself, with its
// defaults, commands, metrics and tunnel settings, and its peers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/codec.hpp"
#include "wire/records/node_command.hpp"
#include "wire/records/node_info.hpp"
#include "wire/records/node_metrics.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct ClusterInfo {
    Uuid node_id;
    std::optional<std::string> display_name;
    std::vector<NodeInfo> peers;
    std::optional<std::string> version;
    std::vector<std::string> addresses;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
    std::optional<std::string> daemon_hash;
    std::optional<Timestamp> last_heartbeat;
    std::vector<NodeCommand> commands;
    std::optional<std::string> build_date;
    std::uint32_t client_artifact_count = 0;
    std::vector<std::string> daemon_platforms;
    std::optional<std::string> cli_version;  // absent: not installed on the node
    std::optional<NodeMetricsSummary> metrics;
    bool tls_enabled = false;
    std::optional<std::string> tunnel_endpoint_id;
    std::optional<std::string> tunnel_relay_url;

    bool operator==(const ClusterInfo&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::ClusterInfo);

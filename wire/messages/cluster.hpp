#pragma once
// ServerMessage kinds about the cluster and single nodes (status, leader
// redirects, a node's configuration, acknowledgements), errors, client
// notices and directories. Tables in wire/messages/cluster.cpp.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "wire/records/client_notice.hpp"
#include "wire/records/cluster_info.hpp"
#include "wire/records/node_command.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::msg {

// `cluster_status`: the answer to `cluster_status`.
struct ClusterStatus {
    static constexpr ServerKind kind = ServerKind::ClusterStatus;
    ClusterInfo cluster;
    bool operator==(const ClusterStatus&) const = default;
};

// `redirect`: ask the cluster leader instead.
struct Redirect {
    static constexpr ServerKind kind = ServerKind::Redirect;
    std::string leader_address;
    bool operator==(const Redirect&) const = default;
};

// `cluster_config`: one node's cluster settings.
struct ClusterConfig {
    static constexpr ServerKind kind = ServerKind::ClusterConfig;
    std::string node_id;
    std::uint16_t peer_port = 0;
    std::vector<std::string> peers;
    std::vector<std::string> advertise_addresses;
    bool has_user_secret = false;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> cluster_token;  // a credential: never shown in diagnostics
    std::vector<NodeCommand> commands;
    std::optional<std::string> default_session_user;
    std::unordered_map<std::string, std::string> keyboard_shortcuts;
    bool tunnel_enabled = false;
    std::optional<std::string> tunnel_endpoint_id;
    std::optional<std::string> tunnel_relay_url;
    bool operator==(const ClusterConfig&) const = default;
};

// `cluster_action_ack`: the outcome of a cluster action such as `rename_node`.
struct ClusterActionAck {
    static constexpr ServerKind kind = ServerKind::ClusterActionAck;
    std::string action;
    bool ok = false;
    std::string message;
    bool operator==(const ClusterActionAck&) const = default;
};

// `daemon_update_ack`, `daemon_restart_ack`, `tls_setup_ack`: the outcome of
// an operation on a node (none: the answering node). The three kinds are
// alike but for their kind.
template <ServerKind K>
struct NodeOperationAck {
    static constexpr ServerKind kind = K;
    std::optional<std::string> node_id;
    bool ok = false;
    std::string message;
    bool operator==(const NodeOperationAck&) const = default;
};
using DaemonUpdateAck = NodeOperationAck<ServerKind::DaemonUpdateAck>;
using DaemonRestartAck = NodeOperationAck<ServerKind::DaemonRestartAck>;
using TlsSetupAck = NodeOperationAck<ServerKind::TlsSetupAck>;

// `tunnel_setup_ack`: the outcome of setting up the relay tunnel.
struct TunnelSetupAck {
    static constexpr ServerKind kind = ServerKind::TunnelSetupAck;
    bool ok = false;
    std::string message;
    bool operator==(const TunnelSetupAck&) const = default;
};

// `error`: the failure reply to any request.
struct Error {
    static constexpr ServerKind kind = ServerKind::Error;
    std::string message;
    bool operator==(const Error&) const = default;
};

// `client_notice`: an advisory for the client; `vesk` prints it and waits on.
struct ClientNotice {
    static constexpr ServerKind kind = ServerKind::ClientNotice;
    wire::ClientNotice notice;
    bool operator==(const ClientNotice&) const = default;
};

// `directory_listing`: the entries of the directory at `path`.
struct DirectoryListing {
    static constexpr ServerKind kind = ServerKind::DirectoryListing;
    std::string path;
    std::optional<std::string> parent;
    std::vector<std::string> entries;
    bool operator==(const DirectoryListing&) const = default;
};

// `directory_created`: the answer to `create_directory`.
struct DirectoryCreated {
    static constexpr ServerKind kind = ServerKind::DirectoryCreated;
    std::string path;
    bool operator==(const DirectoryCreated&) const = default;
};

}  // namespace vesk::wire::msg

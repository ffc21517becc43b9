#pragma once
// Cluster, node, log, update and client artifact requests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/requests/common.hpp"

namespace vesk::wire::req {

// `cluster_status`
struct ClusterStatus {
    static constexpr RequestKind kind = RequestKind::ClusterStatus;
    bool operator==(const ClusterStatus&) const = default;
};

// `trigger_sync`
struct TriggerSync {
    static constexpr RequestKind kind = RequestKind::TriggerSync;
    bool operator==(const TriggerSync&) const = default;
};

// `get_cluster_config`
struct GetClusterConfig {
    static constexpr RequestKind kind = RequestKind::GetClusterConfig;
    bool operator==(const GetClusterConfig&) const = default;
};

// `rename_node`
struct RenameNode {
    static constexpr RequestKind kind = RequestKind::RenameNode;
    Uuid node_id;
    std::string name;
    bool operator==(const RenameNode&) const = default;
};

// `update_cluster_config`
struct UpdateClusterConfig {
    static constexpr RequestKind kind = RequestKind::UpdateClusterConfig;
    std::optional<std::vector<std::string>> peers;
    std::optional<std::vector<std::string>> advertise_addresses;
    std::optional<std::string> user_secret;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
    std::optional<std::map<std::string, std::string>> keyboard_shortcuts;
    std::optional<bool> tunnel_enabled;
    bool operator==(const UpdateClusterConfig&) const = default;
};

// `upload_daemon`
struct UploadDaemon {
    static constexpr RequestKind kind = RequestKind::UploadDaemon;
    std::string data;
    std::string checksum;
    bool operator==(const UploadDaemon&) const = default;
};

// `remove_node`
struct RemoveNode {
    static constexpr RequestKind kind = RequestKind::RemoveNode;
    std::string node_id;
    bool operator==(const RemoveNode&) const = default;
};

// `init_cluster`
struct InitCluster {
    static constexpr RequestKind kind = RequestKind::InitCluster;
    std::string cluster_token;
    std::vector<std::string> peers;
    std::optional<std::string> advertise_address;
    std::optional<std::uint16_t> peer_port;
    std::optional<std::string> display_name;
    bool restart{};
    bool operator==(const InitCluster&) const = default;
};

// `update_node_daemon`
struct UpdateNodeDaemon {
    static constexpr RequestKind kind = RequestKind::UpdateNodeDaemon;
    std::string node_id;
    std::string platform;
    Bytes binary;
    bool operator==(const UpdateNodeDaemon&) const = default;
};

// `get_remote_update_settings`
struct GetRemoteUpdateSettings {
    static constexpr RequestKind kind = RequestKind::GetRemoteUpdateSettings;
    bool operator==(const GetRemoteUpdateSettings&) const = default;
};

// `set_remote_update_settings`
struct SetRemoteUpdateSettings {
    static constexpr RequestKind kind = RequestKind::SetRemoteUpdateSettings;
    RemoteUpdateSettings settings;
    bool operator==(const SetRemoteUpdateSettings&) const = default;
};

// `get_cluster_preferences`
struct GetClusterPreferences {
    static constexpr RequestKind kind = RequestKind::GetClusterPreferences;
    bool operator==(const GetClusterPreferences&) const = default;
};

// `set_cluster_preferences`
struct SetClusterPreferences {
    static constexpr RequestKind kind = RequestKind::SetClusterPreferences;
    ClusterPreferences preferences;
    bool operator==(const SetClusterPreferences&) const = default;
};

// `daemon_self_update_from_url`
struct DaemonSelfUpdateFromUrl {
    static constexpr RequestKind kind = RequestKind::DaemonSelfUpdateFromUrl;
    std::string manifest_url;
    std::optional<std::string> token;
    bool refresh_artifacts{};
    bool operator==(const DaemonSelfUpdateFromUrl&) const = default;
};

// `relay_daemon_self_update_from_url`
struct RelayDaemonSelfUpdateFromUrl {
    static constexpr RequestKind kind = RequestKind::RelayDaemonSelfUpdateFromUrl;
    std::string target_node_id;
    std::string manifest_url;
    std::optional<std::string> token;
    bool refresh_artifacts{};
    bool operator==(const RelayDaemonSelfUpdateFromUrl&) const = default;
};

// `cluster_self_update_from_url`
struct ClusterSelfUpdateFromUrl {
    static constexpr RequestKind kind = RequestKind::ClusterSelfUpdateFromUrl;
    std::optional<std::string> manifest_url;
    std::optional<std::string> token;
    bool refresh_artifacts{};
    bool operator==(const ClusterSelfUpdateFromUrl&) const = default;
};

// `relay_daemon_restart`
struct RelayDaemonRestart {
    static constexpr RequestKind kind = RequestKind::RelayDaemonRestart;
    std::string target_node_id;
    bool operator==(const RelayDaemonRestart&) const = default;
};

// `relay_enable_tls`
struct RelayEnableTls {
    static constexpr RequestKind kind = RequestKind::RelayEnableTls;
    std::string target_node_id;
    std::optional<std::string> tailscale_name;
    bool operator==(const RelayEnableTls&) const = default;
};

// `relay_tunnel_enable`
struct RelayTunnelEnable {
    static constexpr RequestKind kind = RequestKind::RelayTunnelEnable;
    bool enabled{};
    bool operator==(const RelayTunnelEnable&) const = default;
};

// `adopt_node`
struct AdoptNode {
    static constexpr RequestKind kind = RequestKind::AdoptNode;
    std::string remote_ip;
    std::uint16_t remote_port{};
    std::string auth_credential;
    std::optional<std::string> cluster_token;
    std::optional<std::string> our_advertise_address;
    std::vector<std::string> our_peers;
    std::optional<std::string> display_name;
    bool operator==(const AdoptNode&) const = default;
};

// `discover_nodes`
struct DiscoverNodes {
    static constexpr RequestKind kind = RequestKind::DiscoverNodes;
    bool operator==(const DiscoverNodes&) const = default;
};

// `get_local_addresses`
struct GetLocalAddresses {
    static constexpr RequestKind kind = RequestKind::GetLocalAddresses;
    bool operator==(const GetLocalAddresses&) const = default;
};

// `list_os_users`
struct ListOsUsers {
    static constexpr RequestKind kind = RequestKind::ListOsUsers;
    std::optional<std::string> node_id;
    bool operator==(const ListOsUsers&) const = default;
};

// `get_node_metrics_history`
struct GetNodeMetricsHistory {
    static constexpr RequestKind kind = RequestKind::GetNodeMetricsHistory;
    Uuid node_id;
    bool operator==(const GetNodeMetricsHistory&) const = default;
};

// `update_node_commands`
struct UpdateNodeCommands {
    static constexpr RequestKind kind = RequestKind::UpdateNodeCommands;
    Uuid node_id;
    std::vector<NodeCommand> commands;
    bool operator==(const UpdateNodeCommands&) const = default;
};

// `update_node_defaults`
struct UpdateNodeDefaults {
    static constexpr RequestKind kind = RequestKind::UpdateNodeDefaults;
    Uuid node_id;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
    bool operator==(const UpdateNodeDefaults&) const = default;
};

// `run_node_command`
struct RunNodeCommand {
    static constexpr RequestKind kind = RequestKind::RunNodeCommand;
    std::string node_id;
    std::string command_name;
    bool operator==(const RunNodeCommand&) const = default;
};

// `get_daemon_log`
struct GetDaemonLog {
    static constexpr RequestKind kind = RequestKind::GetDaemonLog;
    std::optional<std::uint32_t> lines;
    std::optional<std::string> node_id;
    bool operator==(const GetDaemonLog&) const = default;
};

// `list_connected_clients`
struct ListConnectedClients {
    static constexpr RequestKind kind = RequestKind::ListConnectedClients;
    bool operator==(const ListConnectedClients&) const = default;
};

// `get_app_log`
struct GetAppLog {
    static constexpr RequestKind kind = RequestKind::GetAppLog;
    std::string client_id;
    std::optional<std::uint32_t> lines;
    bool operator==(const GetAppLog&) const = default;
};

// `get_frontend_diagnostics`
struct GetFrontendDiagnostics {
    static constexpr RequestKind kind = RequestKind::GetFrontendDiagnostics;
    std::string client_id;
    std::optional<std::uint32_t> lines;
    bool operator==(const GetFrontendDiagnostics&) const = default;
};

// `app_log_response`
struct AppLogResponse {
    static constexpr RequestKind kind = RequestKind::AppLogResponse;
    Uuid request_id;
    std::vector<std::string> lines;
    std::optional<std::string> error;  // left out when absent
    bool operator==(const AppLogResponse&) const = default;
};

// `frontend_diagnostics_response`
struct FrontendDiagnosticsResponse {
    static constexpr RequestKind kind = RequestKind::FrontendDiagnosticsResponse;
    Uuid request_id;
    std::vector<std::string> lines;
    std::optional<std::string> error;  // left out when absent
    bool operator==(const FrontendDiagnosticsResponse&) const = default;
};

// `list_client_artifacts`
struct ListClientArtifacts {
    static constexpr RequestKind kind = RequestKind::ListClientArtifacts;
    bool operator==(const ListClientArtifacts&) const = default;
};

// `download_client_artifact`
struct DownloadClientArtifact {
    static constexpr RequestKind message_kind = RequestKind::DownloadClientArtifact;  // `kind` is a field
    ClientArtifactKind kind{};
    std::string platform;
    bool operator==(const DownloadClientArtifact&) const = default;
};

}  // namespace vesk::wire::req

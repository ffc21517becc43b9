// Field tables of the cluster, node, log, update and client artifact requests.

#include "wire/requests/cluster.hpp"

#include "wire/requests/groups.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE_VARIANT(req::ClusterStatus, "ClientMessage", "ClusterStatus", "cluster_status");
VESK_WIRE_DESCRIBE_VARIANT(req::TriggerSync, "ClientMessage", "TriggerSync", "trigger_sync");
VESK_WIRE_DESCRIBE_VARIANT(req::GetClusterConfig, "ClientMessage", "GetClusterConfig", "get_cluster_config");
VESK_WIRE_DESCRIBE_VARIANT(req::RenameNode, "ClientMessage", "RenameNode", "rename_node",
                           field<&req::RenameNode::node_id>("node_id"),
                           field<&req::RenameNode::name>("name"));
VESK_WIRE_DESCRIBE_VARIANT(req::UpdateClusterConfig, "ClientMessage", "UpdateClusterConfig", "update_cluster_config",
                           field<&req::UpdateClusterConfig::peers>("peers", optional),
                           field<&req::UpdateClusterConfig::advertise_addresses>("advertise_addresses", optional),
                           field<&req::UpdateClusterConfig::user_secret>("user_secret", optional),
                           field<&req::UpdateClusterConfig::default_pty_shell>("default_pty_shell", optional),
                           field<&req::UpdateClusterConfig::default_session_user>("default_session_user", optional),
                           field<&req::UpdateClusterConfig::keyboard_shortcuts>("keyboard_shortcuts", optional),
                           field<&req::UpdateClusterConfig::tunnel_enabled>("tunnel_enabled", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::UploadDaemon, "ClientMessage", "UploadDaemon", "upload_daemon",
                           field<&req::UploadDaemon::data>("data"),
                           field<&req::UploadDaemon::checksum>("checksum"));
VESK_WIRE_DESCRIBE_VARIANT(req::RemoveNode, "ClientMessage", "RemoveNode", "remove_node",
                           field<&req::RemoveNode::node_id>("node_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::InitCluster, "ClientMessage", "InitCluster", "init_cluster",
                           field<&req::InitCluster::cluster_token>("cluster_token"),
                           field<&req::InitCluster::peers>("peers"),
                           field<&req::InitCluster::advertise_address>("advertise_address", optional),
                           field<&req::InitCluster::peer_port>("peer_port", optional),
                           field<&req::InitCluster::display_name>("display_name", optional),
                           field<&req::InitCluster::restart>("restart"));
VESK_WIRE_DESCRIBE_VARIANT(req::UpdateNodeDaemon, "ClientMessage", "UpdateNodeDaemon", "update_node_daemon",
                           field<&req::UpdateNodeDaemon::node_id>("node_id"),
                           field<&req::UpdateNodeDaemon::platform>("platform"),
                           field<&req::UpdateNodeDaemon::binary>("binary"));
VESK_WIRE_DESCRIBE_VARIANT(req::GetRemoteUpdateSettings, "ClientMessage", "GetRemoteUpdateSettings", "get_remote_update_settings");
VESK_WIRE_DESCRIBE_VARIANT(req::SetRemoteUpdateSettings, "ClientMessage", "SetRemoteUpdateSettings", "set_remote_update_settings",
                           field<&req::SetRemoteUpdateSettings::settings>("settings"));
VESK_WIRE_DESCRIBE_VARIANT(req::GetClusterPreferences, "ClientMessage", "GetClusterPreferences", "get_cluster_preferences");
VESK_WIRE_DESCRIBE_VARIANT(req::SetClusterPreferences, "ClientMessage", "SetClusterPreferences", "set_cluster_preferences",
                           field<&req::SetClusterPreferences::preferences>("preferences"));
VESK_WIRE_DESCRIBE_VARIANT(req::DaemonSelfUpdateFromUrl, "ClientMessage", "DaemonSelfUpdateFromUrl", "daemon_self_update_from_url",
                           field<&req::DaemonSelfUpdateFromUrl::manifest_url>("manifest_url"),
                           field<&req::DaemonSelfUpdateFromUrl::token>("token", optional),
                           field<&req::DaemonSelfUpdateFromUrl::refresh_artifacts>("refresh_artifacts"));
VESK_WIRE_DESCRIBE_VARIANT(req::RelayDaemonSelfUpdateFromUrl, "ClientMessage", "RelayDaemonSelfUpdateFromUrl", "relay_daemon_self_update_from_url",
                           field<&req::RelayDaemonSelfUpdateFromUrl::target_node_id>("target_node_id"),
                           field<&req::RelayDaemonSelfUpdateFromUrl::manifest_url>("manifest_url"),
                           field<&req::RelayDaemonSelfUpdateFromUrl::token>("token", optional),
                           field<&req::RelayDaemonSelfUpdateFromUrl::refresh_artifacts>("refresh_artifacts"));
VESK_WIRE_DESCRIBE_VARIANT(req::ClusterSelfUpdateFromUrl, "ClientMessage", "ClusterSelfUpdateFromUrl", "cluster_self_update_from_url",
                           field<&req::ClusterSelfUpdateFromUrl::manifest_url>("manifest_url", optional),
                           field<&req::ClusterSelfUpdateFromUrl::token>("token", optional),
                           field<&req::ClusterSelfUpdateFromUrl::refresh_artifacts>("refresh_artifacts"));
VESK_WIRE_DESCRIBE_VARIANT(req::RelayDaemonRestart, "ClientMessage", "RelayDaemonRestart", "relay_daemon_restart",
                           field<&req::RelayDaemonRestart::target_node_id>("target_node_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::RelayEnableTls, "ClientMessage", "RelayEnableTls", "relay_enable_tls",
                           field<&req::RelayEnableTls::target_node_id>("target_node_id"),
                           field<&req::RelayEnableTls::tailscale_name>("tailscale_name", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::RelayTunnelEnable, "ClientMessage", "RelayTunnelEnable", "relay_tunnel_enable",
                           field<&req::RelayTunnelEnable::enabled>("enabled"));
VESK_WIRE_DESCRIBE_VARIANT(req::AdoptNode, "ClientMessage", "AdoptNode", "adopt_node",
                           field<&req::AdoptNode::remote_ip>("remote_ip"),
                           field<&req::AdoptNode::remote_port>("remote_port"),
                           field<&req::AdoptNode::auth_credential>("auth_credential"),
                           field<&req::AdoptNode::cluster_token>("cluster_token", optional),
                           field<&req::AdoptNode::our_advertise_address>("our_advertise_address", optional),
                           field<&req::AdoptNode::our_peers>("our_peers"),
                           field<&req::AdoptNode::display_name>("display_name", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::DiscoverNodes, "ClientMessage", "DiscoverNodes", "discover_nodes");
VESK_WIRE_DESCRIBE_VARIANT(req::GetLocalAddresses, "ClientMessage", "GetLocalAddresses", "get_local_addresses");
VESK_WIRE_DESCRIBE_VARIANT(req::ListOsUsers, "ClientMessage", "ListOsUsers", "list_os_users",
                           field<&req::ListOsUsers::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::GetNodeMetricsHistory, "ClientMessage", "GetNodeMetricsHistory", "get_node_metrics_history",
                           field<&req::GetNodeMetricsHistory::node_id>("node_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::UpdateNodeCommands, "ClientMessage", "UpdateNodeCommands", "update_node_commands",
                           field<&req::UpdateNodeCommands::node_id>("node_id"),
                           field<&req::UpdateNodeCommands::commands>("commands"));
VESK_WIRE_DESCRIBE_VARIANT(req::UpdateNodeDefaults, "ClientMessage", "UpdateNodeDefaults", "update_node_defaults",
                           field<&req::UpdateNodeDefaults::node_id>("node_id"),
                           field<&req::UpdateNodeDefaults::default_pty_shell>("default_pty_shell", optional),
                           field<&req::UpdateNodeDefaults::default_session_user>("default_session_user", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::RunNodeCommand, "ClientMessage", "RunNodeCommand", "run_node_command",
                           field<&req::RunNodeCommand::node_id>("node_id"),
                           field<&req::RunNodeCommand::command_name>("command_name"));
VESK_WIRE_DESCRIBE_VARIANT(req::GetDaemonLog, "ClientMessage", "GetDaemonLog", "get_daemon_log",
                           field<&req::GetDaemonLog::lines>("lines", optional),
                           field<&req::GetDaemonLog::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ListConnectedClients, "ClientMessage", "ListConnectedClients", "list_connected_clients");
VESK_WIRE_DESCRIBE_VARIANT(req::GetAppLog, "ClientMessage", "GetAppLog", "get_app_log",
                           field<&req::GetAppLog::client_id>("client_id"),
                           field<&req::GetAppLog::lines>("lines", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::GetFrontendDiagnostics, "ClientMessage", "GetFrontendDiagnostics", "get_frontend_diagnostics",
                           field<&req::GetFrontendDiagnostics::client_id>("client_id"),
                           field<&req::GetFrontendDiagnostics::lines>("lines", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::AppLogResponse, "ClientMessage", "AppLogResponse", "app_log_response",
                           field<&req::AppLogResponse::request_id>("request_id"),
                           field<&req::AppLogResponse::lines>("lines"),
                           field<&req::AppLogResponse::error>("error", optional, flag::omit_when_absent));
VESK_WIRE_DESCRIBE_VARIANT(req::FrontendDiagnosticsResponse, "ClientMessage", "FrontendDiagnosticsResponse", "frontend_diagnostics_response",
                           field<&req::FrontendDiagnosticsResponse::request_id>("request_id"),
                           field<&req::FrontendDiagnosticsResponse::lines>("lines"),
                           field<&req::FrontendDiagnosticsResponse::error>("error", optional, flag::omit_when_absent));
VESK_WIRE_DESCRIBE_VARIANT(req::ListClientArtifacts, "ClientMessage", "ListClientArtifacts", "list_client_artifacts");
VESK_WIRE_DESCRIBE_VARIANT(req::DownloadClientArtifact, "ClientMessage", "DownloadClientArtifact", "download_client_artifact",
                           field<&req::DownloadClientArtifact::kind>("kind"),
                           field<&req::DownloadClientArtifact::platform>("platform"));

namespace vesk::wire::requests {

void add_cluster(BodyTable<RequestKind>& t) {
    t.add<req::ClusterStatus>();
    t.add<req::TriggerSync>();
    t.add<req::GetClusterConfig>();
    t.add<req::RenameNode>();
    t.add<req::UpdateClusterConfig>();
    t.add<req::UploadDaemon>();
    t.add<req::RemoveNode>();
    t.add<req::InitCluster>();
    t.add<req::UpdateNodeDaemon>();
    t.add<req::GetRemoteUpdateSettings>();
    t.add<req::SetRemoteUpdateSettings>();
    t.add<req::GetClusterPreferences>();
    t.add<req::SetClusterPreferences>();
    t.add<req::DaemonSelfUpdateFromUrl>();
    t.add<req::RelayDaemonSelfUpdateFromUrl>();
    t.add<req::ClusterSelfUpdateFromUrl>();
    t.add<req::RelayDaemonRestart>();
    t.add<req::RelayEnableTls>();
    t.add<req::RelayTunnelEnable>();
    t.add<req::AdoptNode>();
    t.add<req::DiscoverNodes>();
    t.add<req::GetLocalAddresses>();
    t.add<req::ListOsUsers>();
    t.add<req::GetNodeMetricsHistory>();
    t.add<req::UpdateNodeCommands>();
    t.add<req::UpdateNodeDefaults>();
    t.add<req::RunNodeCommand>();
    t.add<req::GetDaemonLog>();
    t.add<req::ListConnectedClients>();
    t.add<req::GetAppLog>();
    t.add<req::GetFrontendDiagnostics>();
    t.add<req::AppLogResponse>();
    t.add<req::FrontendDiagnosticsResponse>();
    t.add<req::ListClientArtifacts>();
    t.add<req::DownloadClientArtifact>();
}

}  // namespace vesk::wire::requests

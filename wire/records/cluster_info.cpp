#include "wire/records/cluster_info.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(ClusterInfo, "ClusterInfo",
                   field<&ClusterInfo::node_id>("node_id"),
                   field<&ClusterInfo::display_name>("display_name", optional_defaulted),
                   field<&ClusterInfo::peers>("peers"),
                   field<&ClusterInfo::version>("version", optional_defaulted),
                   field<&ClusterInfo::addresses>("addresses", defaulted),
                   field<&ClusterInfo::default_pty_shell>("default_pty_shell", optional_defaulted),
                   field<&ClusterInfo::default_session_user>("default_session_user", optional_defaulted),
                   field<&ClusterInfo::daemon_hash>("daemon_hash", optional_defaulted),
                   field<&ClusterInfo::last_heartbeat>("last_heartbeat", optional_defaulted),
                   field<&ClusterInfo::commands>("commands", defaulted),
                   field<&ClusterInfo::build_date>("build_date", optional_defaulted),
                   field<&ClusterInfo::client_artifact_count>("client_artifact_count", defaulted),
                   field<&ClusterInfo::daemon_platforms>("daemon_platforms", defaulted),
                   field<&ClusterInfo::cli_version>("cli_version", optional_defaulted),
                   field<&ClusterInfo::metrics>("metrics", optional_defaulted),
                   field<&ClusterInfo::tls_enabled>("tls_enabled", defaulted),
                   field<&ClusterInfo::tunnel_endpoint_id>("tunnel_endpoint_id", optional_defaulted),
                   field<&ClusterInfo::tunnel_relay_url>("tunnel_relay_url", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::ClusterInfo);

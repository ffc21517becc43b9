#include "wire/records/node_info.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(NodeInfo, "NodeInfo",
                   field<&NodeInfo::id>("id"),
                   field<&NodeInfo::display_name>("display_name", optional_defaulted),
                   field<&NodeInfo::role>("role"),
                   field<&NodeInfo::address>("address"),
                   field<&NodeInfo::peer_address>("peer_address"),
                   field<&NodeInfo::connected>("connected", defaulted),
                   field<&NodeInfo::last_heartbeat>("last_heartbeat", optional_defaulted),
                   field<&NodeInfo::version>("version", optional_defaulted),
                   field<&NodeInfo::platform>("platform", optional_defaulted),
                   field<&NodeInfo::addresses>("addresses", defaulted),
                   field<&NodeInfo::default_pty_shell>("default_pty_shell", optional_defaulted),
                   field<&NodeInfo::default_session_user>("default_session_user", optional_defaulted),
                   field<&NodeInfo::daemon_hash>("daemon_hash", optional_defaulted),
                   field<&NodeInfo::commands>("commands", defaulted),
                   field<&NodeInfo::build_date>("build_date", optional_defaulted),
                   field<&NodeInfo::client_artifact_count>("client_artifact_count", defaulted),
                   field<&NodeInfo::daemon_platforms>("daemon_platforms", defaulted),
                   field<&NodeInfo::cli_version>("cli_version", optional_defaulted),
                   field<&NodeInfo::metrics>("metrics", optional_defaulted),
                   field<&NodeInfo::tls_enabled>("tls_enabled", defaulted),
                   field<&NodeInfo::tunnel_endpoint_id>("tunnel_endpoint_id", optional_defaulted),
                   field<&NodeInfo::tunnel_relay_url>("tunnel_relay_url", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::NodeInfo);

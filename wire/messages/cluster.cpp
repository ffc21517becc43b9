// Cluster and node messages, errors, client notices and directories.

#include "wire/messages/cluster.hpp"

#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::defaulted;
using vesk::wire::field;
using vesk::wire::optional_defaulted;
namespace flag = vesk::wire::flag;

VESK_WIRE_DESCRIBE_VARIANT(m::ClusterStatus, "ServerMessage", "ClusterStatus", "cluster_status",
                           field<&m::ClusterStatus::cluster>("cluster"));
VESK_WIRE_DESCRIBE_VARIANT(m::Redirect, "ServerMessage", "Redirect", "redirect",
                           field<&m::Redirect::leader_address>("leader_address"));
VESK_WIRE_DESCRIBE_VARIANT(
    m::ClusterConfig, "ServerMessage", "ClusterConfig", "cluster_config", field<&m::ClusterConfig::node_id>("node_id"),
    field<&m::ClusterConfig::peer_port>("peer_port"), field<&m::ClusterConfig::peers>("peers"),
    field<&m::ClusterConfig::advertise_addresses>("advertise_addresses", defaulted),
    field<&m::ClusterConfig::has_user_secret>("has_user_secret", defaulted),
    field<&m::ClusterConfig::default_pty_shell>("default_pty_shell", optional_defaulted),
    field<&m::ClusterConfig::cluster_token>("cluster_token", optional_defaulted, flag::credential),
    field<&m::ClusterConfig::commands>("commands", defaulted),
    field<&m::ClusterConfig::default_session_user>("default_session_user", optional_defaulted),
    field<&m::ClusterConfig::keyboard_shortcuts>("keyboard_shortcuts", defaulted),
    field<&m::ClusterConfig::tunnel_enabled>("tunnel_enabled", defaulted),
    field<&m::ClusterConfig::tunnel_endpoint_id>("tunnel_endpoint_id", optional_defaulted),
    field<&m::ClusterConfig::tunnel_relay_url>("tunnel_relay_url", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::ClusterActionAck, "ServerMessage", "ClusterActionAck", "cluster_action_ack",
                           field<&m::ClusterActionAck::action>("action"), field<&m::ClusterActionAck::ok>("ok"),
                           field<&m::ClusterActionAck::message>("message"));
#define VESK_NODE_OPERATION_ACK(Type, Wire)                                                    \
    VESK_WIRE_DESCRIBE_VARIANT(m::Type, "ServerMessage", #Type, Wire,                          \
                               field<&m::Type::node_id>("node_id", optional_defaulted),        \
                               field<&m::Type::ok>("ok"), field<&m::Type::message>("message"))
VESK_NODE_OPERATION_ACK(DaemonUpdateAck, "daemon_update_ack");
VESK_NODE_OPERATION_ACK(DaemonRestartAck, "daemon_restart_ack");
VESK_NODE_OPERATION_ACK(TlsSetupAck, "tls_setup_ack");
#undef VESK_NODE_OPERATION_ACK
VESK_WIRE_DESCRIBE_VARIANT(m::TunnelSetupAck, "ServerMessage", "TunnelSetupAck", "tunnel_setup_ack",
                           field<&m::TunnelSetupAck::ok>("ok"), field<&m::TunnelSetupAck::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::Error, "ServerMessage", "Error", "error", field<&m::Error::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::ClientNotice, "ServerMessage", "ClientNotice", "client_notice",
                           field<&m::ClientNotice::notice>("notice"));
VESK_WIRE_DESCRIBE_VARIANT(m::DirectoryListing, "ServerMessage", "DirectoryListing", "directory_listing",
                           field<&m::DirectoryListing::path>("path"),
                           field<&m::DirectoryListing::parent>("parent", optional_defaulted),
                           field<&m::DirectoryListing::entries>("entries"));
VESK_WIRE_DESCRIBE_VARIANT(m::DirectoryCreated, "ServerMessage", "DirectoryCreated", "directory_created",
                           field<&m::DirectoryCreated::path>("path"));

namespace vesk::wire::messages {

void add_cluster(BodyTable<ServerKind>& t) {
    t.add<msg::ClusterStatus>();
    t.add<msg::Redirect>();
    t.add<msg::ClusterConfig>();
    t.add<msg::ClusterActionAck>();
    t.add<msg::DaemonUpdateAck>();
    t.add<msg::DaemonRestartAck>();
    t.add<msg::TlsSetupAck>();
    t.add<msg::TunnelSetupAck>();
    t.add<msg::Error>();
    t.add<msg::ClientNotice>();
    t.add<msg::DirectoryListing>();
    t.add<msg::DirectoryCreated>();
}

}  // namespace vesk::wire::messages

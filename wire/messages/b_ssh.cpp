// Tables of the SSH connection, credential and error kinds.

#include "wire/messages/b_ssh.hpp"

#include "wire/engine.hpp"
#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;

VESK_WIRE_DESCRIBE_VARIANT(m::SshConnections, "ServerMessage", "SshConnections", "ssh_connections",
                           field<&m::SshConnections::node_id>("node_id"),
                           field<&m::SshConnections::connections>("connections"));
VESK_WIRE_DESCRIBE_VARIANT(m::SshConnectionSaved, "ServerMessage", "SshConnectionSaved", "ssh_connection_saved",
                           field<&m::SshConnectionSaved::node_id>("node_id"),
                           field<&m::SshConnectionSaved::connection>("connection"));
VESK_WIRE_DESCRIBE_VARIANT(m::SshConnectionDeleted, "ServerMessage", "SshConnectionDeleted", "ssh_connection_deleted",
                           field<&m::SshConnectionDeleted::node_id>("node_id"),
                           field<&m::SshConnectionDeleted::id>("id"));
VESK_WIRE_DESCRIBE_VARIANT(m::SshConnected, "ServerMessage", "SshConnected", "ssh_connected",
                           field<&m::SshConnected::node_id>("node_id"),
                           field<&m::SshConnected::connection_id>("connection_id"),
                           field<&m::SshConnected::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(m::SshCredentials, "ServerMessage", "SshCredentials", "ssh_credentials",
                           field<&m::SshCredentials::node_id>("node_id"),
                           field<&m::SshCredentials::credentials>("credentials"));
VESK_WIRE_DESCRIBE_VARIANT(m::SshCredentialSaved, "ServerMessage", "SshCredentialSaved", "ssh_credential_saved",
                           field<&m::SshCredentialSaved::node_id>("node_id"),
                           field<&m::SshCredentialSaved::credential>("credential"));
VESK_WIRE_DESCRIBE_VARIANT(m::SshCredentialDeleted, "ServerMessage", "SshCredentialDeleted", "ssh_credential_deleted",
                           field<&m::SshCredentialDeleted::node_id>("node_id"),
                           field<&m::SshCredentialDeleted::id>("id"));
VESK_WIRE_DESCRIBE_VARIANT(m::SshError, "ServerMessage", "SshError", "ssh_error",
                           field<&m::SshError::node_id>("node_id"), field<&m::SshError::message>("message"));

namespace vesk::wire::messages {

void add_group_b_ssh(BodyTable<ServerKind>& t) {
    t.add<msg::SshConnections>();
    t.add<msg::SshConnectionSaved>();
    t.add<msg::SshConnectionDeleted>();
    t.add<msg::SshConnected>();
    t.add<msg::SshCredentials>();
    t.add<msg::SshCredentialSaved>();
    t.add<msg::SshCredentialDeleted>();
    t.add<msg::SshError>();
}

}  // namespace vesk::wire::messages

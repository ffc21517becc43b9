#pragma once
// ServerMessage kinds of group B about a node's saved SSH connections and
// credential entries, and the SSH error. Tables in wire/messages/b_ssh.cpp.
//
// Every field is required; `node_id` is free text. No message carries a
// secret: the records only say whether one is stored.

#include <string>
#include <vector>

#include "wire/records/ssh.hpp"
#include "wire/server_message.hpp"
#include "wire/types.hpp"

namespace vesk::wire::msg {

// `ssh_connections`: the node's saved connections (`list_ssh_connections`).
struct SshConnections {
    static constexpr ServerKind kind = ServerKind::SshConnections;
    std::string node_id;
    std::vector<SshConnection> connections;
    bool operator==(const SshConnections&) const = default;
};

// `ssh_connection_saved`: the connection as stored by `save_ssh_connection`.
struct SshConnectionSaved {
    static constexpr ServerKind kind = ServerKind::SshConnectionSaved;
    std::string node_id;
    SshConnection connection;
    bool operator==(const SshConnectionSaved&) const = default;
};

// `ssh_connection_deleted`: the answer to `delete_ssh_connection`.
struct SshConnectionDeleted {
    static constexpr ServerKind kind = ServerKind::SshConnectionDeleted;
    std::string node_id;
    Uuid id;
    bool operator==(const SshConnectionDeleted&) const = default;
};

// `ssh_connected`: `connect_ssh` started a session for a saved connection.
struct SshConnected {
    static constexpr ServerKind kind = ServerKind::SshConnected;
    std::string node_id;
    Uuid connection_id;
    Uuid session_id;
    bool operator==(const SshConnected&) const = default;
};

// `ssh_credentials`: the node's saved credential entries (`list_ssh_credentials`).
struct SshCredentials {
    static constexpr ServerKind kind = ServerKind::SshCredentials;
    std::string node_id;
    std::vector<SshCredential> credentials;
    bool operator==(const SshCredentials&) const = default;
};

// `ssh_credential_saved`: the entry as stored by `save_ssh_credential`.
struct SshCredentialSaved {
    static constexpr ServerKind kind = ServerKind::SshCredentialSaved;
    std::string node_id;
    SshCredential credential;
    bool operator==(const SshCredentialSaved&) const = default;
};

// `ssh_credential_deleted`: the answer to `delete_ssh_credential`.
struct SshCredentialDeleted {
    static constexpr ServerKind kind = ServerKind::SshCredentialDeleted;
    std::string node_id;
    Uuid id;
    bool operator==(const SshCredentialDeleted&) const = default;
};

// `ssh_error`: an SSH request failed.
struct SshError {
    static constexpr ServerKind kind = ServerKind::SshError;
    std::string node_id;
    std::string message;
    bool operator==(const SshError&) const = default;
};

}  // namespace vesk::wire::msg

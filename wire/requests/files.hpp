#pragma once
// Node file system, SSH, agent document and agent asset requests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/requests/common.hpp"

namespace vesk::wire::req {

// `fs_list`
struct FsList {
    static constexpr RequestKind kind = RequestKind::FsList;
    std::optional<std::string> path;
    std::optional<Uuid> node_id;
    bool operator==(const FsList&) const = default;
};

// `fs_tree`
struct FsTree {
    static constexpr RequestKind kind = RequestKind::FsTree;
    std::string path;
    std::optional<Uuid> node_id;
    bool operator==(const FsTree&) const = default;
};

// `fs_read_text`
struct FsReadText {
    static constexpr RequestKind kind = RequestKind::FsReadText;
    std::string path;
    std::optional<Uuid> node_id;
    bool operator==(const FsReadText&) const = default;
};

// `fs_read_binary`
struct FsReadBinary {
    static constexpr RequestKind kind = RequestKind::FsReadBinary;
    std::string path;
    std::optional<Uuid> node_id;
    bool operator==(const FsReadBinary&) const = default;
};

// `fs_read_chunk`
struct FsReadChunk {
    static constexpr RequestKind kind = RequestKind::FsReadChunk;
    std::string request_id;
    std::string path;
    std::uint64_t offset{};
    std::uint32_t len{};
    std::optional<Uuid> node_id;
    bool operator==(const FsReadChunk&) const = default;
};

// `fs_write_text`
struct FsWriteText {
    static constexpr RequestKind kind = RequestKind::FsWriteText;
    std::string path;
    std::string content;
    std::optional<std::string> base_sha256;  // left out when absent
    std::optional<Uuid> node_id;
    bool operator==(const FsWriteText&) const = default;
};

// `fs_create_file`
struct FsCreateFile {
    static constexpr RequestKind kind = RequestKind::FsCreateFile;
    std::string path;
    std::string request_id;
    std::optional<Uuid> node_id;
    bool operator==(const FsCreateFile&) const = default;
};

// `fs_create_dir`
struct FsCreateDir {
    static constexpr RequestKind kind = RequestKind::FsCreateDir;
    std::string path;
    std::string request_id;
    std::optional<Uuid> node_id;
    bool operator==(const FsCreateDir&) const = default;
};

// `fs_move`
struct FsMove {
    static constexpr RequestKind kind = RequestKind::FsMove;
    std::string from;
    std::string to;
    std::string request_id;
    std::optional<Uuid> node_id;
    bool operator==(const FsMove&) const = default;
};

// `fs_copy`
struct FsCopy {
    static constexpr RequestKind kind = RequestKind::FsCopy;
    std::string from;
    std::string to;
    std::string request_id;
    std::optional<Uuid> node_id;
    bool operator==(const FsCopy&) const = default;
};

// `fs_delete`
struct FsDelete {
    static constexpr RequestKind kind = RequestKind::FsDelete;
    std::string path;
    std::string request_id;
    std::optional<Uuid> node_id;
    bool operator==(const FsDelete&) const = default;
};

// `fs_upload`
struct FsUpload {
    static constexpr RequestKind kind = RequestKind::FsUpload;
    std::string path;
    Bytes data;
    std::string request_id;
    std::optional<Uuid> node_id;
    bool operator==(const FsUpload&) const = default;
};

// `list_ssh_connections`
struct ListSshConnections {
    static constexpr RequestKind kind = RequestKind::ListSshConnections;
    std::optional<Uuid> node_id;
    bool operator==(const ListSshConnections&) const = default;
};

// `save_ssh_connection`
struct SaveSshConnection {
    static constexpr RequestKind kind = RequestKind::SaveSshConnection;
    SshConnection connection;
    std::optional<std::string> password;  // left out when absent
    std::optional<std::string> passphrase;  // left out when absent
    std::optional<std::string> private_key;  // left out when absent
    std::optional<Uuid> node_id;
    bool operator==(const SaveSshConnection&) const = default;
};

// `delete_ssh_connection`
struct DeleteSshConnection {
    static constexpr RequestKind kind = RequestKind::DeleteSshConnection;
    Uuid id;
    std::optional<Uuid> node_id;
    bool operator==(const DeleteSshConnection&) const = default;
};

// `connect_ssh`
struct ConnectSsh {
    static constexpr RequestKind kind = RequestKind::ConnectSsh;
    Uuid id;
    std::optional<Uuid> node_id;
    bool operator==(const ConnectSsh&) const = default;
};

// `list_ssh_credentials`
struct ListSshCredentials {
    static constexpr RequestKind kind = RequestKind::ListSshCredentials;
    std::optional<Uuid> node_id;
    bool operator==(const ListSshCredentials&) const = default;
};

// `save_ssh_credential`
struct SaveSshCredential {
    static constexpr RequestKind kind = RequestKind::SaveSshCredential;
    SshCredential credential;
    std::optional<std::string> secret;  // left out when absent
    std::optional<std::string> passphrase;  // left out when absent
    std::optional<Uuid> node_id;
    bool operator==(const SaveSshCredential&) const = default;
};

// `delete_ssh_credential`
struct DeleteSshCredential {
    static constexpr RequestKind kind = RequestKind::DeleteSshCredential;
    Uuid id;
    std::optional<Uuid> node_id;
    bool operator==(const DeleteSshCredential&) const = default;
};

// `list_agent_docs`
struct ListAgentDocs {
    static constexpr RequestKind kind = RequestKind::ListAgentDocs;
    bool operator==(const ListAgentDocs&) const = default;
};

// `save_agent_doc`
struct SaveAgentDoc {
    static constexpr RequestKind kind = RequestKind::SaveAgentDoc;
    AgentDocRecord doc;
    bool operator==(const SaveAgentDoc&) const = default;
};

// `delete_agent_doc`
struct DeleteAgentDoc {
    static constexpr RequestKind kind = RequestKind::DeleteAgentDoc;
    Uuid id;
    bool operator==(const DeleteAgentDoc&) const = default;
};

// `discover_agent_docs`
struct DiscoverAgentDocs {
    static constexpr RequestKind kind = RequestKind::DiscoverAgentDocs;
    AgentDocScope scope;
    std::optional<Uuid> node_id;
    bool operator==(const DiscoverAgentDocs&) const = default;
};

// `get_agent_doc_status`
struct GetAgentDocStatus {
    static constexpr RequestKind kind = RequestKind::GetAgentDocStatus;
    Uuid doc_id;
    std::optional<Uuid> node_id;
    bool operator==(const GetAgentDocStatus&) const = default;
};

// `apply_agent_doc`
struct ApplyAgentDoc {
    static constexpr RequestKind kind = RequestKind::ApplyAgentDoc;
    Uuid doc_id;
    std::optional<std::vector<std::string>> targets;  // left out when absent
    std::optional<Uuid> node_id;
    bool operator==(const ApplyAgentDoc&) const = default;
};

// `list_agent_assets`
struct ListAgentAssets {
    static constexpr RequestKind kind = RequestKind::ListAgentAssets;
    bool operator==(const ListAgentAssets&) const = default;
};

// `save_agent_asset`
struct SaveAgentAsset {
    static constexpr RequestKind message_kind = RequestKind::SaveAgentAsset;  // `kind` is a field
    AgentDocScope scope;
    AgentAssetKind kind{};
    std::string rel_path;
    std::string content;
    bool operator==(const SaveAgentAsset&) const = default;
};

// `delete_agent_asset`
struct DeleteAgentAsset {
    static constexpr RequestKind kind = RequestKind::DeleteAgentAsset;
    Uuid id;
    bool operator==(const DeleteAgentAsset&) const = default;
};

// `discover_agent_assets`
struct DiscoverAgentAssets {
    static constexpr RequestKind kind = RequestKind::DiscoverAgentAssets;
    AgentDocScope scope;
    std::optional<Uuid> node_id;
    bool operator==(const DiscoverAgentAssets&) const = default;
};

// `get_agent_asset_status`
struct GetAgentAssetStatus {
    static constexpr RequestKind kind = RequestKind::GetAgentAssetStatus;
    AgentDocScope scope;
    std::optional<Uuid> node_id;
    bool operator==(const GetAgentAssetStatus&) const = default;
};

// `apply_agent_assets`
struct ApplyAgentAssets {
    static constexpr RequestKind kind = RequestKind::ApplyAgentAssets;
    std::vector<Uuid> ids;
    std::optional<Uuid> node_id;
    bool operator==(const ApplyAgentAssets&) const = default;
};

}  // namespace vesk::wire::req

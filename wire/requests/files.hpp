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

struct FsList {
    static constexpr RequestKind kind = RequestKind::FsList;
    std::optional<std::string> path;
    std::optional<Uuid> node_id;
    bool operator==(const FsList&) const = default;
};

struct FsTree {
    static constexpr RequestKind kind = RequestKind::FsTree;
    std::string path;
    std::optional<Uuid> node_id;
    bool operator==(const FsTree&) const = default;
};

struct FsReadText {
    static constexpr RequestKind kind = RequestKind::FsReadText;
    std::string path;
    std::optional<Uuid> node_id;
    bool operator==(const FsReadText&) const = default;
};

struct FsReadBinary {
    static constexpr RequestKind kind = RequestKind::FsReadBinary;
    std::string path;
    std::optional<Uuid> node_id;
    bool operator==(const FsReadBinary&) const = default;
};

struct FsReadChunk {
    static constexpr RequestKind kind = RequestKind::FsReadChunk;
    std::string request_id;
    std::string path;
    std::uint64_t offset{};
    std::uint32_t len{};
    std::optional<Uuid> node_id;
    bool operator==(const FsReadChunk&) const = default;
};

struct FsWriteText {
    static constexpr RequestKind kind = RequestKind::FsWriteText;
    std::string path;
    std::string content;
    std::optional<std::string> base_sha256;
    std::optional<Uuid> node_id;
    bool operator==(const FsWriteText&) const = default;
};

struct FsCreateFile {
    static constexpr RequestKind kind = RequestKind::FsCreateFile;
    std::string path;
    std::string request_id;
    std::optional<Uuid> node_id;
    bool operator==(const FsCreateFile&) const = default;
};

struct FsCreateDir {
    static constexpr RequestKind kind = RequestKind::FsCreateDir;
    std::string path;
    std::string request_id;
    std::optional<Uuid> node_id;
    bool operator==(const FsCreateDir&) const = default;
};

struct FsMove {
    static constexpr RequestKind kind = RequestKind::FsMove;
    std::string from;
    std::string to;
    std::string request_id;
    std::optional<Uuid> node_id;
    bool operator==(const FsMove&) const = default;
};

struct FsCopy {
    static constexpr RequestKind kind = RequestKind::FsCopy;
    std::string from;
    std::string to;
    std::string request_id;
    std::optional<Uuid> node_id;
    bool operator==(const FsCopy&) const = default;
};

struct FsDelete {
    static constexpr RequestKind kind = RequestKind::FsDelete;
    std::string path;
    std::string request_id;
    std::optional<Uuid> node_id;
    bool operator==(const FsDelete&) const = default;
};

struct FsUpload {
    static constexpr RequestKind kind = RequestKind::FsUpload;
    std::string path;
    Bytes data;
    std::string request_id;
    std::optional<Uuid> node_id;
    bool operator==(const FsUpload&) const = default;
};

struct ListSshConnections {
    static constexpr RequestKind kind = RequestKind::ListSshConnections;
    std::optional<Uuid> node_id;
    bool operator==(const ListSshConnections&) const = default;
};

struct SaveSshConnection {
    static constexpr RequestKind kind = RequestKind::SaveSshConnection;
    SshConnection connection;
    std::optional<std::string> password;
    std::optional<std::string> passphrase;
    std::optional<std::string> private_key;
    std::optional<Uuid> node_id;
    bool operator==(const SaveSshConnection&) const = default;
};

struct DeleteSshConnection {
    static constexpr RequestKind kind = RequestKind::DeleteSshConnection;
    Uuid id;
    std::optional<Uuid> node_id;
    bool operator==(const DeleteSshConnection&) const = default;
};

struct ConnectSsh {
    static constexpr RequestKind kind = RequestKind::ConnectSsh;
    Uuid id;
    std::optional<Uuid> node_id;
    bool operator==(const ConnectSsh&) const = default;
};

struct ListSshCredentials {
    static constexpr RequestKind kind = RequestKind::ListSshCredentials;
    std::optional<Uuid> node_id;
    bool operator==(const ListSshCredentials&) const = default;
};

struct SaveSshCredential {
    static constexpr RequestKind kind = RequestKind::SaveSshCredential;
    SshCredential credential;
    std::optional<std::string> secret;
    std::optional<std::string> passphrase;
    std::optional<Uuid> node_id;
    bool operator==(const SaveSshCredential&) const = default;
};

struct DeleteSshCredential {
    static constexpr RequestKind kind = RequestKind::DeleteSshCredential;
    Uuid id;
    std::optional<Uuid> node_id;
    bool operator==(const DeleteSshCredential&) const = default;
};

struct ListAgentDocs {
    static constexpr RequestKind kind = RequestKind::ListAgentDocs;
    bool operator==(const ListAgentDocs&) const = default;
};

struct SaveAgentDoc {
    static constexpr RequestKind kind = RequestKind::SaveAgentDoc;
    AgentDocRecord doc;
    bool operator==(const SaveAgentDoc&) const = default;
};

struct DeleteAgentDoc {
    static constexpr RequestKind kind = RequestKind::DeleteAgentDoc;
    Uuid id;
    bool operator==(const DeleteAgentDoc&) const = default;
};

struct DiscoverAgentDocs {
    static constexpr RequestKind kind = RequestKind::DiscoverAgentDocs;
    AgentDocScope scope;
    std::optional<Uuid> node_id;
    bool operator==(const DiscoverAgentDocs&) const = default;
};

struct GetAgentDocStatus {
    static constexpr RequestKind kind = RequestKind::GetAgentDocStatus;
    Uuid doc_id;
    std::optional<Uuid> node_id;
    bool operator==(const GetAgentDocStatus&) const = default;
};

struct ApplyAgentDoc {
    static constexpr RequestKind kind = RequestKind::ApplyAgentDoc;
    Uuid doc_id;
    std::optional<std::vector<std::string>> targets;
    std::optional<Uuid> node_id;
    bool operator==(const ApplyAgentDoc&) const = default;
};

struct ListAgentAssets {
    static constexpr RequestKind kind = RequestKind::ListAgentAssets;
    bool operator==(const ListAgentAssets&) const = default;
};

struct SaveAgentAsset {
    static constexpr RequestKind message_kind = RequestKind::SaveAgentAsset;  // `kind` is a field
    AgentDocScope scope;
    AgentAssetKind kind{};
    std::string rel_path;
    std::string content;
    bool operator==(const SaveAgentAsset&) const = default;
};

struct DeleteAgentAsset {
    static constexpr RequestKind kind = RequestKind::DeleteAgentAsset;
    Uuid id;
    bool operator==(const DeleteAgentAsset&) const = default;
};

struct DiscoverAgentAssets {
    static constexpr RequestKind kind = RequestKind::DiscoverAgentAssets;
    AgentDocScope scope;
    std::optional<Uuid> node_id;
    bool operator==(const DiscoverAgentAssets&) const = default;
};

struct GetAgentAssetStatus {
    static constexpr RequestKind kind = RequestKind::GetAgentAssetStatus;
    AgentDocScope scope;
    std::optional<Uuid> node_id;
    bool operator==(const GetAgentAssetStatus&) const = default;
};

struct ApplyAgentAssets {
    static constexpr RequestKind kind = RequestKind::ApplyAgentAssets;
    std::vector<Uuid> ids;
    std::optional<Uuid> node_id;
    bool operator==(const ApplyAgentAssets&) const = default;
};

}  // namespace vesk::wire::req

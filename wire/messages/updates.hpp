#pragma once
// ServerMessage kinds about updates and shared preferences (the remote-update
// settings, the cluster's front-end preferences, an available update) and
// the client artifacts a daemon offers. Tables in
// wire/messages/update_settings.cpp and wire/messages/client_artifacts.cpp.

#include <cstdint>
#include <string>
#include <vector>

#include "wire/enums.hpp"
#include "wire/records/client_artifact_info.hpp"
#include "wire/records/update_settings.hpp"
#include "wire/server_message.hpp"
#include "wire/types.hpp"

namespace vesk::wire::msg {

// `remote_update_settings`: the answer to `get_remote_update_settings`.
struct RemoteUpdateSettings {
    static constexpr ServerKind kind = ServerKind::RemoteUpdateSettings;
    wire::RemoteUpdateSettings settings;
    bool operator==(const RemoteUpdateSettings&) const = default;
};

// `cluster_preferences`: the answer to `get_cluster_preferences`.
struct ClusterPreferences {
    static constexpr ServerKind kind = ServerKind::ClusterPreferences;
    wire::ClusterPreferences preferences;
    bool operator==(const ClusterPreferences&) const = default;
};

// `remote_update_available`: the manifest offers a build; the daemon's own version beside it.
struct RemoteUpdateAvailable {
    static constexpr ServerKind kind = ServerKind::RemoteUpdateAvailable;
    std::string manifest_url;
    std::string manifest_version;
    std::string manifest_build_date;
    std::string daemon_version;
    bool operator==(const RemoteUpdateAvailable&) const = default;
};

// `client_artifact_list`: the answer to `list_client_artifacts`.
struct ClientArtifactList {
    static constexpr ServerKind kind = ServerKind::ClientArtifactList;
    std::vector<ClientArtifactInfo> entries;
    bool operator==(const ClientArtifactList&) const = default;
};

// `client_artifact`: one artifact whole.
struct ClientArtifact {
    static constexpr ServerKind message_kind = ServerKind::ClientArtifact;  // `kind` is a field here
    ClientArtifactKind kind{};
    std::string platform;
    std::string version;
    std::string sha256;
    std::string filename;
    Bytes data;
    bool operator==(const ClientArtifact&) const = default;
};

// `client_artifact_chunk`: the piece of an artifact that starts at `offset`.
struct ClientArtifactChunk {
    static constexpr ServerKind message_kind = ServerKind::ClientArtifactChunk;  // `kind` is a field here
    ClientArtifactKind kind{};
    std::string platform;
    std::string version;
    std::string sha256;
    std::string filename;
    std::uint64_t total_size = 0;
    std::uint64_t offset = 0;
    Bytes data;
    bool last = false;
    bool operator==(const ClientArtifactChunk&) const = default;
};

// `client_artifact_error`: the artifact of that kind and platform cannot be had.
struct ClientArtifactError {
    static constexpr ServerKind message_kind = ServerKind::ClientArtifactError;  // `kind` is a field here
    ClientArtifactKind kind{};
    std::string platform;
    std::string message;
    bool operator==(const ClientArtifactError&) const = default;
};

}  // namespace vesk::wire::msg

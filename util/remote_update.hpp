#pragma once
// The remote update manifest over the update HTTP client: fetching it,
// choosing an artifact, and downloading an artifact with its SHA-256
// checked while the bytes arrive. Nothing downloaded here is handed back
// before its digest matched the manifest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/update_http.hpp"
#include "wire/update_manifest.hpp"

namespace vesk::update {

inline constexpr std::uint64_t artifact_ceiling_bytes = 536870912;  // 512 MiB
inline constexpr std::uint64_t first_buffer_bytes = 67108864;      // 64 MiB
inline constexpr std::uint64_t max_manifest_bytes = 4 * 1024 * 1024;
inline constexpr std::chrono::seconds manifest_timeout{20};

// "linux-x64" for this build.
std::optional<std::string> current_platform_key();

const wire::RemoteArtifact* find_remote_artifact(const wire::RemoteUpdateManifest& manifest,
                                                 wire::RemoteArtifactKind kind, std::string_view platform);

// An absolute http(s) `url` as it stands; otherwise beside the manifest.
std::string resolve_artifact_url(std::string_view manifest_url, std::string_view url);

Result<wire::RemoteUpdateManifest> fetch_remote_update_manifest(const HttpClient& client,
                                                                const std::string& manifest_url);

// Lower-case hexadecimal SHA-256.
std::string sha256_hex(std::string_view bytes);

// The artifact's bytes once their digest matched its `sha256` (letter case
// aside). Refuses a file name that is empty, "." or "..", or holds a path
// separator, and more than the ceiling, declared or received.
Result<std::string> download_remote_update_artifact_bytes(const HttpClient& client, const std::string& manifest_url,
                                                          const wire::RemoteArtifact& artifact);

}  // namespace vesk::update

#pragma once
// The remote update manifest over the update HTTP client: fetching it,
// choosing an artifact, and downloading an artifact with its SHA-256
// checked while the bytes arrive. Nothing downloaded here is handed back
// before its digest matched the manifest.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "update/update_http.hpp"
#include "wire/update_manifest.hpp"

namespace vesk::update {

inline constexpr std::uint64_t artifact_ceiling_bytes = 536870912;  // 512 MiB
inline constexpr std::uint64_t first_buffer_bytes = 67108864;      // 64 MiB
inline constexpr std::uint64_t max_manifest_bytes = 4 * 1024 * 1024;
inline constexpr std::chrono::seconds manifest_timeout{20};

// One plain file name: not empty, "." or "..", free of "/" and "\\" and of
// a drive prefix ("C:").
Status check_artifact_filename(const std::string& name);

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

// Bytes received so far, and the artifact's declared size.
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;
// Progress is told after more than this many bytes since the last report, and at the end.
inline constexpr std::uint64_t progress_step_bytes = 999999;

// The same into `folder`: the bytes collect in "<filename>.partial", which
// takes the final name only once the digest matched (any failure deletes it).
Result<std::filesystem::path> download_remote_update_artifact(const HttpClient& client, const std::string& manifest_url,
                                                              const wire::RemoteArtifact& artifact,
                                                              const std::filesystem::path& folder,
                                                              const DownloadProgress& progress);

// A client program from a daemon's HTTP service ("/clients/KIND/PLATFORM"
// under `base_url`, the bearer token of its connection) into `folder`.
struct DaemonArtifactDownload {
    std::string base_url;
    std::string token;
    std::string kind;
    std::string platform;
    std::string expected_sha256;  // lower-case hex, compared exactly
    std::string filename;
    std::filesystem::path folder;
};

// The verified file in `folder`. A file already there with the digest is
// taken without a request; otherwise the bytes collect in
// "<filename>.partial", and a partial file left by an earlier attempt is
// resumed with a range request (a 200 answer starts it afresh). A wrong
// digest deletes the partial file; every other failure keeps it. Progress
// is told as for the manifest download, total being the resume offset plus
// the answer's content length.
Result<std::filesystem::path> download_daemon_client_artifact(const DaemonArtifactDownload& d,
                                                              const DownloadProgress& progress);

// `path` when the file's lower-case hex SHA-256 is exactly `expected`.
std::optional<std::filesystem::path> verify_file_sha256(const std::filesystem::path& path, std::string_view expected);

}  // namespace vesk::update

#pragma once
// The client programs this node hands out (the command line, the app's
// installer, ...), one per kind and platform, kept in a folder of the
// daemon's data:
//
//     clients/<kind>/<platform>/artifact.json   its ClientArtifactInfo
//     clients/<kind>/<platform>/<filename>      the program itself
//
// They are put there by a self-update that refreshes artifacts, or by hand
// (write both files). An entry whose file is missing, or whose size differs
// from its record, is not offered.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config.hpp"
#include "daemon/server/server.hpp"
#include "util/error.hpp"
#include "wire/records/client_artifact_info.hpp"

namespace vesk::daemon {
class AuthThrottle;
}

namespace vesk::daemon::updates {

inline constexpr const char* artifact_record_name = "artifact.json";
// One `client_artifact_chunk` carries this much of the file.
inline constexpr std::uint64_t artifact_chunk_bytes = 1024 * 1024;

struct StoredArtifact {
    wire::ClientArtifactInfo info;
    std::filesystem::path file;
};

class ClientArtifacts {
public:
    explicit ClientArtifacts(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }
    // Every usable entry, by kind then platform.
    std::vector<wire::ClientArtifactInfo> list() const;
    std::optional<StoredArtifact> find(wire::ClientArtifactKind kind, std::string_view platform) const;
    // Writes (or replaces) the entry; its size and digest come from `bytes`.
    Status store(wire::ClientArtifactInfo info, std::string_view bytes);

private:
    std::filesystem::path root_;
    mutable std::mutex mutex_;  // a store is not read half-written
};

// A platform name as a folder name: letters, digits, '-', '_' and '.' only,
// never "." or "..".
bool plain_platform_name(std::string_view platform);

// GET /clients/<kind>/<platform> with the node's token as bearer token: the
// program (ranges welcome), 401 without the token, 404 for what is not
// here; none for other paths. A wrong token counts with `throttle` (the one
// of the WebSocket path) as a failure of its address; one from an address
// whose turn has not come is answered 429 with Retry-After instead.
std::optional<HttpGetAnswer> client_artifact_answer(const HttpGetRequest& ask, const DaemonConfig& config,
                                                    const ClientArtifacts& artifacts, AuthThrottle* throttle);

}  // namespace vesk::daemon::updates

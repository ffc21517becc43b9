#pragma once
// This node's daemon updated from an update manifest, checked as `vesk
// update` checks it (https, the SHA-256 of every download, no downgrade).
// The new program is written beside the running one and run once before it
// takes its place; the daemon then stops as on a signal and starts the new
// program in its own process. When that start fails the old program is put
// back and started instead.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "daemon/updates/client_artifacts.hpp"
#include "util/error.hpp"

namespace vesk::daemon::updates {

struct SelfUpdateRequest {
    std::string manifest_url;
    std::optional<std::string> token;
    // Also take the client programs the manifest offers into the artifact folder.
    bool refresh_artifacts = false;
};

// How long a node waits for another node of its cluster to give its verdict
// on its own update: the download and the new program's trial run.
inline constexpr auto peer_update_wait = std::chrono::minutes(5);

struct SelfUpdateOutcome {
    std::string message;
    bool restart = false;  // a new program is in place
};

// `program` is the running daemon's file. Nothing is replaced on failure.
Result<SelfUpdateOutcome> self_update(const SelfUpdateRequest& request, const std::filesystem::path& program,
                                      ClientArtifacts* artifacts);

// Asks the daemon to stop and start `program` again (the stop as on SIGTERM).
void request_restart(const std::filesystem::path& program);
// The program to start once the daemon stopped, when a restart was asked.
std::optional<std::filesystem::path> restart_requested();
// Starts `program` in this process with `argv`; when that fails, puts the
// ".old" program back and starts it. Returns only when neither starts.
[[noreturn]] void restart_now(const std::filesystem::path& program, char** argv);

}  // namespace vesk::daemon::updates

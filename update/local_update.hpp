#pragma once
// Putting downloaded builds of this machine's programs in place, for
// `vesk update` and the desktop app alike. A new program is written beside
// the old one and run once before it may replace it; the daemon is
// restarted through its service, and the old daemon is put back (and
// started again) when the new one does not start.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vesk::update {

// A new program must answer `--version` within this time before it replaces an old one.
inline constexpr std::chrono::seconds trial_run_limit{30};

// The local daemon's config.toml (the per-user config folder's).
Result<std::filesystem::path> local_daemon_config_path();

struct ListenAddress {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 9178;
};
// The top-level `bind` and `port` of a daemon's config.toml (absent ones at
// the daemon's defaults); none when the file cannot be read.
std::optional<ListenAddress> read_config_listen_address(const std::filesystem::path& path);

// Writes `bytes` beside `current` as NAME.new and runs it once with
// `--version`. Fails "the downloaded NAME does not run (...); nothing was
// replaced", the staged file removed.
Result<std::filesystem::path> stage_program(const std::filesystem::path& current, std::string_view bytes);

struct DaemonReplacement {
    std::filesystem::path program;  // the installed veskd
    std::filesystem::path staged;   // from stage_program, in the same folder
    std::filesystem::path config;   // its config.toml: where it listens
    // Start it even when no daemon ran (no systemd unit, no recorded pid).
    bool start_when_stopped = false;
};

// Puts the staged daemon in place (the old one kept as NAME.old) and
// restarts it through its service when one ran. On a failed restart the old
// program is put back and started again, and the error says so.
Status replace_daemon(const DaemonReplacement& replacement);

}  // namespace vesk::update

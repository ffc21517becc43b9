#pragma once
// The local daemon's "config.toml", as this program reads it: its top-level
// `token` and its `update` table. The installer writes the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace vesk::cli {

enum class UpdateChannel { semi_stable, unstable };  // "semi-stable", "unstable"

inline constexpr std::uint64_t default_update_interval_secs = 21600;

struct RemoteUpdateSettings {
    std::optional<std::string> manifest_url;
    UpdateChannel channel = UpdateChannel::semi_stable;
    std::optional<std::string> token;
    bool auto_check = true;
    std::uint64_t interval_secs = default_update_interval_secs;
    bool operator==(const RemoteUpdateSettings&) const = default;
};

// config_dir()/config.toml.
Result<std::filesystem::path> daemon_config_path();

// The file's top-level `token` when it is a string; none when it is absent or
// of another type. Fails with "reading {}" or "parsing {}".
Result<std::optional<std::string>> read_config_token(const std::filesystem::path& path);

// The port the local daemon listens on: the file's top-level `port` when it
// is a number from 1 to 65535, else 9178 (also for a missing file).
std::uint16_t read_config_port(const std::filesystem::path& path);

// The `update` table of the file at `path`; none on any failure, a wrong
// type or an unknown channel anywhere in the table.
std::optional<RemoteUpdateSettings> read_update_settings(const std::filesystem::path& path);
std::optional<RemoteUpdateSettings> read_local_update_settings();

}  // namespace vesk::cli

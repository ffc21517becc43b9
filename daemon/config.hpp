#pragma once
// The daemon's settings, from config.toml in the per-user config folder (the
// file the installer writes and the desktop app edits). Keys we do not know
// are skipped; key order and comments do not matter.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace vesk::daemon {

inline constexpr const char* default_bind = "127.0.0.1";
inline constexpr std::uint16_t default_port = 9178;
inline constexpr std::uint16_t default_peer_port = 9179;

struct ClusterSettings {
    std::optional<std::string> node_id;
    std::vector<std::string> peers;
    std::uint16_t peer_port = default_peer_port;
    std::string cluster_token;
    std::vector<std::string> advertise_addresses;
    std::optional<std::string> display_name;
};

// The `[limits]` table: tunables of the listener and the log. Unset keys keep
// the built-in values, which suit every ordinary use.
struct LimitSettings {
    std::optional<std::uint64_t> unauthenticated_timeout_ms;  // accept to auth
    std::optional<std::uint64_t> max_unauthenticated;         // connections not yet authenticated
    std::optional<std::uint64_t> max_unauthenticated_per_address;
    std::optional<std::uint64_t> idle_timeout_secs;  // a silent client is dropped
    std::optional<std::uint64_t> log_max_bytes;      // veskd.log is rotated past it
};

// The `[tasks]` table: the scheduler's clock, moved ahead and sped up for
// tests of schedules that span minutes, days or a restart. Unset: the
// system clock.
struct TaskSettings {
    std::optional<std::uint64_t> clock_offset_secs;  // the scheduler's clock runs this far ahead
    std::optional<std::uint64_t> clock_rate;         // scheduler seconds per real second
};

// `[openrouter]`: the model provider reached over HTTP.
struct OpenRouterConfig {
    std::optional<std::string> api_key;   // else OPENROUTER_API_KEY
    std::optional<std::string> base_url;  // the API's root
};

// The relay tunnel's endpoint: whether it starts with the daemon, the relay it
// keeps its link to, and that relay's trust roots when not the system's.
struct TunnelConfig {
    bool enabled = false;
    std::optional<std::string> relay_url;
    std::optional<std::filesystem::path> relay_ca;
    bool direct_path = true;  // off: every packet through the relay
};

struct DaemonConfig {
    std::string bind = default_bind;
    std::uint16_t port = default_port;
    std::optional<std::string> token;
    std::optional<std::string> display_name;
    std::optional<std::string> user_secret;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
    bool persistent_sessions = false;
    std::optional<std::string> claude_bin;
    std::optional<std::string> default_working_dir;
    std::optional<std::filesystem::path> tls_cert;
    std::optional<std::filesystem::path> tls_key;
    std::optional<ClusterSettings> cluster;
    LimitSettings limits;
    TaskSettings tasks;
    OpenRouterConfig openrouter;
    TunnelConfig tunnel;
};

// config.toml in platform::config_dir().
Result<std::filesystem::path> default_config_path();

Result<DaemonConfig> parse_config(std::string_view text);
Result<DaemonConfig> load_config(const std::filesystem::path& path);

// What must hold before the daemon may listen: a token (a daemon without one
// would let anybody in), and TLS files given both or neither.
Status check_config(const DaemonConfig& config);

// Where work that names no folder runs: `default_working_dir`, else the
// daemon's home, else the root.
std::filesystem::path default_working_dir(const DaemonConfig& config);

}  // namespace vesk::daemon

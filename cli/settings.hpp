#pragma once
// Where and how to connect: host, port, TLS, node list and token, from the
// options, the daemon-address variable, the active profile, the local
// daemon's configuration and the built-in defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tree/cli.hpp"
#include "cli/connect/address.hpp"
#include "cli/profiles.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

#include "util/host_port.hpp"

namespace vesk::cli {

inline constexpr const char* default_host = "127.0.0.1";

struct ConnectionSettings {
    std::string host = default_host;
    std::uint16_t port = connect::default_daemon_port;
    bool tls = false;
    std::optional<std::string> token;               // the profile's token; never the option's
    std::optional<std::vector<std::string>> nodes;  // when present, host and port are not used
    bool operator==(const ConnectionSettings&) const = default;
};

// From the root options of `cli` (the command is not looked at); never fails:
// whatever is missing falls to the next source.
ConnectionSettings resolve_connection_settings(const Cli& options, const Profile* profile);

using vesk::is_loopback_host;

// Whether the local daemon's own token may be presented to this target: only
// a single loopback address, never a node list (whose leaders may be anywhere).
bool may_send_local_token(const ConnectionSettings& settings);

// The explicit token, else the fallback, else (when allowed) the local
// daemon's `token` from "config.toml"; none when there is none.
std::optional<std::string> find_token(const std::optional<std::string>& explicit_token,
                                      const std::optional<std::string>& fallback, bool allow_local_token);

// The three lines written when no token can be found for `label`; when the
// local daemon's token exists but may not go to this target, they say so.
std::string missing_token_message(std::string_view label, bool local_token_withheld = false);

// find_token, or the missing-token message on standard error and exit status 1.
std::string require_token(const std::optional<std::string>& explicit_token, const std::optional<std::string>& fallback,
                          std::string_view label, bool allow_local_token);

// Ends the program at once with `status`, its streams and logs flushed. No
// static destructor runs: the background update check may still be using
// what they would destroy.
[[noreturn]] void end_program(int status);

// --session, else TORMIL_SESSION_ID / VESK_SESSION_ID.
Result<Uuid> resolve_session_id(const std::optional<Uuid>& session);

}  // namespace vesk::cli

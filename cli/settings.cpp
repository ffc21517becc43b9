#include "cli/settings.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "cli/connect/address.hpp"
#include "util/env.hpp"
#include "util/log.hpp"
#include "cli/local_config.hpp"

namespace vesk::cli {

ConnectionSettings resolve_connection_settings(const Cli& options, const Profile* profile) {
    auto from_env = connect::daemon_socket_from_env();
    ConnectionSettings s;
    if (options.host) s.host = *options.host;
    else if (from_env) s.host = from_env->host;
    else if (profile && profile->host) s.host = *profile->host;

    if (options.port) s.port = *options.port;
    else if (from_env) s.port = from_env->port;
    else if (profile && profile->port) s.port = *profile->port;

    s.tls = options.tls || (profile && profile->tls.value_or(false));

    if (options.nodes) s.nodes = options.nodes;
    else if (profile && profile->nodes) s.nodes = profile->nodes;

    if (profile) s.token = profile->token;
    return s;
}

bool may_send_local_token(const ConnectionSettings& settings) {
    return !settings.nodes && is_loopback_host(settings.host);
}

std::optional<std::string> find_token(const std::optional<std::string>& explicit_token,
                                      const std::optional<std::string>& fallback, bool allow_local_token) {
    if (explicit_token) return explicit_token;
    if (fallback) return fallback;
    if (!allow_local_token) return std::nullopt;
    auto path = daemon_config_path();
    if (!path) return std::nullopt;
    auto token = read_config_token(*path);
    if (!token) return std::nullopt;
    return *token;
}

std::string missing_token_message(std::string_view label, bool local_token_withheld) {
    if (local_token_withheld) {
        return fmt::format(
            "error: --token (or TORMIL_TOKEN/VESK_TOKEN env var) is required for {}\n"
            "       (the local veskd config has a token, but it is sent only to this machine's own daemon)\n"
            "       Pass one with --token, TORMIL_TOKEN/VESK_TOKEN, or a profile: "
            "vesk profile add <name> --token <token> --host <host>\n",
            label);
    }
    return fmt::format(
        "error: --token (or TORMIL_TOKEN/VESK_TOKEN env var) is required for {}\n"
        "       (no token found in the active profile or the local veskd config)\n"
        "       Save one: vesk profile add <name> --token <token> --host <host>\n",
        label);
}

namespace {

// Whether the local daemon's configuration holds a token at all.
bool local_config_has_token() {
    auto path = daemon_config_path();
    if (!path) return false;
    auto token = read_config_token(*path);
    return token && token->has_value();
}

}  // namespace

std::string require_token(const std::optional<std::string>& explicit_token, const std::optional<std::string>& fallback,
                          std::string_view label, bool allow_local_token) {
    if (auto token = find_token(explicit_token, fallback, allow_local_token)) return *token;
    std::string message = missing_token_message(label, !allow_local_token && local_config_has_token());
    std::fwrite(message.data(), 1, message.size(), stderr);
    end_program(1);
}

void end_program(int status) {
    log::flush_all();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

Result<Uuid> resolve_session_id(const std::optional<Uuid>& session) {
    if (session) return *session;
    auto value = env_text(env_var_prefixed("SESSION_ID"));
    if (!value) return fail("session id is required (pass --session or set TORMIL_SESSION_ID/VESK_SESSION_ID)");
    auto id = Uuid::parse(*value);
    if (!id) return fail(fmt::format("session environment is not a valid UUID: {}", id.error().message()));
    return *id;
}

}  // namespace vesk::cli

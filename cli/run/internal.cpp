#include "cli/run/internal.hpp"

#include <fmt/format.h>

#include "cli/exchange.hpp"
#include "cli/run/hook_input.hpp"
#include "cli/lists.hpp"
#include "cli/settings.hpp"
#include "util/env.hpp"
#include "wire/messages/a_teams.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/requests/teams.hpp"

namespace vesk::cli {

namespace {

namespace msg = wire::msg;
namespace req = wire::req;
namespace i = cmd::internal;
using Protocol = connect::WireProtocol;

// A UUID from a prefixed variable; one that is unset or does not parse is absent.
std::optional<Uuid> uuid_from_env(std::string_view suffix) {
    auto text = env_text(env_var_prefixed(suffix));
    if (!text) return std::nullopt;
    auto id = Uuid::parse(*text);
    if (!id) return std::nullopt;
    return *id;
}

std::optional<Uuid> hook_session(const std::optional<Uuid>& option) {
    return option ? option : uuid_from_env("SESSION_ID");
}

Result<connect::DaemonConnection> reach_daemon(const Cli& cli, std::string_view label) {
    auto target = hook_daemon_target(connect::daemon_socket_from_env(), cli);
    std::string token = require_token(cli.token, std::nullopt, label, is_loopback_host(target.host));
    return connect::connect<Protocol>(target.host, target.port, cli.tls, token);
}

Status run(const i::NameSession& c, const Cli& cli) {
    auto session = hook_session(c.session_id);
    if (!session) return {};
    std::string name(trim_unicode(c.name));
    if (name.empty()) return fail("session name cannot be empty");
    VESK_TRY(auto connection, reach_daemon(cli, "internal name-session"));
    VESK_TRY_STATUS(exchange::send(connection, req::RenameSession{.session_id = *session, .name = name}));
    // A session the daemon does not know is answered with session_unknown, never session_updated.
    VESK_TRY(auto reply, exchange::await_any(
                             connection, {exchange::name_of<msg::SessionUpdated>(), exchange::name_of<msg::SessionUnknown>()},
                             [&](const wire::ServerMessage& m) {
                                 if (const auto* unknown = m.get<msg::SessionUnknown>()) {
                                     return unknown->session_id == *session;
                                 }
                                 const auto* updated = m.get<msg::SessionUpdated>();
                                 return updated && updated->session.id == *session;
                             }));
    if (reply.get<msg::SessionUnknown>()) return fail("error: session not found");
    return {};
}

Status run(const i::Stop& c, const Cli& cli) {
    // A leader's exit is no worker's result.
    if (env_text(env_var_prefixed("TEAM_ROLE")) == "leader") return {};
    auto team = c.team_id ? c.team_id : uuid_from_env("TEAM_ID");
    if (!team) return {};
    auto session = hook_session(c.session_id);
    if (!session) return fail("missing --session-id and VESK_SESSION_ID env");
    auto transcript = c.transcript ? c.transcript : read_transcript_path();
    auto result = transcript_result(transcript);
    VESK_TRY(auto connection, reach_daemon(cli, "internal stop"));
    req::ReportWorkerResult report{.team_id = *team,
                                   .worker_session_id = *session,
                                   .success = c.failure ? std::optional(false) : std::nullopt,
                                   .result = std::move(result),
                                   .reported_via = wire::WorkerReportSource::StopHookFallback};
    VESK_TRY_STATUS(exchange::send(connection, report));
    // Whatever comes back (an answer, a refusal, the end of the connection),
    // the report has been made: the agent's exit must not fail over it.
    (void)connect::recv_response<Protocol>(
        *connection.socket, {exchange::name_of<msg::TeamUpdated>(), exchange::name_of<msg::WorkerResultReceived>()});
    return {};
}

std::optional<std::string> waiting_prompt(const i::NotifyState& c) {
    if (c.prompt) return c.prompt;
    auto input = read_hook_input();
    if (const auto* message = string_member(input, "message")) {
        auto trimmed = trim_unicode(*message);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return hook_transcript(std::nullopt, input);
}

Status run(const i::NotifyState& c, const Cli& cli) {
    auto session = hook_session(c.session_id);
    if (!session) return {};
    bool waiting = c.waiting || !c.idle;
    std::optional<std::string> reason, prompt;
    if (waiting) {
        reason = c.reason;
        prompt = waiting_prompt(c);
    }
    auto connection = reach_daemon(cli, "internal notify-state");
    // The marker is a courtesy: an unreachable daemon must not fail the hook.
    if (!connection) return {};
    (void)exchange::send(*connection, req::SetSessionAttention{.session_id = *session, .waiting = waiting,
                                                               .reason = std::move(reason), .prompt = std::move(prompt)});
    return {};
}

}  // namespace

connect::HostPort hook_daemon_target(const std::optional<connect::HostPort>& from_env, const Cli& cli) {
    if (from_env) return *from_env;
    return {.host = cli.host.value_or(default_host), .port = cli.port.value_or(connect::default_daemon_port)};
}

Status run_internal_command(const InternalCommand& command, const Cli& cli) {
    return std::visit([&](const auto& c) { return run(c, cli); }, command);
}

}  // namespace vesk::cli

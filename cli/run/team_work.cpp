#include "cli/run/team_work.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/connect/wire_protocol.hpp"
#include "cli/conversions.hpp"
#include "cli/settings.hpp"
#include "cli/exchange.hpp"
#include "cli/lists.hpp"
#include "util/log.hpp"
#include "wire/json.hpp"
#include "wire/messages/a_sessions.hpp"
#include "wire/messages/a_teams.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/requests/teams.hpp"
#include "wire/text.hpp"

namespace vesk::cli {

namespace {

namespace msg = wire::msg;
namespace req = wire::req;
using Protocol = connect::WireProtocol;
using exchange::ask;
using exchange::print_err;
using exchange::print_out;

constexpr auto inbox_watch_interval = std::chrono::seconds(1);

std::string id_or_unknown(const std::optional<Uuid>& id) { return id ? id->to_string() : "?"; }

std::optional<std::uint64_t> seconds_to_ms(const std::optional<std::uint64_t>& seconds) {
    if (!seconds) return std::nullopt;
    return *seconds * 1000;
}

// A wait the daemon bounds itself (`timeout` seconds, 60 by default) gets
// that long and the usual reply deadline on top.
void allow_team_wait(connect::DaemonConnection& connection, const std::optional<std::uint64_t>& timeout) {
    constexpr std::uint64_t default_team_wait_seconds = 60;
    const auto bound = std::chrono::seconds(timeout.value_or(default_team_wait_seconds));
    connection.socket->set_receive_deadline(bound + connect::reply_deadline(), "the team wait");
}

Status send(connect::DaemonConnection& connection, const wire::ClientMessage& request) {
    return connect::send_client_message<Protocol>(*connection.socket, request);
}

// Reads messages until `handle` says the subcommand is done: notices are
// printed, an `error` ends it, kinds `handle` does not take are dropped.
template <class Handle>
Status read_until(connect::DaemonConnection& connection, Handle handle) {
    auto logger = log::get("vesk");
    for (;;) {
        VESK_TRY(auto message, connect::recv_server_message<Protocol>(*connection.socket));
        if (auto notice = Protocol::notice(message)) {
            connect::print_client_notice(*notice);
            continue;
        }
        if (const auto* error = message.template get<msg::Error>()) return fail("error: " + error->message);
        VESK_TRY(bool done, handle(message));
        if (done) return {};
        logger->trace("recv_response: dropping unsolicited push while awaiting reply skipped={}",
                      message.diagnostic_text());
    }
}

struct WorkerRequest {
    std::optional<wire::TeamAgent> agent;
    std::optional<wire::ModelTier> tier;
};

Result<WorkerRequest> worker_options(const cmd::team::Assign& c) {
    VESK_TRY(auto tier, parse_tier_option(c.tier));
    return WorkerRequest{team_agent_from_options(c.agent, c.model, c.custom_cmd, {}), tier};
}

// A worker spawned in this team is announced on standard error (the daemon
// tells every connection of every team's); pushed team messages are dropped.
Result<bool> spawned_or_message(const wire::ServerMessage& m, const Uuid& team_id) {
    if (const auto* spawned = m.get<msg::WorkerSpawned>(); spawned && spawned->team.id == team_id) {
        print_err(fmt::format("Worker spawned: {}\n", spawned->worker_session.id.to_string()));
    }
    return false;
}

}  // namespace

std::string inbox_line(const wire::InboxEntry& e) {
    std::string when = wire::format_timestamp(e.delivered_at);  // "2024-05-01T10:00:00.5Z"
    if (!when.empty() && when.back() == 'Z') when.pop_back();
    if (auto t = when.find('T'); t != std::string::npos) when[t] = ' ';
    json::Value line = json::Object{{"delivered_at", when + " UTC"},
                                    {"from", e.from_session_id.to_string()},
                                    {"payload", e.payload},
                                    {"seq", e.seq}};
    return json::to_compact(line) + "\n";
}

Status run_team_work_command(const cmd::team::Handoff& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto w, worker_options(c));
    allow_team_wait(connection, c.timeout);
    VESK_TRY_STATUS(send(connection, req::Handoff{c.team_id, c.name, c.working_dir, c.prompt, w.agent, c.role, w.tier,
                                                  std::nullopt, seconds_to_ms(c.timeout)}));
    return read_until(connection, [&c](const wire::ServerMessage& m) -> Result<bool> {
        const auto* r = m.get<msg::HandoffResult>();
        if (!r) return spawned_or_message(m, c.team_id);
        if (r->completed) {
            print_out(fmt::format("Worker {} reported success={} result={}\n", r->worker_session_id.to_string(),
                                  r->success ? (*r->success ? "true" : "false") : "?", shown_name(r->result.value_or(""))));
        } else {
            print_out(fmt::format("Handoff timed out for worker {}; resume with --wait-id {}\n",
                                  r->worker_session_id.to_string(), id_or_unknown(r->wait_id)));
        }
        return true;
    });
}

Status run_team_work_command(const cmd::team::Assign& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto w, worker_options(c));
    VESK_TRY_STATUS(
        send(connection, req::Assign{c.team_id, c.name, c.working_dir, c.prompt, w.agent, c.role, w.tier, std::nullopt}));
    return read_until(connection, [&c](const wire::ServerMessage& m) -> Result<bool> {
        const auto* a = m.get<msg::WorkerAssigned>();
        if (!a) return spawned_or_message(m, c.team_id);
        if (a->worker_session_id) {
            print_out(a->worker_session_id->to_string() + "\n");
        } else if (a->queued) {
            print_err(fmt::format("Queued at position {} (assignment {}); starts when a worker slot frees.\n",
                                  a->queue_position.value_or(0), id_or_unknown(a->assignment_id)));
        } else {
            print_err("Assignment accepted but no worker id returned.\n");
        }
        return true;
    });
}

Status run_team_work_command(const cmd::team::Send& c, connect::DaemonConnection& connection) {
    VESK_TRY(Uuid from, resolve_session_id(c.from));
    // The delivery, not the echoed message, says who got it: a member that
    // is not running received nothing, and that is no success.
    VESK_TRY(auto delivery,
             ask<msg::TeamMessageDelivery>(connection, req::RelayTeamMessage{c.team_id, from, c.to, c.message}));
    if (!delivery.undelivered.empty()) {
        std::vector<std::string> ids;
        for (const auto& id : delivery.undelivered) ids.push_back(id.to_string());
        return fail(fmt::format("error: not delivered to {}: not running on this node", fmt::join(ids, ", ")));
    }
    print_out("ok\n");
    return {};
}

Status run_team_work_command(const cmd::team::Inbox& c, connect::DaemonConnection& connection) {
    VESK_TRY(Uuid session, resolve_session_id(c.session));
    std::uint64_t since = c.since.value_or(0);
    for (;;) {
        VESK_TRY(auto inbox, ask<msg::TeamInbox>(connection, req::GetTeamInbox{c.team_id, session, since}));
        std::string out;
        for (const auto& e : inbox.messages) out += inbox_line(e);
        if (!out.empty()) print_out(out);
        since = inbox.next_seq;
        if (!c.watch) return {};
        // Watching for a reader that is gone would go on for ever.
        if (int error = exchange::stdout_failure()) return fail(exchange::stdout_failure_error(error));
        if (exchange::reader_gone_within(inbox_watch_interval)) return fail(exchange::reader_gone_error());
    }
}

Status run_team_work_command(const cmd::team::Wait& c, connect::DaemonConnection& connection) {
    allow_team_wait(connection, c.timeout);
    VESK_TRY(auto r, ask<msg::TeamWaitResult>(
                         connection, req::TeamWait{c.team_id, c.for_workers, seconds_to_ms(c.timeout), c.wait_id}));
    std::string out;
    for (const auto& id : r.completed_workers) out += "completed " + id.to_string() + "\n";
    for (const auto& id : r.pending_workers) out += "pending " + id.to_string() + "\n";
    if (r.timed_out) out += "timed out; resume with --wait-id " + id_or_unknown(r.wait_id) + "\n";
    print_out(out);
    return {};
}

Status run_team_work_command(const cmd::team::Merge& c, connect::DaemonConnection& connection) {
    std::optional<std::vector<Uuid>> workers;
    if (!c.workers.empty()) workers = c.workers;
    VESK_TRY(auto r, ask<msg::TeamMergeResult>(connection,
                                                req::TeamMerge{c.team_id, workers, c.target_branch, !c.apply}));
    std::string out = fmt::format("{} into {}\n", r.dry_run ? "Preview" : "Merged", shown_name(r.target_branch));
    for (const auto& e : r.entries) {
        std::string status = e.error                ? "error: " + shown_name(*e.error)
                             : !e.conflicts.empty() ? shown_name(fmt::format("conflicts: {}", fmt::join(e.conflicts, ", ")))
                             : e.merged             ? "merged"
                                                    : "clean";
        out += fmt::format("  {:<34} +{:<4} {:<3} files  {}\n", shown_name(e.branch), e.ahead_commits, e.changed_files.size(),
                           status);
    }
    print_out(out);
    return {};
}

Status run_team_work_command(const cmd::team::Report& c, connect::DaemonConnection& connection) {
    if (c.success == c.failure) return fail("exactly one of --success or --failure is required");
    VESK_TRY(Uuid session, resolve_session_id(c.session));
    VESK_TRY_STATUS(send(connection, req::ReportWorkerResult{c.team_id, session, c.success, c.result,
                                                             wire::WorkerReportSource::Explicit}));
    return read_until(connection, [](const wire::ServerMessage& m) -> Result<bool> {
        const auto* r = m.get<msg::WorkerResultReceived>();
        if (!r) return false;
        print_out(fmt::format("reported {}/{}\n", r->reported_count, r->total_workers));
        return true;
    });
}

Status run_team_work_command(const cmd::team::Summary& c, connect::DaemonConnection& connection) {
    req::UpdateTeam update{};
    update.team_id = c.team_id;
    update.summary = c.result;
    VESK_TRY(auto updated, ask<msg::TeamUpdated>(connection, update));
    print_out(fmt::format("Summary recorded for team {}.\n", updated.team.id.to_string()));
    return {};
}

Status run_team_work_command(const cmd::team::RefreshContext& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto r, ask<msg::TeamLeaderRefreshScheduled>(connection, req::RefreshTeamLeader{c.team_id, c.carryover}));
    print_out(fmt::format("Leader {} restarts with a fresh context in {}s.\n", r.leader_session_id.to_string(),
                          r.delay_ms / 1000));
    return {};
}

}  // namespace vesk::cli

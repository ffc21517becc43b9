#include "cli/run/team.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "cli/connect/wire_protocol.hpp"
#include "cli/conversions.hpp"
#include "cli/exchange.hpp"
#include "cli/lists.hpp"
#include "cli/settings.hpp"
#include "cli/run/team_work.hpp"
#include "util/env.hpp"
#include "util/log.hpp"
#include "wire/json_value.hpp"
#include "wire/messages/a_chats.hpp"
#include "wire/messages/a_sessions.hpp"
#include "wire/messages/a_teams.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/records/team_output.hpp"
#include "wire/requests/teams.hpp"

namespace vesk::cli {

namespace {

namespace msg = wire::msg;
namespace req = wire::req;
using exchange::ask;
using exchange::print_out;

constexpr std::string_view agent_names[] = {"claude", "codex", "opencode", "openrouter", "copilot", "llama", "custom"};
constexpr std::string_view tier_names[] = {"fast", "balanced", "deep"};
constexpr std::string_view source_names[] = {"provider", "openrouter", "config", "curated"};

// A daemon's refusal is logged at debug: the failure printed on standard
// error already says it, and under the default filter it would show twice.
std::shared_ptr<spdlog::logger> logger() { return log::get("vesk"); }

std::string_view agent_name(const wire::TeamAgent& agent) { return agent_names[agent.index()]; }

std::string_view worker_agent_name(const wire::Team& team, const Uuid& worker) {
    auto it = team.worker_agents.find(worker.to_string());
    return it == team.worker_agents.end() ? agent_names[0] : agent_name(it->second);
}

std::string status_lower(wire::TeamStatus s) { return s == wire::TeamStatus::Active ? "active" : "inactive"; }
std::string status_title(wire::TeamStatus s) { return s == wire::TeamStatus::Active ? "Active" : "Inactive"; }

Status ls(const cmd::team::Ls& c, connect::DaemonConnection& connection) {
    logger()->info("listing teams");
    VESK_TRY(auto list, ask<msg::TeamList>(connection, wire::ClientMessage(wire::RequestKind::ListTeams), [](auto& e) {
                 logger()->debug("server returned error listing teams error={}", e);
             }));
    logger()->debug("received team list count={}", list.teams.size());
    if (c.json) {
        print_out(wire::serialize_team_list(list.teams) + "\n");
    } else {
        print_out(team_table(list.teams));
    }
    return {};
}

Result<wire::Team> first_team(connect::DaemonConnection& connection, const Uuid& id, std::string not_found,
                              bool log, std::string_view operation) {
    if (log) logger()->info("getting team team_id={}", id.to_string());
    VESK_TRY(auto list, ask<msg::TeamList>(connection, req::GetTeam{id}, [&](auto& e) {
                 if (log) logger()->debug("server returned error getting team team_id={} error={}", id.to_string(), e);
             }, "error", operation));
    if (list.teams.empty()) return fail(std::move(not_found));
    if (log) logger()->debug("received team detail team_id={}", id.to_string());
    return list.teams.front();
}

Status get(const cmd::team::Get& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto team, first_team(connection, c.team_id, fmt::format("team {} not found", c.team_id.to_string()), true,
                                         "get team"));
    print_out(c.json ? wire::serialize_team(team) + "\n" : team_detail(team));
    return {};
}

Status create(const cmd::team::Create& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto mode, parse_permission_mode(c.permission_mode));
    req::CreateTeam request{};
    request.name = c.name;
    request.working_dir = c.working_dir;
    request.project_id = c.project_id;
    request.agent = team_agent_from_options(c.agent, c.model, c.custom_cmd, c.args);
    request.headless = c.headless;
    request.permission_mode = mode;
    request.node_id = c.node_id;
    logger()->info("creating team name={} agent={} headless={}", c.name, agent_name(*request.agent), c.headless);
    VESK_TRY(auto created, ask<msg::TeamCreated>(connection, request));
    std::string id = created.team.id.to_string();
    std::string out = fmt::format("Team {} created.\n", id);
    if (!created.leader_session) {
        out += fmt::format("Headless team (no leader session). Drive workers with `vesk team assign {} ...`.\n", id);
    } else {
        out += fmt::format("Leader session: {} [{}]\n", created.leader_session->id.to_string(),
                           agent_name(created.team.leader_agent));
    }
    print_out(out);
    return {};
}

Status spawn_worker(const cmd::team::SpawnWorker& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto tier, parse_tier_option(c.tier));
    req::SpawnWorker request{};
    request.team_id = c.team_id;
    request.working_dir = c.working_dir;
    request.name = c.name;
    request.agent = team_agent_from_options(c.agent, c.model, c.custom_cmd, c.args);
    request.role = c.role;
    request.tier = tier;
    logger()->info("spawning worker team_id={} agent={}", c.team_id.to_string(), agent_name(*request.agent));
    VESK_TRY(auto spawned, ask<msg::WorkerSpawned>(connection, request));
    print_out(fmt::format("Worker {} spawned [{}] under team {}.\n", spawned.worker_session.id.to_string(),
                          worker_agent_name(spawned.team, spawned.worker_session.id), spawned.team.id.to_string()));
    return {};
}

Status remove(const cmd::team::Delete& c, connect::DaemonConnection& connection) {
    std::string id = c.team_id.to_string();
    logger()->info("deleting team team_id={}", id);
    VESK_TRY(auto deleted, ask<msg::TeamDeleted>(connection, req::DeleteTeam{c.team_id}, [&](auto& e) {
                 logger()->debug("server returned error deleting team team_id={} error={}", id, e);
             }));
    logger()->debug("team deleted team_id={}", id);
    print_out(fmt::format("Team {} deleted.\n", deleted.team_id.to_string()));
    return {};
}

Status workers(const cmd::team::Workers& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto team, first_team(connection, c.team_id, "team not found", false, "workers"));
    print_out(c.json ? wire::serialize_team(team) + "\n" : worker_table(team));
    return {};
}

Status roster(const cmd::team::Roster& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto r, ask<msg::TeamRoster>(connection, req::GetTeamRoster{c.team_id}));
    if (c.json) {
        print_out(wire::to_indented_text(wire::roster_to_value(r.members, r.queued_assignments)) + "\n");
    } else {
        print_out(roster_table(r.members, r.queued_assignments));
    }
    return {};
}

Status models(const cmd::team::Models& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto list, ask<msg::AgentModelList>(connection, req::ListAgentModels{c.provider, c.refresh}));
    print_out(c.json ? wire::serialize_model_list(list.models, json::Layout::pretty) + "\n" : model_lines(list.models));
    return {};
}

std::optional<Uuid> env_uuid(std::string_view suffix) {
    auto text = env_text(env_var_prefixed(suffix));
    if (!text) return std::nullopt;
    auto id = Uuid::parse(*text);
    return id ? std::optional<Uuid>(*id) : std::nullopt;
}

Status status(connect::DaemonConnection& connection) {
    auto team_id = env_uuid("TEAM_ID");
    if (!team_id) return fail("not running inside a Vesk team session");
    auto session_id = env_uuid("SESSION_ID");
    auto role = env_text(env_var_prefixed("TEAM_ROLE"));
    std::string out = fmt::format("team_id:    {}\n", team_id->to_string());
    if (session_id) out += fmt::format("session_id: {}\n", session_id->to_string());
    if (role) out += fmt::format("role:       {}\n", shown_name(*role));
    print_out(out);
    VESK_TRY(auto list, ask<msg::TeamList>(connection, req::GetTeam{*team_id}, &exchange::ignore_error, "error", "status"));
    if (list.teams.empty()) return {};
    const auto& team = list.teams.front();
    print_out(fmt::format("name:       {}\nstatus:     {}\nworkers:    {}\n", shown_name(team.name),
                          status_title(team.status),
                          team.worker_session_ids.size()));
    return {};
}

}  // namespace

bool serves_team_command(const TeamCommands& command) { return !std::holds_alternative<cmd::team::Mcp>(command); }

bool team_status_needs_connection() {
    if (env_uuid("TEAM_ID")) return true;
    std::fputs("not running inside a Vesk team session\n", stderr);
    end_program(1);
}

Status run_team_command(const TeamCommands& command, connect::DaemonConnection& connection) {
    return std::visit(
        [&]<class T>(const T& c) -> Status {
            if constexpr (std::is_same_v<T, cmd::team::Ls>) return ls(c, connection);
            else if constexpr (std::is_same_v<T, cmd::team::Get>) return get(c, connection);
            else if constexpr (std::is_same_v<T, cmd::team::Create>) return create(c, connection);
            else if constexpr (std::is_same_v<T, cmd::team::SpawnWorker>) return spawn_worker(c, connection);
            else if constexpr (std::is_same_v<T, cmd::team::Delete>) return remove(c, connection);
            else if constexpr (std::is_same_v<T, cmd::team::Workers>) return workers(c, connection);
            else if constexpr (std::is_same_v<T, cmd::team::Roster>) return roster(c, connection);
            else if constexpr (std::is_same_v<T, cmd::team::Models>) return models(c, connection);
            else if constexpr (std::is_same_v<T, cmd::team::Status>) return status(connection);
            else if constexpr (std::is_same_v<T, cmd::team::Mcp>) return fail("`vesk team mcp` runs without a connection");
            else return run_team_work_command(c, connection);
        },
        command);
}

namespace {

// A headless team has no leader session: the daemon sends the nil id,
// which no session has, so it is shown as "none".
bool headless(const wire::Team& t) { return t.leader_session_id.is_nil(); }

std::string leader_session_text(const wire::Team& t) {
    return headless(t) ? "none" : t.leader_session_id.to_string();
}

}  // namespace

std::string team_table(const std::vector<wire::Team>& teams) {
    if (teams.empty()) return "No active teams.\n";
    std::string out = fmt::format("{:<38} {:<20} {:<10} {:<10} {:<8} {}\n", "ID", "LEADER SESSION", "AGENT", "STATUS",
                                  "WORKERS", "NAME");
    for (const auto& t : teams) {
        out += fmt::format("{:<38} {:<20} {:<10} {:<10} {:<8} {}\n", t.id.to_string(), leader_session_text(t),
                           agent_name(t.leader_agent), status_lower(t.status), t.worker_session_ids.size(),
                           shown_name(t.name));
    }
    return out;
}

std::string team_detail(const wire::Team& t) {
    std::string leader = headless(t) ? "none (headless team)"
                                     : fmt::format("{} [{}]", t.leader_session_id.to_string(), agent_name(t.leader_agent));
    std::string out = fmt::format("Team:    {}\nName:    {}\nStatus:  {}\nLeader:  {}\nWorkers: {}\n", t.id.to_string(),
                                  shown_name(t.name), status_title(t.status), leader, t.worker_session_ids.size());
    for (const auto& w : t.worker_session_ids) {
        out += fmt::format("  - {} [{}]\n", w.to_string(), worker_agent_name(t, w));
    }
    if (t.final_result) out += fmt::format("Result:  {}\n", shown_name(*t.final_result));
    return out;
}

std::string worker_table(const wire::Team& t) {
    auto line = [](std::string_view id, std::string_view agent, std::string_view role, std::string_view status) {
        return fmt::format("{:<38} {:<8} {:<10} {}\n", id, agent, role, status);
    };
    std::string out = line("ID", "AGENT", "ROLE", "STATUS");
    if (!headless(t)) {
        out += line(t.leader_session_id.to_string(), agent_name(t.leader_agent), "leader", status_lower(t.status));
    }
    for (const auto& w : t.worker_session_ids) {
        std::string state = "pending";
        auto it = t.worker_results.find(w.to_string());
        if (it != t.worker_results.end()) {
            const auto& r = it->second;
            if (r.reported_via == wire::WorkerReportSource::StopHookFallback) {
                state = "exited(unverified)";
            } else {
                state = !r.success ? "reported(unknown)" : *r.success ? "reported(success)" : "reported(failure)";
            }
        }
        out += line(w.to_string(), worker_agent_name(t, w), "worker", state);
    }
    return out;
}

std::string roster_table(const std::vector<wire::TeamMember>& members,
                         const std::vector<wire::QueuedAssignment>& queued) {
    constexpr std::string_view states[] = {"working", "idle", "exited", "unknown"};
    auto line = [](std::string_view id, std::string_view name, std::string_view role, std::string_view state,
                   std::string_view ctx, std::string_view branch, std::string_view result) {
        return fmt::format("{:<38} {:<14} {:<10} {:<9} {:<7} {:<34} {}\n", id, name, role, state, ctx, branch, result);
    };
    std::string out = line("ID", "NAME", "ROLE", "STATE", "CTX", "BRANCH", "RESULT");
    for (const auto& m : members) {
        std::string ctx = m.usage && m.usage->context_pct ? fmt::format("{}%", *m.usage->context_pct) : "-";
        std::string result = "-";
        if (m.result) {
            if (m.result->reported_via == wire::WorkerReportSource::StopHookFallback) {
                result = "unverified";
            } else {
                result = !m.result->success ? "unknown" : *m.result->success ? "success" : "failure";
            }
        }
        out += line(m.session_id.to_string(), shown_name(m.name.value_or("-")), shown_name(m.role.value_or("-")),
                    states[static_cast<int>(m.state)], ctx, shown_name(m.branch.value_or("-")), result);
    }
    int number = 1;
    for (const auto& q : queued) {
        out += fmt::format("queued #{}: {} ({})\n", number++, shown_name(q.name.value_or("unnamed")), q.id.to_string());
    }
    return out;
}

std::string model_lines(const std::vector<wire::ModelInfo>& models) {
    if (models.empty()) return "no models available\n";
    std::string out;
    for (const auto& m : models) {
        out += fmt::format("{} {:<10} {:<28} {:<9} {}\n", m.recommended ? "*" : " ", shown_name(m.provider), shown_name(m.id),
                           tier_names[static_cast<int>(m.tier)], source_names[static_cast<int>(m.source)]);
    }
    return out;
}

}  // namespace vesk::cli

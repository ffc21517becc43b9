#include "cli/mcp/team_tools.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "cli/mcp/server.hpp"
#include "util/env.hpp"
#include "wire/json_value.hpp"
#include "wire/messages/a_chats.hpp"
#include "wire/messages/a_teams.hpp"
#include "wire/model_tier.hpp"
#include "wire/records/team_output.hpp"
#include "wire/requests/teams.hpp"

namespace vesk::mcp {

namespace req = wire::req;
namespace msg = wire::msg;
using json::Value;

namespace {

constexpr const char* team_id_missing =
    "TORMIL_TEAM_ID/VESK_TEAM_ID is not set - this tool only works inside a Vesk team session";
constexpr const char* session_id_missing =
    "TORMIL_SESSION_ID/VESK_SESSION_ID is not set - this tool only works inside a Vesk team session";

std::optional<Uuid> env_uuid(std::string_view suffix) {
    auto text = env_text(env_var_prefixed(suffix));
    if (!text) return std::nullopt;
    auto id = Uuid::parse(*text);
    if (!id) return std::nullopt;
    return *id;
}

const Value* arg(const Value& arguments, std::string_view key) { return member(arguments, key); }

std::optional<bool> arg_bool(const Value& arguments, std::string_view key) {
    const auto* value = arg(arguments, key);
    const bool* flag = value ? value->get<bool>() : nullptr;
    if (!flag) return std::nullopt;
    return *flag;
}

Result<std::string> required_string(const Value& arguments, std::string_view key) {
    auto text = arg_string(arguments, key);
    if (!text) return fail("missing '" + std::string(key) + "'");
    return *text;
}

// The valid UUIDs of a JSON array, others skipped; none unless an array.
std::optional<std::vector<Uuid>> arg_uuid_list(const Value& arguments, std::string_view key) {
    const auto* value = arg(arguments, key);
    const auto* items = value ? value->get<json::Array>() : nullptr;
    if (!items) return std::nullopt;
    std::vector<Uuid> ids;
    for (const auto& item : *items) {
        const auto* text = item.get<std::string>();
        if (!text) continue;
        if (auto id = Uuid::parse(*text)) ids.push_back(*id);
    }
    return ids;
}

std::optional<std::uint64_t> arg_u64(const Value& arguments, std::string_view key) {
    const auto* value = arg(arguments, key);
    const auto* number = value ? value->get<std::uint64_t>() : nullptr;
    if (!number) return std::nullopt;
    return *number;
}

Value id_value(const Uuid& id) { return id.to_string(); }

Value optional_id(const std::optional<Uuid>& id) { return id ? id_value(*id) : Value(); }

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value id_list(const std::vector<Uuid>& ids) {
    json::Array out;
    for (const auto& id : ids) out.push_back(id_value(id));
    return out;
}

Value report_source(const std::optional<wire::WorkerReportSource>& source) {
    if (!source) return Value();
    return *source == wire::WorkerReportSource::Explicit ? "explicit" : "stop_hook_fallback";
}

// Object members sorted by name, as every result object is written.
Value object(json::Object members) {
    Value v(std::move(members));
    wire::sort_members(v);
    return v;
}

std::string compact(const Value& v) { return json::to_compact(v); }
std::string indented(const Value& v) { return json::to_pretty(v); }

// --- the coordination tools -------------------------------------------------

constexpr const char* legend_state =
    "working = agent process running (mid-turn); idle = alive, waiting for a message; exited = process gone; "
    "unknown = session lives on another node";
constexpr const char* legend_reported_via =
    "explicit = the worker asserted this outcome; stop_hook_fallback = the worker exited without reporting and this "
    "is its salvaged last message - success is unknown";
constexpr const char* legend_usage =
    "context_tokens = tokens in that member's conversation right now, re-sent on every turn it takes; context_pct = "
    "share of its window; context_window_source = reported (the CLI said so) or assumed (derived from the model). "
    "totals are what the conversation has cost so far";

Result<std::string> team_status(DaemonChannel& daemon, const TeamContext& ctx) {
    VESK_TRY(auto roster, exchange<msg::TeamRoster>(daemon, req::GetTeamRoster{ctx.team_id}));
    const wire::TeamMember* own = nullptr;
    for (const auto& m : roster.members) {
        if (m.session_id == ctx.session_id) {
            own = &m;
            break;
        }
    }
    Value usage;
    std::optional<std::string> advice;
    if (own && own->usage) {
        usage = wire::member_usage_to_value(*own->usage);
        advice = context_advice(own->usage->context_pct);
    }
    json::Array members;
    json::Array unverified;
    for (const auto& m : roster.members) {
        members.push_back(wire::team_member_to_value(m));
        if (m.result && m.result->reported_via == wire::WorkerReportSource::StopHookFallback) {
            unverified.push_back(id_value(m.session_id));
        }
    }
    json::Array queued;
    for (const auto& q : roster.queued_assignments) queued.push_back(wire::queued_assignment_to_value(q));
    Value legend = object({{"state", legend_state}, {"reported_via", legend_reported_via}, {"usage", legend_usage}});
    Value you = object({{"session_id", id_value(ctx.session_id)},
                        {"role", ctx.role},
                        {"usage", std::move(usage)},
                        {"context_advice", optional_text(advice)}});
    return indented(object({{"you", std::move(you)},
                            {"members", std::move(members)},
                            {"queued_assignments", std::move(queued)},
                            {"unverified_results", std::move(unverified)},
                            {"legend", std::move(legend)}}));
}

Result<std::string> relay_message(DaemonChannel& daemon, const TeamContext& ctx, const Value& arguments,
                                  bool direct) {
    VESK_TRY(std::string message, required_string(arguments, "message"));
    std::optional<Uuid> to;
    if (direct) {
        VESK_TRY(std::string text, required_string(arguments, "to"));
        auto id = Uuid::parse(text);
        if (!id) return std::unexpected(std::move(id).error().wrap("'to' is not a valid UUID"));
        to = *id;
    }
    VESK_TRY(auto delivery, exchange<msg::TeamMessageDelivery>(
                                daemon, req::RelayTeamMessage{ctx.team_id, ctx.session_id, to, std::move(message)}));
    Value note = delivery.undelivered.empty()
                     ? Value()
                     : Value("some members are not running on this node; they received nothing");
    return compact(object({{"delivered", id_list(delivery.delivered)},
                           {"note", std::move(note)},
                           {"undelivered", id_list(delivery.undelivered)}}));
}

Result<std::string> team_inbox(DaemonChannel& daemon, const TeamContext& ctx, const Value& arguments) {
    auto since = arg_u64(arguments, "since_seq");
    VESK_TRY(auto inbox, exchange<msg::TeamInbox>(daemon, req::GetTeamInbox{ctx.team_id, ctx.session_id, since}));
    json::Array messages;
    for (const auto& e : inbox.messages) messages.push_back(wire::inbox_entry_to_value(e));
    return compact(object({{"messages", std::move(messages)}, {"next_seq", inbox.next_seq}}));
}

Result<std::string> team_summary(DaemonChannel& daemon, const TeamContext& ctx, const Value& arguments) {
    req::UpdateTeam update{};
    update.team_id = ctx.team_id;
    update.summary = arg_string(arguments, "result");
    VESK_TRY_STATUS(exchange<msg::TeamUpdated>(daemon, update));
    return std::string("summary recorded; the team stays active");
}

Result<std::string> team_instructions(DaemonChannel& daemon, const TeamContext& ctx, const Value& arguments) {
    req::UpdateTeam update{};
    update.team_id = ctx.team_id;
    update.worker_instructions = arg_string(arguments, "worker_instructions");
    update.leader_instructions = arg_string(arguments, "leader_instructions");
    if (!update.worker_instructions && !update.leader_instructions) {
        return fail("pass worker_instructions and/or leader_instructions");
    }
    VESK_TRY_STATUS(exchange<msg::TeamUpdated>(daemon, update));
    return std::string("instructions recorded; they ride on every member's next message");
}

Result<std::string> team_refresh_context(DaemonChannel& daemon, const TeamContext& ctx, const Value& arguments) {
    VESK_TRY(std::string carryover, required_string(arguments, "carryover"));
    VESK_TRY(auto scheduled, exchange<msg::TeamLeaderRefreshScheduled>(
                                 daemon, req::RefreshTeamLeader{ctx.team_id, std::move(carryover)}));
    return compact(object({{"scheduled", true},
                           {"leader_session_id", id_value(scheduled.leader_session_id)},
                           {"restarts_in_ms", scheduled.delay_ms},
                           {"note", "End your turn now. Your conversation is discarded when the timer fires; you will "
                                    "wake up with your carryover note and the team's standing orders, and nothing "
                                    "else."}}));
}

// --- the worker tools --------------------------------------------------------

struct WorkerSettings {
    std::string prompt;
    std::optional<std::string> name;
    std::optional<wire::TeamAgent> agent;
    std::optional<std::string> role;
    std::optional<wire::ModelTier> tier;
    std::optional<wire::TeamPermissionMode> permission_mode;
};

Result<WorkerSettings> read_worker_settings(const Value& arguments) {
    WorkerSettings s;
    VESK_TRY(s.prompt, required_string(arguments, "prompt"));
    s.name = arg_string(arguments, "name");
    VESK_TRY(s.agent, arg_worker_agent(arguments));
    s.role = arg_string(arguments, "role");
    VESK_TRY(s.tier, arg_tier(arguments));
    VESK_TRY(s.permission_mode, arg_permission_mode(arguments));
    return s;
}

Result<std::string> team_assign(DaemonChannel& daemon, const TeamContext& ctx, const Value& arguments) {
    VESK_TRY(auto s, read_worker_settings(arguments));
    req::Assign request{ctx.team_id, s.name, std::nullopt, s.prompt, s.agent, s.role, s.tier, s.permission_mode};
    VESK_TRY(auto reply, exchange<msg::WorkerAssigned>(daemon, request));
    Value note = reply.queued
                     ? Value("team is at its worker cap; this assignment starts automatically when a worker reports")
                     : Value();
    return compact(object({{"assignment_id", optional_id(reply.assignment_id)},
                           {"note", std::move(note)},
                           {"queue_position", reply.queue_position ? Value(*reply.queue_position) : Value()},
                           {"queued", reply.queued},
                           {"worker_session_id", optional_id(reply.worker_session_id)}}));
}

Result<std::string> team_handoff(DaemonChannel& daemon, const TeamContext& ctx, const Value& arguments) {
    VESK_TRY(auto s, read_worker_settings(arguments));
    req::Handoff request{ctx.team_id, s.name,   std::nullopt, s.prompt, s.agent, s.role,
                         s.tier,      s.permission_mode,      arg_timeout_ms(arguments)};
    VESK_TRY(auto reply, exchange<msg::HandoffResult>(daemon, request));
    bool verified = reply.success == true && reply.reported_via == wire::WorkerReportSource::Explicit;
    return compact(object({{"completed", reply.completed},
                           {"hint", reply.completed ? Value() : Value("worker still running; use team_wait to keep waiting")},
                           {"reported_via", report_source(reply.reported_via)},
                           {"result", optional_text(reply.result)},
                           {"success", reply.success ? Value(*reply.success) : Value()},
                           {"timed_out", !reply.completed},
                           {"verified", verified},
                           {"wait_id", optional_id(reply.wait_id)},
                           {"worker_session_id", id_value(reply.worker_session_id)}}));
}

// The team's worker results after a wait; null when they cannot be had. A
// failed send gives null as well: the completions already received are
// returned rather than lost.
Value worker_results_after_wait(DaemonChannel& daemon, const TeamContext& ctx) {
    auto teams = exchange<msg::TeamList>(daemon, req::GetTeam{ctx.team_id});
    if (!teams || teams->teams.empty()) return Value();
    return wire::worker_results_to_value(teams->teams.front());
}

Result<std::string> team_wait(DaemonChannel& daemon, const TeamContext& ctx, const Value& arguments) {
    req::TeamWait request{ctx.team_id, arg_uuid_list(arguments, "worker_session_ids"), arg_timeout_ms(arguments),
                          std::nullopt};
    VESK_TRY(auto waited, exchange<msg::TeamWaitResult>(daemon, request));
    return compact(object({{"completed_workers", id_list(waited.completed_workers)},
                           {"pending_workers", id_list(waited.pending_workers)},
                           {"timed_out", waited.timed_out},
                           {"worker_results", worker_results_after_wait(daemon, ctx)}}));
}

Result<std::string> team_report_result(DaemonChannel& daemon, const TeamContext& ctx, const Value& arguments) {
    auto success = arg_bool(arguments, "success");
    if (!success) return fail("missing 'success'");
    req::ReportWorkerResult request{ctx.team_id, ctx.session_id, *success, arg_string(arguments, "result"),
                                    wire::WorkerReportSource::Explicit};
    VESK_TRY(auto reply, exchange<msg::WorkerResultReceived>(daemon, request));
    return "result recorded (" + std::to_string(reply.reported_count) + "/" + std::to_string(reply.total_workers) +
           " workers reported)";
}

Result<std::string> team_models(DaemonChannel& daemon, const Value& arguments) {
    req::ListAgentModels request{arg_string(arguments, "provider"), arg_bool(arguments, "refresh").value_or(false)};
    VESK_TRY(auto reply, exchange<msg::AgentModelList>(daemon, request));
    return wire::serialize_model_list(reply.models, json::Layout::compact);
}

Result<std::string> team_merge(DaemonChannel& daemon, const TeamContext& ctx, const Value& arguments) {
    req::TeamMerge request{ctx.team_id, arg_uuid_list(arguments, "worker_session_ids"),
                           arg_string(arguments, "target_branch"), arg_bool(arguments, "dry_run").value_or(true)};
    VESK_TRY(auto reply, exchange<msg::TeamMergeResult>(daemon, request));
    json::Array conflicting;
    json::Array entries;
    for (const auto& e : reply.entries) {
        if (!e.conflicts.empty()) conflicting.emplace_back(e.branch);
        entries.push_back(wire::merge_preview_to_value(e));
    }
    return indented(object({{"conflicting_branches", std::move(conflicting)},
                            {"dry_run", reply.dry_run},
                            {"entries", std::move(entries)},
                            {"target_branch", reply.target_branch}}));
}

}  // namespace

Result<TeamContext> team_env_context() {
    auto team = env_uuid("TEAM_ID");
    if (!team) return fail(team_id_missing);
    auto session = env_uuid("SESSION_ID");
    if (!session) return fail(session_id_missing);
    auto role = env_text(env_var_prefixed("TEAM_ROLE"));
    return TeamContext{*team, *session, role.value_or("worker")};
}

std::optional<std::string> arg_string(const Value& arguments, std::string_view key) {
    const auto* value = arg(arguments, key);
    const auto* text = value ? value->get<std::string>() : nullptr;
    if (!text) return std::nullopt;
    return *text;
}

Result<std::optional<wire::TeamAgent>> arg_worker_agent(const Value& arguments) {
    auto agent = arg_string(arguments, "agent");
    auto model = arg_string(arguments, "model");
    if (!agent && !model) return std::optional<wire::TeamAgent>();
    std::string name = agent.value_or("claude");
    namespace ta = wire::team_agent;
    if (name == "claude") return std::optional<wire::TeamAgent>(ta::Claude{std::nullopt, model});
    if (name == "codex") return std::optional<wire::TeamAgent>(ta::Codex{std::nullopt, model});
    if (name == "opencode") return std::optional<wire::TeamAgent>(ta::OpenCode{std::nullopt, model});
    if (name == "openrouter") return std::optional<wire::TeamAgent>(ta::OpenRouter{std::nullopt, model});
    return fail("unknown agent '" + name + "' (expected claude, codex, opencode, or openrouter)");
}

Result<std::optional<wire::ModelTier>> arg_tier(const Value& arguments) {
    auto text = arg_string(arguments, "tier");
    if (!text) return std::optional<wire::ModelTier>();
    auto tier = wire::parse_model_tier(*text);
    if (!tier) return fail(wire::unknown_tier_message(*text));
    return tier;
}

Result<std::optional<wire::TeamPermissionMode>> arg_permission_mode(const Value& arguments) {
    using Mode = wire::TeamPermissionMode;
    auto text = arg_string(arguments, "permission_mode");
    if (!text) return std::optional<Mode>();
    if (*text == "bypass") return std::optional<Mode>(Mode::Bypass);
    if (*text == "accept_edits" || *text == "acceptEdits" || *text == "accept-edits") {
        return std::optional<Mode>(Mode::AcceptEdits);
    }
    if (*text == "plan") return std::optional<Mode>(Mode::Plan);
    return fail("unknown permission_mode '" + *text + "' (expected bypass, accept_edits, or plan)");
}

std::optional<std::uint64_t> arg_timeout_ms(const Value& arguments) {
    const auto* value = arg(arguments, "timeout_seconds");
    if (!value) return std::nullopt;
    double seconds = 0;
    if (const auto* u = value->get<std::uint64_t>()) {
        seconds = static_cast<double>(*u);
    } else if (const auto* i = value->get<std::int64_t>()) {
        seconds = static_cast<double>(*i);
    } else if (const auto* f = value->get<double>()) {
        seconds = *f;
    } else {
        return std::nullopt;
    }
    double ms = std::max(seconds, 0.0) * 1000.0;
    if (!(ms < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

std::optional<std::string> context_advice(std::optional<std::uint8_t> context_pct) {
    if (!context_pct) return std::nullopt;
    if (*context_pct >= 60 && *context_pct <= 74) {
        return "Your context is filling up. Stop reading new material into it: pass file paths to workers, keep "
               "results short, and checkpoint your plan to disk now so a refresh stays cheap.";
    }
    if (*context_pct >= 75 && *context_pct <= 100) {
        return "Your context is nearly full. Write state to disk, publish team_summary, then call "
               "team_refresh_context with a carryover note.";
    }
    return std::nullopt;
}

Result<std::string> handle_team_tool_call(const std::string& name, const Value& arguments,
                                          const DaemonConnector& connect) {
    VESK_TRY(TeamContext ctx, team_env_context());
    VESK_TRY(auto daemon, connect());
    DaemonChannel& d = *daemon;
    if (name == "team_status") return team_status(d, ctx);
    if (name == "team_send") return relay_message(d, ctx, arguments, true);
    if (name == "team_broadcast") return relay_message(d, ctx, arguments, false);
    if (name == "team_inbox") return team_inbox(d, ctx, arguments);
    if (name == "team_summary") return team_summary(d, ctx, arguments);
    if (name == "team_instructions") return team_instructions(d, ctx, arguments);
    if (name == "team_refresh_context") return team_refresh_context(d, ctx, arguments);
    if (name == "team_assign") return team_assign(d, ctx, arguments);
    if (name == "team_handoff") return team_handoff(d, ctx, arguments);
    if (name == "team_wait") return team_wait(d, ctx, arguments);
    if (name == "team_report_result") return team_report_result(d, ctx, arguments);
    if (name == "team_models") return team_models(d, arguments);
    if (name == "team_merge") return team_merge(d, ctx, arguments);
    return fail("unknown tool: " + name);
}

}  // namespace vesk::mcp

// The team commands: create, update, get, delete and list teams, the models
// a node offers, and a team's workers and messages. Each checks its
// arguments, queues one request and answers null; the daemon's answers
// come back as events.
#include <fmt/format.h>

#include "app/core/commands.hpp"
#include "app/core/commands/ids.hpp"
#include "util/uuid.hpp"
#include "wire/model_tier.hpp"
#include "wire/requests/teams.hpp"
#include "wire/tagged.hpp"

namespace vesk::app {
namespace {

namespace req = wire::req;
using Mode = wire::TeamPermissionMode;

std::expected<std::optional<Uuid>, std::string> parse_optional_id(const std::optional<std::string>& text) {
    if (!text) return std::optional<Uuid>();
    auto id = parse_id(*text);
    if (!id) return std::unexpected(id.error());
    return std::optional<Uuid>(*id);
}

std::expected<std::optional<Mode>, std::string> parse_permission_mode(const std::optional<std::string>& text) {
    if (!text) return std::optional<Mode>();
    if (*text == "bypass") return std::optional<Mode>(Mode::Bypass);
    if (*text == "accept_edits" || *text == "acceptEdits" || *text == "accept-edits") {
        return std::optional<Mode>(Mode::AcceptEdits);
    }
    if (*text == "plan") return std::optional<Mode>(Mode::Plan);
    return std::unexpected("unknown permission mode: " + *text);
}

std::expected<std::optional<wire::ModelTier>, std::string> parse_tier(const std::optional<std::string>& text) {
    if (!text || wire::is_blank(*text)) return std::optional<wire::ModelTier>();
    auto tier = wire::parse_model_tier(*text);
    if (!tier) return std::unexpected("unknown model tier: " + *text);
    return std::optional<wire::ModelTier>(*tier);
}

Task<CommandAnswer> create_team(AppState& state, const Args& args) {
    VESK_ARG(auto name, args.required<std::string>("name"));
    VESK_ARG(auto working_dir, args.required<std::string>("workingDir"));
    VESK_ARG(auto arguments, args.optional<std::vector<std::string>>("arguments"));
    VESK_ARG(auto project_text, args.optional<std::string>("projectId"));
    VESK_ARG(auto agent, args.optional<wire::TeamAgent>("agent"));
    VESK_ARG(auto mode_text, args.optional<std::string>("permissionMode"));
    VESK_ARG(auto node_text, args.optional<std::string>("nodeId"));
    VESK_CHECK(auto project_id, parse_optional_id(project_text));
    VESK_CHECK(auto node_id, parse_optional_id(node_text));
    VESK_CHECK(auto mode, parse_permission_mode(mode_text));
    // The app always asks for a leader session.
    // A named message: g++ 12 mishandles temporaries inside co_await.
    wire::ClientMessage request = req::CreateTeam{std::move(name), std::move(working_dir), std::move(arguments),
                                                  project_id, std::move(agent), false, mode, node_id};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> update_team(AppState& state, const Args& args) {
    VESK_ARG(auto team_text, args.required<std::string>("teamId"));
    VESK_ARG(auto name, args.optional<std::string>("name"));
    VESK_ARG(auto leader_instructions, args.optional<std::string>("leaderInstructions"));
    VESK_ARG(auto worker_instructions, args.optional<std::string>("workerInstructions"));
    VESK_ARG(auto mode_text, args.optional<std::string>("permissionMode"));
    VESK_ARG(auto summary, args.optional<std::string>("summary"));
    VESK_CHECK(auto team_id, parse_id(team_text));
    VESK_CHECK(auto mode, parse_permission_mode(mode_text));
    wire::ClientMessage request = req::UpdateTeam{team_id, std::move(name), std::move(leader_instructions),
                                                  std::move(worker_instructions), mode, std::move(summary)};
    co_return co_await queue_request(state, std::move(request));
}

// get_team, delete_team, get_team_messages: one team id.
template <class Request>
Task<CommandAnswer> one_team(AppState& state, const Args& args) {
    VESK_ARG(auto team_text, args.required<std::string>("teamId"));
    VESK_CHECK(auto team_id, parse_id(team_text));
    wire::ClientMessage request = Request{team_id};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> list_teams(AppState& state, const Args&) {
    wire::ClientMessage request = req::ListTeams{};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> list_agent_models(AppState& state, const Args& args) {
    VESK_ARG(auto provider, args.optional<std::string>("provider"));
    VESK_ARG(auto refresh, args.optional<bool>("refresh"));
    wire::ClientMessage request = req::ListAgentModels{std::move(provider), refresh.value_or(false)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> spawn_worker(AppState& state, const Args& args) {
    VESK_ARG(auto team_text, args.required<std::string>("teamId"));
    VESK_ARG(auto working_dir, args.required<std::string>("workingDir"));
    VESK_ARG(auto arguments, args.optional<std::vector<std::string>>("arguments"));
    VESK_ARG(auto name, args.optional<std::string>("name"));
    VESK_ARG(auto agent, args.optional<wire::TeamAgent>("agent"));
    VESK_ARG(auto role, args.optional<std::string>("role"));
    VESK_ARG(auto tier_text, args.optional<std::string>("tier"));
    VESK_CHECK(auto team_id, parse_id(team_text));
    VESK_CHECK(auto tier, parse_tier(tier_text));
    wire::ClientMessage request = req::SpawnWorker{team_id, std::move(working_dir), std::move(arguments),
                                                   std::move(name), std::move(agent), std::move(role), tier,
                                                   std::nullopt};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> report_worker_result(AppState& state, const Args& args) {
    VESK_ARG(auto team_text, args.required<std::string>("teamId"));
    VESK_ARG(auto worker_text, args.required<std::string>("workerSessionId"));
    VESK_ARG(bool success, args.required<bool>("success"));
    VESK_ARG(auto result, args.optional<std::string>("result"));
    VESK_CHECK(auto team_id, parse_id(team_text));
    VESK_CHECK(auto worker, parse_id(worker_text));
    wire::ClientMessage request =
        req::ReportWorkerResult{team_id, worker, success, std::move(result), wire::WorkerReportSource::Explicit};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> relay_team_message(AppState& state, const Args& args) {
    VESK_ARG(auto team_text, args.required<std::string>("teamId"));
    VESK_ARG(auto from_text, args.required<std::string>("fromSessionId"));
    VESK_ARG(auto to_text, args.optional<std::string>("toSessionId"));
    VESK_ARG(auto payload, args.required<std::string>("payload"));
    VESK_CHECK(auto team_id, parse_id(team_text));
    VESK_CHECK(auto from, parse_id(from_text));
    VESK_CHECK(auto to, parse_optional_id(to_text));
    wire::ClientMessage request = req::RelayTeamMessage{team_id, from, to, std::move(payload)};
    co_return co_await queue_request(state, std::move(request));
}

// A preview (`dryRun`) or a run of merging the workers' branches into the
// team's repository; answered by `vesk:team-merge-result`.
Task<CommandAnswer> team_merge(AppState& state, const Args& args) {
    VESK_ARG(auto team_text, args.required<std::string>("teamId"));
    VESK_ARG(auto worker_texts, args.optional<std::vector<std::string>>("workerSessionIds"));
    VESK_ARG(auto target_branch, args.optional<std::string>("targetBranch"));
    VESK_ARG(auto dry_run, args.optional<bool>("dryRun"));
    VESK_CHECK(auto team_id, parse_id(team_text));
    std::optional<std::vector<Uuid>> workers;
    if (worker_texts) {
        workers.emplace();
        for (const auto& text : *worker_texts) {
            VESK_CHECK(auto id, parse_id(text));
            workers->push_back(id);
        }
    }
    if (target_branch && wire::is_blank(*target_branch)) target_branch.reset();
    wire::ClientMessage request = req::TeamMerge{team_id, std::move(workers), std::move(target_branch), dry_run.value_or(true)};
    co_return co_await queue_request(state, std::move(request));
}

constexpr CommandRow rows[] = {
    {"create_team", create_team},
    {"update_team", update_team},
    {"get_team", one_team<req::GetTeam>},
    {"delete_team", one_team<req::DeleteTeam>},
    {"list_teams", list_teams},
    {"list_agent_models", list_agent_models},
    {"spawn_worker", spawn_worker},
    {"report_worker_result", report_worker_result},
    {"relay_team_message", relay_team_message},
    {"get_team_messages", one_team<req::GetTeamMessages>},
    {"team_merge", team_merge},
};

}  // namespace

std::span<const CommandRow> team_commands() { return rows; }

}  // namespace vesk::app

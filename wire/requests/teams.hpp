#pragma once
// Agent team and worker requests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/requests/common.hpp"

namespace vesk::wire::req {

// `create_team`
struct CreateTeam {
    static constexpr RequestKind kind = RequestKind::CreateTeam;
    std::string name;
    std::string working_dir;
    std::optional<std::vector<std::string>> arguments;
    std::optional<Uuid> project_id;
    std::optional<TeamAgent> agent;
    bool headless{};
    std::optional<TeamPermissionMode> permission_mode;
    std::optional<Uuid> node_id;
    bool operator==(const CreateTeam&) const = default;
};

// `spawn_worker`
struct SpawnWorker {
    static constexpr RequestKind kind = RequestKind::SpawnWorker;
    Uuid team_id;
    std::string working_dir;
    std::optional<std::vector<std::string>> arguments;
    std::optional<std::string> name;
    std::optional<TeamAgent> agent;
    std::optional<std::string> role;
    std::optional<ModelTier> tier;
    std::optional<TeamPermissionMode> permission_mode;
    bool operator==(const SpawnWorker&) const = default;
};

// `update_team`
struct UpdateTeam {
    static constexpr RequestKind kind = RequestKind::UpdateTeam;
    Uuid team_id;
    std::optional<std::string> name;
    std::optional<std::string> leader_instructions;
    std::optional<std::string> worker_instructions;
    std::optional<TeamPermissionMode> permission_mode;
    std::optional<std::string> summary;
    bool operator==(const UpdateTeam&) const = default;
};

// `list_agent_models`
struct ListAgentModels {
    static constexpr RequestKind kind = RequestKind::ListAgentModels;
    std::optional<std::string> provider;
    bool refresh{};
    bool operator==(const ListAgentModels&) const = default;
};

// `relay_team_message`
struct RelayTeamMessage {
    static constexpr RequestKind kind = RequestKind::RelayTeamMessage;
    Uuid team_id;
    Uuid from_session_id;
    std::optional<Uuid> to_session_id;
    std::string payload;
    bool operator==(const RelayTeamMessage&) const = default;
};

// `list_teams`
struct ListTeams {
    static constexpr RequestKind kind = RequestKind::ListTeams;
    bool operator==(const ListTeams&) const = default;
};

// `get_team`
struct GetTeam {
    static constexpr RequestKind kind = RequestKind::GetTeam;
    Uuid team_id;
    bool operator==(const GetTeam&) const = default;
};

// `get_team_roster`
struct GetTeamRoster {
    static constexpr RequestKind kind = RequestKind::GetTeamRoster;
    Uuid team_id;
    bool operator==(const GetTeamRoster&) const = default;
};

// `get_team_messages`
struct GetTeamMessages {
    static constexpr RequestKind kind = RequestKind::GetTeamMessages;
    Uuid team_id;
    bool operator==(const GetTeamMessages&) const = default;
};

// `delete_team`
struct DeleteTeam {
    static constexpr RequestKind kind = RequestKind::DeleteTeam;
    Uuid team_id;
    bool operator==(const DeleteTeam&) const = default;
};

// `report_worker_result`
struct ReportWorkerResult {
    static constexpr RequestKind kind = RequestKind::ReportWorkerResult;
    Uuid team_id;
    Uuid worker_session_id;
    std::optional<bool> success;
    std::optional<std::string> result;
    WorkerReportSource reported_via{};
    bool operator==(const ReportWorkerResult&) const = default;
};

// `handoff`
struct Handoff {
    static constexpr RequestKind kind = RequestKind::Handoff;
    Uuid team_id;
    std::optional<std::string> worker_name;
    std::optional<std::string> working_dir;
    std::string prompt;
    std::optional<TeamAgent> agent;
    std::optional<std::string> role;
    std::optional<ModelTier> tier;
    std::optional<TeamPermissionMode> permission_mode;
    std::optional<std::uint64_t> timeout_ms;
    bool operator==(const Handoff&) const = default;
};

// `assign`
struct Assign {
    static constexpr RequestKind kind = RequestKind::Assign;
    Uuid team_id;
    std::optional<std::string> worker_name;
    std::optional<std::string> working_dir;
    std::string prompt;
    std::optional<TeamAgent> agent;
    std::optional<std::string> role;
    std::optional<ModelTier> tier;
    std::optional<TeamPermissionMode> permission_mode;
    bool operator==(const Assign&) const = default;
};

// `team_merge`
struct TeamMerge {
    static constexpr RequestKind kind = RequestKind::TeamMerge;
    Uuid team_id;
    std::optional<std::vector<Uuid>> worker_session_ids;
    std::optional<std::string> target_branch;
    bool dry_run{};
    bool operator==(const TeamMerge&) const = default;
};

// `team_wait`
struct TeamWait {
    static constexpr RequestKind kind = RequestKind::TeamWait;
    Uuid team_id;
    std::optional<std::vector<Uuid>> for_session_ids;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<Uuid> wait_id;
    bool operator==(const TeamWait&) const = default;
};

// `refresh_team_leader`
struct RefreshTeamLeader {
    static constexpr RequestKind kind = RequestKind::RefreshTeamLeader;
    Uuid team_id;
    std::optional<std::string> carryover;
    bool operator==(const RefreshTeamLeader&) const = default;
};

// `get_team_inbox`
struct GetTeamInbox {
    static constexpr RequestKind kind = RequestKind::GetTeamInbox;
    Uuid team_id;
    Uuid session_id;
    std::optional<std::uint64_t> since_seq;
    bool operator==(const GetTeamInbox&) const = default;
};

}  // namespace vesk::wire::req

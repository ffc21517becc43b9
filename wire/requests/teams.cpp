// Field tables of the agent team and worker requests.

#include "wire/requests/teams.hpp"

#include "wire/requests/groups.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE_VARIANT(req::CreateTeam, "ClientMessage", "CreateTeam", "create_team",
                           field<&req::CreateTeam::name>("name"),
                           field<&req::CreateTeam::working_dir>("working_dir"),
                           field<&req::CreateTeam::arguments>("arguments", optional),
                           field<&req::CreateTeam::project_id>("project_id", optional),
                           field<&req::CreateTeam::agent>("agent", optional),
                           field<&req::CreateTeam::headless>("headless"),
                           field<&req::CreateTeam::permission_mode>("permission_mode", optional),
                           field<&req::CreateTeam::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::SpawnWorker, "ClientMessage", "SpawnWorker", "spawn_worker",
                           field<&req::SpawnWorker::team_id>("team_id"),
                           field<&req::SpawnWorker::working_dir>("working_dir"),
                           field<&req::SpawnWorker::arguments>("arguments", optional),
                           field<&req::SpawnWorker::name>("name", optional),
                           field<&req::SpawnWorker::agent>("agent", optional),
                           field<&req::SpawnWorker::role>("role", optional),
                           field<&req::SpawnWorker::tier>("tier", optional),
                           field<&req::SpawnWorker::permission_mode>("permission_mode", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::UpdateTeam, "ClientMessage", "UpdateTeam", "update_team",
                           field<&req::UpdateTeam::team_id>("team_id"),
                           field<&req::UpdateTeam::name>("name", optional),
                           field<&req::UpdateTeam::leader_instructions>("leader_instructions", optional),
                           field<&req::UpdateTeam::worker_instructions>("worker_instructions", optional),
                           field<&req::UpdateTeam::permission_mode>("permission_mode", optional),
                           field<&req::UpdateTeam::summary>("summary", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ListAgentModels, "ClientMessage", "ListAgentModels", "list_agent_models",
                           field<&req::ListAgentModels::provider>("provider", optional),
                           field<&req::ListAgentModels::refresh>("refresh"));
VESK_WIRE_DESCRIBE_VARIANT(req::RelayTeamMessage, "ClientMessage", "RelayTeamMessage", "relay_team_message",
                           field<&req::RelayTeamMessage::team_id>("team_id"),
                           field<&req::RelayTeamMessage::from_session_id>("from_session_id"),
                           field<&req::RelayTeamMessage::to_session_id>("to_session_id", optional),
                           field<&req::RelayTeamMessage::payload>("payload"));
VESK_WIRE_DESCRIBE_VARIANT(req::ListTeams, "ClientMessage", "ListTeams", "list_teams");
VESK_WIRE_DESCRIBE_VARIANT(req::GetTeam, "ClientMessage", "GetTeam", "get_team",
                           field<&req::GetTeam::team_id>("team_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::GetTeamRoster, "ClientMessage", "GetTeamRoster", "get_team_roster",
                           field<&req::GetTeamRoster::team_id>("team_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::GetTeamMessages, "ClientMessage", "GetTeamMessages", "get_team_messages",
                           field<&req::GetTeamMessages::team_id>("team_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::DeleteTeam, "ClientMessage", "DeleteTeam", "delete_team",
                           field<&req::DeleteTeam::team_id>("team_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::ReportWorkerResult, "ClientMessage", "ReportWorkerResult", "report_worker_result",
                           field<&req::ReportWorkerResult::team_id>("team_id"),
                           field<&req::ReportWorkerResult::worker_session_id>("worker_session_id"),
                           field<&req::ReportWorkerResult::success>("success", optional),
                           field<&req::ReportWorkerResult::result>("result", optional),
                           field<&req::ReportWorkerResult::reported_via>("reported_via"));
VESK_WIRE_DESCRIBE_VARIANT(req::Handoff, "ClientMessage", "Handoff", "handoff",
                           field<&req::Handoff::team_id>("team_id"),
                           field<&req::Handoff::worker_name>("worker_name", optional),
                           field<&req::Handoff::working_dir>("working_dir", optional),
                           field<&req::Handoff::prompt>("prompt"),
                           field<&req::Handoff::agent>("agent", optional),
                           field<&req::Handoff::role>("role", optional),
                           field<&req::Handoff::tier>("tier", optional),
                           field<&req::Handoff::permission_mode>("permission_mode", optional),
                           field<&req::Handoff::timeout_ms>("timeout_ms", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::Assign, "ClientMessage", "Assign", "assign",
                           field<&req::Assign::team_id>("team_id"),
                           field<&req::Assign::worker_name>("worker_name", optional),
                           field<&req::Assign::working_dir>("working_dir", optional),
                           field<&req::Assign::prompt>("prompt"),
                           field<&req::Assign::agent>("agent", optional),
                           field<&req::Assign::role>("role", optional),
                           field<&req::Assign::tier>("tier", optional),
                           field<&req::Assign::permission_mode>("permission_mode", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::TeamMerge, "ClientMessage", "TeamMerge", "team_merge",
                           field<&req::TeamMerge::team_id>("team_id"),
                           field<&req::TeamMerge::worker_session_ids>("worker_session_ids", optional),
                           field<&req::TeamMerge::target_branch>("target_branch", optional),
                           field<&req::TeamMerge::dry_run>("dry_run"));
VESK_WIRE_DESCRIBE_VARIANT(req::TeamWait, "ClientMessage", "TeamWait", "team_wait",
                           field<&req::TeamWait::team_id>("team_id"),
                           field<&req::TeamWait::for_session_ids>("for_session_ids", optional),
                           field<&req::TeamWait::timeout_ms>("timeout_ms", optional),
                           field<&req::TeamWait::wait_id>("wait_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::RefreshTeamLeader, "ClientMessage", "RefreshTeamLeader", "refresh_team_leader",
                           field<&req::RefreshTeamLeader::team_id>("team_id"),
                           field<&req::RefreshTeamLeader::carryover>("carryover", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::GetTeamInbox, "ClientMessage", "GetTeamInbox", "get_team_inbox",
                           field<&req::GetTeamInbox::team_id>("team_id"),
                           field<&req::GetTeamInbox::session_id>("session_id"),
                           field<&req::GetTeamInbox::since_seq>("since_seq", optional));

namespace vesk::wire::requests {

void add_teams(BodyTable<RequestKind>& t) {
    t.add<req::CreateTeam>();
    t.add<req::SpawnWorker>();
    t.add<req::UpdateTeam>();
    t.add<req::ListAgentModels>();
    t.add<req::RelayTeamMessage>();
    t.add<req::ListTeams>();
    t.add<req::GetTeam>();
    t.add<req::GetTeamRoster>();
    t.add<req::GetTeamMessages>();
    t.add<req::DeleteTeam>();
    t.add<req::ReportWorkerResult>();
    t.add<req::Handoff>();
    t.add<req::Assign>();
    t.add<req::TeamMerge>();
    t.add<req::TeamWait>();
    t.add<req::RefreshTeamLeader>();
    t.add<req::GetTeamInbox>();
}

}  // namespace vesk::wire::requests

#pragma once
// ServerMessage kinds of group A: agent teams and their workers, the team
// coordination replies, team waits and inboxes. Tables in
// wire/messages/a_teams.cpp; the kinds that carry a SessionInfo are in
// wire/messages/a_sessions.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/enums.hpp"
#include "wire/records/inbox_entry.hpp"
#include "wire/records/merge_preview.hpp"
#include "wire/records/queued_assignment.hpp"
#include "wire/records/team.hpp"
#include "wire/records/team_chat_message.hpp"
#include "wire/records/team_member.hpp"
#include "wire/server_message.hpp"
#include "wire/types.hpp"

namespace vesk::wire::msg {

// `team_message`: the answer to `relay_team_message`.
struct TeamMessage {
    static constexpr ServerKind kind = ServerKind::TeamMessage;
    Uuid team_id;
    TeamChatMessage message;
    bool operator==(const TeamMessage&) const = default;
};

// `team_list`: the answer to `list_teams` and `get_team`.
struct TeamList {
    static constexpr ServerKind kind = ServerKind::TeamList;
    std::vector<Team> teams;
    bool operator==(const TeamList&) const = default;
};

// `team_message_history`: a team's stored messages.
struct TeamMessageHistory {
    static constexpr ServerKind kind = ServerKind::TeamMessageHistory;
    Uuid team_id;
    std::vector<TeamChatMessage> messages;
    bool operator==(const TeamMessageHistory&) const = default;
};

// `team_updated`: the answer to `update_team`.
struct TeamUpdated {
    static constexpr ServerKind kind = ServerKind::TeamUpdated;
    Team team;
    bool operator==(const TeamUpdated&) const = default;
};

// `team_deleted`: the answer to `delete_team`.
struct TeamDeleted {
    static constexpr ServerKind kind = ServerKind::TeamDeleted;
    Uuid team_id;
    bool operator==(const TeamDeleted&) const = default;
};

// `worker_result_received`: the answer to `report_worker_result`.
struct WorkerResultReceived {
    static constexpr ServerKind kind = ServerKind::WorkerResultReceived;
    Uuid team_id;
    Uuid worker_session_id;
    std::optional<bool> success;  // none: unknown
    std::optional<std::string> result;
    WorkerReportSource reported_via = WorkerReportSource::Explicit;
    std::uint64_t reported_count = 0;
    std::uint64_t total_workers = 0;
    bool operator==(const WorkerResultReceived&) const = default;
};

// `handoff_result`: the answer to `handoff`.
struct HandoffResult {
    static constexpr ServerKind kind = ServerKind::HandoffResult;
    Uuid team_id;
    Uuid worker_session_id;
    std::optional<bool> success;
    std::optional<std::string> result;
    std::optional<WorkerReportSource> reported_via;
    bool completed = false;  // false: the timeout came first, the worker still runs
    std::optional<Uuid> wait_id;  // resume token for `team_wait`
    bool operator==(const HandoffResult&) const = default;
};

// `worker_assigned`: the answer to `assign`.
struct WorkerAssigned {
    static constexpr ServerKind kind = ServerKind::WorkerAssigned;
    Uuid team_id;
    std::optional<Uuid> worker_session_id;  // none while queued
    bool queued = false;
    std::optional<std::uint64_t> queue_position;
    std::optional<Uuid> assignment_id;
    bool operator==(const WorkerAssigned&) const = default;
};

// `team_message_delivery`: the answer to `relay_team_message`.
struct TeamMessageDelivery {
    static constexpr ServerKind kind = ServerKind::TeamMessageDelivery;
    Uuid team_id;
    Uuid message_id;
    std::vector<Uuid> delivered;
    std::vector<Uuid> undelivered;  // members not running on this node
    bool operator==(const TeamMessageDelivery&) const = default;
};

// `team_leader_refresh_scheduled`: the answer to `refresh_team_leader`.
struct TeamLeaderRefreshScheduled {
    static constexpr ServerKind kind = ServerKind::TeamLeaderRefreshScheduled;
    Uuid team_id;
    Uuid leader_session_id;
    std::uint64_t delay_ms = 0;
    bool operator==(const TeamLeaderRefreshScheduled&) const = default;
};

// `team_roster`: the answer to `get_team_roster`.
struct TeamRoster {
    static constexpr ServerKind kind = ServerKind::TeamRoster;
    Uuid team_id;
    std::vector<TeamMember> members;
    std::vector<QueuedAssignment> queued_assignments;
    bool operator==(const TeamRoster&) const = default;
};

// `team_merge_result`: the answer to `team_merge`.
struct TeamMergeResult {
    static constexpr ServerKind kind = ServerKind::TeamMergeResult;
    Uuid team_id;
    std::string target_branch;
    bool dry_run = false;
    std::vector<MergePreview> entries;
    bool operator==(const TeamMergeResult&) const = default;
};

// `team_wait_result`: the answer to `team_wait`.
struct TeamWaitResult {
    static constexpr ServerKind kind = ServerKind::TeamWaitResult;
    Uuid team_id;
    std::vector<Uuid> completed_workers;
    std::vector<Uuid> pending_workers;
    bool timed_out = false;
    std::optional<Uuid> wait_id;
    bool operator==(const TeamWaitResult&) const = default;
};

// `team_inbox`: the answer to `get_team_inbox`.
struct TeamInbox {
    static constexpr ServerKind kind = ServerKind::TeamInbox;
    Uuid team_id;
    Uuid session_id;
    std::vector<InboxEntry> messages;
    std::uint64_t next_seq = 0;  // the next request's `since_seq`
    bool operator==(const TeamInbox&) const = default;
};

}  // namespace vesk::wire::msg

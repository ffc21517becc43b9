// Tables of the team, worker, coordination, wait and inbox kinds.

#include "wire/messages/a_teams.hpp"

#include "wire/messages/a_parts.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::defaulted;
using vesk::wire::field;
using vesk::wire::optional_defaulted;
using vesk::wire::required;
namespace flag = vesk::wire::flag;

VESK_WIRE_DESCRIBE_VARIANT(m::TeamMessage, "ServerMessage", "TeamMessage", "team_message",
                           field<&m::TeamMessage::team_id>("team_id"), field<&m::TeamMessage::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::TeamList, "ServerMessage", "TeamList", "team_list", field<&m::TeamList::teams>("teams"));
VESK_WIRE_DESCRIBE_VARIANT(m::TeamMessageHistory, "ServerMessage", "TeamMessageHistory", "team_message_history",
                           field<&m::TeamMessageHistory::team_id>("team_id"),
                           field<&m::TeamMessageHistory::messages>("messages"));
VESK_WIRE_DESCRIBE_VARIANT(m::TeamUpdated, "ServerMessage", "TeamUpdated", "team_updated",
                           field<&m::TeamUpdated::team>("team"));
VESK_WIRE_DESCRIBE_VARIANT(m::TeamDeleted, "ServerMessage", "TeamDeleted", "team_deleted",
                           field<&m::TeamDeleted::team_id>("team_id"));
VESK_WIRE_DESCRIBE_VARIANT(
    m::WorkerResultReceived, "ServerMessage", "WorkerResultReceived", "worker_result_received",
    field<&m::WorkerResultReceived::team_id>("team_id"),
    field<&m::WorkerResultReceived::worker_session_id>("worker_session_id"),
    field<&m::WorkerResultReceived::success>("success", optional_defaulted),
    field<&m::WorkerResultReceived::result>("result", optional_defaulted),
    field<&m::WorkerResultReceived::reported_via>("reported_via", defaulted),
    field<&m::WorkerResultReceived::reported_count>("reported_count", required, flag::usize),
    field<&m::WorkerResultReceived::total_workers>("total_workers", required, flag::usize));
VESK_WIRE_DESCRIBE_VARIANT(m::HandoffResult, "ServerMessage", "HandoffResult", "handoff_result",
                           field<&m::HandoffResult::team_id>("team_id"),
                           field<&m::HandoffResult::worker_session_id>("worker_session_id"),
                           field<&m::HandoffResult::success>("success", optional_defaulted),
                           field<&m::HandoffResult::result>("result", optional_defaulted),
                           field<&m::HandoffResult::reported_via>("reported_via", optional_defaulted),
                           field<&m::HandoffResult::completed>("completed"),
                           field<&m::HandoffResult::wait_id>("wait_id", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::WorkerAssigned, "ServerMessage", "WorkerAssigned", "worker_assigned",
                           field<&m::WorkerAssigned::team_id>("team_id"),
                           field<&m::WorkerAssigned::worker_session_id>("worker_session_id", optional_defaulted),
                           field<&m::WorkerAssigned::queued>("queued", defaulted),
                           field<&m::WorkerAssigned::queue_position>("queue_position", optional_defaulted,
                                                                     flag::usize),
                           field<&m::WorkerAssigned::assignment_id>("assignment_id", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::TeamMessageDelivery, "ServerMessage", "TeamMessageDelivery", "team_message_delivery",
                           field<&m::TeamMessageDelivery::team_id>("team_id"),
                           field<&m::TeamMessageDelivery::message_id>("message_id"),
                           field<&m::TeamMessageDelivery::delivered>("delivered"),
                           field<&m::TeamMessageDelivery::undelivered>("undelivered"));
VESK_WIRE_DESCRIBE_VARIANT(m::TeamLeaderRefreshScheduled, "ServerMessage", "TeamLeaderRefreshScheduled",
                           "team_leader_refresh_scheduled", field<&m::TeamLeaderRefreshScheduled::team_id>("team_id"),
                           field<&m::TeamLeaderRefreshScheduled::leader_session_id>("leader_session_id"),
                           field<&m::TeamLeaderRefreshScheduled::delay_ms>("delay_ms"));
VESK_WIRE_DESCRIBE_VARIANT(m::TeamRoster, "ServerMessage", "TeamRoster", "team_roster",
                           field<&m::TeamRoster::team_id>("team_id"), field<&m::TeamRoster::members>("members"),
                           field<&m::TeamRoster::queued_assignments>("queued_assignments", defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::TeamMergeResult, "ServerMessage", "TeamMergeResult", "team_merge_result",
                           field<&m::TeamMergeResult::team_id>("team_id"),
                           field<&m::TeamMergeResult::target_branch>("target_branch"),
                           field<&m::TeamMergeResult::dry_run>("dry_run"),
                           field<&m::TeamMergeResult::entries>("entries"));
VESK_WIRE_DESCRIBE_VARIANT(m::TeamWaitResult, "ServerMessage", "TeamWaitResult", "team_wait_result",
                           field<&m::TeamWaitResult::team_id>("team_id"),
                           field<&m::TeamWaitResult::completed_workers>("completed_workers"),
                           field<&m::TeamWaitResult::pending_workers>("pending_workers"),
                           field<&m::TeamWaitResult::timed_out>("timed_out"),
                           field<&m::TeamWaitResult::wait_id>("wait_id", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::TeamInbox, "ServerMessage", "TeamInbox", "team_inbox",
                           field<&m::TeamInbox::team_id>("team_id"), field<&m::TeamInbox::session_id>("session_id"),
                           field<&m::TeamInbox::messages>("messages"), field<&m::TeamInbox::next_seq>("next_seq"));

namespace vesk::wire::messages {

void add_group_a_teams(BodyTable<ServerKind>& t) {
    t.add<msg::TeamMessage>();
    t.add<msg::TeamList>();
    t.add<msg::TeamMessageHistory>();
    t.add<msg::TeamUpdated>();
    t.add<msg::TeamDeleted>();
    t.add<msg::WorkerResultReceived>();
    t.add<msg::HandoffResult>();
    t.add<msg::WorkerAssigned>();
    t.add<msg::TeamMessageDelivery>();
    t.add<msg::TeamLeaderRefreshScheduled>();
    t.add<msg::TeamRoster>();
    t.add<msg::TeamMergeResult>();
    t.add<msg::TeamWaitResult>();
    t.add<msg::TeamInbox>();
}

}  // namespace vesk::wire::messages

#pragma once
// An agent team: leader and workers, their agents, results and standing data.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/records/queued_assignment.hpp"
#include "wire/records/worker_meta.hpp"
#include "wire/records/worker_result.hpp"
#include "wire/tagged.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct Team {
    Uuid id;
    std::string name;
    Uuid leader_session_id;  // present even for a headless team
    std::vector<Uuid> worker_session_ids;
    TeamStatus status{};
    Timestamp created_at;
    Timestamp last_active;
    Timestamp updated_at;  // the Unix epoch when the daemon did not say
    std::optional<Uuid> project_id;
    // The maps are keyed by a worker's session id as text; keys are not checked.
    std::map<std::string, WorkerResult> worker_results;
    std::optional<std::string> final_result;
    TeamAgent leader_agent;  // default: claude without args or model
    std::map<std::string, TeamAgent> worker_agents;
    bool headless = false;
    std::optional<std::string> root_dir;
    TeamPermissionMode permission_mode = TeamPermissionMode::Bypass;
    std::map<std::string, std::string> worker_roles;
    std::optional<std::string> leader_instructions;
    std::optional<std::string> worker_instructions;
    std::map<std::string, WorkerMeta> worker_meta;
    std::vector<QueuedAssignment> queued_assignments;

    bool operator==(const Team&) const = default;
};

// A team wait that timed out, kept in the daemon's store so that its
// `wait_id` resumes it after a restart.
struct TeamWaitRecord {
    Uuid wait_id;
    Uuid team_id;
    std::vector<Uuid> sessions;

    bool operator==(const TeamWaitRecord&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::Team);
VESK_WIRE_DECLARE(vesk::wire::TeamWaitRecord);

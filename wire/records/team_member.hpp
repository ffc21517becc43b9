#pragma once
// One row of a team's roster: the leader or a worker.

#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/records/member_usage.hpp"
#include "wire/records/worker_result.hpp"
#include "wire/tagged.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct TeamMember {
    Uuid session_id;
    bool is_leader = false;
    std::optional<std::string> name;
    std::optional<std::string> role;
    TeamAgent agent;
    std::optional<std::string> model;
    TeamMemberState state{};
    std::optional<std::string> branch;
    std::optional<std::string> working_dir;
    std::optional<Timestamp> started_at;
    std::optional<Timestamp> last_activity;
    std::optional<WorkerResult> result;
    TeamPermissionMode permission_mode = TeamPermissionMode::Bypass;
    std::optional<MemberUsage> usage;

    bool operator==(const TeamMember&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::TeamMember);

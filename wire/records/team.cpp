#include "wire/records/team.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::Team;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "Team",
                   field<&R::id>("id"),
                   field<&R::name>("name"),
                   field<&R::leader_session_id>("leader_session_id"),
                   field<&R::worker_session_ids>("worker_session_ids", defaulted),
                   field<&R::status>("status"),
                   field<&R::created_at>("created_at"),
                   field<&R::last_active>("last_active"),
                   field<&R::updated_at>("updated_at", defaulted),
                   field<&R::project_id>("project_id", optional_defaulted),
                   field<&R::worker_results>("worker_results", defaulted),
                   field<&R::final_result>("final_result", optional_defaulted),
                   field<&R::leader_agent>("leader_agent", defaulted),
                   field<&R::worker_agents>("worker_agents", defaulted),
                   field<&R::headless>("headless", defaulted),
                   field<&R::root_dir>("root_dir", optional_defaulted),
                   field<&R::permission_mode>("permission_mode", defaulted),
                   field<&R::worker_roles>("worker_roles", defaulted),
                   field<&R::leader_instructions>("leader_instructions", optional_defaulted),
                   field<&R::worker_instructions>("worker_instructions", optional_defaulted),
                   field<&R::worker_meta>("worker_meta", defaulted),
                   field<&R::queued_assignments>("queued_assignments", defaulted));

VESK_WIRE_DEFINE(vesk::wire::Team);

VESK_WIRE_DESCRIBE(TeamWaitRecord, "TeamWaitRecord",
                   field<&TeamWaitRecord::wait_id>("wait_id"),
                   field<&TeamWaitRecord::team_id>("team_id"),
                   field<&TeamWaitRecord::sessions>("sessions"));

VESK_WIRE_DEFINE(vesk::wire::TeamWaitRecord);

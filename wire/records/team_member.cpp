#include "wire/records/team_member.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::TeamMember;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "TeamMember",
                   field<&R::session_id>("session_id"),
                   field<&R::is_leader>("is_leader"),
                   field<&R::name>("name", optional_defaulted),
                   field<&R::role>("role", optional_defaulted),
                   field<&R::agent>("agent"),
                   field<&R::model>("model", optional_defaulted),
                   field<&R::state>("state"),
                   field<&R::branch>("branch", optional_defaulted),
                   field<&R::working_dir>("working_dir", optional_defaulted),
                   field<&R::started_at>("started_at", optional_defaulted),
                   field<&R::last_activity>("last_activity", optional_defaulted),
                   field<&R::result>("result", optional_defaulted),
                   field<&R::permission_mode>("permission_mode", defaulted),
                   field<&R::usage>("usage", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::TeamMember);

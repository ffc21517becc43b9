// Tables of the group A kinds that carry a SessionInfo.

#include "wire/messages/a_sessions.hpp"

#include "wire/messages/a_parts.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;
using vesk::wire::optional_defaulted;

VESK_WIRE_DESCRIBE_VARIANT(m::NodeCommandStarted, "ServerMessage", "NodeCommandStarted", "node_command_started",
                           field<&m::NodeCommandStarted::node_id>("node_id"),
                           field<&m::NodeCommandStarted::command_name>("command_name"),
                           field<&m::NodeCommandStarted::session>("session"));
VESK_WIRE_DESCRIBE_VARIANT(m::TeamCreated, "ServerMessage", "TeamCreated", "team_created",
                           field<&m::TeamCreated::team>("team"),
                           field<&m::TeamCreated::leader_session>("leader_session", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::WorkerSpawned, "ServerMessage", "WorkerSpawned", "worker_spawned",
                           field<&m::WorkerSpawned::team>("team"),
                           field<&m::WorkerSpawned::worker_session>("worker_session"));

namespace vesk::wire::messages {

void add_group_a_sessions(BodyTable<ServerKind>& t) {
    t.add<msg::NodeCommandStarted>();
    t.add<msg::TeamCreated>();
    t.add<msg::WorkerSpawned>();
}

}  // namespace vesk::wire::messages

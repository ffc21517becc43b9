// ServerMessage kinds of group A: one table per kind, then one add<> line.
// (see wire/README.md, "Adding a server message kind").

#include "wire/messages/a.hpp"

#include "wire/messages/a_parts.hpp"
#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;

VESK_WIRE_DESCRIBE_VARIANT(m::AgentEvent, "ServerMessage", "AgentEvent", "agent_event",
                           field<&m::AgentEvent::run_id>("run_id"), field<&m::AgentEvent::event>("event"));

namespace vesk::wire::messages {

void add_group_a(BodyTable<ServerKind>& t) {
    t.add<msg::AgentEvent>();
    add_group_a_chats(t);
    add_group_a_sessions(t);
    add_group_a_teams(t);
    add_group_a_inventory(t);
    add_group_a_project_files(t);
    add_group_a_fs(t);
    add_group_a_git(t);
}

}  // namespace vesk::wire::messages

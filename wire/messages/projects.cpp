// Project and notification messages.

#include "wire/messages/projects.hpp"

#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;

VESK_WIRE_DESCRIBE_VARIANT(m::ProjectCreated, "ServerMessage", "ProjectCreated", "project_created",
                           field<&m::ProjectCreated::project>("project"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectList, "ServerMessage", "ProjectList", "project_list",
                           field<&m::ProjectList::projects>("projects"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectUpdated, "ServerMessage", "ProjectUpdated", "project_updated",
                           field<&m::ProjectUpdated::project>("project"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectDeleted, "ServerMessage", "ProjectDeleted", "project_deleted",
                           field<&m::ProjectDeleted::project_id>("project_id"));
VESK_WIRE_DESCRIBE_VARIANT(m::Notifications, "ServerMessage", "Notifications", "notifications",
                           field<&m::Notifications::items>("items"), field<&m::Notifications::now_ms>("now_ms"),
                           field<&m::Notifications::active_clients>("active_clients"));

namespace vesk::wire::messages {

void add_projects(BodyTable<ServerKind>& t) {
    t.add<msg::ProjectCreated>();
    t.add<msg::ProjectList>();
    t.add<msg::ProjectUpdated>();
    t.add<msg::ProjectDeleted>();
    t.add<msg::Notifications>();
}

}  // namespace vesk::wire::messages

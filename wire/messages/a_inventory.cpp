// Tables of the node inventory kinds.

#include "wire/messages/a_inventory.hpp"

#include "wire/messages/a_parts.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;
using vesk::wire::optional_defaulted;

VESK_WIRE_DESCRIBE_VARIANT(m::ProcessList, "ServerMessage", "ProcessList", "process_list",
                           field<&m::ProcessList::processes>("processes"));
VESK_WIRE_DESCRIBE_VARIANT(m::LocalAddresses, "ServerMessage", "LocalAddresses", "local_addresses",
                           field<&m::LocalAddresses::addresses>("addresses"));
VESK_WIRE_DESCRIBE_VARIANT(m::OsUserList, "ServerMessage", "OsUserList", "os_user_list",
                           field<&m::OsUserList::node_id>("node_id"), field<&m::OsUserList::users>("users"));
VESK_WIRE_DESCRIBE_VARIANT(m::DiscoveredNodes, "ServerMessage", "DiscoveredNodes", "discovered_nodes",
                           field<&m::DiscoveredNodes::nodes>("nodes"),
                           field<&m::DiscoveredNodes::message>("message", optional_defaulted));

namespace vesk::wire::messages {

void add_group_a_inventory(BodyTable<ServerKind>& t) {
    t.add<msg::ProcessList>();
    t.add<msg::LocalAddresses>();
    t.add<msg::OsUserList>();
    t.add<msg::DiscoveredNodes>();
}

}  // namespace vesk::wire::messages

// The remote-update settings and cluster preference messages.

#include "wire/messages/groups.hpp"
#include "wire/messages/updates.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;

VESK_WIRE_DESCRIBE_VARIANT(m::RemoteUpdateSettings, "ServerMessage", "RemoteUpdateSettings", "remote_update_settings",
                           field<&m::RemoteUpdateSettings::settings>("settings"));
VESK_WIRE_DESCRIBE_VARIANT(m::ClusterPreferences, "ServerMessage", "ClusterPreferences", "cluster_preferences",
                           field<&m::ClusterPreferences::preferences>("preferences"));

namespace vesk::wire::messages {

void add_update_settings(BodyTable<ServerKind>& t) {
    t.add<msg::RemoteUpdateSettings>();
    t.add<msg::ClusterPreferences>();
}

}  // namespace vesk::wire::messages

// The ServerMessage kinds without fields.

#include "wire/messages/core.hpp"

#include "wire/messages/groups.hpp"

VESK_WIRE_DESCRIBE_VARIANT(vesk::wire::msg::KeepaliveAck, "ServerMessage", "KeepaliveAck", "keepalive_ack");
VESK_WIRE_DESCRIBE_VARIANT(vesk::wire::msg::NotesChanged, "ServerMessage", "NotesChanged", "notes_changed");

namespace vesk::wire::messages {

void add_core(BodyTable<ServerKind>& t) {
    t.add<msg::KeepaliveAck>();
    t.add<msg::NotesChanged>();
}

}  // namespace vesk::wire::messages

// ServerMessage kinds of group C: one table per kind, then one add<> line
// (see wire/README.md, "Adding a server message kind").

#include "wire/messages/c.hpp"

#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::defaulted;
using vesk::wire::field;

VESK_WIRE_DESCRIBE_VARIANT(m::Attached, "ServerMessage", "Attached", "attached",
                           field<&m::Attached::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(m::Output, "ServerMessage", "Output", "output", field<&m::Output::session_id>("session_id"),
                           field<&m::Output::seq>("seq", defaulted), field<&m::Output::data>("data"));
VESK_WIRE_DESCRIBE_VARIANT(m::ResyncRequired, "ServerMessage", "ResyncRequired", "resync_required",
                           field<&m::ResyncRequired::session_id>("session_id"),
                           field<&m::ResyncRequired::last_seq>("last_seq"));

namespace vesk::wire::messages {

void add_group_c(BodyTable<ServerKind>& t) {
    t.add<msg::Attached>();
    t.add<msg::Output>();
    t.add<msg::ResyncRequired>();
}

}  // namespace vesk::wire::messages

// ClientMessage kinds of the sessions and terminals group: one table per
// kind, then one add<> line (see wire/README.md, "Adding a request kind").

#include "wire/requests/sessions.hpp"

#include "wire/requests/groups.hpp"

namespace r = vesk::wire::req;
using vesk::wire::field;
using vesk::wire::optional;
namespace flag = vesk::wire::flag;

VESK_WIRE_DESCRIBE_VARIANT(r::SendInput, "ClientMessage", "SendInput", "send_input",
                           field<&r::SendInput::session_id>("session_id"), field<&r::SendInput::input>("input"),
                           field<&r::SendInput::connection_id>("connection_id", optional, flag::omit_when_absent));
VESK_WIRE_DESCRIBE_VARIANT(r::ListSessions, "ClientMessage", "ListSessions", "list_sessions");

namespace vesk::wire::requests {

void add_sessions(BodyTable<RequestKind>& t) {
    t.add<req::SendInput>();
    t.add<req::ListSessions>();
}

}  // namespace vesk::wire::requests

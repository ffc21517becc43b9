// Session messages: creation, lists, attach and detach, output, kills and claims.

#include "wire/messages/sessions.hpp"

#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::defaulted;
using vesk::wire::field;
using vesk::wire::optional_defaulted;

VESK_WIRE_DESCRIBE_VARIANT(m::SessionCreated, "ServerMessage", "SessionCreated", "session_created",
                           field<&m::SessionCreated::session>("session"));
VESK_WIRE_DESCRIBE_VARIANT(m::SessionList, "ServerMessage", "SessionList", "session_list",
                           field<&m::SessionList::sessions>("sessions"));
VESK_WIRE_DESCRIBE_VARIANT(m::Attached, "ServerMessage", "Attached", "attached",
                           field<&m::Attached::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(m::Detached, "ServerMessage", "Detached", "detached",
                           field<&m::Detached::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(m::Output, "ServerMessage", "Output", "output", field<&m::Output::session_id>("session_id"),
                           field<&m::Output::seq>("seq", defaulted), field<&m::Output::data>("data"));
VESK_WIRE_DESCRIBE_VARIANT(m::SessionUpdated, "ServerMessage", "SessionUpdated", "session_updated",
                           field<&m::SessionUpdated::session>("session"));
VESK_WIRE_DESCRIBE_VARIANT(m::SessionKilled, "ServerMessage", "SessionKilled", "session_killed",
                           field<&m::SessionKilled::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(m::SessionUnknown, "ServerMessage", "SessionUnknown", "session_unknown",
                           field<&m::SessionUnknown::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(m::SessionClaimed, "ServerMessage", "SessionClaimed", "session_claimed",
                           field<&m::SessionClaimed::session_id>("session_id"),
                           field<&m::SessionClaimed::claimed_by>("claimed_by", optional_defaulted),
                           field<&m::SessionClaimed::claim_id>("claim_id", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::TerminalOpened, "ServerMessage", "TerminalOpened", "terminal_opened",
                           field<&m::TerminalOpened::session>("session"));

namespace vesk::wire::messages {

void add_sessions(BodyTable<ServerKind>& t) {
    t.add<msg::SessionCreated>();
    t.add<msg::SessionList>();
    t.add<msg::Attached>();
    t.add<msg::Detached>();
    t.add<msg::Output>();
    t.add<msg::SessionUpdated>();
    t.add<msg::SessionKilled>();
    t.add<msg::SessionUnknown>();
    t.add<msg::SessionClaimed>();
    t.add<msg::TerminalOpened>();
}

}  // namespace vesk::wire::messages

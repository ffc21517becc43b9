#include "wire/records/inbox_entry.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::InboxEntry;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "InboxEntry",
                   field<&R::seq>("seq"),
                   field<&R::from_session_id>("from_session_id"),
                   field<&R::payload>("payload"),
                   field<&R::delivered_at>("delivered_at"));

VESK_WIRE_DEFINE(vesk::wire::InboxEntry);

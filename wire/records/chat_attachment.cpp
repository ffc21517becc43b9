#include "wire/records/chat_attachment.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::ChatAttachment;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "ChatAttachment",
                   field<&R::id>("id"),
                   field<&R::node_id>("node_id", optional_defaulted),
                   field<&R::node_label>("node_label"),
                   field<&R::path>("path"),
                   field<&R::kind>("kind"),
                   field<&R::added_at>("added_at"));

VESK_WIRE_DEFINE(vesk::wire::ChatAttachment);

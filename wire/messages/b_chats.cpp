// Tables of the chat update and chat context kinds.

#include "wire/messages/b_chats.hpp"

#include "wire/engine.hpp"
#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;
using vesk::wire::optional_defaulted;

VESK_WIRE_DESCRIBE_VARIANT(m::ChatUpdated, "ServerMessage", "ChatUpdated", "chat_updated",
                           field<&m::ChatUpdated::chat>("chat"));
VESK_WIRE_DESCRIBE_VARIANT(m::ChatContextListing, "ServerMessage", "ChatContextListing", "chat_context_listing",
                           field<&m::ChatContextListing::chat_id>("chat_id"),
                           field<&m::ChatContextListing::entries>("entries"));
VESK_WIRE_DESCRIBE_VARIANT(m::ChatContextFile, "ServerMessage", "ChatContextFile", "chat_context_file",
                           field<&m::ChatContextFile::chat_id>("chat_id"),
                           field<&m::ChatContextFile::path>("path"),
                           field<&m::ChatContextFile::content>("content"),
                           field<&m::ChatContextFile::stale>("stale"),
                           field<&m::ChatContextFile::cached_at>("cached_at", optional_defaulted));

namespace vesk::wire::messages {

void add_group_b_chats(BodyTable<ServerKind>& t) {
    t.add<msg::ChatUpdated>();
    t.add<msg::ChatContextListing>();
    t.add<msg::ChatContextFile>();
}

}  // namespace vesk::wire::messages

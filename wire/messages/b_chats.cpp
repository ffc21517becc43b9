// Tables of the chat kinds of group B and the MCP server list.

#include "wire/messages/b_chats.hpp"

#include "wire/engine.hpp"
#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;
using vesk::wire::optional_defaulted;

VESK_WIRE_DESCRIBE_VARIANT(m::ChatUpdated, "ServerMessage", "ChatUpdated", "chat_updated",
                           field<&m::ChatUpdated::chat>("chat"));
VESK_WIRE_DESCRIBE_VARIANT(m::ChatDeleted, "ServerMessage", "ChatDeleted", "chat_deleted",
                           field<&m::ChatDeleted::chat_id>("chat_id"));
VESK_WIRE_DESCRIBE_VARIANT(m::ChatAttachmentStatuses, "ServerMessage", "ChatAttachmentStatuses",
                           "chat_attachment_statuses", field<&m::ChatAttachmentStatuses::chat_id>("chat_id"),
                           field<&m::ChatAttachmentStatuses::statuses>("statuses"));
VESK_WIRE_DESCRIBE_VARIANT(m::ChatDesignScreens, "ServerMessage", "ChatDesignScreens", "chat_design_screens",
                           field<&m::ChatDesignScreens::chat_id>("chat_id"),
                           field<&m::ChatDesignScreens::screens>("screens"));
VESK_WIRE_DESCRIBE_VARIANT(m::McpServerList, "ServerMessage", "McpServerList", "mcp_server_list",
                           field<&m::McpServerList::servers>("servers"));
VESK_WIRE_DESCRIBE_VARIANT(m::ChatHistory, "ServerMessage", "ChatHistory", "chat_history",
                           field<&m::ChatHistory::chat>("chat"), field<&m::ChatHistory::lines>("lines"),
                           field<&m::ChatHistory::append>("append"));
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
    t.add<msg::ChatDeleted>();
    t.add<msg::ChatAttachmentStatuses>();
    t.add<msg::ChatDesignScreens>();
    t.add<msg::McpServerList>();
    t.add<msg::ChatHistory>();
    t.add<msg::ChatContextListing>();
    t.add<msg::ChatContextFile>();
}

}  // namespace vesk::wire::messages

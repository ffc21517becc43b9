// Field tables of the chat requests: agent chats, their settings, messages, permissions and attachments.

#include "wire/requests/chats.hpp"

#include "wire/requests/groups.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE_VARIANT(req::ListChats, "ClientMessage", "ListChats", "list_chats");
VESK_WIRE_DESCRIBE_VARIANT(req::CreateChat, "ClientMessage", "CreateChat", "create_chat",
                           field<&req::CreateChat::title>("title"),
                           field<&req::CreateChat::project_id>("project_id", optional, flag::omit_when_absent),
                           field<&req::CreateChat::provider>("provider"),
                           field<&req::CreateChat::model>("model", optional),
                           field<&req::CreateChat::permission_mode>("permission_mode", optional),
                           field<&req::CreateChat::mcp_servers>("mcp_servers", optional),
                           field<&req::CreateChat::workspace_kind>("workspace_kind"),
                           field<&req::CreateChat::workspace_dir>("workspace_dir", optional),
                           field<&req::CreateChat::attachments>("attachments"));
VESK_WIRE_DESCRIBE_VARIANT(req::OpenChat, "ClientMessage", "OpenChat", "open_chat",
                           field<&req::OpenChat::chat_id>("chat_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::RenameChat, "ClientMessage", "RenameChat", "rename_chat",
                           field<&req::RenameChat::chat_id>("chat_id"),
                           field<&req::RenameChat::title>("title"));
VESK_WIRE_DESCRIBE_VARIANT(req::UpdateChatSettings, "ClientMessage", "UpdateChatSettings", "update_chat_settings",
                           field<&req::UpdateChatSettings::chat_id>("chat_id"),
                           field<&req::UpdateChatSettings::settings>("settings"));
VESK_WIRE_DESCRIBE_VARIANT(req::ListMcpServers, "ClientMessage", "ListMcpServers", "list_mcp_servers",
                           field<&req::ListMcpServers::working_dir>("working_dir", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::DeleteChat, "ClientMessage", "DeleteChat", "delete_chat",
                           field<&req::DeleteChat::chat_id>("chat_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::SendChatMessage, "ClientMessage", "SendChatMessage", "send_chat_message",
                           field<&req::SendChatMessage::chat_id>("chat_id"),
                           field<&req::SendChatMessage::text>("text"),
                           field<&req::SendChatMessage::linked_notes>("linked_notes"),
                           field<&req::SendChatMessage::files>("files"));
VESK_WIRE_DESCRIBE_VARIANT(req::ApproveChatPermissions, "ClientMessage", "ApproveChatPermissions", "approve_chat_permissions",
                           field<&req::ApproveChatPermissions::chat_id>("chat_id"),
                           field<&req::ApproveChatPermissions::request_ids>("request_ids"),
                           field<&req::ApproveChatPermissions::answers>("answers"));
VESK_WIRE_DESCRIBE_VARIANT(req::StopChat, "ClientMessage", "StopChat", "stop_chat",
                           field<&req::StopChat::chat_id>("chat_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::AddChatAttachments, "ClientMessage", "AddChatAttachments", "add_chat_attachments",
                           field<&req::AddChatAttachments::chat_id>("chat_id"),
                           field<&req::AddChatAttachments::items>("items"));
VESK_WIRE_DESCRIBE_VARIANT(req::RemoveChatAttachments, "ClientMessage", "RemoveChatAttachments", "remove_chat_attachments",
                           field<&req::RemoveChatAttachments::chat_id>("chat_id"),
                           field<&req::RemoveChatAttachments::attachment_ids>("attachment_ids"));
VESK_WIRE_DESCRIBE_VARIANT(req::GetChatAttachmentStatuses, "ClientMessage", "GetChatAttachmentStatuses", "get_chat_attachment_statuses",
                           field<&req::GetChatAttachmentStatuses::chat_id>("chat_id"),
                           field<&req::GetChatAttachmentStatuses::refresh>("refresh"));
VESK_WIRE_DESCRIBE_VARIANT(req::GetChatDesignScreens, "ClientMessage", "GetChatDesignScreens", "get_chat_design_screens",
                           field<&req::GetChatDesignScreens::chat_id>("chat_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::ReadChatContextFile, "ClientMessage", "ReadChatContextFile", "read_chat_context_file",
                           field<&req::ReadChatContextFile::chat_id>("chat_id"),
                           field<&req::ReadChatContextFile::path>("path"),
                           field<&req::ReadChatContextFile::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ListChatContext, "ClientMessage", "ListChatContext", "list_chat_context",
                           field<&req::ListChatContext::chat_id>("chat_id"));

namespace vesk::wire::requests {

void add_chats(BodyTable<RequestKind>& t) {
    t.add<req::ListChats>();
    t.add<req::CreateChat>();
    t.add<req::OpenChat>();
    t.add<req::RenameChat>();
    t.add<req::UpdateChatSettings>();
    t.add<req::ListMcpServers>();
    t.add<req::DeleteChat>();
    t.add<req::SendChatMessage>();
    t.add<req::ApproveChatPermissions>();
    t.add<req::StopChat>();
    t.add<req::AddChatAttachments>();
    t.add<req::RemoveChatAttachments>();
    t.add<req::GetChatAttachmentStatuses>();
    t.add<req::GetChatDesignScreens>();
    t.add<req::ReadChatContextFile>();
    t.add<req::ListChatContext>();
}

}  // namespace vesk::wire::requests

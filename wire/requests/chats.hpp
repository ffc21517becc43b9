#pragma once
// Chat requests: agent chats, their settings, messages, permissions and
// attachments.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/requests/common.hpp"

namespace vesk::wire::req {

// `list_chats`
struct ListChats {
    static constexpr RequestKind kind = RequestKind::ListChats;
    bool operator==(const ListChats&) const = default;
};

// `create_chat`
struct CreateChat {
    static constexpr RequestKind kind = RequestKind::CreateChat;
    std::string title;
    std::optional<Uuid> project_id;  // left out when absent
    AgentProvider provider{};
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;
    std::optional<std::vector<std::string>> mcp_servers;
    ChatWorkspaceKind workspace_kind{};
    std::optional<std::string> workspace_dir;
    std::vector<ChatAttachmentInput> attachments;
    bool operator==(const CreateChat&) const = default;
};

// `open_chat`
struct OpenChat {
    static constexpr RequestKind kind = RequestKind::OpenChat;
    Uuid chat_id;
    bool operator==(const OpenChat&) const = default;
};

// `rename_chat`
struct RenameChat {
    static constexpr RequestKind kind = RequestKind::RenameChat;
    Uuid chat_id;
    std::string title;
    bool operator==(const RenameChat&) const = default;
};

// `update_chat_settings`
struct UpdateChatSettings {
    static constexpr RequestKind kind = RequestKind::UpdateChatSettings;
    Uuid chat_id;
    ChatSettings settings;
    bool operator==(const UpdateChatSettings&) const = default;
};

// `list_mcp_servers`
struct ListMcpServers {
    static constexpr RequestKind kind = RequestKind::ListMcpServers;
    std::optional<std::string> working_dir;
    bool operator==(const ListMcpServers&) const = default;
};

// `delete_chat`
struct DeleteChat {
    static constexpr RequestKind kind = RequestKind::DeleteChat;
    Uuid chat_id;
    bool operator==(const DeleteChat&) const = default;
};

// `send_chat_message`
struct SendChatMessage {
    static constexpr RequestKind kind = RequestKind::SendChatMessage;
    Uuid chat_id;
    std::string text;
    std::vector<std::string> linked_notes;
    std::vector<ChatFileUploadInput> files;
    bool operator==(const SendChatMessage&) const = default;
};

// `approve_chat_permissions`
struct ApproveChatPermissions {
    static constexpr RequestKind kind = RequestKind::ApproveChatPermissions;
    Uuid chat_id;
    std::vector<std::string> request_ids;
    std::map<std::string, std::map<std::string, std::string>> answers;
    bool operator==(const ApproveChatPermissions&) const = default;
};

// `stop_chat`
struct StopChat {
    static constexpr RequestKind kind = RequestKind::StopChat;
    Uuid chat_id;
    bool operator==(const StopChat&) const = default;
};

// `add_chat_attachments`
struct AddChatAttachments {
    static constexpr RequestKind kind = RequestKind::AddChatAttachments;
    Uuid chat_id;
    std::vector<ChatAttachmentInput> items;
    bool operator==(const AddChatAttachments&) const = default;
};

// `remove_chat_attachments`
struct RemoveChatAttachments {
    static constexpr RequestKind kind = RequestKind::RemoveChatAttachments;
    Uuid chat_id;
    std::vector<Uuid> attachment_ids;
    bool operator==(const RemoveChatAttachments&) const = default;
};

// `get_chat_attachment_statuses`
struct GetChatAttachmentStatuses {
    static constexpr RequestKind kind = RequestKind::GetChatAttachmentStatuses;
    Uuid chat_id;
    bool refresh{};
    bool operator==(const GetChatAttachmentStatuses&) const = default;
};

// `get_chat_design_screens`
struct GetChatDesignScreens {
    static constexpr RequestKind kind = RequestKind::GetChatDesignScreens;
    Uuid chat_id;
    bool operator==(const GetChatDesignScreens&) const = default;
};

// `read_chat_context_file`
struct ReadChatContextFile {
    static constexpr RequestKind kind = RequestKind::ReadChatContextFile;
    Uuid chat_id;
    std::string path;
    std::optional<Uuid> node_id;
    bool operator==(const ReadChatContextFile&) const = default;
};

// `list_chat_context`
struct ListChatContext {
    static constexpr RequestKind kind = RequestKind::ListChatContext;
    Uuid chat_id;
    bool operator==(const ListChatContext&) const = default;
};

}  // namespace vesk::wire::req

#pragma once
// ServerMessage kinds of group B about chats: a changed or deleted chat,
// attachment states, design screens, the context listing and one context
// file, a chat's history and the MCP server list. Tables in
// wire/messages/b_chats.cpp.

#include <optional>
#include <string>
#include <vector>

#include "wire/records/chat_context.hpp"
#include "wire/records/chat_design_screen.hpp"
#include "wire/records/chat_info.hpp"
#include "wire/records/notification_record.hpp"
#include "wire/server_message.hpp"
#include "wire/types.hpp"

namespace vesk::wire::msg {

// `chat_updated`: the chat's whole record after a change (e.g. `rename_chat`).
struct ChatUpdated {
    static constexpr ServerKind kind = ServerKind::ChatUpdated;
    ChatInfo chat;
    bool operator==(const ChatUpdated&) const = default;
};

// `chat_deleted`: a chat was deleted.
struct ChatDeleted {
    static constexpr ServerKind kind = ServerKind::ChatDeleted;
    Uuid chat_id;
    bool operator==(const ChatDeleted&) const = default;
};

// `chat_attachment_statuses`: the state of each attachment of a chat.
struct ChatAttachmentStatuses {
    static constexpr ServerKind kind = ServerKind::ChatAttachmentStatuses;
    Uuid chat_id;
    std::vector<ChatAttachmentStatus> statuses;
    bool operator==(const ChatAttachmentStatuses&) const = default;
};

// `chat_design_screens`: the answer to `get_chat_design_screens`.
struct ChatDesignScreens {
    static constexpr ServerKind kind = ServerKind::ChatDesignScreens;
    Uuid chat_id;
    std::vector<ChatDesignScreen> screens;
    bool operator==(const ChatDesignScreens&) const = default;
};

// `chat_context_listing`: the answer to `list_chat_context`.
struct ChatContextListing {
    static constexpr ServerKind kind = ServerKind::ChatContextListing;
    Uuid chat_id;
    std::vector<ChatContextEntry> entries;
    bool operator==(const ChatContextListing&) const = default;
};

// `chat_context_file`: the answer to `read_chat_context_file`.
struct ChatContextFile {
    static constexpr ServerKind kind = ServerKind::ChatContextFile;
    Uuid chat_id;
    std::string path;
    std::string content;
    bool stale = false;  // a cached copy served while the owning node is offline
    std::optional<Timestamp> cached_at;
    bool operator==(const ChatContextFile&) const = default;
};

// `mcp_server_list`: the MCP servers the daemon knows of.
struct McpServerList {
    static constexpr ServerKind kind = ServerKind::McpServerList;
    std::vector<McpServerInfo> servers;
    bool operator==(const McpServerList&) const = default;
};

// `chat_history`: a chat with lines of its history; `append` adds them to
// what the client already shows.
struct ChatHistory {
    static constexpr ServerKind kind = ServerKind::ChatHistory;
    ChatInfo chat;
    std::vector<std::string> lines;
    bool append = false;
    bool operator==(const ChatHistory&) const = default;
};

}  // namespace vesk::wire::msg

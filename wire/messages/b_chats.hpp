#pragma once
// ServerMessage kinds of group B about one chat: its changed record, its
// context listing and one context file. Tables in wire/messages/b_chats.cpp.

#include <optional>
#include <string>
#include <vector>

#include "wire/records/chat_context.hpp"
#include "wire/records/chat_info.hpp"
#include "wire/server_message.hpp"
#include "wire/types.hpp"

namespace vesk::wire::msg {

// `chat_updated`: the chat's whole record after a change (e.g. `rename_chat`).
struct ChatUpdated {
    static constexpr ServerKind kind = ServerKind::ChatUpdated;
    ChatInfo chat;
    bool operator==(const ChatUpdated&) const = default;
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

}  // namespace vesk::wire::msg

#pragma once
// One agent chat: its settings, workspace, attachments and running session.

#include <optional>
#include <string>
#include <vector>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/records/chat_attachment.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct ChatInfo {
    Uuid id;
    std::optional<Uuid> project_id;  // left out of the written form when none
    std::string title;
    AgentProvider provider{};
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;  // free text, not TeamPermissionMode
    std::optional<std::vector<std::string>> mcp_servers;  // none differs from an empty list
    ChatWorkspaceKind workspace_kind{};
    std::string workspace_dir;
    std::optional<Uuid> session_id;
    std::vector<ChatAttachment> attachments;
    bool is_working = false;
    std::optional<Timestamp> last_answer_at;
    Timestamp created_at;
    Timestamp updated_at;

    bool operator==(const ChatInfo&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::ChatInfo);

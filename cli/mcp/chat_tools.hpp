#pragma once
// The chat tool server's side of a tool call: the chat id from the
// environment, the title check, the context listing and file texts.

#include <string>
#include <vector>

#include "cli/mcp/daemon_link.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"
#include "wire/json.hpp"
#include "wire/messages/b_chats.hpp"

namespace vesk::mcp {

inline constexpr std::size_t max_chat_title_chars = 64;

Result<Uuid> chat_id_from_env();

// The trimmed title, or why it is refused.
Result<std::string> validate_chat_title(const json::Value& arguments);

std::string render_context_listing(const std::vector<wire::ChatContextEntry>& entries);
std::string render_context_file(const wire::msg::ChatContextFile& file);

// One "tools/call": chat id, then connection, then the tool by name.
Result<std::string> handle_chat_tool_call(const std::string& name, const json::Value& arguments,
                                          const DaemonConnector& connect);

}  // namespace vesk::mcp

#include "daemon/server/limits.hpp"

#include <algorithm>
#include <array>

namespace vesk::daemon {
namespace {

// The request kinds whose bodies may be large.
constexpr std::array<std::string_view, 18> bulk_kinds = {
    "add_chat_attachments", "app_log_response",  "frontend_diagnostics_response",
    "fs_upload",            "fs_write_text",     "save_agent_asset",
    "save_agent_doc",       "save_session_file", "send_chat_message",
    "send_pty_input",       "update_node_daemon", "upload_daemon",
    "upload_note",          "upload_project_file", "write_note",
    "write_project_file",   "relay_team_message", "task_move_step",
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::size_t request_size_limit(std::string_view type) {
    bool bulk = std::find(bulk_kinds.begin(), bulk_kinds.end(), type) != bulk_kinds.end();
    return bulk ? max_bulk_request_bytes : max_request_bytes;
}

std::optional<std::string_view> leading_type(std::string_view prefix) {
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < prefix.size() && is_space(prefix[i])) ++i;
    };
    auto expect = [&](std::string_view token) {
        skip_space();
        if (prefix.substr(i, token.size()) != token) return false;
        i += token.size();
        return true;
    };
    if (!expect("{") || !expect("\"type\"") || !expect(":") || !expect("\"")) return std::nullopt;
    auto end = prefix.find_first_of("\"\\", i);
    // An escaped name is no request type; a name still going on is not known yet.
    if (end == std::string_view::npos || prefix[end] == '\\') return std::nullopt;
    return prefix.substr(i, end - i);
}

}  // namespace vesk::daemon

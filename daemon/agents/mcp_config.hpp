#pragma once
// The MCP servers the agents' own configuration files define for a working
// folder: Claude's `~/.claude.json` (the user's servers, and those it keeps
// for that folder) and `<folder>/.mcp.json` (the folder's), Codex's
// `~/.codex/config.toml` (`[mcp_servers.<name>]`). Files that are missing or
// unreadable add nothing.
#include <filesystem>
#include <optional>
#include <vector>

#include "wire/records/notification_record.hpp"

namespace vesk::daemon::agents {

// `home`: the daemon user's home folder; `working_dir`: the folder asked for, or none.
std::vector<wire::McpServerInfo> configured_mcp_servers(const std::filesystem::path& home,
                                                        const std::optional<std::filesystem::path>& working_dir);

}  // namespace vesk::daemon::agents

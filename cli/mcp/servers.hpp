#pragma once
// `vesk team mcp` and `vesk chat mcp`: the two tool servers on standard
// input and output, each tool call over its own daemon connection.

#include "cli/mcp/server.hpp"

namespace vesk::mcp {

Status run_team_mcp_server(McpDaemonSettings settings);
Status run_chat_mcp_server(McpDaemonSettings settings);

}  // namespace vesk::mcp

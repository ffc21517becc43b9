#pragma once
// The subcommands that serve agents without the runner's connection:
// `guide` and the start of the two MCP tool servers.

#include <string_view>

#include "cli/tree/cli.hpp"
#include "util/error.hpp"

namespace vesk::cli {

// The orchestration guide, printed by `vesk guide`.
extern const std::string_view orchestration_guide;

void run_guide_command();

// `team mcp` / `chat mcp`: --host or 127.0.0.1, --port or 9178, --tls and the
// token; profiles and the node list are not consulted.
Status run_team_mcp_command(const Cli& cli);
Status run_chat_mcp_command(const Cli& cli);

}  // namespace vesk::cli

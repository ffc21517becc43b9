#pragma once
// The tool lists that the two servers answer "tools/list" with. The
// descriptions are what the agents are told about team work: keep them exact.

#include "wire/json.hpp"

namespace vesk::mcp {

json::Value team_tool_catalogue();  // the 13 team tools
json::Value chat_tool_catalogue();  // the 3 chat tools

}  // namespace vesk::mcp

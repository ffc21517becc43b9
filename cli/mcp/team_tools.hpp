#pragma once
// The team tool server's side of a tool call: who the caller is, how its
// arguments are read, and the thirteen tools, each one request (team_wait:
// two) over the call's own daemon connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/mcp/daemon_link.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"
#include "wire/enums.hpp"
#include "wire/json.hpp"
#include "wire/tagged.hpp"

namespace vesk::mcp {

// The calling agent's place in its team, from the environment.
struct TeamContext {
    Uuid team_id;
    Uuid session_id;
    std::string role;  // "worker" when not set; reported back only
};

Result<TeamContext> team_env_context();

// Argument readers: a member of the wrong JSON type counts as absent.
std::optional<std::string> arg_string(const json::Value& arguments, std::string_view key);
Result<std::optional<wire::TeamAgent>> arg_worker_agent(const json::Value& arguments);
Result<std::optional<wire::ModelTier>> arg_tier(const json::Value& arguments);
Result<std::optional<wire::TeamPermissionMode>> arg_permission_mode(const json::Value& arguments);
std::optional<std::uint64_t> arg_timeout_ms(const json::Value& arguments);

// The team_status advice for the caller's own context fill, if any.
std::optional<std::string> context_advice(std::optional<std::uint8_t> context_pct);

// One "tools/call": context, then connection, then the tool by name.
Result<std::string> handle_team_tool_call(const std::string& name, const json::Value& arguments,
                                          const DaemonConnector& connect);

}  // namespace vesk::mcp

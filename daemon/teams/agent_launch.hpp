#pragma once
// Starting a team member's agent in the member's folder, told where the
// team tool server (`vesk team mcp`) is. The daemon's token and address
// reach the tool server only through the environment its agent starts it
// with (Claude: a private configuration file per member; Codex: its own
// environment, the names handed on), never through a command line.
//
// A member of a provider (Claude, Codex, OpenCode, OpenRouter) is an agent
// session (agents::AgentSessions::spawn): the leader stays for more turns,
// a worker's session ends with its first turn. A custom agent's program
// runs in a terminal session with an argument list. `launch_team_agent` is
// the one place that decides how.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/sessions/sessions.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"
#include "wire/enums.hpp"
#include "wire/tagged.hpp"

namespace vesk::daemon {

struct DaemonContext;

struct AgentLaunch {
    Uuid team_id;
    Uuid session_id;
    std::string role;  // what the member's tool server reports: "leader", "worker" or the worker's role
    wire::TeamAgent agent;
    std::optional<std::string> model;   // wins over the agent's own
    std::optional<std::string> prompt;  // none: the agent waits for a message
    // Stays for more after the prompt (the leader); else the session ends
    // with its first turn (a worker).
    bool interactive = false;
    std::vector<std::string> extra_args;
    wire::TeamPermissionMode permission_mode = wire::TeamPermissionMode::Bypass;
    std::filesystem::path working_dir;
    std::optional<std::string> name;
};

// The folder of a team's member configuration files.
std::filesystem::path team_agent_dir(const DaemonContext& context, const Uuid& team_id);

// The program and arguments of a custom agent's terminal session.
Result<std::vector<std::string>> custom_agent_argv(const AgentLaunch& launch);

// Writes the member's tool server configuration and starts its session.
Result<SessionRecord> launch_team_agent(DaemonContext& context, const AgentLaunch& launch);

// The agent's wire name ("claude", "open_code", ...).
std::string_view agent_kind(const wire::TeamAgent& agent);

// The model a tier stands for with a provider; none when it has no alias.
std::optional<std::string> tier_model(const wire::TeamAgent& agent, wire::ModelTier tier);

}  // namespace vesk::daemon

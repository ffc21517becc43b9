#pragma once
// Starting a team member's agent: the provider's program in the member's
// folder, told where the team tool server (`vesk team mcp`) is. The daemon's
// token and address reach the tool server only through the environment its
// agent starts it with (a private configuration file per member), never
// through a command line.
//
// Today a member runs as a terminal session of the provider's program with
// an argument list; `launch_team_agent` is the one place that decides how.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/sessions.hpp"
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
    // Stays for more after the prompt (the leader); else runs the prompt
    // to its end in the provider's streaming JSON mode (a worker).
    bool interactive = false;
    std::vector<std::string> extra_args;
    wire::TeamPermissionMode permission_mode = wire::TeamPermissionMode::Bypass;
    std::filesystem::path working_dir;
    std::optional<std::string> name;
};

// The folder of a team's member configuration files.
std::filesystem::path team_agent_dir(const DaemonContext& context, const Uuid& team_id);

// The program and arguments a member runs, given its tool server
// configuration file.
Result<std::vector<std::string>> team_agent_argv(const AgentLaunch& launch, const std::filesystem::path& mcp_config);

// Writes the member's tool server configuration and starts its session.
Result<SessionRecord> launch_team_agent(DaemonContext& context, const AgentLaunch& launch);

// The agent's wire name ("claude", "open_code", ...).
std::string_view agent_kind(const wire::TeamAgent& agent);

// The model a tier stands for with a provider; none when it has no alias.
std::optional<std::string> tier_model(const wire::TeamAgent& agent, wire::ModelTier tier);

}  // namespace vesk::daemon

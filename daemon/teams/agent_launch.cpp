#include "daemon/teams/agent_launch.hpp"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "daemon/agents/agent_sessions.hpp"
#include "daemon/daemon.hpp"
#include "daemon/projects/files.hpp"
#include "platform/local_programs.hpp"
#include "wire/json.hpp"

namespace vesk::daemon {
namespace {

namespace ta = wire::team_agent;
namespace fs = std::filesystem;

constexpr const char* tool_server_name = "vesk-team";

// `vesk` beside this daemon's own program, else the one on PATH.
std::string vesk_program() {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = self.parent_path() / "vesk";
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    return "vesk";
}

// Where the tool server reaches this daemon: the address it listens on, or
// loopback when it listens on every address.
std::string daemon_socket(const DaemonContext& context) {
    std::string host = context.config.bind;
    if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::" || host == "[::]") host = "[::1]";
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return fmt::format("{}:{}", host, context.port.load());
}

std::string claude_permission_mode(wire::TeamPermissionMode mode) {
    switch (mode) {
        case wire::TeamPermissionMode::AcceptEdits: return "acceptEdits";
        case wire::TeamPermissionMode::Plan: return "plan";
        case wire::TeamPermissionMode::Bypass: break;
    }
    return "bypassPermissions";
}

// Both prefixes: a tool server reads the legacy one first, so an inherited
// legacy variable must not shadow ours.
void put_both(json::Object& env, std::string_view suffix, const std::string& value) {
    env.emplace_back(fmt::format("TORMIL_{}", suffix), json::Value(value));
    env.emplace_back(fmt::format("VESK_{}", suffix), json::Value(value));
}

// What the member's tool server reads: the daemon, the token, the team and
// the member.
json::Object tool_server_env(const DaemonContext& context, const AgentLaunch& launch) {
    json::Object env;
    put_both(env, "DAEMON_SOCKET", daemon_socket(context));
    put_both(env, "TOKEN", context.config.token.value_or(""));
    put_both(env, "TEAM_ID", launch.team_id.to_string());
    put_both(env, "SESSION_ID", launch.session_id.to_string());
    put_both(env, "TEAM_ROLE", launch.role);
    return env;
}

std::vector<std::string> tool_server_args(const DaemonContext& context) {
    std::vector<std::string> args{"team", "mcp"};
    if (context.config.tls_cert) args.emplace_back("--tls");
    return args;
}

std::string mcp_config_text(const DaemonContext& context, const AgentLaunch& launch) {
    json::Array args;
    for (auto& a : tool_server_args(context)) args.emplace_back(std::move(a));
    json::Object server{{"type", json::Value("stdio")},
                        {"command", json::Value(vesk_program())},
                        {"args", json::Value(std::move(args))},
                        {"env", json::Value(tool_server_env(context, launch))}};
    json::Object servers{{tool_server_name, json::Value(std::move(server))}};
    json::Object root{{"mcpServers", json::Value(std::move(servers))}};
    return json::to_pretty(json::Value(std::move(root))) + "\n";
}

// The providers the daemon drives as agent sessions.
std::optional<wire::AgentProvider> provider_of(const wire::TeamAgent& agent) {
    if (std::holds_alternative<ta::Claude>(agent)) return wire::AgentProvider::Claude;
    if (std::holds_alternative<ta::Codex>(agent)) return wire::AgentProvider::Codex;
    if (std::holds_alternative<ta::OpenCode>(agent)) return wire::AgentProvider::OpenCode;
    if (std::holds_alternative<ta::OpenRouter>(agent)) return wire::AgentProvider::OpenRouter;
    return std::nullopt;
}

template <class Agent>
void append_agent_args(std::vector<std::string>& argv, const Agent& agent) {
    if (agent.args) argv.insert(argv.end(), agent.args->begin(), agent.args->end());
}

std::optional<std::string> agent_model(const wire::TeamAgent& agent) {
    return std::visit(
        [](const auto& a) -> std::optional<std::string> {
            if constexpr (requires { a.model; }) return a.model;
            return std::nullopt;
        },
        agent);
}

}  // namespace

std::string_view agent_kind(const wire::TeamAgent& agent) {
    // In the variant's order.
    static constexpr std::string_view names[] = {"claude", "codex", "open_code", "open_router",
                                                 "copilot", "llama", "custom"};
    return names[agent.index()];
}

fs::path team_agent_dir(const DaemonContext& context, const Uuid& team_id) {
    return context.attachments_root.parent_path() / "teams" / team_id.to_string();
}

std::optional<std::string> tier_model(const wire::TeamAgent& agent, wire::ModelTier tier) {
    if (!std::holds_alternative<ta::Claude>(agent)) return std::nullopt;
    switch (tier) {
        case wire::ModelTier::Fast: return "haiku";
        case wire::ModelTier::Balanced: return "sonnet";
        case wire::ModelTier::Deep: return "opus";
    }
    return std::nullopt;
}

Result<std::vector<std::string>> custom_agent_argv(const AgentLaunch& launch) {
    const auto* custom = std::get_if<ta::Custom>(&launch.agent);
    if (!custom) return fail(fmt::format("the agent `{}` cannot run a team member on this node", agent_kind(launch.agent)));
    if (custom->command.empty()) return fail("a custom agent needs a command");
    std::vector<std::string> argv{custom->command};
    append_agent_args(argv, *custom);
    if (launch.prompt) argv.push_back(*launch.prompt);
    argv.insert(argv.end(), launch.extra_args.begin(), launch.extra_args.end());
    return argv;
}

namespace {

// A member of a provider's as an agent session. Claude reads its tool server
// from the private file (the token stays out of Claude's own environment);
// Codex cannot be given one, so it hands the variables on from its own
// environment to the tool server it starts. OpenCode and OpenRouter get no
// tool server.
Result<SessionRecord> spawn_team_agent(DaemonContext& context, const AgentLaunch& launch, wire::AgentProvider provider,
                                       const fs::path& config) {
    auto model = launch.model ? launch.model : agent_model(launch.agent);
    agents::AgentSpawn spawn{.id = launch.session_id,
                             .provider = provider,
                             .working_dir = launch.working_dir,
                             .name = launch.name,
                             .model = model,
                             .prompt = launch.prompt,
                             .tags = {"team"}};
    spawn.single_turn = !launch.interactive;
    std::visit(
        [&](const auto& a) {
            if constexpr (requires { a.args; }) {
                if (a.args) spawn.extra_args = *a.args;
            }
        },
        launch.agent);
    spawn.extra_args.insert(spawn.extra_args.end(), launch.extra_args.begin(), launch.extra_args.end());
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
             {"TEAM_ID", launch.team_id.to_string()}, {"TEAM_ROLE", launch.role}}) {
        spawn.env[fmt::format("VESK_{}", name)] = value;
        spawn.env[fmt::format("TORMIL_{}", name)] = value;
    }
    if (provider == wire::AgentProvider::Claude) {
        spawn.permission_mode = claude_permission_mode(launch.permission_mode);
        spawn.mcp_config_file = config.string();
    } else if (provider == wire::AgentProvider::Codex) {
        agents::McpServer server{.name = tool_server_name, .command = vesk_program(), .args = tool_server_args(context)};
        for (const auto& [name, value] : tool_server_env(context, launch)) {
            spawn.env[name] = *value.get<std::string>();
            server.env_names.push_back(name);
        }
        spawn.mcp_servers = {std::move(server)};
    }
    return context.agents->spawn(std::move(spawn));
}

}  // namespace

static Status agent_program_present(const wire::TeamAgent& agent) {
    std::string program;
    if (auto p = provider_of(agent)) {
        program = std::string(agents::provider(*p).program);
    } else if (const auto* custom = std::get_if<ta::Custom>(&agent)) {
        program = custom->command;
    }
    // An agent spoken to over HTTP, or a custom one without a command (its
    // own error), has nothing to look for.
    if (program.empty() || platform::find_program(program)) return {};
    return fail(fmt::format("the {} agent cannot start on this node: no program `{}` on the daemon's PATH",
                            agent_kind(agent), program));
}

Result<SessionRecord> launch_team_agent(DaemonContext& context, const AgentLaunch& launch) {
    // A member whose program is missing would only fail at its first turn
    // (exit 127), after the request that started it reported success.
    VESK_TRY_STATUS(agent_program_present(launch.agent));
    auto dir = team_agent_dir(context, launch.team_id);
    VESK_TRY_STATUS(ensure_private_dir(dir.parent_path()));
    VESK_TRY_STATUS(ensure_private_dir(dir));
    auto config = dir / (launch.session_id.to_string() + ".mcp.json");
    VESK_TRY_STATUS(write_private_file(config, mcp_config_text(context, launch)));
    Result<SessionRecord> made = fail("agent sessions are not available on this daemon");
    if (auto provider = provider_of(launch.agent)) {
        if (context.agents) made = spawn_team_agent(context, launch, *provider, config);
    } else if (auto argv = custom_agent_argv(launch); !argv) {
        made = std::unexpected(std::move(argv.error()));
    } else {
        // Programs without a provider row run in a terminal.
        NewSession session{.argv = std::move(*argv),
                           .working_dir = launch.working_dir,
                           .name = launch.name,
                           .tags = {"team"},
                           .id = launch.session_id,
                           .env = {{"VESK_TEAM_ID", launch.team_id.to_string()},
                                   {"TORMIL_TEAM_ID", launch.team_id.to_string()},
                                   {"VESK_TEAM_ROLE", launch.role},
                                   {"TORMIL_TEAM_ROLE", launch.role}}};
        made = context.sessions.create(std::move(session));
    }
    if (!made) {
        std::error_code ec;
        fs::remove(config, ec);
    }
    return made;
}

}  // namespace vesk::daemon

#include "daemon/teams/agent_launch.hpp"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "daemon/daemon.hpp"
#include "daemon/files.hpp"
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

std::string mcp_config_text(const DaemonContext& context, const AgentLaunch& launch) {
    json::Object env;
    put_both(env, "DAEMON_SOCKET", daemon_socket(context));
    put_both(env, "TOKEN", context.config.token.value_or(""));
    put_both(env, "TEAM_ID", launch.team_id.to_string());
    put_both(env, "SESSION_ID", launch.session_id.to_string());
    put_both(env, "TEAM_ROLE", launch.role);
    json::Array args{json::Value("team"), json::Value("mcp")};
    if (context.config.tls_cert) args.emplace_back("--tls");
    json::Object server{{"type", json::Value("stdio")},
                        {"command", json::Value(vesk_program())},
                        {"args", json::Value(std::move(args))},
                        {"env", json::Value(std::move(env))}};
    json::Object servers{{tool_server_name, json::Value(std::move(server))}};
    json::Object root{{"mcpServers", json::Value(std::move(servers))}};
    return json::to_pretty(json::Value(std::move(root))) + "\n";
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

Result<std::vector<std::string>> team_agent_argv(const AgentLaunch& launch, const fs::path& mcp_config) {
    auto model = launch.model ? launch.model : agent_model(launch.agent);
    std::vector<std::string> argv;
    if (const auto* claude = std::get_if<ta::Claude>(&launch.agent)) {
        argv = {"claude"};
        bool headless = launch.prompt && !launch.interactive;
        if (headless) argv.insert(argv.end(), {"-p", *launch.prompt, "--output-format", "stream-json", "--verbose"});
        argv.insert(argv.end(), {"--mcp-config", mcp_config.string(), "--permission-mode",
                                 claude_permission_mode(launch.permission_mode)});
        if (model) argv.insert(argv.end(), {"--model", *model});
        append_agent_args(argv, *claude);
        argv.insert(argv.end(), launch.extra_args.begin(), launch.extra_args.end());
        if (launch.prompt && launch.interactive) argv.insert(argv.end(), {"--", *launch.prompt});
        return argv;
    } else if (const auto* codex = std::get_if<ta::Codex>(&launch.agent)) {
        argv = {"codex"};
        if (launch.prompt) argv.insert(argv.end(), {"exec", "--json"});
        if (model) argv.insert(argv.end(), {"--model", *model});
        append_agent_args(argv, *codex);
        if (launch.prompt) argv.insert(argv.end(), {"--", *launch.prompt});
    } else if (const auto* open_code = std::get_if<ta::OpenCode>(&launch.agent)) {
        argv = {"opencode"};
        if (launch.prompt) argv.emplace_back("run");
        if (model) argv.insert(argv.end(), {"--model", *model});
        append_agent_args(argv, *open_code);
        if (launch.prompt) argv.insert(argv.end(), {"--", *launch.prompt});
    } else if (const auto* custom = std::get_if<ta::Custom>(&launch.agent)) {
        if (custom->command.empty()) return fail("a custom agent needs a command");
        argv = {custom->command};
        append_agent_args(argv, *custom);
        if (launch.prompt) argv.push_back(*launch.prompt);
    } else {
        return fail(fmt::format("the agent `{}` cannot run a team member on this node", agent_kind(launch.agent)));
    }
    argv.insert(argv.end(), launch.extra_args.begin(), launch.extra_args.end());
    return argv;
}

Result<SessionRecord> launch_team_agent(DaemonContext& context, const AgentLaunch& launch) {
    auto dir = team_agent_dir(context, launch.team_id);
    VESK_TRY_STATUS(ensure_private_dir(dir.parent_path()));
    VESK_TRY_STATUS(ensure_private_dir(dir));
    auto config = dir / (launch.session_id.to_string() + ".mcp.json");
    VESK_TRY_STATUS(write_private_file(config, mcp_config_text(context, launch)));
    VESK_TRY(auto argv, team_agent_argv(launch, config));
    NewSession session{.argv = std::move(argv),
                       .working_dir = launch.working_dir,
                       .name = launch.name,
                       .tags = {"team"},
                       .id = launch.session_id,
                       .env = {{"VESK_TEAM_ID", launch.team_id.to_string()},
                               {"TORMIL_TEAM_ID", launch.team_id.to_string()},
                               {"VESK_TEAM_ROLE", launch.role},
                               {"TORMIL_TEAM_ROLE", launch.role}}};
    auto made = context.sessions.create(std::move(session));
    if (!made) {
        std::error_code ec;
        fs::remove(config, ec);
    }
    return made;
}

}  // namespace vesk::daemon

#pragma once
// The agent providers: how each one's command-line program is run for one
// turn (an argument list, never a shell), and what the daemon reads from
// each line it prints in its streaming JSON mode. One row per provider.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/agent_event.hpp"
#include "wire/enums.hpp"
#include "wire/json.hpp"

namespace vesk::daemon::agents {

// A tool server (MCP, stdio) the agent may start. Its secrets are in the
// agent's environment, named here, never on a command line.
struct McpServer {
    std::string name;
    std::string command;
    std::vector<std::string> args;
    std::vector<std::string> env_names;  // handed on from the agent's environment
    bool operator==(const McpServer&) const = default;
};

// One turn: the user's prompt and what the session carries over.
struct TurnRequest {
    std::string prompt;
    std::optional<std::string> resume_id;  // the agent's own session to go on with
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;
    std::vector<McpServer> mcp_servers;
    // Claude: a private `--mcp-config` file of the caller's, its servers'
    // secrets inside, used instead of `mcp_servers`.
    std::optional<std::string> mcp_config_file;
    // The caller's own options for the program, before the prompt.
    std::vector<std::string> extra_args;
    // The program asks the daemon before it uses a tool (its control
    // requests on standard output, the answers on its standard input).
    bool ask_permissions = false;
};

struct Invocation {
    std::vector<std::string> argv;     // argv[0] is looked up on PATH
    std::optional<std::string> input;  // written to standard input
};

// What one output line tells the daemon.
struct LineReading {
    std::vector<wire::AgentEvent> events;
    std::optional<std::string> resume_id;
    std::optional<std::string> model;
    bool sign_in_needed = false;
};

struct Provider {
    wire::AgentProvider id;
    // The program on PATH; empty for a provider spoken to over HTTP.
    std::string_view program;
    // The daemon closes each turn with its own result record (the program
    // prints none of its own).
    bool daemon_result = false;
    Invocation (*invocation)(const TurnRequest& turn) = nullptr;
    LineReading (*read_line)(const json::Value& line) = nullptr;
    // The provider's own sign-in command (none: no terminal sign-in).
    std::vector<std::string> login_argv;
    // The sign-in page hands out a code that is pasted back into the terminal.
    bool login_needs_code = false;
    // The program can pause a turn for the user's approval of a tool.
    bool asks_permissions = false;
};

const Provider& provider(wire::AgentProvider id);
std::string_view provider_name(wire::AgentProvider id);

// The provider whose sign-in command `argv` is (program name as typed or a
// path to it), if any.
const Provider* login_provider(const std::vector<std::string>& argv);

// Whether a text the agent printed says that its account has no valid login.
bool says_sign_in_needed(std::string_view text);

// The records the daemon adds to a session's transcript.
std::string user_record(std::string_view text, std::int64_t at_ms);
std::string stderr_record(std::string_view line);
std::string result_record(bool success, const std::optional<std::string>& error);

// A tool-permission request a program printed while it waits for the answer
// (its `request_id` and the tool's input), if the line is one.
struct PermissionAsk {
    std::string request_id;
    json::Value input;
};
std::optional<PermissionAsk> permission_ask(const json::Value& line);
// The answer that lets the tool run; `answers` (question → answer) go with
// the input of a question the agent asked.
std::string permission_allowed(const PermissionAsk& ask, const std::map<std::string, std::string>& answers);

// How Codex is told of tool servers: `-c` overrides of its configuration
// (command, arguments, the names of the variables to hand on).
std::vector<std::string> codex_mcp_overrides(const std::vector<McpServer>& servers);

// Milliseconds since the epoch, now.
std::int64_t now_ms();

}  // namespace vesk::daemon::agents

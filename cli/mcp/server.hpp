#pragma once
// The MCP server loop that `vesk team mcp` and `vesk chat mcp` run on their
// standard input and output: one JSON-RPC request a line in, one compact
// response a line out. Nothing but response lines is ever written to `out`;
// log records go to standard error.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "wire/json.hpp"

namespace vesk::mcp {

inline constexpr const char* default_protocol_version = "2024-11-05";
inline constexpr int method_not_found = -32601;

// Where and how a tool call reaches its daemon; fixed at start.
struct McpDaemonSettings {
    std::string host;
    std::uint16_t port = 0;
    std::string token;
    bool tls = false;
    bool operator==(const McpDaemonSettings&) const = default;
};

// Replaces host and port with the daemon-address variable when it is set.
McpDaemonSettings apply_daemon_socket_override(McpDaemonSettings settings);

json::Value jsonrpc_result(json::Value id, json::Value result);
json::Value jsonrpc_error(json::Value id, std::int64_t code, std::string message);

// What differs between the two servers.
struct ServerDefinition {
    std::string server_name;     // "vesk-team", "vesk-chat-context"
    std::string log_module;      // "vesk::mcp", "vesk::chat_mcp"
    std::string unparseable_log; // the warning for a line that is not JSON
    bool log_requests = true;    // debug events for notifications and unknown methods
    std::function<json::Value()> catalogue;
    // One tool call: the tool's text, or the failure shown with isError.
    std::function<Result<std::string>(const std::string& name, const json::Value& arguments)> call_tool;
};

// Serves until `in` ends (success), a line is not UTF-8 or `in` fails, or
// writing `out` fails (those failures).
Status run_mcp_loop(std::istream& in, std::ostream& out, const ServerDefinition& definition);

// "error: " and the failure with its causes joined by ": ".
std::string tool_error_text(const Error& error);

// The member `name` of an object (the first of that name), or null.
const json::Value* member(const json::Value& object, std::string_view name);

}  // namespace vesk::mcp

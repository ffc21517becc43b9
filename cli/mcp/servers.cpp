#include "cli/mcp/servers.hpp"

#include <iostream>

#include "cli/connect/wire_protocol.hpp"
#include "cli/mcp/catalogue.hpp"
#include "cli/mcp/chat_tools.hpp"
#include "cli/mcp/connect_daemon.hpp"
#include "cli/mcp/team_tools.hpp"

namespace vesk::mcp {

namespace {

Status serve(McpDaemonSettings settings, ServerDefinition definition,
             Result<std::string> (*handle)(const std::string&, const json::Value&, const DaemonConnector&)) {
    settings = apply_daemon_socket_override(std::move(settings));
    DaemonConnector connect = connector_over<connect::WireProtocol>(settings);
    definition.call_tool = [&](const std::string& name, const json::Value& arguments) {
        return handle(name, arguments, connect);
    };
    return run_mcp_loop(std::cin, std::cout, definition);
}

}  // namespace

Status run_team_mcp_server(McpDaemonSettings settings) {
    ServerDefinition definition{"vesk-team", "vesk::mcp", "mcp: dropping unparseable line", true, team_tool_catalogue, {}};
    return serve(std::move(settings), std::move(definition), handle_team_tool_call);
}

Status run_chat_mcp_server(McpDaemonSettings settings) {
    ServerDefinition definition{"vesk-chat-context", "vesk::chat_mcp", "chat mcp: dropping unparseable line", false,
                    chat_tool_catalogue, {}};
    return serve(std::move(settings), std::move(definition), handle_chat_tool_call);
}

}  // namespace vesk::mcp

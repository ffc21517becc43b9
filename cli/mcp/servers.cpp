#include "cli/mcp/servers.hpp"

#include <iostream>

#include "cli/connect/wire_protocol.hpp"
#include "cli/mcp/catalogue.hpp"
#include "cli/mcp/chat_tools.hpp"
#include "cli/mcp/connect_daemon.hpp"
#include "cli/mcp/team_tools.hpp"

namespace vesk::mcp {

Status run_team_mcp_server(McpDaemonSettings settings) {
    settings = apply_daemon_socket_override(std::move(settings));
    DaemonConnector connect = connector_over<connect::WireProtocol>(settings);
    ServerSpec spec;
    spec.server_name = "vesk-team";
    spec.log_module = "vesk::mcp";
    spec.unparseable_log = "mcp: dropping unparseable line";
    spec.log_requests = true;
    spec.catalogue = team_tool_catalogue;
    spec.call_tool = [&](const std::string& name, const json::Value& arguments) {
        return handle_team_tool_call(name, arguments, connect);
    };
    return run_mcp_loop(std::cin, std::cout, spec);
}

Status run_chat_mcp_server(McpDaemonSettings settings) {
    settings = apply_daemon_socket_override(std::move(settings));
    DaemonConnector connect = connector_over<connect::WireProtocol>(settings);
    ServerSpec spec;
    spec.server_name = "vesk-chat-context";
    spec.log_module = "vesk::chat_mcp";
    spec.unparseable_log = "chat mcp: dropping unparseable line";
    spec.log_requests = false;
    spec.catalogue = chat_tool_catalogue;
    spec.call_tool = [&](const std::string& name, const json::Value& arguments) {
        return handle_chat_tool_call(name, arguments, connect);
    };
    return run_mcp_loop(std::cin, std::cout, spec);
}

}  // namespace vesk::mcp

#include "cli/mcp/servers.hpp"

#include <cstdio>
#include <istream>
#include <ostream>

#include <ext/stdio_sync_filebuf.h>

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
    // Streams of our own over standard input and output, as the standard
    // ones are: including <iostream> sets those up at every start of vesk.
    __gnu_cxx::stdio_sync_filebuf<char> in_buffer(stdin);
    __gnu_cxx::stdio_sync_filebuf<char> out_buffer(stdout);
    std::istream in(&in_buffer);
    std::ostream out(&out_buffer);
    in.tie(&out);
    return run_mcp_loop(in, out, definition);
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

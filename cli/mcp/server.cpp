#include "cli/mcp/server.hpp"

#include <istream>
#include <optional>
#include <ostream>

#include "cli/connect/address.hpp"
#include "cli/mcp/text.hpp"
#include "util/env.hpp"
#include "util/log.hpp"
#include "util/version.hpp"

namespace vesk::mcp {

McpDaemonSettings apply_daemon_socket_override(McpDaemonSettings settings) {
    if (auto address = connect::daemon_socket_from_env()) {
        settings.host = address->host;
        settings.port = address->port;
    }
    return settings;
}

json::Value jsonrpc_result(json::Value id, json::Value result) {
    return json::Object{{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json::Value jsonrpc_error(json::Value id, std::int64_t code, std::string message) {
    json::Value error = json::Object{{"code", code}, {"message", std::move(message)}};
    return json::Object{{"error", std::move(error)}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

std::string tool_error_text(const Error& error) {
    std::string text = "error: " + error.message();
    for (const auto& cause : error.causes()) text += ": " + cause;
    return text;
}

const json::Value* member(const json::Value& object, std::string_view name) {
    const auto* members = object.get<json::Object>();
    if (!members) return nullptr;
    for (const auto& [key, value] : *members) {
        if (key == name) return &value;
    }
    return nullptr;
}

namespace {

std::string string_member(const json::Value& object, std::string_view name) {
    const auto* value = member(object, name);
    const auto* text = value ? value->get<std::string>() : nullptr;
    return text ? *text : std::string();
}

json::Value initialize_result(const json::Value& params, const std::string& server_name) {
    const auto* asked = member(params, "protocolVersion");
    json::Value version = asked && asked->get<std::string>() ? *asked : json::Value(default_protocol_version);
    json::Value capabilities = json::Object{{"tools", json::Object{}}};
    json::Value info = json::Object{{"name", server_name}, {"version", std::string(vesk::version)}};
    return json::Object{{"capabilities", std::move(capabilities)},
                        {"protocolVersion", std::move(version)},
                        {"serverInfo", std::move(info)}};
}

json::Value tool_result(std::string text, bool is_error) {
    json::Value item = json::Object{{"text", std::move(text)}, {"type", "text"}};
    return json::Object{{"content", json::Array{std::move(item)}}, {"isError", is_error}};
}

json::Value call_tool(const json::Value& params, const ServerDefinition& definition) {
    std::string name = string_member(params, "name");
    const auto* given = member(params, "arguments");
    json::Value arguments = given ? *given : json::Value(json::Object{});
    auto text = definition.call_tool(name, arguments);
    if (!text) return tool_result(tool_error_text(text.error()), true);
    return tool_result(std::move(*text), false);
}

// The response to one request, or none for a notification.
std::optional<json::Value> respond(const json::Value& message, const ServerDefinition& definition, spdlog::logger& logger) {
    std::string method = string_member(message, "method");
    const auto* id = member(message, "id");
    if (!id) {
        if (definition.log_requests) logger.debug("mcp: notification method={}", method);
        return std::nullopt;
    }
    const auto* given_params = member(message, "params");
    json::Value params = given_params ? *given_params : json::Value();
    if (method == "ping") return jsonrpc_result(*id, json::Object{});
    if (method == "initialize") return jsonrpc_result(*id, initialize_result(params, definition.server_name));
    if (method == "tools/list") return jsonrpc_result(*id, json::Object{{"tools", definition.catalogue()}});
    if (method == "tools/call") return jsonrpc_result(*id, call_tool(params, definition));
    if (definition.log_requests) logger.debug("mcp: unknown method method={}", method);
    return jsonrpc_error(*id, method_not_found, "method not found: " + method);
}

}  // namespace

Status run_mcp_loop(std::istream& in, std::ostream& out, const ServerDefinition& definition) {
    auto logger = log::get(definition.log_module);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!is_valid_utf8(line)) return fail("reading standard input: stream did not contain valid UTF-8");
        std::string_view text = trim_unicode_space(line);
        if (text.empty()) continue;
        auto message = json::parse(text);
        if (!message) {
            logger->warn("{} error={}", definition.unparseable_log, message.error().text());
            continue;
        }
        auto response = respond(*message, definition, *logger);
        if (!response) continue;
        out << json::to_compact(*response) << '\n';
        out.flush();
        if (!out) return fail("writing standard output");
    }
    if (in.bad()) return fail("reading standard input");
    return {};
}

}  // namespace vesk::mcp

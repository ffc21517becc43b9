// The agent document commands: instruction files of coding agents that a
// daemon keeps per scope and writes out. Each queues one request and
// answers null; the daemon's answer comes as `vesk:agent-doc*`.
#include "app/core/commands.hpp"
#include "app/core/commands/ids.hpp"
#include "wire/requests/files.hpp"

// Each body names its request before awaiting the queue: g++ 12 destroys a
// temporary in an awaited call twice.
namespace vesk::app {
namespace {

namespace req = wire::req;

Task<CommandAnswer> agent_docs_list(AppState& state, const Args&) {
    wire::ClientMessage request = req::ListAgentDocs{};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> agent_docs_save(AppState& state, const Args& args) {
    VESK_ARG(auto doc, args.required<wire::AgentDocRecord>("doc"));
    wire::ClientMessage request = req::SaveAgentDoc{std::move(doc)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> agent_docs_delete(AppState& state, const Args& args) {
    VESK_ARG(auto id_text, args.required<std::string>("id"));
    VESK_CHECK(auto id, parse_id(id_text, "invalid id: "));
    wire::ClientMessage request = req::DeleteAgentDoc{id};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> agent_docs_discover(AppState& state, const Args& args) {
    VESK_ARG(auto scope, args.required<wire::AgentDocScope>("scope"));
    VESK_ARG(auto node, node_id_arg(args));
    wire::ClientMessage request = req::DiscoverAgentDocs{.scope = std::move(scope), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> agent_docs_status(AppState& state, const Args& args) {
    VESK_ARG(auto doc_text, args.required<std::string>("docId"));
    VESK_ARG(auto node_text, args.optional<std::string>("nodeId"));
    VESK_CHECK(auto doc_id, parse_id(doc_text, "invalid doc_id: "));
    VESK_CHECK(auto node, parse_optional_node_id(node_text));
    wire::ClientMessage request = req::GetAgentDocStatus{.doc_id = doc_id, .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> agent_docs_apply(AppState& state, const Args& args) {
    VESK_ARG(auto doc_text, args.required<std::string>("docId"));
    VESK_ARG(auto targets, args.optional<std::vector<std::string>>("targets"));
    VESK_ARG(auto node_text, args.optional<std::string>("nodeId"));
    VESK_CHECK(auto doc_id, parse_id(doc_text, "invalid doc_id: "));
    VESK_CHECK(auto node, parse_optional_node_id(node_text));
    wire::ClientMessage request = req::ApplyAgentDoc{.doc_id = doc_id, .targets = std::move(targets), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

constexpr CommandRow rows[] = {
    {"agent_docs_list", agent_docs_list},       {"agent_docs_save", agent_docs_save},
    {"agent_docs_delete", agent_docs_delete},   {"agent_docs_discover", agent_docs_discover},
    {"agent_docs_status", agent_docs_status},   {"agent_docs_apply", agent_docs_apply},
};

}  // namespace

std::span<const CommandRow> agent_doc_commands() { return rows; }

}  // namespace vesk::app

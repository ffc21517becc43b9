// The agent asset commands: skills, subagents and commands of coding agents
// that a daemon keeps per scope and writes out. Each queues one request and
// answers null; the daemon's answer comes as `vesk:agent-asset*`.
#include "app/core/commands.hpp"
#include "app/core/commands/ids.hpp"
#include "wire/requests/files.hpp"

// Each body names its request before awaiting the queue: g++ 12 destroys a
// temporary in an awaited call twice.
namespace vesk::app {
namespace {

namespace req = wire::req;

Task<CommandAnswer> agent_assets_list(AppState& state, const Args&) {
    wire::ClientMessage request = req::ListAgentAssets{};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> agent_assets_save(AppState& state, const Args& args) {
    VESK_ARG(auto scope, args.required<wire::AgentDocScope>("scope"));
    VESK_ARG(auto kind, args.required<wire::AgentAssetKind>("kind"));
    VESK_ARG(auto rel_path, args.required<std::string>("relPath"));
    VESK_ARG(auto content, args.required<std::string>("content"));
    wire::ClientMessage request = req::SaveAgentAsset{.scope = std::move(scope),
                                                                .kind = kind,
                                                                .rel_path = std::move(rel_path),
                                                                .content = std::move(content)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> agent_assets_delete(AppState& state, const Args& args) {
    VESK_ARG(auto id_text, args.required<std::string>("id"));
    VESK_CHECK(auto id, parse_id(id_text, "invalid id: "));
    wire::ClientMessage request = req::DeleteAgentAsset{id};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> agent_assets_discover(AppState& state, const Args& args) {
    VESK_ARG(auto scope, args.required<wire::AgentDocScope>("scope"));
    VESK_ARG(auto node, node_id_arg(args));
    wire::ClientMessage request = req::DiscoverAgentAssets{.scope = std::move(scope), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> agent_assets_status(AppState& state, const Args& args) {
    VESK_ARG(auto scope, args.required<wire::AgentDocScope>("scope"));
    VESK_ARG(auto node, node_id_arg(args));
    wire::ClientMessage request = req::GetAgentAssetStatus{.scope = std::move(scope), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> agent_assets_apply(AppState& state, const Args& args) {
    VESK_ARG(auto texts, args.required<std::vector<std::string>>("ids"));
    VESK_ARG(auto node_text, args.optional<std::string>("nodeId"));
    // The ids are converted before the node id.
    VESK_CHECK(auto ids, parse_agent_asset_ids(texts));
    VESK_CHECK(auto node, parse_optional_node_id(node_text));
    wire::ClientMessage request = req::ApplyAgentAssets{.ids = std::move(ids), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

constexpr CommandRow rows[] = {
    {"agent_assets_list", agent_assets_list},         {"agent_assets_save", agent_assets_save},
    {"agent_assets_delete", agent_assets_delete},     {"agent_assets_discover", agent_assets_discover},
    {"agent_assets_status", agent_assets_status},     {"agent_assets_apply", agent_assets_apply},
};

}  // namespace

std::span<const CommandRow> agent_asset_commands() { return rows; }

}  // namespace vesk::app

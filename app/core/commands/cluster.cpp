// The cluster commands of the page: status, configuration, sync, node
// names, commands and defaults, removal and discovery. Each queues one
// request on the active connection and answers null; the daemon's answer
// comes later as a pushed message (vesk:cluster-status,
// vesk:cluster-config, vesk:cluster-action-ack, vesk:node-command-started,
// vesk:discovered-nodes, …). Nothing is trimmed or checked beyond what each
// command names.
#include "app/core/commands.hpp"
#include "app/core/commands/ids.hpp"
#include "app/core/connection.hpp"
#include "app/core/state.hpp"
#include <fmt/format.h>
#include "util/log.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::app {

namespace {

namespace req = wire::req;
using Shortcuts = std::map<std::string, std::string>;

auto logger() { return log::get("vesk_app_lib::commands::cluster"); }

// Requests without fields.
template <class Request>
Task<CommandAnswer> plain(AppState& state, const Args&) {
    wire::ClientMessage request = Request{};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> rename_node(AppState& state, const Args& args) {
    VESK_ARG(auto node, args.required<std::string>("nodeId"));
    VESK_ARG(auto name, args.required<std::string>("name"));
    logger()->info("rename_node node_id={} name={}", node, name);
    VESK_CHECK(Uuid id, parse_id(node));
    wire::ClientMessage request = req::RenameNode{id, std::move(name)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> run_node_command(AppState& state, const Args& args) {
    VESK_ARG(auto node, args.required<std::string>("nodeId"));
    VESK_ARG(auto command, args.required<std::string>("commandName"));
    logger()->info("run_node_command node_id={} command_name={}", node, command);
    wire::ClientMessage request = req::RunNodeCommand{std::move(node), std::move(command)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> update_node_defaults(AppState& state, const Args& args) {
    VESK_ARG(auto node, args.required<std::string>("nodeId"));
    VESK_ARG(auto shell, args.optional<std::string>("defaultPtyShell"));
    VESK_ARG(auto user, args.optional<std::string>("defaultSessionUser"));
    logger()->info("update_node_defaults node_id={}", node);
    VESK_CHECK(Uuid id, parse_id(node));
    wire::ClientMessage request = req::UpdateNodeDefaults{id, std::move(shell), std::move(user)};
    co_return co_await queue_request(state, std::move(request));
}

// Each element is read on its own: the first bad one's message alone fails the call.
std::expected<std::vector<wire::NodeCommand>, std::string> node_commands(std::vector<wire::Json> elements) {
    std::vector<wire::NodeCommand> out;
    for (auto& e : elements) {
        auto command = read_arg<wire::NodeCommand>(std::move(e));
        if (!command) return std::unexpected(command.error());
        out.push_back(std::move(*command));
    }
    return out;
}

Task<CommandAnswer> update_node_commands(AppState& state, const Args& args) {
    VESK_ARG(auto node, args.required<std::string>("nodeId"));
    VESK_ARG(auto elements, args.required<std::vector<wire::Json>>("commands"));
    logger()->info("update_node_commands node_id={} count={}", node, elements.size());
    VESK_CHECK(Uuid id, parse_id(node));
    VESK_CHECK(auto commands, node_commands(std::move(elements)));
    wire::ClientMessage request = req::UpdateNodeCommands{id, std::move(commands)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> remove_node(AppState& state, const Args& args) {
    VESK_ARG(auto node, args.required<std::string>("nodeId"));
    logger()->info("remove_node node_id={}", node);
    wire::ClientMessage request = req::RemoveNode{std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> update_cluster_config(AppState& state, const Args& args) {
    VESK_ARG(auto peers, args.optional<std::vector<std::string>>("peers"));
    VESK_ARG(auto advertise, args.optional<std::vector<std::string>>("advertiseAddresses"));
    VESK_ARG(auto secret, args.optional<std::string>("userSecret"));
    VESK_ARG(auto shell, args.optional<std::string>("defaultPtyShell"));
    VESK_ARG(auto user, args.optional<std::string>("defaultSessionUser"));
    VESK_ARG(auto shortcuts, args.optional<Shortcuts>("keyboardShortcuts"));
    VESK_ARG(auto tunnel, args.optional<bool>("tunnelEnabled"));
    // No value is logged: the user secret is among them.
    logger()->info("update_cluster_config");
    wire::ClientMessage request = req::UpdateClusterConfig{std::move(peers), std::move(advertise), std::move(secret),
                                                           std::move(shell),  std::move(user),      std::move(shortcuts),
                                                           tunnel};
    co_return co_await queue_request(state, std::move(request));
}

constexpr Millis local_addresses_wait{5000};

// Asks the daemon for its machine's addresses and waits for the answer;
// the error texts are the caller's own words for the three ways it ends.
struct AddressWaitTexts {
    const char* closed;
    const char* timed_out;
};

// The caller's arguments are named locals that outlive the wait (g++ 12
// destroys a temporary in an awaited call twice).
Task<std::expected<std::vector<std::string>, std::string>> wait_for_local_addresses(
    AppState& state, const std::shared_ptr<WsWriter>& writer, const AddressWaitTexts& texts) {
    if (state.local_addresses_waiter) state.local_addresses_waiter->close();
    Reply<std::vector<std::string>> reply(state.executor);
    state.local_addresses_waiter = reply;
    const wire::ClientMessage ask(wire::RequestKind::GetLocalAddresses);
    auto sent = co_await writer->send_message(ask);
    if (!sent) co_return std::unexpected(sent.error().message());
    auto outcome = co_await reply.wait(local_addresses_wait);
    if (!outcome) co_return std::unexpected(outcome.error() == ReplyEnd::closed ? texts.closed : texts.timed_out);
    if (!*outcome) co_return std::unexpected(outcome->error());
    co_return std::move(**outcome);
}

Task<CommandAnswer> get_local_addresses(AppState& state, const Args&) {
    auto writer = state.writer();
    if (!writer) co_return answer_error(writer.error().message());
    const std::shared_ptr<WsWriter> held = *writer;
    const AddressWaitTexts texts{"local addresses reply channel closed", "timed out waiting for local addresses"};
    auto addresses = co_await wait_for_local_addresses(state, held, texts);
    if (!addresses) co_return answer_error(addresses.error());
    json::Array list;
    for (auto& a : *addresses) list.emplace_back(std::move(a));
    co_return answer_value(json::Value(std::move(list)));
}

constexpr std::uint16_t default_peer_port = 9179;

Task<CommandAnswer> adopt_node(AppState& state, const Args& args) {
    VESK_ARG(auto ip, args.required<std::string>("remoteIp"));
    VESK_ARG(auto port, args.required<std::uint16_t>("remotePort"));
    VESK_ARG(auto token, args.required<std::string>("remoteToken"));
    VESK_ARG(auto name, args.optional<std::string>("remoteDisplayName"));
    VESK_ARG(auto cluster_token, args.optional<std::string>("ourClusterToken"));
    VESK_ARG(auto peers, args.required<std::vector<std::string>>("ourPeers"));
    VESK_ARG(auto advertise, args.optional<std::string>("ourAdvertiseAddress"));
    VESK_ARG(auto peer_port, args.optional<std::uint16_t>("peerPort"));
    // The token is not logged.
    logger()->info("adopt_node: delegating to daemon remote_ip={} remote_port={} name={}", ip, port,
                   name ? *name : std::string("<none>"));
    auto writer = state.writer();
    if (!writer) co_return answer_error(writer.error().message());
    const std::shared_ptr<WsWriter> held = *writer;
    if (!advertise || advertise->empty()) {
        const AddressWaitTexts texts{"local addresses reply channel closed", "timed out detecting local addresses"};
        auto addresses = co_await wait_for_local_addresses(state, held, texts);
        if (!addresses) co_return answer_error(addresses.error());
        advertise.reset();
        if (!addresses->empty()) {
            advertise = fmt::format("{}:{}", addresses->front(), peer_port.value_or(default_peer_port));
        }
    }
    wire::ClientMessage request = req::AdoptNode{.remote_ip = std::move(ip),
                                                 .remote_port = port,
                                                 .auth_credential = std::move(token),
                                                 .cluster_token = std::move(cluster_token),
                                                 .our_advertise_address = std::move(advertise),
                                                 .our_peers = std::move(peers),
                                                 .display_name = std::move(name)};
    auto sent = co_await held->send_message(request);
    if (!sent) co_return answer_error(sent.error().message());
    co_return answer_null();
}

constexpr CommandRow rows[] = {
    {"get_local_addresses", get_local_addresses},
    {"adopt_node", adopt_node},
    {"cluster_status", plain<req::ClusterStatus>},
    {"get_cluster_config", plain<req::GetClusterConfig>},
    {"trigger_sync", plain<req::TriggerSync>},
    {"rename_node", rename_node},
    {"run_node_command", run_node_command},
    {"update_node_defaults", update_node_defaults},
    {"update_node_commands", update_node_commands},
    {"discover_nodes", plain<req::DiscoverNodes>},
    {"remove_node", remove_node},
    {"update_cluster_config", update_cluster_config},
};

}  // namespace

std::span<const CommandRow> cluster_commands() { return rows; }

}  // namespace vesk::app

#include "cli/run/cluster.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "cli/exchange.hpp"
#include "cli/lists.hpp"
#include "cli/update_source.hpp"
#include "util/log.hpp"
#include "wire/messages/a_inventory.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::cli {

namespace {

namespace msg = wire::msg;
namespace req = wire::req;
using exchange::ask;
using exchange::print_err;
using exchange::print_out;

// A daemon's refusal is logged at debug: the failure printed on standard
// error already says it, and under the default filter it would show twice.
std::shared_ptr<spdlog::logger> logger() { return log::get("vesk"); }

std::string_view yes_no(bool value) { return value ? "yes" : "no"; }

// The four columns that the cluster report and the clients' node table share.
std::string node_row(std::string_view id, std::string_view name, std::string_view address, std::string_view connected) {
    return fmt::format("{} {} {} {}\n", pad(id, 38), pad(name, 18), pad(address, 24), pad(connected, 10));
}

std::string peer_rows(const wire::ClusterInfo& cluster) {
    std::string out;
    for (const auto& peer : cluster.peers) {
        out += node_row(peer.id.to_string(), shown_name(peer.display_name.value_or("-")), shown_name(peer.address),
                        yes_no(peer.connected));
    }
    return out;
}

std::string discovered_table(const std::vector<wire::DiscoveredNode>& nodes) {
    std::string out = fmt::format("{} {} {} {} {} NAME\n", pad("ADDRESS", 24), pad("HOSTNAME", 20), pad("REACHABLE", 10),
                                  pad("VESKD", 8), pad("VERSION", 10));
    for (const auto& node : nodes) {
        out += fmt::format("{} {} {} {} {} {}\n", pad(shown_name(node.address), 24),
                           pad(shown_name(node.hostname.value_or("-")), 20),
                           pad(yes_no(node.reachable), 10), pad(yes_no(node.is_vesk_daemon), 8),
                           pad(shown_name(node.daemon_version.value_or("-")), 10),
                           shown_name(node.display_name.value_or("-")));
    }
    return out;
}

std::string_view client_kind_word(const std::optional<wire::ClientKind>& kind) {
    if (!kind) return "?";
    return std::holds_alternative<wire::client_kind::App>(*kind) ? "app" : "cli";
}

std::string client_platform(const std::optional<wire::ClientKind>& kind) {
    if (!kind) return {};
    return std::visit([](const auto& k) { return shown_name(k.platform.value_or("")); }, *kind);
}

std::string clients_text(const std::vector<wire::ConnectedClientInfo>& clients) {
    std::string out = "Connected Clients\n=================\n";
    if (clients.empty()) return out + "No identified clients are currently connected to this daemon.\n";
    out += fmt::format("{} {} {} {} NAME\n", pad("CONNECTION_ID", 38), pad("KIND", 8), pad("PLATFORM", 14),
                       pad("PEER", 22));
    for (const auto& client : clients) {
        out += fmt::format("{} {} {} {} {}\n", pad(shown_name(client.connection_id), 38),
                           pad(client_kind_word(client.kind), 8), pad(client_platform(client.kind), 14),
                           pad(shown_name(client.peer), 22), shown_name(client.name.value_or("")));
    }
    return out;
}

}  // namespace

std::string cluster_status_text(const wire::ClusterInfo& cluster) {
    std::string out = "Cluster Status\n==============\n";
    out += fmt::format("  Node ID:        {}", cluster.node_id.to_string());
    if (cluster.display_name) out += fmt::format(" ({})", shown_name(*cluster.display_name));
    out += "\n\n";
    if (cluster.peers.empty()) return out + "No peers.\n";
    return out + node_row("PEER ID", "NAME", "ADDRESS", "CONNECTED") + peer_rows(cluster);
}

std::string cluster_nodes_text(const wire::ClusterInfo& cluster) {
    std::string out = "\nCluster Nodes\n=============\n";
    out += node_row("NODE_ID", "NAME", "ADDRESS", "CONNECTED");
    out += node_row(cluster.node_id.to_string(), shown_name(cluster.display_name.value_or("-")),
                    cluster.addresses.empty() ? std::string("-") : shown_name(cluster.addresses.front()), "yes");
    return out + peer_rows(cluster);
}

Status run_cluster_command(const cmd::ClusterStatus&, connect::DaemonConnection& connection) {
    logger()->info("requesting cluster status");
    VESK_TRY(auto status, ask<msg::ClusterStatus>(connection, req::ClusterStatus{}, [](const std::string& e) {
                 logger()->debug("server returned error on cluster status error={}", e);
             }));
    logger()->debug("received cluster status node_id={}", status.cluster.node_id.to_string());
    print_out(cluster_status_text(status.cluster));
    return {};
}

Status run_cluster_command(const cmd::RenameNode& c, connect::DaemonConnection& connection) {
    auto node = Uuid::parse(c.node_id);
    if (!node) return fail(std::move(node.error()).wrap("invalid node_id - must be a UUID"));
    std::string id = node->to_string();
    logger()->info("renaming cluster node node_id={} new_name={}", id, c.name);
    VESK_TRY_STATUS(exchange::send(connection, req::RenameNode{.node_id = *node, .name = c.name}));
    VESK_TRY(auto reply, connect::recv_response<connect::WireProtocol>(*connection.socket,
                                                                        {exchange::name_of<msg::ClusterActionAck>()}));
    if (const auto* error = reply.get<msg::Error>()) {
        logger()->debug("server returned error renaming node node_id={} error={}", id, error->message);
        log::flush_all();
        print_err(fmt::format("error: {}\n", shown_name(error->message)));
        std::_Exit(1);
    }
    VESK_TRY(auto ack, exchange::body_of<msg::ClusterActionAck>(reply));
    logger()->debug("rename acknowledged node_id={} new_name={}", id, c.name);
    print_out(shown_name(ack.message) + "\n");
    return {};
}

Status run_cluster_command(const cmd::Discover&, connect::DaemonConnection& connection) {
    logger()->info("discovering nodes");
    VESK_TRY(auto found, ask<msg::DiscoveredNodes>(connection, req::DiscoverNodes{}, [](const std::string& e) {
                 logger()->debug("server returned error on discover error={}", e);
             }));
    logger()->debug("received discovered nodes node_count={}", found.nodes.size());
    if (found.message) print_err(shown_name(*found.message) + "\n");
    print_out(found.nodes.empty() ? std::string("No Vesk nodes discovered on the Tailscale network.\n")
                                  : discovered_table(found.nodes));
    return {};
}

Status run_cluster_command(const cmd::UpdateNode& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto source, resolve_update_source(c.from, c.channel, c.remote_token));
    print_out(fmt::format("Asking daemon to update itself and its CLI from {}\u2026\n", source.manifest_url));
    VESK_TRY_STATUS(exchange::send(connection, req::DaemonSelfUpdateFromUrl{.manifest_url = source.manifest_url,
                                                                            .token = source.token,
                                                                            .refresh_artifacts = c.refresh_artifacts}));
    VESK_TRY(auto reply, connect::recv_response<connect::WireProtocol>(*connection.socket,
                                                                        {exchange::name_of<msg::DaemonUpdateAck>()}));
    if (const auto* error = reply.get<msg::Error>()) return fail("server error: " + shown_name(error->message));
    const auto* ack_body = reply.get<msg::DaemonUpdateAck>();
    if (!ack_body) return fail("unexpected response to daemon update: " + reply.diagnostic_text());
    const auto& ack = *ack_body;
    if (!ack.ok) return fail("daemon refused update: " + shown_name(ack.message));
    print_out(fmt::format("daemon: {}\n", shown_name(ack.message)));
    return {};
}

Status run_cluster_command(const cmd::Clients&, connect::DaemonConnection& connection) {
    VESK_TRY(auto clients, ask<msg::ClientList>(connection, req::ListConnectedClients{}));
    print_out(clients_text(clients.clients));
    VESK_TRY(auto status, ask<msg::ClusterStatus>(connection, req::ClusterStatus{}));
    print_out(cluster_nodes_text(status.cluster));
    return {};
}

}  // namespace vesk::cli

#include "daemon/testing/cluster_nodes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/testing/test_network.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon::testing {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
using namespace std::chrono_literals;

// The acknowledgement of `action`, past those of other actions.
std::optional<m::ClusterActionAck> ack_of(WsClient& c, const std::string& action) {
    std::optional<m::ClusterActionAck> ack;
    while ((ack = c.await_body<m::ClusterActionAck>(cluster_wait)) && ack->action != action) {
    }
    return ack;
}

}  // namespace

std::string ClusterNode::address() const { return fmt::format("{}:{}", cluster_host, daemon->port()); }

WsClientOptions ClusterNode::client_options() const {
    WsClientOptions o;
    o.host = host;
    o.network_namespace = network_namespace;
    if (host.rfind("127.", 0) != 0) o.source_address = "0.0.0.0";
    return o;
}

ClusterNode start_cluster_node(int index, const TestNetwork* network, NodeLaunch launch) {
    ClusterNode n;
    n.token = fmt::format("node-{}-token", index);
    std::string config;
    std::vector<std::string> launcher;
    if (network) {
        // Alone in its namespace: the usual ports are free, and the address
        // the others reach it at is its peer link's.
        n.host = network->client_address(index);
        n.network_namespace = network->client_namespace();
        n.cluster_host = network->cluster_address(index);
        config = fmt::format("bind = \"0.0.0.0\"\ndisplay_name = \"node-{}\"\n[cluster]\npeer_port = 9179\n"
                             "advertise_addresses = [\"{}:9178\"]\n",
                             index, n.cluster_host);
        launcher = network->launcher(index);
    } else {
        n.host = n.cluster_host = launch.host;
        config = fmt::format("bind = \"{}\"\ndisplay_name = \"node-{}\"\n[cluster]\npeer_port = {}\n", launch.host,
                             index, vesk::testing::free_loopback_port());
    }
    n.daemon = std::make_unique<Veskd>(n.token, config, std::move(launch.environment), launcher, launch.program, launch.port);
    if (auto c = signed_in(n)) {
        c->send(rq::GetClusterConfig{});
        if (auto answer = c->await_body<m::ClusterConfig>()) n.id = answer->node_id;
    }
    return n;
}

std::unique_ptr<WsClient> signed_in(const ClusterNode& n) {
    auto c = std::make_unique<WsClient>(n.daemon->port(), n.client_options());
    if (!c->sign_in(n.token)) return nullptr;
    return c;
}

std::optional<std::string> form_cluster(std::vector<ClusterNode>& nodes) {
    auto a = signed_in(nodes.front());
    if (!a) return "the first node refused its token";
    a->send(rq::InitCluster{.cluster_token = "",
                            .peers = {},
                            .advertise_address = nodes.front().cluster_host,
                            .peer_port = std::nullopt,
                            .display_name = std::nullopt,
                            .restart = false});
    auto formed = ack_of(*a, "init_cluster");
    if (!formed || !formed->ok) return "init_cluster: " + (formed ? formed->message : std::string("no answer"));
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        a->send(rq::AdoptNode{.remote_ip = nodes[i].cluster_host,
                              .remote_port = nodes[i].daemon->port(),
                              .auth_credential = nodes[i].token,
                              .cluster_token = std::nullopt,
                              .our_advertise_address = std::nullopt,
                              .our_peers = {},
                              .display_name = std::nullopt});
        auto adopted = ack_of(*a, "adopt_node");
        if (!adopted || !adopted->ok) return "adopt_node: " + (adopted ? adopted->message : std::string("no answer"));
    }
    return std::nullopt;
}

std::optional<wire::ClusterInfo> status_until(WsClient& c, const std::function<bool(const wire::ClusterInfo&)>& ok) {
    c.send(rq::ClusterStatus{});
    auto deadline = std::chrono::steady_clock::now() + cluster_wait;
    while (std::chrono::steady_clock::now() < deadline) {
        auto s = c.await_body<m::ClusterStatus>(cluster_wait);
        if (!s) return std::nullopt;
        if (ok(s->cluster)) return s->cluster;
    }
    return std::nullopt;
}

bool all_connected(const wire::ClusterInfo& info, std::size_t peers) {
    return info.peers.size() == peers &&
           std::all_of(info.peers.begin(), info.peers.end(), [](const wire::NodeInfo& p) { return p.connected; });
}

std::optional<std::string> redirect_of(const ClusterNode& n) {
    WsClient c(n.daemon->port(), n.client_options());
    c.send(rq::Auth{.token = n.token, .client_name = std::string("test"), .prefer_leader = true});
    auto f = c.next(30s);
    if (!f) return std::nullopt;
    auto msg = f->message();
    if (!msg) return std::nullopt;
    if (auto* r = msg->get<m::Redirect>()) return r->leader_address;
    if (auto* a = msg->get<m::AuthResult>(); a && a->success) return std::string();
    return std::nullopt;
}

}  // namespace vesk::daemon::testing

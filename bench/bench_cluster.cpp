// The cluster's costs, as ratios and times of one run: a request for another
// node sent through the leader against the same request sent to that node
// straight, and the time from killing the leader (daemon and etcd) to the
// first request answered by the new one.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "daemon/testing/ws_client.hpp"
#include "platform/processes.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/c.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/requests/sessions.hpp"

namespace {

using namespace std::chrono_literals;
using vesk::daemon::testing::Veskd;
using vesk::daemon::testing::WsClient;
namespace m = vesk::wire::msg;
namespace rq = vesk::wire::req;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 200;

struct Node {
    std::string token;
    std::unique_ptr<Veskd> daemon;
    std::string id;
};

std::unique_ptr<WsClient> signed_in(const Node& n) {
    auto c = std::make_unique<WsClient>(n.daemon->port());
    if (!c->sign_in(n.token)) return nullptr;
    return c;
}

bool leads(const Node& n) {
    WsClient c(n.daemon->port());
    c.send(rq::Auth{.token = n.token, .client_name = std::string("bench"), .prefer_leader = true});
    auto f = c.next(30s);
    auto msg = f ? f->message() : std::nullopt;
    auto* a = msg ? msg->get<m::AuthResult>() : nullptr;
    return a && a->success;
}

double median_us(WsClient& c, const rq::ListOsUsers& request) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        c.send(request);
        if (!c.await_body<m::OsUserList>(60s)) return -1;
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    std::vector<Node> nodes;
    for (int i = 0; i < 3; ++i) {
        Node n{.token = fmt::format("bench-{}", i), .daemon = nullptr, .id = {}};
        n.daemon = std::make_unique<Veskd>(
            n.token, fmt::format("bind = \"127.0.0.1\"\n[cluster]\npeer_port = {}\n", vesk::testing::free_loopback_port()));
        auto c = signed_in(n);
        if (!c) return 1;
        c->send(rq::GetClusterConfig{});
        auto config = c->await_body<m::ClusterConfig>();
        if (!config) return 1;
        n.id = config->node_id;
        nodes.push_back(std::move(n));
    }
    auto first = signed_in(nodes[0]);
    first->send(rq::InitCluster{.cluster_token = "", .peers = {}, .advertise_address = std::string("127.0.0.1")});
    auto formed = first->await_body<m::ClusterActionAck>(120s);
    if (!formed || !formed->ok) return 1;
    for (int i = 1; i < 3; ++i) {
        first->send(rq::AdoptNode{.remote_ip = "127.0.0.1",
                                  .remote_port = nodes[i].daemon->port(),
                                  .auth_credential = nodes[i].token});
        std::optional<m::ClusterActionAck> ack;
        while ((ack = first->await_body<m::ClusterActionAck>(120s)) && ack->action != "adopt_node") {
        }
        if (!ack || !ack->ok) return 1;
    }
    int leader = -1;
    for (auto deadline = Clock::now() + 120s; leader < 0 && Clock::now() < deadline;) {
        for (int i = 0; i < 3 && leader < 0; ++i) {
            if (leads(nodes[i])) leader = i;
        }
    }
    if (leader < 0) return 1;
    int other = (leader + 1) % 3;

    auto through = signed_in(nodes[leader]);
    auto direct = signed_in(nodes[other]);
    double forwarded = median_us(*through, rq::ListOsUsers{nodes[other].id});
    double straight = median_us(*direct, rq::ListOsUsers{std::nullopt});
    fmt::print("cluster_forwarded_request_us {:.1f} us\n", forwarded);
    fmt::print("cluster_direct_request_us {:.1f} us\n", straight);
    fmt::print("cluster_forwarded_over_direct {:.2f} ratio\n", straight > 0 ? forwarded / straight : 0.0);

    // Killing the leader: its daemon and its etcd member, outright.
    auto home = nodes[leader].daemon->home().string();
    auto killed_at = Clock::now();
    nodes[leader].daemon->stop(SIGKILL);
    for (const auto& p : vesk::platform::list_processes()) {
        if (p.args.empty() || p.args.front() != "etcd") continue;
        for (const auto& a : p.args) {
            if (a.rfind(home, 0) == 0) ::kill(static_cast<int>(p.pid), SIGKILL);
        }
    }
    for (auto deadline = Clock::now() + 120s; Clock::now() < deadline;) {
        for (int i = 0; i < 3; ++i) {
            if (i == leader || !leads(nodes[i])) continue;
            auto c = signed_in(nodes[i]);
            c->send(rq::ClusterStatus{});
            if (!c->await_body<m::ClusterStatus>(60s)) continue;
            fmt::print("cluster_failover_ms {:.0f} ms\n",
                       std::chrono::duration<double, std::milli>(Clock::now() - killed_at).count());
            return 0;
        }
    }
    return 1;
}

// The app against three real daemons in one cluster (each with its own etcd
// member): a follower sends the app to the leader, a command naming another
// node that reaches a follower is redirected to the leader and sent again
// there, the leader forwards it to the node, and a new leader is announced.
#include <signal.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/tests/harness.hpp"
#include "cli/tests/machine.hpp"
#include "daemon/testing/cluster_nodes.hpp"
#include "platform/processes.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::app {
namespace {

namespace dt = daemon::testing;
using testing::connect_args;
using testing::Harness;

class RealCluster : public ::testing::Test {
protected:
    std::vector<dt::ClusterNode> nodes;
    int leader = -1;

    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            nodes.push_back(dt::start_cluster_node(i));
            ASSERT_FALSE(nodes.back().id.empty());
        }
        auto failed = dt::form_cluster(nodes);
        ASSERT_FALSE(failed) << *failed;
        for (auto& n : nodes) {
            auto c = dt::signed_in(n);
            ASSERT_TRUE(c);
            ASSERT_TRUE(dt::status_until(*c, [](const wire::ClusterInfo& s) { return dt::all_connected(s, 2); }));
        }
        // The node whose clients are let in when they prefer the leader.
        for (auto until = std::chrono::steady_clock::now() + dt::cluster_wait;
             leader < 0 && std::chrono::steady_clock::now() < until;) {
            for (int i = 0; i < 3 && leader < 0; ++i) {
                if (auto r = dt::redirect_of(nodes[i]); r && r->empty()) leader = i;
            }
        }
        ASSERT_GE(leader, 0);
    }

    int follower(int skip = -1) const {
        for (int i = 0; i < 3; ++i) {
            if (i != leader && i != skip) return i;
        }
        return -1;
    }

    bool runs_session(int node, const std::string& id) {
        auto c = dt::signed_in(nodes[node]);
        c->send(wire::req::ListSessions{});
        auto list = c->await_body<wire::msg::SessionList>();
        return list && std::any_of(list->sessions.begin(), list->sessions.end(),
                                   [&](const wire::SessionInfo& s) { return s.id.to_string() == id; });
    }
};

TEST_F(RealCluster, AFollowerSendsTheAppToTheLeader) {
    Harness h;
    auto f = follower();
    auto result = h.ok("connect", connect_args(nodes[f].address(), nodes[f].token));
    // The follower's own token is not the leader's: the leader refuses it and
    // the app stays with the follower, which gave it the cluster token.
    EXPECT_TRUE(result.starts_with(fmt::format(R"({{"address":"{}",)", nodes[f].address()))) << result;
    Harness with_cluster_token;
    h.ok("get_cluster_config");
    auto config = h.host.wait_for("vesk:cluster-config", "cluster_token");
    ASSERT_TRUE(config);
    auto at = config->payload.find(R"("cluster_token":")") + 17;
    auto cluster_token = config->payload.substr(at, config->payload.find('"', at) - at);
    auto led = with_cluster_token.ok("connect", connect_args(nodes[f].address(), cluster_token));
    EXPECT_TRUE(led.starts_with(fmt::format(R"({{"address":"{}",)", nodes[leader].address()))) << led;
}

// The follower redirects a session for another node; the app reconnects to
// the leader with the cluster token and sends again; the session runs there.
TEST_F(RealCluster, ASessionForAnotherNodeGoesThroughTheLeader) {
    Harness h;
    auto f = follower();
    auto target = follower(f);
    h.ok("connect", connect_args(nodes[f].address(), nodes[f].token));
    vesk::testing::TempDir work;
    auto id = h.call("new_session",
                     fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sleep","arguments":["60"],"nodeId":"{}"}})",
                                 work.path().string(), nodes[target].id));
    ASSERT_TRUE(id) << id.error();
    auto session = id->substr(1, id->size() - 2);
    EXPECT_TRUE(runs_session(target, session));
    EXPECT_FALSE(runs_session(leader, session));
    EXPECT_FALSE(runs_session(f, session));
    EXPECT_EQ(h.host.count("vesk:disconnected"), 0u);
    EXPECT_EQ(h.ok("is_connected"), "true");
}

// Killing the leader and its etcd member: the app on a follower hears of
// the new leader.
TEST_F(RealCluster, TheAppHearsOfTheNewLeader) {
    Harness h;
    auto f = follower();
    h.ok("connect", connect_args(nodes[f].address(), nodes[f].token));
    auto home = nodes[leader].daemon->home().string();
    nodes[leader].daemon->stop(SIGKILL);
    for (const auto& p : platform::list_processes()) {
        if (p.args.empty() || p.args.front() != "etcd") continue;
        if (std::any_of(p.args.begin(), p.args.end(), [&](const std::string& a) { return a.rfind(home, 0) == 0; })) {
            ::kill(static_cast<int>(p.pid), SIGKILL);
        }
    }
    auto old_leader = nodes[leader].id;
    std::optional<testing::EmittedEvent> changed;
    for (std::size_t seen = 0; !changed; ++seen) {
        auto e = h.host.wait_for_count("vesk:leader-changed", seen, dt::cluster_wait);
        ASSERT_TRUE(e) << "no new leader announced";
        if (e->payload.find(old_leader) == std::string::npos && e->payload.find(R"("leader_id":null)") == std::string::npos) {
            changed = e;
        }
    }
    EXPECT_TRUE(changed->payload.find(nodes[f].id) != std::string::npos ||
                changed->payload.find(nodes[follower(f)].id) != std::string::npos)
        << changed->payload;
    EXPECT_EQ(h.host.count("vesk:disconnected"), 0u);
}

// The string member `key` of a JSON text.
std::string member_of(const std::string& json, const std::string& key) {
    auto start = json.find(fmt::format(R"("{}":")", key));
    if (start == std::string::npos) return {};
    start += key.size() + 4;
    return json.substr(start, json.find('"', start) - start);
}

// A client of the daemon at `host`, signed in with `token`; null when refused.
std::unique_ptr<dt::WsClient> client_of(const std::string& host, std::uint16_t port, const std::string& token) {
    auto c = std::make_unique<dt::WsClient>(port, dt::WsClientOptions{.host = host});
    if (!c->sign_in(token)) return nullptr;
    return c;
}

// The machine's own daemon, installed from the app, joined from the app to
// the cluster the app is connected to (two nodes), as the page does it:
// after its restart it is a member. The others list it connected and a
// request forwarded through the leader reaches the node it names. Every
// daemon has a loopback address of its own and serves on one port, as the
// machines of a cluster do.
TEST(JoinLocalDaemon, TheLocalDaemonJoinedFromTheAppBecomesAMember) {
    cli::testing::Machine machine(false);
    machine.enter();
    const auto port = vesk::testing::free_loopback_port();
    // Installed first: an install stops every daemon of this user on its port.
    Harness app;
    const std::string local_host = "127.0.0.4";
    auto installed = app.ok("install_daemon", fmt::format(R"({{"name":"local","port":{},"bind":"{}"}})", port, local_host));
    auto local_token = member_of(installed, "token");
    auto local = client_of(local_host, port, local_token);
    ASSERT_TRUE(local) << installed;
    local->send(wire::req::GetClusterConfig{});
    auto alone = local->await_body<wire::msg::ClusterConfig>();
    ASSERT_TRUE(alone);
    const auto local_id = alone->node_id;
    local.reset();
    std::vector<dt::ClusterNode> nodes;
    for (int i = 0; i < 2; ++i) {
        nodes.push_back(dt::start_cluster_node(i, nullptr, {.port = port, .host = fmt::format("127.0.0.{}", i + 2)}));
        ASSERT_FALSE(nodes.back().id.empty()) << "node " << i << " did not start";
    }
    auto formed = dt::form_cluster(nodes);
    ASSERT_FALSE(formed) << *formed;
    // A peer port of its own: the usual one may be another test's.
    { std::ofstream(machine.config_file(), std::ios::app) << fmt::format("\n[cluster]\npeer_port = {}\n", vesk::testing::free_loopback_port()); }

    app.ok("connect", connect_args(nodes[0].address(), nodes[0].token));
    app.ok("get_cluster_config");
    auto config = app.host.wait_for("vesk:cluster-config", "cluster_token");
    ASSERT_TRUE(config);
    auto peer_port = config->payload.substr(config->payload.find(R"("peer_port":)") + 12);
    peer_port = peer_port.substr(0, peer_port.find_first_not_of("0123456789"));
    auto joined = app.ok("join_local_to_cluster",
                         fmt::format(R"({{"localIp":"{}","clusterToken":"{}","remotePeers":["{}:{}"]}})", local_host,
                                     member_of(config->payload, "cluster_token"), nodes[0].cluster_host, peer_port));
    EXPECT_EQ(joined, "null");

    auto lists_local = [&](const wire::ClusterInfo& info) {
        return dt::all_connected(info, 2) && std::any_of(info.peers.begin(), info.peers.end(), [&](const wire::NodeInfo& p) {
                   return p.id.to_string() == local_id;
               });
    };
    for (const auto& n : nodes) {
        auto watcher = dt::signed_in(n);
        ASSERT_TRUE(dt::status_until(*watcher, lists_local)) << n.id << " never listed the local daemon connected";
    }
    // A session asked of the leader for another node runs there: the local
    // daemon's, or, when the local daemon leads, a member's.
    std::vector<std::pair<std::string, std::string>> members;  // host, token
    for (const auto& n : nodes) members.emplace_back(n.host, n.token);
    members.emplace_back(local_host, local_token);
    std::vector<std::string> ids{nodes[0].id, nodes[1].id, local_id};
    int leader = -1;
    for (int i = 0; i < 3 && leader < 0; ++i) {
        dt::WsClient c(port, dt::WsClientOptions{.host = members[i].first});
        c.send(wire::req::Auth{.token = members[i].second, .client_name = std::string("test"), .prefer_leader = true});
        auto f = c.next(std::chrono::seconds(30));
        auto m = f ? f->message() : std::nullopt;
        if (m && m->get<wire::msg::AuthResult>() && m->get<wire::msg::AuthResult>()->success) leader = i;
    }
    ASSERT_GE(leader, 0) << "no node leads";
    int target = leader == 2 ? 0 : 2;
    auto asker = client_of(members[leader].first, port, members[leader].second);
    ASSERT_TRUE(asker);
    asker->send(wire::req::NewSession{.working_dir = "/tmp",
                                      .mode = wire::SessionMode::Pty,
                                      .name = std::string("forwarded"),
                                      .arguments = std::vector<std::string>{"/bin/cat"},
                                      .node_id = *Uuid::parse(ids[target])});
    auto created = asker->await_body<wire::msg::SessionCreated>(dt::cluster_wait);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->session.node_id, Uuid::parse(ids[target]));
    auto direct = client_of(members[target].first, port, members[target].second);
    ASSERT_TRUE(direct);
    direct->send(wire::req::ListSessions{});
    auto list = direct->await_body<wire::msg::SessionList>();
    ASSERT_TRUE(list);
    EXPECT_TRUE(std::any_of(list->sessions.begin(), list->sessions.end(),
                            [&](const wire::SessionInfo& s) { return s.id == created->session.id; }));
}

}  // namespace
}  // namespace vesk::app

// The app against three real daemons in one cluster (each with its own etcd
// member): a follower sends the app to the leader, a command naming another
// node that reaches a follower is redirected to the leader and sent again
// there, the leader forwards it to the node, and a new leader is announced.
#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/tests/harness.hpp"
#include "daemon/testing/cluster_nodes.hpp"
#include "platform/processes.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/sessions.hpp"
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

}  // namespace
}  // namespace vesk::app

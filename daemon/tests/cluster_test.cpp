// Three real daemons, each with its own etcd member on loopback ports, form
// a cluster: adoption, one leader, redirects, forwarding, replicated
// settings, and a new leader when the old one is killed.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/testing/ws_client.hpp"
#include "platform/processes.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/messages/updates.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/requests/tasks.hpp"
#include "wire/messages/tasks.hpp"
#include "util/testing/support.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
using namespace std::chrono_literals;
using testing::Veskd;
using testing::WsClient;

// Hang guards only: each wait ends on the event it waits for.
constexpr auto cluster_wait = 120s;

struct Node {
    std::string token;
    std::unique_ptr<Veskd> daemon;
    std::string id;
};

std::unique_ptr<WsClient> signed_in(const Node& n) {
    auto c = std::make_unique<WsClient>(n.daemon->port());
    EXPECT_TRUE(c->sign_in(n.token));
    return c;
}

// Sends `auth` preferring the leader; the redirect's address, or "" when
// this node let us in.
std::optional<std::string> redirect_of(const Node& n) {
    WsClient c(n.daemon->port());
    c.send(rq::Auth{.token = n.token, .client_name = std::string("test"), .prefer_leader = true});
    auto f = c.next(30s);
    if (!f) return std::nullopt;
    auto msg = f->message();
    if (!msg) return std::nullopt;
    if (auto* r = msg->get<m::Redirect>()) return r->leader_address;
    if (auto* a = msg->get<m::AuthResult>(); a && a->success) return std::string();
    return std::nullopt;
}

// Reads cluster statuses (asking once, then those pushed) until `ok` holds.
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

class ClusterTest : public ::testing::Test {
protected:
    std::vector<Node> nodes;

    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            Node n;
            n.token = fmt::format("node-{}-token", i);
            auto config = fmt::format("bind = \"127.0.0.1\"\ndisplay_name = \"node-{}\"\n[cluster]\npeer_port = {}\n", i,
                                      vesk::testing::free_loopback_port());
            n.daemon = std::make_unique<Veskd>(n.token, config);
            auto c = signed_in(n);
            c->send(rq::GetClusterConfig{});
            auto config_answer = c->await_body<m::ClusterConfig>();
            ASSERT_TRUE(config_answer);
            n.id = config_answer->node_id;
            nodes.push_back(std::move(n));
        }
    }

    void TearDown() override {
        for (auto& n : nodes) n.daemon.reset();
    }

    static std::string address(const Node& n) { return fmt::format("127.0.0.1:{}", n.daemon->port()); }

    void form_cluster() {
        auto a = signed_in(nodes[0]);
        a->send(rq::InitCluster{.cluster_token = "",
                                .peers = {},
                                .advertise_address = std::string("127.0.0.1"),
                                .peer_port = std::nullopt,
                                .display_name = std::nullopt,
                                .restart = false});
        auto formed = a->await_body<m::ClusterActionAck>(cluster_wait);
        ASSERT_TRUE(formed);
        ASSERT_TRUE(formed->ok) << formed->message;
        for (int i = 1; i < 3; ++i) {
            a->send(rq::AdoptNode{.remote_ip = "127.0.0.1",
                                  .remote_port = nodes[i].daemon->port(),
                                  .auth_credential = nodes[i].token,
                                  .cluster_token = std::nullopt,
                                  .our_advertise_address = std::nullopt,
                                  .our_peers = {},
                                  .display_name = std::nullopt});
            std::optional<m::ClusterActionAck> adopted;
            while ((adopted = a->await_body<m::ClusterActionAck>(cluster_wait)) && adopted->action != "adopt_node") {
            }
            ASSERT_TRUE(adopted);
            ASSERT_TRUE(adopted->ok) << adopted->message;
        }
    }

    // The node every node sends a leader-preferring client to.
    std::string agreed_leader(const std::vector<int>& among) {
        for (auto i : among) {
            auto c = signed_in(nodes[i]);
            EXPECT_TRUE(status_until(*c, [&](const wire::ClusterInfo& info) { return all_connected(info, 2); }) ||
                        among.size() < 3);
        }
        std::string leader;
        for (auto i : among) {
            auto r = redirect_of(nodes[i]);
            EXPECT_TRUE(r);
            if (r && r->empty()) {
                EXPECT_TRUE(leader.empty() || leader == nodes[i].id) << "two nodes lead";
                leader = nodes[i].id;
            }
        }
        for (auto i : among) {
            auto r = redirect_of(nodes[i]);
            if (r && !r->empty()) {
                auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return address(n) == *r; });
                EXPECT_NE(it, nodes.end()) << *r;
                if (it != nodes.end()) EXPECT_EQ(it->id, leader);
            }
        }
        return leader;
    }

    int index_of(const std::string& id) {
        for (int i = 0; i < 3; ++i) {
            if (nodes[i].id == id) return i;
        }
        return -1;
    }

    // The daemon and its etcd member, both killed outright.
    void kill_node(int i) {
        auto home = nodes[i].daemon->home().string();
        nodes[i].daemon->stop(SIGKILL);
        for (const auto& p : platform::list_processes()) {
            if (p.args.empty() || p.args.front() != "etcd") continue;
            for (const auto& a : p.args) {
                if (a.rfind(home, 0) == 0) ::kill(static_cast<int>(p.pid), SIGKILL);
            }
        }
    }
};

TEST_F(ClusterTest, AdoptedNodesShareOneLeaderAndForwardRequests) {
    ASSERT_NO_FATAL_FAILURE(form_cluster());
    for (int i = 0; i < 3; ++i) {
        auto c = signed_in(nodes[i]);
        auto info = status_until(*c, [](const wire::ClusterInfo& s) { return all_connected(s, 2); });
        ASSERT_TRUE(info) << "node " << i << " does not list three nodes";
        std::set<std::string> ids{info->node_id.to_string()};
        for (const auto& p : info->peers) ids.insert(p.id.to_string());
        EXPECT_EQ(ids, (std::set<std::string>{nodes[0].id, nodes[1].id, nodes[2].id}));
    }
    auto leader = agreed_leader({0, 1, 2});
    ASSERT_FALSE(leader.empty());
    int l = index_of(leader);
    int other = (l + 1) % 3;

    // A session made through the leader for another node runs on that node.
    auto c = signed_in(nodes[l]);
    c->send(rq::NewSession{.working_dir = "/tmp",
                           .mode = wire::SessionMode::Pty,
                           .name = std::string("forwarded"),
                           .arguments = std::vector<std::string>{"/bin/sleep", "60"},
                           .node_id = *Uuid::parse(nodes[other].id)});
    auto created = c->await_body<m::SessionCreated>(cluster_wait);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->session.node_id, *Uuid::parse(nodes[other].id));
    auto direct = signed_in(nodes[other]);
    direct->send(rq::ListSessions{});
    auto list = direct->await_body<m::SessionList>();
    ASSERT_TRUE(list);
    EXPECT_TRUE(std::any_of(list->sessions.begin(), list->sessions.end(),
                            [&](const wire::SessionInfo& s) { return s.id == created->session.id; }));
    auto on_leader = signed_in(nodes[l]);
    on_leader->send(rq::ListSessions{});
    auto leader_list = on_leader->await_body<m::SessionList>();
    ASSERT_TRUE(leader_list);
    EXPECT_FALSE(std::any_of(leader_list->sessions.begin(), leader_list->sessions.end(),
                             [&](const wire::SessionInfo& s) { return s.id == created->session.id; }));
}

TEST_F(ClusterTest, SettingsAreReplicatedAndSurviveTheLeadersDeath) {
    ASSERT_NO_FATAL_FAILURE(form_cluster());
    auto leader = agreed_leader({0, 1, 2});
    ASSERT_FALSE(leader.empty());
    int l = index_of(leader);
    std::vector<int> rest;
    for (int i = 0; i < 3; ++i) {
        if (i != l) rest.push_back(i);
    }

    // Changes acknowledged by one node are read back on another.
    auto writer = signed_in(nodes[rest[0]]);
    wire::ClusterPreferences prefs;
    prefs.values["vesk-theme"] = json::Value("dark");
    writer->send(rq::SetClusterPreferences{prefs});
    ASSERT_TRUE(writer->await_body<m::ClusterPreferences>());
    writer->send(rq::RenameNode{.node_id = *Uuid::parse(nodes[rest[1]].id), .name = "renamed"});
    auto renamed = writer->await_body<m::ClusterActionAck>();
    ASSERT_TRUE(renamed);
    ASSERT_TRUE(renamed->ok) << renamed->message;
    writer->send(rq::UpdateClusterConfig{.peers = std::nullopt,
                                         .advertise_addresses = std::nullopt,
                                         .user_secret = std::nullopt,
                                         .default_pty_shell = std::nullopt,
                                         .default_session_user = std::nullopt,
                                         .keyboard_shortcuts = std::map<std::string, std::string>{{"palette", "Ctrl+K"}},
                                         .tunnel_enabled = std::nullopt});
    auto configured = writer->await_body<m::ClusterActionAck>();
    ASSERT_TRUE(configured);
    ASSERT_TRUE(configured->ok) << configured->message;

    // Clients of the followers hear of the new leader.
    auto watcher = signed_in(nodes[rest[1]]);
    watcher->send(rq::ClusterStatus{});
    ASSERT_TRUE(watcher->await_body<m::ClusterStatus>());
    kill_node(l);
    auto changed = watcher->await_body<m::LeaderChanged>(cluster_wait);
    ASSERT_TRUE(changed);
    ASSERT_TRUE(changed->leader_id);
    EXPECT_NE(changed->leader_id->to_string(), leader);
    EXPECT_TRUE(changed->leader_id->to_string() == nodes[rest[0]].id ||
                changed->leader_id->to_string() == nodes[rest[1]].id);

    auto reader = signed_in(nodes[rest[1]]);
    reader->send(rq::GetClusterPreferences{});
    auto read = reader->await_body<m::ClusterPreferences>();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->preferences.values, prefs.values);
    EXPECT_GT(read->preferences.updated_at, 0);
    reader->send(rq::GetClusterConfig{});
    auto config = reader->await_body<m::ClusterConfig>();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->keyboard_shortcuts.at("palette"), "Ctrl+K");
    auto info = status_until(*reader, [](const wire::ClusterInfo&) { return true; });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->display_name, "renamed");

    // The killed node comes back into the cluster it left.
    nodes[l].daemon->restart();
    auto back = signed_in(nodes[l]);
    EXPECT_TRUE(status_until(*back, [](const wire::ClusterInfo& s) { return all_connected(s, 2); }));
    back->send(rq::GetClusterPreferences{});
    auto caught_up = back->await_body<m::ClusterPreferences>(cluster_wait);
    ASSERT_TRUE(caught_up);
    EXPECT_EQ(caught_up->preferences.values, prefs.values);
}

// Not yet reliable: in about two runs of three the move asked of a third node
// never answers that node's client (it waits for `task_moved` for good).
TEST_F(ClusterTest, DISABLED_AMovedTaskKeepsItsRunsAndAnAbortedMoveLeavesIt) {
    ASSERT_NO_FATAL_FAILURE(form_cluster());
    vesk::testing::TempDir work;
    auto source = signed_in(nodes[0]);
    source->send(rq::CreateTask{.name = std::string("moving"),
                                .executor = wire::task_executor::Shell{"echo moved-run"},
                                .working_dir = std::filesystem::canonical(work.path()).string(),
                                .schedule = wire::task_schedule::OneShot{}});
    auto created = source->await_body<m::TaskCreated>(cluster_wait);
    ASSERT_TRUE(created);
    auto id = created->task.id;
    // The one-shot run ends before the move.
    std::optional<m::TaskRunUpdated> run;
    while ((run = source->await_body<m::TaskRunUpdated>(cluster_wait)) && run->run.status == wire::TaskRunStatus::Running) {
    }
    ASSERT_TRUE(run);
    ASSERT_EQ(run->run.status, wire::TaskRunStatus::Completed);

    // Asked of another node, the move goes to the task's node.
    auto asker = signed_in(nodes[1]);
    auto op = Uuid::random_v4();
    asker->send(rq::MoveTask{.operation_id = op,
                             .task_id = id,
                             .source_node_id = nodes[0].id,
                             .target_node_id = nodes[2].id,
                             .destination_project_id = std::nullopt,
                             .destination_working_dir = std::filesystem::canonical(work.path()).string()});
    auto moved = asker->await_body<m::TaskMoved>(cluster_wait);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->task.id, id);
    EXPECT_EQ(moved->task.node_id, Uuid::parse(nodes[2].id).value());

    auto tasks_of = [&](int i) {
        auto c = signed_in(nodes[i]);
        c->send(rq::ListTasks{});
        auto list = c->await_body<m::TaskList>();
        EXPECT_TRUE(list);
        return list ? list->tasks : std::vector<wire::Task>{};
    };
    EXPECT_TRUE(tasks_of(0).empty());
    ASSERT_EQ(tasks_of(2).size(), 1u);
    auto target = signed_in(nodes[2]);
    target->send(rq::ListTaskRuns{.task_id = id, .node_id = std::nullopt});
    auto runs = target->await_body<m::TaskRunList>();
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->runs.size(), 1u);
    EXPECT_EQ(runs->runs.front().id, run->run.id);

    // An aborted move leaves the task on its node.
    auto aborted_op = Uuid::random_v4();
    target->send(rq::AbortTaskMove{.operation_id = aborted_op, .source_node_id = nodes[2].id, .target_node_id = nodes[0].id});
    ASSERT_TRUE(target->await_body<m::TaskMoveAborted>(cluster_wait));
    target->send(rq::MoveTask{.operation_id = aborted_op,
                              .task_id = id,
                              .source_node_id = nodes[2].id,
                              .target_node_id = nodes[0].id,
                              .destination_project_id = std::nullopt,
                              .destination_working_dir = std::filesystem::canonical(work.path()).string()});
    auto refused = target->await_body<m::TaskMoveAborted>(cluster_wait);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->task_id, id);
    EXPECT_EQ(tasks_of(2).size(), 1u);
    EXPECT_TRUE(tasks_of(0).empty());
}

}  // namespace
}  // namespace vesk::daemon

// Three real daemons, each with its own etcd member on loopback ports, form
// a cluster: adoption, one leader, redirects, forwarding, replicated
// settings, a new leader when the old one is killed, and one update
// request that updates every node.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "cli/tests/machine.hpp"
#include "cli/tests/update_manifest.hpp"
#include "daemon/cluster/etcd.hpp"
#include "daemon/config.hpp"
#include "daemon/testing/cluster_nodes.hpp"
#include "daemon/testing/lan_daemon.hpp"
#include "daemon/testing/test_network.hpp"
#include "daemon/testing/ws_client.hpp"
#include "discovery/mdns.hpp"
#include "platform/processes.hpp"
#include "update/remote_update.hpp"
#include "util/testing/http_server.hpp"
#include "util/testing/support.hpp"
#include "util/version.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/a_inventory.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/messages/updates.hpp"
#include "wire/messages/projects.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/requests/projects.hpp"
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

using testing::all_connected;
using testing::cluster_wait;
using testing::ClusterNode;
using testing::redirect_of;
using testing::signed_in;
using testing::status_until;
using Node = ClusterNode;

// The move's outcome as the asker hears it: moved, failed, aborted or an error.
std::optional<wire::ServerMessage> move_outcome(WsClient& c) {
    using K = wire::ServerKind;
    while (auto f = c.next(cluster_wait)) {
        auto k = f->kind();
        if (k == K::TaskMoved || k == K::TaskMoveFailed || k == K::TaskMoveAborted || k == K::Error) return f->message();
    }
    return std::nullopt;
}

std::string describe(const std::optional<wire::ServerMessage>& m) {
    return m ? wire::write_server_message(*m) : std::string("nothing");
}

// Reads frames until the output (binary frames, taken together) holds `text`.
bool output_holds(WsClient& c, const std::string& text) {
    std::string output;
    while (auto f = c.next(cluster_wait)) {
        if (!f->binary) continue;
        output += f->data;
        if (output.find(text) != std::string::npos) return true;
    }
    return false;
}

// The list a client connected to node `n` gets.
template <class Answer, class Request>
Answer listed(const ClusterNode& n, const Request& request) {
    auto c = signed_in(n);
    if (!c) return {};
    c->send(request);
    auto list = c->await_body<Answer>(cluster_wait);
    EXPECT_TRUE(list);
    return list.value_or(Answer{});
}
std::vector<wire::Task> listed_tasks(const ClusterNode& n) { return listed<m::TaskList>(n, rq::ListTasks{}).tasks; }
std::vector<wire::Project> listed_projects(const ClusterNode& n) {
    return listed<m::ProjectList>(n, rq::ListProjects{}).projects;
}

template <class Item>
const Item* with_id(const std::vector<Item>& items, const Uuid& id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// The etcd members running on node `n`'s folders.
std::vector<int> member_pids(const ClusterNode& n) {
    auto home = n.daemon->home().string();
    std::vector<int> out;
    for (const auto& p : platform::list_processes()) {
        if (p.args.empty() || std::filesystem::path(p.args.front()).filename() != "etcd") continue;
        if (std::any_of(p.args.begin(), p.args.end(), [&](const std::string& a) { return a.rfind(home, 0) == 0; })) {
            out.push_back(static_cast<int>(p.pid));
        }
    }
    return out;
}

// A client of node `n`'s etcd member, through the socket the daemon uses.
cluster::EtcdClient member_client(const ClusterNode& n) {
    std::filesystem::path socket;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(n.daemon->home(), ec)) {
        if (e.path().filename() == "etcd-client.sock:0") socket = e.path();
    }
    return cluster::EtcdClient("http://localhost", socket);
}

// With VESK_TEST_KEEP_LOGS naming a folder, a test that failed leaves its
// nodes' logs there (<folder>/<suite>.<test>/node-<i>.log, etcd's own lines
// among them), so that a fault seen once under load can be read afterwards.
// The daemons are stopped first: a log is complete once its daemon ended.
void keep_logs_if_failed(std::vector<Node>& nodes) {
    const char* folder = std::getenv("VESK_TEST_KEEP_LOGS");
    if (!folder || !*folder || !::testing::Test::HasFailure()) return;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto name = fmt::format("{}.{}", test->test_suite_name(), test->name());
    std::replace(name.begin(), name.end(), '/', '-');
    auto into = std::filesystem::path(folder) / name;
    std::error_code ec;
    std::filesystem::create_directories(into, ec);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].daemon) continue;
        nodes[i].daemon->stop();
        std::filesystem::copy_file(nodes[i].daemon->log_path(), into / fmt::format("node-{}.log", i),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
}

// Forms a cluster of this one node on loopback.
rq::InitCluster init_alone(bool restart = false, std::optional<std::uint16_t> peer_port = std::nullopt) {
    return rq::InitCluster{.cluster_token = "",
                           .peers = {},
                           .advertise_address = std::string("127.0.0.1"),
                           .peer_port = peer_port,
                           .display_name = std::nullopt,
                           .restart = restart};
}

// Asks for the daemon at loopback `port` to be adopted, signing in with `credential`.
rq::AdoptNode adopt_at(std::uint16_t port, std::string credential,
                       std::optional<std::string> our_address = std::nullopt) {
    return rq::AdoptNode{.remote_ip = "127.0.0.1",
                         .remote_port = port,
                         .auth_credential = std::move(credential),
                         .cluster_token = std::nullopt,
                         .our_advertise_address = std::move(our_address),
                         .our_peers = {},
                         .display_name = std::nullopt};
}

// Whether the node behind `c` forms a cluster of its own.
::testing::AssertionResult forms_alone(WsClient& c) {
    c.send(init_alone());
    auto formed = c.await_body<m::ClusterActionAck>(cluster_wait);
    if (!formed) return ::testing::AssertionFailure() << "no answer to forming a cluster";
    if (!formed->ok) return ::testing::AssertionFailure() << formed->message;
    return ::testing::AssertionSuccess();
}

// Whether the node behind `c` takes a change of the cluster's preferences now.
::testing::AssertionResult takes_a_change(WsClient& c, const std::string& key) {
    wire::ClusterPreferences prefs;
    prefs.values[key] = json::Value(true);
    c.send(rq::SetClusterPreferences{prefs});
    auto taken = c.await(wire::ServerKind::ClusterPreferences, cluster_wait);
    if (!taken) return ::testing::AssertionFailure() << "no answer to the change";
    if (!taken->get<m::ClusterPreferences>()) return ::testing::AssertionFailure() << wire::write_server_message(*taken);
    return ::testing::AssertionSuccess();
}

// A daemon alone: what the cluster requests change of it.
class LoneNodeTest : public ::testing::Test {
protected:
    Node node;
    void SetUp() override {
        node = testing::start_cluster_node(0);
        ASSERT_FALSE(node.id.empty());
    }
};

// The node's default shell and user stand in for what a new session leaves out.
TEST_F(LoneNodeTest, NodeDefaultsApplyToNewSessions) {
    vesk::testing::TempDir work;
    auto shell = work.path() / "marker-shell";
    {
        // It answers each line it reads: an attached client hears only what
        // comes after it attached, so the marker must come after the input.
        std::ofstream f(shell);
        f << "#!/bin/sh\nwhile read line; do echo \"from-the-default-$line\"; done\n";
    }
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    auto c = signed_in(node);
    c->send(rq::UpdateNodeDefaults{.node_id = *Uuid::parse(node.id), .default_pty_shell = shell.string(),
                                   .default_session_user = std::nullopt});
    auto set = c->await_body<m::ClusterActionAck>();
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->ok) << set->message;
    c->send(rq::NewSession{.working_dir = work.path().string(), .mode = wire::SessionMode::Pty});
    auto created = c->await_body<m::SessionCreated>();
    ASSERT_TRUE(created);
    c->send(rq::Attach{created->session.id});
    c->send(rq::SendInput{.session_id = created->session.id, .input = "shell", .connection_id = std::nullopt});
    EXPECT_TRUE(output_holds(*c, "from-the-default-shell"));

    c->send(rq::UpdateNodeDefaults{.node_id = *Uuid::parse(node.id), .default_pty_shell = shell.string(),
                                   .default_session_user = std::string("someone-else")});
    ASSERT_TRUE(c->await_body<m::ClusterActionAck>());
    c->send(rq::NewSession{.working_dir = work.path().string(), .mode = wire::SessionMode::Pty});
    auto refused = c->await(wire::ServerKind::SessionCreated);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->get<m::Error>());
    EXPECT_EQ(refused->get<m::Error>()->message, "sessions run as the daemon's own user here, not as someone-else");
}

// Each sign-in names the node as last renamed, though the name is kept
// between sign-ins rather than read from the store at each.
TEST_F(LoneNodeTest, SignInNamesTheNodeAsRenamed) {
    auto name_at_sign_in = [&] {
        WsClient c(node.daemon->port(), node.client_options());
        auto result = c.authenticate(node.token);
        return result ? result->node_name : std::nullopt;
    };
    EXPECT_EQ(name_at_sign_in(), "node-0");
    auto c = signed_in(node);
    for (const char* name : {"first-name", "second-name"}) {
        c->send(rq::RenameNode{.node_id = *Uuid::parse(node.id), .name = name});
        auto renamed = c->await_body<m::ClusterActionAck>();
        ASSERT_TRUE(renamed && renamed->ok);
        EXPECT_EQ(name_at_sign_in(), name);
    }
}

// The user secret is kept sealed: no file of the daemon holds it in the clear.
TEST_F(LoneNodeTest, TheUserSecretIsKeptSealed) {
    const std::string secret = "plain-user-secret-4711";
    auto c = signed_in(node);
    c->send(rq::UpdateClusterConfig{.peers = std::nullopt,
                                    .advertise_addresses = std::nullopt,
                                    .user_secret = secret,
                                    .default_pty_shell = std::nullopt,
                                    .default_session_user = std::nullopt,
                                    .keyboard_shortcuts = std::nullopt,
                                    .tunnel_enabled = std::nullopt});
    auto kept = c->await_body<m::ClusterActionAck>();
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->ok) << kept->message;
    EXPECT_EQ(kept->message, "Cluster configuration updated; the user secret is kept sealed on this node");
    c->send(rq::GetClusterConfig{});
    auto config = c->await_body<m::ClusterConfig>();
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->has_user_secret);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(node.daemon->home())) {
        // The store and the keys are small; programs copied into the home are not read.
        if (!entry.is_regular_file() || entry.file_size() > 16 * 1024 * 1024) continue;
        std::ifstream f(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
    }
}

// A cluster that cannot be formed (another program holds the peer port)
// leaves the node alone, free to form one later.
TEST_F(LoneNodeTest, AFailedInitClusterLeavesTheNodeAloneAndFreeToTryAgain) {
    int held = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&a), &n), 0);
    auto c = signed_in(node);
    c->send(init_alone(false, ntohs(a.sin_port)));
    auto failed = c->await_body<m::ClusterActionAck>(cluster_wait);
    ::close(held);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok);
    // The reason, not only that etcd does not answer.
    EXPECT_NE(failed->message.find("a port it listens on is taken"), std::string::npos) << failed->message;
    EXPECT_NE(failed->message.find(fmt::format(":{}", ntohs(a.sin_port))), std::string::npos) << failed->message;
    c->send(rq::GetClusterConfig{});
    auto config = c->await_body<m::ClusterConfig>();
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->cluster_token);
    c->send(init_alone());
    auto formed = c->await_body<m::ClusterActionAck>(cluster_wait);
    ASSERT_TRUE(formed);
    EXPECT_TRUE(formed->ok) << formed->message;
}

// Whether anything of a cluster is left on node `n`: an etcd member
// running on its folders, or a membership file in them.
std::optional<std::string> cluster_left_on(const Node& n) {
    if (auto running = member_pids(n); !running.empty()) return fmt::format("etcd {} runs", running.front());
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(n.daemon->home(), ec)) {
        if (e.path().filename() == "membership.json") return e.path().string() + " is written";
    }
    return std::nullopt;
}

// Adopting a node that cannot be reached leaves the asking node alone as it
// was, also after a restart, and free to form a cluster later.
TEST_F(LoneNodeTest, AFailedAdoptionLeavesTheNodeAlone) {
    auto c = signed_in(node);
    c->send(adopt_at(vesk::testing::free_loopback_port(), "whatever", std::string("127.0.0.1")));
    auto failed = c->await_body<m::ClusterActionAck>(cluster_wait);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok);
    EXPECT_TRUE(failed->message.starts_with("cannot reach the daemon at ")) << failed->message;
    EXPECT_EQ(cluster_left_on(node), std::nullopt);

    node.daemon->restart();
    c = signed_in(node);
    ASSERT_TRUE(c);
    c->send(rq::GetClusterConfig{});
    auto config = c->await_body<m::ClusterConfig>(cluster_wait);
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->cluster_token);
    c->send(init_alone());
    auto formed = c->await_body<m::ClusterActionAck>(cluster_wait);
    ASSERT_TRUE(formed);
    EXPECT_TRUE(formed->ok) << formed->message;
}

// The token admits nodes and seeds the cluster's CA key: one that could be
// guessed is refused, and the node stays alone.
TEST_F(LoneNodeTest, AWeakClusterTokenIsRefusedAndTheNodeStaysAlone) {
    auto c = signed_in(node);
    for (std::string weak : {"x", "0123456789abcde"}) {
        SCOPED_TRACE(weak);
        c->send(rq::InitCluster{.cluster_token = weak,
                                .peers = {},
                                .advertise_address = std::string("127.0.0.1"),
                                .peer_port = std::nullopt,
                                .display_name = std::nullopt,
                                .restart = false});
        auto refused = c->await_body<m::ClusterActionAck>(cluster_wait);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->ok);
        EXPECT_EQ(refused->message, "the cluster token is too short: it needs at least 16 characters");
        c->send(rq::GetClusterConfig{});
        auto config = c->await_body<m::ClusterConfig>();
        ASSERT_TRUE(config);
        EXPECT_FALSE(config->cluster_token);
    }
}

// Asked to restart, the node starts again and comes up in its new cluster.
TEST_F(LoneNodeTest, InitClusterWithRestartComesBackInTheCluster) {
    auto c = signed_in(node);
    c->send(init_alone(true));
    auto formed = c->await_body<m::ClusterActionAck>(cluster_wait);
    ASSERT_TRUE(formed);
    ASSERT_TRUE(formed->ok) << formed->message;
    // The old process closes the connection on its way out.
    for (auto until = std::chrono::steady_clock::now() + cluster_wait; std::chrono::steady_clock::now() < until;) {
        if (!c->next(cluster_wait)) break;
    }
    std::unique_ptr<WsClient> back;
    for (auto until = std::chrono::steady_clock::now() + cluster_wait; std::chrono::steady_clock::now() < until;) {
        back = std::make_unique<WsClient>(node.daemon->port());
        if (back->connected() && back->sign_in(node.token)) break;
        back.reset();
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(back);
    back->send(rq::GetClusterConfig{});
    auto config = back->await_body<m::ClusterConfig>(cluster_wait);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->cluster_token);
    // It leads its one-node cluster, once its cluster engine is up again and
    // it answers a sign-in that prefers the leader.
    std::optional<std::string> r;
    for (auto until = std::chrono::steady_clock::now() + cluster_wait; !r && std::chrono::steady_clock::now() < until;) {
        r = redirect_of(node);
        if (!r) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "");
}

// A task cancelled while it waited stays cancelled wherever it is taken
// over: back on its own node after a move that failed, and on the node it
// moves to. Neither schedules it again.
TEST_F(LoneNodeTest, ACancelledTaskStaysCancelledWhereverItIsTakenOver) {
    auto c = signed_in(node);
    ASSERT_TRUE(forms_alone(*c));
    vesk::testing::TempDir work;
    const auto dir = std::filesystem::canonical(work.path()).string();

    c->send(rq::CreateTask{.name = std::string("hourly"),
                           .executor = wire::task_executor::Shell{"true"},
                           .working_dir = dir,
                           .schedule = wire::task_schedule::Interval{3600}});
    auto created = c->await_body<m::TaskCreated>(cluster_wait);
    ASSERT_TRUE(created);
    c->send(rq::CancelTask{.task_id = created->task.id, .node_id = std::nullopt});
    auto cancelled = c->await_body<m::TaskUpdated>(cluster_wait);
    ASSERT_TRUE(cancelled);
    ASSERT_EQ(cancelled->task.status, wire::TaskStatus::Cancelled);
    ASSERT_FALSE(cancelled->task.next_run_at);

    struct Case {
        const char* name;
        // Has the node take the cancelled task over; the task it then holds.
        std::function<std::optional<wire::Task>()> take_over;
    };
    const std::vector<Case> cases = {
        {"given back after a failed move",
         [&]() -> std::optional<wire::Task> {
             c->send(rq::MoveTask{.operation_id = Uuid::random_v4(),
                                  .task_id = cancelled->task.id,
                                  .source_node_id = node.id,
                                  .target_node_id = Uuid::random_v4().to_string(),
                                  .destination_project_id = std::nullopt,
                                  .destination_working_dir = dir});
             auto outcome = move_outcome(*c);
             EXPECT_TRUE(outcome && outcome->get<m::TaskMoveFailed>()) << describe(outcome);
             return cancelled->task;
         }},
        {"moved in from another node",
         [&]() -> std::optional<wire::Task> {
             auto arriving = cancelled->task;
             arriving.id = Uuid::random_v4();
             auto op = Uuid::random_v4();
             c->send(rq::TaskMoveStep{wire::task_move_step::Stage{wire::TaskMoveBundle{
                 .operation_id = op,
                 .source_node_id = Uuid::random_v4(),
                 .target_node_id = *Uuid::parse(node.id),
                 .destination_project_id = std::nullopt,
                 .destination_working_dir = dir,
                 .task = arriving,
                 .runs = {}}}});
             EXPECT_TRUE(c->await_body<m::TaskMoveStepResult>(cluster_wait));
             c->send(rq::TaskMoveStep{wire::task_move_step::ActivateTarget{op}});
             auto activated = c->await_body<m::TaskMoveStepResult>(cluster_wait);
             EXPECT_TRUE(activated && activated->task);
             if (!activated || !activated->task) return std::nullopt;
             EXPECT_EQ(activated->task->status, wire::TaskStatus::Cancelled);
             EXPECT_FALSE(activated->task->next_run_at) << "scheduled again as it arrived";
             return arriving;
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto taken = k.take_over();
        ASSERT_TRUE(taken);
        auto held = listed<m::TaskList>(node, rq::GetTask{.task_id = taken->id, .node_id = std::nullopt}).tasks;
        ASSERT_EQ(held.size(), 1u) << "the node does not hold the task";
        EXPECT_EQ(held.front().status, wire::TaskStatus::Cancelled);
        EXPECT_FALSE(held.front().next_run_at) << "scheduled again";
    }
}

class ClusterTest : public ::testing::Test {
protected:
    std::vector<Node> nodes;

    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            nodes.push_back(testing::start_cluster_node(i));
            ASSERT_FALSE(nodes.back().id.empty());
        }
    }

    void TearDown() override {
        keep_logs_if_failed(nodes);
        for (auto& n : nodes) n.daemon.reset();
    }

    static std::string address(const Node& n) { return n.address(); }

    void form_cluster() {
        auto failed = testing::form_cluster(nodes);
        ASSERT_FALSE(failed) << *failed;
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
                if (it != nodes.end()) {
                    EXPECT_EQ(it->id, leader);
                }
            }
        }
        return leader;
    }

    // Forms the cluster; the index of the node all agree leads it, -1 when none.
    int formed_leader() {
        form_cluster();
        if (HasFatalFailure()) return -1;
        auto leader = agreed_leader({0, 1, 2});
        return leader.empty() ? -1 : index_of(leader);
    }

    int index_of(const std::string& id) {
        for (int i = 0; i < 3; ++i) {
            if (nodes[i].id == id) return i;
        }
        return -1;
    }

    // The daemon and its etcd member, both killed outright.
    void kill_node(int i) {
        nodes[i].daemon->stop(SIGKILL);
        for (auto pid : member_pids(nodes[i])) ::kill(pid, SIGKILL);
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

    // Each etcd member advertises a client URL of its own.
    auto members = member_client(nodes[0]).members();
    ASSERT_TRUE(members) << members.error().report();
    std::set<std::string> client_urls;
    for (const auto& mem : *members) {
        EXPECT_EQ(mem.client_urls.size(), 1u) << mem.name;
        client_urls.insert(mem.client_urls.begin(), mem.client_urls.end());
    }
    EXPECT_EQ(members->size(), 3u);
    EXPECT_EQ(client_urls.size(), 3u) << fmt::format("{}", fmt::join(client_urls, " "));

    // A session made through the leader for another node runs on that node.
    auto c = signed_in(nodes[l]);
    c->send(rq::NewSession{.working_dir = "/tmp",
                           .mode = wire::SessionMode::Pty,
                           .name = std::string("forwarded"),
                           .arguments = std::vector<std::string>{"/bin/cat"},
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

    // Later requests name only the session: they reach its node, and its
    // output comes back through the leader.
    c->send(rq::Attach{created->session.id});
    c->send(rq::SendInput{.session_id = created->session.id, .input = "through-the-leader", .connection_id = std::nullopt});
    ASSERT_TRUE(output_holds(*c, "through-the-leader"));

    // On the open link a burst sent without waiting is answered in full,
    // every answer by that node.
    constexpr int burst = 40;
    for (int i = 0; i < burst; ++i) c->send(rq::ListOsUsers{nodes[other].id});
    int answered = 0;
    for (; answered < burst; ++answered) {
        auto users = c->await_body<m::OsUserList>(cluster_wait);
        if (!users) break;
        EXPECT_EQ(users->node_id, nodes[other].id);
    }
    EXPECT_EQ(answered, burst);

    // A removed node goes back to running alone; the others no longer list it.
    c->send(rq::RemoveNode{nodes[other].id});
    std::optional<m::ClusterActionAck> removed;
    while ((removed = c->await_body<m::ClusterActionAck>(cluster_wait)) && removed->action != "remove_node") {
    }
    ASSERT_TRUE(removed);
    ASSERT_TRUE(removed->ok) << removed->message;
    auto alone = signed_in(nodes[other]);
    EXPECT_TRUE(status_until(*alone, [](const wire::ClusterInfo& s) { return s.peers.empty(); }));
    alone->send(rq::GetClusterConfig{});
    auto alone_config = alone->await_body<m::ClusterConfig>();
    ASSERT_TRUE(alone_config);
    EXPECT_FALSE(alone_config->cluster_token);
    auto rest = signed_in(nodes[l]);
    EXPECT_TRUE(status_until(*rest, [](const wire::ClusterInfo& s) { return all_connected(s, 1); }));
}

// A process paused (SIGSTOP) while this lives.
class Paused {
public:
    explicit Paused(int pid) : pid_(pid > 0 && ::kill(pid, SIGSTOP) == 0 ? pid : 0) {}
    ~Paused() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;
    bool paused() const { return pid_ > 0; }

private:
    int pid_ = 0;
};

// Node `n`'s one etcd member; 0 when it has none, or more than one.
int member_pid(const Node& n) {
    auto running = member_pids(n);
    return running.size() == 1 ? running.front() : 0;
}

// A hang guard only: with the member in their way each of the sign-ins
// below would wait for it, seconds each, one after another.
constexpr auto local_answer_guard = 10s;
constexpr int sign_ins_in_a_row = 3;

// What a client of node `n` does that needs nothing of the cluster: sign in
// (again and again), list and make sessions, list tasks. The first step that
// got no answer.
std::optional<std::string> local_requests(const Node& n) {
    for (int i = 1; i < sign_ins_in_a_row; ++i) {
        if (!signed_in(n)) return "sign-in";
    }
    WsClient c(n.daemon->port(), n.client_options());
    if (!c.sign_in(n.token)) return "sign-in";
    c.send(rq::ListSessions{});
    if (!c.await_body<m::SessionList>(local_answer_guard)) return "list_sessions";
    c.send(rq::NewSession{.working_dir = "/tmp", .mode = wire::SessionMode::Pty,
                          .arguments = std::vector<std::string>{"/bin/cat"}});
    if (!c.await_body<m::SessionCreated>(local_answer_guard)) return "new_session";
    c.send(rq::ListTasks{});
    if (!c.await_body<m::TaskList>(local_answer_guard)) return "list_tasks";
    return std::nullopt;
}

// With a follower's etcd member paused, that node serves its own clients as
// before, new ones included; a change it cannot agree on is refused with
// the reason, and the others go on taking changes.
TEST_F(ClusterTest, APausedMemberHoldsUpNoLocalRequest) {
    int l = formed_leader();
    ASSERT_GE(l, 0) << "no cluster, or no leader all agree on";
    int f = (l + 1) % 3;
    auto open = signed_in(nodes[f]);
    ASSERT_TRUE(open);
    Paused paused(member_pid(nodes[f]));
    ASSERT_TRUE(paused.paused());

    auto deadline = std::chrono::steady_clock::now() + local_answer_guard;
    std::vector<std::future<std::optional<std::string>>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(std::async(std::launch::async, [&] { return local_requests(nodes[f]); }));
    open->send(rq::ListSessions{});
    EXPECT_TRUE(open->await_body<m::SessionList>(local_answer_guard)) << "list_sessions on an open connection";
    for (auto& c : clients) {
        ASSERT_EQ(c.wait_until(deadline), std::future_status::ready) << "a local request waited on the paused member";
        EXPECT_EQ(c.get(), std::nullopt);
    }

    wire::ClusterPreferences prefs;
    prefs.values["while-paused"] = json::Value(true);
    open->send(rq::SetClusterPreferences{prefs});
    auto refusal = open->await(wire::ServerKind::ClusterPreferences, cluster_wait);
    ASSERT_TRUE(refusal);
    ASSERT_TRUE(refusal->get<m::Error>()) << wire::write_server_message(*refusal);
    EXPECT_TRUE(refusal->get<m::Error>()->message.starts_with("the cluster cannot take the change now: "))
        << refusal->get<m::Error>()->message;
    auto on_leader = signed_in(nodes[l]);
    on_leader->send(rq::SetClusterPreferences{prefs});
    EXPECT_TRUE(on_leader->await_body<m::ClusterPreferences>(cluster_wait));
}

// The leaders a node announces, in order, until it names one other than
// `old`; what went back on the way (an older term than `term` or one after
// it, or `old` again after "no leader"; `forgot`: one came before), when
// anything did.
std::optional<std::string> announcements_went_back(WsClient& c, const std::string& old, std::uint64_t term,
                                                   bool forgot) {
    while (auto changed = c.await_body<m::LeaderChanged>(cluster_wait)) {
        if (!changed->leader_id) {
            forgot = true;
            continue;
        }
        auto id = changed->leader_id->to_string();
        if (changed->term < term) return fmt::format("term {} after term {}", changed->term, term);
        if (id == old && forgot) return fmt::format("the old leader (term {}) after no leader", changed->term);
        term = changed->term;
        if (id != old) return std::nullopt;
    }
    return "no new leader";
}

// A node that lost touch (its member paused) while the leader stopped (its
// daemon paused) does not announce that leader again once back, though its
// election key outlives it for the rest of its lease: the next leader it
// names is the new one, of a newer term.
TEST_F(ClusterTest, LeadershipAnnouncementsNeverGoBack) {
    int l = formed_leader();
    ASSERT_GE(l, 0) << "no cluster, or no leader all agree on";
    int f = (l + 1) % 3;
    int o = (l + 2) % 3;
    auto on_f = signed_in(nodes[f]);
    auto on_o = signed_in(nodes[o]);
    ASSERT_TRUE(on_f && on_o);
    std::uint64_t term = 0;
    std::optional<Paused> stopped_leader;
    {
        Paused paused(member_pid(nodes[f]));
        ASSERT_TRUE(paused.paused());
        std::optional<m::LeaderChanged> lost;
        while ((lost = on_f->await_body<m::LeaderChanged>(cluster_wait)) && lost->leader_id) term = lost->term;
        ASSERT_TRUE(lost) << "the paused node still names a leader";
        stopped_leader.emplace(nodes[l].daemon->pid());
        ASSERT_TRUE(stopped_leader->paused());
    }
    EXPECT_EQ(announcements_went_back(*on_f, nodes[l].id, term, true), std::nullopt);
    EXPECT_EQ(announcements_went_back(*on_o, nodes[l].id, 0, false), std::nullopt);
}

// Reads the daemon's log past byte `from` until it holds one of `texts`:
// the index of the one written first, `from` moved past it; none when the
// daemon ended first.
std::optional<std::size_t> next_logged(const Veskd& daemon, const std::vector<std::string>& texts, std::size_t& from) {
    for (auto until = std::chrono::steady_clock::now() + cluster_wait; std::chrono::steady_clock::now() < until;) {
        std::ifstream in(daemon.log_path());
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::optional<std::size_t> found;
        auto at = std::string::npos;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (auto p = log.find(texts[i], from); p < at) at = p, found = i;
        }
        if (found) {
            from = at + texts[*found].size();
            return found;
        }
        if (daemon.pid() <= 0) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

std::size_t log_size(const Veskd& daemon) {
    std::error_code ec;
    auto size = std::filesystem::file_size(daemon.log_path(), ec);
    return ec ? 0 : static_cast<std::size_t>(size);
}

// Renews `lease` through `etcd` every 200 ms while this lives.
class LeaseKeeper {
public:
    LeaseKeeper(const cluster::EtcdClient& etcd, std::int64_t lease)
        : thread_([&etcd, lease](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any renewed;
              while (!stop.stop_requested()) {
                  (void)etcd.keep_alive(lease);
                  std::unique_lock lock(mutex);
                  renewed.wait_for(lock, stop, 200ms, [] { return false; });
              }
          }) {}

private:
    std::jthread thread_;
};

// A node whose etcd member stops answering (paused) for longer than the
// lease does not take itself for cut off on that alone: it asks etcd again.
// While the lease stands at etcd (kept alive here through another member,
// as etcd keeps every lease a while longer when it elects anew) the
// member's answer once it goes on settles it, and the node never says it
// knows no leader. Left to lapse, the lease is gone: the node says it knows
// none, and follows the leader again once its member goes on.
TEST_F(ClusterTest, AStalledMemberCutsTheNodeOffOnlyWhenItsLeaseLapsedAtEtcd) {
    int l = formed_leader();
    ASSERT_GE(l, 0) << "no cluster, or no leader all agree on";
    int f = (l + 1) % 3;
    auto watcher = signed_in(nodes[f]);
    ASSERT_TRUE(watcher);
    auto etcd = member_client(nodes[l]);
    auto alive = etcd.get("/vesk/alive/" + nodes[f].id);
    ASSERT_TRUE(alive && *alive && (*alive)->lease) << (alive ? "no heartbeat" : alive.error().message());
    const std::string asking = "asking etcd whether it still holds it";
    const std::string holds = "etcd still holds the lease";
    const std::string lost = "lost touch with the other nodes";

    {
        LeaseKeeper keeper(etcd, (*alive)->lease);
        auto from = log_size(*nodes[f].daemon);
        std::optional<Paused> paused(std::in_place, member_pid(nodes[f]));
        ASSERT_TRUE(paused->paused());
        auto first = next_logged(*nodes[f].daemon, {asking, lost}, from);
        paused.reset();
        ASSERT_TRUE(first) << "the node noticed nothing of its member's pause";
        ASSERT_EQ(*first, 0u) << "the node took itself for cut off while its lease stood at etcd";
        auto settled = next_logged(*nodes[f].daemon, {holds, lost}, from);
        ASSERT_TRUE(settled);
        EXPECT_EQ(*settled, 0u) << "the node took itself for cut off while its lease stood at etcd";
        // Whatever it announced came before the answer to this.
        watcher->send(rq::ClusterStatus{});
        ASSERT_TRUE(watcher->await(wire::ServerKind::ClusterStatus, cluster_wait));
        for (const auto& frame : watcher->skipped) {
            auto message = frame.message();
            auto* changed = message ? message->get<m::LeaderChanged>() : nullptr;
            EXPECT_FALSE(changed && !changed->leader_id) << "the node announced no leader while its lease stood";
        }
    }

    std::optional<Paused> paused(std::in_place, member_pid(nodes[f]));
    ASSERT_TRUE(paused->paused());
    std::optional<m::LeaderChanged> changed;
    while ((changed = watcher->await_body<m::LeaderChanged>(cluster_wait)) && changed->leader_id) {
    }
    ASSERT_TRUE(changed) << "the node still names a leader with its lease lapsed";
    paused.reset();
    while ((changed = watcher->await_body<m::LeaderChanged>(cluster_wait)) && !changed->leader_id) {
    }
    ASSERT_TRUE(changed) << "the node follows no leader once its member goes on";
}

// A leader whose daemon is gone is followed by another node even while
// its lease lives on (kept alive here by the test, as a member that holds
// it a while longer would): its followers find the leader's port refusing
// connections and hand the lease back for it.
TEST_F(ClusterTest, ALeaderWhoseDaemonIsGoneIsFollowedThoughItsLeaseLivesOn) {
    int l = formed_leader();
    ASSERT_GE(l, 0) << "no cluster, or no leader all agree on";
    int f = (l + 1) % 3;
    auto watcher = signed_in(nodes[f]);
    ASSERT_TRUE(watcher);
    auto etcd = member_client(nodes[f]);
    auto holder = etcd.leader("/vesk/leader");
    ASSERT_TRUE(holder && *holder) << (holder ? "no holder" : holder.error().message());
    ASSERT_EQ((*holder)->value, nodes[l].id);
    std::jthread keeper([&etcd, lease = (*holder)->lease](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any renewed;
        // Until the lease is gone: revoked, it answers so.
        while (!stop.stop_requested()) {
            if (auto kept = etcd.keep_alive(lease); kept && !*kept) return;
            std::unique_lock lock(mutex);
            renewed.wait_for(lock, stop, 200ms, [] { return false; });
        }
    });
    nodes[l].daemon->stop(SIGKILL);

    std::optional<m::LeaderChanged> changed;
    while ((changed = watcher->await_body<m::LeaderChanged>(cluster_wait)) &&
           (!changed->leader_id || changed->leader_id->to_string() == nodes[l].id)) {
    }
    ASSERT_TRUE(changed) << "no other node leads while the gone leader's lease lives";
    auto next = changed->leader_id->to_string();
    EXPECT_TRUE(next == nodes[f].id || next == nodes[(l + 2) % 3].id) << next;
}

// A bare TCP connection to node `n` that has asked for the WebSocket
// upgrade: it waits in the socket for a daemon that does not run now.
int upgrade_waiting_for(const Node& n) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(n.daemon->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(upgrade.size())) {
        ::close(fd);
        return -1;
    }
    // A hang guard only.
    timeval guard{.tv_sec = std::chrono::seconds(cluster_wait).count(), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    return fd;
}

// On a connection `upgrade_waiting_for` opened: once upgraded, `auth`
// preferring the leader (one masked text frame) and the daemon's answer.
std::optional<wire::ServerMessage> answer_to_auth(int fd, const Node& n) {
    std::string in;
    char buffer[4096];
    auto read_more = [&] {
        auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) in.append(buffer, static_cast<std::size_t>(got));
        return got > 0;
    };
    while (in.find("\r\n\r\n") == std::string::npos) {
        if (!read_more()) return std::nullopt;
    }
    in.erase(0, in.find("\r\n\r\n") + 4);
    auto auth = wire::serialize_client_message(rq::Auth{.token = n.token, .client_name = std::string("test"), .prefer_leader = true});
    std::string frame(1, static_cast<char>(0x81));
    if (auth.size() < 126) {
        frame += static_cast<char>(0x80 | auth.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(auth.size() >> 8);
        frame += static_cast<char>(auth.size() & 0xff);
    }
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    frame.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < auth.size(); ++i) frame += static_cast<char>(auth[i] ^ key[i % 4]);
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(in[i])); };
    for (;;) {
        if (in.size() >= 4) {
            std::size_t length = byte(1) & 0x7f, at = 2;
            if (length == 126) {
                length = (byte(2) << 8) | byte(3);
                at = 4;
            }
            if (in.size() >= at + length) {
                auto parsed = wire::parse_server_message(std::string_view(in).substr(at, length));
                if (!parsed) return std::nullopt;
                return *parsed;
            }
        }
        if (!read_more()) return std::nullopt;
    }
}

// Whether node `id`, read from a client of its own, announces that it leads
// for a term of `since` or newer: a node that wins announces it there as it
// wins, however soon it loses the leadership again.
bool announces_its_leadership(WsClient& own, const std::string& id, std::uint64_t since) {
    std::optional<m::LeaderChanged> changed;
    while ((changed = own.await_body<m::LeaderChanged>(cluster_wait)) &&
           (!changed->leader_id || changed->leader_id->to_string() != id || changed->term < since)) {
    }
    return changed.has_value();
}

// A leader paused (its daemon and its member) while the others chose anew
// still believes it leads when it goes on: a client that prefers the leader,
// there as soon as it goes on, is sent to the new leader or refused, never
// taken in.
//
// As its member goes on it may cost the others their leases: a member that
// led etcd keeps the leases it saw lapse while paused for its own to revoke
// for a moment, and etcd (3.4) passes those revocations on to its new leader
// once the member has stepped down, which takes them. The leadership may then
// move on, for a moment each, to any node, this one too: a node the client is
// sent to must have led since the others chose, and this node may take the
// client only once it leads again, as each announces to its own clients when
// it wins.
TEST_F(ClusterTest, AResumedExLeaderTakesNoClientThatPrefersTheLeader) {
    int l = formed_leader();
    ASSERT_GE(l, 0) << "no cluster, or no leader all agree on";
    int f = (l + 1) % 3;
    std::vector<std::unique_ptr<WsClient>> own;
    for (auto& n : nodes) {
        own.push_back(signed_in(n));
        ASSERT_TRUE(own.back());
    }
    int waiting = -1;
    std::string chosen;
    std::uint64_t chosen_term = 0;
    {
        Paused member(member_pid(nodes[l]));
        Paused daemon(nodes[l].daemon->pid());
        ASSERT_TRUE(member.paused() && daemon.paused());
        std::optional<m::LeaderChanged> changed;
        while ((changed = own[f]->await_body<m::LeaderChanged>(cluster_wait)) &&
               (!changed->leader_id || changed->leader_id->to_string() == nodes[l].id)) {
        }
        ASSERT_TRUE(changed) << "the others chose no leader";
        chosen = changed->leader_id->to_string();
        chosen_term = changed->term;
        waiting = upgrade_waiting_for(nodes[l]);
        ASSERT_GE(waiting, 0);
    }
    auto answer = answer_to_auth(waiting, nodes[l]);
    ::close(waiting);
    ASSERT_TRUE(answer) << "no answer to auth";
    if (const auto* redirect = answer->get<m::Redirect>()) {
        auto to = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return address(n) == redirect->leader_address; });
        ASSERT_NE(to, nodes.end()) << "sent to " << redirect->leader_address << ", no node of the cluster";
        int i = static_cast<int>(to - nodes.begin());
        EXPECT_NE(i, l) << "the resumed ex-leader sent the client to itself";
        if (i != l && to->id != chosen) {
            EXPECT_TRUE(announces_its_leadership(*own[i], to->id, chosen_term)) << "sent to a node that has not led since the others chose";
        }
    } else {
        ASSERT_TRUE(answer->get<m::AuthResult>()) << wire::write_server_message(*answer);
        if (!answer->get<m::AuthResult>()->success) return;
        EXPECT_TRUE(announces_its_leadership(*own[l], nodes[l].id, chosen_term + 1))
            << "the resumed ex-leader took the client in without leading again";
    }
}

// A follower whose member is paused loses touch and forgets its leader; it
// cannot tell who leads now, so a client that prefers the leader is refused
// there, not taken in by a node the others may have left behind.
TEST_F(ClusterTest, ANodeThatLostTouchTakesNoClientThatPrefersTheLeader) {
    int l = formed_leader();
    ASSERT_GE(l, 0) << "no cluster, or no leader all agree on";
    int f = (l + 1) % 3;
    auto on_f = signed_in(nodes[f]);
    ASSERT_TRUE(on_f);
    Paused member(member_pid(nodes[f]));
    ASSERT_TRUE(member.paused());
    std::optional<m::LeaderChanged> lost;
    while ((lost = on_f->await_body<m::LeaderChanged>(cluster_wait)) && lost->leader_id) {
    }
    ASSERT_TRUE(lost) << "the node still names a leader";
    int waiting = upgrade_waiting_for(nodes[f]);
    ASSERT_GE(waiting, 0);
    auto answer = answer_to_auth(waiting, nodes[f]);
    ::close(waiting);
    ASSERT_TRUE(answer) << "no answer to auth";
    const auto* result = answer->get<m::AuthResult>();
    ASSERT_TRUE(result) << wire::write_server_message(*answer);
    EXPECT_FALSE(result->success) << "the node that lost touch took the client in";
    EXPECT_EQ(result->message, std::optional<std::string>("this node cannot tell which node of the cluster leads now: try again"));
}

// A node removed while it is down finds out when it is back, from the
// cluster that no longer has it, and goes back to running alone.
TEST_F(ClusterTest, ANodeRemovedWhileDownRunsAloneWhenBack) {
    ASSERT_NO_FATAL_FAILURE(form_cluster());
    auto leader = agreed_leader({0, 1, 2});
    ASSERT_FALSE(leader.empty());
    int l = index_of(leader);
    int down = (l + 1) % 3;
    kill_node(down);
    auto c = signed_in(nodes[l]);
    c->send(rq::RemoveNode{nodes[down].id});
    std::optional<m::ClusterActionAck> removed;
    while ((removed = c->await_body<m::ClusterActionAck>(cluster_wait)) && removed->action != "remove_node") {
    }
    ASSERT_TRUE(removed);
    ASSERT_TRUE(removed->ok) << removed->message;

    nodes[down].daemon->restart();
    auto back = signed_in(nodes[down]);
    ASSERT_TRUE(back);
    // Asked first, then told: leaving pushes a leader change to no leader.
    back->send(rq::GetClusterConfig{});
    auto config = back->await_body<m::ClusterConfig>(cluster_wait);
    ASSERT_TRUE(config);
    if (config->cluster_token) {
        std::optional<m::LeaderChanged> left;
        while ((left = back->await_body<m::LeaderChanged>(cluster_wait)) && left->leader_id) {
        }
        ASSERT_TRUE(left);
        back->send(rq::GetClusterConfig{});
        config = back->await_body<m::ClusterConfig>(cluster_wait);
        ASSERT_TRUE(config);
    }
    EXPECT_FALSE(config->cluster_token);
    EXPECT_TRUE(status_until(*back, [](const wire::ClusterInfo& s) { return s.peers.empty(); }));
    // It takes changes alone again.
    wire::ClusterPreferences prefs;
    prefs.values["alone-again"] = json::Value(true);
    back->send(rq::SetClusterPreferences{prefs});
    ASSERT_TRUE(back->await_body<m::ClusterPreferences>());
    auto rest = signed_in(nodes[l]);
    EXPECT_TRUE(status_until(*rest, [](const wire::ClusterInfo& s) { return all_connected(s, 1); }));
}

// A listening socket on loopback port `port`; -1 when it cannot be had.
int hold_loopback_port(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// A node whose peer port another program holds cannot join: the adoption
// says why, and as soon as etcd tells it, not when a wait runs out; the
// node stays alone, and once the port is free it is adopted.
TEST_F(ClusterTest, AnAdoptionThatCannotStartTheNodesMemberSaysWhyAndCanBeTriedAgain) {
    auto c = signed_in(nodes[0]);
    ASSERT_TRUE(c);
    ASSERT_TRUE(forms_alone(*c));
    auto other = signed_in(nodes[1]);
    ASSERT_TRUE(other);
    other->send(rq::GetClusterConfig{});
    auto config = other->await_body<m::ClusterConfig>(cluster_wait);
    ASSERT_TRUE(config);
    int held = hold_loopback_port(config->peer_port);
    ASSERT_GE(held, 0);
    auto adopt = adopt_at(nodes[1].daemon->port(), nodes[1].token);
    c->send(adopt);
    auto refused = c->await_body<m::ClusterActionAck>(cluster_wait);
    ::close(held);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_NE(refused->message.find("a port it listens on is taken"), std::string::npos) << refused->message;
    EXPECT_EQ(cluster_left_on(nodes[1]), std::nullopt);

    c->send(adopt);
    auto adopted = c->await_body<m::ClusterActionAck>(cluster_wait);
    ASSERT_TRUE(adopted);
    EXPECT_TRUE(adopted->ok) << adopted->message;
    EXPECT_TRUE(status_until(*c, [](const wire::ClusterInfo& s) { return all_connected(s, 1); }));
}

// A stand-in `etcd` first on the PATH: it starts the real one only once
// `go` exists, so that the node's member waits for the test.
Veskd::Environment with_held_etcd(const vesk::testing::TempDir& tools, const std::filesystem::path& go) {
    const char* path = std::getenv("PATH");
    std::string search = path ? path : "/usr/bin:/bin";
    std::filesystem::path real;
    for (std::size_t from = 0; real.empty() && from <= search.size();) {
        auto to = std::min(search.find(':', from), search.size());
        auto candidate = std::filesystem::path(search.substr(from, to - from)) / "etcd";
        if (::access(candidate.c_str(), X_OK) == 0) real = candidate;
        from = to + 1;
    }
    {
        std::ofstream f(tools / "etcd");
        f << "#!/bin/sh\nwhile [ ! -e '" << go.string() << "' ]; do sleep 0.05; done\nexec '" << real.string()
          << "' \"$@\"\n";
    }
    std::filesystem::permissions(tools / "etcd", std::filesystem::perms::owner_all);
    return {{"PATH", tools.path().string() + ":" + search}};
}

// A node that joins and goes before its first report is not adopted: the
// answer says which node and why, as soon as its daemon tells, its member is
// taken out again, and it can be adopted later. (It is told to leave as it
// comes in, by a removal marker under its id put once the adoption has added
// its member and before that member may start, so that it goes before it
// reports, as a daemon stopped then would.)
TEST_F(ClusterTest, ANodeGoneBeforeItsFirstReportIsNotAdopted) {
    vesk::testing::TempDir tools;
    const auto go = tools / "go";
    nodes[2] = testing::start_cluster_node(2, nullptr, {.environment = with_held_etcd(tools, go)});
    ASSERT_FALSE(nodes[2].id.empty());
    auto c = signed_in(nodes[0]);
    ASSERT_TRUE(c);
    ASSERT_TRUE(forms_alone(*c));
    auto adopt = [&](const Node& n) {
        return adopt_at(n.daemon->port(), n.token);
    };
    c->send(adopt(nodes[1]));
    auto first = c->await_body<m::ClusterActionAck>(cluster_wait);
    ASSERT_TRUE(first && first->ok) << (first ? first->message : "no answer");

    auto etcd = member_client(nodes[0]);
    auto marker = "/vesk/removed/" + nodes[2].id;
    c->send(adopt(nodes[2]));
    // Its member is added before the node is told to join.
    for (auto until = std::chrono::steady_clock::now() + cluster_wait; std::chrono::steady_clock::now() < until;) {
        auto members = etcd.members();
        if (members && members->size() == 3) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(etcd.put(marker, "1")) << "cannot plant the marker";
    std::ofstream(go.string()).close();
    auto refused = c->await_body<m::ClusterActionAck>(cluster_wait);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok) << refused->message;
    EXPECT_NE(refused->message.find("node " + nodes[2].id), std::string::npos) << refused->message;
    EXPECT_NE(refused->message.find("left the cluster again before its first report"), std::string::npos)
        << refused->message;
    auto members = etcd.members();
    ASSERT_TRUE(members) << members.error().report();
    EXPECT_EQ(members->size(), 2u);
    EXPECT_EQ(cluster_left_on(nodes[2]), std::nullopt);

    ASSERT_TRUE(etcd.remove(marker));
    c->send(adopt(nodes[2]));
    auto adopted = c->await_body<m::ClusterActionAck>(cluster_wait);
    ASSERT_TRUE(adopted);
    EXPECT_TRUE(adopted->ok) << adopted->message;
    EXPECT_TRUE(status_until(*c, [](const wire::ClusterInfo& s) { return all_connected(s, 2); }));
}

// A cluster of one adopting a node that joins and goes before its first
// report is left with that node's member holding half the votes: nothing
// could be agreed, the member's own removal included. It becomes a cluster
// of one again: the answer says why the node did not come in, and the
// cluster takes changes as before.
TEST_F(ClusterTest, AClusterOfOneWhoseAdoptedNodeGoesAtOnceTakesChangesAgain) {
    vesk::testing::TempDir tools;
    const auto go = tools / "go";
    nodes[1] = testing::start_cluster_node(1, nullptr, {.environment = with_held_etcd(tools, go)});
    ASSERT_FALSE(nodes[1].id.empty());
    auto c = signed_in(nodes[0]);
    ASSERT_TRUE(c);
    ASSERT_TRUE(forms_alone(*c));
    auto etcd = member_client(nodes[0]);
    c->send(adopt_at(nodes[1].daemon->port(), nodes[1].token));
    // Told to leave as it comes in (see above): it is promoted, then goes.
    for (auto until = std::chrono::steady_clock::now() + cluster_wait; std::chrono::steady_clock::now() < until;) {
        auto members = etcd.members();
        if (members && members->size() == 2) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(etcd.put("/vesk/removed/" + nodes[1].id, "1")) << "cannot plant the marker";
    std::ofstream(go.string()).close();
    auto refused = c->await_body<m::ClusterActionAck>(cluster_wait);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok) << refused->message;
    EXPECT_NE(refused->message.find("left the cluster again before its first report"), std::string::npos)
        << refused->message;
    EXPECT_EQ(cluster_left_on(nodes[1]), std::nullopt);

    auto members = etcd.members();
    ASSERT_TRUE(members) << members.error().report();
    EXPECT_EQ(members->size(), 1u);
    EXPECT_TRUE(takes_a_change(*c, "after-a-node-went-at-once"));
}

// A removal that failed part-way leaves its marker under the node's id. A
// later adoption of a node by that id clears it: the node comes in and
// stays, not taken for the node that was to be removed.
TEST_F(ClusterTest, AnAdoptionClearsAStaleRemovalMarker) {
    auto c = signed_in(nodes[0]);
    ASSERT_TRUE(c);
    ASSERT_TRUE(forms_alone(*c));
    auto etcd = member_client(nodes[0]);
    auto marker = "/vesk/removed/" + nodes[1].id;
    ASSERT_TRUE(etcd.put(marker, "1")) << "cannot plant the marker";

    c->send(adopt_at(nodes[1].daemon->port(), nodes[1].token));
    auto adopted = c->await_body<m::ClusterActionAck>(cluster_wait);
    ASSERT_TRUE(adopted);
    EXPECT_TRUE(adopted->ok) << adopted->message;
    auto left = etcd.get(marker);
    ASSERT_TRUE(left) << left.error().report();
    EXPECT_FALSE(*left) << "the marker outlived the adoption";
    auto joined = signed_in(nodes[1]);
    ASSERT_TRUE(joined);
    joined->send(rq::GetClusterConfig{});
    auto config = joined->await_body<m::ClusterConfig>(cluster_wait);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->cluster_token) << "the adopted node left";
    EXPECT_TRUE(status_until(*c, [](const wire::ClusterInfo& s) { return all_connected(s, 1); }));
}

// With one node of three down, the other two are just enough to agree: one
// of them asked to leave is refused before it goes, with the reason, and
// the cluster goes on taking changes. (Let go, it would have left the last
// one alone with too few members to agree on anything, its own removal
// included, until the node that is down came back.)
TEST_F(ClusterTest, ANodeAskedToLeaveWhileAnotherIsDownStaysWhenTheRestWouldBeTooFew) {
    int l = formed_leader();
    ASSERT_GE(l, 0) << "no cluster, or no leader all agree on";
    int down = (l + 1) % 3;
    int asked = (l + 2) % 3;
    kill_node(down);
    auto c = signed_in(nodes[l]);
    ASSERT_TRUE(status_until(*c, [&](const wire::ClusterInfo& s) {
        return std::any_of(s.peers.begin(), s.peers.end(),
                           [&](const wire::NodeInfo& p) { return p.id.to_string() == nodes[down].id && !p.connected; });
    })) << "the leader never saw the node go down";

    c->send(rq::RemoveNode{nodes[asked].id});
    std::optional<m::ClusterActionAck> removed;
    while ((removed = c->await_body<m::ClusterActionAck>(cluster_wait)) && removed->action != "remove_node") {
    }
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->ok) << removed->message;
    EXPECT_TRUE(removed->message.starts_with("node " + nodes[asked].id + " cannot leave now")) << removed->message;

    auto stayed = signed_in(nodes[asked]);
    ASSERT_TRUE(stayed);
    stayed->send(rq::GetClusterConfig{});
    auto config = stayed->await_body<m::ClusterConfig>(cluster_wait);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->cluster_token) << "the node left though its removal was refused";
    EXPECT_TRUE(takes_a_change(*c, "after-a-refused-removal"));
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
    // A node that lost touch for a moment says it knows no leader, and may
    // name the dead one again while its lease lasts; the change that names
    // the new one follows.
    std::optional<m::LeaderChanged> changed;
    while ((changed = watcher->await_body<m::LeaderChanged>(cluster_wait)) &&
           (!changed->leader_id || changed->leader_id->to_string() == leader)) {
    }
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

// The i of peer `id` named "<prefix><i>" in `info`; -1 for any other name.
int step_of(const wire::ClusterInfo& info, const std::string& id, const std::string& prefix) {
    for (const auto& p : info.peers) {
        if (p.id.to_string() != id || !p.display_name || !p.display_name->starts_with(prefix)) continue;
        return std::stoi(p.display_name->substr(prefix.size()));
    }
    return -1;
}

// Renames node `id` to "<prefix>0", "<prefix>1"… through a client of `n`,
// all sent at once; the acknowledgements that came back.
int rename_in_steps(const Node& n, const std::string& id, const std::string& prefix, int steps) {
    auto c = signed_in(n);
    if (!c) return 0;
    for (int i = 0; i < steps; ++i) c->send(rq::RenameNode{.node_id = *Uuid::parse(id), .name = fmt::format("{}{}", prefix, i)});
    int acked = 0;
    while (acked < steps) {
        auto f = c->next(cluster_wait);
        if (!f) break;
        auto msg = f->message();
        const auto* ack = msg ? msg->get<m::ClusterActionAck>() : nullptr;
        if (ack && ack->action == "rename_node" && ack->message.find(prefix) != std::string::npos) {
            if (!ack->ok) break;
            ++acked;
        }
    }
    return acked;
}

// A node sends its clients the cluster's status after each change it makes,
// from its beat and in answer to a request, each from a thread of its own:
// a status read before a change must not go out after one read since. Two
// clients rename one peer each, at once; a third hears every status pushed
// and asks for one after each it hears, and no status names a peer by an
// older name than one before it did.
TEST_F(ClusterTest, PushedStatusesNeverGoBackToAnOlderChange) {
    ASSERT_NO_FATAL_FAILURE(form_cluster());
    auto watcher = signed_in(nodes[0]);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(status_until(*watcher, [](const wire::ClusterInfo& s) { return all_connected(s, 2); }));
    constexpr int steps = 100;
    const std::vector<std::pair<std::string, std::string>> renamed{{nodes[1].id, "b-"}, {nodes[2].id, "c-"}};
    std::vector<std::future<int>> writers;
    for (const auto& [id, prefix] : renamed) {
        writers.push_back(std::async(std::launch::async, [&, id, prefix] { return rename_in_steps(nodes[0], id, prefix, steps); }));
    }
    std::vector<int> newest(renamed.size(), -1);
    std::vector<std::string> went_back;
    auto done = [&] { return std::all_of(newest.begin(), newest.end(), [](int i) { return i == steps - 1; }); };
    while (!done()) {
        auto f = watcher->next(cluster_wait);
        if (!f) break;
        auto msg = f->message();
        const auto* s = msg ? msg->get<m::ClusterStatus>() : nullptr;
        if (!s) continue;
        watcher->send(rq::ClusterStatus{});
        for (std::size_t i = 0; i < renamed.size(); ++i) {
            int step = step_of(s->cluster, renamed[i].first, renamed[i].second);
            if (step < newest[i]) went_back.push_back(fmt::format("{}{} after {}{}", renamed[i].second, step, renamed[i].second, newest[i]));
            newest[i] = std::max(newest[i], step);
        }
    }
    for (auto& w : writers) EXPECT_EQ(w.get(), steps);
    EXPECT_TRUE(done()) << "the last names pushed: " << fmt::format("{}", fmt::join(newest, ", "));
    EXPECT_TRUE(went_back.empty()) << went_back.size() << " went back: " << fmt::format("{}", fmt::join(went_back, ", "));
}

// Not yet reliable: in about two runs of three the move asked of a third node
// never answers that node's client (it waits for `task_moved` for good).
TEST_F(ClusterTest, AMovedTaskKeepsItsRunsAndAnAbortedMoveLeavesIt) {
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

    const auto here = std::filesystem::canonical(work.path());
    auto move_request = [&](const Uuid& op, int from, int to, const std::filesystem::path& dir) {
        return rq::MoveTask{.operation_id = op,
                            .task_id = id,
                            .source_node_id = nodes[from].id,
                            .target_node_id = nodes[to].id,
                            .destination_project_id = std::nullopt,
                            .destination_working_dir = dir.string()};
    };
    // Asked of another node, the move goes to the task's node.
    auto asker = signed_in(nodes[1]);
    auto op = Uuid::random_v4();
    asker->send(move_request(op, 0, 2, here));
    auto outcome = move_outcome(*asker);
    const auto* moved = outcome ? outcome->get<m::TaskMoved>() : nullptr;
    ASSERT_TRUE(moved) << describe(outcome);
    EXPECT_EQ(moved->task.id, id);
    EXPECT_EQ(moved->task.node_id, Uuid::parse(nodes[2].id).value());

    // Any node lists every node's tasks: what node i holds is what its
    // list says is on node i.
    auto tasks_of = [&](int i) {
        auto held = listed_tasks(nodes[i]);
        std::erase_if(held, [&](const wire::Task& t) { return t.node_id != Uuid::parse(nodes[i].id); });
        return held;
    };
    EXPECT_TRUE(tasks_of(0).empty());
    ASSERT_EQ(tasks_of(2).size(), 1u);
    auto on_source = listed_tasks(nodes[0]);
    ASSERT_EQ(on_source.size(), 1u) << "the moved task left the source's list";
    EXPECT_EQ(on_source.front().node_id, Uuid::parse(nodes[2].id));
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
    target->send(move_request(aborted_op, 2, 0, here));
    auto refusal = move_outcome(*target);
    const auto* refused = refusal ? refusal->get<m::TaskMoveAborted>() : nullptr;
    ASSERT_TRUE(refused) << describe(refusal);
    EXPECT_EQ(refused->task_id, id);
    EXPECT_EQ(tasks_of(2).size(), 1u);
    EXPECT_TRUE(tasks_of(0).empty());

    // A target that cannot take the task over (its folder is missing there)
    // fails the move recoverably and gives the task back; aborting that
    // operation names the task it leaves in place.
    auto failing_op = Uuid::random_v4();
    target->send(move_request(failing_op, 2, 0, here / "missing"));
    auto failure = move_outcome(*target);
    const auto* failed = failure ? failure->get<m::TaskMoveFailed>() : nullptr;
    ASSERT_TRUE(failed) << describe(failure);
    EXPECT_TRUE(failed->recoverable);
    target->send(rq::AbortTaskMove{.operation_id = failing_op, .source_node_id = nodes[2].id, .target_node_id = nodes[0].id});
    auto aborted = target->await_body<m::TaskMoveAborted>(cluster_wait);
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->task_id, id);
    EXPECT_EQ(tasks_of(2).size(), 1u);
    EXPECT_TRUE(tasks_of(0).empty());
}

// The task and project lists hold every node's items, whichever node is
// asked; a node that is down stays listed with what it held, and a project
// another node holds is changed there.
TEST_F(ClusterTest, ListsHoldEveryNodesItemsAlsoWhileANodeIsDown) {
    ASSERT_NO_FATAL_FAILURE(form_cluster());
    auto a = signed_in(nodes[0]);
    ASSERT_TRUE(status_until(*a, [](const wire::ClusterInfo& s) { return all_connected(s, 2); }));
    vesk::testing::TempDir work;
    const auto dir = std::filesystem::canonical(work.path()).string();
    auto b = signed_in(nodes[1]);
    b->send(rq::CreateTask{.name = std::string("on-b"),
                           .executor = wire::task_executor::Shell{"true"},
                           .working_dir = dir,
                           .schedule = wire::task_schedule::Interval{3600}});
    auto task = b->await_body<m::TaskCreated>(cluster_wait);
    ASSERT_TRUE(task);
    auto make_project = [&](const char* name) {
        b->send(rq::CreateProject{.name = name, .working_dir = dir});
        auto made = b->await_body<m::ProjectCreated>(cluster_wait);
        EXPECT_TRUE(made);
        return made ? made->project.id : Uuid{};
    };
    auto kept = make_project("kept-on-b");
    auto dropped = make_project("dropped-through-a");

    for (int i : {0, 2}) {
        auto tasks = listed_tasks(nodes[i]);
        const auto* t = with_id(tasks, task->task.id);
        ASSERT_TRUE(t) << "node " << i << " does not list node 1's task";
        EXPECT_EQ(t->node_id, Uuid::parse(nodes[1].id));
        EXPECT_EQ(std::count_if(tasks.begin(), tasks.end(), [&](const wire::Task& x) { return x.id == task->task.id; }), 1);
        auto projects = listed_projects(nodes[i]);
        EXPECT_TRUE(with_id(projects, kept)) << "node " << i;
        EXPECT_TRUE(with_id(projects, dropped)) << "node " << i;
    }

    // Deleted through node 0, the project goes from node 1, which holds it.
    a->send(rq::DeleteProject{dropped});
    auto deleted = a->await_body<m::ProjectDeleted>(cluster_wait);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->project_id, dropped);
    EXPECT_FALSE(with_id(listed_projects(nodes[1]), dropped));
    a->send(rq::DeleteProject{Uuid::random_v4()});
    auto unknown = a->await_body<m::Error>(cluster_wait);
    ASSERT_TRUE(unknown);
    EXPECT_NE(unknown->message.find("not found"), std::string::npos) << unknown->message;

    // Node 1 down: its items are still listed, on a node the status shows offline.
    ASSERT_EQ(nodes[1].daemon->stop(), 0);
    EXPECT_TRUE(status_until(*a, [&](const wire::ClusterInfo& s) {
        return std::any_of(s.peers.begin(), s.peers.end(),
                           [&](const wire::NodeInfo& p) { return p.id.to_string() == nodes[1].id && !p.connected; });
    }));
    for (int i : {0, 2}) {
        auto tasks = listed_tasks(nodes[i]);
        const auto* t = with_id(tasks, task->task.id);
        ASSERT_TRUE(t) << "node " << i << " no longer lists the task of the node that is down";
        EXPECT_EQ(t->node_id, Uuid::parse(nodes[1].id));
        auto projects = listed_projects(nodes[i]);
        EXPECT_TRUE(with_id(projects, kept));
        EXPECT_FALSE(with_id(projects, dropped));
    }
}

// Three daemons, each running a program of its own that an update may
// replace, trusting the local manifest server's CA.
class ClusterUpdateTest : public ::testing::Test {
protected:
    vesk::testing::HttpServer server;
    vesk::testing::TempDir programs;
    std::vector<Node> nodes;
    std::string new_daemon =
        cli::testing::version_wrapper("veskd", "9.9.9", vesk::testing::built_program("veskd"));

    void SetUp() override {
        server.serve("/daemon-new", {.body = new_daemon});
        for (int i = 0; i < 3; ++i) {
            auto program = programs / fmt::format("node-{}", i) / "veskd";
            std::filesystem::create_directories(program.parent_path());
            // A link, not a copy: an update renames over it and leaves the build alone.
            std::error_code ec;
            std::filesystem::create_hard_link(vesk::testing::built_program("veskd"), program, ec);
            if (ec) std::filesystem::copy_file(vesk::testing::built_program("veskd"), program);
            nodes.push_back(testing::start_cluster_node(
                i, nullptr, {{{"VESK_UPDATE_CA_FILE", server.ca_file().string()}}, program}));
            ASSERT_FALSE(nodes.back().id.empty());
        }
    }

    void TearDown() override {
        for (auto& n : nodes) n.daemon.reset();
    }

    std::filesystem::path program_of(int i) { return programs / fmt::format("node-{}", i) / "veskd"; }

    // A manifest of `version` offering the new daemon; its URL.
    std::string offering(const std::string& version) {
        server.serve("/manifest.json",
                     {.body = cli::testing::manifest(version, {{"daemon", new_daemon, update::sha256_hex(new_daemon)}})});
        return server.url("/manifest.json");
    }

    // The acks `cluster_self_update_from_url` sent to node `i` brings, in
    // the order they came, until one for each of `expected` nodes came.
    std::vector<m::DaemonUpdateAck> update_through(int i, const std::string& url, std::size_t expected) {
        auto c = signed_in(nodes[i]);
        if (!c) return {};
        c->send(rq::ClusterSelfUpdateFromUrl{url, std::string("manifest-token"), false});
        std::vector<m::DaemonUpdateAck> acks;
        while (acks.size() < expected) {
            auto ack = c->await_body<m::DaemonUpdateAck>(cluster_wait);
            if (!ack) break;
            acks.push_back(*ack);
        }
        EXPECT_EQ(acks.size(), expected);
        return acks;
    }
};

// One request to one node updates every node of the cluster, that node
// last; each node's verdict comes back under its own id, a node that is
// down among them; a node alone updates only itself.
TEST_F(ClusterUpdateTest, OneRequestUpdatesEveryNodeAndEachGivesItsVerdict) {
    const std::string already = fmt::format("already on v{} (matches remote manifest)", vesk::version);
    {
        // Alone: one ack, this node's, and the next answer is the next request's.
        auto c = signed_in(nodes[0]);
        ASSERT_TRUE(c);
        c->send(rq::ClusterSelfUpdateFromUrl{offering(vesk::version), std::nullopt, false});
        auto ack = c->await_body<m::DaemonUpdateAck>(cluster_wait);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->node_id, nodes[0].id);
        EXPECT_TRUE(ack->ok) << ack->message;
        EXPECT_EQ(ack->message, already);
        c->skipped.clear();
        c->send(rq::ListClientArtifacts{});
        ASSERT_TRUE(c->await_body<m::ClientArtifactList>(cluster_wait));
        for (const auto& f : c->skipped) EXPECT_NE(f.kind(), wire::ServerKind::DaemonUpdateAck) << f.data;
    }

    ASSERT_NO_FATAL_FAILURE([&] {
        auto failed = testing::form_cluster(nodes);
        ASSERT_FALSE(failed) << *failed;
    }());
    auto a = signed_in(nodes[1]);
    ASSERT_TRUE(status_until(*a, [](const wire::ClusterInfo& s) { return all_connected(s, 2); }));

    // Every node on the manifest's version already: each says so, the
    // node asked last, and each fetched the manifest with the token given.
    auto seen_before = server.requests().size();
    auto acks = update_through(1, offering(vesk::version), 3);
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks.back().node_id, nodes[1].id);
    std::set<std::string> answered;
    for (const auto& ack : acks) {
        answered.insert(ack.node_id.value_or(""));
        EXPECT_TRUE(ack.ok) << ack.node_id.value_or("") << ": " << ack.message;
        EXPECT_EQ(ack.message, already) << ack.node_id.value_or("");
    }
    EXPECT_EQ(answered, (std::set<std::string>{nodes[0].id, nodes[1].id, nodes[2].id}));
    auto seen = server.requests();
    std::size_t with_token = 0;
    for (auto r = seen.begin() + static_cast<std::ptrdiff_t>(seen_before); r != seen.end(); ++r) {
        if (r->path == "/manifest.json" && r->authorization == "Bearer manifest-token") ++with_token;
    }
    EXPECT_EQ(with_token, 3u);

    // Node 2 down: it is named unreachable; the others take the new program and come back.
    ASSERT_EQ(nodes[2].daemon->stop(), 0);
    ASSERT_TRUE(status_until(*a, [&](const wire::ClusterInfo& s) {
        return std::any_of(s.peers.begin(), s.peers.end(),
                           [&](const wire::NodeInfo& p) { return p.id.to_string() == nodes[2].id && !p.connected; });
    }));
    auto on_0 = signed_in(nodes[0]);
    ASSERT_TRUE(on_0);
    acks = update_through(1, offering("9.9.9"), 3);
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks.back().node_id, nodes[1].id);
    for (const auto& ack : acks) {
        if (ack.node_id == nodes[2].id) {
            EXPECT_FALSE(ack.ok);
            EXPECT_NE(ack.message.find("node " + nodes[2].id + " is not reachable"), std::string::npos) << ack.message;
        } else {
            EXPECT_TRUE(ack.ok) << ack.node_id.value_or("") << ": " << ack.message;
            EXPECT_EQ(ack.message, "updated to v9.9.9; restarting") << ack.node_id.value_or("");
        }
    }
    // Each updated daemon closes its connections as it stops; the new one listens.
    for (auto* c : {on_0.get(), a.get()}) {
        while (c->next(cluster_wait)) {
        }
    }
    for (int i : {0, 1}) {
        EXPECT_EQ(cli::testing::file_text(program_of(i)), new_daemon) << "node " << i;
        ASSERT_TRUE(vesk::testing::wait_for_port(nodes[i].daemon->port(), cluster_wait));
        EXPECT_TRUE(signed_in(nodes[i])) << "node " << i;
    }
    // The node that was down kept its program.
    EXPECT_FALSE(std::filesystem::exists(program_of(2).string() + ".old"));
    EXPECT_EQ(std::filesystem::file_size(program_of(2)),
              std::filesystem::file_size(vesk::testing::built_program("veskd")));
}

// Three daemons, each with its etcd member in a network namespace of its
// own; the test reaches each over a link the cut leaves alone.
class PartitionTest : public ::testing::Test {
protected:
    std::unique_ptr<testing::TestNetwork> network;
    std::vector<Node> nodes;

    void SetUp() override {
        if (auto why = testing::TestNetwork::unavailable()) GTEST_SKIP() << "no test network: " << *why;
        network = std::make_unique<testing::TestNetwork>(3);
        ASSERT_EQ(network->failure(), "");
        for (int i = 0; i < 3; ++i) {
            nodes.push_back(testing::start_cluster_node(i, network.get()));
            ASSERT_FALSE(nodes.back().id.empty()) << "node " << i << " did not start in its namespace";
        }
    }

    void TearDown() override {
        keep_logs_if_failed(nodes);
        nodes.clear();
        network.reset();
    }

    // Forms the cluster, with a client on each node once it lists every
    // node; `leader`: the index of the node that leads.
    void form_and_watch(std::vector<std::unique_ptr<WsClient>>& watchers, int& leader) {
        auto formed = testing::form_cluster(nodes);
        ASSERT_FALSE(formed) << *formed;
        for (auto& n : nodes) {
            watchers.push_back(signed_in(n));
            ASSERT_TRUE(status_until(*watchers.back(), [](const wire::ClusterInfo& s) { return all_connected(s, 2); }));
        }
        leader = -1;
        for (int i = 0; i < 3 && leader < 0; ++i) {
            if (redirect_of(nodes[i]) == std::optional<std::string>("")) leader = i;
        }
        ASSERT_GE(leader, 0) << "no node leads";
    }

    // The leader named by the node's next leader change that names one
    // other than `old` (a change may name the old one again with news of its
    // address while the others have not yet chosen).
    static std::optional<std::string> next_leader(WsClient& c, const std::string& old = "") {
        std::optional<m::LeaderChanged> changed;
        while ((changed = c.await_body<m::LeaderChanged>(cluster_wait)) &&
               (!changed->leader_id || changed->leader_id->to_string() == old)) {
        }
        if (!changed) return std::nullopt;
        return changed->leader_id->to_string();
    }

    // The node's next leader change that names a leader of `term` or newer:
    // past its own leadership of before, announced again, of an older term.
    static std::optional<m::LeaderChanged> next_leader_since(WsClient& c, std::uint64_t term) {
        std::optional<m::LeaderChanged> changed;
        while ((changed = c.await_body<m::LeaderChanged>(cluster_wait)) && (!changed->leader_id || changed->term < term)) {
        }
        return changed;
    }
};

TEST_F(PartitionTest, ANodeCutOffDoesNotLeadRefusesChangesAndCatchesUpWhenBack) {
    // Each node hears which one leads; the one that leads is cut off.
    std::vector<std::unique_ptr<WsClient>> watchers;
    int cut = -1;
    ASSERT_NO_FATAL_FAILURE(form_and_watch(watchers, cut));
    std::vector<int> rest;
    for (int i = 0; i < 3; ++i) {
        if (i != cut) rest.push_back(i);
    }
    ASSERT_EQ(network->cut(cut), std::nullopt);

    // The others choose a leader among themselves; the cut-off node says it
    // knows none, and refuses a change with the reason.
    std::optional<m::LeaderChanged> lost;
    while ((lost = watchers[cut]->await_body<m::LeaderChanged>(cluster_wait)) && lost->leader_id) {
    }
    ASSERT_TRUE(lost) << "the cut-off node still names a leader";
    auto chosen = next_leader(*watchers[rest[0]], nodes[cut].id);
    ASSERT_TRUE(chosen) << "the others chose no leader";
    EXPECT_TRUE(*chosen == nodes[rest[0]].id || *chosen == nodes[rest[1]].id) << *chosen;
    EXPECT_EQ(next_leader(*watchers[rest[1]], nodes[cut].id), chosen);

    wire::ClusterPreferences refused_prefs;
    refused_prefs.values["written-while-cut-off"] = json::Value(true);
    watchers[cut]->send(rq::SetClusterPreferences{refused_prefs});
    auto refusal = watchers[cut]->await(wire::ServerKind::ClusterPreferences, cluster_wait);
    ASSERT_TRUE(refusal);
    ASSERT_TRUE(refusal->get<m::Error>()) << wire::write_server_message(*refusal);
    EXPECT_EQ(refusal->get<m::Error>()->message,
              "the cluster cannot take the change now: this node has lost touch with the other nodes of the cluster");

    wire::ClusterPreferences prefs;
    prefs.values["written-by-the-rest"] = json::Value("yes");
    watchers[rest[0]]->send(rq::SetClusterPreferences{prefs});
    auto taken = watchers[rest[0]]->await_body<m::ClusterPreferences>(cluster_wait);
    ASSERT_TRUE(taken);

    // Joined again, it follows the leader the others chose and reads what
    // they wrote meanwhile.
    ASSERT_EQ(network->join(cut), std::nullopt);
    auto followed = next_leader(*watchers[cut]);
    ASSERT_TRUE(followed);
    EXPECT_EQ(*followed, *chosen);
    auto back = signed_in(nodes[cut]);
    ASSERT_TRUE(back);
    back->send(rq::GetClusterPreferences{});
    auto caught_up = back->await_body<m::ClusterPreferences>(cluster_wait);
    ASSERT_TRUE(caught_up);
    EXPECT_EQ(caught_up->preferences.values, taken->preferences.values);
    EXPECT_TRUE(status_until(*back, [](const wire::ClusterInfo& s) { return all_connected(s, 2); }));
    back->send(rq::SetClusterPreferences{refused_prefs});
    EXPECT_TRUE(back->await_body<m::ClusterPreferences>(cluster_wait));
}

// What the cluster acknowledged while a fault came and went: each must be
// there once it healed. Preferences are one value written over and over, so
// what counts there is that the value read is the newest write
// acknowledged, or a write whose fate is unknown (no answer, or refused: a
// change etcd gave up waiting for may still be taken).
class AckLog {
public:
    // How many changes were acknowledged so far.
    std::size_t acknowledged() const {
        std::lock_guard lock(mutex_);
        return count();
    }
    // Waits until `more` changes past `since` were acknowledged; false when
    // they did not come within the guard.
    bool wait_for(std::size_t since, std::size_t more) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, cluster_wait, [&] { return count() >= since + more; });
    }

    void task(const Uuid& id, const Node& on) { add(tasks_, {id, on.id}); }
    void project(const Uuid& id, const Node& on) { add(projects_, {id, on.id}); }

    // Writes the next preferences through `c`, waiting `guard` for the
    // answer; the answer. One at a time, so that the order they are taken
    // in is the order they were sent in. The node also pushes the
    // preferences others wrote to every client, this one too: only those
    // holding this write, or a refusal, answer it.
    std::optional<wire::ServerMessage> write_preferences(WsClient& c, std::chrono::milliseconds guard = cluster_wait) {
        std::lock_guard writing(writing_);
        int seq = 0;
        {
            std::lock_guard lock(mutex_);
            seq = ++preferences_sent_;
        }
        wire::ClusterPreferences prefs;
        prefs.values["write"] = json::Value(std::to_string(seq));
        c.send(rq::SetClusterPreferences{prefs});
        auto others = [&](const std::optional<wire::ServerMessage>& got) {
            const auto* p = got ? got->get<m::ClusterPreferences>() : nullptr;
            return p && p->preferences.values != prefs.values;
        };
        std::optional<wire::ServerMessage> answer;
        while (others(answer = c.await(wire::ServerKind::ClusterPreferences, guard))) {
        }
        std::lock_guard lock(mutex_);
        if (answer && answer->get<m::ClusterPreferences>()) {
            preferences_acked_.push_back(seq);
            changed_.notify_all();
        } else {
            unknown_.insert(seq);
        }
        return answer;
    }

    // What node `n` lacks of the log.
    std::vector<std::string> missing_on(const Node& n) const;

private:
    std::size_t count() const { return tasks_.size() + projects_.size() + preferences_acked_.size(); }
    struct Made {
        Uuid id;
        std::string node;
    };
    void add(std::vector<Made>& to, Made made) {
        std::lock_guard lock(mutex_);
        to.push_back(std::move(made));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::mutex writing_;
    std::vector<Made> tasks_;
    std::vector<Made> projects_;
    int preferences_sent_ = 0;            // the number of the last write sent
    std::vector<int> preferences_acked_;  // in the order sent
    std::set<int> unknown_;               // sent, and not acknowledged
};

std::vector<std::string> AckLog::missing_on(const Node& n) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    auto tasks = listed_tasks(n);
    for (const auto& t : tasks_) {
        if (!with_id(tasks, t.id)) out.push_back(fmt::format("task {} of node {}", t.id.to_string(), t.node));
    }
    auto projects = listed_projects(n);
    for (const auto& p : projects_) {
        if (!with_id(projects, p.id)) out.push_back(fmt::format("project {} of node {}", p.id.to_string(), p.node));
    }
    auto prefs = listed<m::ClusterPreferences>(n, rq::GetClusterPreferences{}).preferences.values;
    auto it = prefs.find("write");
    const std::string* text = it == prefs.end() ? nullptr : it->second.get<std::string>();
    int read = text ? std::stoi(*text) : 0;
    int newest = preferences_acked_.empty() ? 0 : preferences_acked_.back();
    if (read != newest && !unknown_.contains(read)) {
        out.push_back(fmt::format("preferences write {}, the newest acknowledged being {}", read, newest));
    }
    return out;
}

// A hang guard for one change of the writer below: a node that is paused
// holds it up this long, and whoever waits for the writer with it.
constexpr auto change_guard = 15s;

// A hang guard for a cut-off node to say it knows no leader, far above
// its lease.
constexpr auto step_down_guard = 60s;

// Changes sent to each node in turn, one at a time, until stopped: a task,
// a project and a preferences write, each logged once acknowledged.
void write_until(std::stop_token stop, const std::vector<Node>& nodes, const std::string& dir, AckLog& log) {
    for (std::size_t k = 0; !stop.stop_requested(); ++k) {
        const auto& n = nodes[k % nodes.size()];
        auto c = signed_in(n);
        if (!c) continue;
        switch (k / nodes.size() % 3) {
        case 0: {
            c->send(rq::CreateTask{.name = fmt::format("logged-{}", k),
                                   .executor = wire::task_executor::Shell{"true"},
                                   .working_dir = dir,
                                   .schedule = wire::task_schedule::Interval{3600}});
            if (auto made = c->await_body<m::TaskCreated>(change_guard)) log.task(made->task.id, n);
            break;
        }
        case 1: {
            c->send(rq::CreateProject{.name = fmt::format("logged-{}", k), .working_dir = dir});
            if (auto made = c->await_body<m::ProjectCreated>(change_guard)) log.project(made->project.id, n);
            break;
        }
        default:
            (void)log.write_preferences(*c, change_guard);
        }
    }
}

// What comes over one node of three while changes go on at every node.
enum class Fault {
    CutOff,  // the firewalls of its peers and its own drop what goes between them
    Paused,  // its daemon and its etcd member stopped (SIGSTOP), then go on (SIGCONT)
};

struct FaultCase {
    const char* name;
    Fault fault;
    bool on_leader;  // else on a follower
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class FaultTest : public PartitionTest, public ::testing::WithParamInterface<FaultCase> {};

// The node the fault comes over is the minority: cut off, it refuses
// changes with the reason and goes on serving its own clients; the others
// (electing a new leader when it led) go on taking changes. Healed, it
// follows the majority's leader, and every node holds every change that
// was acknowledged, on whichever node, before, during or after the fault.
TEST_P(FaultTest, TheMajorityGoesOnTheMinorityFollowsWhenHealedAndNoAcknowledgedChangeIsLost) {
    const auto& c = GetParam();
    if (c.fault == Fault::CutOff) {
        if (auto why = testing::TestNetwork::no_firewall()) GTEST_SKIP() << "no links to cut: " << *why;
    }
    std::vector<std::unique_ptr<WsClient>> watchers;
    int l = -1;
    ASSERT_NO_FATAL_FAILURE(form_and_watch(watchers, l));
    int v = c.on_leader ? l : (l + 1) % 3;
    std::vector<int> rest;
    for (int i = 0; i < 3; ++i) {
        if (i != v) rest.push_back(i);
    }

    vesk::testing::TempDir work;
    AckLog log;
    std::jthread writer([&, dir = std::filesystem::canonical(work.path()).string()](std::stop_token stop) {
        write_until(stop, nodes, dir, log);
    });
    ASSERT_TRUE(log.wait_for(0, 3)) << "nothing acknowledged before the fault";

    std::optional<Paused> paused_daemon, paused_member;
    if (c.fault == Fault::CutOff) {
        for (int r : rest) ASSERT_EQ(network->cut_link(v, r), std::nullopt);
        auto cut_at = std::chrono::steady_clock::now();
        // Its lease has lapsed two seconds after its last renewal got
        // through: the guard is for a hang only, not for requests that
        // wait out their own timeouts first.
        std::optional<m::LeaderChanged> lost;
        while ((lost = watchers[v]->await_body<m::LeaderChanged>(step_down_guard)) && lost->leader_id) {
        }
        ASSERT_TRUE(lost) << "the cut-off node still names a leader";
        // A figure for the record, not a check: load decides it.
        RecordProperty("no_leader_after_ms",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - cut_at)
                                            .count()));
    } else {
        paused_member.emplace(member_pid(nodes[v]));
        paused_daemon.emplace(nodes[v].daemon->pid());
        ASSERT_TRUE(paused_member->paused() && paused_daemon->paused());
    }

    // The majority goes on under the leader it had, or one it chose.
    std::string chosen = nodes[l].id;
    if (c.on_leader) {
        auto next = next_leader(*watchers[rest[0]], nodes[l].id);
        ASSERT_TRUE(next) << "the others chose no leader";
        chosen = *next;
        EXPECT_TRUE(chosen == nodes[rest[0]].id || chosen == nodes[rest[1]].id) << chosen;
        EXPECT_EQ(next_leader(*watchers[rest[1]], nodes[l].id), chosen);
    }
    EXPECT_TRUE(log.write_preferences(*watchers[rest[1]])->get<m::ClusterPreferences>())
        << "the majority takes no change";

    if (c.fault == Fault::CutOff) {
        EXPECT_EQ(local_requests(nodes[v]), std::nullopt) << "the cut-off node did not answer its own client";
        auto refusal = log.write_preferences(*watchers[v]);
        ASSERT_TRUE(refusal);
        ASSERT_TRUE(refusal->get<m::Error>()) << wire::write_server_message(*refusal);
        EXPECT_EQ(refusal->get<m::Error>()->message,
                  "the cluster cannot take the change now: this node has lost touch with the other nodes of the cluster");
    }
    ASSERT_TRUE(log.wait_for(log.acknowledged(), 3)) << "nothing acknowledged during the fault";
    // The majority's agreement as it stands: the node that comes back joins
    // it, it does not make the majority elect again.
    auto majority = member_client(nodes[rest[0]]);
    auto term = majority.raft_term();
    ASSERT_TRUE(term) << term.error().message();
    auto holder = majority.leader("/vesk/leader");
    ASSERT_TRUE(holder && *holder) << (holder ? "no holder" : holder.error().message());
    EXPECT_EQ((*holder)->value, chosen) << "the leadership moved on among the majority during the fault";

    if (c.fault == Fault::CutOff) {
        ASSERT_EQ(network->heal(), std::nullopt);
    } else {
        paused_daemon.reset();
        paused_member.reset();
    }
    auto followed = next_leader_since(*watchers[v], static_cast<std::uint64_t>((*holder)->rev));
    ASSERT_TRUE(followed) << "the healed node names no leader";
    auto followed_id = followed->leader_id->to_string();
    if (followed_id != chosen) {
        // A member that led etcd and goes on after a pause keeps, for a
        // moment, the leases it saw lapse meanwhile for its own to revoke;
        // etcd (3.4) passes those revocations on to the new leader of etcd
        // once the member has stepped down, and takes them. The majority's
        // leader loses its key that way and the next campaign wins: the
        // healed node follows that one, as the majority does. Allowed only
        // once the key the majority's leader held is gone.
        auto key = majority.get((*holder)->key);
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_FALSE(*key) << "the healed node follows " << followed_id << " while " << chosen << " still holds the leader key";
        // The one it follows won a campaign, as it announced to its own
        // clients (the healed node's own was read above).
        auto led = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == followed_id; });
        ASSERT_NE(led, nodes.end()) << followed_id;
        auto i = static_cast<std::size_t>(led - nodes.begin());
        if (static_cast<int>(i) != v) {
            EXPECT_TRUE(announces_its_leadership(*watchers[i], followed_id, followed->term)) << followed_id << " never led";
        }
    }
    for (auto& w : watchers) {
        EXPECT_TRUE(status_until(*w, [](const wire::ClusterInfo& s) { return all_connected(s, 2); }));
    }
    ASSERT_TRUE(log.wait_for(log.acknowledged(), 3)) << "nothing acknowledged after the heal";
    auto term_after = member_client(nodes[rest[0]]).raft_term();
    ASSERT_TRUE(term_after) << term_after.error().message();
    EXPECT_EQ(*term_after, *term) << "the node that came back made the majority elect again";
    writer.request_stop();
    writer.join();

    // A node that answers a list too late is listed as it last published
    // itself, a beat behind: every change must be there once that beat has
    // come (the wait is a hang guard; a change lost stays missing).
    std::vector<std::vector<std::string>> missing(3);
    for (auto until = std::chrono::steady_clock::now() + cluster_wait;;) {
        bool all_there = true;
        for (int i = 0; i < 3; ++i) {
            missing[i] = log.missing_on(nodes[i]);
            all_there = all_there && missing[i].empty();
        }
        if (all_there || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(500ms);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(missing[i], std::vector<std::string>{}) << "node " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest,
                         ::testing::Values(FaultCase{"LeaderCutOff", Fault::CutOff, true},
                                           FaultCase{"FollowerCutOff", Fault::CutOff, false},
                                           FaultCase{"LeaderPaused", Fault::Paused, true}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The asker's scan holds the daemon at `address` as a daemon named `name`,
// found by `source`.
void expect_discovered(const testing::ClusterNode& asker, const std::string& address, const std::string& name,
                       const std::string& source) {
    auto c = signed_in(asker);
    c->send(rq::DiscoverNodes{});
    auto found = c->await_body<m::DiscoveredNodes>(cluster_wait);
    ASSERT_TRUE(found);
    auto it = std::find_if(found->nodes.begin(), found->nodes.end(), [&](const wire::DiscoveredNode& n) { return n.address == address; });
    ASSERT_NE(it, found->nodes.end()) << wire::write_server_message(*found);
    EXPECT_TRUE(it->reachable);
    EXPECT_TRUE(it->is_vesk_daemon);
    EXPECT_EQ(it->display_name, std::optional<std::string>(name));
    EXPECT_EQ(it->source, std::optional<std::string>(source));
    // Listed once, whichever sources found it.
    EXPECT_EQ(std::count_if(found->nodes.begin(), found->nodes.end(),
                            [&](const wire::DiscoveredNode& n) { return n.display_name == std::optional<std::string>(name); }),
              1);
}

// config.toml of a daemon that the desktop app joined to a cluster, as the
// app writes it: the cluster's peer addresses and token, and where the
// others reach this daemon.
std::string joined_config(const Node& n, const std::vector<std::string>& peers, const std::string& cluster_token) {
    std::string listed;
    for (const auto& p : peers) listed += fmt::format("    \"{}\",\n", p);
    return fmt::format("bind = \"0.0.0.0\"\nport = {}\ntoken = \"{}\"\ndisplay_name = \"joined\"\n\n[cluster]\n"
                       "peers = [\n{}]\npeer_port = 9179\ncluster_token = \"{}\"\nadvertise_addresses = [\"{}:{}\"]\n"
                       "\n[limits]\nidle_timeout_secs = 3600\n",
                       n.daemon->port(), n.token, listed, cluster_token, n.cluster_host, n.daemon->port());
}

// Waits until the daemon's log holds `text`; false when it ended first.
bool logs(const Veskd& daemon, const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + cluster_wait; std::chrono::steady_clock::now() < until;) {
        std::ifstream in(daemon.log_path());
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (log.find(text) != std::string::npos) return true;
        if (daemon.pid() <= 0) return false;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// Three daemons on the cluster's client port, each in a namespace of its
// own: the first two form a cluster, the third is left alone to join it;
// `token`: the cluster's.
void form_two_leave_one(testing::TestNetwork& network, std::vector<Node>& nodes, Node& joining, std::string& token) {
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(testing::start_cluster_node(i, &network, {.port = default_port}));
        ASSERT_FALSE(nodes.back().id.empty()) << "node " << i << " did not start in its namespace";
    }
    joining = std::move(nodes.back());
    nodes.pop_back();
    auto formed = testing::form_cluster(nodes);
    ASSERT_FALSE(formed) << *formed;
    auto c = signed_in(nodes[0]);
    c->send(rq::GetClusterConfig{});
    auto config = c->await_body<m::ClusterConfig>();
    ASSERT_TRUE(config && config->cluster_token);
    token = *config->cluster_token;
}

// A lone daemon given the join in its config.toml and started again asks
// the cluster to adopt it, and becomes a member: the others list it
// connected and send it requests. While the cluster's daemons restart too
// it asks again; the first peer it names runs no daemon at all, which is
// logged with the reason. Every node serves on the same client port, each
// in a namespace of its own.
TEST(ConfigJoinTest, ADaemonWhoseConfigNamesTheClusterIsAdoptedWhenItStarts) {
    if (auto why = testing::TestNetwork::unavailable()) GTEST_SKIP() << "no test network: " << *why;
    testing::TestNetwork network(4);  // nothing runs in node 3's namespace
    ASSERT_EQ(network.failure(), "");
    std::vector<Node> nodes;
    Node joining;
    std::string cluster_token;
    ASSERT_NO_FATAL_FAILURE(form_two_leave_one(network, nodes, joining, cluster_token));
    auto c = signed_in(nodes[0]);

    const std::vector<std::string> peers{network.cluster_address(3) + ":9179", nodes[0].cluster_host + ":9179",
                                         nodes[1].cluster_host + ":9179"};
    { std::ofstream(joining.daemon->config_path()) << joined_config(joining, peers, cluster_token); }
    auto announced = peers;
    announced.push_back(joining.cluster_host + ":9179");
    c->send(rq::UpdateClusterConfig{.peers = announced});
    std::optional<m::ClusterActionAck> ack;
    while ((ack = c->await_body<m::ClusterActionAck>(cluster_wait)) && ack->action != "update_cluster_config") {
    }
    ASSERT_TRUE(ack && ack->ok) << (ack ? ack->message : "no answer");
    c.reset();
    for (auto& n : nodes) n.daemon->stop();
    joining.daemon->restart();
    ASSERT_TRUE(logs(*joining.daemon, "no node of the cluster adopted this node; asking again in"));
    for (auto& n : nodes) n.daemon->restart();
    c = signed_in(nodes[0]);
    ASSERT_TRUE(c);

    auto lists_joined = [&](const wire::ClusterInfo& info) {
        return all_connected(info, 2) && std::any_of(info.peers.begin(), info.peers.end(), [&](const wire::NodeInfo& p) {
                   return p.id.to_string() == joining.id;
               });
    };
    for (const auto& n : nodes) {
        auto watcher = signed_in(n);
        ASSERT_TRUE(status_until(*watcher, lists_joined)) << n.id << " never listed the joined node connected";
    }
    auto own = signed_in(joining);
    ASSERT_TRUE(own);
    EXPECT_TRUE(status_until(*own, [](const wire::ClusterInfo& info) { return all_connected(info, 2); }));

    // A session asked of the leader for another node runs there: the
    // joined node's, or, when the joined node leads, a member's.
    std::vector<const Node*> members{&nodes[0], &nodes[1], &joining};
    auto leads = std::find_if(members.begin(), members.end(),
                              [](const Node* n) { return redirect_of(*n) == std::optional<std::string>(""); });
    ASSERT_NE(leads, members.end()) << "no node leads";
    const Node& from = **leads;
    const Node& to = &from == &joining ? nodes[0] : joining;
    auto asker = signed_in(from);
    ASSERT_TRUE(asker);
    asker->send(rq::NewSession{.working_dir = "/tmp",
                               .mode = wire::SessionMode::Pty,
                               .name = std::string("forwarded"),
                               .arguments = std::vector<std::string>{"/bin/cat"},
                               .node_id = *Uuid::parse(to.id)});
    auto created = asker->await_body<m::SessionCreated>(cluster_wait);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->session.node_id, *Uuid::parse(to.id));
    auto direct = signed_in(to);
    ASSERT_TRUE(direct);
    direct->send(rq::ListSessions{});
    auto list = direct->await_body<m::SessionList>();
    ASSERT_TRUE(list);
    EXPECT_TRUE(std::any_of(list->sessions.begin(), list->sessions.end(),
                            [&](const wire::SessionInfo& s) { return s.id == created->session.id; }));
    EXPECT_TRUE(logs(*joining.daemon,
                     fmt::format("joining the cluster through {}:{}: cannot reach the daemon at {}:{}: Connection refused",
                                 network.cluster_address(3), default_port, network.cluster_address(3), default_port)));
}

// A daemon that joined by its config.toml and was then removed stays alone
// when it starts again with that file as it was; once the file is written
// again (the app joining this machine anew), the next start joins.
TEST(ConfigJoinTest, ANodeRemovedStaysAloneUntilItsConfigIsWrittenAgain) {
    if (auto why = testing::TestNetwork::unavailable()) GTEST_SKIP() << "no test network: " << *why;
    testing::TestNetwork network(3);
    ASSERT_EQ(network.failure(), "");
    std::vector<Node> nodes;
    Node joining;
    std::string cluster_token;
    ASSERT_NO_FATAL_FAILURE(form_two_leave_one(network, nodes, joining, cluster_token));
    auto c = signed_in(nodes[0]);
    const auto joined = joined_config(joining, {nodes[0].cluster_host + ":9179", nodes[1].cluster_host + ":9179"}, cluster_token);
    auto lists_joined = [&](const wire::ClusterInfo& info) {
        return std::any_of(info.peers.begin(), info.peers.end(),
                           [&](const wire::NodeInfo& p) { return p.id.to_string() == joining.id && p.connected; });
    };
    auto join_by_config = [&] {
        { std::ofstream(joining.daemon->config_path()) << joined; }
        joining.daemon->restart();
        auto watcher = signed_in(nodes[0]);
        ASSERT_TRUE(watcher);
        ASSERT_TRUE(status_until(*watcher, lists_joined)) << "the cluster never listed the joined node";
    };
    ASSERT_NO_FATAL_FAILURE(join_by_config());

    c->send(rq::RemoveNode{joining.id});
    std::optional<m::ClusterActionAck> removed;
    while ((removed = c->await_body<m::ClusterActionAck>(cluster_wait)) && removed->action != "remove_node") {
    }
    ASSERT_TRUE(removed);
    ASSERT_TRUE(removed->ok) << removed->message;
    ASSERT_TRUE(logs(*joining.daemon, "removed from the cluster; running alone"));

    // Started again with the file untouched, it does not ask to be adopted.
    joining.daemon->restart();
    EXPECT_TRUE(logs(*joining.daemon, "config.toml names the cluster this node was removed from"));
    auto alone = signed_in(joining);
    ASSERT_TRUE(alone);
    alone->send(rq::GetClusterConfig{});
    auto own = alone->await_body<m::ClusterConfig>(cluster_wait);
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->cluster_token);

    // The file written again, as the app writes it to join: it joins.
    ASSERT_NO_FATAL_FAILURE(join_by_config());
}

// The daemon's own scan finds a daemon on its network by the sweep (the
// other is announced through a stand-in Avahi, so not by mDNS); the sweep
// stays in the namespaces the test made.
TEST(DiscoverNodesTest, TheDaemonFindsADaemonOnItsNetwork) {
    if (auto why = testing::TestNetwork::unavailable()) GTEST_SKIP() << "no test network: " << *why;
    testing::TestNetwork network(2);
    ASSERT_EQ(network.failure(), "");
    auto asker = testing::start_cluster_node(0, &network);
    ASSERT_FALSE(asker.id.empty());
    testing::LanDaemon other(network, 1, "found-by-the-sweep", "exec sleep 600");
    ASSERT_TRUE(other.listening());
    expect_discovered(asker, network.cluster_address(1) + ":9178", "found-by-the-sweep", "subnet");
}

// Without Avahi the other daemon answers mDNS itself, and the scan lists it
// once, as found on the LAN (the sweep's node of the same daemon goes).
TEST(DiscoverNodesTest, TheDaemonFindsADaemonAnnouncedOnItsNetworkAsLan) {
    if (auto why = testing::TestNetwork::unavailable()) GTEST_SKIP() << "no test network: " << *why;
    testing::TestNetwork network(2);
    ASSERT_EQ(network.failure(), "");
    auto asker = testing::start_cluster_node(0, &network);
    ASSERT_FALSE(asker.id.empty());
    // Avahi's tool there, but no Avahi daemon: it fails at once, as then.
    testing::LanDaemon other(network, 1, "found-by-mdns", "echo 'Failed to create client object: Daemon not running' >&2\nexit 1");
    ASSERT_TRUE(other.listening());

    // Asked only once the other answers mDNS, since the scan's window is short.
    auto answered = std::async(std::launch::async, [&] {
                        if (auto failed = network.enter(0)) throw std::runtime_error(*failed);
                        return discovery::mdns::browse(
                            {discovery::mdns::name_of(discovery::mdns::vesk_service)}, std::chrono::steady_clock::now() + cluster_wait,
                            [](const std::vector<discovery::mdns::ResolvedService>& services) {
                                return std::any_of(services.begin(), services.end(),
                                                   [](const auto& s) { return s.instance.front() == "found-by-mdns"; });
                            });
                    }).get();
    ASSERT_TRUE(answered);
    expect_discovered(asker, network.cluster_address(1) + ":9178", "found-by-mdns", "lan");
}

// A stand-in `avahi-publish` first on PATH: it writes its pid and words to
// `said`, then does `then`.
Veskd::Environment with_stand_in_avahi(const vesk::testing::TempDir& tools, const std::string& then) {
    auto said = tools / "said";
    {
        std::ofstream f(tools / "avahi-publish");
        f << "#!/bin/sh\necho \"$$ $*\" > '" << said.string() << ".part'\nmv '" << said.string() << ".part' '"
          << said.string() << "'\n" << then << "\n";
    }
    std::filesystem::permissions(tools / "avahi-publish", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    return {{"PATH", tools.path().string() + ":" + (path ? path : "/usr/bin:/bin")}};
}

std::string node_id_of(const Veskd& daemon) {
    std::ifstream in(daemon.home() / "data/vesk/node_id");
    std::string id;
    in >> id;
    return id;
}

// Where Avahi runs, a daemon listening on every address announces itself
// through it while it runs (a stand-in `avahi-publish` on PATH shows what it
// is asked), inside a namespace of the test's.
TEST(MdnsAnnounceTest, TheDaemonAnnouncesItselfWhileItRuns) {
    if (auto why = testing::TestNetwork::unavailable()) GTEST_SKIP() << "no test network: " << *why;
    testing::TestNetwork network(1);
    ASSERT_EQ(network.failure(), "");
    vesk::testing::TempDir tools;
    auto said = tools / "said";
    Veskd daemon("announce-token", "bind = \"0.0.0.0\"\ndisplay_name = \"announced\"\n", with_stand_in_avahi(tools, "exec sleep 600"),
                 network.launcher(0));
    // The stand-in writes its words once it runs; a guard only against a hang.
    for (auto until = std::chrono::steady_clock::now() + cluster_wait;
         !std::filesystem::exists(said) && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
    }
    std::ifstream in(said);
    int pid = 0;
    std::string words;
    in >> pid;
    std::getline(in >> std::ws, words);
    EXPECT_EQ(words, fmt::format("--service announced _vesk._tcp {} node_id={}", daemon.port(), node_id_of(daemon)));
    ASSERT_GT(pid, 1);
    daemon.stop();
    // Gone, or a zombie nobody has reaped yet.
    auto running = [pid] {
        std::ifstream stat(fmt::format("/proc/{}/stat", pid));
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    };
    for (auto until = std::chrono::steady_clock::now() + cluster_wait; running() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(running()) << "the announcement outlived the daemon";
}

// What a browser on node 0 hears of `instance` until `deadline`: its addresses.
std::optional<std::vector<std::string>> heard_on_node_0(const testing::TestNetwork& network, const std::string& instance,
                                                        std::chrono::steady_clock::time_point deadline) {
    auto found = std::async(std::launch::async, [&] {
                     if (auto failed = network.enter(0)) throw std::runtime_error(*failed);
                     return discovery::mdns::browse({discovery::mdns::name_of(discovery::mdns::vesk_service)}, deadline,
                                                    [&](const std::vector<discovery::mdns::ResolvedService>& services) {
                                                        return std::any_of(services.begin(), services.end(), [&](const auto& s) {
                                                            return s.instance.front() == instance;
                                                        });
                                                    });
                 }).get();
    if (!found) throw std::runtime_error(found.error().report());
    for (const auto& s : *found)
        if (s.instance.front() == instance) return s.addresses;
    return std::nullopt;
}

// A daemon is announced where it listens, on node 1 of a test network
// without Avahi (the stand-in fails as `avahi-publish` does with no Avahi
// daemon, so the daemon's own responder answers): bound to loopback, nowhere
// (not even Avahi is asked, and it says so in its log); bound to every
// address, as always; bound to one address, by its own responder on that
// address's interface (Avahi would announce it on every one).
TEST(MdnsAnnounceTest, ADaemonIsAnnouncedOnlyWhereItListens) {
    if (auto why = testing::TestNetwork::unavailable()) GTEST_SKIP() << "no test network: " << *why;
    testing::TestNetwork network(2);
    ASSERT_EQ(network.failure(), "");
    struct Case {
        std::string bind;
        bool announced;
        bool avahi_asked;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", false, false},
        {"0.0.0.0", true, true},
        {network.cluster_address(1), true, false},
    };
    int n = 0;
    for (const auto& [bind, announced, avahi_asked] : cases) {
        SCOPED_TRACE(bind);
        auto instance = fmt::format("where-{}", n++);
        vesk::testing::TempDir tools;
        Veskd daemon("announce-token", fmt::format("bind = \"{}\"\ndisplay_name = \"{}\"\n", bind, instance),
                     with_stand_in_avahi(tools, "echo 'Failed to create client object: Daemon not running' >&2\nexit 1"),
                     network.launcher(1));
        if (announced) {
            auto heard = heard_on_node_0(network, instance, std::chrono::steady_clock::now() + cluster_wait);
            ASSERT_TRUE(heard) << "not announced";
            EXPECT_EQ(*heard, std::vector<std::string>{network.cluster_address(1)});
        } else {
            auto logged = [&] {
                std::ifstream in(daemon.log_path());
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                return text.find(fmt::format("not announced over mDNS: listening on {} only", bind)) != std::string::npos;
            };
            // The log reaches its file within a second; a guard only against a hang.
            for (auto until = std::chrono::steady_clock::now() + cluster_wait; !logged() && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(50ms);
            EXPECT_TRUE(logged());
            // Three rounds of the browser's questions go unanswered.
            EXPECT_EQ(heard_on_node_0(network, instance, std::chrono::steady_clock::now() + 4s), std::nullopt);
        }
        EXPECT_EQ(std::filesystem::exists(tools / "said"), avahi_asked);
    }
}

}  // namespace
}  // namespace vesk::daemon

// `vesk cluster-status | rename-node | discover | update-node | clients | logs`
// against the fake daemon: the requests, the tables and how each ends.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/tests/vesk_run.hpp"

namespace vesk::cli {
namespace {

using namespace cli::testing;
using fake::FakeDaemon;

#define NODE "33333333-2222-4333-8444-555555555555"
#define PEER1 "44444444-2222-4333-8444-555555555555"
#define PEER2 "55555555-2222-4333-8444-555555555555"

// A reply sent right after the previous one, without waiting for a request.
const std::string push = "push:";

struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> replies;
    std::vector<std::string> requests;  // from the second frame on; empty: not compared
    Expected expected;
};

void run_cases(const std::vector<Case>& cases, std::map<std::string, std::optional<std::string>> env = {}) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeScript script = answering({});
        // A reply after each request the command sends.
        script.pop_back();
        for (const auto& reply : c.replies) {
            if (reply.starts_with(push)) {
                script.push_back(fake::send_text(reply.substr(push.size())));
                continue;
            }
            script.push_back(fake::expect_frame());
            script.push_back(fake::send_text(reply));
        }
        FakeDaemon daemon({script});
        VeskRun vesk;
        for (const auto& [k, v] : env) vesk.env[k] = v;
        expect_run(vesk(VeskRun::at(daemon, c.words)), c.expected);
        for (std::size_t k = 0; k < c.requests.size(); ++k) EXPECT_EQ(request_sent(daemon, k + 1), c.requests[k]);
    }
}

std::string peer(const char* id, const char* name, const char* address, bool connected) {
    return fmt::format(R"({{"id":"{}","display_name":{},"role":"leader","address":"{}","peer_address":"p","connected":{}}})",
                       id, name ? fmt::format("\"{}\"", name) : "null", address, connected ? "true" : "false");
}

std::string cluster(const char* name, const std::string& peers, const char* addresses = "[]") {
    return fmt::format(R"({{"type":"cluster_status","cluster":{{"node_id":")" NODE
                       R"(","display_name":{},"peers":[{}],"addresses":{}}}}})",
                       name ? fmt::format("\"{}\"", name) : "null", peers, addresses);
}

std::string row(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
    return fmt::format("{:<38} {:<18} {:<24} {:<10}\n", a, b, c, d);
}

TEST(ClusterCommands, ClusterStatusTable) {
    run_cases({
        {"a lone node: five lines",
         {"cluster-status"},
         {cluster(nullptr, "")},
         {R"({"type":"cluster_status"})"},
         {0, "Cluster Status\n==============\n  Node ID:        " NODE "\n\nNo peers.\n", ""}},
        {"peers: a long name pushes its line, a missing one is -",
         {"cluster-status"},
         {cluster("alpha", peer(PEER1, "a-very-long-node-name", "10.0.0.2:9178", true) + "," +
                               peer(PEER2, nullptr, "10.0.0.3:9178", false))},
         {},
         {0,
          "Cluster Status\n==============\n  Node ID:        " NODE " (alpha)\n\n" +
              row("PEER ID", "NAME", "ADDRESS", "CONNECTED") + row(PEER1, "a-very-long-node-name", "10.0.0.2:9178", "yes") +
              row(PEER2, "-", "10.0.0.3:9178", "no"),
          ""}},
        {"a daemon error", {"cluster-status"}, {R"({"type":"error","message":"not ready"})"}, {},
         {1, "", "Error: not ready\n"}},
    });
}

TEST(ClusterCommands, RenameNode) {
    const std::string ack = R"({"type":"cluster_action_ack","action":"rename_node","ok":false,"message":"Renamed to beta"})";
    run_cases({
        {"braces and capitals are the same UUID; ok false still succeeds",
         {"rename-node", "{33333333-2222-4333-8444-55555555555A}", "beta"},
         {ack},
         {R"({"type":"rename_node","node_id":"33333333-2222-4333-8444-55555555555a","name":"beta"})"},
         {0, "Renamed to beta\n", ""}},
        {"a daemon error: its line alone, status 1",
         {"rename-node", NODE, "beta"},
         {R"({"type":"error","message":"unknown node"})"},
         {},
         {1, "", "error: unknown node\n"}},
    });
    // Not a UUID: checked after connecting, before any request.
    FakeDaemon daemon({answering({})});
    VeskRun vesk;
    auto got = vesk(VeskRun::at(daemon, {"rename-node", "1234", "alpha"}));
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.stdout_text, "");
    EXPECT_EQ(got.stderr_text.rfind("Error: invalid node_id - must be a UUID\n\nCaused by:\n    ", 0), 0u)
        << got.stderr_text;
    ASSERT_TRUE(daemon.wait_for_frames(1));
    EXPECT_EQ(daemon.frames().size(), 1u);  // auth only
}

TEST(ClusterCommands, Discover) {
    const std::string header = fmt::format("{:<24} {:<20} {:<10} {:<8} {:<10} NAME\n", "ADDRESS", "HOSTNAME", "REACHABLE",
                                           "VESKD", "VERSION");
    run_cases({
        {"nothing found, with the daemon's note",
         {"discover"},
         {R"({"type":"discovered_nodes","nodes":[],"message":"tailscale is not running"})"},
         {R"({"type":"discover_nodes"})"},
         {0, "No Vesk nodes discovered on the Tailscale network.\n", "tailscale is not running\n"}},
        {"nodes: the old member names read, absent values as -",
         {"discover"},
         {R"({"type":"discovered_nodes","nodes":[{"address":"100.64.0.1:9178","tailscale_hostname":"box","reachable":true,)"
          R"("is_kqd":true,"daemon_version":"1.14.2","display_name":"Box"},)"
          R"({"address":"a-rather-long-address.example:9178","reachable":false,"is_vesk_daemon":false}]})"},
         {},
         {0,
          header + fmt::format("{:<24} {:<20} {:<10} {:<8} {:<10} Box\n", "100.64.0.1:9178", "box", "yes", "yes", "1.14.2") +
              fmt::format("{:<24} {:<20} {:<10} {:<8} {:<10} -\n", "a-rather-long-address.example:9178", "-", "no", "no",
                          "-"),
          ""}},
    });
}

TEST(ClusterCommands, UpdateNode) {
    const std::string ack = R"({"type":"daemon_update_ack","node_id":null,"ok":true,"message":"updating to 1.15.0"})";
    const std::string asking = "Asking daemon to update itself and its CLI from https://u.example/v/manifest-unstable.json\u2026\n";
    run_cases({
        {"accepted",
         {"update-node", "--from", "https://u.example/v/old.json", "--channel", "unstable", "--remote-token", "rt",
          "--refresh-artifacts"},
         {ack},
         {R"({"type":"daemon_self_update_from_url","manifest_url":"https://u.example/v/manifest-unstable.json",)"
          R"("token":"rt","refresh_artifacts":true})"},
         {0, asking + "daemon: updating to 1.15.0\n", ""}},
        {"refused",
         {"update-node", "--from", "https://u.example/v/", "--channel", "unstable"},
         {R"({"type":"daemon_update_ack","node_id":null,"ok":false,"message":"busy"})"},
         {},
         {1, asking, "Error: daemon refused update: busy\n"}},
        {"a daemon error",
         {"update-node", "--from", "https://u.example/v", "--channel", "unstable"},
         {R"({"type":"error","message":"no"})"},
         {},
         {1, asking, "Error: server error: no\n"}},
    },
              {{"TORMIL_UPDATE_TOKEN", std::nullopt}, {"VESK_UPDATE_TOKEN", std::nullopt}});
    // A bad channel fails after connecting, before any request.
    FakeDaemon daemon({answering({})});
    VeskRun vesk;
    expect_run(vesk(VeskRun::at(daemon, {"update-node", "--channel", "beta"})),
               {1, "", "Error: invalid --channel 'beta' (expected semi-stable or unstable)\n"});
    EXPECT_EQ(daemon.accepted(), 1);
    EXPECT_FALSE(daemon.wait_for_frames(2, std::chrono::milliseconds(200)));
}

std::string client(const char* id, const char* kind, const char* name) {
    return fmt::format(R"({{"connection_id":"{}",{}"name":{},"peer":"127.0.0.1:5000","connected_at":1}})", id, kind,
                       name ? fmt::format("\"{}\"", name) : "null");
}

TEST(ClusterCommands, ClientsAndNodes) {
    const std::string nodes_head = "\nCluster Nodes\n=============\n" + row("NODE_ID", "NAME", "ADDRESS", "CONNECTED");
    const std::string clients_head =
        fmt::format("{:<38} {:<8} {:<14} {:<22} NAME\n", "CONNECTION_ID", "KIND", "PLATFORM", "PEER");
    run_cases({
        {"no identified clients, a lone node without addresses",
         {"clients", "ls"},
         {R"({"type":"client_list","clients":[]})", cluster(nullptr, "")},
         {R"({"type":"list_connected_clients"})", R"({"type":"cluster_status"})"},
         {0,
          "Connected Clients\n=================\nNo identified clients are currently connected to this daemon.\n" +
              nodes_head + row(NODE, "-", "-", "yes"),
          ""}},
        {"kinds and platforms; peers after the local node",
         {"clients", "ls"},
         {fmt::format(R"({{"type":"client_list","clients":[{},{},{}]}})",
                      client("c1", R"("kind":{"kind":"app","platform":"linux-x64","app_version":"1"},)", "desk"),
                      client("c2", R"("kind":{"kind":"app"},)", nullptr), client("c3", "", nullptr)),
          push + R"({"type":"client_notice","notice":{"level":"info","code":"output_lagged","message":"between"}})",
          cluster("alpha", peer(PEER1, "b", "10.0.0.2:9178", false), R"(["10.0.0.1","10.0.0.9"])")},
         {},
         {0,
          "Connected Clients\n=================\n" + clients_head +
              fmt::format("{:<38} {:<8} {:<14} {:<22} desk\n", "c1", "app", "linux-x64", "127.0.0.1:5000") +
              fmt::format("{:<38} {:<8} {:<14} {:<22} \n", "c2", "app", "", "127.0.0.1:5000") +
              fmt::format("{:<38} {:<8} {:<14} {:<22} \n", "c3", "?", "", "127.0.0.1:5000") + nodes_head +
              row(NODE, "alpha", "10.0.0.1", "yes") + row(PEER1, "b", "10.0.0.2:9178", "no"),
          "[info] between\n"}},
        {"an error to the first request prints nothing", {"clients", "ls"}, {R"({"type":"error","message":"no"})"}, {},
         {1, "", "Error: no\n"}},
        {"an error to the second keeps the first table",
         {"clients", "ls"},
         {R"({"type":"client_list","clients":[]})", R"({"type":"error","message":"later"})"},
         {},
         {1, "Connected Clients\n=================\nNo identified clients are currently connected to this daemon.\n",
          "Error: later\n"}},
    });
}

TEST(LogsCommands, RequestsAndOutputs) {
    run_cases({
        {"daemon: defaults; heading on standard error, lines as received",
         {"logs", "daemon"},
         {R"({"type":"daemon_log","node_id":"n1","lines":["a","b\nc"]})"},
         {R"({"type":"get_daemon_log","lines":500,"node_id":null})"},
         {0, "a\nb\nc\n", "[daemon log - node n1]\n"}},
        {"daemon: another node, no lines",
         {"logs", "daemon", "--node", "other", "--lines", "5"},
         {R"({"type":"client_notice","notice":{"level":"warning","code":"output_lagged","message":"n"}})",
          push + R"({"type":"daemon_log","node_id":"from-reply","lines":[]})"},
         {R"({"type":"get_daemon_log","lines":5,"node_id":"other"})"},
         {0, "", "[warning] n\n[daemon log - node from-reply]\n"}},
        {"app: 500 by default",
         {"logs", "app", "--client", "c1"},
         {R"({"type":"app_log","client_id":"c1","lines":["x"]})"},
         {R"({"type":"get_app_log","client_id":"c1","lines":500})"},
         {0, "x\n", "[app log - client c1]\n"}},
        {"app: an error wins over lines",
         {"logs", "app", "--client", "c1"},
         {R"({"type":"app_log","client_id":"c1","lines":["x"],"error":"timed out"})"},
         {},
         {1, "", "Error: app log fetch failed for c1: timed out\n"}},
        {"frontend: 1500 by default",
         {"logs", "frontend", "--client", "c2"},
         {R"({"type":"frontend_diagnostics","client_id":"c2","lines":["y","z"]})"},
         {R"({"type":"get_frontend_diagnostics","client_id":"c2","lines":1500})"},
         {0, "y\nz\n", "[frontend diagnostics - client c2]\n"}},
        {"frontend: an error",
         {"logs", "frontend", "--client", "c2"},
         {R"({"type":"frontend_diagnostics","client_id":"c2","error":"gone"})"},
         {},
         {1, "", "Error: frontend log fetch failed for c2: gone\n"}},
        {"a daemon error", {"logs", "daemon"}, {R"({"type":"error","message":"no log"})"}, {},
         {1, "", "Error: no log\n"}},
    });
}

TEST(ClusterCommands, ConnectedCommandsNeedAToken) {
    FakeDaemon daemon({answering({})});
    for (std::vector<std::string> words : {std::vector<std::string>{"clients", "ls"}, {"logs", "daemon"},
                                           {"cluster-status"}, {"project", "ls"}}) {
        SCOPED_TRACE(words[0]);
        VeskRun vesk;
        words.insert(words.begin(), {"--host", "127.0.0.1", "--port", std::to_string(daemon.port())});
        auto got = vesk(words);
        EXPECT_EQ(got.exit_code, 1);
        EXPECT_EQ(got.stderr_text.rfind("error: --token (or TORMIL_TOKEN/VESK_TOKEN env var) is required for this command\n", 0),
                  0u);
    }
    EXPECT_EQ(daemon.accepted(), 0);
}

}  // namespace
}  // namespace vesk::cli

// The real `vesk` against a real veskd: the cluster, logs and clients
// subcommands, and a refused `send`, with their exact output.
#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/server/baseline.hpp"
#include "daemon/testing/vesk_cli.hpp"
#include "util/testing/support.hpp"

namespace vesk::daemon {
namespace {

using namespace std::chrono_literals;

constexpr const char* token = "cli-cluster-token";

class CliClusterTest : public ::testing::Test {
protected:
    testing::Veskd veskd{token, "display_name = \"e2e-node\"\n"};

    vesk::testing::ChildOutput vesk(std::vector<std::string> args) {
        return vesk::testing::run(testing::vesk_for(veskd, token, std::move(args)), 20s);
    }

    std::string node_id() {
        auto out = vesk({"cluster-status"});
        std::smatch match;
        EXPECT_TRUE(std::regex_search(out.stdout_text, match, std::regex("Node ID: +([0-9a-f-]{36})"))) << out.stdout_text;
        return match.size() > 1 ? match[1].str() : std::string();
    }
};

const std::string banner_prefix = "Connected to veskd v";

std::string row(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
    return fmt::format("{:<38} {:<18} {:<24} {:<10}\n", a, b, c, d);
}

TEST_F(CliClusterTest, ClusterStatusAndRenameNode) {
    std::string id = node_id();
    auto status = vesk({"cluster-status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_EQ(status.stdout_text,
              "Cluster Status\n==============\n  Node ID:        " + id + " (e2e-node)\n\nNo peers.\n");
    EXPECT_EQ(status.stderr_text.rfind(banner_prefix, 0), 0u) << status.stderr_text;

    auto renamed = vesk({"rename-node", "{" + id + "}", "renamed"});
    EXPECT_EQ(renamed.exit_code, 0) << renamed.stderr_text;
    EXPECT_EQ(renamed.stdout_text, "Node renamed to renamed\n");
    EXPECT_NE(vesk({"cluster-status"}).stdout_text.find(id + " (renamed)\n"), std::string::npos);

    auto unknown = vesk({"rename-node", "00000000-0000-4000-8000-000000000000", "x"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.stdout_text, "");
    EXPECT_TRUE(unknown.stderr_text.ends_with(
        "error: node 00000000-0000-4000-8000-000000000000 is not in this cluster\n"))
        << unknown.stderr_text;
}

TEST_F(CliClusterTest, ClientsListsThisConnectionAndTheNode) {
    std::string id = node_id();
    auto got = vesk({"clients", "ls"});
    EXPECT_EQ(got.exit_code, 0) << got.stderr_text;
    auto addresses = local_addresses();
    const std::string expected_nodes = "\nCluster Nodes\n=============\n" + row("NODE_ID", "NAME", "ADDRESS", "CONNECTED") +
                                       row(id, "e2e-node", addresses.empty() ? "-" : addresses.front(), "yes");
    ASSERT_TRUE(got.stdout_text.ends_with(expected_nodes)) << got.stdout_text;
    std::smatch match;
    const std::string clients = got.stdout_text.substr(0, got.stdout_text.size() - expected_nodes.size());
    EXPECT_TRUE(std::regex_match(
        clients, match,
        std::regex("Connected Clients\n=================\nCONNECTION_ID {25} KIND {5}PLATFORM {7}PEER {19}NAME\n"
                   "\\S+ +cli      linux-x64      127\\.0\\.0\\.1:[0-9]+ +\\S*\n")))
        << clients;
}

TEST_F(CliClusterTest, LogsOfTheDaemon) {
    std::string id = node_id();
    // A refused connection leaves a line in the daemon's log; the log reaches
    // its file within a second or so.
    auto refused = vesk({"--token", "wrong", "ls"});
    EXPECT_EQ(refused.exit_code, 1);
    vesk::testing::ChildOutput got;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         got.stdout_text.find("authentication failed") == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        got = vesk({"logs", "daemon"});
    }
    EXPECT_EQ(got.exit_code, 0) << got.stderr_text;
    EXPECT_TRUE(got.stderr_text.ends_with("[daemon log - node " + id + "]\n")) << got.stderr_text;
    EXPECT_NE(got.stdout_text.find("authentication failed"), std::string::npos) << got.stdout_text;
    got = vesk({"logs", "daemon", "--lines", "3"});
    auto lines = std::count(got.stdout_text.begin(), got.stdout_text.end(), '\n');
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 3);
}

TEST_F(CliClusterTest, SendToAnUnknownSessionFails) {
    auto got = vesk({"send", "11111111-2222-4333-8444-555555555555", "hello"});
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.stdout_text, "");
    EXPECT_TRUE(got.stderr_text.ends_with("Error: session 11111111-2222-4333-8444-555555555555 not found\n"))
        << got.stderr_text;
}

}  // namespace
}  // namespace vesk::daemon

// Text that a daemon or another client chose (node, client and team names,
// messages, error texts) reaches the terminal escaped, as session names do:
// a title sequence and a colour sequence print as "\x1b]0;..." and "\x1b[31m",
// never raw. `--json` output keeps the text exact.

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
#define TEAM "11111111-1111-1111-1111-111111111111"
#define LEAD "22222222-2222-2222-2222-222222222222"

// The name as JSON carries it, and as the terminal must be shown it.
constexpr const char* rogue_json = R"(\u001b]0;owned\u0007\u001b[31mred)";
constexpr const char* rogue_shown = R"(\x1b]0;owned\x07\x1b[31mred)";

std::string rogue_team() {
    return fmt::format(R"({{"id":")" TEAM R"(","name":"{0}","leader_session_id":")" LEAD
                       R"(","worker_session_ids":[],"status":"active","created_at":"2026-01-01T00:00:00Z",)"
                       R"("last_active":"2026-01-01T00:00:00Z","final_result":"{0}"}})",
                       rogue_json);
}

std::string rogue_cluster() {
    return fmt::format(R"({{"type":"cluster_status","cluster":{{"node_id":")" NODE
                       R"(","display_name":"{0}","peers":[{{"id":")" NODE
                       R"(","display_name":"{0}","role":"leader","address":"{0}","peer_address":"p","connected":true}}],)"
                       R"("addresses":["{0}"]}}}})",
                       rogue_json);
}

std::string rogue_error() { return fmt::format(R"({{"type":"error","message":"{}"}})", rogue_json); }

struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> replies;
    int status;
};

TEST(ShownText, OthersTextIsEscaped) {
    const std::vector<Case> cases = {
        {"discover: node, host and version names and the daemon's note",
         {"discover"},
         {fmt::format(R"({{"type":"discovered_nodes","nodes":[{{"address":"{0}","tailscale_hostname":"{0}",)"
                      R"("reachable":true,"is_vesk_daemon":true,"daemon_version":"{0}","display_name":"{0}"}}],)"
                      R"("message":"{0}"}})",
                      rogue_json)},
         0},
        {"clients ls: client name, platform and peer, then the node names",
         {"clients", "ls"},
         {fmt::format(R"({{"type":"client_list","clients":[{{"connection_id":"{0}","kind":{{"kind":"app",)"
                      R"("platform":"{0}"}},"name":"{0}","peer":"{0}","connected_at":1}}]}})",
                      rogue_json),
          rogue_cluster()},
         0},
        {"cluster-status: node and peer names", {"cluster-status"}, {rogue_cluster()}, 0},
        {"rename-node: the daemon's acknowledgement",
         {"rename-node", NODE, "x"},
         {fmt::format(R"({{"type":"cluster_action_ack","action":"rename_node","ok":true,"message":"{}"}})", rogue_json)},
         0},
        {"rename-node: the daemon's error", {"rename-node", NODE, "x"}, {rogue_error()}, 1},
        {"team ls", {"team", "ls"}, {fmt::format(R"({{"type":"team_list","teams":[{}]}})", rogue_team())}, 0},
        {"team get: name and result", {"team", "get", TEAM}, {fmt::format(R"({{"type":"team_list","teams":[{}]}})", rogue_team())}, 0},
        {"team status", {"team", "status"}, {fmt::format(R"({{"type":"team_list","teams":[{}]}})", rogue_team())}, 0},
        {"kill: the daemon's error", {"kill", LEAD}, {rogue_error()}, 1},
        {"team delete: the daemon's error", {"team", "delete", TEAM}, {rogue_error()}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeScript script = {fake::expect_frame(), fake::send_text(fake::auth_ok)};
        for (const auto& reply : c.replies) {
            script.push_back(fake::expect_frame());
            script.push_back(fake::send_text(reply));
        }
        FakeDaemon daemon({script});
        VeskRun vesk;
        vesk.env["VESK_TEAM_ID"] = TEAM;
        vesk.env["TORMIL_TEAM_ID"] = std::nullopt;
        auto got = vesk(VeskRun::at(daemon, c.words));
        EXPECT_EQ(got.exit_code, c.status) << got.stderr_text;
        const std::string both = got.stdout_text + got.stderr_text;
        EXPECT_EQ(both.find('\x1b'), std::string::npos) << both;
        EXPECT_EQ(both.find('\x07'), std::string::npos) << both;
        EXPECT_NE(both.find(rogue_shown), std::string::npos) << both;
    }
}

TEST(ShownText, JsonStaysExact) {
    FakeDaemon daemon({{fake::expect_frame(), fake::send_text(fake::auth_ok), fake::expect_frame(),
                        fake::send_text(fmt::format(R"({{"type":"team_list","teams":[{}]}})", rogue_team()))}});
    auto got = VeskRun()(VeskRun::at(daemon, {"team", "get", TEAM, "--json"}));
    EXPECT_EQ(got.exit_code, 0) << got.stderr_text;
    EXPECT_NE(got.stdout_text.find(fmt::format(R"("name": "{}")", rogue_json)), std::string::npos) << got.stdout_text;
}

TEST(ShownText, AuthRefusalIsEscaped) {
    FakeDaemon daemon({{fake::expect_frame(),
                        fake::send_text(fmt::format(R"({{"type":"auth_result","success":false,"message":"{}"}})",
                                                    rogue_json))}});
    auto got = VeskRun()(VeskRun::at(daemon, {"ls"}));
    expect_run(got, {1, "", fmt::format("Error: authentication failed: {}\n", rogue_shown)});
}

}  // namespace
}  // namespace vesk::cli

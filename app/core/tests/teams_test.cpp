// Team commands against a real veskd: their requests reach the daemon and
// its answers come back as events; bad arguments fail before anything is
// sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;

constexpr const char* token = "app-team-test-token";
constexpr const char* sleeper = R"({"kind":"custom","command":"/bin/sh","args":["-c","sleep 600"]})";

// A member of the first event of `name` whose payload holds `needle`, read
// along `path`.
std::string event_text(const testing::RecordingHost& host, const std::string& name, const std::string& needle,
                       std::initializer_list<std::string_view> path) {
    for (const auto& e : host.events()) {
        if (e.name != name || e.payload.find(needle) == std::string::npos) continue;
        auto v = json::parse(e.payload);
        if (!v) return "";
        const json::Value* at = &*v;
        for (auto key : path) {
            at = at ? json::find_member(*at, key) : nullptr;
        }
        const auto* s = at ? at->get<std::string>() : nullptr;
        return s ? *s : "";
    }
    return "";
}

class Teams : public ::testing::Test {
protected:
    daemon::testing::Veskd veskd{token};
    std::string address = fmt::format("127.0.0.1:{}", veskd.port());
    vesk::testing::TempDir work;
    std::filesystem::path repo = work / "repo";

    void SetUp() override {
        std::filesystem::create_directories(repo);
        for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q", "-b", "main"},
                                              {"config", "user.name", "Test"},
                                              {"config", "user.email", "test@example.invalid"},
                                              {"commit", "-q", "--allow-empty", "-m", "first"}}) {
            vesk::testing::SpawnOptions git;
            git.argv = {"/usr/bin/git", "-C", repo.string()};
            git.argv.insert(git.argv.end(), args.begin(), args.end());
            ASSERT_EQ(vesk::testing::run(git).exit_code, 0);
        }
    }
};

TEST_F(Teams, CommandsReachTheDaemonAndItsAnswersComeBackAsEvents) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    EXPECT_EQ(h.ok("create_team", fmt::format(R"({{"name":"crew","workingDir":"{}","agent":{},"permissionMode":"acceptEdits"}})",
                                              repo.string(), sleeper)),
              "null");
    ASSERT_TRUE(h.host.wait_for("vesk:team-created", "crew"));
    auto team = event_text(h.host, "vesk:team-created", "crew", {"team", "id"});
    auto leader = event_text(h.host, "vesk:team-created", "crew", {"team", "leader_session_id"});
    ASSERT_EQ(team.size(), 36u);
    EXPECT_EQ(event_text(h.host, "vesk:team-created", "crew", {"team", "permission_mode"}), "accept_edits");
    EXPECT_EQ(event_text(h.host, "vesk:team-created", "crew", {"leader_session", "id"}), leader);

    h.ok("spawn_worker", fmt::format(R"({{"teamId":"{}","workingDir":"{}","name":"helper","agent":{},"tier":" Fast "}})",
                                     team, repo.string(), sleeper));
    ASSERT_TRUE(h.host.wait_for("vesk:worker-spawned", team));
    auto worker = event_text(h.host, "vesk:worker-spawned", team, {"worker_session", "id"});
    ASSERT_EQ(worker.size(), 36u);

    h.ok("relay_team_message", fmt::format(R"({{"teamId":"{}","fromSessionId":"{}","toSessionId":"{}","payload":"hi"}})",
                                           team, leader, worker));
    ASSERT_TRUE(h.host.wait_for("vesk:team-message-delivery", worker));
    ASSERT_TRUE(h.host.wait_for("vesk:team-message", "\"hi\""));
    h.ok("report_worker_result", fmt::format(R"({{"teamId":"{}","workerSessionId":"{}","success":true,"result":"ok"}})",
                                             team, worker));
    ASSERT_TRUE(h.host.wait_for("vesk:team-worker-result-received", worker));
    h.ok("update_team", fmt::format(R"({{"teamId":"{}","summary":"halfway"}})", team));
    ASSERT_TRUE(h.host.wait_for("vesk:team-updated", "halfway"));
    h.ok("get_team_messages", fmt::format(R"({{"teamId":"{}"}})", team));
    ASSERT_TRUE(h.host.wait_for("vesk:team-message-history", "\"hi\""));
    h.ok("get_team", fmt::format(R"({{"teamId":"{}"}})", team));
    ASSERT_TRUE(h.host.wait_for("vesk:team-list", "halfway"));
    h.ok("team_merge", fmt::format(R"({{"teamId":"{}","dryRun":true}})", team));
    ASSERT_TRUE(h.host.wait_for("vesk:team-merge-result", worker));
    EXPECT_EQ(event_text(h.host, "vesk:team-merge-result", worker, {"target_branch"}), "main");
    h.ok("delete_team", fmt::format(R"({{"teamId":"{}"}})", team));
    ASSERT_TRUE(h.host.wait_for("vesk:team-deleted", team));
}

TEST_F(Teams, BadArgumentsFailBeforeAnythingIsSent) {
    Harness h;
    auto id = Uuid::random_v4().to_string();
    struct Case {
        std::string command, args, error;
    };
    // Not connected: each error shows the check came first.
    std::vector<Case> cases = {
        {"create_team", R"({"name":"n","workingDir":"/","permissionMode":"Plan"})", "unknown permission mode: Plan"},
        {"create_team", R"({"name":"n","workingDir":"/","permissionMode":" plan"})", "unknown permission mode:  plan"},
        {"update_team", fmt::format(R"({{"teamId":"{}","permissionMode":"fast"}})", id), "unknown permission mode: fast"},
        {"create_team", R"({"name":"n","workingDir":"/","projectId":""})",
         "invalid length: expected length 32 for simple format, found 0"},
        {"spawn_worker", fmt::format(R"({{"teamId":"{}","workingDir":"/","tier":"huge"}})", id), "unknown model tier: huge"},
        {"relay_team_message", fmt::format(R"({{"teamId":"{}","fromSessionId":"{}","toSessionId":"","payload":"x"}})", id, id),
         "invalid length: expected length 32 for simple format, found 0"},
        {"get_team", R"({"teamId":"abc"})", "invalid length: expected length 32 for simple format, found 3"},
        {"team_merge", fmt::format(R"({{"teamId":"{}","workerSessionIds":["0"]}})", id),
         "invalid length: expected length 32 for simple format, found 1"},
        {"team_merge", fmt::format(R"({{"teamId":"{}","targetBranch":" "}})", id), "not connected to daemon"},
        {"list_teams", "{}", "not connected to daemon"},
        {"spawn_worker", fmt::format(R"({{"teamId":"{}","workingDir":"/","tier":"  "}})", id), "not connected to daemon"},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        ASSERT_FALSE(a.has_value()) << c.command << " " << c.args;
        EXPECT_EQ(a.error(), c.error) << c.command << " " << c.args;
    }
    for (const char* agent : {R"({"kind":"custom"})", R"({"kind":"opencode"})", R"("claude")"}) {
        auto a = h.call("create_team", fmt::format(R"({{"name":"n","workingDir":"/","agent":{}}})", agent));
        ASSERT_FALSE(a.has_value());
        EXPECT_TRUE(a.error().starts_with("invalid args `agent` for command `create_team`")) << a.error();
    }
}

}  // namespace
}  // namespace vesk::app

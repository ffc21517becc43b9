// The team inspection and lifecycle subcommands against the fake daemon:
// the request each sends and its exact output.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/tests/vesk_run.hpp"
#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"

namespace vesk::cli {
namespace {

using namespace vesk::testing;

#define TEAM "11111111-1111-1111-1111-111111111111"
#define LEAD "22222222-2222-2222-2222-222222222222"
#define W1 "33333333-3333-3333-3333-333333333333"
#define W2 "44444444-4444-4444-4444-444444444444"
#define T1 "2026-01-01T00:00:00Z"

const std::string team_json =
    R"({"id":")" TEAM R"(","name":"alpha","leader_session_id":")" LEAD R"(","worker_session_ids":[")" W1 R"(",")" W2
    R"("],"status":"active","created_at":")" T1 R"(","last_active":")" T1
    R"(","worker_agents":{")" W2 R"(":{"kind":"codex"}},"worker_results":{")" W1
    R"(":{"success":true,"reported_at":")" T1 R"(","reported_via":"stop_hook_fallback"}},"final_result":"done"})";

ChildOutput vesk(const FakeDaemon* daemon, std::vector<std::string> words,
                 std::map<std::string, std::optional<std::string>> env = {}) {
    SpawnOptions options;
    options.argv = {built_program("vesk").string()};
    if (daemon) {
        for (std::string w : {"--host", "127.0.0.1", "--port"}) options.argv.push_back(w);
        options.argv.push_back(std::to_string(daemon->port()));
        options.argv.push_back("--token");
        options.argv.push_back("t");
    }
    options.argv.insert(options.argv.end(), words.begin(), words.end());
    options.env = {{"TORMIL_DAEMON_SOCKET", std::nullopt}, {"VESK_DAEMON_SOCKET", std::nullopt},
                   {"TORMIL_PROFILE", std::nullopt}, {"VESK_PROFILE", std::nullopt}, {"SPDLOG_LEVEL", "off"},
                   {"XDG_CONFIG_HOME", cli::testing::closed_update_config_home().string()}};
    for (auto& [k, v] : env) options.env[k] = v;
    return run(options);
}

FakeScript answering(const std::string& reply) { return {expect_frame(), send_text(auth_ok), expect_frame(), send_text(reply)}; }

TEST(TeamCommands, RequestsAndOutputs) {
    struct Case {
        std::vector<std::string> words;
        std::string reply;
        std::string request;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"team", "ls"}, R"({"type":"team_list","teams":[]})", R"({"type":"list_teams"})", 0, "No active teams.\n", ""},
        {{"team", "ls"}, R"({"type":"team_list","teams":[)" + team_json + "]}", R"({"type":"list_teams"})", 0,
         "ID                                     LEADER SESSION       AGENT      STATUS     WORKERS  NAME\n"
         TEAM "   " LEAD " claude     active     2        alpha\n", ""},
        {{"team", "get", TEAM}, R"({"type":"team_list","teams":[]})", R"({"type":"get_team","team_id":")" TEAM R"("})", 1,
         "", "Error: team " TEAM " not found\n"},
        {{"team", "get", TEAM}, R"({"type":"team_list","teams":[)" + team_json + "]}", "", 0,
         "Team:    " TEAM "\nName:    alpha\nStatus:  Active\nLeader:  " LEAD " [claude]\nWorkers: 2\n"
         "  - " W1 " [claude]\n  - " W2 " [codex]\nResult:  done\n", ""},
        {{"team", "workers", TEAM}, R"({"type":"team_list","teams":[)" + team_json + "]}", "", 0,
         "ID                                     AGENT    ROLE       STATUS\n"
         LEAD "   claude   leader     active\n"
         W1 "   claude   worker     exited(unverified)\n"
         W2 "   codex    worker     pending\n", ""},
        {{"team", "workers", TEAM}, R"({"type":"team_list","teams":[]})", "", 1, "", "Error: team not found\n"},
        {{"team", "delete", TEAM}, R"({"type":"error","message":"no such team"})",
         R"({"type":"delete_team","team_id":")" TEAM R"("})", 1, "", "Error: no such team\n"},
        {{"team", "delete", TEAM}, R"({"type":"team_deleted","team_id":")" TEAM R"("})", "", 0, "Team " TEAM " deleted.\n", ""},
        {{"team", "create", "--name", "n", "--headless", "--permission-mode", "plan"},
         R"({"type":"team_created","team":)" + team_json + "}", "", 0,
         "Team " TEAM " created.\nHeadless team (no leader session). Drive workers with `vesk team assign " TEAM " ...`.\n", ""},
        {{"team", "models"}, R"({"type":"agent_model_list","models":[],"fetched_at":")" T1 R"("})",
         R"({"type":"list_agent_models","provider":null,"refresh":false})", 0, "no models available\n", ""},
        {{"team", "models", "--provider", "codex"},
         R"({"type":"agent_model_list","models":[{"provider":"codex","id":"gpt","label":"G","tier":"deep","source":"config","recommended":true}],"fetched_at":")" T1 R"("})",
         "", 0, "* codex      gpt                          deep      config\n", ""},
        {{"team", "roster", TEAM},
         R"({"type":"team_roster","team_id":")" TEAM R"(","members":[{"session_id":")" W1
         R"(","is_leader":false,"name":"w","agent":{"kind":"claude"},"state":"idle","usage":{"context_tokens":1,"context_pct":42,"total_input_tokens":0,"total_output_tokens":0,"turns":0}}],)"
         R"("queued_assignments":[{"id":")" W2 R"(","prompt":"p","queued_at":")" T1 R"("}]})",
         "", 0,
         "ID                                     NAME           ROLE       STATE     CTX     BRANCH                             RESULT\n"
         W1 "   w              -          idle      42%     -                                  -\n"
         "queued #1: unnamed (" W2 ")\n", ""},
    };
    for (const auto& c : cases) {
        FakeDaemon daemon({answering(c.reply)});
        auto got = vesk(&daemon, c.words);
        SCOPED_TRACE(c.words[1]);
        EXPECT_EQ(got.exit_code, c.exit_code);
        EXPECT_EQ(got.stdout_text, c.out);
        EXPECT_EQ(got.stderr_text, c.err);
        if (!c.request.empty()) {
            ASSERT_TRUE(daemon.wait_for_frames(2));
            EXPECT_EQ(daemon.frames()[1].payload, c.request);
        }
    }
}

TEST(TeamCommands, CreateSendsThePermissionMode) {
    FakeDaemon daemon({answering(R"({"type":"error","message":"x"})")});
    vesk(&daemon, {"team", "create", "--name", "n", "--permission-mode", "accept_edits"});
    ASSERT_TRUE(daemon.wait_for_frames(2));
    EXPECT_NE(daemon.frames()[1].payload.find(R"("permission_mode":"accept_edits")"), std::string::npos)
        << daemon.frames()[1].payload;
}

TEST(TeamCommands, UnknownTierSendsNothing) {
    FakeDaemon daemon({answering(R"({"type":"error","message":"x"})")});
    auto got = vesk(&daemon, {"team", "spawn-worker", TEAM, "--tier", "huge"});
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.stderr_text, "Error: unknown tier 'huge' (expected fast, balanced, or deep)\n");
    EXPECT_EQ(daemon.frames().size(), 1u);  // auth only
}

TEST(TeamCommands, StatusFromTheEnvironment) {
    {
        auto got = vesk(nullptr, {"team", "status"},
                        {{"TORMIL_TEAM_ID", std::nullopt}, {"VESK_TEAM_ID", std::nullopt}, {"VESK_TOKEN", std::nullopt}});
        EXPECT_EQ(got.exit_code, 1);
        EXPECT_EQ(got.stdout_text, "");
        EXPECT_EQ(got.stderr_text, "not running inside a Vesk team session\n");
    }
    FakeDaemon daemon({answering(R"({"type":"team_list","teams":[)" + team_json + "]}")});
    auto got = vesk(&daemon, {"team", "status"},
                    {{"TORMIL_TEAM_ID", TEAM}, {"VESK_TEAM_ID", W1}, {"TORMIL_SESSION_ID", std::nullopt},
                     {"VESK_SESSION_ID", LEAD}, {"TORMIL_TEAM_ROLE", std::nullopt}, {"VESK_TEAM_ROLE", "leader"}});
    EXPECT_EQ(got.exit_code, 0) << got.stderr_text;
    EXPECT_EQ(got.stdout_text, "team_id:    " TEAM "\nsession_id: " LEAD "\nrole:       leader\n"
                               "name:       alpha\nstatus:     Active\nworkers:    2\n");
    ASSERT_TRUE(daemon.wait_for_frames(2));
    EXPECT_EQ(daemon.frames()[1].payload, R"({"type":"get_team","team_id":")" TEAM R"("})");
}

}  // namespace
}  // namespace vesk::cli

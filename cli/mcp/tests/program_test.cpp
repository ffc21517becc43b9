// `vesk team mcp` and `vesk chat mcp` as programs against the fake daemon:
// one authenticated connection per tool call, nothing but protocol lines on
// standard output.

#include <gtest/gtest.h>

#include <string>

#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"

namespace vesk::mcp {
namespace {

using namespace vesk::testing;

#define TEAM "11111111-1111-1111-1111-111111111111"
#define SELF "22222222-2222-2222-2222-222222222222"
#define CHAT "33333333-3333-3333-3333-333333333333"

ChildOutput serve(const std::string& subcommand, const FakeDaemon& daemon, const std::string& input) {
    SpawnOptions options;
    options.argv = {built_program("vesk").string(), "--token", "secret", subcommand, "mcp"};
    options.env = {{"TORMIL_DAEMON_SOCKET", std::nullopt},
                   {"VESK_DAEMON_SOCKET", daemon.address()},
                   {"TORMIL_TEAM_ID", std::nullopt}, {"VESK_TEAM_ID", TEAM},
                   {"TORMIL_SESSION_ID", std::nullopt}, {"VESK_SESSION_ID", SELF},
                   {"TORMIL_CHAT_ID", std::nullopt}, {"VESK_CHAT_ID", CHAT},
                   {"TORMIL_TEAM_ROLE", std::nullopt}, {"VESK_TEAM_ROLE", std::nullopt}};
    options.stdin_text = input;
    return run(options);
}

TEST(McpProgram, TeamCallsEachOpenTheirOwnConnection) {
    FakeDaemon daemon({{expect_frame(), send_text(auth_ok), expect_frame(),
                        send_text(R"({"type":"team_roster","team_id":")" TEAM R"(","members":[],"queued_assignments":[]})")},
                       {expect_frame(), send_text(auth_ok), expect_frame(),
                        send_text(R"({"type":"error","message":"team not found"})")}});
    auto out = serve("team", daemon,
                     R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"team_status"}})" "\n"
                     R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                     R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"team_summary","arguments":{"result":"r"}}})" "\n");
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    auto second_line = out.stdout_text.find('\n') + 1;
    EXPECT_EQ(out.stdout_text.substr(second_line),
              R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"error: team not found","type":"text"}],"isError":true}})" "\n");
    EXPECT_NE(out.stdout_text.find(R"(\"unverified_results\": [],)"), std::string::npos) << out.stdout_text;
    ASSERT_TRUE(daemon.wait_for_frames(4));
    auto frames = daemon.frames();
    EXPECT_EQ(frames[1].payload, R"({"type":"get_team_roster","team_id":")" TEAM R"("})");
    EXPECT_EQ(frames[2].connection, 1);
    EXPECT_NE(frames[2].payload.find(R"("type":"auth")"), std::string::npos);
    EXPECT_EQ(daemon.upgrades(), 2);
}

TEST(McpProgram, ChatTitleAndUnknownMethod) {
    FakeDaemon daemon({{expect_frame(), send_text(auth_ok), expect_frame(),
                        send_text(R"({"type":"chat_updated","chat":{"id":")" CHAT R"(","title":"Stored","provider":"claude","workspace_kind":"dedicated","workspace_dir":"/w","is_working":false,"created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"}})")}});
    auto out = serve("chat", daemon,
                     R"({"id":"a","method":"tools/call","params":{"name":"vesk_set_chat_title","arguments":{"title":" New "}}})" "\n"
                     R"({"id":"b","method":"prompts/list"})");
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    EXPECT_EQ(out.stdout_text,
              R"({"id":"a","jsonrpc":"2.0","result":{"content":[{"text":"Chat title set to 'Stored'.","type":"text"}],"isError":false}})" "\n"
              R"({"error":{"code":-32601,"message":"method not found: prompts/list"},"id":"b","jsonrpc":"2.0"})" "\n");
    ASSERT_TRUE(daemon.wait_for_frames(2));
    EXPECT_EQ(daemon.frames()[1].payload, R"({"type":"rename_chat","chat_id":")" CHAT R"(","title":"New"})");
}

}  // namespace
}  // namespace vesk::mcp

namespace vesk::mcp {
namespace {

using namespace vesk::testing;

TEST(GuideProgram, PrintsWithoutDaemonOrToken) {
    SpawnOptions options;
    options.argv = {built_program("vesk").string(), "--port", "1", "guide"};
    options.env = {{"TORMIL_TOKEN", std::nullopt}, {"VESK_TOKEN", std::nullopt}};
    auto out = run(options);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    EXPECT_EQ(out.stdout_text.substr(0, 32), "# Driving Vesk as a team leader\n");
    EXPECT_EQ(out.stdout_text.back(), '\n');
    EXPECT_NE(out.stdout_text.find("Worker cap is **5 per team**."), std::string::npos);
    EXPECT_NE(out.stdout_text.find("Run `vesk --help` and `vesk team --help` for the complete surface.\n"),
              std::string::npos);
    EXPECT_EQ(out.stderr_text, "");
}

}  // namespace
}  // namespace vesk::mcp

// The official MCP TypeScript SDK as the client of both servers, each
// against a fake daemon on loopback. Skipped when the SDK is not installed
// (scripts/test installs it with `npm ci`).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"
#include "wire/json.hpp"

namespace vesk::mcp {
namespace {

using namespace vesk::testing;

#define TEAM "11111111-1111-1111-1111-111111111111"
#define SELF "22222222-2222-2222-2222-222222222222"
#define CHAT "33333333-3333-3333-3333-333333333333"

const std::filesystem::path client_dir = VESK_MCP_SDK_CLIENT_DIR;

ChildOutput run_client(const std::string& server, const FakeDaemon& daemon, const std::string& calls) {
    SpawnOptions options;
    options.argv = {"/usr/bin/env", "node", (client_dir / "client.mjs").string(), built_program("vesk").string(),
                    server, calls};
    options.env = {{"TORMIL_DAEMON_SOCKET", std::nullopt}, {"VESK_DAEMON_SOCKET", daemon.address()},
                   {"TORMIL_TOKEN", "secret"},             {"VESK_TOKEN", "secret"},
                   {"TORMIL_TEAM_ID", std::nullopt},       {"VESK_TEAM_ID", TEAM},
                   {"TORMIL_SESSION_ID", std::nullopt},    {"VESK_SESSION_ID", SELF},
                   {"TORMIL_CHAT_ID", std::nullopt},       {"VESK_CHAT_ID", CHAT}};
    return run(options, std::chrono::seconds(60));
}

class SdkClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(client_dir / "node_modules" / "@modelcontextprotocol" / "sdk")) {
            GTEST_SKIP() << "MCP SDK not installed in " << client_dir;
        }
    }
};

TEST_F(SdkClient, TeamServer) {
    FakeDaemon daemon({{expect_frame(), send_text(auth_ok), expect_frame(),
                        send_text(R"({"type":"team_message_delivery","team_id":")" TEAM R"(","message_id":")" SELF
                                  R"(","delivered":[")" SELF R"("],"undelivered":[]})")},
                       {expect_frame(), send_text(auth_ok)}});
    auto out = run_client("team", daemon,
                          R"([{"name":"team_broadcast","arguments":{"message":"hello"}},)"
                          R"({"name":"team_send","arguments":{"message":"hi","to":"nope"}}])");
    ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
    const std::string expected_start =
              R"({"server":"vesk-team","tools":["team_status","team_send","team_broadcast","team_assign","team_handoff",)"
              R"("team_wait","team_report_result","team_summary","team_models","team_instructions","team_merge",)"
              R"("team_refresh_context","team_inbox"],"results":[{"isError":false,"text":"{\"delivered\":[\")" SELF
              R"(\"],\"note\":null,\"undelivered\":[]}"},{"isError":true,"text":"error: 'to' is not a valid UUID: )";
    EXPECT_EQ(out.stdout_text.substr(0, expected_start.size()), expected_start);
}

TEST_F(SdkClient, ChatServer) {
    FakeDaemon daemon({{expect_frame(), send_text(auth_ok), expect_frame(),
                        send_text(R"({"type":"chat_context_listing","chat_id":")" CHAT R"(","entries":[]})")},
                       {expect_frame(), send_text(auth_ok)}});
    auto out = run_client("chat", daemon,
                          R"([{"name":"vesk_list_context"},{"name":"vesk_set_chat_title","arguments":{"title":""}}])");
    ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
    EXPECT_EQ(out.stdout_text,
              R"({"server":"vesk-chat-context","tools":["vesk_set_chat_title","vesk_list_context","vesk_read_context_file"],)"
              R"("results":[{"isError":false,"text":"No files or folders are attached to this chat."},)"
              R"({"isError":true,"text":"error: title cannot be empty"}]})" "\n");
}

}  // namespace
}  // namespace vesk::mcp

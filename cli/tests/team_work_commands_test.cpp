// The team work subcommands against the fake daemon: the hand-off and
// assign loops, the inbox watch, and the one-reply subcommands.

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
#define SELF "22222222-2222-2222-2222-222222222222"
#define W1 "33333333-3333-3333-3333-333333333333"
#define W2 "44444444-4444-4444-4444-444444444444"
#define T1 "2026-01-01T00:00:00Z"

SpawnOptions options_for(const FakeDaemon& daemon, std::vector<std::string> words) {
    SpawnOptions options;
    options.argv = {built_program("vesk").string(), "--host", "127.0.0.1", "--port", std::to_string(daemon.port()),
                    "--token", "t"};
    options.argv.insert(options.argv.end(), words.begin(), words.end());
    options.env = {{"TORMIL_DAEMON_SOCKET", std::nullopt}, {"VESK_DAEMON_SOCKET", std::nullopt},
                   {"TORMIL_SESSION_ID", std::nullopt},    {"VESK_SESSION_ID", SELF},
                   {"XDG_CONFIG_HOME", cli::testing::closed_update_config_home().string()},    {"SPDLOG_LEVEL", "off"}};
    return options;
}

FakeScript answering(std::vector<std::string> replies) {
    FakeScript s = {expect_frame(), send_text(auth_ok), expect_frame()};
    for (auto& r : replies) s.push_back(send_text(std::move(r)));
    return s;
}

const std::string session_json = R"({"id":")" W1 R"(","mode":"sdk","working_dir":"/w","created_at":")" T1
                                 R"(","last_active":")" T1 R"(","attached_clients":0})";
const std::string team_json = R"({"id":")" TEAM R"(","name":"a","leader_session_id":")" SELF
                              R"(","status":"active","created_at":")" T1 R"(","last_active":")" T1 R"("})";

TEST(TeamWorkCommands, RequestsAndOutputs) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> replies;
        std::string request_part;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"team", "handoff", TEAM, "--prompt", "p", "--timeout", "90"},
         {R"({"type":"worker_spawned","team":)" + team_json + R"(,"worker_session":)" + session_json + "}",
          R"({"type":"team_message","team_id":")" TEAM R"(","message":{"id":")" W2 R"(","from_session_id":")" SELF R"(","to_session_id":null,"payload":"x","sent_at":")" T1 R"("}})",
          R"({"type":"handoff_result","team_id":")" TEAM R"(","worker_session_id":")" W1 R"(","completed":false,"wait_id":")" W2 R"("})"},
         R"("timeout_ms":90000)", 0, "Handoff timed out for worker " W1 "; resume with --wait-id " W2 "\n",
         "Worker spawned: " W1 "\n"},
        {{"team", "handoff", TEAM, "--prompt", "p"},
         {R"({"type":"handoff_result","team_id":")" TEAM R"(","worker_session_id":")" W1 R"(","success":true,"completed":true})"},
         R"("timeout_ms":null)", 0, "Worker " W1 " reported success=true result=\n", ""},
        {{"team", "assign", TEAM, "--prompt", "p"},
         {R"({"type":"worker_assigned","team_id":")" TEAM R"(","queued":true})"}, R"("type":"assign")", 0, "",
         "Queued at position 0 (assignment ?); starts when a worker slot frees.\n"},
        {{"team", "assign", TEAM, "--prompt", "p"},
         {R"({"type":"worker_assigned","team_id":")" TEAM R"(","worker_session_id":")" W1 R"(","queued":false})"}, "", 0,
         W1 "\n", ""},
        {{"team", "send", TEAM, "--message", "hi"},
         {R"({"type":"team_message","team_id":")" TEAM R"(","message":{"id":")" W2 R"(","team_id":")" TEAM R"(","from_session_id":")" SELF R"(","to_session_id":null,"payload":"hi","sent_at":")" T1 R"("}})",
          R"({"type":"team_message_delivery","team_id":")" TEAM R"(","message_id":")" W2 R"(","delivered":[")" W1 R"("],"undelivered":[]})"},
         R"("from_session_id":")" SELF R"(","to_session_id":null)", 0, "ok\n", ""},
        {{"team", "wait", TEAM, "--timeout", "5"},
         {R"({"type":"team_wait_result","team_id":")" TEAM R"(","completed_workers":[")" W1 R"("],"pending_workers":[")" W2 R"("],"timed_out":true})"},
         R"("timeout_ms":5000)", 0, "completed " W1 "\npending " W2 "\ntimed out; resume with --wait-id ?\n", ""},
        {{"team", "merge", TEAM},
         {R"({"type":"team_merge_result","team_id":")" TEAM R"(","target_branch":"main","dry_run":true,"entries":[{"worker_session_id":")" W1
          R"(","branch":"w1","ahead_commits":3,"changed_files":["a","b"],"conflicts":["a"],"merged":false}]})"},
         R"("worker_session_ids":null,"target_branch":null,"dry_run":true)", 0,
         "Preview into main\n  w1                                 +3    2   files  conflicts: a\n", ""},
        {{"team", "report", TEAM}, {}, "", 1, "",
         "Error: exactly one of --success or --failure is required\n"},
        {{"team", "report", TEAM, "--failure"},
         {R"({"type":"team_updated","team":)" + team_json + "}",
          R"({"type":"worker_result_received","team_id":")" TEAM R"(","worker_session_id":")" SELF R"(","reported_count":1,"total_workers":2})"},
         R"("success":false)", 0, "reported 1/2\n", ""},
        {{"team", "summary", TEAM, "--result", "r"}, {R"({"type":"team_updated","team":)" + team_json + "}"},
         R"("summary":"r")", 0, "Summary recorded for team " TEAM ".\n", ""},
        {{"team", "refresh-context", TEAM},
         {R"({"type":"team_leader_refresh_scheduled","team_id":")" TEAM R"(","leader_session_id":")" SELF R"(","delay_ms":1999})"},
         R"("carryover":null)", 0, "Leader " SELF " restarts with a fresh context in 1s.\n", ""},
    };
    for (const auto& c : cases) {
        FakeDaemon daemon({answering(c.replies)});
        SCOPED_TRACE(c.words[1]);
        auto got = run(options_for(daemon, c.words));
        EXPECT_EQ(got.exit_code, c.exit_code);
        EXPECT_EQ(got.stdout_text, c.out);
        EXPECT_EQ(got.stderr_text, c.err);
        if (!c.request_part.empty()) {
            ASSERT_TRUE(daemon.wait_for_frames(2));
            EXPECT_NE(daemon.frames()[1].payload.find(c.request_part), std::string::npos) << daemon.frames()[1].payload;
        } else if (c.replies.empty()) {
            EXPECT_EQ(daemon.frames().size(), 1u);
        }
    }
}

TEST(TeamWorkCommands, InboxWatchAsksFromTheNextSequence) {
    FakeDaemon daemon({{expect_frame(), send_text(auth_ok), expect_frame(),
                        send_text(R"({"type":"team_inbox","team_id":")" TEAM R"(","session_id":")" SELF
                                  R"(","messages":[{"seq":6,"from_session_id":")" W1
                                  R"(","payload":"p","delivered_at":"2026-01-01T00:00:00.5Z"}],"next_seq":7})"),
                        expect_frame()}});
    Child vesk(options_for(daemon, {"team", "inbox", TEAM, "--watch"}));
    ASSERT_TRUE(daemon.wait_for_frames(3));
    auto frames = daemon.frames();
    EXPECT_NE(frames[1].payload.find(R"("since_seq":0)"), std::string::npos) << frames[1].payload;
    EXPECT_NE(frames[2].payload.find(R"("since_seq":7)"), std::string::npos) << frames[2].payload;
    vesk.terminate();
    auto out = vesk.wait();
    EXPECT_EQ(out.stdout_text,
              R"({"delivered_at":"2026-01-01 00:00:00.500 UTC","from":")" W1 R"(","payload":"p","seq":6})" "\n");
}

// A watch whose reader has gone (a `head` that had its lines) ends though
// no message comes to write: quietly by SIGPIPE, or with the write failure
// where that signal is ignored. It does not ask again once a second.
TEST(TeamWorkCommands, InboxWatchEndsWhenItsReaderHasGone) {
    const std::string empty_inbox = R"({"type":"team_inbox","team_id":")" TEAM R"(","session_id":")" SELF
                                    R"(","messages":[],"next_seq":0})";
    struct Case {
        const char* name;
        bool sigpipe_ignored;
        std::string status;
    } cases[] = {
        {"SIGPIPE as the caller left it", false, "vesk=141\n"},
        {"SIGPIPE ignored", true, "Error: writing standard output\n\nCaused by:\n    Broken pipe\nvesk=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScript script = {expect_frame(), send_text(auth_ok)};
        for (int round = 0; round < 3; ++round) script.insert(script.end(), {expect_frame(), send_text(empty_inbox)});
        FakeDaemon daemon({script});
        auto options = options_for(daemon, {"team", "inbox", TEAM, "--watch"});
        std::string shell = std::string(c.sigpipe_ignored ? "trap '' PIPE; " : "") +
                            "{ \"$0\" \"$@\"; echo \"vesk=$?\" >&2; } | true";
        options.argv.insert(options.argv.begin(), {"/bin/sh", "-c", shell});
        auto got = run(options);
        EXPECT_EQ(got.stderr_text, c.status);
        EXPECT_EQ(daemon.frames().size(), 2u);
    }
}

TEST(TeamWorkCommands, SendNeedsASession) {
    FakeDaemon daemon({answering({})});
    auto options = options_for(daemon, {"team", "send", TEAM, "--message", "m"});
    options.env["VESK_SESSION_ID"] = std::nullopt;
    auto got = run(options);
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.stderr_text,
              "Error: session id is required (pass --session or set TORMIL_SESSION_ID/VESK_SESSION_ID)\n");
}

}  // namespace
}  // namespace vesk::cli

// The team tools against a scripted daemon connection: the argument readers
// in their check order, the advice thresholds, the environment context, the
// order of the common checks and the request and result of the tools.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli/mcp/team_tools.hpp"
#include "cli/mcp/tests/scripted_daemon.hpp"
#include "wire/client_message.hpp"
#include "wire/requests/teams.hpp"

namespace vesk::mcp {
namespace {

using testing::Script;
using testing::ScopedEnv;
using testing::scripted;

#define TEAM "11111111-1111-1111-1111-111111111111"
#define SELF "22222222-2222-2222-2222-222222222222"
#define W1 "33333333-3333-3333-3333-333333333333"
#define W2 "44444444-4444-4444-4444-444444444444"
#define T1 "2024-05-01T10:00:00Z"

json::Value args(const std::string& text) { return *json::parse(text); }

// What a reader gives, as text: "none", the value, or "error: ...".
template <class T, class Show>
std::string shown(const Result<std::optional<T>>& r, Show show) {
    if (!r) return "error: " + r.error().message();
    if (!*r) return "none";
    return show(**r);
}

TEST(TeamToolArguments, WorkerAgent) {
    auto show = [](const wire::TeamAgent& a) {
        return wire::serialize_client_message(wire::req::Assign{{}, {}, {}, "", a, {}, {}, {}});
    };
    struct Case {
        std::string arguments;
        std::string expected_part;
    } cases[] = {
        {R"({})", "none"},
        {R"({"agent":7})", "none"},
        {R"({"model":"m1"})", R"("agent":{"kind":"claude","args":null,"model":"m1"})"},
        {R"({"agent":"opencode"})", R"("agent":{"kind":"open_code","args":null,"model":null})"},
        {R"({"agent":"openrouter","model":"x"})", R"("agent":{"kind":"open_router","args":null,"model":"x"})"},
        {R"({"agent":"Claude"})", "error: unknown agent 'Claude' (expected claude, codex, opencode, or openrouter)"},
        {R"({"agent":""})", "error: unknown agent '' (expected claude, codex, opencode, or openrouter)"},
        {R"({"agent":"copilot"})", "error: unknown agent 'copilot' (expected claude, codex, opencode, or openrouter)"},
    };
    for (const auto& c : cases) {
        std::string got = shown(arg_worker_agent(args(c.arguments)), show);
        EXPECT_NE(got.find(c.expected_part), std::string::npos) << c.arguments << " gave " << got;
    }
}

TEST(TeamToolArguments, TierAndPermissionMode) {
    auto tier = [](wire::ModelTier t) { return std::to_string(static_cast<int>(t)); };
    auto mode = [](wire::TeamPermissionMode m) { return std::to_string(static_cast<int>(m)); };
    struct Case {
        std::string arguments;
        std::string tier;
        std::string mode;
    } cases[] = {
        {R"({})", "none", "none"},
        {R"({"tier":"  LARGE ","permission_mode":"acceptEdits"})", "2", "1"},
        {R"({"tier":"cheap","permission_mode":"accept-edits"})", "0", "1"},
        {R"({"tier":"default","permission_mode":"plan"})", "1", "2"},
        {R"({"tier":"huge","permission_mode":"Plan"})", "error: unknown tier 'huge' (expected fast, balanced, or deep)",
         "error: unknown permission_mode 'Plan' (expected bypass, accept_edits, or plan)"},
        {R"({"tier":" x ","permission_mode":true})", "error: unknown tier ' x ' (expected fast, balanced, or deep)",
         "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(arg_tier(args(c.arguments)), tier), c.tier) << c.arguments;
        EXPECT_EQ(shown(arg_permission_mode(args(c.arguments)), mode), c.mode) << c.arguments;
    }
}

TEST(TeamToolArguments, TimeoutInMilliseconds) {
    struct Case {
        std::string arguments;
        std::optional<std::uint64_t> ms;
    } cases[] = {
        {R"({"timeout_seconds":90})", 90000},         {R"({"timeout_seconds":0})", 0},
        {R"({"timeout_seconds":-5})", 0},             {R"({"timeout_seconds":1.5})", 1500},
        {R"({"timeout_seconds":0.0004})", 0},         {R"({"timeout_seconds":7200})", 7200000},
        {R"({"timeout_seconds":1e300})", UINT64_MAX}, {R"({"timeout_seconds":"60"})", std::nullopt},
        {R"({})", std::nullopt},                      {R"([1])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(arg_timeout_ms(args(c.arguments)), c.ms) << c.arguments;
}

TEST(TeamToolArguments, ArgumentsAreCheckedInTheirOrder) {
    auto script = std::make_shared<Script>();
    ScopedEnv env;
    env.set("TORMIL_TEAM_ID", nullptr).set("VESK_TEAM_ID", TEAM).set("TORMIL_SESSION_ID", nullptr).set("VESK_SESSION_ID", SELF);
    struct Case {
        std::string arguments;
        std::string error;
    } cases[] = {
        {R"({"agent":"nope","tier":"huge"})", "missing 'prompt'"},
        {R"({"prompt":"p","agent":"nope","tier":"huge"})",
         "unknown agent 'nope' (expected claude, codex, opencode, or openrouter)"},
        {R"({"prompt":"p","tier":"huge","permission_mode":"x"})",
         "unknown tier 'huge' (expected fast, balanced, or deep)"},
        {R"({"prompt":"p","permission_mode":"x"})",
         "unknown permission_mode 'x' (expected bypass, accept_edits, or plan)"},
    };
    for (const auto& c : cases) {
        auto r = handle_team_tool_call("team_assign", args(c.arguments), scripted(script));
        ASSERT_FALSE(r) << c.arguments;
        EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_TRUE(script->sent.empty());
}

TEST(TeamStatusAdvice, Thresholds) {
    const std::string filling = "Your context is filling up.";
    const std::string full = "Your context is nearly full.";
    struct Case {
        std::optional<std::uint8_t> pct;
        std::string starts;
    } cases[] = {{std::nullopt, ""}, {59, ""}, {60, filling}, {74, filling}, {75, full}, {100, full}, {101, ""}, {255, ""}};
    for (const auto& c : cases) {
        auto advice = context_advice(c.pct);
        EXPECT_EQ(advice ? advice->substr(0, c.starts.size()) : "", c.starts) << (c.pct ? int(*c.pct) : -1);
        EXPECT_EQ(advice.has_value(), !c.starts.empty());
    }
}

TEST(TeamContextFromEnvironment, FirstPresentVariableDecides) {
    const std::string team_text = "TORMIL_TEAM_ID/VESK_TEAM_ID is not set - this tool only works inside a Vesk team session";
    const std::string session_text =
        "TORMIL_SESSION_ID/VESK_SESSION_ID is not set - this tool only works inside a Vesk team session";
    struct Case {
        const char* tormil_team;
        const char* vesk_team;
        const char* vesk_session;
        const char* role;
        std::string expected;  // the error, or "ok <role>"
    } cases[] = {
        {"not-a-uuid", TEAM, SELF, nullptr, team_text},
        {nullptr, TEAM, SELF, nullptr, "ok worker"},
        {nullptr, "11111111111111111111111111111111", SELF, "leader", "ok leader"},
        {nullptr, "{" TEAM "}", SELF, "", "ok "},
        {nullptr, TEAM " ", SELF, nullptr, team_text},
        {nullptr, nullptr, nullptr, nullptr, team_text},
        {nullptr, TEAM, nullptr, nullptr, session_text},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("TORMIL_TEAM_ID", c.tormil_team).set("VESK_TEAM_ID", c.vesk_team);
        env.set("TORMIL_SESSION_ID", nullptr).set("VESK_SESSION_ID", c.vesk_session);
        env.set("TORMIL_TEAM_ROLE", nullptr).set("VESK_TEAM_ROLE", c.role);
        auto ctx = team_env_context();
        EXPECT_EQ(ctx ? "ok " + ctx->role : ctx.error().message(), c.expected);
    }
}

class TeamTools : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("TORMIL_TEAM_ID", nullptr).set("VESK_TEAM_ID", TEAM);
        env_.set("TORMIL_SESSION_ID", nullptr).set("VESK_SESSION_ID", SELF);
        env_.set("TORMIL_TEAM_ROLE", nullptr).set("VESK_TEAM_ROLE", "leader");
    }
    Result<std::string> call(const std::string& tool, const std::string& arguments,
                             std::vector<std::string> replies) {
        script_->replies = std::move(replies);
        return handle_team_tool_call(tool, args(arguments), scripted(script_));
    }
    std::shared_ptr<Script> script_ = std::make_shared<Script>();
    ScopedEnv env_;
};

TEST_F(TeamTools, ContextThenConnectionThenToolName) {
    {
        ScopedEnv unset;
        unset.set("VESK_TEAM_ID", nullptr);
        auto r = call("no_such_tool", "{}", {});
        EXPECT_EQ(r.error().message().substr(0, 29), "TORMIL_TEAM_ID/VESK_TEAM_ID i");
        EXPECT_EQ(script_->connections, 0);
    }
    script_->refuse = true;
    auto refused = call("no_such_tool", "{}", {});
    EXPECT_EQ(mcp::tool_error_text(refused.error()), "error: connecting to vesk daemon: connection refused");
    script_->refuse = false;
    auto unknown = call("no_such_tool", "{}", {});
    EXPECT_EQ(unknown.error().message(), "unknown tool: no_such_tool");
    EXPECT_EQ(script_->connections, 1);
    EXPECT_TRUE(script_->sent.empty());
}

TEST_F(TeamTools, SendChecksMessageThenRecipient) {
    EXPECT_EQ(call("team_send", R"({"to":7})", {}).error().message(), "missing 'message'");
    EXPECT_EQ(call("team_send", R"({"message":"hi","to":7})", {}).error().message(), "missing 'to'");
    auto bad = call("team_send", R"({"message":"hi","to":"abc"})", {});
    EXPECT_EQ(bad.error().message(), "'to' is not a valid UUID");
    EXPECT_EQ(bad.error().causes().size(), 1u);
    EXPECT_TRUE(script_->sent.empty());
}

TEST_F(TeamTools, BroadcastIgnoresRecipientAndNotesUndelivered) {
    auto r = call("team_broadcast", R"({"message":"","to":")" W1 R"("})",
                  {R"({"type":"session_list","sessions":[]})",
                   R"({"type":"team_message_delivery","team_id":")" TEAM R"(","message_id":")" W2
                   R"(","delivered":[")" W1 R"("],"undelivered":[")" W2 R"("]})"});
    ASSERT_TRUE(r) << r.error().report();
    EXPECT_EQ(script_->sent.at(0), R"({"type":"relay_team_message","team_id":")" TEAM R"(","from_session_id":")" SELF
                                   R"(","to_session_id":null,"payload":""})");
    EXPECT_EQ(*r, R"({"delivered":[")" W1
                  R"("],"note":"some members are not running on this node; they received nothing","undelivered":[")" W2
                  R"("]})");
}

TEST_F(TeamTools, DaemonErrorAndClosedConnection) {
    auto refused = call("team_inbox", R"({"since_seq":5})", {R"({"type":"error","message":"no such team"})"});
    EXPECT_EQ(mcp::tool_error_text(refused.error()), "error: no such team");
    EXPECT_NE(script_->sent.at(0).find(R"("since_seq":5)"), std::string::npos);
    auto closed = call("team_inbox", R"({"since_seq":-1})", {});
    EXPECT_EQ(closed.error().message(), "connection closed by server");
    EXPECT_NE(script_->sent.at(1).find(R"("since_seq":null)"), std::string::npos);
}

TEST_F(TeamTools, StatusShowsOwnUsageAdviceAndUnverifiedResults) {
    std::string roster = R"({"type":"team_roster","team_id":")" TEAM R"(","members":[)"
        R"({"session_id":")" SELF R"(","is_leader":true,"agent":{"kind":"claude"},"state":"working",)"
        R"("usage":{"context_tokens":10,"context_pct":80,"total_input_tokens":1,"total_output_tokens":2,"turns":3}},)"
        R"({"session_id":")" W1 R"(","is_leader":false,"agent":{"kind":"codex"},"state":"exited",)"
        R"("result":{"success":true,"reported_at":")" T1 R"(","reported_via":"stop_hook_fallback"}}],)"
        R"("queued_assignments":[]})";
    auto r = call("team_status", "{}", {roster});
    ASSERT_TRUE(r) << r.error().report();
    auto value = *json::parse(*r);
    EXPECT_EQ(json::to_compact(*member(value, "unverified_results")), R"([")" W1 R"("])");
    const auto& you = *member(value, "you");
    EXPECT_EQ(*member(you, "role")->get<std::string>(), "leader");
    EXPECT_EQ(member(*member(you, "usage"), "context_pct")->get<std::uint64_t>() != nullptr, true);
    EXPECT_EQ(member(you, "context_advice")->get<std::string>()->substr(0, 28), "Your context is nearly full.");
    EXPECT_EQ(r->substr(0, 14), "{\n  \"legend\": ");
}

TEST_F(TeamTools, AssignQueuedBehindTheCap) {
    auto r = call("team_assign", R"({"prompt":"do it","model":"m","tier":"smart","permission_mode":"accept-edits"})",
                  {R"({"type":"worker_assigned","team_id":")" TEAM R"(","queued":true,"queue_position":2})"});
    ASSERT_TRUE(r) << r.error().report();
    EXPECT_EQ(script_->sent.at(0),
              R"({"type":"assign","team_id":")" TEAM
              R"(","worker_name":null,"working_dir":null,"prompt":"do it","agent":{"kind":"claude","args":null,"model":"m"},"role":null,"tier":"deep","permission_mode":"accept_edits"})");
    EXPECT_EQ(*r, R"({"assignment_id":null,"note":"team is at its worker cap; this assignment starts automatically when a worker reports","queue_position":2,"queued":true,"worker_session_id":null})");
}

TEST_F(TeamTools, HandoffVerifiedOnlyForExplicitSuccess) {
    auto r = call("team_handoff", R"({"prompt":"p","timeout_seconds":1.5})",
                  {R"({"type":"handoff_result","team_id":")" TEAM R"(","worker_session_id":")" W1
                   R"(","success":true,"reported_via":"stop_hook_fallback","completed":false})"});
    ASSERT_TRUE(r) << r.error().report();
    EXPECT_NE(script_->sent.at(0).find(R"("timeout_ms":1500)"), std::string::npos);
    EXPECT_EQ(*r, R"({"completed":false,"hint":"worker still running; use team_wait to keep waiting","reported_via":"stop_hook_fallback","result":null,"success":true,"timed_out":true,"verified":false,"wait_id":null,"worker_session_id":")" W1 R"("})");
}

TEST_F(TeamTools, WaitKeepsItsCompletionsWhenTheFollowUpFails) {
    std::string waited = R"({"type":"team_wait_result","team_id":")" TEAM R"(","completed_workers":[")" W1
                         R"("],"pending_workers":[")" W2 R"("],"timed_out":true})";
    const std::string expected = R"({"completed_workers":[")" W1 R"("],"pending_workers":[")" W2
                                 R"("],"timed_out":true,"worker_results":null})";

    auto after_error = call("team_wait", R"({"worker_session_ids":["abc",")" W1 R"("]})",
                            {waited, R"({"type":"error","message":"gone"})"});
    ASSERT_TRUE(after_error) << after_error.error().report();
    EXPECT_EQ(*after_error, expected);
    EXPECT_NE(script_->sent.at(0).find(R"("for_session_ids":[")" W1 R"("])"), std::string::npos);
    EXPECT_EQ(script_->sent.at(1), R"({"type":"get_team","team_id":")" TEAM R"("})");

    auto after_close = call("team_wait", R"({"worker_session_ids":["abc"]})", {waited});
    ASSERT_TRUE(after_close);
    EXPECT_EQ(*after_close, expected);
    EXPECT_NE(script_->sent.at(2).find(R"("for_session_ids":[])"), std::string::npos);

    script_->sent.clear();
    script_->fail_send_after_first = true;
    auto send_failed = call("team_wait", R"({"worker_session_ids":"x"})", {waited});
    ASSERT_TRUE(send_failed) << send_failed.error().report();
    EXPECT_EQ(*send_failed, expected);
    EXPECT_NE(script_->sent.at(0).find(R"("for_session_ids":null)"), std::string::npos);
}

TEST_F(TeamTools, SentencesAndSimpleRequests) {
    struct Case {
        const char* tool;
        std::string arguments;
        std::string reply;
        std::string request_part;
        std::string result;
    } cases[] = {
        {"team_summary", "{}", R"({"type":"error","message":"x"})", R"("summary":null)", "error: x"},
        {"team_instructions", R"({"worker_instructions":"","leader_instructions":""})", "", R"("leader_instructions":"","worker_instructions":"")", "error: connection closed by server"},
        {"team_instructions", "{}", "", "", "error: pass worker_instructions and/or leader_instructions"},
        {"team_report_result", R"({"success":"true"})", "", "", "error: missing 'success'"},
        {"team_report_result", R"({"success":false})",
         R"({"type":"worker_result_received","team_id":")" TEAM R"(","worker_session_id":")" SELF
         R"(","success":false,"reported_count":3,"total_workers":4})",
         R"("worker_session_id":")" SELF R"(","success":false,"result":null,"reported_via":"explicit")",
         "result recorded (3/4 workers reported)"},
        {"team_models", R"({"refresh":"yes"})",
         R"({"type":"agent_model_list","models":[],"fetched_at":")" T1 R"("})", R"("provider":null,"refresh":false)", "[]"},
        {"team_merge", R"({"dry_run":"false"})",
         R"({"type":"team_merge_result","team_id":")" TEAM R"(","target_branch":"main","dry_run":true,"entries":[]})",
         R"("dry_run":true)", "{\n  \"conflicting_branches\": [],\n  \"dry_run\": true,\n  \"entries\": [],\n  \"target_branch\": \"main\"\n}"},
        {"team_refresh_context", R"({"carryover":""})",
         R"({"type":"team_leader_refresh_scheduled","team_id":")" TEAM R"(","leader_session_id":")" SELF R"(","delay_ms":3000})",
         R"("carryover":"")",
         R"({"leader_session_id":")" SELF R"(","note":"End your turn now. Your conversation is discarded when the timer fires; you will wake up with your carryover note and the team's standing orders, and nothing else.","restarts_in_ms":3000,"scheduled":true})"},
    };
    for (const auto& c : cases) {
        script_->sent.clear();
        auto r = call(c.tool, c.arguments, c.reply.empty() ? std::vector<std::string>{} : std::vector{c.reply});
        EXPECT_EQ(r ? *r : mcp::tool_error_text(r.error()), c.result) << c.tool << " " << c.arguments;
        if (c.request_part.empty()) {
            EXPECT_TRUE(script_->sent.empty()) << c.tool;
        } else {
            ASSERT_EQ(script_->sent.size(), 1u) << c.tool;
            EXPECT_NE(script_->sent[0].find(c.request_part), std::string::npos) << script_->sent[0];
        }
    }
}

}  // namespace
}  // namespace vesk::mcp

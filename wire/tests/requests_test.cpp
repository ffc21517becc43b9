#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wire/body_table.hpp"
#include "wire/client_message.hpp"
#include "wire/requests/chats.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/requests/files.hpp"
#include "wire/requests/notes.hpp"
#include "wire/requests/projects.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/requests/tasks.hpp"
#include "wire/requests/teams.hpp"

namespace vesk::wire {
namespace {

const Uuid u0 = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
const Uuid u1 = *Uuid::parse("11111111-2222-3333-4444-555555555555");
#define U0 "\"00112233-4455-6677-8899-aabbccddeeff\""
#define U1 "\"11111111-2222-3333-4444-555555555555\""

constexpr std::int64_t jan_2_2025 = 1735787045;  // 2025-01-02T03:04:05Z

Bytes bytes(std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b.data.push_back(static_cast<std::uint8_t>(i));
    return b;
}

Task sample_task() {
    Task t;
    t.id = u0;
    t.executor = task_executor::Shell{"make test"};
    t.working_dir = "/w";
    t.schedule = task_schedule::Interval{300};
    t.status = TaskStatus::Pending;
    t.created_at = Timestamp{jan_2_2025, 0};
    t.next_run_at = Timestamp{jan_2_2025, 500'000'000};
    t.env = {{"b", "2"}, {"a", "1"}};
    return t;
}

TaskRun sample_run() {
    TaskRun r;
    r.id = u1;
    r.task_id = u0;
    r.attempt = 1;
    r.status = TaskRunStatus::TimedOut;
    r.started_at = Timestamp{jan_2_2025, 1'000};
    r.exit_code = -1;
    return r;
}

req::UpdateTask rename_task() {
    req::UpdateTask t;
    t.task_id = u0;
    t.name = "nightly";
    return t;
}

req::CreateChat chat(std::optional<Uuid> project) {
    req::CreateChat c;
    c.title = "t";
    c.project_id = project;
    c.provider = AgentProvider::Claude;
    c.workspace_kind = ChatWorkspaceKind::Dedicated;
    return c;
}

struct Case {
    const char* what;
    ClientMessage message;
    std::string json;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"a kind without fields is its tag alone", req::ListSessions{}, R"({"type":"list_sessions"})"});
    c.push_back({"unknown is its tag alone", ClientMessage(), R"({"type":"unknown"})"});

    c.push_back({"connection id left out when absent", req::SendInput{u0, "hi", std::nullopt},
                 R"({"type":"send_input","session_id":)" U0 R"(,"input":"hi"})"});
    c.push_back({"connection id after the input", req::SendInput{u0, "hi", "c1"},
                 R"({"type":"send_input","session_id":)" U0 R"(,"input":"hi","connection_id":"c1"})"});
    req::ResizePty resize{u0, u1, 24, 80, std::nullopt};
    c.push_back({"resize without connection id", resize,
                 R"({"type":"resize_pty","session_id":)" U0 R"(,"request_id":)" U1 R"(,"rows":24,"cols":80})"});

    c.push_back({"chat without a project has no project member", chat(std::nullopt),
                 R"({"type":"create_chat","title":"t","provider":"claude","model":null,"permission_mode":null,)"
                 R"("mcp_servers":null,"workspace_kind":"dedicated","workspace_dir":null,"attachments":[]})"});
    auto with_project = chat(u1);
    with_project.attachments = {ChatAttachmentInput{std::nullopt, std::nullopt, "/src", ChatAttachmentKind::Dir}};
    c.push_back({"a chat's project follows its title", with_project,
                 R"({"type":"create_chat","title":"t","project_id":)" U1
                 R"(,"provider":"claude","model":null,"permission_mode":null,"mcp_servers":null,)"
                 R"("workspace_kind":"dedicated","workspace_dir":null,)"
                 R"("attachments":[{"node_id":null,"node_label":null,"path":"/src","kind":"dir"}]})"});

    c.push_back({"auth without a client kind", req::Auth{"tok", std::nullopt, false, std::nullopt},
                 R"({"type":"auth","token":"tok","client_name":null,"prefer_leader":false,"client_kind":null})"});
    c.push_back({"the command-line program names its own platform", req::cli_auth("tok"),
                 R"({"type":"auth","token":"tok","client_name":null,"prefer_leader":false,)"
                 R"("client_kind":{"kind":"cli","platform":"linux-x64"}})"});

    c.push_back({"update_task keeping project and timeout leaves both out", rename_task(),
                 R"({"type":"update_task","task_id":)" U0
                 R"(,"name":"nightly","executor":null,"working_dir":null,"schedule":null,"env":null,)"
                 R"("max_retries":null,"retry_delay_seconds":null,"notify_on_success":null,)"
                 R"("notify_on_failure":null,"node_id":null})"});
    auto cleared = rename_task();
    cleared.project_id = std::optional<Uuid>();
    cleared.timeout_seconds = std::optional<std::uint64_t>();
    c.push_back({"update_task clearing project and timeout writes null", cleared,
                 R"({"type":"update_task","task_id":)" U0
                 R"(,"name":"nightly","executor":null,"working_dir":null,"schedule":null,"project_id":null,)"
                 R"("env":null,"timeout_seconds":null,"max_retries":null,"retry_delay_seconds":null,)"
                 R"("notify_on_success":null,"notify_on_failure":null,"node_id":null})"});
    auto set = rename_task();
    set.project_id = std::optional<Uuid>(u1);
    set.timeout_seconds = std::optional<std::uint64_t>(60);
    set.schedule = task_schedule::OneShot{};
    c.push_back({"update_task setting project and timeout writes them", set,
                 R"({"type":"update_task","task_id":)" U0
                 R"(,"name":"nightly","executor":null,"working_dir":null,"schedule":{"type":"one_shot"},)"
                 R"("project_id":)" U1 R"(,"env":null,"timeout_seconds":60,"max_retries":null,)"
                 R"("retry_delay_seconds":null,"notify_on_success":null,"notify_on_failure":null,"node_id":null})"});

    c.push_back({"texts are escaped", req::RenameSession{u0, "q\"b\\s\tc\x01\xc3\xa9/\x7f"},
                 R"({"type":"rename_session","session_id":)" U0 R"(,"name":"q\"b\\s\tc\u0001)"
                 "\xc3\xa9/\x7f" R"("})"});
    for (std::size_t n = 0; n <= 3; ++n) {
        static const char* texts[] = {"", "AA==", "AAE=", "AAEC"};
        c.push_back({"bytes as padded base64", req::SaveSessionFile{u0, "r", "f", bytes(n)},
                     std::string(R"({"type":"save_session_file","session_id":)" U0
                                 R"(,"request_id":"r","filename":"f","data":")") +
                         texts[n] + "\"}"});
    }

    req::CreateTask create{std::nullopt,  task_executor::Shell{"ls"}, "/w", task_schedule::Cron{"0 * * * *"},
                           std::nullopt,  {{"b", "1"}, {"a", "2"}, {"B", "3"}},
                           std::nullopt,  0,
                           5,             true,
                           false,         std::nullopt};
    c.push_back({"env keys in byte order", create,
                 R"({"type":"create_task","name":null,"executor":{"kind":"shell","command_line":"ls"},)"
                 R"("working_dir":"/w","schedule":{"type":"cron","expression":"0 * * * *"},"project_id":null,)"
                 R"("env":{"B":"3","a":"2","b":"1"},"timeout_seconds":null,"max_retries":0,)"
                 R"("retry_delay_seconds":5,"notify_on_success":true,"notify_on_failure":false,"node_id":null})"});
    c.push_back({"negative numbers keep their sign", req::GetNotifications{-5},
                 R"({"type":"get_notifications","since_ms":-5})"});
    c.push_back({"an empty optional list is [], an absent one null",
                 req::TeamMerge{u0, std::vector<Uuid>{}, std::nullopt, true},
                 R"({"type":"team_merge","team_id":)" U0
                 R"(,"worker_session_ids":[],"target_branch":null,"dry_run":true})"});

    ClusterPreferences prefs;
    prefs.values["b"] = json::Value(std::uint64_t{1});
    prefs.values["a"] = json::Value(json::Object{{"y", json::Value(true)}, {"x", json::Value(nullptr)}});
    prefs.updated_at = -1;
    c.push_back({"preference values and their objects in key order", req::SetClusterPreferences{prefs},
                 R"({"type":"set_cluster_preferences","preferences":{"values":{"a":{"x":null,"y":true},"b":1},)"
                 R"("updated_at":-1}})"});
    c.push_back({"default update settings", req::SetRemoteUpdateSettings{RemoteUpdateSettings{}},
                 R"({"type":"set_remote_update_settings","settings":{"manifest_url":null,"channel":"semi-stable",)"
                 R"("token":null,"auto_check":true,"interval_secs":21600}})"});

    TaskMoveBundle bundle{u0, u0, u1, std::nullopt, "/dest", sample_task(), {sample_run()}};
    c.push_back({"a staged task move carries the task and its runs with their times",
                 req::TaskMoveStep{task_move_step::Stage{bundle}},
                 R"({"type":"task_move_step","step":{"type":"stage","bundle":{"operation_id":)" U0
                 R"(,"source_node_id":)" U0 R"(,"target_node_id":)" U1
                 R"(,"destination_project_id":null,"destination_working_dir":"/dest","task":{"id":)" U0
                 R"(,"project_id":null,"node_id":null,"name":null,"executor":{"kind":"shell","command_line":"make test"},)"
                 R"("working_dir":"/w","schedule":{"type":"interval","seconds":300},"status":"pending",)"
                 R"("created_at":"2025-01-02T03:04:05Z","last_run_at":null,"next_run_at":"2025-01-02T03:04:05.500Z",)"
                 R"("session_id":null,"last_exit_code":null,"env":{"a":"1","b":"2"},"timeout_seconds":null,)"
                 R"("max_retries":0,"retry_delay_seconds":0,"notify_on_success":false,"notify_on_failure":false},)"
                 R"("runs":[{"id":)" U1 R"(,"task_id":)" U0
                 R"(,"session_id":null,"attempt":1,"status":"timed_out","started_at":"2025-01-02T03:04:05.000001Z",)"
                 R"("finished_at":null,"exit_code":-1,"output":null}]}}})"});
    c.push_back({"an aborted task move", req::TaskMoveStep{task_move_step::Abort{u0, "gone"}},
                 R"({"type":"task_move_step","step":{"type":"abort","operation_id":)" U0 R"(,"reason":"gone"}})"});

    req::CreateTeam team;
    team.name = "t";
    team.working_dir = "/w";
    team.agent = team_agent::Custom{"my-agent", std::nullopt};
    c.push_back({"a custom agent without arguments", team,
                 R"({"type":"create_team","name":"t","working_dir":"/w","arguments":null,"project_id":null,)"
                 R"("agent":{"kind":"custom","command":"my-agent","args":null},"headless":false,)"
                 R"("permission_mode":null,"node_id":null})"});
    req::Handoff handoff;
    handoff.team_id = u0;
    handoff.prompt = "p";
    handoff.agent = team_agent::Claude{};
    handoff.tier = ModelTier::Deep;
    c.push_back({"a built-in agent writes null arguments and model", handoff,
                 R"({"type":"handoff","team_id":)" U0
                 R"(,"worker_name":null,"working_dir":null,"prompt":"p","agent":{"kind":"claude","args":null,)"
                 R"("model":null},"role":null,"tier":"deep","permission_mode":null,"timeout_ms":null})"});

    req::CreateProject project{"p", std::nullopt, "/w", std::nullopt, {{"b", "x"}, {"a", "y"}}, std::nullopt};
    c.push_back({"hashed maps are written in key order", project,
                 R"({"type":"create_project","name":"p","description":null,"working_dir":"/w","node_id":null,)"
                 R"("run_as_users":{"a":"y","b":"x"},"default_shell":null})"});
    c.push_back({"no answers is an empty object", req::ApproveChatPermissions{u0, {"r1"}, {}},
                 R"({"type":"approve_chat_permissions","chat_id":)" U0 R"(,"request_ids":["r1"],"answers":{}})"});

    SshConnection conn;
    conn.id = u0;
    conn.name = "box";
    conn.host = "h";
    conn.username = "me";
    conn.auth = ssh_auth::Password{true};
    conn.created_at = conn.updated_at = Timestamp{jan_2_2025, 0};
    const std::string conn_json =
        R"({"id":)" U0 R"(,"node_id":null,"name":"box","host":"h","port":22,"username":"me",)"
        R"("auth":{"method":"password","password_set":true},"extra_args":[],)"
        R"("created_at":"2025-01-02T03:04:05Z","updated_at":"2025-01-02T03:04:05Z"})";
    c.push_back({"a connection without secrets or remote folder",
                 req::SaveSshConnection{conn, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                 R"({"type":"save_ssh_connection","connection":)" + conn_json + R"(,"node_id":null})"});
    c.push_back({"a password stands between connection and node",
                 req::SaveSshConnection{conn, "pw", std::nullopt, std::nullopt, std::nullopt},
                 R"({"type":"save_ssh_connection","connection":)" + conn_json + R"(,"password":"pw","node_id":null})"});
    c.push_back({"apply without targets", req::ApplyAgentDoc{u0, std::nullopt, std::nullopt},
                 R"({"type":"apply_agent_doc","doc_id":)" U0 R"(,"node_id":null})"});
    c.push_back({"the user scope is its tag alone", req::DiscoverAgentDocs{agent_doc_scope::User{}, std::nullopt},
                 R"({"type":"discover_agent_docs","scope":{"kind":"user"},"node_id":null})"});
    c.push_back({"an absent path of a listing is null", req::FsList{std::nullopt, std::nullopt},
                 R"({"type":"fs_list","path":null,"node_id":null})"});
    c.push_back({"a note written without a base digest", req::WriteNote{"n.md", "x", std::nullopt, std::nullopt},
                 R"({"type":"write_note","path":"n.md","content":"x","node_id":null})"});
    c.push_back({"a client's log answer without an error", req::AppLogResponse{u0, {"l"}, std::nullopt},
                 R"({"type":"app_log_response","request_id":)" U0 R"(,"lines":["l"]})"});

    req::NewSession session;
    session.working_dir = "/w";
    c.push_back({"a new session writes all its fields",
                 session,
                 R"({"type":"new_session","working_dir":"/w","mode":"pty","name":null,"arguments":null,)"
                 R"("command":null,"project_id":null,"run_as_user":null,"node_id":null,"cols":null,"rows":null,)"
                 R"("provider":"claude","resume_id":null,"hidden":false,"tags":[]})"});
    return c;
}

TEST(RequestKinds, EveryKindButUnknownHasItsBody) {
    for (std::size_t i = 0; i < KindSet<RequestKind>::count; ++i) {
        auto kind = static_cast<RequestKind>(i);
        EXPECT_EQ(body_table<RequestKind>()[kind].ops != nullptr, kind != RequestKind::Unknown) << wire_name(kind);
    }
}

TEST(RequestWriter, WritesEachRequestAsExpected) {
    for (const auto& c : cases()) EXPECT_EQ(serialize_client_message(c.message), c.json) << c.what;
}

TEST(RequestReader, ReadsBackWhatTheWriterWrote) {
    for (const auto& c : cases()) {
        auto back = parse_client_message(c.json);
        ASSERT_TRUE(back) << c.what << ": " << back.error().text;
        // Text again rather than equality: free-form preference objects
        // come back in key order, not in the order they were built.
        EXPECT_EQ(serialize_client_message(*back), c.json) << c.what;
        EXPECT_EQ(back->kind(), c.message.kind()) << c.what;
    }
}

TEST(RequestReader, TellsKeepClearAndSetApart) {
    const std::string head = R"({"type":"update_task","task_id":)" U0;
    auto kept = parse_client_message(head + "}");
    auto cleared = parse_client_message(head + R"(,"project_id":null,"timeout_seconds":null})");
    auto set = parse_client_message(head + R"(,"project_id":)" U1 R"(,"timeout_seconds":7})");
    ASSERT_TRUE(kept && cleared && set);
    const auto* k = kept->get<req::UpdateTask>();
    const auto* c = cleared->get<req::UpdateTask>();
    const auto* s = set->get<req::UpdateTask>();
    ASSERT_TRUE(k && c && s);
    EXPECT_FALSE(k->project_id.has_value());
    EXPECT_FALSE(k->timeout_seconds.has_value());
    EXPECT_EQ(c->project_id, req::TriState<Uuid>(std::optional<Uuid>()));
    EXPECT_EQ(c->timeout_seconds, req::TriState<std::uint64_t>(std::optional<std::uint64_t>()));
    EXPECT_EQ(s->project_id, req::TriState<Uuid>(u1));
    EXPECT_EQ(s->timeout_seconds, req::TriState<std::uint64_t>(7));
}

TEST(RequestReader, RefusesBodiesThatBreakTheirRules) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"type":"attach"})", "missing field `session_id`"},
        {R"({"type":"attach","session_id":)" U0 R"(,"session_id":)" U0 "}", "duplicate field `session_id`"},
        {R"({"type":"new_session","working_dir":"/w","mode":"tty","provider":"claude","hidden":false,"tags":[]})",
         "unknown variant `tty`, expected one of `pty`, `sdk`, `adopted`"},
        {R"({"type":"attach","session_id":7})", "invalid type: integer `7`, expected a formatted UUID string"},
        {R"({"type":"fs_read_chunk","request_id":"r","path":"p","offset":-1,"len":1,"node_id":null})",
         "invalid value: integer `-1`, expected u64"},
    };
    for (const auto& [text, error] : cases) {
        auto r = parse_client_message(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().text, error) << text;
    }
}

}  // namespace
}  // namespace vesk::wire

// The first group of daemon messages: one fixture per kind read to its
// exact diagnostic text (every field at once), then the reading quirks of
// the group (array lengths, defaults against null, enumeration forms,
// bytes, word-size counts, agent events).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wire/messages/a.hpp"
#include "wire/records/session_info.hpp"
#include "wire/server_message.hpp"
#include "wire/tests/outcome.hpp"

namespace vesk::wire {
namespace {

std::string outcome(std::string_view text) {
    auto r = parse_server_message(text);
    if (!r) return "error: " + r.error().text;
    return r->diagnostic_text();
}

using testing::Case;

#define U1 "11111111-1111-1111-1111-111111111111"
#define U2 "22222222-2222-2222-2222-222222222222"
#define U3 "33333333-3333-3333-3333-333333333333"
#define T1 "2024-05-01T10:00:00Z"

// Small records and their diagnostic texts.
#define CHAT_J                                                                                                  \
    R"({"id":")" U1 R"(","title":"c","provider":"codex","workspace_kind":"dedicated","workspace_dir":"/w",)" \
    R"("is_working":false,"created_at":")" T1 R"(","updated_at":")" T1 R"("})"
#define CHAT_D                                                                                                  \
    "ChatInfo { id: " U1 ", project_id: None, title: \"c\", provider: Codex, model: None, permission_mode: None, " \
    "mcp_servers: None, workspace_kind: Dedicated, workspace_dir: \"/w\", session_id: None, attachments: [], "   \
    "is_working: false, last_answer_at: None, created_at: " T1 ", updated_at: " T1 " }"
#define MODEL_J R"({"provider":"claude","id":"haiku","label":"Haiku","tier":"fast","source":"provider"})"
#define MODEL_D                                                                                            \
    "ModelInfo { provider: \"claude\", id: \"haiku\", label: \"Haiku\", tier: Fast, context_window: None, " \
    "source: Provider, recommended: false }"
#define TEAM_J                                                                                                \
    R"({"id":")" U1 R"(","name":"t","leader_session_id":")" U2 R"(","status":"active","created_at":")" T1 \
    R"(","last_active":")" T1 R"("})"
#define TEAM_D                                                                                                   \
    "Team { id: " U1 ", name: \"t\", leader_session_id: " U2 ", worker_session_ids: [], status: Active, "         \
    "created_at: " T1 ", last_active: " T1 ", updated_at: 1970-01-01T00:00:00Z, project_id: None, "               \
    "worker_results: {}, final_result: None, leader_agent: Claude { args: None, model: None }, worker_agents: {}, " \
    "headless: false, root_dir: None, permission_mode: Bypass, worker_roles: {}, leader_instructions: None, "     \
    "worker_instructions: None, worker_meta: {}, queued_assignments: [] }"
#define TCM_J R"({"id":")" U3 R"(","from_session_id":")" U2 R"(","payload":"hi","sent_at":")" T1 R"("})"
#define TCM_D \
    "TeamChatMessage { id: " U3 ", from_session_id: " U2 ", to_session_id: None, payload: \"hi\", sent_at: " T1 " }"
#define MEMBER_J R"({"session_id":")" U2 R"(","is_leader":true,"agent":{"kind":"claude"},"state":"idle"})"
#define MEMBER_D                                                                                              \
    "TeamMember { session_id: " U2 ", is_leader: true, name: None, role: None, agent: Claude { args: None, "   \
    "model: None }, model: None, state: Idle, branch: None, working_dir: None, started_at: None, "            \
    "last_activity: None, result: None, permission_mode: Bypass, usage: None }"
#define FSE_J R"({"name":"a","path":"d/a","kind":"file","size":3})"
#define FSE_D "FsEntry { name: \"a\", path: \"d/a\", kind: File, size: 3, modified: None, is_symlink_dir: false }"
#define WT_J                                                                                                   \
    R"({"path":"/wt","project_id":")" U1 R"(","branch":"w","base_sha":"b","head_sha":"h","dirty":false,)" \
    R"("created_at":")" T1 R"("})"
#define WT_D                                                                                                    \
    "WorktreeInfo { path: \"/wt\", project_id: " U1 ", branch: \"w\", base_sha: \"b\", head_sha: \"h\", "      \
    "dirty: false, team_id: None, created_at: " T1 " }"

TEST(MessagesA, EveryKindReadsToItsDiagnosticText) {
    const Case cases[] = {
        {R"({"type":"auth_result","success":true,"message":"","daemon_version":"1.2.3","platform":"linux-x64",
            "adoption_mode":true,"peer_token":"secret-peer","cluster_token":"secret-cluster","node_name":"n1",
            "build_date":"2024-05-01","connection_id":"c-1"})",
         "AuthResult { success: true, message: Some(\"\"), daemon_version: Some(\"1.2.3\"), "
         "platform: Some(\"linux-x64\"), adoption_mode: true, peer_token: Some(<redacted>), "
         "cluster_token: Some(<redacted>), node_name: Some(\"n1\"), build_date: Some(\"2024-05-01\"), "
         "connection_id: Some(\"c-1\") }"},
        {R"({"type":"chat_list","chats":[)" CHAT_J "]}", "ChatList { chats: [" CHAT_D "] }"},
        {R"({"type":"chat_created","chat":)" CHAT_J "}", "ChatCreated { chat: " CHAT_D " }"},
        {R"({"type":"node_command_error","node_id":"n","command_name":"build","message":""})",
         "NodeCommandError { node_id: \"n\", command_name: \"build\", message: \"\" }"},
        {R"({"type":"agent_model_list","provider":"claude","models":[)" MODEL_J
         R"(],"fetched_at":"2024-05-01T12:00:00+02:00"})",
         "AgentModelList { provider: Some(\"claude\"), models: [" MODEL_D "], fetched_at: " T1 " }"},
        {R"({"type":"team_message","team_id":")" U1 R"(","message":)" TCM_J "}",
         "TeamMessage { team_id: " U1 ", message: " TCM_D " }"},
        {R"({"type":"team_list","teams":[)" TEAM_J "]}", "TeamList { teams: [" TEAM_D "] }"},
        {R"({"type":"team_message_history","team_id":")" U1 R"(","messages":[)" TCM_J "]}",
         "TeamMessageHistory { team_id: " U1 ", messages: [" TCM_D "] }"},
        {R"({"type":"team_updated","team":)" TEAM_J "}", "TeamUpdated { team: " TEAM_D " }"},
        {R"({"type":"team_deleted","team_id":")" U1 R"("})", "TeamDeleted { team_id: " U1 " }"},
        {R"({"type":"worker_result_received","team_id":")" U1 R"(","worker_session_id":")" U2
         R"(","success":false,"result":"r","reported_via":"stop_hook_fallback","reported_count":1,"total_workers":2})",
         "WorkerResultReceived { team_id: " U1 ", worker_session_id: " U2 ", success: Some(false), "
         "result: Some(\"r\"), reported_via: StopHookFallback, reported_count: 1, total_workers: 2 }"},
        {R"({"type":"handoff_result","team_id":")" U1 R"(","worker_session_id":")" U2
         R"(","success":true,"result":"ok","reported_via":"explicit","completed":true,"wait_id":")" U3 R"("})",
         "HandoffResult { team_id: " U1 ", worker_session_id: " U2 ", success: Some(true), result: Some(\"ok\"), "
         "reported_via: Some(Explicit), completed: true, wait_id: Some(" U3 ") }"},
        {R"({"type":"worker_assigned","team_id":")" U1 R"(","queued":true,"queue_position":2,"assignment_id":")" U3
         R"("})",
         "WorkerAssigned { team_id: " U1 ", worker_session_id: None, queued: true, queue_position: Some(2), "
         "assignment_id: Some(" U3 ") }"},
        {R"({"type":"team_message_delivery","team_id":")" U1 R"(","message_id":")" U3 R"(","delivered":[")" U2
         R"("],"undelivered":[]})",
         "TeamMessageDelivery { team_id: " U1 ", message_id: " U3 ", delivered: [" U2 "], undelivered: [] }"},
        {R"({"type":"team_leader_refresh_scheduled","team_id":")" U1 R"(","leader_session_id":")" U2
         R"(","delay_ms":5000})",
         "TeamLeaderRefreshScheduled { team_id: " U1 ", leader_session_id: " U2 ", delay_ms: 5000 }"},
        {R"({"type":"team_roster","team_id":")" U1 R"(","members":[)" MEMBER_J "]}",
         "TeamRoster { team_id: " U1 ", members: [" MEMBER_D "], queued_assignments: [] }"},
        {R"({"type":"team_merge_result","team_id":")" U1 R"(","target_branch":"main","dry_run":true,"entries":[
            {"worker_session_id":")" U2 R"(","branch":"w","ahead_commits":2,"changed_files":["a"]}]})",
         "TeamMergeResult { team_id: " U1 ", target_branch: \"main\", dry_run: true, entries: [MergePreview { "
         "worker_session_id: " U2 ", name: None, branch: \"w\", ahead_commits: 2, changed_files: [\"a\"], "
         "conflicts: [], merged: false, error: None }] }"},
        {R"({"type":"team_wait_result","team_id":")" U1 R"(","completed_workers":[")" U2
         R"("],"pending_workers":[")" U3 R"(",")" U3 R"("],"timed_out":true,"worker_results":{"x":1}})",
         "TeamWaitResult { team_id: " U1 ", completed_workers: [" U2 "], pending_workers: [" U3 ", " U3
         "], timed_out: true, wait_id: None }"},
        {R"({"type":"team_inbox","team_id":")" U1 R"(","session_id":")" U2 R"(","messages":[[3,")" U3
         R"(","p",")" T1 R"("]],"next_seq":4})",
         "TeamInbox { team_id: " U1 ", session_id: " U2 ", messages: [InboxEntry { seq: 3, from_session_id: " U3
         ", payload: \"p\", delivered_at: " T1 " }], next_seq: 4 }"},
        {R"({"type":"process_list","processes":[{"pid":42,"cmdline":"claude"}]})",
         "ProcessList { processes: [ProcessInfo { pid: 42, working_dir: None, cmdline: Some(\"claude\") }] }"},
        {R"({"type":"local_addresses","addresses":["10.0.0.2","fd00::1"],"count":2})",
         "LocalAddresses { addresses: [\"10.0.0.2\", \"fd00::1\"] }"},
        {R"({"type":"os_user_list","node_id":"","users":[{"username":"ann","uid":1000}]})",
         "OsUserList { node_id: \"\", users: [OsUserInfo { username: \"ann\", uid: Some(1000), is_system: false, "
         "home_dir: None }] }"},
        {R"({"type":"discovered_nodes","nodes":[{"address":"a:1","is_kqd":true}],"message":"scan done"})",
         "DiscoveredNodes { nodes: [DiscoveredNode { address: \"a:1\", hostname: None, reachable: false, "
         "is_vesk_daemon: true, daemon_version: None, display_name: None, source: None }], "
         "message: Some(\"scan done\") }"},
        {R"({"type":"project_file_list","project_id":")" U1 R"(","path":"","entries":[)" FSE_J "]}",
         "ProjectFileList { project_id: " U1 ", path: \"\", entries: [" FSE_D "] }"},
        {R"({"type":"project_file_content","project_id":")" U1 R"(","path":"a","content":"x\ty","sha256":"s"})",
         "ProjectFileContent { project_id: " U1 ", path: \"a\", content: \"x\\ty\", sha256: \"s\" }"},
        {R"({"type":"project_file_binary","project_id":")" U1 R"(","path":"a","data":"AQL/","mime":"m","sha256":"s"})",
         "ProjectFileBinary { project_id: " U1 ", path: \"a\", data: [1, 2, 255], mime: \"m\", sha256: \"s\" }"},
        {R"({"type":"project_file_chunk","request_id":"abc","data":"QUJD","offset":8,"total_size":11,"eof":true,"len":3})",
         "ProjectFileChunk { request_id: \"abc\", data: [65, 66, 67], offset: 8, total_size: 11, eof: true }"},
        {R"({"type":"project_file_chunk_error","request_id":"abc","message":"gone"})",
         "ProjectFileChunkError { request_id: \"abc\", message: \"gone\" }"},
        {R"({"type":"project_file_error","project_id":")" U1 R"(","path":"a","message":"denied"})",
         "ProjectFileError { project_id: " U1 ", path: \"a\", message: \"denied\" }"},
        {R"({"type":"git_status_result","project_id":")" U1 R"(","is_repo":true,"branch":"main","upstream":"",
            "ahead":4294967295,"staged":[{"path":"b","status":"R","old_path":"a"}],"unstaged":[],"untracked":["n"]})",
         "GitStatusResult { project_id: " U1 ", is_repo: true, branch: Some(\"main\"), upstream: Some(\"\"), "
         "ahead: 4294967295, behind: 0, staged: [GitChange { path: \"b\", status: \"R\", old_path: Some(\"a\") }], "
         "unstaged: [], untracked: [\"n\"] }"},
        {R"({"type":"git_diff_result","project_id":")" U1 R"(","path":"a","staged":false,"patch":""})",
         "GitDiffResult { project_id: " U1 ", path: \"a\", staged: false, patch: \"\" }"},
        {R"({"type":"git_error","project_id":")" U1 R"(","message":"not a repo"})",
         "GitError { project_id: " U1 ", message: \"not a repo\" }"},
        {R"({"type":"git_action_result","project_id":")" U1 R"(","action":"commit","message":"done"})",
         "GitActionResult { project_id: " U1 ", action: Commit, message: \"done\" }"},
        {R"({"type":"git_action_error","project_id":")" U1 R"(","action":{"unstage":{}},"message":"no","x":1})",
         "GitActionError { project_id: " U1 ", action: Unstage, message: \"no\" }"},
        {R"({"type":"worktree_created","worktree":)" WT_J "}", "WorktreeCreated { worktree: " WT_D " }"},
        {R"({"type":"worktree_list","project_id":")" U1 R"(","worktrees":[)" WT_J "]}",
         "WorktreeList { project_id: " U1 ", worktrees: [" WT_D "] }"},
        {R"({"type":"worktree_removed","project_id":")" U1 R"(","path":"/wt"})",
         "WorktreeRemoved { project_id: " U1 ", path: \"/wt\" }"},
        {R"({"type":"worktree_error","project_id":")" U1 R"(","message":"busy","code":7})",
         "WorktreeError { project_id: " U1 ", message: \"busy\" }"},
        {R"({"type":"agent_event","run_id":")" U1 R"(","event":{"type":"tool_call_started","id":"t","name":"ls"},"seq":9})",
         "AgentEvent { run_id: " U1 ", event: ToolCallStarted { id: \"t\", name: \"ls\", input_summary: \"\" } }"},
        {R"({"type":"project_file_saved","project_id":")" U1 R"(","path":"a","sha256":""})",
         "ProjectFileSaved { project_id: " U1 ", path: \"a\", sha256: \"\" }"},
        {R"({"type":"project_file_write_conflict","project_id":")" U1 R"(","path":"a","current_sha256":"c"})",
         "ProjectFileWriteConflict { project_id: " U1 ", path: \"a\", current_sha256: \"c\" }"},
        {R"({"type":"project_fs_action_result","project_id":")" U1 R"(","request_id":"r1","path":"new"})",
         "ProjectFsActionResult { project_id: " U1 ", request_id: \"r1\", path: \"new\" }"},
        {R"({"type":"project_fs_action_error","project_id":")" U1 R"(","request_id":"r1","message":"exists"})",
         "ProjectFsActionError { project_id: " U1 ", request_id: \"r1\", message: \"exists\" }"},
        {R"({"type":"fs_list_result","node_id":"n","path":"/d","parent":"/","entries":[)" FSE_J R"(],"truncated":true})",
         "FsListResult { node_id: \"n\", path: \"/d\", parent: Some(\"/\"), entries: [" FSE_D "], truncated: true }"},
        {R"({"type":"fs_tree_result","node_id":"n","path":"/d","files":[["a/b",7]]})",
         "FsTreeResult { node_id: \"n\", path: \"/d\", files: [FsTreeFile { path: \"a/b\", size: 7 }], "
         "truncated: false }"},
        {R"({"type":"fs_text_content","node_id":"n","path":"a","content":"foo","sha256":"s"})",
         "FsTextContent { node_id: \"n\", path: \"a\", content: \"foo\", sha256: \"s\" }"},
        {R"({"type":"fs_binary_content","node_id":"n","path":"a","data":"Zm9v","mime":"text/plain","sha256":"s","size":3})",
         "FsBinaryContent { node_id: \"n\", path: \"a\", data: [102, 111, 111], mime: \"text/plain\", sha256: \"s\" }"},
        {R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":"","offset":0,"total_size":0,"eof":false})",
         "FsChunk { request_id: \"r\", node_id: \"n\", data: [], offset: 0, total_size: 0, eof: false }"},
        {R"({"type":"fs_chunk_error","request_id":"r","node_id":"n","message":"gone"})",
         "FsChunkError { request_id: \"r\", node_id: \"n\", message: \"gone\" }"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(MessagesA, ArrayFormLengths) {
    const Case cases[] = {
        {R"(["auth_result"])", "error: invalid length 0, expected struct variant ServerMessage::AuthResult with 10 elements"},
        {R"(["auth_result",true])",
         "AuthResult { success: true, message: None, daemon_version: None, platform: None, adoption_mode: false, "
         "peer_token: None, cluster_token: None, node_name: None, build_date: None, connection_id: None }"},
        {R"(["auth_result",false,"m",null,null,false,null,null,null,null,"c"])",
         "AuthResult { success: false, message: Some(\"m\"), daemon_version: None, platform: None, "
         "adoption_mode: false, peer_token: None, cluster_token: None, node_name: None, build_date: None, "
         "connection_id: Some(\"c\") }"},
        {R"(["auth_result",true,null,null,null,false,null,null,null,null,null,null])",
         "error: invalid length 11, expected 10 elements in sequence"},
        {R"(["chat_list"])", "error: invalid length 0, expected struct variant ServerMessage::ChatList with 1 element"},
        {R"(["chat_created",{},{}])", "error: missing field `id`"},
        {R"(["chat_list",[],[]])", "error: invalid length 2, expected 1 element in sequence"},
        {R"(["node_command_error","n","c"])",
         "error: invalid length 2, expected struct variant ServerMessage::NodeCommandError with 3 elements"},
        {R"(["node_command_error","n","c","m",1])", "error: invalid length 4, expected 3 elements in sequence"},
        {R"(["agent_model_list"])",
         "error: invalid length 1, expected struct variant ServerMessage::AgentModelList with 3 elements"},
        {R"(["agent_model_list",null,[]])",
         "error: invalid length 2, expected struct variant ServerMessage::AgentModelList with 3 elements"},
        {R"(["agent_model_list",null,[],"2024-05-01T12:00:00+02:00"])",
         "AgentModelList { provider: None, models: [], fetched_at: " T1 " }"},
        {R"(["team_deleted",")" U1 R"(",1])", "error: invalid length 2, expected 1 element in sequence"},
        {R"(["team_message",")" U1 R"("])",
         "error: invalid length 1, expected struct variant ServerMessage::TeamMessage with 2 elements"},
        {R"(["worker_result_received",")" U1 R"(",")" U2 R"("])",
         "error: invalid length 5, expected struct variant ServerMessage::WorkerResultReceived with 7 elements"},
        {R"(["worker_result_received",")" U1 R"(",")" U2 R"(",null,null,"explicit"])",
         "error: invalid length 5, expected struct variant ServerMessage::WorkerResultReceived with 7 elements"},
        {R"(["worker_result_received",")" U1 R"(",")" U2 R"(",null,null,"explicit",1])",
         "error: invalid length 6, expected struct variant ServerMessage::WorkerResultReceived with 7 elements"},
        {R"(["worker_result_received",")" U1 R"(",")" U2 R"(",null,null,"explicit",1,2])",
         "WorkerResultReceived { team_id: " U1 ", worker_session_id: " U2 ", success: None, result: None, "
         "reported_via: Explicit, reported_count: 1, total_workers: 2 }"},
        {R"(["worker_result_received",")" U1 R"(",")" U2 R"(",null,null,"explicit",1,2,3])",
         "error: invalid length 8, expected 7 elements in sequence"},
        {R"(["handoff_result",")" U1 R"(",")" U2 R"(",null])",
         "error: invalid length 5, expected struct variant ServerMessage::HandoffResult with 7 elements"},
        {R"(["handoff_result",")" U1 R"("])",
         "error: invalid length 1, expected struct variant ServerMessage::HandoffResult with 7 elements"},
        {R"(["handoff_result",")" U1 R"(",")" U2 R"(",null,null,null,false])",
         "HandoffResult { team_id: " U1 ", worker_session_id: " U2 ", success: None, result: None, "
         "reported_via: None, completed: false, wait_id: None }"},
        {R"(["worker_assigned",")" U1 R"("])",
         "WorkerAssigned { team_id: " U1 ", worker_session_id: None, queued: false, queue_position: None, "
         "assignment_id: None }"},
        {R"(["worker_assigned"])",
         "error: invalid length 0, expected struct variant ServerMessage::WorkerAssigned with 5 elements"},
        {R"(["team_message_delivery",")" U1 R"(",")" U2 R"(",[]])",
         "error: invalid length 3, expected struct variant ServerMessage::TeamMessageDelivery with 4 elements"},
        {R"(["team_leader_refresh_scheduled",")" U1 R"(",")" U2 R"("])",
         "error: invalid length 2, expected struct variant ServerMessage::TeamLeaderRefreshScheduled with 3 elements"},
        {R"(["team_roster",")" U1 R"(",[]])", "TeamRoster { team_id: " U1 ", members: [], queued_assignments: [] }"},
        {R"(["team_roster",")" U1 R"("])",
         "error: invalid length 1, expected struct variant ServerMessage::TeamRoster with 3 elements"},
        {R"(["team_merge_result",")" U1 R"(","main",false])",
         "error: invalid length 3, expected struct variant ServerMessage::TeamMergeResult with 4 elements"},
        {R"(["team_wait_result",")" U1 R"(",[],[],false])",
         "TeamWaitResult { team_id: " U1 ", completed_workers: [], pending_workers: [], timed_out: false, "
         "wait_id: None }"},
        {R"(["team_wait_result",")" U1 R"(",[],[]])",
         "error: invalid length 3, expected struct variant ServerMessage::TeamWaitResult with 5 elements"},
        {R"(["team_wait_result",")" U1 R"(",[],[],false,null,1])", "error: invalid length 6, expected 5 elements in sequence"},
        {R"(["team_inbox",")" U1 R"(",")" U2 R"(",[],0,1])", "error: invalid length 5, expected 4 elements in sequence"},
        {R"(["process_list"])", "error: invalid length 0, expected struct variant ServerMessage::ProcessList with 1 element"},
        {R"(["process_list",[],[]])", "error: invalid length 2, expected 1 element in sequence"},
        {R"(["os_user_list","n"])",
         "error: invalid length 1, expected struct variant ServerMessage::OsUserList with 2 elements"},
        {R"(["discovered_nodes",[]])", "DiscoveredNodes { nodes: [], message: None }"},
        {R"(["discovered_nodes",[],null,1])", "error: invalid length 3, expected 2 elements in sequence"},
        {R"(["project_file_chunk_error","r"])",
         "error: invalid length 1, expected struct variant ServerMessage::ProjectFileChunkError with 2 elements"},
        {R"(["project_file_chunk_error","r","m",1])", "error: invalid length 3, expected 2 elements in sequence"},
        {R"(["project_file_saved",")" U1 R"(","a"])",
         "error: invalid length 2, expected struct variant ServerMessage::ProjectFileSaved with 3 elements"},
        {R"(["project_file_saved",")" U1 R"(","a","s",1])", "error: invalid length 4, expected 3 elements in sequence"},
        {R"(["git_status_result",")" U1 R"("])",
         "error: invalid length 1, expected struct variant ServerMessage::GitStatusResult with 9 elements"},
        {R"(["git_status_result",")" U1 R"(",true])",
         "error: invalid length 6, expected struct variant ServerMessage::GitStatusResult with 9 elements"},
        {R"(["git_status_result",")" U1 R"(",true,null,null,1,2,[]])",
         "error: invalid length 7, expected struct variant ServerMessage::GitStatusResult with 9 elements"},
        {R"(["git_status_result",")" U1 R"(",true,null,null,1,2,[],[]])",
         "error: invalid length 8, expected struct variant ServerMessage::GitStatusResult with 9 elements"},
        {R"(["git_status_result",")" U1 R"(",true,null,null,1,2,[],[],[],0])",
         "error: invalid length 10, expected 9 elements in sequence"},
        {R"(["git_error",")" U1 R"("])",
         "error: invalid length 1, expected struct variant ServerMessage::GitError with 2 elements"},
        {R"(["worktree_created"])",
         "error: invalid length 0, expected struct variant ServerMessage::WorktreeCreated with 1 element"},
        {R"(["worktree_list",")" U1 R"(",[],1])", "error: invalid length 3, expected 2 elements in sequence"},
        {R"(["agent_event",")" U1 R"("])",
         "error: invalid length 1, expected struct variant ServerMessage::AgentEvent with 2 elements"},
        {R"(["agent_event",")" U1 R"(",["text_delta","x"],1])", "error: invalid length 3, expected 2 elements in sequence"},
        {R"(["fs_list_result","n","/d"])",
         "error: invalid length 3, expected struct variant ServerMessage::FsListResult with 5 elements"},
        {R"(["fs_list_result","n","/d",[]])", "error: invalid type: sequence, expected a string"},
        {R"(["fs_list_result","n","/d",null,[]])",
         "FsListResult { node_id: \"n\", path: \"/d\", parent: None, entries: [], truncated: false }"},
        {R"(["fs_list_result","n","/d",null,[],false,1])", "error: invalid length 6, expected 5 elements in sequence"},
        {R"(["fs_tree_result","n","/d"])",
         "error: invalid length 2, expected struct variant ServerMessage::FsTreeResult with 4 elements"},
        {R"(["fs_tree_result","n","/d",[]])", "FsTreeResult { node_id: \"n\", path: \"/d\", files: [], truncated: false }"},
        {R"(["fs_chunk_error","r","n"])",
         "error: invalid length 2, expected struct variant ServerMessage::FsChunkError with 3 elements"},
        {R"(["fs_text_content","n","p","c","s",1])", "error: invalid length 5, expected 4 elements in sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(MessagesA, PresenceDefaultsAgainstNullAndMissingMembers) {
    const Case cases[] = {
        {R"({"type":"auth_result","success":false})",
         "AuthResult { success: false, message: None, daemon_version: None, platform: None, adoption_mode: false, "
         "peer_token: None, cluster_token: None, node_name: None, build_date: None, connection_id: None }"},
        {R"({"type":"auth_result"})", "error: missing field `success`"},
        {R"({"type":"auth_result","Success":true})", "error: missing field `success`"},
        {R"({"type":"auth_result","succ\u0065ss":true,"peer_token":null})",
         "AuthResult { success: true, message: None, daemon_version: None, platform: None, adoption_mode: false, "
         "peer_token: None, cluster_token: None, node_name: None, build_date: None, connection_id: None }"},
        {R"({"type":"auth_result","success":true,"adoption_mode":null})", "error: invalid type: null, expected a boolean"},
        {R"(["auth_result",true,null,null,null,null])", "error: invalid type: null, expected a boolean"},
        {R"({"type":"auth_result","success":true,"connection_id":5})",
         "error: invalid type: integer `5`, expected a string"},
        {R"({"type":"auth_result","message":null,"message":"x","success":true})", "error: duplicate field `message`"},
        {R"({"type":"auth_result","x":{"a":[{"b":[[[]]]}]},"success":true,"x":1})",
         "AuthResult { success: true, message: None, daemon_version: None, platform: None, adoption_mode: false, "
         "peer_token: None, cluster_token: None, node_name: None, build_date: None, connection_id: None }"},
        {R"({"type":"chat_list","chat":{}})", "error: missing field `chats`"},
        {R"({"type":"chat_list","chats":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"chat_created","chats":[]})", "error: missing field `chat`"},
        {R"({"type":"chat_created","chat":1,"chat":2})", "error: invalid type: integer `1`, expected struct ChatInfo"},
        {R"({"type":"chat_created","chat":)" CHAT_J R"(,"chat":2})", "error: duplicate field `chat`"},
        {R"({"type":"chat_list","chats":[)" CHAT_J R"(,{"title":"x"}]})", "error: missing field `id`"},
        {R"({"type":"node_command_error","node_id":"n"})", "error: missing field `command_name`"},
        {R"({"type":"node_command_error","node_id":"n","command_name":"c","message":null})",
         "error: invalid type: null, expected a string"},
        {R"({"type":"agent_model_list","fetched_at":"x"})", "error: input contains invalid characters"},
        {R"({"type":"agent_model_list","fetched_at":5})",
         "error: invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {R"({"type":"agent_model_list","models":[]})", "error: missing field `fetched_at`"},
        {R"({"type":"team_list","teams":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"team_updated","team":null})", "error: invalid type: null, expected struct Team"},
        {R"({"type":"team_message","message":null})", "error: invalid type: null, expected struct TeamChatMessage"},
        {R"({"type":"team_message_history","team_id":")" U1 R"("})", "error: missing field `messages`"},
        {R"({"type":"team_deleted","Team_id":")" U1 R"("})", "error: missing field `team_id`"},
        {R"({"type":"worker_result_received","team_id":")" U1 R"(","worker_session_id":")" U2
         R"(","reported_count":0,"total_workers":18446744073709551615})",
         "WorkerResultReceived { team_id: " U1 ", worker_session_id: " U2 ", success: None, result: None, "
         "reported_via: Explicit, reported_count: 0, total_workers: 18446744073709551615 }"},
        {R"({"type":"worker_result_received","success":null,"success":true})", "error: duplicate field `success`"},
        {R"({"type":"worker_result_received","success":"yes"})",
         "error: invalid type: string \"yes\", expected a boolean"},
        {R"({"type":"handoff_result","team_id":")" U1 R"(","worker_session_id":")" U2 R"(","completed":false})",
         "HandoffResult { team_id: " U1 ", worker_session_id: " U2 ", success: None, result: None, "
         "reported_via: None, completed: false, wait_id: None }"},
        {R"({"type":"handoff_result","result":null,"result":"r"})", "error: duplicate field `result`"},
        {R"({"type":"worker_assigned","team_id":")" U1 R"(","queued":null})",
         "error: invalid type: null, expected a boolean"},
        {R"({"type":"team_message_delivery","undelivered":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"team_message_delivery","delivered":["x"]})",
         "error: UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `x` at 1"},
        {R"({"type":"team_leader_refresh_scheduled","delay_ms":18446744073709551615,"team_id":")" U1
         R"(","leader_session_id":")" U2 R"("})",
         "TeamLeaderRefreshScheduled { team_id: " U1 ", leader_session_id: " U2
         ", delay_ms: 18446744073709551615 }"},
        {R"({"type":"team_leader_refresh_scheduled","delay_ms":"5000"})",
         "error: invalid type: string \"5000\", expected u64"},
        {R"({"type":"team_leader_refresh_scheduled","delay_ms":-1})",
         "error: invalid value: integer `-1`, expected u64"},
        {R"({"type":"team_roster","queued_assignments":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"team_merge_result","team_id":")" U1 R"(","target_branch":"m","entries":[]})",
         "error: missing field `dry_run`"},
        {R"({"type":"team_wait_result","team_id":")" U1 R"(","pending_workers":[]})",
         "error: missing field `completed_workers`"},
        {R"({"type":"team_wait_result","timed_out":1})", "error: invalid type: integer `1`, expected a boolean"},
        {R"({"type":"team_wait_result","wait_id":null,"wait_id":")" U1 R"("})", "error: duplicate field `wait_id`"},
        {R"({"type":"team_inbox","next_seq":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
        {R"({"type":"team_inbox","messages":[[1,")" U1 R"(","a",")" T1 R"("],[2],[3]]})",
         "error: invalid length 1, expected struct InboxEntry with 4 elements"},
        {R"({"type":"process_list","processes":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"local_addresses","addresses":["a",5]})", "error: invalid type: integer `5`, expected a string"},
        {R"({"type":"os_user_list"})", "error: missing field `node_id`"},
        {R"({"type":"discovered_nodes","nodes":[],"message":""})", "DiscoveredNodes { nodes: [], message: Some(\"\") }"},
        {R"({"type":"discovered_nodes","nodes":[],"message":null,"message":"x"})", "error: duplicate field `message`"},
        {R"({"type":"project_file_list","project_id":")" U1 R"(","path":"","entries":null})",
         "error: invalid type: null, expected a sequence"},
        {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":0,"total_size":0})",
         "error: missing field `eof`"},
        {R"({"type":"project_file_chunk","data":"","data":""})", "error: duplicate field `data`"},
        {R"({"type":"project_file_chunk","eof":"true"})", "error: invalid type: string \"true\", expected a boolean"},
        {R"({"type":"project_file_chunk","eof":null})", "error: invalid type: null, expected a boolean"},
        {R"({"type":"project_file_saved"})", "error: missing field `project_id`"},
        {R"({"type":"project_file_write_conflict","project_id":")" U1 R"(","path":"p","current_sha256":null})",
         "error: invalid type: null, expected a string"},
        {R"({"type":"git_status_result","project_id":")" U1 R"(","is_repo":false,"branch":null,"staged":[],
            "unstaged":[],"untracked":[]})",
         "GitStatusResult { project_id: " U1 ", is_repo: false, branch: None, upstream: None, ahead: 0, behind: 0, "
         "staged: [], unstaged: [], untracked: [] }"},
        {R"({"type":"git_status_result","ahead":null})", "error: invalid type: null, expected u32"},
        {R"({"type":"git_status_result","ahead":4294967296})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"git_status_result","behind":-1})", "error: invalid value: integer `-1`, expected u32"},
        {R"({"type":"git_status_result","behind":1.5})", "error: invalid type: floating point `1.5`, expected u32"},
        {R"({"type":"git_status_result","branch":null,"branch":"b"})", "error: duplicate field `branch`"},
        {R"({"type":"git_status_result","project_id":")" U1 R"(","is_repo":true,"staged":[],"unstaged":[]})",
         "error: missing field `untracked`"},
        {R"({"type":"git_status_result","untracked":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"git_diff_result","staged":"true"})", "error: invalid type: string \"true\", expected a boolean"},
        {R"({"type":"worktree_removed","project_id":")" U1 R"("})", "error: missing field `path`"},
        {R"({"type":"worktree_removed","path":5})", "error: invalid type: integer `5`, expected a string"},
        {R"({"type":"worktree_list","worktrees":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"worktree_error","message":"a","message":"b"})", "error: duplicate field `message`"},
        {R"({"type":"worktree_error","project_id":null})",
         "error: invalid type: null, expected a formatted UUID string"},
        {R"({"type":"fs_list_result","node_id":"n","path":"p","entries":[],"parent":null,"parent":"x"})",
         "error: duplicate field `parent`"},
        {R"({"type":"fs_list_result","truncated":null})", "error: invalid type: null, expected a boolean"},
        {R"({"type":"fs_list_result","truncated":false,"truncated":false})", "error: duplicate field `truncated`"},
        {R"({"type":"fs_tree_result","files":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":"","offset":0})",
         "error: missing field `total_size`"},
        {R"({"type":"fs_chunk","offset":18446744073709551615,"total_size":-1})",
         "error: invalid value: integer `-1`, expected u64"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

// Word-size counts name their type "usize" in their errors.
TEST(MessagesA, WordSizeCounts) {
    const Case cases[] = {
        {R"({"type":"worker_result_received","reported_count":-1})",
         "error: invalid value: integer `-1`, expected usize"},
        {R"({"type":"worker_result_received","total_workers":1.5})",
         "error: invalid type: floating point `1.5`, expected usize"},
        {R"({"type":"worker_assigned","queue_position":-1})", "error: invalid value: integer `-1`, expected usize"},
        {R"({"type":"worker_assigned","queue_position":2.0})",
         "error: invalid type: floating point `2.0`, expected usize"},
        {R"(["worker_assigned",")" U1 R"(",null,true,"3"])", "error: invalid type: string \"3\", expected usize"},
        {R"({"type":"team_merge_result","entries":[{"ahead_commits":-2}]})",
         "error: invalid value: integer `-2`, expected usize"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

// `action` (GitActionKind) and `reported_via` (WorkerReportSource) in every form.
TEST(MessagesA, EnumerationForms) {
    const std::string git = R"({"type":"git_action_result","project_id":")" U1 R"(","message":"m","action":)";
    const std::string git_ok = "GitActionResult { project_id: " U1 ", action: ";
    const std::string wrr = R"({"type":"worker_result_received","team_id":")" U1 R"(","worker_session_id":")" U2
                            R"(","reported_count":1,"total_workers":1,"reported_via":)";
    const std::string wrr_ok = "WorkerResultReceived { team_id: " U1 ", worker_session_id: " U2
                               ", success: None, result: None, reported_via: ";
    const std::string hr = R"({"type":"handoff_result","team_id":")" U1 R"(","worker_session_id":")" U2
                           R"(","completed":true,"reported_via":)";
    const std::string hr_ok = "HandoffResult { team_id: " U1 ", worker_session_id: " U2
                              ", success: None, result: None, reported_via: ";
    const std::string git_names = "one of `commit`, `push`, `pull`, `stage`, `unstage`";
    const Case cases[] = {
        {git + R"("commit"})", git_ok + "Commit, message: \"m\" }"},
        {git + R"("push"})", git_ok + "Push, message: \"m\" }"},
        {git + R"({"pull":null}})", git_ok + "Pull, message: \"m\" }"},
        {git + R"({"stage":{}}})", git_ok + "Stage, message: \"m\" }"},
        {git + R"("unstage"})", git_ok + "Unstage, message: \"m\" }"},
        {git + R"("Push"})", "error: unknown variant `Push`, expected " + git_names},
        {git + R"({}})", "error: invalid value: map, expected map with a single key"},
        {git + R"({"push":null,"pull":null}})", "error: invalid value: map, expected map with a single key"},
        {git + R"({"push":true}})", "error: invalid type: boolean `true`, expected unit"},
        {git + R"({"shove":true}})", "error: unknown variant `shove`, expected " + git_names},
        {git + R"(null})", "error: invalid type: null, expected string or map"},
        {git + R"(1})", "error: invalid type: integer `1`, expected string or map"},
        {git + R"(["push"]})", "error: invalid type: sequence, expected string or map"},
        {R"(["git_action_error",")" U1 R"(",{"commit":{}},"m"])",
         "GitActionError { project_id: " U1 ", action: Commit, message: \"m\" }"},
        {wrr + R"("stop_hook_fallback"})", wrr_ok + "StopHookFallback, reported_count: 1, total_workers: 1 }"},
        {wrr + R"({"stop_hook_fallback":null}})", wrr_ok + "StopHookFallback, reported_count: 1, total_workers: 1 }"},
        {wrr + R"({"stop_hook_fallback":{}}})", wrr_ok + "StopHookFallback, reported_count: 1, total_workers: 1 }"},
        {wrr + R"("explicit"})", wrr_ok + "Explicit, reported_count: 1, total_workers: 1 }"},
        {wrr + R"("Explicit"})", "error: unknown variant `Explicit`, expected `explicit` or `stop_hook_fallback`"},
        {wrr + R"({}})", "error: invalid value: map, expected map with a single key"},
        {wrr + R"(null})", "error: invalid type: null, expected string or map"},
        {hr + R"(null})", hr_ok + "None, completed: true, wait_id: None }"},
        {hr + R"({"stop_hook_fallback":null}})", hr_ok + "Some(StopHookFallback), completed: true, wait_id: None }"},
        {hr + R"("Explicit"})", "error: unknown variant `Explicit`, expected `explicit` or `stop_hook_fallback`"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

// The byte members of project files and node files: canonical base64 only.
TEST(MessagesA, Base64Data) {
    struct {
        const char* data;
        const char* expected;
    } const cases[] = {
        {R"("")", "[]"},
        {R"("QQ==")", "[65]"},
        {R"("QUJD")", "[65, 66, 67]"},
        {R"("Zm9v")", "[102, 111, 111]"},
        {R"("AA==")", "[0]"},
        {R"("QQ")", "error: Invalid padding"},
        {R"("QQ=")", "error: Invalid padding"},
        {R"("AAA")", "error: Invalid padding"},
        {R"("QR==")", "error: Invalid last symbol 82, offset 1."},
        {R"("AB==")", "error: Invalid last symbol 66, offset 1."},
        {R"("AAAAA")", "error: Invalid input length: 5"},
        {R"("A")", "error: Invalid input length: 1"},
        {R"("QUJD\nREVG")", "error: Invalid symbol 10, offset 4."},
        {R"("Zm9v\n")", "error: Invalid symbol 10, offset 4."},
        {R"("=")", "error: Invalid symbol 61, offset 0."},
        {R"("AA=A")", "error: Invalid symbol 61, offset 2."},
        {R"("QU-D")", "error: Invalid symbol 45, offset 2."},
        {R"([65])", "error: invalid type: sequence, expected a string"},
        {R"(null)", "error: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        std::string data_text = c.expected[0] == 'e' ? std::string(c.expected) : std::string();
        // The same data in the two kinds that carry file bytes.
        std::string chunk = std::string(R"({"type":"project_file_chunk","request_id":"r","offset":0,"total_size":0,)")
                            + R"("eof":false,"data":)" + c.data + "}";
        std::string fs = std::string(R"({"type":"fs_binary_content","node_id":"n","path":"p","mime":"m",)") +
                         R"("sha256":"s","data":)" + c.data + "}";
        if (c.expected[0] == 'e') {
            EXPECT_EQ(outcome(chunk), c.expected) << c.data;
            EXPECT_EQ(outcome(fs), c.expected) << c.data;
        } else {
            EXPECT_EQ(outcome(chunk), std::string("ProjectFileChunk { request_id: \"r\", data: ") + c.expected +
                                          ", offset: 0, total_size: 0, eof: false }")
                << c.data;
            EXPECT_EQ(outcome(fs), std::string("FsBinaryContent { node_id: \"n\", path: \"p\", data: ") +
                                       c.expected + ", mime: \"m\", sha256: \"s\" }")
                << c.data;
        }
    }
}

// Chunks are taken as they come: nothing ties `data` to `offset` or `total_size`.
TEST(MessagesA, ChunksAreNotCheckedAgainstTheirOffsets) {
    EXPECT_EQ(outcome(R"({"type":"fs_chunk","request_id":"","node_id":"","data":"QUJD","offset":18446744073709551615,
                         "total_size":1,"eof":true})"),
              "FsChunk { request_id: \"\", node_id: \"\", data: [65, 66, 67], offset: 18446744073709551615, "
              "total_size: 1, eof: true }");
}

// The event of `agent_event` is read by its own rules, after `run_id`.
TEST(MessagesA, AgentEventPrecedence) {
    const std::string head = R"({"type":"agent_event","run_id":")" U1 R"(","event":)";
    const Case cases[] = {
        {R"({"type":"agent_event"})", "error: missing field `run_id`"},
        {R"({"type":"agent_event","event":{"type":"text_delta","text":"x"}})", "error: missing field `run_id`"},
        {R"({"type":"agent_event","run_id":")" U1 R"("})", "error: missing field `event`"},
        {R"({"type":"agent_event","run_id":1})", "error: invalid type: integer `1`, expected a formatted UUID string"},
        {R"({"type":"agent_event","run_id":"x","event":null})",
         "error: UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `x` at 1"},
        {R"({"type":"agent_event","event":null,"run_id":"x"})",
         "error: invalid type: null, expected internally tagged enum AgentEvent"},
        {head + "null}", "error: invalid type: null, expected internally tagged enum AgentEvent"},
        {head + R"({"text":"x"}})", "error: missing field `type`"},
        {head + R"({"type":"thinking"}})",
         "error: unknown variant `thinking`, expected one of `init`, `tool_call_started`, `tool_call_finished`, "
         "`text_delta`, `reasoning`, `stderr`, `result`, `error`"},
        {head + R"({"type":"text_delta","type":"stderr"}})", "error: duplicate field `type`"},
        {head + R"({"type":"result","success":true}})",
         "AgentEvent { run_id: " U1 ", event: Result { success: true, summary: \"\", raw: None } }"},
        {head + R"(["init"]})", "AgentEvent { run_id: " U1 ", event: Init { session_id: None, model: None } }"},
        {head + R"(["tool_call_started","t"]})",
         "error: invalid length 1, expected struct variant AgentEvent::ToolCallStarted with 3 elements"},
        {head + R"([6,true,"s",{"a":1}]})",
         "AgentEvent { run_id: " U1 ", event: Result { success: true, summary: \"s\", raw: Some(Object {\"a\": Number(1)}) } }"},
        {head + R"([8]})", "error: invalid value: integer `8`, expected variant index 0 <= i < 8"},
        {head + R"({"type":"error","message":"m"},"event":1})", "error: duplicate field `event`"},
        {R"(["agent_event",")" U1 R"(",{"type":"reasoning","text":"r"}])",
         "AgentEvent { run_id: " U1 ", event: Reasoning { text: \"r\" } }"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

// What the daemon writes, the client reads back unchanged (both layouts).
TEST(MessagesA, DaemonWritesWhatClientsRead) {
    const char* texts[] = {
        R"({"type":"team_roster","team_id":")" U1 R"(","members":[)" MEMBER_J "]}",
        R"({"type":"fs_list_result","node_id":"n","path":"/","entries":[)" FSE_J "]}",
        R"({"type":"agent_model_list","models":[)" MODEL_J R"(],"fetched_at":")" T1 R"("})",
    };
    for (const char* t : texts) {
        auto m = parse_server_message(t);
        ASSERT_TRUE(m.has_value()) << t;
        for (auto layout : {json::Layout::compact, json::Layout::pretty}) {
            auto back = parse_server_message(write_server_message(*m, layout));
            ASSERT_TRUE(back.has_value()) << t;
            EXPECT_EQ(*back, *m) << t;
        }
    }
}

#define SESSION_J                                                                                   \
    R"({"id":")" U3 R"(","mode":"pty","working_dir":"/w","created_at":")" T1 R"(","last_active":")" T1 \
    R"(","attached_clients":1})"

// The kinds that carry a session; the session prints by its own record text.
TEST(MessagesA, KindsThatCarryASession) {
    const std::string session = testing::outcome<SessionInfo>(SESSION_J);
    const std::string team = testing::outcome<Team>(TEAM_J);
    ASSERT_EQ(session.rfind("SessionInfo { id: " U3, 0), 0u) << session;
    const std::string no_leader = "TeamCreated { team: " + team + ", leader_session: None }";
    const Case cases[] = {
        {R"({"type":"node_command_started","node_id":"n","command_name":"dev","session":)" SESSION_J "}",
         "NodeCommandStarted { node_id: \"n\", command_name: \"dev\", session: " + session + " }"},
        {R"({"type":"node_command_started"})", "error: missing field `node_id`"},
        {R"({"type":"node_command_started","node_id":"n"})", "error: missing field `command_name`"},
        {R"({"type":"node_command_started","node_id":"n","command_name":"c"})", "error: missing field `session`"},
        {R"(["node_command_started","n","c"])",
         "error: invalid length 2, expected struct variant ServerMessage::NodeCommandStarted with 3 elements"},
        {R"(["node_command_started","n","c",)" SESSION_J ",1]", "error: invalid length 4, expected 3 elements in sequence"},
        {R"({"type":"team_created","team":)" TEAM_J "}", no_leader},
        {R"({"type":"team_created","team":)" TEAM_J R"(,"leader_session":null})", no_leader},
        {R"(["team_created",)" TEAM_J "]", no_leader},
        {R"(["team_created",)" TEAM_J ",null]", no_leader},
        {R"({"type":"team_created","team":)" TEAM_J R"(,"leader_session":)" SESSION_J "}",
         "TeamCreated { team: " + team + ", leader_session: Some(" + session + ") }"},
        {R"(["team_created",)" TEAM_J ",null,null]", "error: invalid length 3, expected 2 elements in sequence"},
        {R"(["team_created"])",
         "error: invalid length 0, expected struct variant ServerMessage::TeamCreated with 2 elements"},
        {R"({"type":"team_created","team":null})", "error: invalid type: null, expected struct Team"},
        {R"({"type":"worker_spawned","team":)" TEAM_J R"(,"worker_session":)" SESSION_J "}",
         "WorkerSpawned { team: " + team + ", worker_session: " + session + " }"},
        {R"(["worker_spawned",)" TEAM_J "]",
         "error: invalid length 1, expected struct variant ServerMessage::WorkerSpawned with 2 elements"},
        {R"({"type":"worker_spawned","team":)" TEAM_J "}", "error: missing field `worker_session`"},
        {R"({"type":"worker_spawned","worker_session":null})", "error: invalid type: null, expected struct SessionInfo"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace vesk::wire

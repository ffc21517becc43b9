// Records carried by the first group of daemon messages: fixture JSON to
// the exact diagnostic text, or to the exact reading error.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wire/records/chat_info.hpp"
#include "wire/records/discovered_node.hpp"
#include "wire/records/fs_entry.hpp"
#include "wire/records/fs_tree_file.hpp"
#include "wire/records/git_change.hpp"
#include "wire/records/inbox_entry.hpp"
#include "wire/records/member_usage.hpp"
#include "wire/records/merge_preview.hpp"
#include "wire/records/model_info.hpp"
#include "wire/records/os_user_info.hpp"
#include "wire/records/process_info.hpp"
#include "wire/records/queued_assignment.hpp"
#include "wire/records/team.hpp"
#include "wire/records/team_chat_message.hpp"
#include "wire/records/team_member.hpp"
#include "wire/records/worker_meta.hpp"
#include "wire/records/worker_result.hpp"
#include "wire/records/worktree_info.hpp"
#include "wire/tests/outcome.hpp"

namespace {

using namespace vesk::wire;

using vesk::wire::testing::outcome;

struct Case {
    const char* what;
    std::string (*read)(std::string_view);
    const char* json;
    const char* expected;
};

#define U1 "11111111-1111-1111-1111-111111111111"
#define U2 "22222222-2222-2222-2222-222222222222"
#define T1 "2024-05-01T10:00:00Z"

// clang-format off
const Case cases[] = {
    // ChatInfo and ChatAttachment
    {"chat, every member", outcome<ChatInfo>,
     R"({"id":")" U1 R"(","project_id":")" U2 R"(","title":"Plan \"A\"","provider":"open_router","model":"m1",
        "permission_mode":"plan","mcp_servers":["fs"],"workspace_kind":{"design":null},"workspace_dir":"/w",
        "session_id":")" U2 R"(","attachments":[{"id":")" U1 R"(","node_label":"box","path":"/a","kind":"dir",
        "added_at":")" T1 R"("}],"is_working":true,"last_answer_at":"2024-05-01T12:00:00+02:00",
        "created_at":")" T1 R"(","updated_at":"2024-05-01T10:00:01.500Z","extra":{"x":[1]}})",
     "ChatInfo { id: " U1 ", project_id: Some(" U2 "), title: \"Plan \\\"A\\\"\", provider: OpenRouter, "
     "model: Some(\"m1\"), permission_mode: Some(\"plan\"), mcp_servers: Some([\"fs\"]), workspace_kind: Design, "
     "workspace_dir: \"/w\", session_id: Some(" U2 "), attachments: [ChatAttachment { id: " U1 ", node_id: None, "
     "node_label: \"box\", path: \"/a\", kind: Dir, added_at: " T1 " }], is_working: true, "
     "last_answer_at: Some(" T1 "), created_at: " T1 ", updated_at: 2024-05-01T10:00:01.500Z }"},
    {"chat, only the required members", outcome<ChatInfo>,
     R"({"id":")" U1 R"(","title":"t","provider":"claude","workspace_kind":"notes","workspace_dir":"",
        "is_working":false,"created_at":")" T1 R"(","updated_at":")" T1 R"(","mcp_servers":[]})",
     "ChatInfo { id: " U1 ", project_id: None, title: \"t\", provider: Claude, model: None, permission_mode: None, "
     "mcp_servers: Some([]), workspace_kind: Notes, workspace_dir: \"\", session_id: None, attachments: [], "
     "is_working: false, last_answer_at: None, created_at: " T1 ", updated_at: " T1 " }"},
    {"chat without is_working", outcome<ChatInfo>,
     R"({"id":")" U1 R"(","title":"t","provider":"claude","workspace_kind":"notes","workspace_dir":"",
        "created_at":")" T1 R"(","updated_at":")" T1 R"("})",
     "error: missing field `is_working`"},
    {"chat lacking title and updated_at names title", outcome<ChatInfo>, R"({"id":")" U1 R"("})",
     "error: missing field `title`"},
    {"chat workspace_dir null", outcome<ChatInfo>, R"({"workspace_dir":null})",
     "error: invalid type: null, expected a string"},
    {"chat attachments null", outcome<ChatInfo>, R"({"attachments":null})",
     "error: invalid type: null, expected a sequence"},
    {"chat provider copilot", outcome<ChatInfo>, R"({"provider":"copilot"})",
     "error: unknown variant `copilot`, expected one of `claude`, `codex`, `open_code`, `open_router`"},
    {"chat model twice, first null", outcome<ChatInfo>, R"({"model":null,"model":"m"})",
     "error: duplicate field `model`"},
    {"chat is_working 1", outcome<ChatInfo>, R"({"is_working":1})",
     "error: invalid type: integer `1`, expected a boolean"},
    {"chat array of 10", outcome<ChatInfo>,
     R"([")" U1 R"(",null,"t","claude",null,null,null,"notes","/w",null])",
     "error: invalid length 11, expected struct ChatInfo with 15 elements"},
    {"chat array of 14", outcome<ChatInfo>,
     R"([")" U1 R"(",null,"t","claude",null,null,null,"notes","/w",null,[],false,null,")" T1 R"("])",
     "error: invalid length 14, expected struct ChatInfo with 15 elements"},
    {"chat array of 16", outcome<ChatInfo>,
     R"([")" U1 R"(",null,"t","claude",null,null,null,"notes","/w",null,[],false,null,")" T1 R"(",")" T1 R"(",0])",
     "error: invalid length 16, expected 15 elements in sequence"},
    {"chat array of 15 with model null", outcome<ChatInfo>,
     R"([")" U1 R"(",null,"t","codex",null,null,null,"dedicated","/w",null,[],false,null,")" T1 R"(",")" T1 R"("])",
     "ChatInfo { id: " U1 ", project_id: None, title: \"t\", provider: Codex, model: None, permission_mode: None, "
     "mcp_servers: None, workspace_kind: Dedicated, workspace_dir: \"/w\", session_id: None, attachments: [], "
     "is_working: false, last_answer_at: None, created_at: " T1 ", updated_at: " T1 " }"},
    {"attachment that fails fails the chat", outcome<ChatInfo>, R"({"attachments":[{"id":")" U1 R"("}]})",
     "error: missing field `node_label`"},

    // ModelInfo
    {"model, required members only", outcome<ModelInfo>,
     R"({"provider":"claude","id":"opus","label":"Opus","tier":{"deep":null},"source":"curated"})",
     "ModelInfo { provider: \"claude\", id: \"opus\", label: \"Opus\", tier: Deep, context_window: None, "
     "source: Curated, recommended: false }"},
    {"model array of 6", outcome<ModelInfo>, R"(["codex","o4","O4","fast",4294967295,"open_router"])",
     "ModelInfo { provider: \"codex\", id: \"o4\", label: \"O4\", tier: Fast, context_window: Some(4294967295), "
     "source: OpenRouter, recommended: false }"},
    {"model array of 4", outcome<ModelInfo>, R"(["codex","o4","O4","fast"])",
     "error: invalid length 5, expected struct ModelInfo with 7 elements"},
    {"model array of 8", outcome<ModelInfo>, R"(["codex","o4","O4","fast",null,"config",true,0])",
     "error: invalid length 8, expected 7 elements in sequence"},
    {"model recommended null", outcome<ModelInfo>, R"({"recommended":null})",
     "error: invalid type: null, expected a boolean"},
    {"model context_window too large", outcome<ModelInfo>, R"({"context_window":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {"model lacking label and tier", outcome<ModelInfo>, R"({"provider":"p","id":"i","source":"provider"})",
     "error: missing field `label`"},
    {"model id as number", outcome<ModelInfo>, R"({"id":5})", "error: invalid type: integer `5`, expected a string"},
    {"model source unknown", outcome<ModelInfo>, R"({"source":"local"})",
     "error: unknown variant `local`, expected one of `provider`, `open_router`, `config`, `curated`"},

    // WorkerResult, MemberUsage, WorkerMeta
    {"worker result, reported_at alone", outcome<WorkerResult>, R"({"reported_at":")" T1 R"("})",
     "WorkerResult { success: None, result: None, reported_at: " T1 ", reported_via: Explicit }"},
    {"worker result array of 3", outcome<WorkerResult>, R"([false,"r",")" T1 R"("])",
     "WorkerResult { success: Some(false), result: Some(\"r\"), reported_at: " T1 ", reported_via: Explicit }"},
    {"worker result array of 2", outcome<WorkerResult>, R"([true,"r"])",
     "error: invalid length 2, expected struct WorkerResult with 4 elements"},
    {"worker result array of 5", outcome<WorkerResult>, R"([true,"r",")" T1 R"(","explicit",1])",
     "error: invalid length 5, expected 4 elements in sequence"},
    {"worker result reported_via as object", outcome<WorkerResult>,
     R"({"reported_at":")" T1 R"(","reported_via":{"stop_hook_fallback":{}}})",
     "WorkerResult { success: None, result: None, reported_at: " T1 ", reported_via: StopHookFallback }"},
    {"worker result reported_via null", outcome<WorkerResult>, R"({"reported_via":null})",
     "error: invalid type: null, expected string or map"},
    {"worker result reported_via {}", outcome<WorkerResult>, R"({"reported_via":{}})",
     "error: invalid value: map, expected map with a single key"},
    {"usage, required members only", outcome<MemberUsage>,
     R"({"context_tokens":1,"total_input_tokens":2,"total_output_tokens":3,"turns":4,"context_pct":255})",
     "MemberUsage { context_tokens: 1, context_window: None, context_window_source: None, context_pct: Some(255), "
     "total_input_tokens: 2, total_output_tokens: 3, turns: 4 }"},
    {"usage context_pct 256", outcome<MemberUsage>, R"({"context_pct":256})",
     "error: invalid value: integer `256`, expected u8"},
    {"usage context_pct 42.5", outcome<MemberUsage>, R"({"context_pct":42.5})",
     "error: invalid type: floating point `42.5`, expected u8"},
    {"usage context_tokens -1", outcome<MemberUsage>, R"({"context_tokens":-1})",
     "error: invalid value: integer `-1`, expected u64"},
    {"usage array of 3", outcome<MemberUsage>, R"([1,null,null])",
     "error: invalid length 4, expected struct MemberUsage with 7 elements"},
    {"usage array of 6", outcome<MemberUsage>, R"([1,null,"assumed",null,2,3])",
     "error: invalid length 6, expected struct MemberUsage with 7 elements"},
    {"worker meta, started_at alone", outcome<WorkerMeta>, R"({"started_at":")" T1 R"("})",
     "WorkerMeta { name: None, branch: None, working_dir: None, started_at: " T1 ", index: 0, "
     "permission_mode: Bypass }"},
    {"worker meta array of 3", outcome<WorkerMeta>, R"(["n","b","w"])",
     "error: invalid length 3, expected struct WorkerMeta with 6 elements"},
    {"worker meta permission_mode null", outcome<WorkerMeta>, R"({"permission_mode":null})",
     "error: invalid type: null, expected string or map"},
    {"worker meta permission_mode in capitals", outcome<WorkerMeta>, R"({"permission_mode":"Plan"})",
     "error: unknown variant `Plan`, expected one of `bypass`, `accept_edits`, `plan`"},
    {"worker meta index twice", outcome<WorkerMeta>, R"({"index":1,"index":1})", "error: duplicate field `index`"},

    // TeamMember and MergePreview
    {"member, required members only", outcome<TeamMember>,
     R"({"session_id":")" U1 R"(","is_leader":true,"agent":{"kind":"codex"},"state":{"exited":null}})",
     "TeamMember { session_id: " U1 ", is_leader: true, name: None, role: None, agent: Codex { args: None, "
     "model: None }, model: None, state: Exited, branch: None, working_dir: None, started_at: None, "
     "last_activity: None, result: None, permission_mode: Bypass, usage: None }"},
    {"member array of 7", outcome<TeamMember>,
     R"([")" U1 R"(",false,null,null,{"kind":"custom","command":"x"},null,"idle"])",
     "TeamMember { session_id: " U1 ", is_leader: false, name: None, role: None, agent: Custom { command: \"x\", "
     "args: None }, model: None, state: Idle, branch: None, working_dir: None, started_at: None, "
     "last_activity: None, result: None, permission_mode: Bypass, usage: None }"},
    {"member array of 5", outcome<TeamMember>, R"([")" U1 R"(",false,null,null,{"kind":"claude"}])",
     "error: invalid length 6, expected struct TeamMember with 14 elements"},
    {"member array of 2", outcome<TeamMember>, R"([")" U1 R"(",false])",
     "error: invalid length 4, expected struct TeamMember with 14 elements"},
    {"member state null", outcome<TeamMember>, R"({"state":null})",
     "error: invalid type: null, expected string or map"},
    {"member without state", outcome<TeamMember>,
     R"({"session_id":")" U1 R"(","is_leader":true,"agent":{"kind":"codex"}})", "error: missing field `state`"},
    {"member result without reported_at", outcome<TeamMember>, R"({"result":{"success":true}})",
     "error: missing field `reported_at`"},
    {"member usage without turns", outcome<TeamMember>,
     R"({"usage":{"context_tokens":1,"total_input_tokens":2,"total_output_tokens":3}})",
     "error: missing field `turns`"},
    {"member name twice, first null", outcome<TeamMember>, R"({"name":null,"name":"n"})",
     "error: duplicate field `name`"},
    {"merge preview, required members only", outcome<MergePreview>,
     R"({"worker_session_id":")" U1 R"(","branch":"w1","ahead_commits":0})",
     "MergePreview { worker_session_id: " U1 ", name: None, branch: \"w1\", ahead_commits: 0, changed_files: [], "
     "conflicts: [], merged: false, error: None }"},
    {"merge preview ahead_commits -1", outcome<MergePreview>, R"({"ahead_commits":-1})",
     "error: invalid value: integer `-1`, expected usize"},
    {"merge preview ahead_commits 2.0", outcome<MergePreview>, R"({"ahead_commits":2.0})",
     "error: invalid type: floating point `2.0`, expected usize"},
    {"merge preview changed_files null", outcome<MergePreview>, R"({"changed_files":null})",
     "error: invalid type: null, expected a sequence"},
    {"merge preview array of 1", outcome<MergePreview>, R"([")" U1 R"("])",
     "error: invalid length 2, expected struct MergePreview with 8 elements"},
    {"merge preview array of 3", outcome<MergePreview>, R"([")" U1 R"(",null,"b"])",
     "error: invalid length 3, expected struct MergePreview with 8 elements"},
    {"merge preview array of 9", outcome<MergePreview>, R"([")" U1 R"(",null,"b",1,[],[],true,null,0])",
     "error: invalid length 9, expected 8 elements in sequence"},

    // Team
    {"team, required members only", outcome<Team>,
     R"({"id":")" U1 R"(","name":"t","leader_session_id":")" U2 R"(","status":{"inactive":null},
        "created_at":")" T1 R"(","last_active":")" T1 R"(","members":[1],"project_id":null,"final_result":null})",
     "Team { id: " U1 ", name: \"t\", leader_session_id: " U2 ", worker_session_ids: [], status: Inactive, "
     "created_at: " T1 ", last_active: " T1 ", updated_at: 1970-01-01T00:00:00Z, project_id: None, "
     "worker_results: {}, final_result: None, leader_agent: Claude { args: None, model: None }, worker_agents: {}, "
     "headless: false, root_dir: None, permission_mode: Bypass, worker_roles: {}, leader_instructions: None, "
     "worker_instructions: None, worker_meta: {}, queued_assignments: [] }"},
    {"team maps", outcome<Team>,
     R"({"id":")" U1 R"(","name":"t","leader_session_id":")" U2 R"(","status":"active",
        "created_at":")" T1 R"(","last_active":")" T1 R"(","worker_roles":{"w":"a","not-a-uuid":"b","w":"c"},
        "worker_results":{"w":{"reported_at":")" T1 R"("}},"worker_agents":{"w":["llama",["-v"]]},
        "worker_meta":{"w":{"started_at":")" T1 R"(","index":2}}})",
     "Team { id: " U1 ", name: \"t\", leader_session_id: " U2 ", worker_session_ids: [], status: Active, "
     "created_at: " T1 ", last_active: " T1 ", updated_at: 1970-01-01T00:00:00Z, project_id: None, "
     "worker_results: {\"w\": WorkerResult { success: None, result: None, reported_at: " T1 ", "
     "reported_via: Explicit }}, final_result: None, leader_agent: Claude { args: None, model: None }, "
     "worker_agents: {\"w\": Llama { args: Some([\"-v\"]), model: None }}, headless: false, root_dir: None, "
     "permission_mode: Bypass, worker_roles: {\"not-a-uuid\": \"b\", \"w\": \"c\"}, leader_instructions: None, "
     "worker_instructions: None, worker_meta: {\"w\": WorkerMeta { name: None, branch: None, working_dir: None, "
     "started_at: " T1 ", index: 2, permission_mode: Bypass }}, queued_assignments: [] }"},
    {"team without status", outcome<Team>,
     R"({"id":")" U1 R"(","name":"t","leader_session_id":")" U2 R"(","created_at":")" T1 R"(",
        "last_active":")" T1 R"("})",
     "error: missing field `status`"},
    {"team lacking name and created_at", outcome<Team>, R"({"id":")" U1 R"("})", "error: missing field `name`"},
    {"team headless null", outcome<Team>, R"({"headless":null})", "error: invalid type: null, expected a boolean"},
    {"team worker_session_ids null", outcome<Team>, R"({"worker_session_ids":null})",
     "error: invalid type: null, expected a sequence"},
    {"team worker_roles null", outcome<Team>, R"({"worker_roles":null})",
     "error: invalid type: null, expected a map"},
    {"team status paused", outcome<Team>, R"({"status":"paused"})",
     "error: unknown variant `paused`, expected `active` or `inactive`"},
    {"team worker_meta twice", outcome<Team>, R"({"worker_meta":{},"worker_meta":{}})",
     "error: duplicate field `worker_meta`"},
    {"team array of 3", outcome<Team>, R"([")" U1 R"(","t",")" U2 R"("])",
     "error: invalid length 4, expected struct Team with 21 elements"},
    {"team array of 6", outcome<Team>, R"([")" U1 R"(","t",")" U2 R"(",[],"active",")" T1 R"("])",
     "error: invalid length 6, expected struct Team with 21 elements"},
    {"team array of 22", outcome<Team>,
     R"([")" U1 R"(","t",")" U2 R"(",[],"active",")" T1 R"(",")" T1 R"(",")" T1 R"(",null,{},null,
        {"kind":"claude"},{},false,null,"plan",{},null,null,{},[],0])",
     "error: invalid length 22, expected 21 elements in sequence"},

    // QueuedAssignment, InboxEntry, TeamChatMessage
    {"queued assignment, all options null", outcome<QueuedAssignment>,
     R"({"id":")" U1 R"(","prompt":"p","name":null,"role":null,"agent":null,"tier":null,"permission_mode":null,
        "queued_at":")" T1 R"("})",
     "QueuedAssignment { id: " U1 ", prompt: \"p\", name: None, role: None, agent: None, tier: None, "
     "permission_mode: None, queued_at: " T1 " }"},
    {"queued assignment, every member", outcome<QueuedAssignment>,
     R"({"id":")" U1 R"(","prompt":"p","name":"n","role":"r","agent":{"kind":"open_code","model":"x"},
        "tier":"balanced","permission_mode":{"plan":null},"queued_at":")" T1 R"("})",
     "QueuedAssignment { id: " U1 ", prompt: \"p\", name: Some(\"n\"), role: Some(\"r\"), "
     "agent: Some(OpenCode { args: None, model: Some(\"x\") }), tier: Some(Balanced), permission_mode: Some(Plan), "
     "queued_at: " T1 " }"},
    {"queued assignment tier turbo", outcome<QueuedAssignment>, R"({"tier":"turbo"})",
     "error: unknown variant `turbo`, expected one of `fast`, `balanced`, `deep`"},
    {"queued assignment agent 5", outcome<QueuedAssignment>, R"({"agent":5})",
     "error: invalid type: integer `5`, expected internally tagged enum TeamAgent"},
    {"queued assignment array of 5", outcome<QueuedAssignment>, R"([")" U1 R"(","p",null,null,null])",
     "error: invalid length 7, expected struct QueuedAssignment with 8 elements"},
    {"queued assignment array of 1", outcome<QueuedAssignment>, R"([")" U1 R"("])",
     "error: invalid length 1, expected struct QueuedAssignment with 8 elements"},
    {"inbox entry", outcome<InboxEntry>,
     R"({"seq":18446744073709551615,"from_session_id":")" U1 R"(","payload":"hi\nthere","delivered_at":")" T1 R"("})",
     "InboxEntry { seq: 18446744073709551615, from_session_id: " U1 ", payload: \"hi\\nthere\", delivered_at: " T1
     " }"},
    {"inbox entry seq -1", outcome<InboxEntry>, R"({"seq":-1})", "error: invalid value: integer `-1`, expected u64"},
    {"inbox entry without payload", outcome<InboxEntry>,
     R"({"seq":1,"from_session_id":")" U1 R"(","delivered_at":")" T1 R"("})", "error: missing field `payload`"},
    {"inbox entry payload null", outcome<InboxEntry>, R"({"payload":null})",
     "error: invalid type: null, expected a string"},
    {"inbox entry array of 5", outcome<InboxEntry>, R"([1,")" U1 R"(","p",")" T1 R"(",0])",
     "error: invalid length 5, expected 4 elements in sequence"},
    {"team chat message without to_session_id", outcome<TeamChatMessage>,
     R"({"id":")" U1 R"(","from_session_id":")" U2 R"(","payload":"p","sent_at":")" T1 R"("})",
     "TeamChatMessage { id: " U1 ", from_session_id: " U2 ", to_session_id: None, payload: \"p\", sent_at: " T1
     " }"},
    {"team chat message array of 4", outcome<TeamChatMessage>, R"([")" U1 R"(",")" U2 R"(",null,"p"])",
     "error: invalid length 4, expected struct TeamChatMessage with 5 elements"},
    {"team chat message array of 2", outcome<TeamChatMessage>, R"([")" U1 R"(",")" U2 R"("])",
     "error: invalid length 2, expected struct TeamChatMessage with 5 elements"},
    {"team chat message to_session_id not a UUID", outcome<TeamChatMessage>, R"({"to_session_id":"1234"})",
     "error: UUID parsing failed: invalid length: expected length 32 for simple format, found 4"},
    {"team chat message not a record", outcome<TeamChatMessage>, R"("x")",
     "error: invalid type: string \"x\", expected struct TeamChatMessage"},

    // DiscoveredNode and OsUserInfo
    {"discovered node, address alone", outcome<DiscoveredNode>, R"({"address":"10.0.0.2:9178","port":1})",
     "DiscoveredNode { address: \"10.0.0.2:9178\", hostname: None, reachable: false, is_vesk_daemon: false, "
     "daemon_version: None, display_name: None, source: None }"},
    {"discovered node, second names", outcome<DiscoveredNode>,
     R"({"address":"a","tailscale_hostname":"box","is_kqd":true,"source":"tailscale+lan"})",
     "DiscoveredNode { address: \"a\", hostname: Some(\"box\"), reachable: false, is_vesk_daemon: true, "
     "daemon_version: None, display_name: None, source: Some(\"tailscale+lan\") }"},
    {"discovered node, both host names", outcome<DiscoveredNode>,
     R"({"address":"a","hostname":"b","tailscale_hostname":"b"})", "error: duplicate field `hostname`"},
    {"discovered node, both daemon flags", outcome<DiscoveredNode>, R"({"is_kqd":true,"is_vesk_daemon":true})",
     "error: duplicate field `is_vesk_daemon`"},
    {"discovered node reachable null", outcome<DiscoveredNode>, R"({"reachable":null})",
     "error: invalid type: null, expected a boolean"},
    {"discovered node array of one", outcome<DiscoveredNode>, R"(["a"])",
     "DiscoveredNode { address: \"a\", hostname: None, reachable: false, is_vesk_daemon: false, "
     "daemon_version: None, display_name: None, source: None }"},
    {"discovered node empty array", outcome<DiscoveredNode>, R"([])",
     "error: invalid length 0, expected struct DiscoveredNode with 7 elements"},
    {"discovered node array of 8", outcome<DiscoveredNode>, R"(["a",null,true,true,null,null,null,1])",
     "error: invalid length 8, expected 7 elements in sequence"},
    {"discovered node without address", outcome<DiscoveredNode>, R"({"reachable":true})",
     "error: missing field `address`"},
    {"os user, username alone", outcome<OsUserInfo>, R"({"username":"ann"})",
     "OsUserInfo { username: \"ann\", uid: None, is_system: false, home_dir: None }"},
    {"os user uid at the limit", outcome<OsUserInfo>, R"(["root",4294967295,true,"/root"])",
     "OsUserInfo { username: \"root\", uid: Some(4294967295), is_system: true, home_dir: Some(\"/root\") }"},
    {"os user uid too large", outcome<OsUserInfo>, R"({"uid":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {"os user uid 1.5", outcome<OsUserInfo>, R"({"uid":1.5})",
     "error: invalid type: floating point `1.5`, expected u32"},

    // FsEntry, FsTreeFile, GitChange, WorktreeInfo, ProcessInfo
    {"fs entry without modified", outcome<FsEntry>,
     R"({"name":"a","path":"/a","kind":{"dir":null},"size":18446744073709551615,"modified":null})",
     "FsEntry { name: \"a\", path: \"/a\", kind: Dir, size: 18446744073709551615, modified: None, "
     "is_symlink_dir: false }"},
    {"fs entry array of 4", outcome<FsEntry>, R"(["l","/l","symlink",0])",
     "FsEntry { name: \"l\", path: \"/l\", kind: Symlink, size: 0, modified: None, is_symlink_dir: false }"},
    {"fs entry negative modified", outcome<FsEntry>, R"(["f","/f","file",3,-5,true])",
     "FsEntry { name: \"f\", path: \"/f\", kind: File, size: 3, modified: Some(-5), is_symlink_dir: true }"},
    {"fs entry array of 3", outcome<FsEntry>, R"(["a","/a","dir"])",
     "error: invalid length 3, expected struct FsEntry with 6 elements"},
    {"fs entry kind link", outcome<FsEntry>, R"({"kind":"link"})",
     "error: unknown variant `link`, expected one of `dir`, `file`, `symlink`"},
    {"fs entry is_symlink_dir null", outcome<FsEntry>, R"({"is_symlink_dir":null})",
     "error: invalid type: null, expected a boolean"},
    {"fs entry size -1", outcome<FsEntry>, R"({"size":-1})", "error: invalid value: integer `-1`, expected u64"},
    {"fs tree file", outcome<FsTreeFile>, R"({"path":"a/b","size":7,"mode":1})",
     "FsTreeFile { path: \"a/b\", size: 7 }"},
    {"fs tree file without size", outcome<FsTreeFile>, R"({"path":"a"})", "error: missing field `size`"},
    {"fs tree file array of 1", outcome<FsTreeFile>, R"(["a"])",
     "error: invalid length 1, expected struct FsTreeFile with 2 elements"},
    {"git change, rename", outcome<GitChange>, R"({"path":"b.txt","status":"R","old_path":"a.txt"})",
     "GitChange { path: \"b.txt\", status: \"R\", old_path: Some(\"a.txt\") }"},
    {"git change array of 2", outcome<GitChange>, R"(["p","??"])",
     "GitChange { path: \"p\", status: \"??\", old_path: None }"},
    {"git change array of 1", outcome<GitChange>, R"(["p"])",
     "error: invalid length 1, expected struct GitChange with 3 elements"},
    {"git change path twice", outcome<GitChange>, R"({"path":"a","path":"a"})", "error: duplicate field `path`"},
    {"worktree", outcome<WorktreeInfo>,
     R"({"path":"/wt","project_id":")" U1 R"(","branch":"w","base_sha":"b","head_sha":"h","dirty":true,
        "created_at":"2024-05-01T12:00:00+02:00"})",
     "WorktreeInfo { path: \"/wt\", project_id: " U1 ", branch: \"w\", base_sha: \"b\", head_sha: \"h\", "
     "dirty: true, team_id: None, created_at: " T1 " }"},
    {"worktree dirty as text", outcome<WorktreeInfo>, R"({"dirty":"true"})",
     "error: invalid type: string \"true\", expected a boolean"},
    {"worktree array of 6", outcome<WorktreeInfo>, R"(["/wt",")" U1 R"(","w","b","h",false])",
     "error: invalid length 7, expected struct WorktreeInfo with 8 elements"},
    {"worktree team_id not a UUID", outcome<WorktreeInfo>, R"({"team_id":"1234"})",
     "error: UUID parsing failed: invalid length: expected length 32 for simple format, found 4"},
    {"process, pid alone", outcome<ProcessInfo>, R"([4294967295])",
     "ProcessInfo { pid: 4294967295, working_dir: None, cmdline: None }"},
    {"process empty array", outcome<ProcessInfo>, R"([])",
     "error: invalid length 0, expected struct ProcessInfo with 3 elements"},
    {"process pid too large", outcome<ProcessInfo>, R"({"pid":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32"},
};
// clang-format on

TEST(RecordsA, FixturesReadToTheirDiagnosticTextOrError) {
    for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.expected) << c.what;
}

}  // namespace

namespace {

// The desktop app's written form of a chat leaves out an absent project and
// writes the other absent options as null.
TEST(RecordsA, ChatWrittenFormLeavesOutOnlyTheAbsentProject) {
    auto chat = read_json<ChatInfo>(R"({"id":")" U1 R"(","title":"t","provider":"open_code","workspace_kind":"design",
        "workspace_dir":"/w","is_working":true,"created_at":")" T1 R"(","updated_at":")" T1 R"("})");
    ASSERT_TRUE(chat.has_value());
    EXPECT_EQ(to_json(*chat),
              R"({"id":")" U1 R"(","title":"t","provider":"open_code","model":null,"permission_mode":null,)"
              R"("mcp_servers":null,"workspace_kind":"design","workspace_dir":"/w","session_id":null,)"
              R"("attachments":[],"is_working":true,"last_answer_at":null,"created_at":")" T1 R"(",)"
              R"("updated_at":")" T1 R"("})");
    chat->project_id = chat->id;
    EXPECT_EQ(to_json(*chat).rfind(R"({"id":")" U1 R"(","project_id":")" U1 R"(","title")", 0), 0u);
}

}  // namespace

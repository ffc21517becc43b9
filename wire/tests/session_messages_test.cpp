// Frames of the session, terminal and agent session kinds, read through the whole message reader.

#include <gtest/gtest.h>

#include "wire/tests/fixtures.hpp"

namespace vesk::wire {
namespace {

using testing::check_fixtures;
using testing::Fixture;

TEST(SessionMessages, ReadWithTheirPresenceRules) {
    const Fixture cases[] = {
        {R"({"type":"session_created","session":$SI})", "SessionCreated { session: $SD }"},
        {R"(["session_created",$SI])", "SessionCreated { session: $SD }"},
        {R"(["terminal_opened",$SI,$SI])", "error: invalid length 2, expected 1 element in sequence"},
        {R"(["terminal_opened"])", "error: invalid length 0, expected struct variant ServerMessage::TerminalOpened with 1 element"},
        {R"({"type":"session_updated"})", "error: missing field `session`"},
        {R"({"type":"session_list","sessions":[]})", "SessionList { sessions: [] }"},
        {R"({"type":"session_list","sessions":[$SI,$SI]})", "SessionList { sessions: [$SD, $SD] }"},
        {R"({"type":"session_list","sessions":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"session_list"})", "error: missing field `sessions`"},
        {R"({"type":"session_list","sessions":[$SI,{}]})", "error: missing field `id`"},
        {R"({"type":"attached","session_id":"$U"})", "Attached { session_id: $U }"},
        {R"({"type":"attached","session_id":"not-a-uuid"})", "error: UUID parsing failed: *"},
        {R"({"type":"detached","session_id":5})", "error: invalid type: integer `5`, expected a formatted UUID string"},
        {R"({"type":"output","session_id":"$U","data":"hi"})", "Output { session_id: $U, seq: 0, data: \"hi\" }"},
        {R"({"type":"output","session_id":"$U","seq":null,"data":"hi"})", "error: invalid type: null, expected u64"},
        {R"({"type":"output","session_id":"$U","seq":-1,"data":"hi"})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"type":"output","session_id":"$U","seq":18446744073709551615,"data":""})", "Output { session_id: $U, seq: 18446744073709551615, data: \"\" }"},
        {R"({"type":"output","session_id":"$U","seq":18446744073709551616,"data":""})", "error: invalid type: floating point *"},
        {R"(["output","$U",7,"x"])", "Output { session_id: $U, seq: 7, data: \"x\" }"},
        {R"(["output","$U","x"])", "error: invalid type: string \"x\", expected u64"},
        {R"(["output","$U"])", "error: invalid length 2, expected struct variant ServerMessage::Output with 3 elements"},
        {R"(["output"])", "error: invalid length 0, expected struct variant ServerMessage::Output with 3 elements"},
        {R"(["output","$U",1,"x",2])", "error: invalid length 4, expected 3 elements in sequence"},
        {R"({"type":"output","seq":1,"data":"x"})", "error: missing field `session_id`"},
        {R"({"type":"output","seq":1})", "error: missing field `session_id`"},
        {R"({"type":"output","session_id":5,"session_id":"$U"})", "error: invalid type: integer `5`, expected a formatted UUID string"},
        {R"({"type":"output","session_id":"$U","session_id":7,"data":"x"})", "error: duplicate field `session_id`"},
        {R"({"type":"output","x":1,"x":2,"session_id":"$U","data":"x"})", "Output { session_id: $U, seq: 0, data: \"x\" }"},
        {R"({"type":"output","Session_Id":"$U","data":"x"})", "error: missing field `session_id`"},
        {R"({"type":"session_killed","session_id":"$U"})", "SessionKilled { session_id: $U }"},
        {R"({"type":"session_unknown","session_id":"{6F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B}"})", "SessionUnknown { session_id: $U }"},
        {R"({"type":"session_unknown","session_id":"urn:uuid:6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b"})", "SessionUnknown { session_id: $U }"},
        {R"({"type":"session_unknown","session_id":"6f1e2d3c4b5a49788a6b5c4d3e2f1a0b"})", "SessionUnknown { session_id: $U }"},
        {R"({"type":"session_unknown","session_id":"URN:UUID:6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b"})", "error: UUID parsing failed: *"},
        {R"({"type":"session_claimed","session_id":"$U"})", "SessionClaimed { session_id: $U, claimed_by: None, claim_id: None }"},
        {R"({"type":"session_claimed","session_id":"$U","claimed_by":null})", "SessionClaimed { session_id: $U, claimed_by: None, claim_id: None }"},
        {R"({"type":"session_claimed","session_id":"$U","claimed_by":null,"claimed_by":"x"})", "error: duplicate field `claimed_by`"},
        {R"(["session_claimed","$U"])", "SessionClaimed { session_id: $U, claimed_by: None, claim_id: None }"},
        {R"(["session_claimed","$U",null,"c1"])", "SessionClaimed { session_id: $U, claimed_by: None, claim_id: Some(\"c1\") }"},
        {R"(["session_claimed","$U",null,"c1",1])", "error: invalid length 4, expected 3 elements in sequence"},
        {R"({"type":"session_claimed","session_id":"$U"} )", "SessionClaimed { session_id: $U, claimed_by: None, claim_id: None }"},
    };
    check_fixtures(cases);
}
TEST(SessionInfoRecord, ReadInObjectAndArrayForms) {
    const Fixture cases[] = {
        {R"({"type":"session_created","session":{$SB}})", "SessionCreated { session: $SD }"},
        {R"({"type":"session_created","session":{$SB,"name":null,"model":null,"adopted_pid":null,"project_id":null,"run_as_user":null,"command":null,"node_id":null,"team_id":null,"project_root":null,"dev_server":null,"claimed_by":null,"claim_id":null,"pty_cols":null,"pty_rows":null,"terminal_title":null,"attention_reason":null,"attention_prompt":null}})", "SessionCreated { session: $SD }"},
        {R"({"type":"session_created","session":{$SB,"hidden":null}})", "error: invalid type: null, expected a boolean"},
        {R"({"type":"session_created","session":{$SB,"tags":null}})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"session_created","session":{$SB,"kind":null}})", "error: invalid type: null, expected internally tagged enum TerminalKind"},
        {R"({"type":"session_created","session":{$SB,"provider":null}})", "error: invalid type: null, expected string or map"},
        {R"({"type":"session_created","session":{}})", "error: missing field `id`"},
        {R"({"type":"session_created","session":{"id":"$U"}})", "error: missing field `mode`"},
        {R"({"type":"session_created","session":{"attached_clients":1,"last_active":"$T","created_at":"$T","working_dir":"/w","mode":"pty","id":"$U","extra":[1,{"a":null}]}})", "SessionCreated { session: $SD }"},
        {R"({"type":"session_created","session":{$SB,"attached_clients":2}})", "error: duplicate field `attached_clients`"},
        {R"({"type":"session_created","session":{"id":"$U","mode":"pty","working_dir":"/w","created_at":"$T","last_active":"$T","attached_clients":4294967295}})", "~attached_clients: 4294967295,"},
        {R"({"type":"session_created","session":{"id":"$U","mode":"pty","working_dir":"/w","created_at":"$T","last_active":"$T","attached_clients":4294967296}})", "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"session_created","session":{"id":"$U","mode":"pty","working_dir":"/w","created_at":"$T","last_active":"$T","attached_clients":-1}})", "error: invalid value: integer `-1`, expected u32"},
        {R"({"type":"session_created","session":{"id":"$U","mode":"pty","working_dir":"/w","created_at":"$T","last_active":"$T","attached_clients":1.5}})", "error: invalid type: floating point `1.5`, expected u32"},
        {R"({"type":"session_created","session":{$SB,"pty_cols":65535}})", "~pty_cols: Some(65535),"},
        {R"({"type":"session_created","session":{$SB,"pty_cols":65536}})", "error: invalid value: integer `65536`, expected u16"},
        {R"({"type":"session_created","session":{$SB,"provider":"copilot"}})", "error: unknown variant `copilot`, expected one of `claude`, `codex`, `open_code`, `open_router`"},
        {R"({"type":"session_created","session":{$SB,"provider":"Claude"}})", "error: unknown variant `Claude`, expected one of `claude`, `codex`, `open_code`, `open_router`"},
        {R"({"type":"session_created","session":{$SB,"provider":{"codex":null}}})", "~provider: Codex,"},
        {R"({"type":"session_created","session":{$SB,"kind":{"type":"claude","x":1}}})", "~kind: Claude,"},
        {R"({"type":"session_created","session":{$SB,"kind":{"type":"shell"}}})", "error: missing field `command`"},
        {R"({"type":"session_created","session":{$SB,"kind":{"type":"shell","command":"ssh"}}})", "~kind: Shell { command: \"ssh\", args: None },"},
        {R"({"type":"session_created","session":{"id":"$U","mode":"sdk","working_dir":"/w","created_at":"2024-05-01 09:03:07z","last_active":"2024-05-01T11:03:07+02:00","attached_clients":0}})", "~created_at: 2024-05-01T09:03:07Z, last_active: 2024-05-01T09:03:07Z,"},
        {R"({"type":"session_created","session":{"id":"$U","mode":"pty","working_dir":"/w","created_at":"2024-05-01T09:03:07","last_active":"$T","attached_clients":0}})", "error: *"},
        {R"({"type":"session_created","session":{"id":"$U","mode":"pty","working_dir":"/w","created_at":5,"last_active":"$T","attached_clients":0}})", "error: invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {R"({"type":"session_created","session":{"id":"6F1E2D3C4B5A49788A6B5C4D3E2F1A0B","mode":"pty","working_dir":"/w","created_at":"$T","last_active":"$T","attached_clients":1}})", "SessionCreated { session: $SD }"},
        {R"({"type":"session_created","session":["$U",null,"pty","/w",null,"$T","$T",1,null,null,null,null,null,{"type":"claude"},"claude",false,null]})", "SessionCreated { session: $SD }"},
        {R"({"type":"session_created","session":["$U",null,"pty","/w",null,"$T","$T",1,null,null,null,null]})", "error: invalid length 16, expected struct SessionInfo with 30 elements"},
        {R"({"type":"session_created","session":["$U",null,"pty","/w",null,"$T","$T",1,null,null,null,null,null,{"type":"claude"},"claude",false]})", "error: invalid length 16, expected struct SessionInfo with 30 elements"},
        {R"({"type":"session_created","session":["$U",null,"pty"]})", "error: invalid length 3, expected struct SessionInfo with 30 elements"},
        {R"({"type":"session_created","session":["$U",null,"pty","/w",null,"$T","$T",1,null,null,null,null,null,{"type":"claude"},"claude",false,null,false,null,[],null,null,null,null,null,null,false,false,null,null,1]})", "error: invalid length 31, expected 30 elements in sequence"},
        {R"({"type":"session_created","session":"x"})", "error: invalid type: string \"x\", expected struct SessionInfo"},
        {R"({"type":"session_created","session":{$SB,"dev_server":{"port":3000,"bound_host":"localhost","urls":[]}}})", "~dev_server: Some(DevServerInfo { port: 3000, bound_host: \"localhost\", urls: [] }),"},
        {R"({"type":"session_created","session":{$SB,"dev_server":{"port":3000,"bound_host":"h","urls":[{"kind":"lan","url":"http://x"}]}}})", "~urls: [DevServerUrl { kind: Lan, url: \"http://x\" }] }"},
        {R"({"type":"session_created","session":{$SB,"dev_server":{"port":3000,"bound_host":"h"}}})", "error: missing field `urls`"},
        {R"({"type":"session_created","session":{$SB,"dev_server":{"port":70000,"bound_host":"h","urls":[]}}})", "error: invalid value: integer `70000`, expected u16"},
        {R"({"type":"session_created","session":{$SB,"dev_server":{"port":1,"bound_host":"h","urls":[{"kind":"wan","url":"u"}]}}})", "error: unknown variant `wan`, expected one of `localhost`, `lan`, `tailnet`"},
        {R"({"type":"session_created","session":{$SB,"dev_server":[1,"h"]}})", "error: invalid length 2, expected struct DevServerInfo with 3 elements"},
        {R"({"type":"session_created","session":{$SB,"dev_server":{"port":1,"bound_host":"h","urls":[["lan"]]}}})", "error: invalid length 1, expected struct DevServerUrl with 2 elements"},
    };
    check_fixtures(cases);
}
TEST(TerminalMessages, ReadResizesCompletionAndTags) {
    const Fixture cases[] = {
        {R"({"type":"pty_resize_boundary","session_id":"$U","seq":3,"cols":80,"rows":24})", "PtyResizeBoundary { session_id: $U, seq: 3, cols: 80, rows: 24, request_id: None }"},
        {R"({"type":"pty_resize_boundary","session_id":"$U","seq":3,"cols":80,"rows":24,"request_id":null})", "PtyResizeBoundary { session_id: $U, seq: 3, cols: 80, rows: 24, request_id: None }"},
        {R"(["pty_resize_boundary","$U",3,80,24])", "PtyResizeBoundary { session_id: $U, seq: 3, cols: 80, rows: 24, request_id: None }"},
        {R"(["pty_resize_boundary","$U",3,80,24,null])", "PtyResizeBoundary { session_id: $U, seq: 3, cols: 80, rows: 24, request_id: None }"},
        {R"(["pty_resize_boundary","$U",3,80,24,"$U"])", "PtyResizeBoundary { session_id: $U, seq: 3, cols: 80, rows: 24, request_id: Some($U) }"},
        {R"(["pty_resize_boundary","$U",3,80])", "error: invalid length 3, expected struct variant ServerMessage::PtyResizeBoundary with 5 elements"},
        {R"({"type":"pty_resize_result","session_id":"$U","status":"applied","cols":80,"rows":24})", "error: missing field `request_id`"},
        {R"({"type":"pty_resize_result","session_id":"$U","request_id":"$U","status":"not_owner","cols":80,"rows":24})", "PtyResizeResult { session_id: $U, request_id: $U, status: NotOwner, cols: 80, rows: 24, message: None }"},
        {R"({"type":"pty_resize_result","session_id":"$U","request_id":"$U","status":{"applied":null},"cols":65535,"rows":1,"message":"m"})", "PtyResizeResult { session_id: $U, request_id: $U, status: Applied, cols: 65535, rows: 1, message: Some(\"m\") }"},
        {R"({"type":"pty_resize_result","session_id":"$U","request_id":"$U","status":"Applied","cols":80,"rows":24})", "error: unknown variant `Applied`, expected one of `applied`, `unchanged`, `not_owner`, `not_found`, `failed`"},
        {R"({"type":"pty_resize_result","session_id":"$U","request_id":"$U","status":3,"cols":80,"rows":24})", "error: invalid type: integer `3`, expected string or map"},
        {R"({"type":"pty_resize_result","session_id":"$U","request_id":"$U","status":{},"cols":80,"rows":24})", "error: invalid value: map, expected map with a single key"},
        {R"({"type":"pty_resize_result","session_id":"$U","request_id":"$U","status":{"failed":1},"cols":80,"rows":24})", "error: invalid type: integer `1`, expected unit"},
        {R"({"type":"pty_resize_result","session_id":"$U","request_id":"$U","status":"failed","cols":65536,"rows":24})", "error: invalid value: integer `65536`, expected u16"},
        {R"({"type":"pty_resize_result","session_id":"$U","request_id":"$U","status":"failed","cols":80.5,"rows":24})", "error: invalid type: floating point `80.5`, expected u16"},
        {R"({"type":"session_completed","session_id":"$U","exit_code":-1})", "SessionCompleted { session_id: $U, exit_code: Some(-1) }"},
        {R"({"type":"session_completed","session_id":"$U","exit_code":null})", "SessionCompleted { session_id: $U, exit_code: None }"},
        {R"(["session_completed","$U"])", "SessionCompleted { session_id: $U, exit_code: None }"},
        {R"({"type":"session_tags_updated","session_id":"$U","tags":[]})", "SessionTagsUpdated { session_id: $U, tags: [] }"},
        {R"({"type":"session_tags_updated","session_id":"$U","tags":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"session_tags_updated","session_id":"$U","tags":["a",1]})", "error: invalid type: integer `1`, expected a string"},
        {R"(["resync_required","$U",1,2])", "error: invalid length 3, expected 2 elements in sequence"},
        {R"(["resync_required","$U"])", "error: invalid length 1, expected struct variant ServerMessage::ResyncRequired with 2 elements"},
        {R"({"type":"resync_required","session_id":"00000000-0000-0000-0000-000000000000","last_seq":42})", "ResyncRequired { session_id: 00000000-0000-0000-0000-000000000000, last_seq: 42 }"},
        {R"({"type":"pty_resize_boundary","session_id":"$U","seq":1,"cols":1,"rows":1,"request_id":null,"request_id":null})", "error: duplicate field `request_id`"},
    };
    check_fixtures(cases);
}

TEST(TerminalMessages, ReadAgentSessions) {
    const Fixture cases[] = {
        {R"({"type":"agent_auth_required","session_id":"$U","working_dir":"/w","provider":"open_router","detail":"d"})", "AgentAuthRequired { session_id: $U, run_as_user: None, working_dir: \"/w\", provider: OpenRouter, detail: \"d\" }"},
        {R"({"type":"agent_auth_required","session_id":"$U","run_as_user":null,"working_dir":"/w","provider":{"codex":{}},"detail":"d"})", "AgentAuthRequired { session_id: $U, run_as_user: None, working_dir: \"/w\", provider: Codex, detail: \"d\" }"},
        {R"({"type":"agent_auth_required","session_id":"$U","working_dir":"/w","provider":"claude"})", "error: missing field `detail`"},
        {R"({"type":"agent_auth_required","session_id":"$U","working_dir":"/w","detail":"d"})", "error: missing field `provider`"},
        {R"({"type":"agent_auth_required","session_id":"$U","working_dir":"/w","provider":"OpenRouter","detail":"d"})", "error: unknown variant `OpenRouter`, expected one of `claude`, `codex`, `open_code`, `open_router`"},
        {R"({"type":"agent_auth_required","session_id":"$U","working_dir":"/w","provider":null,"detail":"d"})", "error: invalid type: null, expected string or map"},
        {R"(["agent_auth_required","$U"])", "error: invalid length 2, expected struct variant ServerMessage::AgentAuthRequired with 5 elements"},
        {R"({"type":"agent_login_prompt","session_id":"$U","provider":"codex","url":"u","needs_code":"true"})", "error: invalid type: string \"true\", expected a boolean"},
        {R"({"type":"agent_login_prompt","session_id":"$U","provider":"codex","url":"u","needs_code":true})", "AgentLoginPrompt { session_id: $U, provider: Codex, url: \"u\", user_code: None, needs_code: true }"},
        {R"(["agent_login_prompt","$U","codex","u"])", "error: invalid length 4, expected struct variant ServerMessage::AgentLoginPrompt with 5 elements"},
        {R"({"type":"agent_login_completed","session_id":"$U","success":true})", "AgentLoginCompleted { session_id: $U, success: true, exit_code: None }"},
        {R"({"type":"agent_login_completed","session_id":"$U","success":false,"exit_code":-1})", "AgentLoginCompleted { session_id: $U, success: false, exit_code: Some(-1) }"},
        {R"({"type":"agent_login_completed","session_id":"$U","success":false,"exit_code":2147483648})", "error: invalid value: integer `2147483648`, expected i32"},
        {R"(["agent_login_completed","$U",true])", "AgentLoginCompleted { session_id: $U, success: true, exit_code: None }"},
        {R"({"type":"agent_idle","session_id":"$U","working_dir":"/w"})", "AgentIdle { session_id: $U, chat_id: None, session_name: None, working_dir: \"/w\", detail: \"\" }"},
        {R"({"type":"agent_idle","session_id":"$U"})", "error: missing field `working_dir`"},
        {R"({"type":"agent_idle","session_id":"$U","chat_id":"nope","working_dir":"/w"})", "error: UUID parsing failed: *"},
        {R"(["agent_idle","$U"])", "error: invalid length 3, expected struct variant ServerMessage::AgentIdle with 5 elements"},
        {R"(["agent_idle","$U",null])", "error: invalid length 3, expected struct variant ServerMessage::AgentIdle with 5 elements"},
        {R"(["agent_idle","$U",null,"n"])", "error: invalid length 3, expected struct variant ServerMessage::AgentIdle with 5 elements"},
        {R"(["agent_idle","$U",null,"n","/w"])", "AgentIdle { session_id: $U, chat_id: None, session_name: Some(\"n\"), working_dir: \"/w\", detail: \"\" }"},
        {R"({"type":"agent_idle","session_id":"$U","session_id":"$U","working_dir":"/w"})", "error: duplicate field `session_id`"},
    };
    check_fixtures(cases);
}

}  // namespace
}  // namespace vesk::wire

// The engine tested once, on test-only descriptors that cover every
// presence rule in both forms, the flags, aliases and containers; then the
// unit enumerations, the tagged enumerations and the agent events.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "wire/agent_event.hpp"
#include "wire/engine.hpp"
#include "wire/enums.hpp"
#include "wire/tagged.hpp"
#include "wire/tests/outcome.hpp"

namespace probe {
using vesk::wire::Bytes;
using vesk::wire::Timestamp;
// One field per presence rule.
struct Probe {
    std::string req;
    std::optional<std::string> nul;
    std::optional<std::uint32_t> opt;
    std::uint64_t def = 7;
    std::optional<bool> optdef;
    bool operator==(const Probe&) const = default;
};
// A defaulted field before a required one.
struct Lead {
    std::uint32_t a = 1;
    std::string b;
    bool operator==(const Lead&) const = default;
};
struct Single {
    std::string s;
    bool operator==(const Single&) const = default;
};
struct Flags {
    std::string hostname;
    std::optional<std::string> token;
    std::optional<std::string> note;
    std::uint64_t count = 0;
    bool operator==(const Flags&) const = default;
};
struct Containers {
    std::vector<std::uint16_t> ports;
    std::map<std::string, std::string> env;
    std::unordered_map<std::string, std::int32_t> codes;
    Bytes data;
    std::optional<Timestamp> at;
    float ratio = 0;
    std::optional<Single> inner;
    bool operator==(const Containers&) const = default;
};
}  // namespace probe

VESK_WIRE_DECLARE(probe::Probe);
VESK_WIRE_DECLARE(probe::Lead);
VESK_WIRE_DECLARE(probe::Single);
VESK_WIRE_DECLARE(probe::Flags);
VESK_WIRE_DECLARE(probe::Containers);

using namespace vesk::wire;
namespace flag = vesk::wire::flag;

VESK_WIRE_DESCRIBE(probe::Probe, "Probe", field<&probe::Probe::req>("req"), field<&probe::Probe::nul>("nul", nullable),
                   field<&probe::Probe::opt>("opt", optional), field<&probe::Probe::def>("def", defaulted),
                   field<&probe::Probe::optdef>("optdef", optional_defaulted));
VESK_WIRE_DEFINE(probe::Probe);
VESK_WIRE_DESCRIBE(probe::Lead, "Lead", field<&probe::Lead::a>("a", defaulted), field<&probe::Lead::b>("b"));
VESK_WIRE_DEFINE(probe::Lead);
VESK_WIRE_DESCRIBE(probe::Single, "Single", field<&probe::Single::s>("s"));
VESK_WIRE_DEFINE(probe::Single);
VESK_WIRE_DESCRIBE(probe::Flags, "Flags", field<&probe::Flags::hostname>("hostname", required, 0, "tailscale_hostname"),
                   field<&probe::Flags::token>("token", optional_defaulted, flag::credential),
                   field<&probe::Flags::note>("note", optional_defaulted, flag::omit_when_absent),
                   field<&probe::Flags::count>("count", defaulted, flag::usize));
VESK_WIRE_DEFINE(probe::Flags);
VESK_WIRE_DESCRIBE(probe::Containers, "Containers", field<&probe::Containers::ports>("ports", defaulted),
                   field<&probe::Containers::env>("env", defaulted), field<&probe::Containers::codes>("codes", defaulted),
                   field<&probe::Containers::data>("data", defaulted), field<&probe::Containers::at>("at", optional_defaulted),
                   field<&probe::Containers::ratio>("ratio", defaulted),
                   field<&probe::Containers::inner>("inner", optional_defaulted));
VESK_WIRE_DEFINE(probe::Containers);

namespace {
using vesk::wire::testing::Case;
using vesk::wire::testing::outcome;

constexpr const char* minimal = R"(Probe { req: "a", nul: None, opt: None, def: 7, optdef: None })";

TEST(Engine, ObjectFormPresenceRules) {
    const Case cases[] = {
        {R"({"req":"a","nul":null})", minimal},
        {R"({"nul":null})", "error: missing field `req`"},
        {R"({"req":"a"})", "error: missing field `nul`"},
        {R"({})", "error: missing field `req`"},
        {R"({"req":"a","nul":"x","opt":3,"def":9,"optdef":true})",
         R"(Probe { req: "a", nul: Some("x"), opt: Some(3), def: 9, optdef: Some(true) })"},
        {R"({"req":"a","nul":null,"opt":null,"optdef":null})", minimal},
        {R"({"req":"a","nul":null,"def":null})", "error: invalid type: null, expected u64"},
        {R"({"req":null,"nul":null})", "error: invalid type: null, expected a string"},
        {R"({"req":"a","req":"a"})", "error: duplicate field `req`"},
        {R"({"req":"a","req":1})", "error: duplicate field `req`"},
        {R"({"req":1,"req":"a"})", "error: invalid type: integer `1`, expected a string"},
        {R"({"Req":1,"req ":2,"":3,"x":{"deep":[[{}]]},"x":1,"req":"a","nul":null})", minimal},
        {R"({"r\u0065q":"a","nul":null})", minimal},
        {R"({"req":"a","nul":null,"opt":-1})", "error: invalid value: integer `-1`, expected u32"},
        {R"({"req":"a","nul":null,"opt":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"req":"a","nul":null,"opt":4294967295})",
         R"(Probe { req: "a", nul: None, opt: Some(4294967295), def: 7, optdef: None })"},
        {R"({"req":"a","nul":null,"opt":1.0})", "error: invalid type: floating point `1.0`, expected u32"},
        {R"({"req":"a","nul":null,"opt":"5"})", "error: invalid type: string \"5\", expected u32"},
        {R"({"req":"a","nul":null,"optdef":1})", "error: invalid type: integer `1`, expected a boolean"},
        {R"({"req":"a","nul":null,"def":18446744073709551616})",
         "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<probe::Probe>(c.input), c.expected) << c.input;
}

TEST(Engine, ArrayFormPresenceRules) {
    const Case cases[] = {
        {R"(["a",null,null])", minimal},
        {R"(["a",null,3,9,true])", R"(Probe { req: "a", nul: None, opt: Some(3), def: 9, optdef: Some(true) })"},
        {R"(["a",null])", "error: invalid length 2, expected struct Probe with 5 elements"},
        {R"(["a"])", "error: invalid length 1, expected struct Probe with 5 elements"},
        {R"([])", "error: invalid length 0, expected struct Probe with 5 elements"},
        {R"(["a",null,null,9,true,1])", "error: invalid length 6, expected 5 elements in sequence"},
        {R"([1,null,null,9,true,1])", "error: invalid type: integer `1`, expected a string"},
        {R"(["a",null,null,null])", "error: invalid type: null, expected u64"},
        {"null", "error: invalid type: null, expected struct Probe"},
        {R"("x")", "error: invalid type: string \"x\", expected struct Probe"},
        {"5", "error: invalid type: integer `5`, expected struct Probe"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<probe::Probe>(c.input), c.expected) << c.input;
    // The position named is that of the first field that has no default.
    EXPECT_EQ(outcome<probe::Lead>("[]"), "error: invalid length 1, expected struct Lead with 2 elements");
    EXPECT_EQ(outcome<probe::Lead>("{\"b\":\"x\"}"), R"(Lead { a: 1, b: "x" })");
    EXPECT_EQ(outcome<probe::Single>("[]"), "error: invalid length 0, expected struct Single with 1 element");
    EXPECT_EQ(outcome<probe::Single>(R"(["a","b"])"), "error: invalid length 2, expected 1 element in sequence");
}

TEST(Engine, AliasesCredentialsAndCounts) {
    EXPECT_EQ(outcome<probe::Flags>(R"({"tailscale_hostname":"h"})"),
              R"(Flags { hostname: "h", token: None, note: None, count: 0 })");
    EXPECT_EQ(outcome<probe::Flags>(R"({"hostname":"a","tailscale_hostname":"b"})"), "error: duplicate field `hostname`");
    EXPECT_EQ(outcome<probe::Flags>(R"({"tailscale_hostname":"a","hostname":"b"})"), "error: duplicate field `hostname`");
    EXPECT_EQ(outcome<probe::Flags>(R"({"hostname":"h","token":"s3cret"})"),
              R"(Flags { hostname: "h", token: Some(<redacted>), note: None, count: 0 })");
    EXPECT_EQ(outcome<probe::Flags>(R"({"hostname":"h","count":-3})"), "error: invalid value: integer `-3`, expected usize");
    EXPECT_EQ(to_json(probe::Flags{"h", std::nullopt, std::nullopt, 2}), R"({"hostname":"h","token":null,"count":2})");
    EXPECT_EQ(to_json(probe::Flags{"h", "t", "n", 2}), R"({"hostname":"h","token":"t","note":"n","count":2})");
}

TEST(Engine, Containers) {
    EXPECT_EQ(outcome<probe::Containers>(
                  R"({"ports":[1,65535],"env":{"b":"1","a":"2","b":"3"},"data":"AQL/","at":"2024-05-01T10:00:00Z","ratio":1e40,"inner":["x"]})"),
              R"(Containers { ports: [1, 65535], env: {"a": "2", "b": "3"}, codes: {}, data: [1, 2, 255], at: Some(2024-05-01T10:00:00Z), ratio: inf, inner: Some(Single { s: "x" }) })");
    EXPECT_EQ(outcome<probe::Containers>(R"({"ports":[65536]})"), "error: invalid value: integer `65536`, expected u16");
    EXPECT_EQ(outcome<probe::Containers>(R"({"ports":null})"), "error: invalid type: null, expected a sequence");
    EXPECT_EQ(outcome<probe::Containers>(R"({"env":[]})"), "error: invalid type: sequence, expected a map");
    EXPECT_EQ(outcome<probe::Containers>(R"({"data":"AAE"})"), "error: Invalid padding");
    EXPECT_EQ(outcome<probe::Containers>(R"({"data":5})"), "error: invalid type: integer `5`, expected a string");
    EXPECT_EQ(outcome<probe::Containers>(R"({"at":5})"),
              "error: invalid type: integer `5`, expected an RFC 3339 formatted date and time string");
    EXPECT_EQ(outcome<probe::Containers>(R"({"ratio":true})"), "error: invalid type: boolean `true`, expected f32");
    EXPECT_EQ(outcome<probe::Containers>(R"({"inner":{}})"), "error: missing field `s`");
    probe::Containers c;
    c.env = {{"b", "1"}, {"a", "2"}, {"B", "3"}};
    c.ratio = 0.1f;
    EXPECT_EQ(to_json(c), R"({"ports":[],"env":{"B":"3","a":"2","b":"1"},"codes":{},"data":"","at":null,"ratio":0.1,"inner":null})");
    EXPECT_EQ(to_json(probe::Single{"x"}, vesk::json::Layout::pretty), "{\n  \"s\": \"x\"\n}");
}

TEST(Engine, Uuids) {
    const Case cases[] = {
        {R"("00112233-4455-6677-8899-AABBCCDDEEFF")", "00112233-4455-6677-8899-aabbccddeeff"},
        {R"("00112233445566778899aabbccddeeff")", "00112233-4455-6677-8899-aabbccddeeff"},
        {R"("{00112233-4455-6677-8899-aabbccddeeff}")", "00112233-4455-6677-8899-aabbccddeeff"},
        {R"("urn:uuid:00112233-4455-6677-8899-aabbccddeeff")", "00112233-4455-6677-8899-aabbccddeeff"},
        {"1", "error: invalid type: integer `1`, expected a formatted UUID string"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<vesk::Uuid>(c.input), c.expected) << c.input;
    EXPECT_TRUE(outcome<vesk::Uuid>(R"("00112233-4455-6677-8899-aabbccddeef")").starts_with("error: UUID parsing failed: "));
}

TEST(Engine, Numbers) {
    EXPECT_EQ(outcome<std::int32_t>("-2147483648"), "-2147483648");
    EXPECT_EQ(outcome<std::int32_t>("2147483648"), "error: invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(outcome<std::int64_t>("9223372036854775808"), "error: invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(outcome<std::uint64_t>("18446744073709551615"), "18446744073709551615");
    EXPECT_EQ(outcome<std::uint8_t>("256"), "error: invalid value: integer `256`, expected u8");
    EXPECT_EQ(outcome<std::uint32_t>("null"), "error: invalid type: null, expected u32");
    EXPECT_EQ(outcome<double>("7"), "7.0");
    EXPECT_EQ(outcome<double>("-3"), "-3.0");
    EXPECT_EQ(outcome<bool>("1"), "error: invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(outcome<std::string>("null"), "error: invalid type: null, expected a string");
}

TEST(UnitEnums, ReadingForms) {
    const Case modes[] = {
        {R"("sdk")", "Sdk"},
        {R"("p\u0074y")", "Pty"},
        {R"({"pty":null})", "Pty"},
        {R"({"pty":{}})", "Pty"},
        {R"("Sdk")", "error: unknown variant `Sdk`, expected one of `pty`, `sdk`, `adopted`"},
        {R"(" pty")", "error: unknown variant ` pty`, expected one of `pty`, `sdk`, `adopted`"},
        {R"({})", "error: invalid value: map, expected map with a single key"},
        {R"({"pty":null,"sdk":null})", "error: invalid value: map, expected map with a single key"},
        {R"({"pty":1})", "error: invalid type: integer `1`, expected unit"},
        {R"({"nope":1})", "error: unknown variant `nope`, expected one of `pty`, `sdk`, `adopted`"},
        {"0", "error: invalid type: integer `0`, expected string or map"},
        {"true", "error: invalid type: boolean `true`, expected string or map"},
        {R"(["pty"])", "error: invalid type: sequence, expected string or map"},
        {"null", "error: invalid type: null, expected string or map"},
    };
    for (const auto& c : modes) EXPECT_EQ(outcome<SessionMode>(c.input), c.expected) << c.input;
    EXPECT_EQ(outcome<ChatAttachmentKind>(R"("")"), "error: unknown variant ``, expected `file` or `dir`");
    EXPECT_EQ(outcome<NodeRole>(R"("follower")"), "error: unknown variant `follower`, expected `leader`");
    EXPECT_EQ(outcome<UpdateChannel>(R"("semi_stable")"),
              "error: unknown variant `semi_stable`, expected `semi-stable` or `unstable`");
    EXPECT_EQ(outcome<TeamMemberState>(R"("unknown")"), "Unknown");
    EXPECT_EQ(outcome<TeamMemberState>(R"("stopped")"),
              "error: unknown variant `stopped`, expected one of `working`, `idle`, `exited`, `unknown`");
    EXPECT_EQ(outcome<AgentDocFileState>(R"("insync")"), "InSync");
    EXPECT_EQ(outcome<PtyResizeStatus>(R"("not_owner")"), "NotOwner");
    EXPECT_EQ(to_json(UpdateChannel::SemiStable), R"("semi-stable")");
    EXPECT_EQ(to_json(ModelTier::Balanced), R"("balanced")");
    EXPECT_EQ(*parse_wire_name<TaskRunStatus>("timed_out"), TaskRunStatus::TimedOut);
}

TEST(TaggedEnums, ReadingForms) {
    const Case auth[] = {
        {R"({"method":"agent","key_path":"x"})", "Agent"},
        {R"(["agent"])", "Agent"},
        {R"(["agent",1])", "error: invalid length 1, expected 0 elements in sequence"},
        {R"({"key_path":"k","method":"key_file"})", R"(KeyFile { key_path: "k", passphrase_set: false })"},
        {R"(["key_file","k"])", R"(KeyFile { key_path: "k", passphrase_set: false })"},
        {R"(["key_file"])", "error: invalid length 0, expected struct variant SshAuthMethod::KeyFile with 2 elements"},
        {R"(["key_file","k",true,1])", "error: invalid length 3, expected 2 elements in sequence"},
        {R"({"key_path":"k"})", "error: missing field `method`"},
        {R"({"method":"agent","method":"agent"})", "error: duplicate field `method`"},
        {R"({"method":"nope","method":"agent"})",
         "error: unknown variant `nope`, expected one of `agent`, `key_file`, `key_stored`, `password`, `saved_key`, `saved_password`"},
        {R"({"method":"Key_File"})",
         "error: unknown variant `Key_File`, expected one of `agent`, `key_file`, `key_stored`, `password`, `saved_key`, `saved_password`"},
        {R"({"method":1,"key_path":"k"})", R"(KeyFile { key_path: "k", passphrase_set: false })"},
        {R"({"method":6})", "error: invalid value: integer `6`, expected variant index 0 <= i < 6"},
        {R"({"method":true})", "error: invalid type: boolean `true`, expected variant identifier"},
        {R"({"method":-1})", "error: invalid type: integer `-1`, expected variant identifier"},
        {R"({"method":"saved_key"})", "error: missing field `credential_id`"},
        {R"(["saved_key"])", "error: invalid length 0, expected struct variant SshAuthMethod::SavedKey with 1 element"},
        {R"({"method":"key_stored"})", "KeyStored { key_set: false, passphrase_set: false }"},
        {R"([])", "error: missing field `method`"},
        {"null", "error: invalid type: null, expected internally tagged enum SshAuthMethod"},
    };
    for (const auto& c : auth) EXPECT_EQ(outcome<SshAuthMethod>(c.input), c.expected) << c.input;
    EXPECT_EQ(outcome<TeamAgent>(R"({"kind":"claude"})"), "Claude { args: None, model: None }");
    EXPECT_EQ(outcome<TeamAgent>(R"({"kind":"claude","args":null,"model":null})"), "Claude { args: None, model: None }");
    EXPECT_EQ(outcome<TeamAgent>(R"(["claude"])"), "Claude { args: None, model: None }");
    EXPECT_EQ(outcome<TeamAgent>(R"({"kind":"custom","args":[]})"), "error: missing field `command`");
    EXPECT_EQ(outcome<TeamAgent>(R"({"kind":"custom","command":"c","args":["x"]})"), R"(Custom { command: "c", args: Some(["x"]) })");
    EXPECT_EQ(outcome<TaskSchedule>(R"({"type":"weekly"})"),
              "error: unknown variant `weekly`, expected one of `one_shot`, `cron`, `interval`");
    EXPECT_EQ(outcome<TaskSchedule>("null"), "error: invalid type: null, expected internally tagged enum TaskSchedule");
    EXPECT_EQ(outcome<TaskSchedule>(R"({"type":"interval","seconds":300})"), "Interval { seconds: 300 }");
    EXPECT_EQ(outcome<TaskExecutor>(R"({"kind":"exec"})"), "error: unknown variant `exec`, expected `shell`");
    EXPECT_EQ(outcome<TaskExecutor>(R"(["shell"])"), "error: invalid length 0, expected struct variant TaskExecutor::Shell with 1 element");
    EXPECT_EQ(outcome<TerminalKind>(R"({"type":"claude","command":5})"), "Claude");
    EXPECT_EQ(outcome<TerminalKind>(R"(["shell"])"), "error: invalid length 0, expected struct variant TerminalKind::Shell with 2 elements");
    EXPECT_EQ(outcome<ClientKind>(R"({"kind":"cli"})"), "Cli { platform: None }");
    EXPECT_EQ(outcome<AgentDocScope>(R"({"kind":"project","project_id":"00112233445566778899aabbccddeeff"})"),
              "Project { project_id: 00112233-4455-6677-8899-aabbccddeeff }");
    EXPECT_EQ(outcome<AgentDocScope>(R"(["project"])"),
              "error: invalid length 0, expected struct variant AgentDocScope::Project with 1 element");
}

TEST(TaggedEnums, WriteTagFirst) {
    EXPECT_EQ(to_json(TeamAgent{team_agent::Claude{}}), R"({"kind":"claude","args":null,"model":null})");
    EXPECT_EQ(to_json(TeamAgent{team_agent::Custom{"c", std::nullopt}}), R"({"kind":"custom","command":"c","args":null})");
    EXPECT_EQ(to_json(SshAuthMethod{ssh_auth::Agent{}}), R"({"method":"agent"})");
    EXPECT_EQ(to_json(ClientKind{client_kind::Cli{}}), R"({"kind":"cli","platform":null})");
    EXPECT_EQ(to_json(ClientKind{client_kind::App{"linux-x64", "1.0"}}), R"({"kind":"app","platform":"linux-x64","app_version":"1.0"})");
    EXPECT_EQ(to_json(TaskSchedule{task_schedule::OneShot{}}), R"({"type":"one_shot"})");
    EXPECT_EQ(to_json(TaskSchedule{task_schedule::Interval{300}}), R"({"type":"interval","seconds":300})");
    EXPECT_EQ(to_json(AgentDocScope{agent_doc_scope::User{}}), R"({"kind":"user"})");
}

TEST(AgentEvents, ReadingForms) {
    const std::string unknown =
        "error: unknown variant `Init`, expected one of `init`, `tool_call_started`, `tool_call_finished`, "
        "`text_delta`, `reasoning`, `stderr`, `result`, `error`";
    const Case cases[] = {
        {R"({"type":"text_delta","text":"hi","extra":1})", R"(TextDelta { text: "hi" })"},
        {R"({"text":"hi","type":"text_delta"})", R"(TextDelta { text: "hi" })"},
        {R"({"type":"stderr","line":"x","text":"y"})", R"(Stderr { line: "x" })"},
        {R"({"type":"init"})", "Init { session_id: None, model: None }"},
        {R"({"type":"init","session_id":null})", "Init { session_id: None, model: None }"},
        {R"(["init"])", "Init { session_id: None, model: None }"},
        {R"({"type":3,"text":"hi"})", R"(TextDelta { text: "hi" })"},
        {R"({"type":8})", "error: invalid value: integer `8`, expected variant index 0 <= i < 8"},
        {R"({"type":-1})", "error: invalid type: integer `-1`, expected variant identifier"},
        {R"({"type":null})", "error: invalid type: null, expected variant identifier"},
        {R"({"type":1.5})", "error: invalid type: floating point `1.5`, expected variant identifier"},
        {R"({"type":"Init"})", unknown},
        {R"({"type":"result","success":true})", R"(Result { success: true, summary: "", raw: None })"},
        {R"({"type":"result"})", "error: missing field `success`"},
        {R"({"type":"result","success":false,"raw":{"a":[1,2]}})",
         R"(Result { success: false, summary: "", raw: Some(Object {"a": Array [Number(1), Number(2)]}) })"},
        {R"({"type":"result","success":false,"raw":null})", R"(Result { success: false, summary: "", raw: None })"},
        {R"({"type":"tool_call_started","name":"n"})", "error: missing field `id`"},
        {R"({"type":"tool_call_started","id":"i","name":"n","input_summary":null})",
         "error: invalid type: null, expected a string"},
        {R"({"type":"result","success":true,"summary":null})", "error: invalid type: null, expected a string"},
        {R"({"type":"error","message":"a","message":"b"})", "error: duplicate field `message`"},
        {R"({"type":"tool_call_finished","id":"t","ok":"yes"})",
         "error: invalid type: string \"yes\", expected a boolean"},
        {R"({"type":"stderr","line":null})", "error: invalid type: null, expected a string"},
        {R"({"type":"Init","type":"init"})", unknown},
        {R"({"type":"stderr","line":5,"type":"x"})", "error: duplicate field `type`"},
        {R"(["text_delta","hi"])", R"(TextDelta { text: "hi" })"},
        {R"(["text_delta"])", "error: invalid length 0, expected struct variant AgentEvent::TextDelta with 1 element"},
        {R"(["text_delta","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
        {R"([])", "error: missing field `type`"},
        {R"(["result",true])", R"(Result { success: true, summary: "", raw: None })"},
        {R"(["result"])", "error: invalid length 0, expected struct variant AgentEvent::Result with 3 elements"},
        {R"(["tool_call_started","a"])",
         "error: invalid length 1, expected struct variant AgentEvent::ToolCallStarted with 3 elements"},
        {R"(["tool_call_finished"])",
         "error: invalid length 0, expected struct variant AgentEvent::ToolCallFinished with 2 elements"},
        {"5", "error: invalid type: integer `5`, expected internally tagged enum AgentEvent"},
        {"null", "error: invalid type: null, expected internally tagged enum AgentEvent"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<AgentEvent>(c.input), c.expected) << c.input;
}

}  // namespace

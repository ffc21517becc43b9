#include <gtest/gtest.h>

#include <string>

#include "wire/client_message.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/core.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/server_message.hpp"
#include "wire/two_pass.hpp"
#include "wire/tests/outcome.hpp"

namespace vesk::wire {
namespace {

using testing::Case;

std::string outcome(std::string_view text) {
    auto r = parse_server_message(text);
    if (!r) return "error: " + r.error().text;
    return r->diagnostic_text();
}

constexpr const char* id = "00112233-4455-6677-8899-aabbccddeeff";

TEST(ServerEnvelope, ReadsTheTagAnywhere) {
    const Case cases[] = {
        {R"({"type":"keepalive_ack"})", "KeepaliveAck"},
        {R"({"a":[1,{"b":[]}],"type":"keepalive_ack","c":{}})", "KeepaliveAck"},
        {R"({"seq":5,"type":"output","session_id":"00112233-4455-6677-8899-aabbccddeeff","data":"x"})",
         R"(Output { session_id: 00112233-4455-6677-8899-aabbccddeeff, seq: 5, data: "x" })"},
        {R"({"type":"Keepalive_ack"})", "Unknown"},
        {R"({"type":"keepalive_ack "})", "Unknown"},
        {R"({"type":""})", "Unknown"},
        {R"({"type":"unknown"})", "Unknown"},
        {R"({"type":"no_such_kind","x":{"y":[1,[2]]}})", "Unknown"},
        {R"({"type":"keepalive\u005fack"})", "KeepaliveAck"},
        {R"({"t\u0079pe":"keepalive_ack"})", "KeepaliveAck"},
        {R"(["keepalive_ack"])", "KeepaliveAck"},
        {R"(["keepalive_ack",1])", "error: invalid length 1, expected 0 elements in sequence"},
        {R"(["nothing"])", "Unknown"},
        {R"(["nothing",null,null])", "error: invalid length 2, expected 0 elements in sequence"},
        {R"(["notes_changed"])", "NotesChanged"},
        {" \t\r\n{\"type\":\"notes_changed\"} \t\r\n", "NotesChanged"},
        {R"({"type":"attached"})", "error: missing field `session_id`"},
        {R"(["attached"])", "error: invalid length 0, expected struct variant ServerMessage::Attached with 1 element"},
        {R"(["resync_required","00112233-4455-6677-8899-aabbccddeeff",42])",
         "ResyncRequired { session_id: 00112233-4455-6677-8899-aabbccddeeff, last_seq: 42 }"},
        {R"({"type":"agent_event","run_id":"00112233-4455-6677-8899-aabbccddeeff","event":{"type":"stderr","line":"x"}})",
         R"(AgentEvent { run_id: 00112233-4455-6677-8899-aabbccddeeff, event: Stderr { line: "x" } })"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(ServerEnvelope, TextLevelErrorsCarryTheirPosition) {
    const Case cases[] = {
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {"  ", "error: EOF while parsing a value at line 1 column 2"},
        {"@", "error: expected value at line 1 column 1"},
        {"null", "error: invalid type: null, expected internally tagged enum ServerMessage at line 1 column 4"},
        {"true", "error: invalid type: boolean `true`, expected internally tagged enum ServerMessage at line 1 column 4"},
        {"42", "error: invalid type: integer `42`, expected internally tagged enum ServerMessage at line 1 column 2"},
        {R"("hi")", "error: invalid type: string \"hi\", expected internally tagged enum ServerMessage at line 1 column 4"},
        {"nul", "error: EOF while parsing a value at line 1 column 3"},
        {"{}", "error: missing field `type` at line 1 column 2"},
        {"[]", "error: missing field `type` at line 1 column 2"},
        {R"({"a":1})", "error: missing field `type` at line 1 column 7"},
        {R"({"type":"x","type":"x"})", "error: duplicate field `type` at line 1 column 20"},
        {R"({"type":null})", "error: invalid type: null, expected variant identifier at line 1 column 12"},
        {R"({"type":7})", "error: invalid type: integer `7`, expected variant identifier at line 1 column 9"},
        {R"([[1]])", "error: invalid type: sequence, expected variant identifier at line 1 column 2"},
        {R"({"type":{}})", "error: invalid type: map, expected variant identifier at line 1 column 9"},
        {R"({"type":)", "error: EOF while parsing a value at line 1 column 8"},
        {R"({"type":"keepalive_ack"} x)", "error: trailing characters at line 1 column 26"},
        {R"({"type":"keepalive_ack",})", "error: trailing comma at line 1 column 25"},
        {"{\"type\":\"keepalive_ack\"\n,\"a\" 1}", "error: expected `:` at line 2 column 6"},
        {R"({"type":"attached"} x)", "error: missing field `session_id`"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(ServerEnvelope, NestingLimit) {
    auto with_depth = [](int arrays) {
        return R"({"type":"x","a":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    EXPECT_EQ(outcome(with_depth(126)), "Unknown");
    EXPECT_TRUE(outcome(with_depth(127)).starts_with("error: recursion limit exceeded at line 1 column"));
}

TEST(ServerEnvelope, ErrorsAfterTheTagCarryTheKind) {
    auto r = parse_server_message(R"({"type":"attached","session_id":5})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ServerKind::Attached);
    EXPECT_EQ(r.error().text, "invalid type: integer `5`, expected a formatted UUID string");
    auto syntax = parse_server_message("{");
    ASSERT_FALSE(syntax);
    EXPECT_FALSE(syntax.error().kind);
}

// A frame with its tag first is read in one pass; whatever it holds, the
// outcome is the two-pass read's: a syntax error further on wins over a
// wrong value before it, a second tag is refused, the body's errors keep
// their order.
TEST(ServerEnvelope, OnePassGivesTheTwoPassOutcome) {
    const Case cases[] = {
        {R"({"type":"output","session_id":"00112233-4455-6677-8899-aabbccddeeff","seq":5,"data":"a\"b\u00e9"})",
         R"(Output { session_id: 00112233-4455-6677-8899-aabbccddeeff, seq: 5, data: "a\"bé" })"},
        {R"({"type":"output","session_id":5,"seq":1,"data":"x"})",
         "error: invalid type: integer `5`, expected a formatted UUID string"},
        {R"({"type":"output","session_id":5,"seq":1,"data":})", "error: expected value at line 1 column 48"},
        {R"({"type":"output","session_id":5,"seq":1,"data":"x"} x)",
         "error: invalid type: integer `5`, expected a formatted UUID string"},
        {R"({"type":"output","session_id":"00112233-4455-6677-8899-aabbccddeeff","seq":1,"data":"x"} x)",
         "error: trailing characters at line 1 column 90"},
        {R"({"type":"output","seq":1,"type":"output"})", "error: duplicate field `type` at line 1 column 33"},
        {R"({"type":"keepalive_ack","type":"keepalive_ack"})", "error: duplicate field `type` at line 1 column 32"},
        {R"({"type":"nothing","a":1,"type":2})", "error: duplicate field `type` at line 1 column 32"},
        {R"({"type":"output","seq":1,"seq":2})", "error: duplicate field `seq`"},
        {R"({"type":"output","session_id":"00112233-4455-6677-8899-aabbccddeeff","seq":-1,"data":"x"})",
         "error: invalid value: integer `-1`, expected u64"},
        {R"({"type":"output","seq":1.5e400})", "error: number out of range at line 1 column 30"},
        {R"({"type":"output","data":"\ud800"})", "error: unexpected end of hex escape at line 1 column 32"},
        {R"({"type":"attached","session_id":"00112233-4455-6677-8899-aabbccddeeff",})",
         "error: trailing comma at line 1 column 72"},
        {R"({"type":"keepalive_ack","a":[1,{"b":"\n"}]})", "KeepaliveAck"},
        {R"({"type":"keepalive_ack","a":tru})", "error: expected ident at line 1 column 32"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.input), c.expected) << c.input;
        auto one = parse_server_message(c.input);
        auto two = detail::parse_server_message_in_two_passes(c.input);
        ASSERT_EQ(one.has_value(), two.has_value()) << c.input;
        if (one) EXPECT_TRUE(*one == *two) << c.input;
        else EXPECT_EQ(one.error().kind, two.error().kind) << c.input;
    }
}

TEST(ServerKinds, EveryWireNameSelectsItsKind) {
    for (std::size_t i = 0; i < 169; ++i) {
        auto k = static_cast<ServerKind>(i);
        std::string name(wire_name(k));
        ASSERT_GE(name.size(), 5u);
        ASSERT_LE(name.size(), 29u);
        EXPECT_EQ(visit_server_message_tag(name), k) << name;
        std::string upper = name;
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        EXPECT_EQ(visit_server_message_tag(upper), ServerKind::Unknown) << upper;
        EXPECT_EQ(visit_server_message_tag(" " + name), ServerKind::Unknown);
        EXPECT_EQ(visit_server_message_tag(name + " "), ServerKind::Unknown);
        EXPECT_EQ(visit_server_message_tag(name.substr(0, name.size() - 1)), ServerKind::Unknown);
        EXPECT_EQ(visit_server_message_tag(name + "s"), ServerKind::Unknown);
        // The kind name is the CamelCase of the wire name.
        std::string camel;
        bool up = true;
        for (char c : name) {
            if (c == '_') {
                up = true;
                continue;
            }
            camel += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            up = false;
        }
        EXPECT_EQ(kind_name(k), camel);
    }
    EXPECT_EQ(visit_server_message_tag("unknown"), ServerKind::Unknown);
    EXPECT_EQ(kind_name(ServerKind::Unknown), "Unknown");
    EXPECT_EQ(wire_name(ServerKind::AgentAssetError), "agent_asset_error");
    EXPECT_EQ(static_cast<int>(ServerKind::NotesChanged), 141);
    EXPECT_EQ(field_count(ServerKind::ClusterConfig), 13u);
}

TEST(ServerMessages, WrittenTagFirstAndReadBack) {
    Uuid session = *Uuid::parse(id);
    ServerMessage m = msg::Output{session, 3, "x"};
    EXPECT_EQ(write_server_message(m), R"({"type":"output","session_id":"00112233-4455-6677-8899-aabbccddeeff","seq":3,"data":"x"})");
    ASSERT_NE(m.get<msg::Output>(), nullptr);
    EXPECT_EQ(m.get<msg::Attached>(), nullptr);
    EXPECT_EQ(*parse_server_message(write_server_message(m)), m);
    EXPECT_EQ(write_server_message(ServerMessage(msg::KeepaliveAck{})), R"({"type":"keepalive_ack"})");
}

TEST(ServerMessages, EveryKindWithFieldsHasADescribedBody) {
    for (std::size_t i = 0; i < KindSet<ServerKind>::count; ++i) {
        auto k = static_cast<ServerKind>(i);
        if (field_count(k) > 0) {
            EXPECT_NE(body_ops(k), nullptr) << kind_name(k);
        }
    }
    for (std::size_t i = 0; i < KindSet<RequestKind>::count; ++i) {
        auto k = static_cast<RequestKind>(i);
        if (field_count_of(k) > 0) {
            EXPECT_NE(body_ops(k), nullptr) << kind_name(k);
        }
    }
    // Members of a kind are checked, never kept as they came.
    auto r = parse_server_message(R"({"type":"chat_deleted","chat_id":"c"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "UUID parsing failed: invalid length: expected length 32 for simple format, found 1");
    EXPECT_EQ(r.error().kind, ServerKind::ChatDeleted);
}

TEST(ClientMessages, WrittenCompactTagFirst) {
    Uuid session = *Uuid::parse(id);
    EXPECT_EQ(serialize_client_message(ClientMessage(req::ListSessions{})), R"({"type":"list_sessions"})");
    EXPECT_EQ(serialize_client_message(ClientMessage(RequestKind::Unknown)), R"({"type":"unknown"})");
    EXPECT_EQ(serialize_client_message(ClientMessage(req::SendInput{session, "ls\n", std::nullopt})),
              R"({"type":"send_input","session_id":"00112233-4455-6677-8899-aabbccddeeff","input":"ls\n"})");
    EXPECT_EQ(serialize_client_message(ClientMessage(req::SendInput{session, "q\"\\\t\x01é", "c1"})),
              R"({"type":"send_input","session_id":"00112233-4455-6677-8899-aabbccddeeff","input":"q\"\\\t\u0001é","connection_id":"c1"})");
}

TEST(ClientMessages, ReadBackByTheDaemon) {
    auto r = parse_client_message(R"({"input":"x","type":"send_input","session_id":"00112233445566778899aabbccddeeff"})");
    ASSERT_TRUE(r);
    ASSERT_NE(r->get<req::SendInput>(), nullptr);
    EXPECT_EQ(r->get<req::SendInput>()->input, "x");
    EXPECT_EQ(r->diagnostic_text(), R"(SendInput { session_id: 00112233-4455-6677-8899-aabbccddeeff, input: "x", connection_id: None })");
    auto bad = parse_client_message(R"({"type":"send_input"})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "missing field `session_id`");
    EXPECT_EQ(bad.error().kind, RequestKind::SendInput);
    EXPECT_EQ(parse_client_message("5").error().text,
              "invalid type: integer `5`, expected internally tagged enum ClientMessage at line 1 column 1");
    for (std::size_t i = 0; i < 184; ++i) {
        auto k = static_cast<RequestKind>(i);
        EXPECT_EQ(visit_client_message_tag(wire_name(k)), k) << wire_name(k);
    }
    EXPECT_EQ(visit_client_message_tag("List_sessions"), RequestKind::Unknown);
}

}  // namespace
}  // namespace vesk::wire

namespace vesk::wire {
namespace {

TEST(Diagnostics, MessageTexts) {
    ServerMessage resync = msg::ResyncRequired{Uuid{}, 42};
    EXPECT_EQ(resync.diagnostic_text(), "ResyncRequired { session_id: 00000000-0000-0000-0000-000000000000, last_seq: 42 }");
    EXPECT_EQ(ServerMessage().diagnostic_text(), "Unknown");
    EXPECT_EQ(ServerMessage(msg::KeepaliveAck{}).diagnostic_text(), "KeepaliveAck");
    ServerMessage output = msg::Output{Uuid{}, 0, "q\"\\\n"};
    EXPECT_EQ(output.diagnostic_text(),
              R"(Output { session_id: 00000000-0000-0000-0000-000000000000, seq: 0, data: "q\"\\\n" })");
    ClientMessage input = req::SendInput{Uuid{}, "", ""};
    EXPECT_EQ(input.diagnostic_text(),
              R"(SendInput { session_id: 00000000-0000-0000-0000-000000000000, input: "", connection_id: Some("") })");
}

}  // namespace
}  // namespace vesk::wire

namespace vesk::wire {
namespace {

TEST(ServerMessages, RawBodiesKeepMemberOrderWhenWritten) {
    // Every kind read has its described body; a raw body is only built by hand.
    auto members = json::parse(R"({"x":{"b":1,"a":[{"d":1,"c":2}]}})");
    ASSERT_TRUE(members);
    ServerMessage m(ServerKind::ChatDeleted, std::move(*members));
    EXPECT_EQ(write_server_message(m), R"({"type":"chat_deleted","x":{"b":1,"a":[{"d":1,"c":2}]}})");
}

}  // namespace
}  // namespace vesk::wire
